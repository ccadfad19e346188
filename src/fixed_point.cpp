// SPDX-License-Identifier: MIT
#include "fixed_point.h"

#include <stdint.h>
#include <string.h>

#if defined(__ARM_FEATURE_SIMD32)
#include <arm_acle.h>
#endif

namespace qzadv {

namespace {

// Register steps per 256 user steps above the baseline: 514 for base 0, 256
// for base 128, 0 for base 255.
uint32_t upper_step(uint8_t base) { return _div_const<127, 255u * 256u>((255u - base) * 256u); }

} // namespace

uint8_t _user_to_reg(uint32_t v, uint8_t base)
{
    // Both halves stay within 0..255 for v in 0..255: the narrowing is exact.
    if (v <= 127)
        return static_cast<uint8_t>((2u * base * v + 128u) >> 8);
    return static_cast<uint8_t>(base + (((v - 128u) * upper_step(base) + 128u) >> 8));
}

namespace {

// n / d for the scale's numerators (below 2^16) and divisors (1 to 514).
uint32_t scale_divide(uint32_t n, uint32_t d, uint32_t &m)
{
#if QZADV_SOFT_DIVIDE
    // Computed once: ceil(2^32 / d), at most 2^31. For d = 1 every numerator
    // is 0, so any nonzero m gives the quotient; 1 marks it computed.
    if (m == 0)
        m = d < 2 ? 1u : _div_u32(0xFFFFFFFFu, d) + 1u;
    return static_cast<uint32_t>((uint64_t{n} * m) >> 32);
#else
    (void)m;
    return n / d;
#endif
}

} // namespace

uint32_t _reg_to_user(uint8_t r, uint8_t base, UserScale &scale)
{
    // r * 256 / (2 * base) = r * 128 / base, below 128 since r < base.
    if (r < base)
        return scale_divide(r * 128u, base, scale.below);
    const uint32_t d = base == 255 ? 1u : upper_step(base);
    // The quotient is at most 128, so 255 is reached only by clipping 256.
    const uint32_t user = scale_divide((r - base) * 256u, d, scale.above) + 128u;
    return user > 255u ? 255u : user;
}

uint8_t _shift_byte(uint8_t base, int32_t delta)
{
    const int32_t moved = base + delta;
    return static_cast<uint8_t>(moved < 0 ? 0 : moved > 255 ? 255 : moved);
}

void _shift_table(uint8_t out[12], const uint8_t base_table[12], uint32_t v)
{
    const int32_t delta = _user_to_reg(v, base_table[0]) - base_table[0];
#if defined(__ARM_FEATURE_SIMD32) && defined(__ARM_FEATURE_UNALIGNED)
    // Four entries at a time: the saturating byte add or subtract of the ARMv6
    // SIMD instructions clips each to 0..255, as _shift_byte does.
    const uint32_t step = static_cast<uint32_t>(delta < 0 ? -delta : delta) * 0x01010101u;
    uint32_t w0, w1, w2;
    memcpy(&w0, base_table, 4);
    memcpy(&w1, base_table + 4, 4);
    memcpy(&w2, base_table + 8, 4);
    if (delta < 0) {
        w0 = __uqsub8(w0, step);
        w1 = __uqsub8(w1, step);
        w2 = __uqsub8(w2, step);
    } else {
        w0 = __uqadd8(w0, step);
        w1 = __uqadd8(w1, step);
        w2 = __uqadd8(w2, step);
    }
    memcpy(out, &w0, 4);
    memcpy(out + 4, &w1, 4);
    memcpy(out + 8, &w2, 4);
#else
    for (unsigned i = 0; i < 12; ++i)
        out[i] = _shift_byte(base_table[i], delta);
#endif
}

const uint32_t Tab_pow2_invN[30] = {
    3037000499u, 2553802833u, 2341847523u, 2242560871u, 2194507416u, 2170868211u, 2159144271u, 2153306066u,
    2150392886u, 2148937775u, 2148210588u, 2147847087u, 2147665360u, 2147574502u, 2147529074u, 2147506361u,
    2147495004u, 2147489326u, 2147486487u, 2147485067u, 2147484357u, 2147484002u, 2147483825u, 2147483736u,
    2147483692u, 2147483670u, 2147483659u, 2147483653u, 2147483650u, 2147483649u,
};

int32_t _log2fix(uint64_t x)
{
    constexpr uint32_t kOne = 512; // Q.9 unity
    if (x == 0)
        return INT32_MIN;
    // Bring x into [512, 1024), one unit of y per octave.
    const int msb = 63 - __builtin_clzll(x);
    int32_t y = (msb - 9) * static_cast<int32_t>(kOne);
    x = msb < 9 ? x << (9 - msb) : x >> (msb - 9);
    // 1 <= z < 2 in Q.9: each of nine squarings yields the next fractional
    // bit. The square is below 2^20; (p >> 9) > 2 * 512 - 1 is its bit 19.
    // The bits gather below a marker bit, which reaches 2^9 after the ninth.
    auto z = static_cast<uint32_t>(x);
    uint32_t fraction = 1;
    do {
        const uint32_t p = z * z;
        const uint32_t bit = p >> 19;
        fraction = fraction * 2 + bit;
        z = (p >> 9) >> bit;
    } while (fraction < 512);
    y += static_cast<int32_t>(fraction - 512);
    return y;
}

uint64_t _pow2fix(int32_t e)
{
    // m: 2^(fraction of e) in Q.20, from the roots 2^(1/2) .. 2^(1/256).
    uint64_t m = 1u << 20;
    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((static_cast<uint32_t>(e) >> bit) & 1u) {
            const uint64_t c = (Tab_pow2_invN[7 - bit] + 1024ull) >> 11; // Q.31 rounded to Q.20
            m = (m * c + (1u << 19)) >> 20;
        }
    }
    // The integer part, by floor: m then moves from Q.20 to Q.8. A right shift
    // of a negative value is implementation-defined before C++20.
    static_assert((-1 >> 1) == -1 && (-257 >> 8) == -2, "right shift of a negative int floors");
    const int32_t k = e >> 8;
    if (k >= 52)
        return uint64_t{1} << 59;
    if (k < 12) {
        const int32_t shift = 12 - k;
        return shift > 63 ? 0 : m >> shift;
    }
    return m << (k - 12); // m < 2^21, k - 12 <= 39: below 2^60
}

