// Version line, sensor registration and baseline capture.
#include "isp_state.h"
#include "sim_fixture.h"

namespace {

// Checks the version text, which sensor record the library holds, and what QZAdv_Isp_Init() takes
// from the ISP and the driver. The AtLoad tests avoid the SimTest fixture because its set-up would
// already register a driver. The Init tests start from that fixture, change records or the driver
// profile, initialise again and read qzadv::baselines, aeAgainMax and aeDgainMax directly.
// Initialisation reads four records and then asks the driver for its gain maximum, and several
// tests rest on that order.
constexpr char kVersion[] = "ADV_ISP version: \t\tV1.1.0.P12(g51736cf), build: 2021-11-25";
constexpr char kNoSensor[] = "Error: sensor if is NULL, check if QZAdv_Isp_SensorInit was called\n";

// These first tests need the state as at load. CTest runs each in a process of
// its own; run whole, the binary runs them first and in this order, and each
// leaves what the next relies on.
TEST(AtLoad, NoSensorBeforeRegistration) { EXPECT_EQ(_get_sensor_info(), nullptr); }

TEST(AtLoad, InitWithoutSensorStillTakesBaselines)
{
    // Resets the simulator alone; the library still has no sensor, which is the case under test.
    qz_sim_reset();
    StdoutCapture out;
    EXPECT_EQ(QZAdv_Isp_Init(), -1);
    EXPECT_EQ(out.take(), kNoSensor);
    EXPECT_EQ(qzadv::baselines.CrtVal, 128);
    EXPECT_EQ(qzadv::baselines.SatMap[11], isp<SaturationCfg>().map[11]);
    EXPECT_EQ(qzadv::baselines.LumaRef, 100);
    EXPECT_EQ(qzadv::aeAgainMax, 0u); // limits change only past the sensor checks
    EXPECT_EQ(qzadv::aeDgainMax, 0u);
}

TEST(AtLoad, NullRegistrationPrintsVersionAndKeepsEarlierRecord)
{
    StdoutCapture out;
    EXPECT_EQ(QZAdv_Isp_SensorInit(nullptr), -1);
    EXPECT_EQ(_get_sensor_info(), nullptr);
    SensorIf first{};
    SensorIf second{};
    EXPECT_EQ(QZAdv_Isp_SensorInit(&first), 0);
    EXPECT_EQ(QZAdv_Isp_SensorInit(nullptr), -1);
    // The library keeps the caller's pointer, not a copy of the record, and a refused null leaves
    // that pointer in place.
    EXPECT_EQ(_get_sensor_info(), &first);
    EXPECT_EQ(QZAdv_Isp_SensorInit(&second), 0);
    EXPECT_EQ(_get_sensor_info(), &second);
    const std::string line = std::string(kVersion) + "\n";
    // One line for each of the four SensorInit calls, the two refused ones included.
    EXPECT_EQ(out.take(), line + line + line + line);
}

TEST(Version, LineToTheByte)
{
    StdoutCapture out;
    const char *v = QZ_ADV_ISP_Version(0);
    EXPECT_EQ(out.take(), "");
    EXPECT_STREQ(v, kVersion);
    // Each tab counts as one byte, and the newline seen in printed output is not part of the
    // returned string.
    EXPECT_EQ(strlen(v), 58u);
}

TEST(Version, PrintsLineAndNewlineSamePointer)
{
    StdoutCapture out;
    const char *a = QZ_ADV_ISP_Version(1);
    // Any non-zero argument prints, 7 as well as 1.
    const char *b = QZ_ADV_ISP_Version(7);
    EXPECT_EQ(a, b);
    EXPECT_EQ(out.take(), std::string(kVersion) + "\n" + kVersion + "\n");
}

class Init : public SimTest {};

TEST_F(Init, CapturesEveryBaseline)
{
    // Each number set below differs from the others, so a value copied into the wrong baseline
    // shows up.
    ContrastCfg &c = isp<ContrastCfg>();
    c.mode = 1; // the mode words are not looked at
    c.value = 11;
    c.map[0] = 12;
    c.map[11] = 13;
    SaturationCfg &s = isp<SaturationCfg>();
    s.value = 21;
    s.map[0] = 22;
    s.map[11] = 23;
    ApcCfg &a = isp<ApcCfg>();
    a.p_value = 31;
    a.n_value = 32;
    a.p_map[0] = 33;
    a.n_map[11] = 34;
    AeDefaultCfg &ae = isp<AeDefaultCfg>();
    ae.luma_ref = 41;
    ae.luma_ref_low = 42;
    ae.luma_ref_high = 43;
    reinit();

    const qzadv::Baselines &b = qzadv::baselines;
    EXPECT_EQ(b.CrtVal, 11);
    EXPECT_EQ(b.CrtMap[0], 12);
    EXPECT_EQ(b.CrtMap[11], 13);
    // Elements 1 to 10, between the two checked by number; c refers to the live record, which
    // initialisation only reads.
    EXPECT_EQ(0, memcmp(b.CrtMap + 1, c.map + 1, 10));
    EXPECT_EQ(b.SatVal, 21);
    EXPECT_EQ(b.SatMap[0], 22);
    EXPECT_EQ(b.SatMap[11], 23);
    EXPECT_EQ(b.SharpnessPVal, 31);
    EXPECT_EQ(b.SharpnessNVal, 32);
    EXPECT_EQ(b.SharpnessPMap[0], 33);
    EXPECT_EQ(0, memcmp(b.SharpnessPMap + 1, a.p_map + 1, 11));
    EXPECT_EQ(b.SharpnessNMap[11], 34);
    EXPECT_EQ(0, memcmp(b.SharpnessNMap, a.n_map, 11));
    EXPECT_EQ(b.LumaRef, 41);
    EXPECT_EQ(b.LumaRefLow, 42);
    EXPECT_EQ(b.LumaRefHigh, 43);
}

TEST_F(Init, ReadsFourRecordsThenTheDriverWritingNothing)
{
    reinit();
    qz_sim_journal_clear();
    ASSERT_EQ(QZAdv_Isp_Init(), 0);
    EXPECT_EQ(journal_names(),
              (std::vector<std::string>{"API_ISP_GetContrastCfg", "API_ISP_GetSaturation", "API_ISP_GetApcCfg",
                                        "API_ISP_GetAeDefaultCfg", "get_sns_ae_default"}));
}

// The first three members are inputs: the driver's analogue maximum, then the ISP record's two
// maxima. The last two are the limits expected from them.
struct GainCase {
    uint32_t sensor_again, max_again, max_dgain;
    uint32_t again_limit, dgain_limit;
};

TEST_F(Init, GainLimits)
{
    // The analogue limit is the smaller of the driver's and the record's maximum: 992 against 1024
    // gives 992, 4096 against 1024 gives 1024. The digital limit is the record's value capped at
    // 1023, so 65535 gives 1023 and 1022 stays. 70000 does not fit in 16 bits; cut down it would
    // be 4464, so the expected 65535 proves a comparison at full width. Zero is taken as a real
    // limit of 0.
    const GainCase cases[] = {
        {992, 1024, 1023, 992, 1023},      {4096, 1024, 1023, 1024, 1023},
        {1024, 1024, 1024, 1024, 1023},    {1024, 1024, 65535, 1024, 1023},
        {1024, 1024, 1022, 1024, 1022},    {1024, 1024, 64, 1024, 64},
        {70000, 65535, 1023, 65535, 1023}, {0, 1024, 0, 0, 0},
    };
    for (const GainCase &g : cases) {
        qz_sim_sensor_profile p = *qz_sim_profile_full();
        p.again_max = g.sensor_again;
        qz_sim_sensor(&p);
        isp<AeDefaultCfg>().max_again = static_cast<uint16_t>(g.max_again);
        isp<AeDefaultCfg>().max_dgain = static_cast<uint16_t>(g.max_dgain);
        ASSERT_EQ(QZAdv_Isp_Init(), 0);
        EXPECT_EQ(qzadv::aeAgainMax, g.again_limit) << g.sensor_again << " vs " << g.max_again;
        EXPECT_EQ(qzadv::aeDgainMax, g.dgain_limit) << g.max_dgain;
    }
}

TEST_F(Init, DriverRecordIsZeroFilled)
{
    // A driver that writes nothing leaves again_max as the library's zero fill.
    qz_sim_fault(QZ_SIM_SNS_AE_DEFAULT, 1, 5, 0);
    EXPECT_EQ(QZAdv_Isp_Init(), 0);
    EXPECT_EQ(qzadv::aeAgainMax, 0u);
}

TEST_F(Init, MissingEntryKeepsLimitsButTakesBaselines)
{
    qz_sim_sensor_profile p = *qz_sim_profile_full();
    p.entries &= ~QZ_SIM_ENTRY_AE_DEFAULT;
    qz_sim_sensor(&p);
    isp<ContrastCfg>().value = 77;
    // Would lower the analogue limit to 100 if limits were taken; the 1024 expected below is the
    // one left by the fixture's set-up.
    isp<AeDefaultCfg>().max_again = 100;
    StdoutCapture out;
    EXPECT_EQ(QZAdv_Isp_Init(), -1);
    EXPECT_EQ(out.take(), "Error: sensor function get_sns_ae_default is NULL, not implemented\n");
    EXPECT_EQ(qzadv::baselines.CrtVal, 77);
    EXPECT_EQ(qzadv::aeAgainMax, 1024u);
}

TEST_F(Init, FailedReadChangesNoBaselineOrLimit)
{
    const uint8_t startup_n5 = isp<ApcCfg>().n_map[5];
    // Fails each of the four reads in turn. When the last one fails, the changed contrast value 1
    // has already been read, yet CrtVal must stay 128, so baselines may be stored only once all
    // four reads have succeeded.
    for (qz_sim_call read :
         {QZ_SIM_GET_CONTRAST_CFG, QZ_SIM_GET_SATURATION, QZ_SIM_GET_APC_CFG, QZ_SIM_GET_AE_DEFAULT_CFG}) {
        isp<ContrastCfg>().value = 1;
        isp<ApcCfg>().n_map[5] = 2;
        isp<AeDefaultCfg>().luma_ref = 3;
        isp<AeDefaultCfg>().max_again = 200;
        qz_sim_journal_clear();
        // The code is derived from the call's id, so each read fails with its own number and the
        // check below proves that this very code is passed on.
        qz_sim_fault(read, 1, -1000 - static_cast<int32_t>(read), 0);
        EXPECT_EQ(QZAdv_Isp_Init(), -1000 - static_cast<int32_t>(read)) << qz_sim_call_name(read);
        EXPECT_EQ(qz_sim_count(QZ_SIM_SNS_AE_DEFAULT), 0u);
        EXPECT_EQ(qzadv::baselines.CrtVal, 128);
        EXPECT_EQ(qzadv::baselines.SharpnessNMap[5], startup_n5);
        EXPECT_EQ(qzadv::baselines.LumaRef, 100);
        EXPECT_EQ(qzadv::aeAgainMax, 1024u);
        // Puts the records back for the next round; the library's baselines and limits are not
        // touched by it.
        qz_sim_reset();
    }
}

} // namespace
