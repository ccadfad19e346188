// SPDX-License-Identifier: MIT
// Version line and baseline capture, observed through what the calls write:
// a user value of 128 writes a baseline exactly, and exposure level 100 writes
// the cached gain limits exactly. (The state at load: test_at_load.)
#include "sim_fixture.h"

namespace {

// Each tab counts as one byte, so the string is 58 bytes long, the figure LineToTheByte checks
// separately.
constexpr char kVersion[] = "ADV_ISP version: \t\tV1.1.0.P12(g51736cf), build: 2021-11-25";

TEST(Version, LineToTheByte)
{
    StdoutCapture out;
    const char *v = QZ_ADV_ISP_Version(0);
    EXPECT_EQ(out.take(), "");
    EXPECT_STREQ(v, kVersion);
    EXPECT_EQ(strlen(v), 58u);
}

TEST(Version, PrintsLineAndNewlineSamePointer)
{
    StdoutCapture out;
    const char *a = QZ_ADV_ISP_Version(1);
    const char *b = QZ_ADV_ISP_Version(7);
    // The pointers are compared, not just the text. Arguments 1 and 7 each print the line once, so
    // the argument works as a flag and not as a repeat count.
    EXPECT_EQ(a, b);
    EXPECT_EQ(out.take(), std::string(kVersion) + "\n" + kVersion + "\n");
}

class Init : public SimTest {
  protected:
    // The baselines as the Sets of user value 128 write them, after the ISP's
    // own copies of those fields were overwritten, so only a baseline can show.
    struct Written {
        uint8_t contrast_value, contrast_map[12];
        uint8_t saturation_value, saturation_map[12];
        uint8_t p_value, n_value, p_map[12], n_map[12];
        uint8_t luma_ref, luma_low, luma_high;
    };
    static Written baselines_written()
    {
        memset(isp<ContrastCfg>().map, 0xEE, 12);
        isp<ContrastCfg>().value = 0xEE;
        memset(isp<SaturationCfg>().map, 0xEE, 12);
        isp<SaturationCfg>().value = 0xEE;
        // The 24 bytes run through p_map and on into n_map, which relies on the two 12-byte tables
        // lying next to each other in that order.
        memset(isp<ApcCfg>().p_map, 0xEE, 24);
        isp<ApcCfg>().p_value = isp<ApcCfg>().n_value = 0xEE;
        Written w{};
        // Both values of the first argument are used before any field is read back, so the
        // snapshot holds the single value and the table together. The checks are EXPECT and not
        // ASSERT because a fatal gtest assertion needs a function that returns void.
        EXPECT_EQ(QZAdv_Isp_SetContrast(0, 128), 0);
        EXPECT_EQ(QZAdv_Isp_SetContrast(1, 128), 0);
        EXPECT_EQ(QZAdv_Isp_SetSaturation(0, 128), 0);
        EXPECT_EQ(QZAdv_Isp_SetSaturation(1, 128), 0);
        EXPECT_EQ(QZAdv_Isp_SetSharpeness(0, 128), 0);
        EXPECT_EQ(QZAdv_Isp_SetSharpeness(1, 128), 0);
        EXPECT_EQ(QZAdv_Isp_SetBrightness(128), 0);
        w.contrast_value = isp<ContrastCfg>().value;
        memcpy(w.contrast_map, isp<ContrastCfg>().map, 12);
        w.saturation_value = isp<SaturationCfg>().value;
        memcpy(w.saturation_map, isp<SaturationCfg>().map, 12);
        w.p_value = isp<ApcCfg>().p_value;
        w.n_value = isp<ApcCfg>().n_value;
        memcpy(w.p_map, isp<ApcCfg>().p_map, 12);
        memcpy(w.n_map, isp<ApcCfg>().n_map, 12);
        w.luma_ref = isp<AeDefaultCfg>().luma_ref;
        w.luma_low = isp<AeDefaultCfg>().luma_ref_low;
        w.luma_high = isp<AeDefaultCfg>().luma_ref_high;
        return w;
    }
    // The cached limits, as level 100 writes them.
    static std::pair<uint32_t, uint32_t> limits_written()
    {
        // Mode 3 puts both gains in the manual fields, so one call shows both limits. The time of
        // 1000 plays no part in the result.
        EXPECT_EQ(QZAdv_Isp_SetAEMode(3, 1000, 100), 0);
        return {isp<AeDefaultCfg>().manual_again, isp<AeDefaultCfg>().manual_dgain};
    }
};

TEST_F(Init, CapturesEveryBaseline)
{
    // The first and last entries break the run of the middle ones, and the p and n tables share no
    // value, so a copy that is too short, shifted or taken from the wrong table fails the
    // comparison.
    const uint8_t crt[12] = {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13};
    const uint8_t sat[12] = {22, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 23};
    const uint8_t pm[12] = {33, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50};
    const uint8_t nm[12] = {60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 34};
    ContrastCfg &c = isp<ContrastCfg>();
    c.mode = 1; // the mode words are not looked at
    c.value = 11;
    memcpy(c.map, crt, 12);
    isp<SaturationCfg>().value = 21;
    memcpy(isp<SaturationCfg>().map, sat, 12);
    isp<ApcCfg>().p_value = 31;
    isp<ApcCfg>().n_value = 32;
    memcpy(isp<ApcCfg>().p_map, pm, 12);
    memcpy(isp<ApcCfg>().n_map, nm, 12);
    isp<AeDefaultCfg>().luma_ref = 41;
    isp<AeDefaultCfg>().luma_ref_low = 42;
    isp<AeDefaultCfg>().luma_ref_high = 43;
    // The records have to be filled before this call, since the baselines are taken from what the
    // ISP holds at that moment.
    reinit();

    const Written w = baselines_written();
    EXPECT_EQ(w.contrast_value, 11);
    EXPECT_EQ(0, memcmp(w.contrast_map, crt, 12));
    EXPECT_EQ(w.saturation_value, 21);
    EXPECT_EQ(0, memcmp(w.saturation_map, sat, 12));
    EXPECT_EQ(w.p_value, 31);
    EXPECT_EQ(w.n_value, 32);
    EXPECT_EQ(0, memcmp(w.p_map, pm, 12));
    EXPECT_EQ(0, memcmp(w.n_map, nm, 12));
    EXPECT_EQ(w.luma_ref, 41);
    EXPECT_EQ(w.luma_low, 42);
    EXPECT_EQ(w.luma_high, 43);
}

TEST_F(Init, ReadsFourRecordsThenTheDriverWritingNothing)
{
    ASSERT_EQ(QZAdv_Isp_Init(), 0);
    // The whole journal is compared, so a Set, a repeated read or a changed order fails the test,
    // not only a missing call.
    EXPECT_EQ(journal_names(),
              (std::vector<std::string>{"API_ISP_GetContrastCfg", "API_ISP_GetSaturation", "API_ISP_GetApcCfg",
                                        "API_ISP_GetAeDefaultCfg", "get_sns_ae_default"}));
}

TEST_F(Init, GainLimits)
{
    // The analog limit is the smaller of the sensor's and the ISP's maximum: 992 against 1024
    // gives 992, 4096 against 1024 gives 1024. The digital limit is max_dgain capped at 1023, so
    // 1024 and 65535 both give 1023 while 1022 stays. A maximum of 0 is kept as 0.
    const struct {
        uint32_t sensor_again, max_again, max_dgain;
        uint32_t again_limit, dgain_limit;
    } cases[] = {
        {992, 1024, 1023, 992, 1023},      {4096, 1024, 1023, 1024, 1023},
        {1024, 1024, 1024, 1024, 1023},    {1024, 1024, 65535, 1024, 1023},
        {1024, 1024, 1022, 1024, 1022},    {1024, 1024, 64, 1024, 64},
        {70000, 65535, 1023, 65535, 1023}, {0, 1024, 0, 0, 0},
    };
    for (const auto &g : cases) {
        qz_sim_sensor_profile p = *qz_sim_profile_full();
        p.again_max = g.sensor_again;
        qz_sim_sensor(&p);
        isp<AeDefaultCfg>().max_again = static_cast<uint16_t>(g.max_again);
        isp<AeDefaultCfg>().max_dgain = static_cast<uint16_t>(g.max_dgain);
        ASSERT_EQ(QZAdv_Isp_Init(), 0);
        EXPECT_EQ(limits_written(), std::make_pair(g.again_limit, g.dgain_limit))
            << g.sensor_again << " vs " << g.max_again << ", " << g.max_dgain;
    }
}

TEST_F(Init, DriverRecordIsZeroFilled)
{
    // A driver that writes nothing leaves again_max as the library's zero fill.
    qz_sim_fault(QZ_SIM_SNS_AE_DEFAULT, 1, 5, 0);
    // Init succeeds although the driver returned 5: its result is not passed on, and the zero
    // again_max becomes the analog limit as the smaller of the two.
    EXPECT_EQ(QZAdv_Isp_Init(), 0);
    EXPECT_EQ(limits_written().first, 0u);
}

TEST_F(Init, MissingEntryKeepsLimitsButTakesBaselines)
{
    qz_sim_sensor_profile p = *qz_sim_profile_full();
    p.entries &= ~QZ_SIM_ENTRY_AE_DEFAULT;
    qz_sim_sensor(&p);
    isp<ContrastCfg>().value = 77;
    // With the driver entry present these would make both limits 100, so finding 1024 and 1023
    // afterwards proves that the limits were left alone.
    isp<AeDefaultCfg>().max_again = 100;
    isp<AeDefaultCfg>().max_dgain = 100;
    StdoutCapture out;
    EXPECT_EQ(QZAdv_Isp_Init(), -1);
    EXPECT_EQ(out.take(), "Error: sensor function get_sns_ae_default is NULL, not implemented\n");
    EXPECT_EQ(baselines_written().contrast_value, 77);
    EXPECT_EQ(limits_written(), std::make_pair(1024u, 1023u)); // from the fixture's Init
}

TEST_F(Init, FailedReadChangesNoBaselineOrLimit)
{
    // Read before the loop overwrites the field with 2, this is the value the fixture's Init took
    // as the baseline.
    const uint8_t startup_n5 = isp<ApcCfg>().n_map[5];
    for (qz_sim_call read :
         {QZ_SIM_GET_CONTRAST_CFG, QZ_SIM_GET_SATURATION, QZ_SIM_GET_APC_CFG, QZ_SIM_GET_AE_DEFAULT_CFG}) {
        // These four values differ from the startup ones, so a baseline or limit taken during the
        // failed Init would show. When the last read fails, the first three have succeeded, and
        // still contrast must come back as 128: nothing is kept until the four reads are through.
        isp<ContrastCfg>().value = 1;
        isp<ApcCfg>().n_map[5] = 2;
        isp<AeDefaultCfg>().luma_ref = 3;
        isp<AeDefaultCfg>().max_again = 200;
        // Clearing the journal also restarts the call counts, so the driver count below covers
        // this Init alone and not the one the fixture made.
        qz_sim_journal_clear();
        // The code is built from the call's own number, so the value returned also tells which
        // read failed.
        qz_sim_fault(read, 1, -1000 - static_cast<int32_t>(read), 0);
        EXPECT_EQ(QZAdv_Isp_Init(), -1000 - static_cast<int32_t>(read)) << qz_sim_call_name(read);
        EXPECT_EQ(qz_sim_count(QZ_SIM_SNS_AE_DEFAULT), 0u);
        const Written w = baselines_written();
        EXPECT_EQ(w.contrast_value, 128) << qz_sim_call_name(read);
        EXPECT_EQ(w.n_map[5], startup_n5) << qz_sim_call_name(read);
        EXPECT_EQ(w.luma_ref, 100) << qz_sim_call_name(read);
        EXPECT_EQ(limits_written(), std::make_pair(1024u, 1023u)) << qz_sim_call_name(read);
        qz_sim_reset();
    }
}

} // namespace
