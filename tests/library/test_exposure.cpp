// SPDX-License-Identifier: MIT
// Exposure mode and white balance through the exported calls.
#include <algorithm>

#include "sim_fixture.h"

namespace {

class Exposure : public SimTest {
  protected:
    // Makes (again, dgain) the cached gain limits.
    static void limits(uint32_t again, uint32_t dgain)
    {
        // The reset comes first so that records and sensor settings from an earlier row cannot
        // reach the new limits.
        qz_sim_reset();
        qz_sim_sensor_profile p = *qz_sim_profile_full();
        p.again_max = again;
        qz_sim_sensor(&p);
        // max_again is a 16-bit field: without the clamp 65536 would be stored as 0 and become the
        // limit. Sensor and ISP get the same maximum, so the smaller of the two is the value asked
        // for. For dgain this holds up to 1023, where the library caps it.
        isp<AeDefaultCfg>().max_again = static_cast<uint16_t>(again > 65535 ? 65535 : again);
        isp<AeDefaultCfg>().max_dgain = static_cast<uint16_t>(dgain);
        reinit();
    }
    static std::pair<uint32_t, uint32_t> manual_gains(uint32_t level)
    {
        // Mode 3 is the one that puts both gains in the manual fields, so a single call returns
        // the pair for a level.
        EXPECT_EQ(QZAdv_Isp_SetAEMode(3, 1000, level), 0);
        return {isp<AeDefaultCfg>().manual_again, isp<AeDefaultCfg>().manual_dgain};
    }
};

TEST_F(Exposure, GainsForLevel)
{
    // Levels 99, 100 and 101 surround the exact case, and 150 lies past the end of the scale.
    const uint32_t levels[] = {0, 1, 25, 50, 75, 99, 100, 101, 150};
    // Gains count 64 as unity and levels are even steps of log2 gain in units of 1/256. Limits
    // 1024/64 allow 16 times unity, so Lmax is 1024 and the step 1024 / 100 = 10. Level 50 is
    // 2^(500/256) x 64 = 248. Level 101 gives 986, less than level 100, because the truncated step
    // falls short of Lmax while level 100 writes the limits directly.
    const struct {
        uint32_t again_max, dgain_max;
        // Analog gain is used up first and digital gain supplies the rest. With 992/256 the step
        // is 15, so level 75 asks for 2^(1125/256) x 64, about 1346: analog stops at 992 and
        // digital becomes 1346 x 64 / 992, truncated to 86.
        std::pair<uint32_t, uint32_t> gains[9];
    } rows[] = {
        {1024, 64, {{64, 64}, {66, 64}, {126, 64}, {248, 64}, {488, 64}, {934, 64}, {1024, 64}, {986, 64}, {1024, 64}}},
        {992,
         256,
         {{64, 64}, {67, 64}, {177, 64}, {488, 64}, {992, 86}, {992, 230}, {992, 256}, {992, 249}, {992, 256}}},
        {64, 64, {{64, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}}},
        // Lmax 1487 and 2000: not multiples of 100, so the step truncates (14 and 20)
        {900,
         256,
         {{64, 64}, {66, 64}, {165, 64}, {426, 64}, {900, 78}, {900, 194}, {900, 256}, {900, 209}, {900, 256}}},
        {900,
         1023,
         {{64, 64}, {68, 64}, {248, 64}, {900, 68}, {900, 264}, {900, 969}, {900, 1023}, {900, 1023}, {900, 1023}}},
        // a digital limit of 0: Lmax is negative, every level but 100 writes unity gains
        {1024, 0, {{64, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}, {1024, 0}, {64, 64}, {64, 64}}},
    };
    for (const auto &row : rows) {
        limits(row.again_max, row.dgain_max);
        for (unsigned i = 0; i < 9; ++i)
            EXPECT_EQ(manual_gains(levels[i]), row.gains[i])
                << "limits " << row.again_max << "/" << row.dgain_max << " level " << levels[i];
    }
}

TEST_F(Exposure, SaturatingLevelsWriteTheLimits)
{
    // With 65535/1023 the step is 35, so level 512 asks for 2^(17920/256) = 2^70, more than 64
    // bits can hold, and must still end at the limits. Level 4294967295 would be -1 as a signed
    // number; the limits are expected, so it has to count as a very high level.
    const struct {
        uint32_t again_max, dgain_max, level;
        std::pair<uint32_t, uint32_t> gains;
    } cases[] = {
        {1024, 64, 150, {1024, 64}},       {1024, 64, 4294967295u, {1024, 64}}, {65535, 1023, 512, {65535, 1023}},
        {65535, 1023, 520, {65535, 1023}}, {65535, 1023, 555, {65535, 1023}},
    };
    for (const auto &c : cases) {
        limits(c.again_max, c.dgain_max);
        EXPECT_EQ(manual_gains(c.level), c.gains) << c.again_max << "/" << c.dgain_max << " level " << c.level;
    }
}

// Every level from 0 to 1000 and the extremes, over limits from zero to the
// largest: no undefined arithmetic (UBSan aborts the run) and every gain within
// the bounds the limits set.
TEST_F(Exposure, LevelSweepStaysWithinBounds)
{
    // The pairs 0/0 and 1/1 lie below the unity gain of 64, and 65535/1023 is the largest pair the
    // limits can take.
    const std::pair<uint32_t, uint32_t> pairs[] = {{0, 0},     {64, 64},     {1, 1},      {1024, 64},
                                                   {992, 256}, {4096, 1023}, {65535, 64}, {65535, 1023}};
    std::vector<uint32_t> levels;
    for (uint32_t l = 0; l <= 1000; ++l)
        levels.push_back(l);
    // The first two values sit on either side of the signed 32-bit limit, the last two at the top
    // of the unsigned range.
    for (uint32_t l : {2147483647u, 2147483648u, 4294967294u, 4294967295u})
        levels.push_back(l);
    for (const auto &[amax, dmax] : pairs) {
        limits(amax, dmax);
        // The upper bound never drops below 64, because levels other than 100 write at least unity
        // gain even when the limit is smaller: 0/0 still gives 64/64.
        const uint32_t again_hi = amax > 64 ? amax : 64, dgain_hi = dmax > 64 ? dmax : 64;
        for (uint32_t level : levels) {
            const auto [again, dgain] = manual_gains(level);
            // Level 100 copies the limits as they are, so it may write less than 64 and has to
            // skip the range checks below.
            if (level == 100) {
                EXPECT_EQ(again, amax);
                EXPECT_EQ(dgain, dmax);
                continue;
            }
            EXPECT_TRUE(again >= 64 && again <= again_hi) << amax << "/" << dmax << " level " << level << ": " << again;
            EXPECT_TRUE(dgain >= 64 && dgain <= dgain_hi) << amax << "/" << dmax << " level " << level << ": " << dgain;
        }
    }
}

TEST_F(Exposure, EachModeWritesItsRow)
{
    using F = std::pair<size_t, size_t>;
    // Argument and register value differ: modes 1 and 2 both write ae_mode 1 and are told apart by
    // their manual flags. The fields are pairs of offset and size, listing what a mode may change.
    const struct {
        uint32_t mode;
        uint8_t ae_mode;
        std::vector<F> fields;
    } rows[] = {
        {0,
         0,
         {QZ_FIELD(AeDefaultCfg, ae_mode), QZ_FIELD(AeDefaultCfg, max_time), QZ_FIELD(AeDefaultCfg, max_again),
          QZ_FIELD(AeDefaultCfg, max_dgain), QZ_FIELD(AeDefaultCfg, time_limit_en),
          QZ_FIELD(AeDefaultCfg, gain_limit_en)}},
        {1,
         1,
         {QZ_FIELD(AeDefaultCfg, ae_mode), QZ_FIELD(AeDefaultCfg, manual_time), QZ_FIELD(AeDefaultCfg, max_again),
          QZ_FIELD(AeDefaultCfg, max_dgain), QZ_FIELD(AeDefaultCfg, time_manual_en),
          QZ_FIELD(AeDefaultCfg, gain_manual_en)}},
        {2,
         1,
         {QZ_FIELD(AeDefaultCfg, ae_mode), QZ_FIELD(AeDefaultCfg, max_time), QZ_FIELD(AeDefaultCfg, manual_again),
          QZ_FIELD(AeDefaultCfg, manual_dgain), QZ_FIELD(AeDefaultCfg, gain_manual_en),
          QZ_FIELD(AeDefaultCfg, time_manual_en)}},
        {3,
         2,
         {QZ_FIELD(AeDefaultCfg, ae_mode), QZ_FIELD(AeDefaultCfg, manual_time), QZ_FIELD(AeDefaultCfg, manual_again),
          QZ_FIELD(AeDefaultCfg, manual_dgain)}},
    };
    for (const auto &row : rows) {
        // This resets the simulator but not the limits the library cached in the fixture's Init,
        // which is why 1024/1023 still apply in the checks below.
        qz_sim_reset();
        AeDefaultCfg &ae = isp<AeDefaultCfg>();
        // Flags set opposite to what the mode writes, so every write shows.
        ae.ae_mode = 7;
        ae.time_limit_en = ae.gain_limit_en = 0;
        ae.time_manual_en = ae.gain_manual_en = 5;
        // The copy is taken after the flags are preset, so the comparison shows what the call
        // changed and not what the test prepared.
        const AeDefaultCfg before = ae;
        ASSERT_EQ(QZAdv_Isp_SetAEMode(row.mode, 12345, 50), 0);
        std::vector<size_t> allowed;
        for (const F &f : row.fields)
            for (size_t i = 0; i < f.second; ++i)
                allowed.push_back(f.first + i);
        // The binary search below needs the offsets in ascending order.
        std::sort(allowed.begin(), allowed.end());
        // This catches bytes changed outside the row. A listed field that was not written goes
        // unnoticed here, so the values are checked one by one afterwards.
        for (size_t off : changed_bytes(before, ae))
            EXPECT_TRUE(std::binary_search(allowed.begin(), allowed.end(), off))
                << "mode " << row.mode << " changed byte " << off;
        EXPECT_EQ(ae.ae_mode, row.ae_mode);
        // Time and gain choose their fields independently: the time goes to max_time in modes 0
        // and 2, the gains to the max fields in modes 0 and 1, and the manual fields take the
        // others.
        const uint32_t time = row.mode == 0 || row.mode == 2 ? ae.max_time : ae.manual_time;
        const uint32_t again = row.mode < 2 ? ae.max_again : ae.manual_again;
        const uint32_t dgain = row.mode < 2 ? ae.max_dgain : ae.manual_dgain;
        EXPECT_EQ(time, 12345u);
        // Limits 1024/1023 allow about 256 times unity, so Lmax is 2048 and the step 20. Level 50
        // is 2^(1000/256) x 64 = 960, which is still under the analog limit, so digital gain stays
        // at 64.
        EXPECT_EQ(again, 960u); // limits 1024/1023: level 50
        EXPECT_EQ(dgain, 64u);
        // Mode 3 has no case because its row lists no flag: the byte comparison above already
        // fails if one changes.
        switch (row.mode) {
        case 0:
            EXPECT_EQ(ae.time_limit_en, 1u);
            EXPECT_EQ(ae.gain_limit_en, 1u);
            break;
        case 1:
            EXPECT_EQ(ae.time_manual_en, 1u);
            EXPECT_EQ(ae.gain_manual_en, 0u);
            break;
        case 2:
            EXPECT_EQ(ae.gain_manual_en, 1u);
            EXPECT_EQ(ae.time_manual_en, 0u);
            break;
        }
    }
}

TEST_F(Exposure, BadModeWritesNothing)
{
    StdoutCapture out;
    EXPECT_EQ(QZAdv_Isp_SetAEMode(4, 1000, 10), -1);
    EXPECT_EQ(out.take(), "Error: mode not supported range[0~3]\n");
    EXPECT_FALSE(any_write_journaled());
    // The time is converted (the driver called) before the mode is judged.
    isp<AeDefaultCfg>().time_in_sensor_units = 1;
    qz_sim_journal_clear();
    StdoutCapture out2;
    EXPECT_EQ(QZAdv_Isp_SetAEMode(0xFFFFFFFFu, 1000, 10), -1);
    EXPECT_EQ(out2.take(), "Error: mode not supported range[0~3]\n");
    EXPECT_EQ(journal_names(), (std::vector<std::string>{"API_ISP_GetAeDefaultCfg", "get_sns_ae_info"}));
}

TEST_F(Exposure, TimeConversion)
{
    // In microseconds: written as given, the driver not asked.
    ASSERT_EQ(QZAdv_Isp_SetAEMode(1, 400000, 10), 0);
    EXPECT_EQ(isp<AeDefaultCfg>().manual_time, 400000u);
    EXPECT_EQ(qz_sim_count(QZ_SIM_SNS_AE_INFO), 0u);

    // The flag stays set for the whole loop, which replaces only the sensor profile and does not
    // reset the simulator.
    isp<AeDefaultCfg>().time_in_sensor_units = 1;
    // The result is time_us x units_per_sec / 10^6, rounded down: 33333 x 30000 is 999990000,
    // which gives 999. A quotient too large for 32 bits becomes 4294967295, and a rate of 0 gives
    // 0.
    const struct {
        uint32_t units_per_sec, time_us, units;
    } cases[] = {
        {30000, 33333, 999},
        {30000, 1000000, 30000},
        {48000, 400000, 19200},                  // the 32-bit product would wrap to 2150
        {100000, 500000, 50000},                 // 32-bit: 7050
        {1000000, 4000000000u, 4000000000u},     // divided by 10^6 exactly: 10^6 - 1 gives 4000004000
        {4294967295u, 4294967295u, 4294967295u}, // saturates
        {1000000, 4294967295u, 4294967295u},     // exact at the top
        {0, 1000, 0},
    };
    for (const auto &c : cases) {
        qz_sim_sensor_profile p = *qz_sim_profile_full();
        p.units_per_sec = c.units_per_sec;
        qz_sim_sensor(&p);
        ASSERT_EQ(QZAdv_Isp_SetAEMode(3, c.time_us, 10), 0);
        EXPECT_EQ(isp<AeDefaultCfg>().manual_time, c.units) << c.units_per_sec << " x " << c.time_us;
    }
}

TEST_F(Exposure, TimeConversionNeedsTheDriverEntry)
{
    qz_sim_sensor_profile p = *qz_sim_profile_full();
    p.entries &= ~QZ_SIM_ENTRY_AE_INFO;
    qz_sim_sensor(&p);
    // The driver entry is needed only when times are in sensor units. With the flag set, its
    // absence ends the call with -1 before anything is written.
    isp<AeDefaultCfg>().time_in_sensor_units = 1;
    StdoutCapture out;
    EXPECT_EQ(QZAdv_Isp_SetAEMode(0, 1000, 10), -1);
    EXPECT_EQ(out.take(), "Error: sensor function get_sns_ae_info is NULL, not implemented\n");
    EXPECT_FALSE(any_write_journaled());
}

TEST_F(Exposure, LevelOfTheGainInUse)
{
    // The gain is first rounded to whole multiples of 64, so 31 becomes 0 and 32 becomes 1, both
    // reading as level 0. For 4294967295, adding 32 in 32 bits would wrap to 31 and read as 0
    // instead of 100.
    const uint32_t gains[] = {0, 31, 32, 64, 96, 128, 256, 512, 1024, 4096, 4294967295u};
    // The level is 100 x log2(gain) / Lmax, rounded down and held at 100. With 1024/64, a gain of
    // 96 rounds to 2 times unity, so it reads as 256 x 100 / 1024 = 25, the same as 128.
    const struct {
        uint32_t again_max, dgain_max;
        uint32_t level[11];
    } rows[] = {
        {1024, 64, {0, 0, 0, 0, 25, 25, 50, 75, 100, 100, 100}},
        {992, 256, {0, 0, 0, 0, 16, 16, 33, 50, 67, 100, 100}},
        {64, 64, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, // no scale: the largest gain rounds to unity
        {32, 32, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, // below unity
    };
    for (const auto &row : rows) {
        limits(row.again_max, row.dgain_max);
        for (unsigned i = 0; i < 11; ++i) {
            isp<AeStatus>().total_gain = gains[i];
            // The time changes with each gain, so a value left over from the previous step cannot
            // pass.
            isp<AeStatus>().exposure_time = 777 + i;
            // 999 is outside the level scale, so a call that leaves the output alone fails even
            // where level 0 is expected.
            uint32_t time = 0, level = 999;
            ASSERT_EQ(QZAdv_Isp_GetAEMode(&time, &level), 0);
            EXPECT_EQ(level, row.level[i]) << row.again_max << "/" << row.dgain_max << " gain " << gains[i];
            EXPECT_EQ(time, 777 + i);
        }
    }
}

// Each case sits on an edge of one rounding step: one more or one less in its
// constant changes the level read back.
TEST_F(Exposure, LevelReadBackAtRoundingEdges)
{
    // For 900/1023 Lmax is 2000. A total gain of 13632 rounds to 213 times unity, whose log2 is
    // 1980 in 1/256 units, and 1980 x 100 / 2000 is exactly 99. With 13568 the gain rounds to 212
    // and the log2 to 1978, so the level is 98.
    const struct {
        uint32_t again_max, dgain_max, total_gain, level;
        const char *edge;
    } cases[] = {
        {900, 1023, 13632, 99, "a level of exactly 99 is reported as 99"},
        {900, 1023, 13568, 98, "just below it"},
        {1024, 64, 95, 0, "total_gain + 32: 95 rounds to unity"},
        {992, 256, 320, 38, "(log2 + 1) >> 1 of the current gain: an even log2"},
        {992, 256, 1536, 77, "(log2 + 1) >> 1 of the current gain: an odd log2"},
        {900, 256, 1536, 78, "(log2 + 1) >> 1 of the largest gain: an odd log2"},
        {3073, 1023, 6272, 69, "again x dgain + 2048: 3073 x 1023 + 2049 would round up"},
    };
    for (const auto &c : cases) {
        limits(c.again_max, c.dgain_max);
        isp<AeStatus>().total_gain = c.total_gain;
        uint32_t time = 0, level = 999;
        ASSERT_EQ(QZAdv_Isp_GetAEMode(&time, &level), 0);
        EXPECT_EQ(level, c.level) << c.again_max << "/" << c.dgain_max << " gain " << c.total_gain << ": " << c.edge;
    }
}

TEST_F(Exposure, LargestGainReadsAsFullScale)
{
    // total_gain = again x dgain / 64 reads as 100 once that product is 3 x 2048 or more.
    const std::pair<uint32_t, uint32_t> pairs[] = {{96, 64}, {1024, 64}, {992, 256}, {65535, 1023}};
    // 96 x 64 is 6144, exactly 3 x 2048 and so the smallest product that qualifies. Both the limit
    // and the gain in use then round to 2 times unity, which gives 100.
    for (const auto &[a, d] : pairs) {
        limits(a, d);
        isp<AeStatus>().total_gain = a * d / 64;
        // Level starts at 0 so that an output left unwritten cannot look like full scale.
        uint32_t time = 0, level = 0;
        ASSERT_EQ(QZAdv_Isp_GetAEMode(&time, &level), 0);
        EXPECT_EQ(level, 100u) << a << "/" << d;
    }
}

TEST_F(Exposure, FailuresAreReturned)
{
    // The Set starts by reading the AE record, so when that read fails its code is returned and no
    // write follows.
    qz_sim_fault(QZ_SIM_GET_AE_DEFAULT_CFG, 1, -5, 0);
    EXPECT_EQ(QZAdv_Isp_SetAEMode(0, 1000, 10), -5);
    EXPECT_FALSE(any_write_journaled());
    qz_sim_fault(QZ_SIM_SET_AE_DEFAULT_CFG, 1, -6, 0);
    EXPECT_EQ(QZAdv_Isp_SetAEMode(0, 1000, 10), -6);

    uint32_t time = 1, level = 2;
    qz_sim_fault(QZ_SIM_GET_AE_STATUS, 1, -7, 0);
    EXPECT_EQ(QZAdv_Isp_GetAEMode(&time, &level), -7);
    // Both outputs keep their starting values when the status read fails, so callers must not take
    // them as fresh readings.
    EXPECT_EQ(time, 1u);
    EXPECT_EQ(level, 2u);
    qz_sim_journal_clear();
    // A null for either output is refused before the platform is called, as the empty journal
    // below shows.
    EXPECT_EQ(QZAdv_Isp_GetAEMode(nullptr, &level), -1);
    EXPECT_EQ(QZAdv_Isp_GetAEMode(&time, nullptr), -1);
    EXPECT_EQ(qz_sim_journal_count(), 0u);
}

// ---- White balance -------------------------------------------------------------

class WhiteBalance : public SimTest {
  protected:
    // The mask says which presets the driver answers, one bit per preset, and entries says which
    // driver functions exist at all. Preset 1 gets values wider than 16 bits, so tests that
    // compare against the full profile have to leave it out.
    static void profile(uint32_t preset_mask, uint32_t entries = QZ_SIM_ENTRY_ALL)
    {
        qz_sim_sensor_profile p = *qz_sim_profile_full();
        p.preset_mask = preset_mask;
        p.entries = entries;
        p.presets[1][0] = 0x12345; // wider than 16 bits
        p.presets[1][2] = 0x10000;
        qz_sim_sensor(&p);
    }
    // The first argument is kept beside the name because for GetUserSensorAwbGain it is the preset
    // number, which tells the probe from the real request.
    static std::vector<std::pair<std::string, uint32_t>> calls()
    {
        std::vector<std::pair<std::string, uint32_t>> out;
        for (uint32_t i = 0; i < qz_sim_journal_count(); ++i)
            out.emplace_back(qz_sim_call_name(qz_sim_journal_at(i)->call), qz_sim_journal_at(i)->arg[0]);
        return out;
    }
};

TEST_F(WhiteBalance, PresetCallOrder)
{
    profile(0xF);
    // Modes 2 to 5 stand for presets 0 to 3.
    for (uint32_t mode = 2; mode <= 5; ++mode) {
        qz_sim_journal_clear();
        ASSERT_EQ(QZAdv_Isp_SetAwbGain(mode), 0);
        // Preset 0 is asked for first as a probe, whatever the mode. The gains are written before
        // the record that turns automatic balance off, and mode 2 therefore asks for preset 0
        // twice.
        EXPECT_EQ(calls(), (std::vector<std::pair<std::string, uint32_t>>{{"GetUserSensorAwbGain", 0},
                                                                          {"API_ISP_GetAwbDefaultCfg", 0},
                                                                          {"GetUserSensorAwbGain", mode - 2},
                                                                          {"API_ISP_SetAwbGain", 0},
                                                                          {"API_ISP_SetAwbDefaultCfg", 0}}))
            << "mode " << mode;
        EXPECT_EQ(isp<AwbDefaultCfg>().auto_enable, 0u);
        const qz_sim_sensor_profile *full = qz_sim_profile_full();
        // Mode 3 is skipped because profile() changed preset 1, while full still points to the
        // unchanged values.
        for (unsigned i = 0; mode != 3 && i < 3; ++i)
            EXPECT_EQ(isp<AwbGain>().gain[i], full->presets[mode - 2][i]);
    }
}

TEST_F(WhiteBalance, WidePresetKeepsLow16Bits)
{
    profile(0xF);
    ASSERT_EQ(QZAdv_Isp_SetAwbGain(3), 0);
    uint32_t gains[3] = {};
    ASSERT_EQ(QZAdv_Isp_GetAwbGain(gains), 0);
    // Only the low half is kept: 0x12345 becomes 0x2345 and 0x10000 becomes 0. The middle gain was
    // not changed by profile() and comes back whole.
    EXPECT_EQ(gains[0], 0x2345u);
    EXPECT_EQ(gains[1], 256u);
    EXPECT_EQ(gains[2], 0u);
}

TEST_F(WhiteBalance, AutoAndHoldNeedNoPresets)
{
    profile(0);
    // Automatic balance starts off so that the write made by mode 0 is visible as a change.
    isp<AwbDefaultCfg>().auto_enable = 0;
    const AwbDefaultCfg before = isp<AwbDefaultCfg>();
    ASSERT_EQ(QZAdv_Isp_SetAwbGain(0), 0);
    EXPECT_EQ(isp<AwbDefaultCfg>().auto_enable, 1u);
    // Going from 0 to 1 alters one byte, at offset 0, so the other settings in the record must
    // survive the call.
    EXPECT_EQ(changed_bytes(before, isp<AwbDefaultCfg>()), (std::vector<size_t>{0}));
    ASSERT_EQ(QZAdv_Isp_SetAwbGain(1), 0);
    EXPECT_EQ(isp<AwbDefaultCfg>().auto_enable, 0u);
    EXPECT_EQ(qz_sim_count(QZ_SIM_SET_AWB_GAIN), 0u);
    EXPECT_EQ(qz_sim_count(QZ_SIM_SNS_AWB_GAIN), 2u); // the probe, once each
}

TEST_F(WhiteBalance, Refusals)
{
    // The probe is judged before the mode: mode 6 with no presets reports the missing gain array,
    // and only with presets present does it report the range. The last column counts driver calls,
    // 1 for the probe alone and 0 when the entry itself is missing.
    const struct {
        uint32_t preset_mask, entries, mode;
        const char *line;
        uint32_t driver_calls;
    } cases[] = {
        {0, QZ_SIM_ENTRY_ALL, 2, "Error: not supported yet, need to init awb gain array\n", 1},
        {0, QZ_SIM_ENTRY_ALL, 6, "Error: not supported yet, need to init awb gain array\n", 1},
        {0xF, QZ_SIM_ENTRY_ALL, 6, "Error: mode not supported range[0~5]\n", 1},
        {0xF, QZ_SIM_ENTRY_ALL, 0xFFFFFFFFu, "Error: mode not supported range[0~5]\n", 1},
        // the probe of preset 0 succeeds, the preset asked for is missing
        {0x1, QZ_SIM_ENTRY_ALL, 3, "Error: not supported yet, need to init awb gain array\n", 2},
        {0xF, QZ_SIM_ENTRY_ALL & ~QZ_SIM_ENTRY_AWB_GAIN, 2,
         "Error: sensor function GetUserSensorAwbGain is NULL, not implemented\n", 0},
    };
    for (const auto &c : cases) {
        profile(c.preset_mask, c.entries);
        // Clearing here restarts the counts, so driver_calls is measured for each case separately.
        qz_sim_journal_clear();
        StdoutCapture out;
        EXPECT_EQ(QZAdv_Isp_SetAwbGain(c.mode), -1);
        EXPECT_EQ(out.take(), c.line) << "mode " << c.mode;
        EXPECT_FALSE(any_write_journaled()) << "mode " << c.mode;
        EXPECT_EQ(qz_sim_count(QZ_SIM_SNS_AWB_GAIN), c.driver_calls) << "mode " << c.mode;
    }
    // Preset 0 answering the probe but not the second call of mode 2.
    profile(0xF);
    qz_sim_journal_clear();
    // The second driver call is made to return 0, which the library takes as no preset, so a
    // successful probe does not stand in for the real request.
    qz_sim_fault(QZ_SIM_SNS_AWB_GAIN, 2, 0, 0);
    StdoutCapture out;
    EXPECT_EQ(QZAdv_Isp_SetAwbGain(2), -1);
    EXPECT_EQ(out.take(), "Error: not supported yet, need to init awb gain array\n");
    EXPECT_FALSE(any_write_journaled());
}

TEST_F(WhiteBalance, FailuresAreReturned)
{
    // The codes here are positive, and they come back unchanged like the negative ones, so callers
    // have to test for nonzero and not for less than zero.
    qz_sim_fault(QZ_SIM_GET_AWB_DEFAULT_CFG, 1, 40, 0);
    EXPECT_EQ(QZAdv_Isp_SetAwbGain(2), 40);
    EXPECT_FALSE(any_write_journaled());
    qz_sim_fault(QZ_SIM_SET_AWB_GAIN, 1, 41, 0);
    qz_sim_journal_clear();
    EXPECT_EQ(QZAdv_Isp_SetAwbGain(4), 41);
    EXPECT_EQ(qz_sim_count(QZ_SIM_SET_AWB_DEFAULT_CFG), 0u); // no write after a failed one
    // Mode 0 writes no gains, so this record is its only write and its failure code becomes the
    // result.
    qz_sim_fault(QZ_SIM_SET_AWB_DEFAULT_CFG, 1, 42, 0);
    EXPECT_EQ(QZAdv_Isp_SetAwbGain(0), 42);

    uint32_t gains[3] = {7, 8, 9};
    qz_sim_fault(QZ_SIM_GET_AWB_GAIN, 1, 43, 0);
    EXPECT_EQ(QZAdv_Isp_GetAwbGain(gains), 43);
    // A failed read leaves the caller's array as it was, with no partial result.
    EXPECT_EQ(gains[0], 7u);
    EXPECT_EQ(gains[2], 9u);
    qz_sim_journal_clear();
    // The null check comes before the platform read, so the journal stays empty.
    EXPECT_EQ(QZAdv_Isp_GetAwbGain(nullptr), -1);
    EXPECT_EQ(qz_sim_journal_count(), 0u);
}

} // namespace
