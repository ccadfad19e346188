// The integer helpers, against hard-coded values.
#include <gtest/gtest.h>

#include "fixed_point.h"

namespace {

using namespace qzadv;

// Entries hold each root rounded down, with 2^31 standing for 1.0. Entry 0 is the square root of
// 2, 3037000499.98 before the cut, so rounding to nearest would already fail there; the last entry
// is one step above 1.0.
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

// Input and result both count 512 as 1.0, and the result rounds toward minus infinity: 511 lies
// about 1.4 steps below zero and gives -2, not -1. Zero has no logarithm and gives INT32_MIN.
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
        {INT32_MIN, 0},                           // the shift is capped, never 64 wide
        {51 * 256, uint64_t{1} << 59},            // the largest exact power of two
        {51 * 256 + 255, 1149802190118846464ull}, // just below saturation, exact
        {52 * 256, uint64_t{1} << 59},            // saturated from here on
        {INT32_MAX, uint64_t{1} << 59},
    };
    for (const auto &c : cases)
        EXPECT_EQ(_pow2fix(c.e), c.g) << c.e;
}

// The first entry sets one delta for the whole table, but clipping to 0..255 is done entry by
// entry, so differences between entries can be lost: with +245, both 10 and 20 end at 255.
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

namespace {

// The third argument comes back when no 32-bit quotient exists; 7 marks it because no valid case
// here yields 7. A quotient fits while the high word of n is below d: 999999 against 1000000
// passes, 1 against 1 does not.
TEST(FixedPoint, Division)
{
    const struct {
        uint64_t n;
        uint32_t d, q;
    } cases[] = {
        {0, 1, 0},
        {10, 3, 3},
        {65280, 127, 514},
        {(uint64_t{1} << 32) * 5 + 7, 6, 3579139414u},
        {uint64_t{4294967295u} * 30000u, 1000000, 128849018},
        {(uint64_t{1} << 32) * 999999 + 12345, 1000000, 4294963001u},
        {uint64_t{1} << 32, 1, 7},    // quotient 2^32: saturated
        {UINT64_MAX, 4294967295u, 7}, // quotient 2^32 + 1: saturated
        {5, 0, 7},                    // no quotient: saturated
    };
    for (const auto &c : cases)
        EXPECT_EQ(qzadv::_div_u64(c.n, c.d, 7), c.q) << c.n << " / " << c.d;
    EXPECT_EQ(qzadv::_div_u32(4294967295u, 1), 4294967295u);
    EXPECT_EQ(qzadv::_div_u32(1000000, 30), 33333u);
    EXPECT_EQ(qzadv::_div_u32(7, 8), 0u);
}

} // namespace
