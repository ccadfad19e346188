// SPDX-License-Identifier: MIT
// Local tone mapping and mirror/flip through the exported calls.
#include <algorithm>

#include "sim_fixture.h"

namespace {

// Both tone-mapping settings are watched from two sides: QZAdv_Isp_GetLtmCfg shows the mode and
// the level the library reports, and isp<LtmCfg>() shows the record as the simulated ISP holds it.
class ToneMapping : public SimTest {};

TEST_F(ToneMapping, LoadCopiesTheSecondCurve)
{
    ASSERT_EQ(QZAdv_Isp_SetLtmCfg(1, 3), 0);
    // The first argument differs by call: it is the level for a curve request and the byte count
    // for the copy.
    std::vector<std::pair<std::string, uint32_t>> calls;
    for (uint32_t i = 0; i < qz_sim_journal_count(); ++i)
        calls.emplace_back(qz_sim_call_name(qz_sim_journal_at(i)->call), qz_sim_journal_at(i)->arg[0]);
    // The curve is requested twice for one load but copied once. The copy has to fall between the
    // read and the write of the record: any earlier and the read would overwrite the curve, any
    // later and the ISP would not receive it.
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, uint32_t>>{{"API_ISP_GetLtmCfg", 0},
                                                                    {"get_user_ltm_curve", 3},
                                                                    {"get_user_ltm_curve", 3},
                                                                    {"qz_sys_memcpy", 512},
                                                                    {"API_ISP_SetLtmCfg", 0}}));
    uint8_t want[512];
    qz_sim_curve(qz_sim_profile_full(), 3, want);
    EXPECT_EQ(0, memcmp(isp<LtmCfg>().curve, want, 512));
    EXPECT_EQ(isp<LtmCfg>().curve_mode, 2u);
    EXPECT_EQ(isp<LtmCfg>().enable, 1u);

    // Switching off ignores the level argument, so 99 is neither refused nor remembered, and the
    // level read back is still the 3 loaded above.
    ASSERT_EQ(QZAdv_Isp_SetLtmCfg(0, 99), 0);
    uint32_t mode = 9;
    int32_t level = 9;
    ASSERT_EQ(QZAdv_Isp_GetLtmCfg(&mode, &level), 0);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(0, memcmp(isp<LtmCfg>().curve, want, 512)); // switching off keeps the curve
}

TEST_F(ToneMapping, OtherBytesRoundTrip)
{
    const LtmCfg before = isp<LtmCfg>();
    ASSERT_EQ(QZAdv_Isp_SetLtmCfg(1, 5), 0);
    // These fields are the ones a load may change; a changed byte at any other offset means the
    // read-modify-write lost something the ISP had set.
    const std::vector<size_t> owned =
        bytes_of({QZ_FIELD(LtmCfg, curve_mode), QZ_FIELD(LtmCfg, curve), QZ_FIELD(LtmCfg, enable)});
    for (size_t off : changed_bytes(before, isp<LtmCfg>()))
        EXPECT_TRUE(std::find(owned.begin(), owned.end(), off) != owned.end()) << "byte " << off;
    const LtmCfg loaded = isp<LtmCfg>();
    // Switching off has a narrower footprint than loading: one byte of enable changes, while
    // curve_mode and curve keep what level 5 put there.
    ASSERT_EQ(QZAdv_Isp_SetLtmCfg(0, 0), 0);
    EXPECT_EQ(changed_bytes(loaded, isp<LtmCfg>()), std::vector<size_t>{offsetof(LtmCfg, enable)}); // 1 -> 0
    EXPECT_EQ(isp<LtmCfg>().enable, 0u);
}

