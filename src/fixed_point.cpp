#include "fixed_point.h"

#include <stdint.h>

namespace qzadv {

namespace {

// Register steps per 256 user steps above the baseline: 514 for base 0, 256
// for base 128, 0 for base 255.
uint32_t upper_step(uint8_t base) { return _div_u32((255u - base) * 256u, 127u); }

} // namespace

uint8_t _user_to_reg(uint32_t v, uint8_t base)
{
    // Both halves stay within 0..255 for v in 0..255: the narrowing is exact.
    if (v <= 127)
        return static_cast<uint8_t>((2u * base * v + 128u) >> 8);
    return static_cast<uint8_t>(base + (((v - 128u) * upper_step(base) + 128u) >> 8));
}

uint32_t _reg_to_user(uint8_t r, uint8_t base)
{
    if (r < base)
        return _div_u32(r * 256u, 2u * base); // base > r >= 0, so never 0
    const uint32_t d = base == 255 ? 1u : upper_step(base);
    const uint32_t user = _div_u32((r - base) * 256u, d) + 128u;
    // r = 255 over a baseline of 192..254 would map to 256.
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
    for (unsigned i = 0; i < 12; ++i)
        out[i] = _shift_byte(base_table[i], delta);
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
    // 1 <= z < 2 in Q.9: each squaring yields the next fractional bit.
    auto z = static_cast<uint32_t>(x);
    for (int32_t b = 256; b > 0; b >>= 1) {
        const uint32_t p = z * z; // below 2^20
        if ((p >> 9) > 2 * kOne - 1) {
            y += b;
            z = p >> 10;
        } else {
            z = p >> 9;
        }
    }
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
    // The integer part, by floor: m then moves from Q.20 to Q.8.
    const int32_t k = e >> 8;
    if (k >= 52)
        return uint64_t{1} << 59;
    if (k < 12) {
        const int32_t shift = 12 - k;
        return shift > 63 ? 0 : m >> shift;
    }
    return m << (k - 12); // m < 2^21, k - 12 <= 39: below 2^60
}

uint32_t _div_u64(uint64_t n, uint32_t d, uint32_t saturated)
{
    uint64_t rem = n >> 32;
    if (rem >= d) // the quotient needs more than 32 bits, or d is 0
        return saturated;
#if UINTPTR_MAX > 0xFFFFFFFFu
    return static_cast<uint32_t>(n / d);
#else
    // Long division in 32 steps: no libgcc 64-bit divide on a 32-bit target.
    const auto lo = static_cast<uint32_t>(n);
    uint32_t q = 0;
    for (int bit = 31; bit >= 0; --bit) {
        rem = (rem << 1) | ((lo >> bit) & 1u); // rem < 2d < 2^33
        q <<= 1;
        if (rem >= d) {
            rem -= d;
            q |= 1u;
        }
    }
    return q;
#endif
}

} // namespace qzadv
