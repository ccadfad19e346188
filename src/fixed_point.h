/* SPDX-License-Identifier: MIT */
// Integer helpers of the library: the baseline-relative user scale of the
// picture controls, and the fixed-point log2 and exp2 of the exposure gain.
#ifndef QZADV_FIXED_POINT_H
#define QZADV_FIXED_POINT_H

#include <stdint.h>

namespace qzadv {

// User values run 0..255 with 128 standing for a baseline register value; the
// lower half scales linearly from 0 up to the baseline, the upper half from the
// baseline up to 255.

// v: a user value already limited to 0..255. Returns the register value.
uint8_t _user_to_reg(uint32_t v, uint8_t base);

// The reciprocals of the inverse's two divisors, which depend on the baseline
// alone (the baseline below it, the upper step above it): ceil(2^32 /
// divisor), with which (n * m) >> 32 is n / divisor exactly for every n the
// scale gives (below 2^16, with divisors of at most 514: n * (m * divisor -
// 2^32) < 2^32). Where the core divides in hardware they are not used. 0: not
// yet computed; QZAdv_Isp_Init commits a new baseline with its scale at 0,
// and the first read-back computes each reciprocal it needs, once.
struct UserScale {
    uint32_t below, above;
};

// The inverse, to within one step; a user value never leaves 0..255. `scale`
// belongs to `base`: zero, or as an earlier call left it.
uint32_t _reg_to_user(uint8_t r, uint8_t base, UserScale &scale);

// base + delta, clipped to 0..255.
uint8_t _shift_byte(uint8_t base, int32_t delta);

// Moves every entry of a 12-entry baseline table by the amount its first entry
// moves for user value v, clipping each to 0..255. Always starts from the
// baseline, so clipping never accumulates.
void _shift_table(uint8_t out[12], const uint8_t base_table[12], uint32_t v);

// Entry i = floor(2^(2^-(i+1)) * 2^31): the 2^(i+1)-th roots of 2, unsigned Q1.31.
extern const uint32_t Tab_pow2_invN[30];

// Base-2 logarithm. x is unsigned Q.9 (x / 512); the result is signed Q.9,
// about 512 * log2(x / 512). x = 0 gives INT32_MIN.
int32_t _log2fix(uint64_t x);

// Power of two. e is signed Q.8 (e / 256); the result is unsigned Q.8, about
// 256 * 2^(e / 256). Exact (to the table's rounding) for integer parts from
// -52 up to 51; below that the true power truncates to 0, and from an integer
// part of 52 up the result saturates at 2^59, which keeps a caller's
// G + 2 and G << 4 within 64 bits.
uint64_t _pow2fix(int32_t e);

// ---- Division ---------------------------------------------------------------------
//
// On a 32-bit ARM core without a divide instruction every `/` calls libgcc,
// even one by a constant: 1.3 KiB of code, an import of raise, and a 32-step
// loop on every call. The library divides with these instead. Each is exact
// over the domain its callers give it (the tests check them against `/`),
// and none is slower than the udiv instruction where the core has one.

#if defined(__arm__) && !defined(__ARM_FEATURE_IDIV)
#define QZADV_SOFT_DIVIDE 1
#else
#define QZADV_SOFT_DIVIDE 0
#endif

// The magic number of n / D as the high word of n * M, shifted right by S more:
// M = ceil(2^(32+S) / D).
template <uint32_t D, unsigned S> struct DivMagic {
    static constexpr uint64_t kTwo = uint64_t{1} << (32 + S);
    static constexpr uint64_t kM = (kTwo + D - 1) / D;
    static constexpr uint64_t kErr = kM * D - kTwo; // below D
};

// n / D for a constant D, exact for every n <= NMax: a multiply and a shift.
template <uint32_t D, uint32_t NMax, unsigned S = 0> inline uint32_t _div_const(uint32_t n)
{
    typedef DivMagic<D, S> Magic;
    static_assert(Magic::kM <= UINT32_MAX, "the multiplier fits 32 bits");
    // n * M / 2^(32+S) = n / D + n * kErr / (D * 2^(32+S)): the excess stays below 1 / D.
    static_assert(NMax * Magic::kErr < Magic::kTwo, "exact for every n <= NMax");
    return static_cast<uint32_t>((uint64_t{n} * Magic::kM) >> (32 + S));
}

// n / d for d > 0, any n: without a divide instruction, from the reciprocal
// of d by Newton's method (a fixed 40 or so instructions, however long the
// quotient), corrected to the exact quotient.
uint32_t _div_soft(uint32_t n, uint32_t d);

inline uint32_t _div_u32(uint32_t n, uint32_t d)
{
#if QZADV_SOFT_DIVIDE
    return _div_soft(n, d);
#else
    return n / d;
#endif
}

// The high 64 bits of the 128-bit product a * b, from 32-bit halves.
uint64_t _mulhi64(uint64_t a, uint64_t b);

// n / 10^6, or 2^32 - 1 when the quotient does not fit 32 bits.
uint32_t _div_1e6_sat(uint64_t n);

} // namespace qzadv

#endif // QZADV_FIXED_POINT_H
