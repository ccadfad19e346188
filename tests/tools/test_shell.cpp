// SPDX-License-Identifier: MIT
// isp-shell's script mode: commands in, standard output and standard error
// compared.
#include <unistd.h>

#include "scratch.h"
#include "shell.h"
#include "shell_sim.h"
#include "sim_fixture.h"

namespace {

// What one command line gave: ok is the return value of run_line, and the two streams are kept
// apart so a test can tell which of them a message went to.
struct Ran {
    bool ok;
    std::string out, err;
};

// The fixture gives each test its own shell with the full driver registered. Within one test the
// state carries over from one run() to the next, so the order of the lines in a test matters.
class ShellTest : public testing::Test {
  protected:
    // The library and simulator are reset before the shell is attached, and "sensor full" goes
    // through run() so that the version line it prints is captured and dropped here. If that line
    // fails, the fatal assertion keeps the test body from running.
    void SetUp() override
    {
        reset_library_and_simulator();
        isp_shell::attach_simulator(shell);
        shell.source = "-c";
        const Ran r = run("sensor full");
        ASSERT_TRUE(r.ok) << r.err;
    }
    // GoogleTest calls this even after a fatal failure in SetUp, so shell.sim must be usable by
    // then; the assertion there comes after attach_simulator for that reason to hold.
    void TearDown() override { shell.sim->close(shell); }
    // Runs one line and returns its result without judging it. A line may hold several commands
    // separated by semicolons. Tests that look at both streams of a failing line call this
    // directly; the others go through out() or err().
    Ran run(const std::string &line, bool keep_going = false)
    {
        // The capture works on the file descriptor while stdout is buffered, so text still pending
        // must go out first or it could be counted as this line's output.
        fflush(stdout);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool ok = isp_shell::run_line(shell, line.c_str(), keep_going, true);
        fflush(stdout);
        // Both captures end here, before the caller makes any check: GoogleTest allows one capture
        // of a stream at a time, and a failure message printed during a capture would be swallowed
        // by it.
        Ran r{ok, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
        return r;
    }
    // A line that must succeed: what it printed.
    std::string out(const std::string &line)
    {
        const Ran r = run(line);
        // EXPECT is needed because a fatal assertion cannot be used in a function that returns a
        // value. After a failure the text is still returned, so the caller's comparison runs too.
        EXPECT_TRUE(r.ok) << line << "\n" << r.err;
        EXPECT_EQ(r.err, "") << line;
        return r.out;
    }
    // A line that must fail: what it said on standard error.
    std::string err(const std::string &line)
    {
        // Standard output is dropped here, so a test that cares what a failing line printed there
        // must use run().
        const Ran r = run(line);
        EXPECT_FALSE(r.ok) << line;
        return r.err;
    }
    isp_shell::Shell shell{};
};

// Expected once from a line that registers a driver, by "sensor full", "sensor minimal" or
// "reset". An "init" after "sensor full" adds no second one.
constexpr char kVersionLine[] = "ADV_ISP version: \t\tV1.1.0.P12(g51736cf), build: 2021-11-25\n";

TEST_F(ShellTest, SetReadBackAndList)
{
    // Only the contrast row differs between its two columns: the start-up column keeps the value
    // 128 found at init while the last column follows the table 200 just set.
    EXPECT_EQ(out("sensor full; init; contrast table 200; contrast; list"),
              std::string(kVersionLine) +
                  "contrast: table 200\n"
                  "control     accepts                                start-up         now\n"
                  "contrast    value|table 0..255                     value 128        table 200\n"
                  "saturation  value|table 0..255                     value 128        value 128\n"
                  "sharpness   value|table 0..255                     value 128        value 128\n"
                  "brightness  0..255                                 128              128\n"
                  "color       color|mono                             color            color\n"
                  "ae          auto|time|gain|manual TIME_US 0..100   as at start-up   time 20000 level 25\n"
                  "awb         auto|hold|preset 0..3                  as at start-up   gains 420 256 380\n"
                  "ltm         off|on 0..7                            off level 0      off level 0\n"
                  "orient      0|1 0|1                                mirror 0 flip 0  mirror 0 flip 0\n"
                  "chroma      MODE VALUE                             -                no setting\n"
                  "(value 128 is the setting the ISP had at init)\n");
}

TEST_F(ShellTest, EveryControlReadsBack)
{
    // The setting commands print nothing, so the eleven lines expected are the eleven read-backs.
    // For ae and awb the read-back has two parts: the request, and what the ISP reports in use.
    // The simulated exposure stays at 20000 and 25 after the request, while the gains do follow
    // preset 3. Turning ltm off keeps its level, 2.
    EXPECT_EQ(out("saturation value 64; saturation; sharpness table 10; sharpness; brightness 0; brightness; "
                  "color mono; color; ae gain 1000 100; ae; awb preset 3; awb; ltm on 2; ltm; ltm off; ltm; "
                  "orient 0 1; orient; chroma 1 2; chroma; sensor"),
              "saturation: value 64\n"
              "sharpness: table 10\n"
              "brightness: 0\n"
              "color: mono\n"
              "ae: gain 1000 100 (as set); in use: time 20000 level 25\n"
              "awb: preset 3 (as set); in use: gains 380 256 440\n"
              "ltm: on level 2\n"
              "ltm: off level 2\n"
              "orient: mirror 0 flip 1\n"
              "chroma: no setting\n"
              "sensor: full\n");
    // The text above only echoes the level, so the record is checked as well. If these fields
    // count 64 as unity, as total_gain does in SimulatorCommands, 1024 is 16 times and 1023 one
    // step less, together almost the 256 times that 8 octaves make.
    EXPECT_EQ(isp<AeDefaultCfg>().manual_again, 1024);
    EXPECT_EQ(isp<AeDefaultCfg>().manual_dgain, 1023);
}

TEST_F(ShellTest, ReadBackShowsWhatWasAsked)
{
    // Over a baseline of 200 the scale rounds: 192 reads back as 193.
    isp<ContrastCfg>().value = 200;
    // "sensor full" is repeated so that init takes the 200 just written as the baseline, which
    // then reads as value 128. The 127 values above 128 share at most the 55 register steps from
    // 200 to 255, so neighbouring values fall on one step and the read-back can give only one of
    // them.
    EXPECT_EQ(out("sensor full; contrast value 192; contrast"),
              std::string(kVersionLine) + "contrast: value 193 (asked value 192)\n");
}

TEST_F(ShellTest, BadInputIsOneLineOnStandardErrorAndCallsNothing)
{
    // Each message is compared whole, including the form it ends with. The presets and levels
    // listed come from the registered driver, so these texts hold only with the full one. A
    // leading zero is refused outright, so 010 is taken neither as 8 nor as 10.
    const struct {
        const char *line, *err;
    } cases[] = {
        {"contrast 300x", "isp-shell: contrast: '300x' is not a form of it; expected 'contrast value|table VALUE' "
                          "(VALUE 0..255)\n"},
        {"contrast value 256", "isp-shell: contrast: VALUE '256' is out of range 0..255; expected 'contrast "
                               "value|table VALUE' (VALUE 0..255)\n"},
        {"contrast value 010", "isp-shell: contrast: VALUE '010' is not a number: no leading zeros (decimal, or 0x "
                               "hex); expected 'contrast value|table VALUE' (VALUE 0..255)\n"},
        {"contrast table", "isp-shell: contrast: table needs VALUE; expected 'contrast value|table VALUE' "
                           "(VALUE 0..255)\n"},
        {"brightness 256", "isp-shell: brightness: VALUE '256' is out of range 0..255; expected 'brightness VALUE' "
                           "(VALUE 0..255)\n"},
        {"brightness 12 13", "isp-shell: brightness: '13' is one argument too many; expected 'brightness VALUE' "
                             "(VALUE 0..255)\n"},
        {"awb preset 9", "isp-shell: awb: N '9' is out of range 0..3; expected 'awb auto|hold|preset N' (N: the "
                         "sensor offers 0 1 2 3)\n"},
        {"awb hold 1", "isp-shell: awb: '1' is one argument too many; expected 'awb auto|hold|preset N' (N: the "
                       "sensor offers 0 1 2 3)\n"},
        {"ae manual 1000 101", "isp-shell: ae: LEVEL '101' is out of range 0..100; expected 'ae "
                               "auto|time|gain|manual TIME_US LEVEL' (TIME_US 0..1000000, LEVEL 0..100)\n"},
        {"ae manual -1 5", "isp-shell: ae: TIME_US '-1' is not a number; expected 'ae auto|time|gain|manual TIME_US "
                           "LEVEL' (TIME_US 0..1000000, LEVEL 0..100)\n"},
        {"orient 2 0", "isp-shell: orient: MIRROR '2' is out of range 0..1; expected 'orient MIRROR FLIP' (MIRROR "
                       "0..1, FLIP 0..1)\n"},
        {"ltm on", "isp-shell: ltm: on needs LEVEL; expected 'ltm off|on LEVEL' (LEVEL: the sensor offers 0 1 2 3 4 5 "
                   "6 7)\n"},
        {"ltm on 9", "isp-shell: ltm: LEVEL 9 is not one the sensor offers; expected 'ltm off|on LEVEL' (LEVEL: the "
                     "sensor offers 0 1 2 3 4 5 6 7)\n"},
        {"color grey", "isp-shell: color: 'grey' is not one of color|mono; expected 'color color|mono'\n"},
        {"init now", "isp-shell: init: expected 'init'\n"},
        {"frobnicate 1", "isp-shell: unknown command 'frobnicate'; 'help' lists the commands\n"},
        {"help frobnicate", "isp-shell: help: 'frobnicate' is not a command or control; 'help' lists them\n"},
        {"sim AeStatus.nope 1", "isp-shell: sim: AeStatus has no field 'nope'; its fields: exposure_time "
                                "total_gain\n"},
        {"sim Nothing.x 1", "isp-shell: sim: no record 'Nothing'; the records: ContrastCfg SaturationCfg ApcCfg "
                            "AeDefaultCfg AeStatus AwbDefaultCfg AwbGain LtmCfg ViState\n"},
        {"sim ContrastCfg.map[12] 1", "isp-shell: sim: map has 12 entries: INDEX 0..11\n"},
        {"sim ContrastCfg.value 256", "isp-shell: sim: value is 1 bytes: VALUE 0..255, not '256'\n"},
    };
    for (const auto &c : cases) {
        // Cleared for each case, so that the count of zero below speaks for this line alone and
        // not for SetUp or an earlier case.
        qz_sim_journal_clear();
        // A copy, not a reference, to compare with afterwards. The journal counts calls, while a
        // sim command addresses a record directly, so the bytes are compared too.
        const ContrastCfg before = isp<ContrastCfg>();
        const Ran r = run(c.line);
        EXPECT_FALSE(r.ok) << c.line;
        EXPECT_EQ(r.err, c.err) << c.line;
        EXPECT_EQ(r.out, "") << c.line;
        EXPECT_EQ(qz_sim_journal_count(), 0u) << c.line;
        EXPECT_TRUE(changed_bytes(before, isp<ContrastCfg>()).empty()) << c.line;
    }
    // An unknown call: the message lists the calls that can fail.
    const std::string fault = err("fault API_ISP_Nope 1");
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // rest of the list may grow without changing the test.
    EXPECT_EQ(fault.rfind("isp-shell: fault: 'API_ISP_Nope' is not a call that can be made to fail; the calls that "
                          "can fail: API_ISP_GetContrastCfg API_ISP_SetContrastCfg",
                          0),
              0u)
        << fault;
    EXPECT_EQ(fault.find("qz_sys_memcpy"), std::string::npos);
}

TEST_F(ShellTest, LibraryLinesStayOnStandardOutput)
{
    // Level 3 is one the driver offers, so the shell does not refuse it as it does "ltm on 9"; the
    // failure comes out of QZAdv_Isp_SetLtmCfg. The library's own line belongs on standard output
    // and the shell's on standard error.
    const Ran r = run("fault get_user_ltm_curve 2; ltm on 3");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "Error: not supported yet, need to init ltm curve array\n");
    EXPECT_EQ(r.err, "isp-shell: QZAdv_Isp_SetLtmCfg returned -1: the sensor offers levels 0 1 2 3 4 5 6 7\n");
}

TEST_F(ShellTest, FaultAndJournal)
{
    // Setting the contrast reads the record before writing it. With the read failing, the journal
    // shows that one call and no API_ISP_SetContrastCfg after it.
    EXPECT_EQ(err("fault API_ISP_GetContrastCfg 1 -5; contrast value 10"),
              "isp-shell: QZAdv_Isp_SetContrast returned -5: a failure code of the ISP service\n");
    EXPECT_EQ(out("journal"), "  1  t=0        API_ISP_GetContrastCfg() = -5\n");
    // The fault is used up, so the same command now reads and writes. The failed call listed
    // before is not repeated, and the numbers start at 1 again.
    EXPECT_EQ(out("contrast value 10; journal"), "  1  t=0        API_ISP_GetContrastCfg() = 0\n"
                                                 "  2  t=0        API_ISP_SetContrastCfg() = 0\n");
}

TEST_F(ShellTest, SimulatorCommands)
{
    // The frame rate is set before orient because the freeze depends on it: at 50 a frame lasts
    // 20000 us, and the clock ends at four of them, 80000 us. The gain is changed in the status
    // record only, so ae still reads "as at start-up" while the level in use moves from 25 to 75.
    EXPECT_EQ(out("sim ViState.frame_rate 50; orient 1 1; clock; sim AeStatus.total_gain 4096; ae; dump AwbGain"),
              "clock: 80000 us, video running (last freeze 80000 us)\n"
              "ae: as at start-up; in use: time 20000 level 75\n" // 64 times unity: 6 of the 8 octaves to 256 times
              "AwbGain (6 bytes)\n"
              "  gain                   @0    420 256 380\n");
}

TEST_F(ShellTest, ResetRegistersTheFullDriverAgain)
{
    // The minimal driver goes in first, since SetUp already registered the full one and a reset
    // would otherwise have nothing to show.
    EXPECT_EQ(out("sensor minimal; sensor"), std::string(kVersionLine) + "sensor: minimal\n");
    EXPECT_EQ(out("contrast value 10; reset; sensor; contrast"),
              std::string(kVersionLine) + "sensor: full\ncontrast: value 128\n");
    EXPECT_EQ(out("awb preset 1"), ""); // the full driver's presets are there again
}

TEST_F(ShellTest, ScriptsNameTheirFileAndLine)
{
    FILE *script = tmpfile();
    ASSERT_NE(script, nullptr);
    fputs("contrast value 10\nbogus\ncontrast value 20\n", script);
    // The stream was just written and is now read, which C allows only after repositioning it.
    rewind(script);
    testing::internal::CaptureStderr();
    EXPECT_EQ(isp_shell::run_stream(shell, script, "tuning.isp", false, false), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tuning.isp:2: unknown command 'bogus'; 'help' lists the commands\n");
    // 10 and not 20: the line before the bad one took effect and the line after it never ran.
    EXPECT_EQ(isp<ContrastCfg>().value, 10);
    fclose(script);

    // --keep-going goes on, and is still a failure; a comment in a file runs to the end of the line.
    FILE *again = tmpfile();
    fputs("contrast value 30 # a comment; contrast value 99\nbogus\n\ncontrast value 40\n", again);
    rewind(again);
    testing::internal::CaptureStderr();
    EXPECT_EQ(isp_shell::run_stream(shell, again, "again.isp", false, true), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "again.isp:2: unknown command 'bogus'; 'help' lists the commands\n");
    EXPECT_EQ(isp<ContrastCfg>().value, 40); // over a baseline of 128, user 40 is register 40
    fclose(again);
}

TEST_F(ShellTest, CommentInsideDashCEndsAtTheSemicolon)
{
    // In a file the comment would swallow the second command; here the semicolon ends it and the
    // read-back runs.
    EXPECT_EQ(out("contrast value 30 # first; contrast"), "contrast: value 30\n");
}

TEST_F(ShellTest, SaveLoadProfileDefaults)
{
    const std::string dir = make_scratch_dir("qzadv_shell");
    ASSERT_FALSE(dir.empty());
    const std::string file = dir + "/camera.isp";
    const std::string lock = file + ".lock"; // a save's and a load's, left beside the file
    // The two controls are saved in different modes, table and value, so the load below must bring
    // back the mode as well as the number.
    EXPECT_EQ(out("contrast table 200; saturation value 64; save " + file), "saved " + file + "\n");
    EXPECT_EQ(out("defaults; contrast; saturation"), "contrast: value 128\nsaturation: value 128\n");
    EXPECT_EQ(out("load " + file + "; contrast; saturation"),
              "loaded " + file + "\ncontrast: table 200\nsaturation: value 64\n");
    // Appended, so the saved settings stay as the base profile and night becomes a second one.
    FILE *f = fopen(file.c_str(), "a");
    fputs("[night]\ncolor mono\n", f);
    fclose(f);
    // Going back to base must undo the mono that night set.
    EXPECT_EQ(out("load " + file + "; profile night; color; profile base; color"),
              "loaded " + file + "\ncolor: mono\ncolor: color\n");
    EXPECT_EQ(err("profile evening"), "isp-shell: profile: no profile 'evening' in the settings loaded; they have: "
                                      "base night\n");
    unlink(file.c_str());
    unlink(lock.c_str());
    // rmdir refuses a directory that is not empty, so this also shows that saving and loading left
    // no file but the two removed above.
    EXPECT_EQ(rmdir(dir.c_str()), 0) << "nothing else left in " << dir;
}

TEST_F(ShellTest, DemoShowsWhatChanged)
{
    // The simulator from SetUp is closed before the demo gets the shell. TearDown calls close
    // again afterwards.
    shell.sim->close(shell);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The demo returns 0 even though one of its commands fails, as the error text checked at the
    // end shows.
    EXPECT_EQ(isp_shell::run_demo(shell), 0);
    const std::string text = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("isp> contrast table 200\n    ContrastCfg.mode: 0 -> 1\n"), std::string::npos);
    EXPECT_NE(text.find("isp> orient 1 0\n    orientation: mirror 0 flip 0 word 0x0 -> mirror 1 flip 0 word 0x12\n"
                        "    clock: +160000 us\n"),
              std::string::npos);
    EXPECT_NE(text.find("isp> color color\n    SaturationCfg.value: 0 -> 64\n"), std::string::npos)
        << "colour comes back with the saturation asked";
    EXPECT_EQ(errors, "demo.isp:29: QZAdv_Isp_SetContrast returned -5: a failure code of the ISP service\n");
}

} // namespace
