// SPDX-License-Identifier: MIT
#include "zero_fill.h"

namespace qzadv {

void zero_words(void *p, size_t bytes)
{
#if defined(__arm__) && defined(__GNUC__)
    // The registers are the caller-saved r1-r3 and r12: nothing is pushed.
    auto *at = static_cast<uint32_t *>(p);
    uint32_t *const last = at + bytes / 4 - 4; // the last 16 bytes' start
    asm volatile("mov r1, #0\n\t"
                 "mov r2, #0\n\t"
                 "mov r3, #0\n\t"
                 "mov r12, #0\n"
                 "1:\n\t"
                 "stmia %0!, {r1, r2, r3, r12}\n\t"
                 "cmp %0, %1\n\t"
                 "bls 1b\n\t"
                 "stmia %1, {r1, r2, r3, r12}"
                 : "+r"(at)
                 : "r"(last)
                 : "r1", "r2", "r3", "r12", "cc", "memory");
#else
    memset(p, 0, bytes);
#endif
}

} // namespace qzadv
