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

// The inverse, to within one step; a user value never leaves 0..255.
uint32_t _reg_to_user(uint8_t r, uint8_t base);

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

// n / d, or `saturated` when the quotient does not fit 32 bits (d = 0 included).
uint32_t _div_u64(uint64_t n, uint32_t d, uint32_t saturated);

// n / d for d > 0. Where 32-bit ARM lacks a divide instruction, libgcc's
// routine would cost over 1 KiB of code; the long division above stands in.
inline uint32_t _div_u32(uint32_t n, uint32_t d)
{
#if defined(__arm__) && !defined(__ARM_FEATURE_IDIV)
    return _div_u64(n, d, UINT32_MAX);
#else
    return n / d;
#endif
}

} // namespace qzadv

#endif // QZADV_FIXED_POINT_H
