// SPDX-License-Identifier: MIT
// The simulator's own contract: its table of calls, its reset and its errors.
#include "sim_fixture.h"

namespace {

// These tests call the simulator and its platform calls directly, without going through the
// library. They are plain TESTs with no fixture to reset for them, so those that touch records,
// faults or the journal begin with qz_sim_reset; the first only reads the table of calls. State is
// changed through one route, such as a field set by name, and checked through another, such as the
// typed record.
TEST(Simulator, EveryCallIsDescribedAndFoundByName)
{
    for (unsigned c = 0; c < QZ_SIM_CALL_COUNT; ++c) {
        const auto call = static_cast<qz_sim_call>(c);
        const qz_sim_call_info *info = qz_sim_call_describe(call);
        ASSERT_NE(info, nullptr) << c;
        ASSERT_NE(info->name, nullptr) << c;
        EXPECT_STREQ(qz_sim_call_name(call), info->name);
        // Starts at a value no call in the loop has, so a find that returned 0 without storing its
        // answer would still fail below.
        qz_sim_call found = QZ_SIM_CALL_COUNT;
        EXPECT_EQ(qz_sim_call_find(info->name, &found), 0) << info->name;
        EXPECT_EQ(found, call) << info->name;
    }
    EXPECT_EQ(qz_sim_call_describe(QZ_SIM_CALL_COUNT), nullptr);
    EXPECT_STREQ(qz_sim_call_name(QZ_SIM_CALL_COUNT), "?");
    // The name differs from the real one only in a lower-case c, so the lookup must be
    // case-sensitive. A miss must also cope with a null output pointer.
    EXPECT_EQ(qz_sim_call_find("API_ISP_GetContrastcfg", nullptr), -1);
}

TEST(Simulator, ResetPutsEverythingBack)
{
    qz_sim_reset();
    SensorIf *sensor = qz_sim_sensor(qz_sim_profile_full());
    const uint8_t *first_curve = sensor->get_user_ltm_curve(0);
    // A copy, not a reference: isp() refers to the live record, which the next lines change.
    const ContrastCfg startup = isp<ContrastCfg>();

    isp<ContrastCfg>().value = 1;
    qz_sim_sensor(qz_sim_profile_minimal());
    // Armed but not triggered before the reset, so it is still pending when the reset has to drop
    // it.
    qz_sim_fault(QZ_SIM_GET_AE_STATUS, 1, -9, 1);
    qz_sys_usleep(500);
    QZ_VPSS_FreezeVideo();
    // All three values are non-zero, so any one that survived the reset would show in the sum
    // below.
    API_ISP_SetMirrorAndflipEx(1, 1, 7);

    qz_sim_reset();
    EXPECT_TRUE(changed_bytes(startup, isp<ContrastCfg>()).empty());
    EXPECT_EQ(qz_sim_journal_count(), 0u);
    EXPECT_EQ(qz_sim_clock_us(), 0u);
    EXPECT_EQ(qz_sim_video_frozen(), 0);
    // Non-zero, so a call that wrote nothing would give 27 instead of 0.
    uint32_t m = 9, f = 9, word = 9;
    qz_sim_orientation(&m, &f, &word);
    EXPECT_EQ(m + f + word, 0u);
    AeStatus status{};
    EXPECT_EQ(API_ISP_GetAeStatus(&status), 0);  // the fault is gone
    EXPECT_NE(sensor->get_sns_ae_info, nullptr); // the full profile is back, at the same address
    EXPECT_EQ(sensor->get_user_ltm_curve(0), first_curve) << "the curve buffers start over";
}

TEST(Simulator, FieldsReadAndWrittenByName)
{
    qz_sim_reset();
    // The same storage isp<AeDefaultCfg>() refers to, which is why sets by name can be checked
    // through the struct.
    void *ae = qz_sim_record_data(QZ_SIM_AE_DEFAULT);
    const qz_sim_field *max_time = qz_sim_field_find(QZ_SIM_AE_DEFAULT, "max_time");
    const qz_sim_field *max_again = qz_sim_field_find(QZ_SIM_AE_DEFAULT, "max_again");
    const qz_sim_field *luma = qz_sim_field_find(QZ_SIM_AE_DEFAULT, "luma_ref");
    ASSERT_NE(max_time, nullptr);
    ASSERT_NE(max_again, nullptr);
    ASSERT_NE(luma, nullptr);
    EXPECT_EQ(qz_sim_field_find(QZ_SIM_AE_DEFAULT, "nope"), nullptr);
    qz_sim_field_set(ae, max_time, 0, 0x12345678u);
    qz_sim_field_set(ae, max_again, 0, 0xABCDEu); // the low 16 bits
    qz_sim_field_set(ae, luma, 0, 0x1FFu);        // the low 8 bits
    EXPECT_EQ(isp<AeDefaultCfg>().max_time, 0x12345678u);
    EXPECT_EQ(isp<AeDefaultCfg>().max_again, 0xBCDEu);
    EXPECT_EQ(isp<AeDefaultCfg>().luma_ref, 0xFFu);
    EXPECT_EQ(qz_sim_field_get(ae, max_again, 0), 0xBCDEu);
    // Past the last element: nothing read or written.
    const AeDefaultCfg before = isp<AeDefaultCfg>();
    qz_sim_field_set(ae, max_again, 1, 7);
    EXPECT_EQ(qz_sim_field_get(ae, max_again, 1), 0u);
    // Compares the whole record, so a write that landed in a field next to max_again would be
    // caught too.
    EXPECT_TRUE(changed_bytes(before, isp<AeDefaultCfg>()).empty());
    // An array field, element by element, from a copy of the record too.
    const qz_sim_field *map = qz_sim_field_find(QZ_SIM_CONTRAST, "map");
    ASSERT_NE(map, nullptr);
    const ContrastCfg copy = isp<ContrastCfg>();
    // The copy lives on the test's stack, so the read must go by the pointer it is given, not by
    // the live record.
    EXPECT_EQ(qz_sim_field_get(&copy, map, 11), copy.map[11]);
}

TEST(Simulator, NullRecordAndUnfailableCalls)
{
    qz_sim_reset();
    EXPECT_EQ(API_ISP_GetContrastCfg(nullptr), QZ_SIM_ERR_NULL_POINTER);
    EXPECT_EQ(API_ISP_SetLtmCfg(nullptr), QZ_SIM_ERR_NULL_POINTER);
    uint32_t m = 0;
    // One null pointer of the two is enough for an error.
    EXPECT_EQ(API_ISP_GetMirrorAndflip(&m, nullptr), QZ_SIM_ERR_NULL_POINTER);
    // A byte copy cannot fail: arming it is ignored.
    EXPECT_EQ(qz_sim_call_describe(QZ_SIM_MEMCPY)->can_fail, 0);
    qz_sim_fault(QZ_SIM_MEMCPY, 1, -3, 1);
    uint8_t a = 1, b = 2;
    qz_sys_memcpy(&a, &b, 1);
    EXPECT_EQ(a, 2);
    // The copy is the latest call, so it is the last entry; had the fault been taken, its result
    // would be -3.
    EXPECT_EQ(qz_sim_journal_at(qz_sim_journal_count() - 1)->result, 0);
}

} // namespace