TEST_F(ToneMapping, Refusals)
{
    // Loading level 2 first gives the library a remembered level that none of the refused cases
    // asks for, so a refusal that overwrote it would show.
    ASSERT_EQ(QZAdv_Isp_SetLtmCfg(1, 2), 0);
    const struct {
        uint32_t mode;
        int32_t level;
        // Bit mask of the sensor functions the profile provides; clearing a bit leaves that
        // function pointer NULL.
        uint32_t entries;
        uint32_t null_call; // 0: none, else which curve request returns NULL
        const char *line;
    } cases[] = {
        {2, 1, QZ_SIM_ENTRY_ALL, 0, "Error: mode not supported range[0~1]\n"},
        {0xFFFFFFFFu, 1, QZ_SIM_ENTRY_ALL, 0, "Error: mode not supported range[0~1]\n"},
        {1, 1, QZ_SIM_ENTRY_ALL & ~QZ_SIM_ENTRY_LTM_CURVE, 0,
         "Error: sensor function get_user_ltm_curve is NULL, not implemented\n"},
        {1, 8, QZ_SIM_ENTRY_ALL, 0, "Error: not supported yet, need to init ltm curve array\n"}, // no curve
        {1, -1, QZ_SIM_ENTRY_ALL, 0, "Error: not supported yet, need to init ltm curve array\n"},
        {1, 1, QZ_SIM_ENTRY_ALL, 2, "Error: not supported yet, need to init ltm curve array\n"},
    };
    for (const auto &c : cases) {
        // The profile is changed in a copy, so each case starts again from the full sensor.
        // Installing it does not disturb the remembered level, which is still expected to be 2 at
        // the end of the case.
        qz_sim_sensor_profile p = *qz_sim_profile_full();
        p.entries = c.entries;
        qz_sim_sensor(&p);
        // With null_call 2 the first request succeeds and the second returns NULL, so the load
        // must check the pointer it copies from and not just the first answer.
        if (c.null_call != 0)
            qz_sim_fault(QZ_SIM_SNS_LTM_CURVE, c.null_call, 0, 0);
        // Cleared after the set-up, so that the checks below see the calls of this one Set.
        qz_sim_journal_clear();
        StdoutCapture out;
        EXPECT_EQ(QZAdv_Isp_SetLtmCfg(c.mode, c.level), -1);
        EXPECT_EQ(out.take(), c.line) << c.mode << "/" << c.level;
        // A refusal has to come before both the copy and the ISP write, leaving the loaded curve
        // as it was.
        EXPECT_FALSE(any_write_journaled());
        EXPECT_EQ(qz_sim_count(QZ_SIM_MEMCPY), 0u);
        uint32_t mode = 9;
        int32_t level = 9;
        ASSERT_EQ(QZAdv_Isp_GetLtmCfg(&mode, &level), 0);
        EXPECT_EQ(level, 2) << "ltm_level changed";
    }
}

TEST_F(ToneMapping, FailuresAreReturned)
{
    // The arguments are the call, which occurrence of it fails counting from here, and the value
    // it returns. A last argument of 0 makes it fail once, so the next load succeeds.
    qz_sim_fault(QZ_SIM_GET_LTM_CFG, 1, 50, 0);
    EXPECT_EQ(QZAdv_Isp_SetLtmCfg(1, 4), 50);
    EXPECT_FALSE(any_write_journaled());
    ASSERT_EQ(QZAdv_Isp_SetLtmCfg(1, 2), 0);
    // The read and the copy succeed here and the write alone fails. The level may be remembered
    // only after that write, otherwise Get would report 4.
    qz_sim_fault(QZ_SIM_SET_LTM_CFG, 1, 51, 0);
    EXPECT_EQ(QZAdv_Isp_SetLtmCfg(1, 4), 51);
    uint32_t mode = 9;
    int32_t level = 9;
    ASSERT_EQ(QZAdv_Isp_GetLtmCfg(&mode, &level), 0);
    EXPECT_EQ(level, 2) << "a curve the ISP refused is not the level last loaded";

    mode = 9;
    level = 9;
    // When the read fails, both outputs keep the 9 they held, so a caller never sees one new value
    // beside one old one.
    qz_sim_fault(QZ_SIM_GET_LTM_CFG, 1, 52, 0);
    EXPECT_EQ(QZAdv_Isp_GetLtmCfg(&mode, &level), 52);
    EXPECT_EQ(mode, 9u);
    EXPECT_EQ(level, 9);
    // Null outputs are turned down before the ISP is asked, hence the empty journal.
    qz_sim_journal_clear();
    EXPECT_EQ(QZAdv_Isp_GetLtmCfg(nullptr, &level), -1);
    EXPECT_EQ(QZAdv_Isp_GetLtmCfg(&mode, nullptr), -1);
    EXPECT_EQ(qz_sim_journal_count(), 0u);
}

