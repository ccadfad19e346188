/* SPDX-License-Identifier: MIT */
// Zero-fills an exchange record before the service fills it: no byte the
// library did not get, or set to zero itself, reaches the service.
#ifndef QZADV_ZERO_FILL_H
#define QZADV_ZERO_FILL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace qzadv {

// `bytes` (16 or more, a multiple of 4) at the word-aligned `p`. On 32-bit
// ARM, four zeroed registers stored 16 bytes an instruction (stmia), the
// last 16 bytes once more at the end (they may overlap the block before):
// with its call, 20 instructions for 24 bytes, 61 for 216 and 133 for 604,
// where libc's memset, which stores a word at a time, takes 46, 100 and 217.
// Elsewhere, memset.
void zero_words(void *p, size_t bytes);

template <typename Rec> inline void zero_fill(Rec &rec)
{
    // Every record but AwbGain (6 bytes, which the compiler clears with its
    // own stores) is whole words, word-aligned and 16 bytes or more.
    if (sizeof(Rec) >= 16 && sizeof(Rec) % 4 == 0 && alignof(Rec) >= 4)
        zero_words(&rec, sizeof rec);
    else
        memset(&rec, 0, sizeof rec);
}

} // namespace qzadv

#endif // QZADV_ZERO_FILL_H
