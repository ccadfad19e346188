// SPDX-License-Identifier: MIT
// The integer helpers, against hard-coded values.
#include <gtest/gtest.h>

#include "fixed_point.h"

namespace {

using namespace qzadv;

TEST(FixedPoint, RootTableIsExact)
{
    // floor(2^(2^-(i+1)) * 2^31), i = 0..29
    const uint32_t want[30] = {
        3037000499u, 2553802833u, 2341847523u, 2242560871u, 2194507416u, 2170868211u, 2159144271u, 2153306066u,
        2150392886u, 2148937775u, 2148210588u, 2147847087u, 2147665360u, 2147574502u, 2147529074u, 2147506361u,
        2147495004u, 2147489326u, 2147486487u, 2147485067u, 2147484357u, 2147484002u, 2147483825u, 2147483736u,
        2147483692u, 2147483670u, 2147483659u, 2147483653u, 2147483650u, 2147483649u,
    };
    for (unsigned i = 0; i < 30; ++i)
        EXPECT_EQ(Tab_pow2_invN[i], want[i]) << i;
}

TEST(FixedPoint, Log2)
{
    const struct {
        uint64_t x;
        int32_t y;
    } cases[] = {
        {0, INT32_MIN},
        {1, -9 * 512},
        {256, -512},
        {511, -2},
        {512, 0},
        {513, 1},
        {724, 255}, // 724^2 >> 9 is 1023, just short of the next bit
        {768, 299},
        {1023, 511},
        {1024, 512},
        {3 * 512, 811},
        {4096, 3 * 512},
        {65536, 7 * 512},
        {(uint64_t{1} << 32) + 5, 23 * 512},
        {UINT64_MAX, 54 * 512 + 511},
    };
    for (const auto &c : cases)
        EXPECT_EQ(_log2fix(c.x), c.y) << c.x;
}

TEST(FixedPoint, Pow2)
{
    const struct {
        int32_t e;
        uint64_t g;
    } cases[] = {
        {0, 256},
        {256, 512},
        {128, 362},
        {-256, 128},
        {-1, 255},
        {-12 * 256, 0},                           // 2^-12 truncates to 0 in Q.8
        {-52 * 256, 0},                           // a shift of 64: capped, never 64 wide
        {-51 * 256 + 255, 0},                     // a shift of 63, the widest made
        {INT32_MIN, 0},                           // the shift is capped, never 64 wide
        {51 * 256, uint64_t{1} << 59},            // the largest exact power of two
        {51 * 256 + 255, 1149802190118846464ull}, // just below saturation, exact
        {52 * 256, uint64_t{1} << 59},            // saturated from here on
        {INT32_MAX, uint64_t{1} << 59},
    };
    for (const auto &c : cases)
        EXPECT_EQ(_pow2fix(c.e), c.g) << c.e;
}

TEST(FixedPoint, ShiftTableClipsEachEntry)
{
    const uint8_t base[12] = {10, 0, 255, 20, 30, 40, 50, 60, 70, 80, 90, 250};
    uint8_t out[12];
    _shift_table(out, base, 0); // first entry 10 -> 0: delta -10
    const uint8_t down[12] = {0, 0, 245, 10, 20, 30, 40, 50, 60, 70, 80, 240};
    for (unsigned i = 0; i < 12; ++i)
        EXPECT_EQ(out[i], down[i]) << i;
    _shift_table(out, base, 255); // first entry 10 -> 255: delta +245
    const uint8_t up[12] = {255, 245, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    for (unsigned i = 0; i < 12; ++i)
        EXPECT_EQ(out[i], up[i]) << i;
}

} // namespace

// ---- Division: every replacement against plain `/` --------------------------------

namespace {

// A fixed sequence of pseudo-random numbers (splitmix64): the same cases on every run.
struct Seeded {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint64_t n) { return static_cast<uint32_t>(next() % n); }
};
constexpr unsigned kSeededCases = 1000000;

TEST(Division, ByConstantsExhaustivelyOrSeeded)
{
    // The upper step of the picture scale: every numerator up to 255 * 256.
    for (uint32_t n = 0; n <= 65280; ++n)
        ASSERT_EQ((_div_const<127, 65280>(n)), n / 127) << n;
    // The level step: magnitudes up to 2^30, the edges and a million more.
    for (uint32_t n : {0u, 99u, 100u, 101u, 199u, 200u, 1487u, 2000u, (1u << 30) - 1, 1u << 30})
        EXPECT_EQ((_div_const<100, 1u << 30, 5>(n)), n / 100) << n;
    Seeded r{1};
    for (unsigned i = 0; i < kSeededCases; ++i) {
        const uint32_t n = r.below((1u << 30) + 1);
        ASSERT_EQ((_div_const<100, 1u << 30, 5>(n)), n / 100) << n;
    }
}

// The two divisions of the read-back, for every register value and baseline.
TEST(Division, PictureScaleExhaustively)
{
    for (uint32_t base = 0; base < 256; ++base) {
        const uint32_t step = base == 255 ? 1 : (255 - base) * 256 / 127;
        for (uint32_t reg = 0; reg < 256; ++reg) {
            if (reg < base)
                ASSERT_EQ(_div_soft(reg * 128, base), reg * 256 / (2 * base)) << reg << " " << base;
            else
                ASSERT_EQ(_div_soft((reg - base) * 256, step), (reg - base) * 256 / step) << reg << " " << base;
        }
    }
}

TEST(Division, GainDivisionsSeeded)
{
    Seeded r{2};
    for (unsigned i = 0; i < kSeededCases; ++i) {
        // The digital gain: target < again * limit, again 64..65535, limit up to 1023.
        const uint32_t again = 64 + r.below(65535 - 64 + 1), limit = 1 + r.below(1023);
        const uint32_t target = i % 4 == 0 ? again * limit - 1 : r.below(uint64_t{again} * limit);
        ASSERT_EQ(_div_soft(target, again), target / again) << target << " / " << again;
        // The gain level read back: 100 * lcur < 100 * lmax.
        const uint32_t lmax = 1 + r.below(1u << 20), n = i % 4 == 1 ? 100 * lmax - 1 : r.below(100 * lmax);
        ASSERT_EQ(_div_soft(n, lmax), n / lmax) << n << " / " << lmax;
    }
}

TEST(Division, AnyQuotient)
{
    // The frame period: 10^6 / fps for every frame rate up to 2^21.
    for (uint32_t fps = 1; fps <= (1u << 21); ++fps)
        ASSERT_EQ(_div_soft(1000000, fps), 1000000 / fps) << fps;
    const uint32_t edges[] = {1, 2, 3, 7, 100, 127, 1000000, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (uint32_t n : edges)
        for (uint32_t d : edges)
            EXPECT_EQ(_div_soft(n, d), n / d) << n << " / " << d;
    Seeded r{3};
    for (unsigned i = 0; i < kSeededCases; ++i) {
        const uint32_t n = static_cast<uint32_t>(r.next()), d = static_cast<uint32_t>(r.next() >> (r.next() % 32)) | 1u;
        ASSERT_EQ(_div_soft(n, d), n / d) << n << " / " << d;
        ASSERT_EQ(_div_u32(n, d), n / d) << n << " / " << d;
    }
    // The longest quotients: the largest numerators over every divisor up to
    // 2^20, and every power of two.
    for (uint32_t d = 1; d <= (1u << 20); ++d) {
        ASSERT_EQ(_div_soft(0xFFFFFFFFu, d), 0xFFFFFFFFu / d) << d;
        ASSERT_EQ(_div_soft(0xFFFFFFFFu - d, d), (0xFFFFFFFFu - d) / d) << d;
    }
    for (unsigned k = 0; k < 32; ++k)
        for (uint32_t n : {0xFFFFFFFFu, 0x80000000u, 12345u, 1u << k, (1u << k) - 1})
            EXPECT_EQ(_div_soft(n, 1u << k), n >> k) << n << " / 2^" << k;
}

TEST(Division, MicrosecondsToSensorUnits)
{
    const uint64_t top = uint64_t{1000000} << 32; // the first n whose quotient needs 33 bits
    const struct {
        uint64_t n;
        uint32_t q;
    } cases[] = {
        {0, 0},
        {999999, 0},
        {1000000, 1},
        {uint64_t{4294967295u} * 30000u, 128849018},
        {(uint64_t{1} << 32) * 999999 + 12345, 4294963001u},
        {4000000000000000ull, 4000000000u},
        {top - 1, 4294967295u},
        {top, 4294967295u}, // saturated from here on
        {UINT64_MAX, 4294967295u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(_div_1e6_sat(c.n), c.q) << c.n;
    Seeded r{4};
    for (unsigned i = 0; i < kSeededCases; ++i) {
        const uint64_t n = uint64_t{static_cast<uint32_t>(r.next())} * static_cast<uint32_t>(r.next() >> (i % 32));
        const uint64_t q = n / 1000000;
        ASSERT_EQ(_div_1e6_sat(n), q > UINT32_MAX ? UINT32_MAX : q) << n;
    }
}

TEST(Division, HighHalfOfA128BitProduct)
{
    const struct {
        uint64_t a, b, hi;
    } cases[] = {
        {0, UINT64_MAX, 0},
        {UINT64_MAX, UINT64_MAX, UINT64_MAX - 1},
        {uint64_t{1} << 32, uint64_t{1} << 32, 1},
        {0xFFFFFFFFull, 0xFFFFFFFFull, 0},
        {0x123456789ABCDEF0ull, 0x0FEDCBA987654321ull, 0x0121FA00AD77D742ull},
    };
    for (const auto &c : cases)
        EXPECT_EQ(_mulhi64(c.a, c.b), c.hi) << c.a << " x " << c.b;
}

} // namespace