class Orientation : public SimTest {
  protected:
    // Call names without the sensor's table lookup, so the expected order of ISP and video calls
    // does not depend on how often or when the table is fetched.
    static std::vector<std::string> isp_calls()
    {
        std::vector<std::string> out;
        for (const std::string &name : journal_names())
            if (name != "get_mirror_flip_table")
                out.push_back(name);
        return out;
    }
    // Requested sleep lengths in microseconds, in call order. A sleep made to fail is still
    // listed.
    static std::vector<uint32_t> sleeps()
    {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < qz_sim_journal_count(); ++i)
            if (qz_sim_journal_at(i)->call == QZ_SIM_USLEEP)
                out.push_back(qz_sim_journal_at(i)->arg[0]);
        return out;
    }
};

// The table index is mirror * 2 + flip, so mirror 1 with flip 0 selects entry 2. Swapping the two
// weights would exchange entries 1 and 2 and leave 0 and 3 right, which is why all four
// combinations run.
TEST_F(Orientation, TableEntryPerCombination)
{
    const uint32_t *table = qz_sim_profile_full()->orientation;
    for (uint32_t mirror : {0u, 1u}) {
        for (uint32_t flip : {0u, 1u}) {
            ASSERT_EQ(QZAdv_Isp_SetMirrorAndflip(mirror, flip), 0);
            uint32_t m = 9, f = 9, word = 9;
            qz_sim_orientation(&m, &f, &word);
            EXPECT_EQ(m, mirror);
            EXPECT_EQ(f, flip);
            EXPECT_EQ(word, table[mirror * 2 + flip]);
            ASSERT_EQ(QZAdv_Isp_GetMirrorAndflip(&m, &f), 0);
            EXPECT_EQ(m, mirror);
            EXPECT_EQ(f, flip);
        }
    }
}

TEST_F(Orientation, LargeArgumentsWarnAndClip)
{
    // The warning prints its argument as a signed number, so 0xFFFFFFFF appears as -1, yet it is
    // compared as unsigned and clipped to 1 like the others.
    StdoutCapture out;
    ASSERT_EQ(QZAdv_Isp_SetMirrorAndflip(2, 7), 0);
    ASSERT_EQ(QZAdv_Isp_SetMirrorAndflip(0, 0xFFFFFFFFu), 0);
    ASSERT_EQ(QZAdv_Isp_SetMirrorAndflip(1, 2), 0);
    EXPECT_EQ(out.take(), "Warning: the mirror argument 2 is large, clip to 1\n"
                          "Warning: the flip argument 7 is large, clip to 1\n"
                          "Warning: the flip argument -1 is large, clip to 1\n"
                          "Warning: the flip argument 2 is large, clip to 1\n");
    // Keeps the first of the three writes, the one for (2, 7). Both arguments clip to 1, and the
    // table word must come from the clipped values: entry 1 * 2 + 1 = 3.
    const qz_sim_entry *ex = nullptr;
    for (uint32_t i = 0; i < qz_sim_journal_count(); ++i)
        if (qz_sim_journal_at(i)->call == QZ_SIM_SET_MIRROR_FLIP_EX && ex == nullptr)
            ex = qz_sim_journal_at(i);
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->arg[0], 1u);
    EXPECT_EQ(ex->arg[1], 1u);
    EXPECT_EQ(ex->arg[2], qz_sim_profile_full()->orientation[3]);
}

TEST_F(Orientation, VideoFrozenForFourFramePeriods)
{
    // One period is 1000000 / frame_rate, rounded down, and the second sleep is three times that
    // rounded value: 30 gives 33333 and then 99999, not 100000. A rate of 0 takes the 40000 of 25
    // frames per second instead of dividing by zero, and 1000001 rounds down to no sleep.
    const struct {
        uint32_t frame_rate, first, second;
    } cases[] = {{30, 33333, 99999}, {0, 40000, 120000}, {25, 40000, 120000}, {1, 1000000, 3000000}, {1000001, 0, 0}};
    for (const auto &c : cases) {
        isp<ViState>().frame_rate = c.frame_rate;
        qz_sim_journal_clear();
        const uint64_t start = qz_sim_clock_us();
        ASSERT_EQ(QZAdv_Isp_SetMirrorAndflip(1, 0), 0);
        // The rate is read before the freeze, one period passes before the write and three after
        // it, and the release comes last.
        EXPECT_EQ(isp_calls(),
                  (std::vector<std::string>{"API_ISP_GetVIState", "QZ_VPSS_FreezeVideo", "qz_sys_usleep",
                                            "API_ISP_SetMirrorAndflipEx", "qz_sys_usleep", "QZ_VPSS_UnfreezeVideo"}));
        EXPECT_EQ(sleeps(), (std::vector<uint32_t>{c.first, c.second})) << c.frame_rate;
        // The freeze spans both sleeps, 133332 microseconds at 30 frames per second, and no other
        // simulated time passes in the call.
        EXPECT_EQ(qz_sim_last_freeze_us(), uint64_t{c.first} + c.second);
        EXPECT_EQ(qz_sim_clock_us() - start, uint64_t{c.first} + c.second);
        EXPECT_EQ(qz_sim_video_frozen(), 0);
    }
}

