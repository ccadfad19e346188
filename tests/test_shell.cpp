// isp-shell's script mode: commands in, output compared.
#include <sstream>

#include "shell.h"
#include "sim_fixture.h"

namespace {

// Drives the shell one line at a time and compares everything printed, by the library as well as
// by the shell. Each test starts from a reset library and simulator with the full sensor chosen
// and initialised, and then calls run(), which also checks whether the line succeeded. Within a
// test the shell, the library and the simulated records keep their state from line to line, so the
// order of commands matters.
class ShellTest : public testing::Test {
  protected:
    void SetUp() override
    {
        reset_library_and_simulator();
        StdoutCapture quiet;
        ASSERT_TRUE(shell.run_line("sensor full; init"));
        quiet.take();
    }
    // Runs one line; returns what it printed.
    std::string run(const std::string &line, bool expect_ok = true)
    {
        // The capture has to start before the line runs and be taken before the check, so that a
        // mismatch can show the captured text. Passing false for expect_ok demands a failure; it
        // does not merely allow one.
        StdoutCapture out;
        const bool ok = shell.run_line(line);
        std::string text = out.take();
        EXPECT_EQ(ok, expect_ok) << line << "\n" << text;
        return text;
    }
    isp_shell::Shell shell;
};

TEST_F(ShellTest, SetReadBackAndList)
{
    // Running init again puts the version line into the captured text. The last column is read
    // back from the records, so an automatic control shows its current result: ae gives level 25,
    // two doublings at 12.5 each, or four times unity gain.
    EXPECT_EQ(run("sensor full; init; contrast table 200; contrast; list"),
              "ADV_ISP version: \t\tV1.1.0.P12(g51736cf), build: 2021-11-25\n"
              "contrast: table 200\n"
              "control     accepts                                initial    now\n"
              "contrast    value|table 0..255                     value 128  table 200\n"
              "saturation  value|table 0..255                     value 128  value 128\n"
              "sharpness   value|table 0..255                     value 128  value 128\n"
              "brightness  0..255                                 128        128\n"
              "color       color|mono                             color      color\n"
              "ae          auto|time|gain|manual TIME_US 0..100   auto       time 20000 level 25\n"
              "awb         auto|hold|preset 0..3                  auto       gains 420 256 380\n"
              "ltm         off|on LEVEL                           off        off level 0\n"
              "orient      0|1 0|1                                0 0        mirror 0 flip 0\n"
              "chroma      any                                    -          no setting\n"
              "(value 128 is the setting the ISP had at init)\n");
}

TEST_F(ShellTest, EveryControlReadsBack)
{
    // Only the bare command prints; setting a control is silent. Saturation is read before color
    // mono because mono sets the saturation record's value to 0. Turning ltm off keeps its level,
    // and chroma accepts values but has nothing to read back.
    EXPECT_EQ(run("saturation value 64; saturation; sharpness table 10; sharpness; brightness 0; brightness; "
                  "color mono; color; ae gain 1000 100; awb preset 3; awb; ltm on 2; ltm; ltm off; ltm; "
                  "orient 0 1; orient; chroma 1 2; chroma; sensor"),
              "saturation: value 64\n"
              "sharpness: table 10\n"
              "brightness: 0\n"
              "color: mono\n"
              "awb: gains 380 256 440\n"
              "ltm: on level 2\n"
              "ltm: off level 2\n"
              "orient: mirror 0 flip 1\n"
              "chroma: no setting\n"
              "sensor: full\n");
    // The ae setting is checked in the record because ae gain prints nothing. Level 100 stands for
    // a total of 16384, which neither gain reaches alone, so both the analog and the digital one
    // are driven high.
    EXPECT_EQ(isp<AeDefaultCfg>().manual_again, 1024);
    EXPECT_EQ(isp<AeDefaultCfg>().manual_dgain, 1023);
}

TEST_F(ShellTest, BadInputIsOneLineAndCallsNothing)
{
    const struct {
        const char *line, *out;
    } cases[] = {
        {"contrast 300x", "isp-shell: contrast: expected 'contrast [value|table VALUE]' (value|table 0..255)\n"},
        {"contrast value 256", "isp-shell: contrast: expected 'contrast [value|table VALUE]' (value|table 0..255)\n"},
        {"contrast table", "isp-shell: contrast: expected 'contrast [value|table VALUE]' (value|table 0..255)\n"},
        {"awb preset 9", "isp-shell: awb: expected 'awb [auto|hold|preset N]' (auto|hold|preset 0..3)\n"},
        {"awb hold 1", "isp-shell: awb: expected 'awb [auto|hold|preset N]' (auto|hold|preset 0..3)\n"},
        {"ae manual 1000 101",
         "isp-shell: ae: expected 'ae [auto|time|gain|manual TIME_US LEVEL]' (auto|time|gain|manual TIME_US 0..100)\n"},
        {"ae manual -1 5",
         "isp-shell: ae: expected 'ae [auto|time|gain|manual TIME_US LEVEL]' (auto|time|gain|manual TIME_US 0..100)\n"},
        {"orient 2 0", "isp-shell: orient: expected 'orient [MIRROR FLIP]' (0|1 0|1)\n"},
        {"ltm on", "isp-shell: ltm: expected 'ltm [off|on LEVEL]' (off|on LEVEL)\n"},
        {"brightness 12 13", "isp-shell: brightness: expected 'brightness [VALUE]' (0..255)\n"},
        {"init now", "isp-shell: init: expected 'init'\n"},
        {"frobnicate 1", "isp-shell: unknown command 'frobnicate'; 'help' lists the commands\n"},
        {"sim AeStatus.nope 1",
         "isp-shell: sim: expected 'sim RECORD.FIELD[INDEX] [VALUE]' (e.g. AeStatus.total_gain 512, "
         "ViState.frame_rate 30)\n"},
    };
    for (const auto &c : cases) {
        // Clearing the journal for each case keeps calls from init or an earlier case out of the
        // count. The byte comparison adds a second check, on the contrast record itself, that a
        // refused line changed nothing.
        qz_sim_journal_clear();
        const ContrastCfg before = isp<ContrastCfg>();
        EXPECT_EQ(run(c.line, false), c.out);
        EXPECT_EQ(qz_sim_journal_count(), 0u) << c.line;
        EXPECT_TRUE(changed_bytes(before, isp<ContrastCfg>()).empty());
    }
}

TEST_F(ShellTest, LibraryLinesPassThrough)
{
    // The shell sets no upper limit on the ltm level, so 99 gets as far as the library. The
    // library's own message comes first, then the shell's line with the failing function and its
    // return code.
    EXPECT_EQ(run("ltm on 99", false), "Error: not supported yet, need to init ltm curve array\n"
                                       "isp-shell: QZAdv_Isp_SetLtmCfg returned -1\n");
}

TEST_F(ShellTest, FaultAndJournal)
{
    // The fault takes a call name, which occurrence to fail and the code to return. Setting
    // contrast reads the record before writing it, so a failed read means the journal shows no
    // write.
    EXPECT_EQ(run("fault API_ISP_GetContrastCfg 1 -5; contrast value 10", false),
              "isp-shell: QZAdv_Isp_SetContrast returned -5\n");
    EXPECT_EQ(run("journal"), "  1  t=0        API_ISP_GetContrastCfg() = -5\n");
    // The fault applied to one call only, so the same command now succeeds. Numbering starts at 1
    // again, without the failed read listed before.
    EXPECT_EQ(run("contrast value 10; journal"), "  1  t=0        API_ISP_GetContrastCfg() = 0\n"
                                                 "  2  t=0        API_ISP_SetContrastCfg() = 0\n");
}

TEST_F(ShellTest, SimulatorCommands)
{
    // The frame rate must be set before orient, whose wait depends on it: at 50 frames a second a
    // frame lasts 20000 us, and the 80000 us on the clock are four of them. Likewise the gain is
    // set before ae reads it.
    EXPECT_EQ(run("sim ViState.frame_rate 50; orient 1 1; clock; sim AeStatus.total_gain 4096; ae; dump AwbGain"),
              "clock: 80000 us, video running (last freeze 80000 us)\n"
              "ae: time 20000 level 75\n" // 64 times unity: 6 of the 8 octaves to 256 times
              "AwbGain (6 bytes)\n"
              "  gain                   @0    420 256 380\n");
}

TEST_F(ShellTest, ScriptStopsAtTheFirstFailure)
{
    // Contrast still at 10 proves two things: the line before the failure took effect and stays in
    // force, and the line after it never ran.
    std::istringstream script("contrast value 10\nbogus\ncontrast value 20\n");
    StdoutCapture out;
    EXPECT_EQ(shell.run_stream(script, false, false), 1);
    out.take();
    EXPECT_EQ(isp<ContrastCfg>().value, 10);

    // With the last argument true the script runs to its end but still returns 1. The trailing
    // comment and the blank line must produce no output, since the error for bogus is the only
    // text expected.
    std::istringstream again("contrast value 30 # a comment\nbogus\n\ncontrast value 40\n");
    StdoutCapture out2;
    EXPECT_EQ(shell.run_stream(again, false, true), 1); // --keep-going: still a failure
    EXPECT_EQ(out2.take(), "isp-shell: unknown command 'bogus'; 'help' lists the commands\n");
    EXPECT_EQ(isp<ContrastCfg>().value, 40); // over a baseline of 128, user 40 is register 40
}

TEST_F(ShellTest, DemoShowsWhatChanged)
{
    StdoutCapture out;
    EXPECT_EQ(shell.run_demo(), 0);
    const std::string text = out.take();
    // Searching for fragments leaves the rest of the demo free to change. Each fragment ties a
    // command to the fields it changed, and for orient also to the virtual time it used.
    EXPECT_NE(text.find("isp> contrast table 200\n    ContrastCfg.mode: 0 -> 1\n"), std::string::npos);
    EXPECT_NE(text.find("isp> orient 1 0\n    orientation: mirror 0 flip 0 word 0x0 -> mirror 1 flip 0 word 0x12\n"
                        "    clock: +160000 us\n"),
              std::string::npos);
}

} // namespace
