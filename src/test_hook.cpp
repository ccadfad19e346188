// SPDX-License-Identifier: MIT
#include "test_hook.h"

#include "isp_state.h"

namespace qzadv_test {

// Assigns a value-initialized State over the live one, so every field returns to zero or null.
void reset_library() { qzadv::state = qzadv::State{}; }

void gain_limits(uint32_t *again_max, uint32_t *dgain_max)
{
    *again_max = qzadv::state.aeAgainMax;
    *dgain_max = qzadv::state.aeDgainMax;
}

} // namespace qzadv_test
