// Integer helpers of the library: the baseline-relative user scale of the
// picture controls.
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

} // namespace qzadv

#endif // QZADV_FIXED_POINT_H