namespace {

// One Newton step towards 2^63 / dn for 2^31 <= dn < 2^32, from below: x
// becomes x * (2 - dn * x / 2^63), each product truncated, so x never passes
// the reciprocal and the error squares (1/4, 1/16, 2^-8, 2^-16, 2^-32).
[[gnu::always_inline]] inline uint32_t newton_step(uint32_t dn, uint32_t x)
{
    const auto excess = static_cast<uint32_t>(((uint64_t{1} << 63) - uint64_t{dn} * x) >> 32); // >= 0
    return x + (static_cast<uint32_t>((uint64_t{x} * excess) >> 32) << 1);
}

} // namespace

uint32_t _div_soft(uint32_t n, uint32_t d)
{
    if (n < d)
        return 0;
    const int shift = __builtin_clz(d);
    const uint32_t dn = d << shift; // d scaled into [2^31, 2^32)
    // The first guess 2^32 - dn / 2 is the tangent 2 - t of 1/t at t = 1,
    // below the curve on [1/2, 1); four steps bring it within 2^-31.
    uint32_t x = 0u - (dn >> 1);
    x = newton_step(dn, newton_step(dn, newton_step(dn, newton_step(dn, x))));
    // n / d = n * 2^shift / dn, about (n * x / 2^32) / 2^(31 - shift): never
    // above the quotient, and at most a couple below it.
    uint32_t q = static_cast<uint32_t>((uint64_t{n} * x) >> 32) >> (31 - shift);
    for (uint32_t rest = n - q * d; rest >= d; rest -= d)
        ++q;
    return q;
}

uint64_t _mulhi64(uint64_t a, uint64_t b)
{
    const uint64_t a0 = static_cast<uint32_t>(a), a1 = a >> 32;
    const uint64_t b0 = static_cast<uint32_t>(b), b1 = b >> 32;
    const uint64_t low = a0 * b0, cross1 = a0 * b1, cross2 = a1 * b0, high = a1 * b1;
    // The middle column: three values below 2^32 each, so no overflow.
    const uint64_t middle = (low >> 32) + static_cast<uint32_t>(cross1) + static_cast<uint32_t>(cross2);
    return high + (cross1 >> 32) + (cross2 >> 32) + (middle >> 32);
}

uint32_t _div_1e6_sat(uint64_t n)
{
    if ((n >> 32) >= 1000000u) // the quotient reaches 2^32
        return UINT32_MAX;
    // 10^6 = 2^6 * 15625. t = n / 2^6 is below 2^46, and t / 15625 is the high
    // 64 bits of t * M with M = ceil(2^64 / 15625): the excess t * kErr / 2^64
    // stays below 1 / 15625 while t * kErr < 2^64, which kErr < 2^18 ensures.
    constexpr uint64_t kM = UINT64_MAX / 15625u + 1u;
    constexpr uint64_t kErr = kM * 15625u; // M * 15625 - 2^64, wrapping by design
    static_assert(kErr < (uint64_t{1} << 18), "exact for every t below 2^46");
    return static_cast<uint32_t>(_mulhi64(n >> 6, kM));
}

} // namespace qzadv
