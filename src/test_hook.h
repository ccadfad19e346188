/* SPDX-License-Identifier: MIT */
// The internal target's test hook: what a test harness needs of the library's
// state and cannot reach through the public calls. Linked into the internal
// target only, never into the shared object.
#ifndef QZADV_TEST_HOOK_H
#define QZADV_TEST_HOOK_H

#include <stdint.h>

namespace qzadv_test {

// The library's state as at load: no sensor, zero baselines, limits and level.
void reset_library();

// The cached gain limits, in 1/64 steps.
void gain_limits(uint32_t *again_max, uint32_t *dgain_max);

} // namespace qzadv_test

#endif // QZADV_TEST_HOOK_H
