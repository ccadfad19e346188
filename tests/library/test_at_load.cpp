// SPDX-License-Identifier: MIT
// The library as it is at load. Each test loads a fresh copy of the shared
// object with dlopen and unloads it afterwards, so it meets the state a new
// process meets (no sensor, zero baselines and limits), whatever ran before it
// and in whatever order. The simulator stays loaded: it is the platform the
// library's undefined calls resolve against.
#include <dlfcn.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "exported_calls.h"
#include "sim_fixture.h"

namespace {

constexpr char kVersion[] = "ADV_ISP version: \t\tV1.1.0.P12(g51736cf), build: 2021-11-25\n";
constexpr char kNoSensor[] = "Error: sensor if is NULL, check if QZAdv_Isp_SensorInit was called\n";

// Every exported call of one loaded copy, by its own name.
struct Library {
#define QZ_LIBRARY_MEMBER(fn, short_name, kind, args, v0, v1, v2) decltype(&::fn) fn = nullptr;
    QZADV_EXPORTED_CALLS(QZ_LIBRARY_MEMBER)
#undef QZ_LIBRARY_MEMBER
};

// Records handed to the library outlive every copy of it.
SensorIf g_first{}, g_second{};

class AtLoad : public testing::Test {
  protected:
    void SetUp() override
    {
        qz_sim_reset();
        ASSERT_EQ(dlopen(QZADV_ISP_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "a copy is already loaded";
        handle_ = dlopen(QZADV_ISP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
#define QZ_LIBRARY_RESOLVE(fn, short_name, kind, args, v0, v1, v2)                                                     \
    lib.fn = reinterpret_cast<decltype(lib.fn)>(dlsym(handle_, #fn));                                                  \
    ASSERT_NE(lib.fn, nullptr) << #fn " is not exported";
        QZADV_EXPORTED_CALLS(QZ_LIBRARY_RESOLVE)
#undef QZ_LIBRARY_RESOLVE
    }
    void TearDown() override
    {
        if (handle_ == nullptr)
            return;
        ASSERT_EQ(dlclose(handle_), 0);
        EXPECT_EQ(dlopen(QZADV_ISP_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the copy stayed loaded";
    }
    Library lib;

  private:
    void *handle_ = nullptr;
};

TEST_F(AtLoad, NoSensorAndNoCurve)
{
    EXPECT_EQ(lib._get_sensor_info(), nullptr);
    uint32_t mode = 9;
    int32_t level = 9;
    ASSERT_EQ(lib.QZAdv_Isp_GetLtmCfg(&mode, &level), 0);
    EXPECT_EQ(level, 0);
}

TEST_F(AtLoad, InitWithoutSensorStillTakesBaselines)
{
    isp<ContrastCfg>().value = 77;
    isp<AeDefaultCfg>().luma_ref = 41;
    StdoutCapture out;
    EXPECT_EQ(lib.QZAdv_Isp_Init(), -1);
    EXPECT_EQ(out.take(), kNoSensor);
    // The baselines are taken: a user value of 128 writes them back.
    isp<ContrastCfg>().value = 0;
    isp<AeDefaultCfg>().luma_ref = 0;
    ASSERT_EQ(lib.QZAdv_Isp_SetContrast(0, 128), 0);
    ASSERT_EQ(lib.QZAdv_Isp_SetBrightness(128), 0);
    EXPECT_EQ(isp<ContrastCfg>().value, 77);
    EXPECT_EQ(isp<AeDefaultCfg>().luma_ref, 41);
    // The limits change only past the sensor checks: level 100 writes them, still zero.
    ASSERT_EQ(lib.QZAdv_Isp_SetAEMode(3, 1000, 100), 0);
    EXPECT_EQ(isp<AeDefaultCfg>().manual_again, 0);
    EXPECT_EQ(isp<AeDefaultCfg>().manual_dgain, 0);
}

TEST_F(AtLoad, NullRegistrationPrintsVersionAndKeepsEarlierRecord)
{
    StdoutCapture out;
    EXPECT_EQ(lib.QZAdv_Isp_SensorInit(nullptr), -1);
    EXPECT_EQ(lib._get_sensor_info(), nullptr);
    EXPECT_EQ(lib.QZAdv_Isp_SensorInit(&g_first), 0);
    EXPECT_EQ(lib.QZAdv_Isp_SensorInit(nullptr), -1);
    EXPECT_EQ(lib._get_sensor_info(), &g_first);
    EXPECT_EQ(lib.QZAdv_Isp_SensorInit(&g_second), 0);
    EXPECT_EQ(lib._get_sensor_info(), &g_second);
    const std::string line = kVersion;
    EXPECT_EQ(out.take(), line + line + line + line);
}

TEST_F(AtLoad, ColourModeBeforeInitWritesZeros)
{
    ASSERT_EQ(lib.QZAdv_Isp_SetColorMode(1), 0);
    EXPECT_EQ(isp<SaturationCfg>().value, 0);
    for (uint8_t m : isp<SaturationCfg>().map)
        EXPECT_EQ(m, 0);
}

TEST_F(AtLoad, PictureValuesBeforeInitScaleAroundZero)
{
    // Every user value of 128 or less maps to 0; above it, towards 255.
    for (const auto &[v, reg] : {std::pair<uint32_t, uint8_t>{0, 0}, {128, 0}, {129, 2}, {255, 255}}) {
        ASSERT_EQ(lib.QZAdv_Isp_SetSharpeness(0, v), 0);
        EXPECT_EQ(isp<ApcCfg>().p_value, reg) << v;
    }
}

TEST_F(AtLoad, ExposureBeforeInit)
{
    for (uint32_t level : {0u, 1u, 50u, 99u, 101u, 150u, 4294967295u}) {
        ASSERT_EQ(lib.QZAdv_Isp_SetAEMode(3, 1000, level), 0);
        EXPECT_EQ(isp<AeDefaultCfg>().manual_again, 64) << level;
        EXPECT_EQ(isp<AeDefaultCfg>().manual_dgain, 64) << level;
    }
    ASSERT_EQ(lib.QZAdv_Isp_SetAEMode(3, 1000, 100), 0);
    EXPECT_EQ(isp<AeDefaultCfg>().manual_again, 0);
    EXPECT_EQ(isp<AeDefaultCfg>().manual_dgain, 0);
    uint32_t time = 0, level = 99;
    ASSERT_EQ(lib.QZAdv_Isp_GetAEMode(&time, &level), 0);
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(time, 20000u);

    // Converting a time needs the sensor.
    isp<AeDefaultCfg>().time_in_sensor_units = 1;
    StdoutCapture out;
    EXPECT_EQ(lib.QZAdv_Isp_SetAEMode(0, 1000, 10), -1);
    EXPECT_EQ(out.take(), kNoSensor);
    StdoutCapture out2;
    EXPECT_EQ(lib.QZAdv_Isp_SetAwbGain(0), -1);
    EXPECT_EQ(out2.take(), kNoSensor);
    EXPECT_EQ(qz_sim_count(QZ_SIM_SET_AE_DEFAULT_CFG), 8u);
    EXPECT_EQ(qz_sim_count(QZ_SIM_GET_AWB_DEFAULT_CFG), 0u);
}

TEST_F(AtLoad, ToneMappingJudgesTheModeBeforeTheSensor)
{
    StdoutCapture out;
    EXPECT_EQ(lib.QZAdv_Isp_SetLtmCfg(2, 3), -1);
    EXPECT_EQ(lib.QZAdv_Isp_SetLtmCfg(1, 3), -1);
    EXPECT_EQ(lib.QZAdv_Isp_SetLtmCfg(0, 3), 0); // off needs no sensor
    EXPECT_EQ(out.take(), std::string("Error: mode not supported range[0~1]\n") + kNoSensor);
    EXPECT_EQ(qz_sim_count(QZ_SIM_SET_LTM_CFG), 1u);
}

TEST_F(AtLoad, OrientationWithoutSensorNeverFreezes)
{
    StdoutCapture out;
    EXPECT_EQ(lib.QZAdv_Isp_SetMirrorAndflip(5, 0), -1);
    EXPECT_EQ(out.take(), std::string("Warning: the mirror argument 5 is large, clip to 1\n") + kNoSensor);
    EXPECT_EQ(qz_sim_journal_count(), 0u);
    EXPECT_EQ(qz_sim_video_frozen(), 0);
}

// The list every harness drives is the version script's list of exports.
TEST(ExportedCalls, ListEqualsTheVersionScript)
{
    std::ifstream in(QZADV_ISP_MAP);
    ASSERT_TRUE(in) << QZADV_ISP_MAP;
    std::stringstream text;
    text << in.rdbuf();
    const std::string map = text.str();
    const size_t global = map.find("global:"), local = map.find("local:");
    ASSERT_TRUE(global != std::string::npos && local != std::string::npos && global < local);
    const std::string names = map.substr(global + 7, local - global - 7);
    std::set<std::string> scripted;
    const std::regex name("([A-Za-z_][A-Za-z0-9_]*);");
    for (auto it = std::sregex_iterator(names.begin(), names.end(), name); it != std::sregex_iterator(); ++it)
        scripted.insert((*it)[1]);
        // The names alone: this binary never links the library, it loads copies of it.
#define QZ_NAME(fn, short_name, kind, args, v0, v1, v2) #fn,
    const char *const names_listed[] = {QZADV_EXPORTED_CALLS(QZ_NAME)};
#undef QZ_NAME
    std::set<std::string> listed;
    for (const char *n : names_listed)
        EXPECT_TRUE(listed.insert(n).second) << n << " listed twice";
    EXPECT_EQ(listed, scripted);
}

} // namespace