TEST_F(Orientation, WithoutATableUsesThePlainWrite)
{
    // Both ways of having no table must end in the same plain write. The difference is whether the
    // sensor is asked at all: a NULL entry must not be called.
    for (bool entry : {true, false}) {
        qz_sim_sensor_profile p = *qz_sim_profile_full();
        p.has_orientation = 0; // the entry returns NULL
        if (!entry)
            p.entries &= ~QZ_SIM_ENTRY_MIRROR_FLIP_TABLE; // the entry itself is NULL
        qz_sim_sensor(&p);
        qz_sim_journal_clear();
        ASSERT_EQ(QZAdv_Isp_SetMirrorAndflip(1, 1), 0);
        EXPECT_EQ(qz_sim_count(QZ_SIM_SNS_MIRROR_FLIP_TABLE), entry ? 1u : 0u);
        EXPECT_EQ(qz_sim_count(QZ_SIM_SET_MIRROR_FLIP), 1u);
        EXPECT_EQ(qz_sim_count(QZ_SIM_SET_MIRROR_FLIP_EX), 0u);
        EXPECT_EQ(qz_sim_count(QZ_SIM_UNFREEZE_VIDEO), 1u);
        EXPECT_EQ(qz_sim_video_frozen(), 0);
    }
}

TEST_F(Orientation, FailuresStillReleaseTheVideo)
{
    // A failed orientation write: its code returned, the video released.
    qz_sim_fault(QZ_SIM_SET_MIRROR_FLIP_EX, 1, 60, 0);
    EXPECT_EQ(QZAdv_Isp_SetMirrorAndflip(1, 0), 60);
    // The second sleep still runs after the failed write, so the frozen time does not depend on
    // the result.
    EXPECT_EQ(qz_sim_count(QZ_SIM_USLEEP), 2u);
    EXPECT_EQ(qz_sim_video_frozen(), 0);
    // A failed release is returned when the write succeeded.
    qz_sim_fault(QZ_SIM_UNFREEZE_VIDEO, 1, 61, 0);
    EXPECT_EQ(QZAdv_Isp_SetMirrorAndflip(1, 0), 61);
    qz_sim_clear_faults();
    // A failed frame-rate read means 25 frames per second; failed freeze and sleeps change nothing.
    qz_sim_journal_clear();
    // The last argument of 1 on the sleep fault keeps it failing, which covers both sleeps of the
    // call; the other two faults are spent on first use.
    qz_sim_fault(QZ_SIM_GET_VI_STATE, 1, 62, 0);
    qz_sim_fault(QZ_SIM_FREEZE_VIDEO, 1, 63, 0);
    qz_sim_fault(QZ_SIM_USLEEP, 1, 64, 1);
    EXPECT_EQ(QZAdv_Isp_SetMirrorAndflip(0, 1), 0);
    EXPECT_EQ(sleeps(), (std::vector<uint32_t>{40000, 120000}));
    EXPECT_EQ(qz_sim_count(QZ_SIM_SET_MIRROR_FLIP_EX), 1u);
    // The release is attempted even though the freeze reported failure.
    EXPECT_EQ(qz_sim_count(QZ_SIM_UNFREEZE_VIDEO), 1u);
}

TEST_F(Orientation, GetFailsCleanly)
{
    // Start values that are neither 0 nor 1 make any write to the outputs visible.
    uint32_t m = 7, f = 8;
    qz_sim_fault(QZ_SIM_GET_MIRROR_FLIP, 1, 70, 0);
    EXPECT_EQ(QZAdv_Isp_GetMirrorAndflip(&m, &f), 70);
    EXPECT_EQ(m, 7u);
    EXPECT_EQ(f, 8u);
    qz_sim_journal_clear();
    EXPECT_EQ(QZAdv_Isp_GetMirrorAndflip(nullptr, &f), -1);
    EXPECT_EQ(QZAdv_Isp_GetMirrorAndflip(&m, nullptr), -1);
    EXPECT_EQ(qz_sim_journal_count(), 0u);
}

} // namespace
