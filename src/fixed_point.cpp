#include "fixed_point.h"

namespace qzadv {

namespace {

// Register steps per 256 user steps above the baseline: 514 for base 0, 256
// for base 128, 0 for base 255.
uint32_t upper_step(uint8_t base) { return ((255u - base) * 256u) / 127u; }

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
        return (r * 256u) / (2u * base); // base > r >= 0, so never 0
    const uint32_t d = base == 255 ? 1u : upper_step(base);
    const uint32_t user = ((r - base) * 256u) / d + 128u;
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

} // namespace qzadv
