// SPDX-License-Identifier: MIT
// The record layouts are checked by the compiler where they are defined; this
// suite pins the same facts as run-time values on whichever build runs it, and
// checks the simulator hands them out whole.
#include <stddef.h>

#include "sim_fixture.h"

namespace {

TEST(Layout, SensorIfEntriesSitAtTheirPointerSlots)
{
    const size_t slot = sizeof(void *);
    EXPECT_EQ(offsetof(SensorIf, get_sns_ae_default), 20 * slot);
    EXPECT_EQ(offsetof(SensorIf, get_sns_ae_info), 21 * slot);
    EXPECT_EQ(offsetof(SensorIf, get_mirror_flip_table), 27 * slot);
    EXPECT_EQ(offsetof(SensorIf, GetUserSensorAwbGain), 28 * slot);
    EXPECT_EQ(offsetof(SensorIf, get_user_ltm_curve), 29 * slot);
    if (slot == 4) {
        EXPECT_EQ(offsetof(SensorIf, get_sns_ae_default), 80u);
        EXPECT_EQ(offsetof(SensorIf, get_user_ltm_curve), 116u);
    }
}

TEST(Layout, SimulatorRecordSizes)
{
    const uint32_t sizes[QZ_SIM_RECORD_COUNT] = {24, 196, 252, 416, 216, 220, 6, 604, 28};
    for (unsigned r = 0; r < QZ_SIM_RECORD_COUNT; ++r)
        EXPECT_EQ(qz_sim_record_size(static_cast<qz_sim_record>(r)), sizes[r]) << r;
}

} // namespace
