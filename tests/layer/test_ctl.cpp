// SPDX-License-Identifier: MIT
// The control layer against the simulator: its table, the text form, colour
// and saturation, settings files and profiles.
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "ctl_fixture.h"

namespace {

// Drives the public control calls over a simulated ISP and checks the reply's status and text, the
// records the simulator holds and its journal of calls. The fixture keeps the one open context in
// ctx; ok() runs a command that must succeed, exec() one whose outcome is examined. Start-up
// settings are read at open, so tests needing another start-up close the context, edit the records
// and open again. Later fixtures add a scratch directory for settings files, and the sensor check
// near the end needs no context.
TEST(CtlTable, NamesFormsAndRangesWithoutAContext)
{
    ASSERT_EQ(qzctl_control_count(), 10u);
    // The order is part of the contract tested: an index gives its name and the name finds the
    // same index. The lookups below rely on it, with color at 4 and ae at 5.
    const char *names[] = {"contrast", "saturation", "sharpness", "brightness", "color",
                           "ae",       "awb",        "ltm",       "orient",     "chroma"};
    for (uint32_t i = 0; i < 10; ++i) {
        qzctl_control_info info;
        ASSERT_EQ(qzctl_control_at(nullptr, i, &info), QZCTL_OK);
        EXPECT_STREQ(info.name, names[i]);
        EXPECT_EQ(qzctl_control_find(names[i]), static_cast<int>(i));
        // A start-up setting comes from an open ISP, so with a null context there is none to give.
        EXPECT_EQ(info.startup, nullptr);
    }
    // One letter more than a real name: a lookup that compared only the length of the table's name
    // would take it for contrast.
    EXPECT_EQ(qzctl_control_find("contrastt"), -1);
    qzctl_control_info ae;
    ASSERT_EQ(qzctl_control_at(nullptr, 5, &ae), QZCTL_OK);
    EXPECT_EQ(ae.form_count, 4u);
    EXPECT_STREQ(ae.forms[3].word, "manual");
    EXPECT_STREQ(ae.forms[3].args[0].name, "TIME_US");
    EXPECT_EQ(ae.forms[3].args[0].max, 1000000u); // a second: the default bound
    EXPECT_STREQ(ae.forms[3].args[1].name, "LEVEL");
    EXPECT_EQ(ae.forms[3].args[1].max, 100u);
    qzctl_control_info color;
    ASSERT_EQ(qzctl_control_at(nullptr, 4, &color), QZCTL_OK);
    // A control with a single form has no form word, so the argument follows the name directly, as
    // in "color mono". An argument made of words lists them with a bar between them.
    EXPECT_EQ(color.forms[0].word, nullptr);
    EXPECT_STREQ(color.forms[0].args[0].words, "color|mono");
    // Ten controls end at index 9; 10 is the first one past the table and is refused.
    EXPECT_EQ(qzctl_control_at(nullptr, 10, &color), QZCTL_REFUSED);
}

// Adds a lookup by name to the shared fixture, for tests that look at what the table says of the
// open context.
class Ctl : public CtlTest {
  protected:
    // Looks the control up anew at each call, since start-up settings and offered values belong to
    // the context now open. An unknown name gives -1, which as an unsigned index lies far past the
    // table and fails the expectation.
    qzctl_control_info info(const char *name)
    {
        qzctl_control_info i{};
        EXPECT_EQ(qzctl_control_at(ctx, static_cast<uint32_t>(qzctl_control_find(name)), &i), QZCTL_OK);
        return i;
    }
};

TEST_F(Ctl, StartUpSettingsAndOfferedValuesAreReadAtOpen)
{
    EXPECT_STREQ(info("contrast").startup, "value 128");
    EXPECT_STREQ(info("brightness").startup, "128");
    EXPECT_STREQ(info("color").startup, "color");
    EXPECT_STREQ(info("ltm").startup, "off level 0");
    EXPECT_STREQ(info("orient").startup, "mirror 0 flip 0");
    // The mode in force at start-up cannot be read through the public calls, so for ae and awb the
    // start-up text is only a phrase, and the numbers the ISP reports stand apart in
    // startup_reported.
    EXPECT_STREQ(info("ae").startup, "as at start-up");
    EXPECT_STREQ(info("ae").startup_reported, "time 20000 level 25");
    EXPECT_STREQ(info("awb").startup_reported, "gains 420 256 380");
    // offered is a bit mask with bit N for value N: 0xF means presets 0 to 3 and 0xFF tone levels
    // 0 to 7.
    EXPECT_EQ(info("awb").forms[2].args[0].offered, 0xFu);
    EXPECT_EQ(info("ltm").forms[1].args[0].offered, 0xFFu);

    // Another start-up: what the ISP holds is read, nothing is written by hand.
    ok("orient 1 0");
    // Closed before the records are edited, so that the edits count as the next start-up. The
    // pointer is cleared because the context it named is gone.
    qzctl_close(ctx);
    ctx = nullptr;
    // Mode 1 is the table form, which is why the start-up reads "table 128" and not "value 128".
    isp<ContrastCfg>().mode = 1;
    isp<SaturationCfg>().value = 0;
    isp<SaturationCfg>().map[0] = 0; // value form: monochrome
    // The simulator's profile is const and shared, so the test changes a copy of its own.
    qz_sim_sensor_profile p = *qz_sim_profile_full();
    p.preset_mask = 0x3;
    p.curve_mask = 0x28; // levels 3 and 5
    open_layer(&p);
    EXPECT_STREQ(info("contrast").startup, "table 128");
    EXPECT_STREQ(info("color").startup, "mono");
    EXPECT_STREQ(info("orient").startup, "mirror 1 flip 0");
    ok("orient 0 1");
    ok("defaults");
    uint32_t mirror = 9, flip = 9;
    ASSERT_EQ(QZAdv_Isp_GetMirrorAndflip(&mirror, &flip), 0);
    // Packs both flags into one number: only mirror 1 with flip 0 gives 10, and the starting 9s
    // would give 99 if nothing were written.
    EXPECT_EQ(mirror * 10 + flip, 10u) << "defaults put back the start-up's mirror 1 flip 0";
    EXPECT_EQ(info("awb").forms[2].args[0].offered, 0x3u);
    EXPECT_EQ(info("ltm").forms[1].args[0].offered, 0x28u);
    // 0x28 has bits 3 and 5 set, so level 4 between them is refused although it lies inside the
    // range.
    EXPECT_EQ(exec("ltm on 4").status, QZCTL_REFUSED);
    EXPECT_EQ(ok("ltm on 5"), "");

    // A driver without presets or curves offers none.
    open_layer(qz_sim_profile_minimal());
    // An empty mask does not mean "no restriction" here: every preset number is refused, 0 too,
    // and the message says that the sensor offers none.
    EXPECT_EQ(info("awb").forms[2].args[0].offered, 0u);
    EXPECT_EQ(exec("awb preset 0").text, "awb: N 0 is not one the sensor offers; expected 'awb auto|hold|preset N' "
                                         "(N: the sensor offers none)");
}

// Monochrome since start-up in either form: defaults put saturation back at
// 128 in that form, and the picture stays monochrome.
TEST_F(Ctl, DefaultsKeepAStartUpMonochromesForm)
{
    // Form 0 is the value form and 1 the table form. The emptied record reads as monochrome in
    // both, which the assertion on "mono" confirms before the rest depends on it.
    for (const uint32_t form : {0u, 1u}) {
        qzctl_close(ctx);
        ctx = nullptr;
        isp<SaturationCfg>() = SaturationCfg{};
        isp<SaturationCfg>().mode = form;
        open_layer(qz_sim_profile_full());
        ASSERT_STREQ(info("color").startup, "mono") << form;
        // Asked while the picture is monochrome, so the 200 is only remembered. defaults has to
        // drop it without turning colour on or changing the form.
        ok("saturation value 200");
        ok("defaults");
        EXPECT_EQ(isp<SaturationCfg>().mode, form);
        EXPECT_EQ(ok("color"), "color: mono") << form;
    }
}

// A saturation set while monochrome, from a start-up in the table form:
// "show" puts the start-up table before "color mono", so that replaying it
// leaves the record's mode word as the layer left it.
TEST_F(Ctl, ShowReplaysASaturationSetWhileMonochromeFromAStartUpTable)
{
    // Brings the simulator to one fixed start-up, the table form, and opens the layer on it. It
    // runs twice: before the commands, and again before the replay, so both begin from the same
    // record.
    const auto start = [this] {
        qzctl_close(ctx);
        ctx = nullptr;
        isp<SaturationCfg>() = SaturationCfg{};
        isp<SaturationCfg>().mode = 1;
        memset(isp<SaturationCfg>().map, 100, sizeof isp<SaturationCfg>().map);
        open_layer(qz_sim_profile_full());
        ASSERT_STREQ(info("saturation").startup, "table 128");
    };
    start();
    ok("color mono");
    ok("saturation table 200");
    // The record as the commands left it, copied before the simulator is started afresh.
    const SaturationCfg made = isp<SaturationCfg>();
    const std::string shown = ok("show");
    // Three lines in this order: the start-up table first, then monochrome, then the saturation
    // asked while monochrome. Replaying them in another order would take other steps through the
    // record.
    EXPECT_NE(shown.find("saturation table 128\ncolor mono\nsaturation table 200\n"), std::string::npos) << shown;
    start();
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);)
        ok(line);
    // Compares the whole record byte by byte, so a difference the text form does not show is found
    // as well.
    EXPECT_TRUE(changed_bytes(made, isp<SaturationCfg>()).empty()) << shown;
}

TEST_F(Ctl, OneContextAtATime)
{
    // A second open is answered with BUSY and leaves the caller's pointer null, so there is
    // nothing to close by mistake. The first context stays usable.
    qzctl *second = nullptr;
    EXPECT_EQ(qzctl_open(qz_sim_sensor(qz_sim_profile_full()), &second, nullptr), QZCTL_BUSY);
    EXPECT_EQ(second, nullptr);
    qzctl_close(ctx);
    ctx = nullptr;
    // A failed initialisation leaves nothing open.
    qz_sim_fault(QZ_SIM_GET_APC_CFG, 1, -42, 0);
    // The fault makes the first read of that record fail with -42, which must arrive unchanged in
    // code.
    int32_t code = 0;
    // Takes up what the library prints while it fails, to keep it out of the test's own output.
    StdoutCapture quiet;
    EXPECT_EQ(qzctl_open(qz_sim_sensor(qz_sim_profile_full()), &ctx, &code), QZCTL_FAILED);
    quiet.take();
    EXPECT_EQ(code, -42);
    EXPECT_EQ(ctx, nullptr);
    // Opening again is the proof that the failed attempt left nothing held; otherwise this would
    // be BUSY too.
    open_layer(qz_sim_profile_full());
}

TEST_F(Ctl, SetAndReadBack)
{
    // An empty reply is the answer of a set that needs no remark; a read answers with the name, a
    // colon and the setting.
    EXPECT_EQ(ok("contrast table 200"), "");
    EXPECT_EQ(isp<ContrastCfg>().mode, 1u);
    EXPECT_EQ(ok("contrast"), "contrast: table 200");
    EXPECT_EQ(ok("  brightness   0x20  # hex, and a comment"), "");
    EXPECT_EQ(ok("brightness"), "brightness: 32");
    // The reply has two halves: what was asked through the layer, and what the ISP reports as in
    // use. The simulator's report does not follow the command, so "time 20000 level 25" stays the
    // same after the exposure is set.
    EXPECT_EQ(ok("ae"), "ae: as at start-up; in use: time 20000 level 25");
    EXPECT_EQ(ok("ae time 30000 40"), "");
    EXPECT_EQ(isp<AeDefaultCfg>().manual_time, 30000u);
    EXPECT_EQ(ok("ae"), "ae: time 30000 40 (as set); in use: time 20000 level 25");
    EXPECT_EQ(ok("awb preset 2"), "");
    EXPECT_EQ(ok("awb"), "awb: preset 2 (as set); in use: gains 460 256 340");
    EXPECT_EQ(ok("orient 1 1"), "");
    EXPECT_EQ(ok("orient"), "orient: mirror 1 flip 1");
    // A line that is empty or holds only a comment is a success without effect, so settings files
    // can be fed through line by line.
    EXPECT_EQ(ok(""), "");
    EXPECT_EQ(ok("# only a comment"), "");
}

// Each exposure form is its own mode of the library's call: which of the
// time and the gain is fixed and which a limit shows in the record written.
TEST_F(Ctl, EachExposureFormWritesItsOwnMode)
{
    // For auto and gain the time is a limit: 30000 goes to max_time and manual_time keeps 10000.
    // For time and manual it is fixed: 30000 goes to manual_time and max_time keeps 40000. The
    // manual form is ae_mode 2 with neither enable flag set, not mode 1 with both.
    const struct {
        const char *line;
        uint8_t ae_mode;
        uint32_t time_manual_en, gain_manual_en, manual_time, max_time;
    } cases[] = {
        {"ae auto 30000 40", 0, 0, 0, 10000, 30000},
        {"ae time 30000 40", 1, 1, 0, 30000, 40000},
        {"ae gain 30000 40", 1, 0, 1, 10000, 30000},
        {"ae manual 30000 40", 2, 0, 0, 30000, 40000},
    };
    for (const auto &c : cases) {
        qzctl_close(ctx); // each from the records at start-up
        ctx = nullptr;
        // Without the reset a field would carry over from the case before: max_time would still
        // hold the 30000 of "auto" when "time" expects the untouched 40000.
        qz_sim_reset();
        open_layer(qz_sim_profile_full());
        EXPECT_EQ(ok(c.line), "") << c.line;
        const AeDefaultCfg &ae = isp<AeDefaultCfg>();
        EXPECT_EQ(ae.ae_mode, c.ae_mode) << c.line;
        EXPECT_EQ(ae.time_manual_en, c.time_manual_en) << c.line;
        EXPECT_EQ(ae.gain_manual_en, c.gain_manual_en) << c.line;
        EXPECT_EQ(ae.manual_time, c.manual_time) << c.line;
        EXPECT_EQ(ae.max_time, c.max_time) << c.line;
    }
}

// The longest exposure time is the application's: a second at open, then
// what it sets, in the ranges, the refusals and list's machine form alike.
TEST_F(Ctl, TheLongestExposureTimeIsTheApplicationsBound)
{
    // The bound itself is allowed; one microsecond more is refused.
    EXPECT_EQ(ok("ae time 1000000 10"), "");
    EXPECT_EQ(exec("ae time 1000001 10").status, QZCTL_REFUSED);
    // A bound of 0 is refused, as is a missing context. The bound belongs to a context, so it
    // cannot be set before open.
    EXPECT_EQ(qzctl_set_exposure_max(ctx, 0), QZCTL_REFUSED);
    EXPECT_EQ(qzctl_set_exposure_max(nullptr, 5), QZCTL_REFUSED);
    ASSERT_EQ(qzctl_set_exposure_max(ctx, 4000000), QZCTL_OK);
    EXPECT_EQ(ok("ae time 4000000 10"), "");
    EXPECT_EQ(isp<AeDefaultCfg>().manual_time, 4000000u);
    // The refusal is built from the bound now in force: 4000000 stands in the reason and again in
    // the expected form.
    EXPECT_EQ(exec("ae manual 4000001 10").text, "ae: TIME_US '4000001' is out of range 0..4000000; expected 'ae "
                                                 "auto|time|gain|manual TIME_US LEVEL' (TIME_US 0..4000000, LEVEL "
                                                 "0..100)");
    EXPECT_NE(ok("list machine").find("arg ae manual TIME_US fixed us range 0 4000000\n"), std::string::npos);
    EXPECT_EQ(info("ae").forms[0].args[0].max, 4000000u);
    // The largest 32-bit number is a valid bound, and a time equal to it is accepted without
    // wrapping round.
    ASSERT_EQ(qzctl_set_exposure_max(ctx, 4294967295u), QZCTL_OK);
    EXPECT_EQ(ok("ae auto 4294967295 10"), "");
}

TEST_F(Ctl, RefusedInputNamesTheWordAndCallsNothing)
{
    // One case for each way a line can be wrong. The message quotes the offending word and, where
    // the control is known, ends with the form expected, so the exact texts are part of what
    // callers see.
    const struct {
        const char *line, *message;
    } cases[] = {
        {"contrast valu 5",
         "contrast: 'valu' is not a form of it; expected 'contrast value|table VALUE' (VALUE 0..255)"},
        {"contrast value 08", "contrast: VALUE '08' is not a number: no leading zeros (decimal, or 0x hex); expected "
                              "'contrast value|table VALUE' (VALUE 0..255)"},
        {"contrast value 0x", "contrast: VALUE '0x' is not a number; expected 'contrast value|table VALUE' (VALUE "
                              "0..255)"},
        {"contrast value 0x100", "contrast: VALUE '0x100' is out of range 0..255; expected 'contrast value|table "
                                 "VALUE' (VALUE 0..255)"},
        {"ae auto 1000001 5", "ae: TIME_US '1000001' is out of range 0..1000000; expected 'ae "
                              "auto|time|gain|manual TIME_US LEVEL' (TIME_US 0..1000000, LEVEL 0..100)"},
        {"saturation value 1;saturation", "';' is not part of the text form: one command a line"},
        {"contrast \x01x", "contrast: '\\x01x' is not a form of it; expected 'contrast value|table VALUE' (VALUE "
                           "0..255)"},
        {"list now", "list: expected 'list [machine]'"},
        {"profile", "profile: expected 'profile NAME'"},
        {"a b c d e f g h i", "more than 8 words: one command a line"},
        // A zero followed by what is no digit is no number at all, not a leading zero.
        {"brightness 0.5", "brightness: VALUE '0.5' is not a number; expected 'brightness VALUE' (VALUE 0..255)"},
        {"brightness 0/", "brightness: VALUE '0/' is not a number; expected 'brightness VALUE' (VALUE 0..255)"},
        {"ltm on 31", "ltm: LEVEL 31 is not one the sensor offers; expected 'ltm off|on LEVEL' (LEVEL: the sensor "
                      "offers 0 1 2 3 4 5 6 7)"},
    };
    for (const auto &c : cases) {
        // Cleared for each case, so a count of 0 afterwards says that this very line reached the
        // ISP with no call.
        qz_sim_journal_clear();
        const Reply r = exec(c.line);
        EXPECT_EQ(r.status, QZCTL_REFUSED) << c.line;
        EXPECT_EQ(r.text, c.message) << c.line;
        EXPECT_EQ(qz_sim_journal_count(), 0u) << c.line;
    }
    // A line longer than the limit.
    const Reply long_line = exec("contrast value " + std::string(QZCTL_LINE_MAX, '1'));
    EXPECT_EQ(long_line.status, QZCTL_REFUSED);
    EXPECT_EQ(long_line.text, "the line is longer than 4095 bytes");
}

TEST_F(Ctl, NumbersInEveryCaseAndTheRangesEdges)
{
    // Hex takes either case in the prefix and in the digits. The largest case, 0XfF, is 255, the
    // upper edge of the range.
    const struct {
        const char *line, *shown;
    } cases[] = {
        {"brightness 0xa", "brightness: 10"},
        {"brightness 0xf", "brightness: 15"},
        {"brightness 0XF", "brightness: 15"},
        {"contrast table 0XfF", "contrast: table 255"},
        {"ltm on 0", "ltm: on level 0"},
        // chroma takes any two numbers, 0 included, and keeps none (it changes nothing)
        {"chroma 4294967295 0", "chroma: no setting"},
        {"chroma 0 4294967295", "chroma: no setting"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ok(c.line), "") << c.line;
        // Built from two pointers, the start of the line and its first space, so it holds only the
        // control's name. Sent alone, the name reads the setting back.
        const std::string name(c.line, strchr(c.line, ' '));
        EXPECT_EQ(ok(name), c.shown) << c.line;
    }
    // What the table reports: chroma takes any MODE and VALUE; color's MODE is 0..1.
    qzctl_control_info info;
    ASSERT_EQ(qzctl_control_at(ctx, static_cast<uint32_t>(qzctl_control_find("chroma")), &info), QZCTL_OK);
    ASSERT_EQ(info.forms[0].arg_count, 2u);
    // The range is the whole of 32 bits, from 0 to UINT32_MAX, and offered is 0 because no list
    // from the sensor narrows it.
    for (const qzctl_arg_info &a : {info.forms[0].args[0], info.forms[0].args[1]}) {
        EXPECT_EQ(a.min, 0u) << a.name;
        EXPECT_EQ(a.max, UINT32_MAX) << a.name;
        EXPECT_EQ(a.offered, 0u) << a.name;
    }
}

TEST_F(Ctl, RefusalsCarryNoLibraryCodeAndShortBuffersAreTruncated)
{
    // A refusal is the layer's own decision, made without a library result, so its code is 0.
    const Reply range = exec("contrast value 256");
    EXPECT_EQ(range.status, QZCTL_REFUSED);
    EXPECT_EQ(range.code, 0);
    char msg[256];
    // Starts at 7 to show that a refusal writes 0 and does not just leave the caller's variable
    // alone.
    int32_t code = 7;
    EXPECT_EQ(qzctl_profile(ctx, "", msg, sizeof msg, &code), QZCTL_REFUSED);
    EXPECT_EQ(code, 0);
    // Switching to night needs a profile to switch to, so without one the command is refused and
    // not reported as a failure of the ISP.
    const Reply night = exec("daynight night"); // no [night] profile loaded
    EXPECT_EQ(night.status, QZCTL_REFUSED) << night.text;
    EXPECT_EQ(night.code, 0);

    // A reply longer than the buffer: its start, and QZCTL_TRUNCATED, with a context or without.
    char small[10];
    // Nine bytes of text and the closing NUL fill the ten. A truncated reply is a usable string,
    // and the status is the only sign that it was cut.
    EXPECT_EQ(qzctl_exec(ctx, "help", small, sizeof small, &code), QZCTL_TRUNCATED);
    EXPECT_EQ(strlen(small), sizeof small - 1);
    char medium[256];
    // help can be answered with no context, and the cut works the same way there.
    EXPECT_EQ(qzctl_exec(nullptr, "help", medium, sizeof medium, &code), QZCTL_TRUNCATED);
    EXPECT_EQ(strlen(medium), sizeof medium - 1);
    EXPECT_STREQ(qzctl_status_name(QZCTL_TRUNCATED), "truncated");
    // A number outside the enumeration gives "?" and not a null pointer, so the result can be
    // printed as it comes.
    EXPECT_STREQ(qzctl_status_name(static_cast<qzctl_status>(99)), "?");
    const char *const policies[] = {"read-only", "operate", "remote", "local"};
    for (int p = 0; p < 4; ++p)
        EXPECT_STREQ(qzctl_policy_name(static_cast<qzctl_policy>(p)), policies[p]);
    EXPECT_STREQ(qzctl_policy_name(static_cast<qzctl_policy>(4)), "?");
}

TEST_F(Ctl, NullArgumentsAreRefused)
{
    char out[64];
    int32_t code = 0;
    qzctl *other = nullptr;
    // Null is refused for the line, the sensor and the place for the new context alike; each is
    // needed before any work can begin.
    EXPECT_EQ(qzctl_exec(ctx, nullptr, out, sizeof out, &code), QZCTL_REFUSED);
    EXPECT_EQ(qzctl_open(nullptr, &other, &code), QZCTL_REFUSED);
    EXPECT_EQ(qzctl_open(qz_sim_sensor(qz_sim_profile_full()), nullptr, &code), QZCTL_REFUSED);
    EXPECT_EQ(qzctl_control_find(nullptr), -1);
    EXPECT_EQ(qzctl_save(nullptr, "/tmp/x", out, sizeof out, &code), QZCTL_REFUSED);
    EXPECT_EQ(qzctl_daynight_step(nullptr, 1000), QZCTL_REFUSED);
    EXPECT_EQ(qzctl_daynight_feed(nullptr, 0), QZCTL_REFUSED);
    // Where a call returns a number and not a status, -1 stands for no answer: no control found,
    // no step due, no descriptor.
    EXPECT_EQ(qzctl_daynight_due(nullptr, 1000), -1) << "no context: none is due";
    EXPECT_EQ(qzctl_listen(ctx, nullptr, nullptr, out, sizeof out, &code), QZCTL_REFUSED);
    EXPECT_EQ(qzctl_handle(nullptr, 0), QZCTL_REFUSED);
    EXPECT_EQ(qzctl_fd(nullptr), -1);
    EXPECT_EQ(qzctl_set_daynight_callback(nullptr, nullptr, nullptr), QZCTL_REFUSED);
    EXPECT_EQ(qzctl_server_handle(nullptr, 0), QZCTL_REFUSED);
    EXPECT_EQ(qzctl_server_serve(nullptr), QZCTL_REFUSED);
    // It returns nothing to check, so the test is only that the call comes back.
    qzctl_stop(nullptr); // returns
}

// The ISP's facts by a command, as the settings lines give them.
TEST_F(Ctl, TheIspFactsByACommand)
{
    EXPECT_EQ(ok("isp gains 1024 1023"), "");
    // The third number is the product of both gains in the same 1/64 steps: 1024 * 1023 / 64 =
    // 16368.
    EXPECT_NE(ok("list machine").find("isp gains 1024 1023 16368"), std::string::npos);
    EXPECT_EQ(ok("isp time us"), "");
    // The two gains are given together; one alone is refused, and so is a time unit other than the
    // known words.
    EXPECT_EQ(exec("isp gains 1024").status, QZCTL_REFUSED);
    EXPECT_EQ(exec("isp time minutes").status, QZCTL_REFUSED);
}

TEST_F(Ctl, HelpAndListNameEveryControlAndWhatTheSensorOffers)
{
    // rfind with position 0 looks only at the start of the string, so this asks whether the text
    // begins that way. The same idiom is used further down.
    EXPECT_EQ(ok("help list").rfind("list: every control: ", 0), 0u);
    const std::string ae = ok("help ae");
    for (const char *form : {"\n  auto: ", "\n  time: ", "\n  gain: ", "\n  manual: "})
        EXPECT_NE(ae.find(form), std::string::npos) << form << " in " << ae;
    EXPECT_NE(ok("help awb").find("\n  preset N: the sensor offers 0 1 2 3\n"), std::string::npos);
    EXPECT_NE(ok("help ltm").find("\n  on LEVEL: the sensor offers 0 1 2 3 4 5 6 7\n"), std::string::npos);
    // Only arguments limited by the sensor say what it offers; contrast has a plain range and must
    // not claim more.
    EXPECT_EQ(ok("help contrast").find("the sensor offers"), std::string::npos);
    // The names for people, from the same table as list machine's labels.
    EXPECT_NE(ae.find("\n  for people: Exposure\n    auto, Automatic: TIME_US Exposure time limit (\xc2\xb5s); "
                      "LEVEL Gain limit\n"),
              std::string::npos)
        << ae;
    EXPECT_NE(ok("help color").find("\n    MODE Colour or monochrome: color Colour, mono Monochrome"),
              std::string::npos);
    EXPECT_NE(
        ok("help daynight").find("\n    rule: NIGHT_LEVEL Night threshold; DAY_LEVEL Day threshold; HOLD_S Hold (s)"),
        std::string::npos);
    const std::string list = ok("list");
    for (uint32_t i = 0; i < qzctl_control_count(); ++i) {
        qzctl_control_info info;
        ASSERT_EQ(qzctl_control_at(ctx, i, &info), QZCTL_OK);
        // Looks for the name at the start of a line and with a space after it, so a name that only
        // occurs inside a description does not count.
        EXPECT_NE(list.find(std::string("\n") + info.name + " "), std::string::npos) << info.name;
    }
    EXPECT_EQ(qzctl_control_count(), 10u);
}

TEST_F(Ctl, FailuresNameTheCallAndTheCause)
{
    // Makes the next write of the sharpness record return -9. The number comes back in code, and
    // the text names the library call that returned it.
    qz_sim_fault(QZ_SIM_SET_APC_CFG, 1, -9, 0);
    Reply r = exec("sharpness value 10");
    EXPECT_EQ(r.status, QZCTL_FAILED);
    EXPECT_EQ(r.code, -9);
    EXPECT_EQ(r.text, "QZAdv_Isp_SetSharpeness returned -9: a failure code of the ISP service");
    // The layer records a setting after the ISP has taken it. If it did so before, this read would
    // show the failed 10.
    EXPECT_EQ(ok("sharpness"), "sharpness: value 128"); // nothing remembered

    qz_sim_sensor_profile p = *qz_sim_profile_full();
    p.entries &= ~QZ_SIM_ENTRY_AE_INFO;
    qz_sim_sensor(&p);
    // With time counted in sensor units the library needs the driver's get_sns_ae_info to convert
    // it. The entry was taken out of the profile just above, so the call must fail and the text
    // explain both halves of the cause.
    isp<AeDefaultCfg>().time_in_sensor_units = 1;
    r = exec("ae manual 1000 10");
    EXPECT_EQ(r.status, QZCTL_FAILED);
    EXPECT_EQ(r.text, "QZAdv_Isp_SetAEMode returned -1: the ISP counts exposure in sensor units and the driver has no "
                      "get_sns_ae_info");
    // The library prints its own line on standard output; the fixture catches it apart from the
    // layer's reply.
    EXPECT_EQ(library_lines, "Error: sensor function get_sns_ae_info is NULL, not implemented\n");
}

TEST_F(Ctl, ColourBringsBackTheSaturationAsked)
{
    // Monochrome is made by writing a saturation of 0, so the ISP itself forgets the 64. The layer
    // has to remember it to bring it back with "color color".
    EXPECT_EQ(ok("saturation value 64"), "");
    EXPECT_EQ(ok("color mono"), "");
    EXPECT_EQ(isp<SaturationCfg>().value, 0);
    EXPECT_EQ(ok("color color"), "");
    EXPECT_EQ(isp<SaturationCfg>().value, 64);
    EXPECT_EQ(ok("saturation"), "saturation: value 64");

    // While monochrome, a saturation is remembered and the ISP stays monochrome.
    EXPECT_EQ(ok("color mono"), "");
    qz_sim_journal_clear();
    // The set succeeds but has no visible effect yet, and the reply says so. The empty journal
    // shows that the ISP was not called at all.
    EXPECT_EQ(ok("saturation table 200"), "saturation: remembered; the picture stays monochrome until 'color color'");
    EXPECT_EQ(qz_sim_journal_count(), 0u);
    // The reading gives what the ISP holds, value 0, and the remembered request beside it, so
    // neither hides the other.
    EXPECT_EQ(ok("saturation"), "saturation: value 0 (asked table 200; the picture is monochrome)");
    uint8_t zeros[12] = {};
    // In monochrome the table is zero too, not just the single value; otherwise a switch to the
    // table form would bring colour back.
    EXPECT_EQ(0, memcmp(isp<SaturationCfg>().map, zeros, 12));
    EXPECT_EQ(ok("color color"), "");
    EXPECT_EQ(isp<SaturationCfg>().mode, 1u); // both remembered forms, in order: value 64, then table 200
    EXPECT_EQ(isp<SaturationCfg>().value, 64);
    EXPECT_EQ(ok("saturation"), "saturation: table 200");
}

TEST_F(Ctl, InitOnlyWhileNothingChanged)
{
    // init takes the present settings as the new baselines, which is allowed while the layer has
    // changed nothing.
    EXPECT_EQ(ok("init"), "");
    EXPECT_EQ(ok("color mono"), "");
    qz_sim_journal_clear();
    // After a change, the current record would be taken for the start-up one and defaults could no
    // longer get back to it. The refusal prevents that.
    const Reply r = exec("init");
    EXPECT_EQ(r.status, QZCTL_REFUSED);
    EXPECT_NE(r.text.find("init: refused: the layer has changed settings since start-up"), std::string::npos);
    // The driver was not asked for its defaults, so the refusal came before any of the
    // initialisation ran.
    EXPECT_EQ(qz_sim_count(QZ_SIM_SNS_AE_DEFAULT), 0u);
    // Colour put back: nothing the layer changed remains, and init may take the baselines again.
    EXPECT_EQ(ok("defaults"), "");
    EXPECT_EQ(isp<SaturationCfg>().value, 128);
    EXPECT_EQ(ok("init"), "");
}

TEST_F(Ctl, DefaultsPutBackWhatThePublicCallsAllow)
{
    // A copy of the whole record before anything is set, to compare with after defaults.
    const ContrastCfg contrast = isp<ContrastCfg>();
    ok("contrast table 200");
    ok("contrast value 50");
    ok("brightness 10");
    ok("orient 1 0");
    ok("ae manual 1000 10");
    // A success with a remark: the reply lists what could not be put back, so a caller must not
    // take the ISP to be wholly at its start-up state.
    EXPECT_EQ(ok("defaults"), "defaults: ae, awb and a loaded tone curve keep their settings: the public calls cannot "
                              "read or put back their start-up modes");
    EXPECT_TRUE(changed_bytes(contrast, isp<ContrastCfg>()).empty()) << "both forms back at their baselines";
    // Brightness is kept in the exposure record as luma_ref, and goes back to 100 even though the
    // exposure mode in the same record stays.
    EXPECT_EQ(isp<AeDefaultCfg>().luma_ref, 100);
    uint32_t m = 9, f = 9;
    ASSERT_EQ(QZAdv_Isp_GetMirrorAndflip(&m, &f), 0);
    EXPECT_EQ(m + f, 0u);
    // The layer still reports the manual exposure, because the ISP still has it.
    EXPECT_EQ(ok("ae"), "ae: manual 1000 10 (as set); in use: time 20000 level 25");
}

TEST_F(Ctl, WhatTheSensorOffersIsReadAtOpenAndNamedInFailures)
{
    // Preset 0 null while 1 and 2 exist: the library probes 0 first, so none is offered.
    qz_sim_sensor_profile gap = *qz_sim_profile_full();
    gap.preset_mask = 0x6;
    open_layer(&gap);
    EXPECT_NE(ok("help awb").find("\n  preset N: the sensor offers none\n"), std::string::npos) << ok("help awb");
    EXPECT_EQ(exec("awb preset 1").status, QZCTL_REFUSED);

    // A preset the full driver offers, refused this once (its table entry answers NULL).
    open_layer(qz_sim_profile_full());
    qz_sim_fault(QZ_SIM_SNS_AWB_GAIN, 1, 0, 0);
    Reply r = exec("awb preset 2");
    EXPECT_EQ(r.status, QZCTL_FAILED);
    // The -1 is the library's own result after the driver's table gave it NULL. The text adds the
    // presets read at open, so the reader can see that the number asked was a proper one.
    EXPECT_EQ(r.code, -1);
    EXPECT_TRUE(std::string(r.text).ends_with(": the sensor offers presets 0 1 2 3")) << r.text;

    // A profile switch that fails names the call.
    TempDir dir;
    write_text(dir.file("p.isp"), "contrast value 60\n[day]\ncontrast value 90\n");
    char msg[512];
    ASSERT_EQ(qzctl_load(ctx, dir.file("p.isp").c_str(), msg, sizeof msg, nullptr), QZCTL_OK) << msg;
    // Set after the load, so that the contrast write of the load does not use it up and the
    // profile switch meets it.
    qz_sim_fault(QZ_SIM_SET_CONTRAST_CFG, 1, -3, 0);
    int32_t code = 0;
    EXPECT_EQ(qzctl_profile(ctx, "day", msg, sizeof msg, &code), QZCTL_FAILED);
    EXPECT_EQ(code, -3);
    EXPECT_EQ(std::string(msg).rfind("QZAdv_Isp_SetContrast returned -3: ", 0), 0u) << msg;
}

TEST_F(Ctl, DefaultsKeepTheStartUpForm)
{
    // A contrast whose table cannot be read at open: its start-up form is the value.
    qz_sim_fault(QZ_SIM_GET_CONTRAST_CFG, 2, -5, 0);
    open_layer(qz_sim_profile_full());
    ok("contrast table 9");
    ok("defaults");
    // The form falls back to the value although the last command was for the table. Were the form
    // taken from that command, this would read "table".
    EXPECT_EQ(ok("contrast"), "contrast: value 128");
    // Tone mapping on at start-up stays on.
    isp<LtmCfg>().enable = 1;
    open_layer(qz_sim_profile_full());
    ok("ltm on 2");
    ok("defaults");
    uint32_t on = 9;
    int32_t level = -9;
    ASSERT_EQ(QZAdv_Isp_GetLtmCfg(&on, &level), 0);
    // Only the switch is checked: defaults must not turn off tone mapping that was on before the
    // layer came.
    EXPECT_EQ(on, 1u);
}

// ---- Settings files ---------------------------------------------------------------

class CtlFiles : public Ctl {
  protected:
    // Saves through the C call and not the text command, and gathers status, message and code into
    // the same Reply that exec() gives.
    Reply save(const std::string &path)
    {
        char msg[1024];
        int32_t code = 0;
        const qzctl_status s = qzctl_save(ctx, path.c_str(), msg, sizeof msg, &code);
        return {s, msg, code};
    }
    // Loads through the C call. The library prints when a call fails, so its output is caught and
    // kept in library_lines for tests that want it.
    Reply load(const std::string &path)
    {
        char msg[1024];
        int32_t code = 0;
        StdoutCapture library;
        const qzctl_status s = qzctl_load(ctx, path.c_str(), msg, sizeof msg, &code);
        library_lines = library.take();
        return {s, msg, code};
    }
    TempDir dir;
};

// The first line of a file the layer writes. Tests that compare a whole file put it in front of
// the expected body, so a change to the line is made here once.
constexpr char kHeader[] = "# qzadv_isp settings, written by libqzadv_isp_ctl 1.1.0 for ADV_ISP version: "
                           "V1.1.0.P12(g51736cf), build: 2021-11-25\n";

TEST_F(CtlFiles, SaveWritesTheLastCommandOfEachFormInOrder)
{
    const std::string path = dir.file("camera.isp");
    // "contrast value 50" is replaced by the later 60, while the table line stays, as it is
    // another form with a setting of its own. Replayed in order, the value form comes last and is
    // the one in force.
    ok("contrast table 200");
    ok("contrast value 50");
    ok("contrast value 60");
    ok("awb preset 1");
    ok("awb hold");
    // Both lines are kept: "ltm off" ends with tone mapping off, and "ltm on 3" before it gives
    // the ISP back its curve.
    ok("ltm on 3");
    ok("ltm off");
    ok("chroma 1 2"); // changes nothing: never saved
    EXPECT_EQ(save(path).text, "saved " + path);
    EXPECT_EQ(read_text(path), std::string(kHeader) + "contrast table 200\n"
                                                      "contrast value 60\n"
                                                      "awb preset 1\n"
                                                      "awb hold\n"
                                                      "ltm on 3\n"
                                                      "ltm off\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Unchanged: not written again (the file keeps its inode).
    EXPECT_EQ(save(path).text, path + ": unchanged, not written");
    struct stat again;
    ASSERT_EQ(stat(path.c_str(), &again), 0);
    // A save puts a new file in place of the old one, so the same inode number means that nothing
    // was written.
    EXPECT_EQ(again.st_ino, st.st_ino);
    // A new save keeps the old file's mode.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    // A changed setting is needed here, or the save would be skipped as unchanged and the mode
    // would prove nothing.
    ok("brightness 100");
    EXPECT_EQ(save(path).status, QZCTL_OK);
    ASSERT_EQ(stat(path.c_str(), &again), 0);
    EXPECT_EQ(again.st_mode & 0777, 0600u);
}

// What the application told of its ISP travels in the file: each line as
// it came, read back by "isp", and written again by a save.
TEST_F(CtlFiles, TheIspFactsOfAFileAreTheOnesItHolds)
{
    const std::string path = dir.file("camera.isp");
    // The cases build on each other in one context: the last file has no gains line, and expects
    // the 64 and 64 told by the one before it.
    const struct {
        const char *lines;
        const char *told;
    } cases[] = {
        {"isp gains 992 1023\nisp time us\n",
         "isp: largest gains analog 992 digital 1023 (1/64 steps); exposure time in microseconds"},
        {"isp gains 64 64\nisp time sensor\n",
         "isp: largest gains analog 64 digital 64 (1/64 steps); exposure time in sensor units"},
        // A file without gains leaves those told before.
        {"isp time us\n", "isp: largest gains analog 64 digital 64 (1/64 steps); exposure time in microseconds"},
    };
    for (const auto &c : cases) {
        write_text(path, c.lines);
        ASSERT_EQ(load(path).status, QZCTL_OK) << c.lines;
        EXPECT_EQ(ok("isp"), c.told) << c.lines;
        ASSERT_EQ(save(path).status, QZCTL_OK);
        // Finds the lines as they were given, next to each other and in order, behind the header
        // and whatever else the save adds.
        EXPECT_NE(read_text(path).find(c.lines), std::string::npos) << read_text(path);
    }
}

TEST_F(CtlFiles, LoadReproducesTheSettings)
{
    const std::string path = dir.file("camera.isp");
    ok("contrast table 200");
    ok("saturation value 64");
    ok("color mono");
    ok("ltm on 3");
    ok("ltm off");
    ASSERT_EQ(save(path).status, QZCTL_OK);
    // Copies of three records as the commands left them. defaults then moves the ISP away from
    // them, so that the load has something to do.
    const ContrastCfg contrast = isp<ContrastCfg>();
    const SaturationCfg saturation = isp<SaturationCfg>();
    const LtmCfg ltm = isp<LtmCfg>();
    ok("defaults");
    const Reply r = load(path);
    EXPECT_EQ(r.status, QZCTL_OK) << r.text;
    EXPECT_EQ(r.text, "loaded " + path);
    // The comparison covers whole records, so both forms and the mode must come back and not only
    // what a read would show.
    EXPECT_TRUE(changed_bytes(contrast, isp<ContrastCfg>()).empty());
    EXPECT_TRUE(changed_bytes(saturation, isp<SaturationCfg>()).empty());
    EXPECT_TRUE(changed_bytes(ltm, isp<LtmCfg>()).empty());
    // The file was saved in monochrome and still carries "saturation value 64"; without that line
    // colour would return at the start-up strength.
    EXPECT_EQ(ok("color color"), "");
    EXPECT_EQ(isp<SaturationCfg>().value, 64);
}

TEST_F(CtlFiles, ABadLineRefusesTheWholeFile)
{
    const struct {
        const char *text;
        const char *message; // after "PATH:"
    } cases[] = {
        {"contrast value 50\nbrightness 300\n", "2: brightness: VALUE '300' is out of range 0..255; expected "
                                                "'brightness VALUE' (VALUE 0..255)"},
        {"contrast value 50\nload other.isp\n", "2: 'load' is not a control; a settings file holds control settings, "
                                                "day/night settings and [section] headers"},
        {"save\n", "1: 'save' is not a control; a settings file holds control settings, day/night settings and "
                   "[section] headers"},
        {"profile night\n", "1: 'profile' is not a control; a settings file holds control settings, day/night "
                            "settings and [section] headers"},
        {"[night]\ndaynight auto\n", "2: day/night settings belong to the base, before the first section"},
        {"daynight rule 50 60 10\n", "1: daynight: the day level 60 must lie below the night level 50, or the rule "
                                     "has no hysteresis"},
        {"contrast\n", "1: 'contrast' alone reads a setting; a settings file only sets them"},
        {"[night]\ncolor mono\n[night]\n", "3: a second [night] section"},
        {"[base]\n", "1: [base] is not a section: the base settings are the lines before the first section"},
        {"[a b]\n", "1: a section header is [NAME], NAME 1 to 32 of A-Z a-z 0-9 _ -"},
        {"[nigh.t]\n", "1: a section header is [NAME], NAME 1 to 32 of A-Z a-z 0-9 _ -"},
        {"[.night]\n", "1: a section header is [NAME], NAME 1 to 32 of A-Z a-z 0-9 _ -"},
        {"[abcdefghijabcdefghijabcdefghijabc]\n", "1: a section header is [NAME], NAME 1 to 32 of A-Z a-z 0-9 _ -"},
        {"\n\n# comment\nltm on 30\n", "4: ltm: LEVEL 30 is not one the sensor offers; expected 'ltm off|on LEVEL' "
                                       "(LEVEL: the sensor offers 0 1 2 3 4 5 6 7)"},
    };
    const std::string path = dir.file("bad.isp");
    for (const auto &c : cases) {
        write_text(path, c.text);
        qz_sim_journal_clear();
        const Reply r = load(path);
        EXPECT_EQ(r.status, QZCTL_REFUSED) << c.text;
        EXPECT_EQ(r.text, path + ":" + c.message) << c.text;
        // Some cases begin with a valid contrast line. No call at all means that the whole file is
        // checked before its first line is applied.
        EXPECT_EQ(qz_sim_journal_count(), 0u) << "nothing applied: " << c.text;
        EXPECT_EQ(read_text(path), c.text) << "the file is left as it was";
    }
    // The most lines and the most bytes load; one more is refused.
    std::string longest; // 1024 comment lines of 32 bytes: 32768 bytes
    // Comment lines, so the file tests size and count and sets nothing: 1024 lines of 31 marks and
    // a newline make 32768 bytes, both limits met at once.
    for (int i = 0; i < QZCTL_FILE_LINES_MAX; ++i)
        longest.append(std::string(31, '#')).append("\n");
    ASSERT_EQ(longest.size(), static_cast<size_t>(QZCTL_FILE_MAX));
    write_text(path, longest);
    EXPECT_EQ(load(path).status, QZCTL_OK);
    // Too many lines, too large, not a regular file, missing.
    write_text(path, std::string(QZCTL_FILE_LINES_MAX + 1, '\n'));
    EXPECT_EQ(load(path).text, path + ": more than 1024 lines");
    write_text(path, std::string(QZCTL_FILE_MAX + 1, '#'));
    EXPECT_EQ(load(path).text, path + ": 32769 bytes, more than a settings file may hold (32768)");
    // A directory can be opened for reading, so the refusal has to come from its type and not from
    // a failed open.
    EXPECT_EQ(load(dir.path()).text, dir.path() + ": not a regular file");
    const std::string fifo = dir.file("fifo");
    // Opening a FIFO for reading normally waits for a writer; this test has none and would hang if
    // load did so.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(load(fifo).text, fifo + ": not a regular file") << "opened without blocking";
    const Reply missing = load(dir.file("none.isp"));
    EXPECT_EQ(missing.status, QZCTL_IO);
    // For an error of the file system the code is the errno and not a result of the ISP library.
    EXPECT_EQ(missing.code, ENOENT);
    EXPECT_EQ(missing.text, dir.file("none.isp") + ": cannot open: No such file or directory");
}

TEST_F(CtlFiles, AFailureWhileApplyingPutsThePreviousSettingsBack)
{
    ok("contrast value 30");
    const ContrastCfg before = isp<ContrastCfg>();
    const std::string path = dir.file("camera.isp");
    write_text(path, "contrast table 200\nbrightness 10\n");
    qz_sim_fault(QZ_SIM_SET_AE_DEFAULT_CFG, 1, -77, 0);
    const Reply r = load(path);
    EXPECT_EQ(r.status, QZCTL_FAILED);
    EXPECT_EQ(r.code, -77);
    EXPECT_EQ(r.text, path + ":2: QZAdv_Isp_SetBrightness returned -77: a failure code of the ISP service; the "
                             "previous settings are back");
    // The form has to return as well as the number: the file's first line had switched contrast to
    // the table form.
    EXPECT_EQ(isp<ContrastCfg>().mode, 0u);
    EXPECT_EQ(isp<ContrastCfg>().value, before.value);
    EXPECT_EQ(ok("contrast"), "contrast: value 30");
}

TEST_F(CtlFiles, EdgesOfTheFileForm)
{
    const std::string path = dir.file("camera.isp");
    // One-character section names, the most sections a file may hold, and
    // a last line without its newline.
    write_text(path, "brightness 20\n[a]\nbrightness 1\n[b]\n[c]\n[d]\n[e]\n[f]\n[g]\nbrightness 10");
    Reply r = load(path);
    ASSERT_EQ(r.status, QZCTL_OK) << r.text;
    // The base lines alone apply after a load. The 10 under the last section must not leak into
    // them, even with its newline missing.
    EXPECT_EQ(ok("brightness"), "brightness: 20");
    char msg[512];
    int32_t code = 0;
    EXPECT_EQ(qzctl_profile(ctx, "a", msg, sizeof msg, &code), QZCTL_OK) << msg;
    EXPECT_EQ(ok("brightness"), "brightness: 1");
    EXPECT_EQ(qzctl_profile(ctx, "g", msg, sizeof msg, &code), QZCTL_OK) << msg;
    EXPECT_EQ(ok("brightness"), "brightness: 10");
    // A refused profile names the ones there are.
    EXPECT_EQ(qzctl_profile(ctx, "nope", msg, sizeof msg, &code), QZCTL_REFUSED);
    const std::string refusal = msg;
    // The names follow the file's order, with base in front although the file has no such header.
    EXPECT_TRUE(refusal.ends_with("; they have: base a b c d e f g")) << refusal;

    // The control's name and eight numbers are nine words, one more than a line may have.
    write_text(path, "brightness 1 2 3 4 5 6 7 8\n");
    r = load(path);
    EXPECT_EQ(r.status, QZCTL_REFUSED);
    EXPECT_EQ(r.text, path + ":1: more than 8 words: one command a line");
}

TEST_F(CtlFiles, EachLoadStartsFromNothingAndAFailedOneKeepsTheProfiles)
{
    const std::string first = dir.file("first.isp"), second = dir.file("second.isp");
    write_text(first, "brightness 10\n[night]\nbrightness 30\n[day]\nbrightness 40\n");
    ASSERT_EQ(load(first).status, QZCTL_OK);
    write_text(second, "contrast value 60\n");
    ASSERT_EQ(load(second).status, QZCTL_OK);
    // The second file does not mention brightness, so it returns to the start-up setting before
    // the file's lines are applied.
    EXPECT_EQ(ok("brightness"), "brightness: 128"); // not the first file's 10
    EXPECT_EQ(exec("profile night").status, QZCTL_REFUSED);

    ASSERT_EQ(load(first).status, QZCTL_OK);
    write_text(second, "contrast table 200\nbrightness 90\n");
    // Contrast goes through and brightness fails, so the second load stops midway.
    qz_sim_fault(QZ_SIM_SET_AE_DEFAULT_CFG, 1, -77, 0);
    EXPECT_EQ(load(second).status, QZCTL_FAILED);
    // The profiles of the first file must still be there: the new file's set may take their place
    // only once all its lines have been applied.
    EXPECT_EQ(ok("profile night"), "");
    // The ISP's reading differs by one from the number asked, and the reply shows both so that the
    // request is not lost.
    EXPECT_EQ(ok("brightness"), "brightness: 29 (asked 30)");
    EXPECT_EQ(ok("profile day"), "");
    EXPECT_EQ(ok("brightness"), "brightness: 39 (asked 40)");
}

TEST_F(CtlFiles, ALongPathsMessageIsWhole)
{
    // A path of about 750 bytes (directories of 200), a file that fails while applying.
    std::string path = dir.path();
    for (int i = 0; i < 3; ++i) {
        // Each level is a name of one repeated letter, 200 bytes long, below the limit for a
        // single name; only the path as a whole is long.
        path += "/" + std::string(200, static_cast<char>('a' + i));
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
    path += "/camera.isp";
    write_text(path, "brightness 90\n");
    qz_sim_fault(QZ_SIM_SET_AE_DEFAULT_CFG, 1, -77, 0);
    char msg[2048];
    int32_t code = 0;
    StdoutCapture library;
    EXPECT_EQ(qzctl_load(ctx, path.c_str(), msg, sizeof msg, &code), QZCTL_FAILED);
    library.take();
    // The message has to carry path, line number, call and outcome complete, so no shorter buffer
    // inside the layer may cut it.
    EXPECT_EQ(std::string(msg), path + ":1: QZAdv_Isp_SetBrightness returned -77: a failure code of the ISP service; "
                                       "the previous settings are back");
    // A buffer too short for it holds its start, whole bytes and a NUL.
    char small[100];
    // A fault is used up by the call it hits, so it is set again for the second load.
    qz_sim_fault(QZ_SIM_SET_AE_DEFAULT_CFG, 1, -77, 0);
    StdoutCapture again;
    EXPECT_EQ(qzctl_load(ctx, path.c_str(), small, sizeof small, &code), QZCTL_FAILED);
    again.take();
    // The first 99 bytes of the message are all path, and a NUL fills the last place.
    EXPECT_EQ(std::string(small), path.substr(0, sizeof small - 1));
}

TEST_F(CtlFiles, AStaleErrnoFromTheApplicationChangesNothing)
{
    const std::string path = dir.file("camera.isp");
    write_text(path, "brightness 140\n");
    // Successful calls leave errno as it was. A load that judged by errno without a failed call
    // would report this EINTR as its own error.
    errno = EINTR; // left over from the application's interrupted call
    const Reply r = load(path);
    EXPECT_EQ(r.status, QZCTL_OK) << r.text;
    EXPECT_EQ(ok("brightness"), "brightness: 140");
    // With a crash's leftover beside the file every call before the read
    // succeeds, so the stale errno is still there as the file is read.
    write_text(path + ".tmp", "contrast value 1\n");
    // Moves brightness away from the file's 140, so the second load is seen to apply it again.
    ok("brightness 10");
    errno = EINTR;
    const Reply again = load(path);
    EXPECT_EQ(again.status, QZCTL_OK) << again.text;
    EXPECT_EQ(ok("brightness"), "brightness: 140");
    EXPECT_EQ(access((path + ".tmp").c_str(), F_OK), -1) << "the leftover is gone";
}

TEST_F(CtlFiles, TheConfiguredPathIsForgottenOrRefused)
{
    const std::string path = dir.file("camera.isp");
    ASSERT_EQ(qzctl_set_settings_path(ctx, path.c_str()), QZCTL_OK);
    // Null takes the configured path back, which is a valid request; the empty string below is
    // refused.
    ASSERT_EQ(qzctl_set_settings_path(ctx, nullptr), QZCTL_OK);
    char msg[512];
    int32_t code = 0;
    // With no path given and none configured there is no file to fall back on, and the save is
    // refused before anything is touched.
    EXPECT_EQ(qzctl_save(ctx, nullptr, msg, sizeof msg, &code), QZCTL_REFUSED);
    EXPECT_NE(std::string(msg).find("no file named"), std::string::npos) << msg;
    EXPECT_EQ(qzctl_set_settings_path(ctx, ""), QZCTL_REFUSED);
    // 1024 bytes long, one more than the longest path accepted.
    std::string too_long(1024, 'a'); // built in place: GCC 12 at -O3 takes "/" + s for an overlap (-Wrestrict)
    too_long[0] = '/';
    EXPECT_EQ(qzctl_set_settings_path(ctx, too_long.c_str()), QZCTL_REFUSED);
    EXPECT_EQ(access(path.c_str(), F_OK), -1); // nothing saved anywhere
}

TEST_F(CtlFiles, ASaveThatCannotWriteLeavesTheOldFile)
{
    const std::string path = dir.file("camera.isp");
    ok("contrast value 30");
    ASSERT_EQ(save(path).status, QZCTL_OK);
    const std::string old = read_text(path);
    ok("contrast table 200");
    // A file-size limit makes the write fail part-way (EFBIG), as a full disk would.
    signal(SIGXFSZ, SIG_IGN);
    // Kept so that the limit can be put back. It holds for the whole process, the test program's
    // own output files included.
    struct rlimit was;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    struct rlimit small = was;
    // Less than the header line alone, so the write stops before the first setting.
    small.rlim_cur = 40;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Reply r = save(path);
    // Restored before the first check of the result, because a failed assertion leaves the test at
    // once.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(r.status, QZCTL_IO);
    EXPECT_EQ(r.code, EFBIG);
    EXPECT_EQ(r.text, path + ": cannot write: File too large");
    // The old content is intact, so the new text was being written somewhere else and would have
    // replaced the file only when complete.
    EXPECT_EQ(read_text(path), old);
    const std::string listing = dir.path() + "/listing";
    // The listing is written into the directory it lists, which is why it names itself. The lock
    // file remains after a save; a leftover ".tmp" would show here.
    ASSERT_EQ(system(("ls -A '" + dir.path() + "' > '" + listing + "'").c_str()), 0);
    EXPECT_EQ(read_text(listing), "camera.isp\ncamera.isp.lock\nlisting\n") << "no temporary file left";
}

TEST_F(CtlFiles, ProfilesSwitchOnlyWhatDiffers)
{
    const std::string path = dir.file("camera.isp");
    write_text(path, "contrast value 60\n"
                     "sharpness value 100\n"
                     "[night]\n"
                     "color mono\n"
                     "sharpness value 90\n"
                     "ae auto 66000 90\n");
    ASSERT_EQ(load(path).status, QZCTL_OK);
    EXPECT_EQ(isp<ApcCfg>().p_value, 100);
    // Cleared after the load, so the counts below belong to the switch alone.
    qz_sim_journal_clear();
    char msg[256];
    ASSERT_EQ(qzctl_profile(ctx, "night", msg, sizeof msg, nullptr), QZCTL_OK) << msg;
    // Colour, sharpness and exposure change; contrast, the same in both, is not touched.
    // The saturation record goes back to start-up whole (colour, both forms) before "color mono".
    EXPECT_EQ(qz_sim_count(QZ_SIM_SET_CONTRAST_CFG), 0u);
    EXPECT_EQ(qz_sim_count(QZ_SIM_SET_SATURATION), 4u);
    EXPECT_EQ(qz_sim_count(QZ_SIM_SET_APC_CFG), 1u);
    EXPECT_EQ(qz_sim_count(QZ_SIM_SET_AE_DEFAULT_CFG), 1u);
    EXPECT_EQ(isp<SaturationCfg>().value, 0);
    EXPECT_EQ(isp<ApcCfg>().p_value, 90);
    EXPECT_EQ(isp<AeDefaultCfg>().max_time, 66000u);
    // A change while the profile is active belongs to it where it sets the control.
    ok("sharpness value 80");
    ok("brightness 140");
    ASSERT_EQ(qzctl_profile(ctx, "base", msg, sizeof msg, nullptr), QZCTL_OK) << msg;
    EXPECT_EQ(isp<ApcCfg>().p_value, 100);
    EXPECT_EQ(isp<SaturationCfg>().value, 128);
    EXPECT_EQ(ok("brightness"), "brightness: 140");
    // The exposure cannot be put back: the base takes the profile's, which the ISP keeps.
    EXPECT_EQ(isp<AeDefaultCfg>().max_time, 66000u);
    ASSERT_EQ(save(path).status, QZCTL_OK);
    EXPECT_EQ(read_text(path), std::string(kHeader) + "ae auto 66000 90\n"
                                                      "contrast value 60\n"
                                                      "sharpness value 100\n"
                                                      "brightness 140\n"
                                                      "[night]\n"
                                                      "color mono\n"
                                                      "ae auto 66000 90\n"
                                                      "sharpness value 80\n"); // in the order applied
    // An unknown name is refused with the list of profiles there are, base first.
    EXPECT_EQ(qzctl_profile(ctx, "dusk", msg, sizeof msg, nullptr), QZCTL_REFUSED);
    EXPECT_STREQ(msg, "profile: no profile 'dusk' in the settings loaded; they have: base night");
}

// A load that the ISP fails while it puts back what the file no longer
// sets names the file, and no line of it; one that fails a line names it.
TEST_F(CtlFiles, ALoadThatTheIspFailsNamesTheLineOnlyWhereOneFailed)
{
    const std::string a = dir.file("a.isp"), b = dir.file("b.isp");
    write_text(a, "saturation value 50\n");
    write_text(b, "brightness 10\n\ncontrast value 20\n");
    ASSERT_EQ(load(a).status, QZCTL_OK);
    // File b does not set saturation, so loading it must first undo the 50 from file a. This read
    // fails during that step, when no line of b has run yet, hence no line number.
    qz_sim_fault(QZ_SIM_GET_SATURATION, 1, -5, 0);
    Reply r = load(b);
    EXPECT_EQ(r.status, QZCTL_FAILED);
    EXPECT_EQ(r.text, b + ": QZAdv_Isp_SetColorMode returned -5: a failure code of the ISP service; the previous "
                          "settings are back");
    qz_sim_fault(QZ_SIM_GET_CONTRAST_CFG, 1, -5, 0);
    r = load(b);
    EXPECT_EQ(r.status, QZCTL_FAILED);
    EXPECT_EQ(r.text, b + ":3: QZAdv_Isp_SetContrast returned -5: a failure code of the ISP service; the previous "
                          "settings are back");
}

// Colour turned off and on again is saved as what replaying it needs: the
// saturation asked, then the last word of each kind, in their order.
TEST_F(CtlFiles, ColourTurnedOffAndOnIsSavedAsTheLastOfEachWord)
{
    // Within a form the last saturation wins, so 60 replaces 50. Colour keeps the last of each
    // word, but a "color mono" that came before the last "color color" has no more effect and is
    // left out. When mono is last, both words stay, in that order.
    const struct {
        std::vector<std::string> lines;
        const char *file;
    } cases[] = {
        {{"saturation value 50", "color mono", "saturation value 60", "color color", "color mono", "color color"},
         "saturation value 60\ncolor color\n"},
        {{"color mono", "saturation value 70", "color color"}, "saturation value 70\ncolor color\n"},
        {{"saturation value 50", "color mono", "saturation value 60", "color color", "color mono"},
         "saturation value 60\ncolor color\ncolor mono\n"},
    };
    const std::string path = dir.file("camera.isp");
    for (const auto &c : cases) {
        // Empties the history of the case before; otherwise its lines would be saved again with
        // this one's.
        ASSERT_EQ(ok("defaults"), "");
        for (const std::string &line : c.lines)
            ok(line);
        ASSERT_EQ(save(path).status, QZCTL_OK);
        EXPECT_EQ(read_text(path), std::string(kHeader) + c.file) << c.lines.size() << " lines";
    }
}

TEST_F(CtlFiles, SwitchingToAProfileLeavesTheSettingsAsLoaded)
{
    // The base's exposure stays the base's under [night]: a save right after
    // the switch writes the file as it was loaded.
    const std::string path = dir.file("camera.isp");
    const std::string body = "ae time 30000 40\n"
                             "[night]\n"
                             "ae auto 66000 90\n";
    // The header is part of the file from the start, so the save's text can match it byte for byte
    // and count as unchanged.
    write_text(path, std::string(kHeader) + body);
    ASSERT_EQ(load(path).status, QZCTL_OK);
    char msg[256];
    ASSERT_EQ(qzctl_profile(ctx, "night", msg, sizeof msg, nullptr), QZCTL_OK) << msg;
    // The profile's "auto" form writes the time limit and leaves manual_time alone, so the base's
    // 30000 is still in the record.
    EXPECT_EQ(isp<AeDefaultCfg>().manual_time, 30000u) << "the base's row stays in the ISP";
    EXPECT_EQ(save(path).text, path + ": unchanged, not written");
}

TEST_F(CtlFiles, TheConfiguredFileServesSaveAndLoadWithoutAPath)
{
    char msg[256];
    // A null path means the configured file, and none has been configured yet.
    EXPECT_EQ(qzctl_save(ctx, nullptr, msg, sizeof msg, nullptr), QZCTL_REFUSED);
    EXPECT_STREQ(msg, "save: no file named, and none configured");
    const std::string path = dir.file("camera.isp");
    ASSERT_EQ(qzctl_set_settings_path(ctx, path.c_str()), QZCTL_OK);
    ok("contrast value 70");
    EXPECT_EQ(ok("save"), "saved " + path);
    // Changes the setting after the save, so that reading 70 again must come from the file.
    ok("contrast value 10");
    EXPECT_EQ(ok("load"), "loaded " + path);
    EXPECT_EQ(ok("contrast"), "contrast: value 70");
}

// The file's sections and the layer's need not match: a section only the
// file has is kept as it stands, and one only the layer has is added when a
// named control is set in it.
TEST_F(CtlFiles, SaveOnlyKeepsTheFilesOwnSectionsAndAddsTheLayers)
{
    const std::string path = dir.file("camera.isp");
    ASSERT_EQ(qzctl_set_settings_path(ctx, path.c_str()), QZCTL_OK);
    write_text(path, "brightness 100\n[night]\nae auto 66000 90\n");
    ASSERT_EQ(load(path).status, QZCTL_OK);
    // Another program adds a section the layer does not have.
    write_text(path, read_text(path) + "[indoor]\ncontrast value 90\n");
    // [night] does not set brightness, so the new number belongs to the base lines.
    ok("brightness 50");
    EXPECT_EQ(ok("save only brightness"), "saved " + path);
    EXPECT_EQ(read_text(path), std::string(kHeader) + "brightness 50\n[night]\nae auto 66000 90\n"
                                                      "[indoor]\ncontrast value 90\n");
    // Another program takes [night] out: the layer's comes back, after the file's own, with what is named.
    write_text(path, "brightness 50\n[indoor]\ncontrast value 90\n");
    // ae has not been changed since the load, yet naming it is enough to write it: what counts is
    // that the file lacks it.
    EXPECT_EQ(ok("save only ae"), "saved " + path);
    EXPECT_EQ(read_text(path), std::string(kHeader) + "brightness 50\n[indoor]\ncontrast value 90\n"
                                                      "[night]\nae auto 66000 90\n");
}

// Colour turned off and on leaves one "color color" in the history: a save
// of it alone adds it to the file once.
TEST_F(CtlFiles, SaveOnlyAddsWhatTheFileLacksOnce)
{
    const std::string path = dir.file("camera.isp");
    ASSERT_EQ(qzctl_set_settings_path(ctx, path.c_str()), QZCTL_OK);
    write_text(path, "brightness 100\n");
    ok("color mono");
    // Back in colour, as at start-up, yet the command is part of the history and is saved as a
    // single line at the end of the base.
    ok("color color");
    EXPECT_EQ(ok("save only color"), "saved " + path);
    EXPECT_EQ(read_text(path), std::string(kHeader) + "brightness 100\ncolor color\n");
}

TEST_F(CtlFiles, SaveOnlyPutsTheNamedControlsIntoTheFileAsItStands)
{
    const std::string path = dir.file("camera.isp");
    ASSERT_EQ(qzctl_set_settings_path(ctx, path.c_str()), QZCTL_OK);
    // The file as first loaded. Its lines and their order are the frame into which the later saves
    // put only what they name.
    write_text(path, "contrast value 60\n"
                     "brightness 100\n"
                     "daynight rule 80 50 10\n"
                     "[night]\n"
                     "ae auto 66000 90\n");
    ASSERT_EQ(load(path).status, QZCTL_OK);
    ok("contrast value 10"); // changed, never named: stays out of the file
    ok("brightness 50");
    // Makes [night] the profile in force, so the next ae command changes that section and not the
    // base.
    ok("daynight night");
    ok("ae auto 1000 60"); // the [night] profile's, in force
    ok("saturation value 20");
    ok("color mono");
    // Another program's edit since the load is kept.
    write_text(path, read_text(path) + "sharpness value 90\n");
    EXPECT_EQ(ok("save only brightness"), "saved " + path);
    // Only the brightness line differs from the file on disk; contrast keeps 60 although the ISP
    // now has 10.
    EXPECT_EQ(read_text(path), std::string(kHeader) + "contrast value 60\n"
                                                      "brightness 50\n"
                                                      "daynight rule 80 50 10\n"
                                                      "[night]\n"
                                                      "ae auto 66000 90\n"
                                                      "sharpness value 90\n");
    // Saturation and colour are one record: naming one saves both.
    EXPECT_EQ(ok("save only ae,daynight,color"), "saved " + path);
    EXPECT_EQ(read_text(path), std::string(kHeader) + "contrast value 60\n"
                                                      "brightness 50\n"
                                                      "saturation value 20\n"
                                                      "color mono\n"
                                                      "daynight rule 80 50 10\n"
                                                      "daynight night\n"
                                                      "[night]\n"
                                                      "ae auto 1000 60\n" // where the file had it
                                                      "sharpness value 90\n");
    // The file already holds this brightness from the save before, so a second one finds nothing
    // to write.
    EXPECT_EQ(ok("save only brightness"), path + ": unchanged, not written");
    // A control back at its start-up setting leaves the file.
    ok("orient 1 0");
    // First put into the file, then set back and saved by name again: a named control with nothing
    // to set has its line removed, not kept with an old number.
    EXPECT_EQ(ok("save only orient"), "saved " + path);
    ok("defaults");
    EXPECT_EQ(ok("save only orient"), "saved " + path);
    EXPECT_EQ(read_text(path).find("orient"), std::string::npos);
}

TEST_F(CtlFiles, SaveOnlyRefusesAndWritesNothing)
{
    const std::string path = dir.file("camera.isp");
    char msg[512];
    // Without a configured file there is nothing to merge into, and the command form takes no path
    // of its own.
    EXPECT_EQ(qzctl_exec(ctx, "save only brightness", msg, sizeof msg, nullptr), QZCTL_REFUSED);
    EXPECT_STREQ(msg, "save: no file named, and none configured");
    ASSERT_EQ(qzctl_set_settings_path(ctx, path.c_str()), QZCTL_OK);
    // The number ends in two letters O and not zeros, which makes the file one that cannot be
    // read.
    const std::string bad = "brightness 3OO\n";
    write_text(path, bad);
    ok("brightness 40");
    // The same command under several policies: operate may not save at all, remote may but is
    // shown dots in place of the file's text, and local sees the word itself. A trailing comma
    // makes an empty name, which is refused like an unknown one.
    const struct {
        const char *line;
        qzctl_policy policy;
        const char *says;
    } cases[] = {
        {"save only brightness", QZCTL_POLICY_REMOTE,
         ":1: brightness: VALUE '...' is not a number"}, // the file's text withheld from a client
        {"save only brightness", QZCTL_POLICY_LOCAL, ":1: brightness: VALUE '3OO' is not a number"},
        {"save only bright", QZCTL_POLICY_LOCAL,
         "save: 'bright' is not a control or daynight; expected 'save only NAME[,NAME...]'"},
        {"save only brightness,", QZCTL_POLICY_LOCAL,
         "save: '' is not a control or daynight; expected 'save only NAME[,NAME...]'"},
        {"save only brightness", QZCTL_POLICY_OPERATE,
         "save: refused to a caller of the operate policy: it needs remote"},
    };
    for (const auto &c : cases) {
        // Cleared, so that a message left from the case before cannot satisfy the search.
        msg[0] = '\0';
        EXPECT_EQ(qzctl_exec_as(ctx, c.policy, c.line, strlen(c.line), msg, sizeof msg, nullptr), QZCTL_REFUSED)
            << c.line;
        EXPECT_NE(std::string(msg).find(c.says), std::string::npos) << c.line << ": " << msg;
    }
    // A file that cannot be read in full must not be merged into: what was not understood would be
    // lost.
    EXPECT_EQ(read_text(path), bad);
    // A file too large to read is refused as a load refuses it, and left as it is.
    const std::string large(QZCTL_FILE_MAX + 1, '#');
    write_text(path, large);
    EXPECT_EQ(qzctl_exec(ctx, "save only brightness", msg, sizeof msg, nullptr), QZCTL_REFUSED);
    EXPECT_EQ(std::string(msg), path + ": 32769 bytes, more than a settings file may hold (32768)");
    EXPECT_EQ(read_text(path), large);
}

// ---- What stands at the settings path, and what a crash leaves -------------------

class CtlFileSafety : public CtlFiles {
  protected:
    // Lists the scratch directory with hidden files. The output goes beside the directory and not
    // into it, so it does not list itself, and the process number keeps parallel test programs
    // apart.
    std::string listing()
    {
        const std::string out = dir.path() + "/../listing." + std::to_string(getpid());
        EXPECT_EQ(system(("ls -A '" + dir.path() + "' > '" + out + "'").c_str()), 0);
        const std::string text = read_text(out);
        unlink(out.c_str());
        return text;
    }
};

TEST_F(CtlFileSafety, ARefusedFileIsKeptBesideItBeforeTheFirstSaveReplacesIt)
{
    const std::string path = dir.file("camera.isp");
    // Two good lines and a section around a bad one. The refusal drops all of them from the layer,
    // so a plain save would lose them for good.
    const std::string text = "contrast value 60\nsharpness value 90\nbrightness 3OO\n[night]\ncolor mono\n";
    write_text(path, text);
    ASSERT_EQ(qzctl_set_settings_path(ctx, path.c_str()), QZCTL_OK);
    EXPECT_EQ(exec("load").status, QZCTL_REFUSED);
    ok("brightness 77");
    // The reply tells the caller where the old text went, as the save itself succeeded.
    EXPECT_EQ(ok("save"),
              "saved " + path + "; the file it replaced was refused at load, and is kept as " + path + ".refused");
    EXPECT_EQ(read_text(path + ".refused"), text) << "nothing of it lost";
    EXPECT_NE(read_text(path).find("brightness 77\n"), std::string::npos);
    // Once kept, later saves replace the file as usual.
    ok("brightness 78");
    // The refused text has been put aside once, so this save replaces the layer's own file and
    // must not overwrite the kept copy.
    EXPECT_EQ(ok("save"), "saved " + path);
    EXPECT_EQ(read_text(path + ".refused"), text);
    // A local caller naming the file saves over it, refused or not.
    write_text(path, text);
    EXPECT_EQ(exec("load").status, QZCTL_REFUSED);
    // Removed first, so that a new copy, if the save made one, would be seen.
    unlink((path + ".refused").c_str());
    // Naming the path is taken as the decision to replace that file, so no copy is made.
    EXPECT_EQ(ok("save " + path), "saved " + path);
    EXPECT_NE(access((path + ".refused").c_str(), F_OK), 0);
    // Another file configured: the refusal was the old one's, and the new one is saved over as usual.
    write_text(path, text);
    EXPECT_EQ(exec("load").status, QZCTL_REFUSED);
    const std::string other = dir.file("other.isp");
    write_text(other, "brightness 70\n");
    ASSERT_EQ(qzctl_set_settings_path(ctx, other.c_str()), QZCTL_OK);
    EXPECT_EQ(ok("save"), "saved " + other);
    // The mark of a refused load belongs to the path it happened on. The new path has a file too,
    // but that one was not refused.
    EXPECT_NE(access((other + ".refused").c_str(), F_OK), 0);
}

TEST_F(CtlFileSafety, ACrashsTemporaryFileGoesWithTheNextSaveOrLoad)
{
    const std::string path = dir.file("camera.isp");
    ok("contrast value 60");
    for (const char *what : {"save", "load"}) {
        write_text(path + ".tmp", "half a file"); // a save killed after creating it
        EXPECT_EQ(exec(std::string(what) + " " + path).status, QZCTL_OK) << what;
        // The exact listing shows that the half-written file is gone after either command. The
        // lock file stays beside the settings.
        EXPECT_EQ(listing(), "camera.isp\ncamera.isp.lock\n") << what;
    }
}

TEST_F(CtlFileSafety, SymlinksAreFollowedAndTheTargetKeepsItsModeAndOwner)
{
    // /etc/camera/isp.conf -> /data/isp.conf, as boards do.
    ASSERT_EQ(mkdir(dir.file("etc").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("data").c_str(), 0755), 0);
    const std::string target = dir.file("data/isp.conf"), link = dir.file("etc/isp.conf");
    write_text(target, "contrast value 60\n");
    // The link's text is relative, so it must be resolved from the directory of the link and not
    // from the current one.
    ASSERT_EQ(symlink("../data/isp.conf", link.c_str()), 0);
    // The setuid bit is added to ordinary permissions to see which of them survive the
    // replacement.
    ASSERT_EQ(chmod(target.c_str(), 04750), 0);
    const bool root = geteuid() == 0;
    if (root) {
        // Only root can give a file away, so the owner is changed and checked only when the test
        // runs as root.
        ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    }
    ok("contrast value 70");
    // The reply names the file actually written and not the link that led to it.
    EXPECT_EQ(save(link).text, "saved " + target);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    // Replacing at the link's own path would have left a regular file here and the real one out of
    // date.
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "the mode kept, less setuid";
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_NE(read_text(target).find("contrast value 70\n"), std::string::npos);
    // Reading through the link works as well, so save and load agree on the file.
    EXPECT_EQ(load(link).status, QZCTL_OK);
}

// A service user saving a file its group shares: the new file cannot be given
// the old owner, but keeps the group (the user is in it).
TEST_F(CtlFileSafety, AUserWhoCannotGiveTheOwnerKeepsTheGroup)
{
    // Changing owners and becoming another user both need root, so otherwise the test is skipped
    // and not failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a user and a group";
    const gid_t shared = 4242;
    const std::string sub = dir.file("shared"), target = dir.file("shared/camera.isp");
    // The scratch directory may be closed to others; the child runs as another user and has to
    // pass through it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0775), 0);
    ASSERT_EQ(chmod(sub.c_str(), 0775), 0); // past the umask
    ASSERT_EQ(chown(sub.c_str(), 0, shared), 0);
    write_text(target, "contrast value 60\n");
    ASSERT_EQ(chown(target.c_str(), 0, shared), 0);
    ASSERT_EQ(chmod(target.c_str(), 0664), 0);
    ok("contrast value 70");
    // Giving up root cannot be undone within a process, so it is done in a child and the fixture
    // keeps its rights for the checks and the removal.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) { // nobody, in the shared group
        // The order is needed: once the user id is changed, the process may no longer change its
        // groups.
        const bool as_nobody = setgroups(1, &shared) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
        // _exit skips the copied fixture's clean-up, which belongs to the parent. 0 means that
        // both the change of user and the save succeeded.
        _exit(as_nobody && save(target).status == QZCTL_OK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The file is a new one made by the child, so its owner is the child's user; the group and the
    // mode are what the others in the group depend on.
    EXPECT_EQ(st.st_uid, 65534u) << "the saver owns the new file";
    EXPECT_EQ(st.st_gid, shared) << "the group kept";
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_NE(read_text(target).find("contrast value 70\n"), std::string::npos);
}

TEST_F(CtlFileSafety, WhatIsNoRegularFileIsRefusedBySaveAsByLoad)
{
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(fifo.c_str(), dir.file("to-fifo").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("nothing").c_str(), dir.file("to-nothing").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0700), 0);
    ok("contrast value 70");
    // A link is judged by what it leads to, but the message names the path the caller gave. A link
    // to nothing has a text of its own.
    const struct {
        std::string path, message;
    } cases[] = {
        {fifo, fifo + ": not a regular file"},
        {dir.file("to-fifo"), dir.file("to-fifo") + ": not a regular file"},
        {dir.file("to-nothing"), dir.file("to-nothing") + ": a symbolic link that leads to nothing"},
        {dir.file("adir"), dir.file("adir") + ": not a regular file"},
    };
    for (const auto &c : cases) {
        // Both directions must give the same status and text, so a path that cannot be loaded is
        // not found out only after a save.
        for (bool saving : {true, false}) {
            const Reply r = saving ? save(c.path) : load(c.path);
            EXPECT_EQ(r.status, QZCTL_REFUSED) << c.path;
            EXPECT_EQ(r.text, c.message) << c.path;
        }
    }
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    // A save that puts a new file in place by renaming would have turned the FIFO into a regular
    // file.
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "nothing replaced";
    // A directory others may write: another user could hold the lock or swap the file.
    const std::string open_dir = dir.file("open");
    ASSERT_EQ(mkdir(open_dir.c_str(), 0777), 0);
    // Set apart from mkdir, whose mode the umask reduces. The sticky bit, as on /tmp, does not
    // make the directory acceptable.
    ASSERT_EQ(chmod(open_dir.c_str(), 01777), 0);
    const Reply r = save(open_dir + "/camera.isp");
    EXPECT_EQ(r.status, QZCTL_REFUSED);
    EXPECT_EQ(r.text, open_dir + ": others may write this directory, and could hold the settings file's lock or "
                                 "replace it; a settings file belongs in a directory of the application's own");
}

TEST_F(CtlFileSafety, LimitsAreTheSameForEveryPathAndStated)
{
    // 247 bytes and the 8 of ".refused" make 255, the longest file name Linux allows. The limit
    // leaves room for the copy before one is needed.
    const std::string longest_name(247, 'n');
    ok("contrast value 70");
    EXPECT_EQ(save(dir.file(longest_name)).status, QZCTL_OK) << "247 bytes and '.refused' fit NAME_MAX";
    const Reply too_long = save(dir.file(longest_name + "n"));
    EXPECT_EQ(too_long.status, QZCTL_REFUSED);
    EXPECT_EQ(too_long.text, dir.file(longest_name + "n") + ": a settings file's name is 1 to 247 bytes (NAME_MAX "
                                                            "less the '.refused' the layer puts beside it)");
    // The path is refused when it is configured, not at the first save, which may come much later.
    EXPECT_EQ(qzctl_set_settings_path(ctx, dir.file(longest_name + "n").c_str()), QZCTL_REFUSED);
    // A single component of 1100 bytes: the path's length is judged first, with a message that
    // does not repeat the path.
    const std::string deep = dir.path() + "/" + std::string(1100, 'd');
    for (const std::string verb : {"save", "load"}) {
        const Reply r = exec(verb + " " + deep);
        EXPECT_EQ(r.status, QZCTL_REFUSED) << verb;
        EXPECT_EQ(r.text, verb + ": a settings path is shorter than 1024 bytes") << verb;
    }
    EXPECT_EQ(qzctl_set_settings_path(ctx, deep.c_str()), QZCTL_REFUSED);
    // The longest name that can be saved can also be configured, so the two limits are the same.
    EXPECT_EQ(qzctl_set_settings_path(ctx, dir.file(longest_name).c_str()), QZCTL_OK);
}

TEST_F(CtlFileSafety, WhatAFileHoldsIsQuotedShortAndWithheldFromPeers)
{
    const std::string path = dir.file("camera.isp");
    // Long enough to need cutting: the local message quotes 40 of the 100 letters and marks the
    // rest with dots.
    const std::string secret(100, 'S');
    write_text(path, "contrast value 60\nbrightness " + secret + "\n");
    const std::string expected_form = "; expected 'brightness VALUE' (VALUE 0..255)";
    EXPECT_EQ(load(path).text,
              path + ":2: brightness: VALUE '" + std::string(40, 'S') + "...' is not a number" + expected_form);
    ASSERT_EQ(qzctl_set_settings_path(ctx, path.c_str()), QZCTL_OK);
    char out[1024];
    // A remote caller may load but learns only the line, the control and the expected form. The
    // word from the file is replaced by dots, as the path could lead to a file of another kind.
    EXPECT_EQ(qzctl_exec_as(ctx, QZCTL_POLICY_REMOTE, "load", 4, out, sizeof out, nullptr), QZCTL_REFUSED);
    EXPECT_EQ(std::string(out), path + ":2: brightness: VALUE '...' is not a number" + expected_form);
    write_text(path, secret + " is the first line\n");
    EXPECT_EQ(qzctl_exec_as(ctx, QZCTL_POLICY_REMOTE, "load", 4, out, sizeof out, nullptr), QZCTL_REFUSED);
    // Here the unreadable word stands where the control's name would be; ten letters of it are
    // enough to show a leak.
    EXPECT_EQ(std::string(out).find(secret.substr(0, 10)), std::string::npos) << out;
    // A NUL anywhere in a line refuses the file, with its offset.
    write_text(path, std::string("contrast value 60\nbrightness 10\0 junk\n", 38));
    // The offset counts within the line from 0: "brightness 10" is 13 bytes, so the NUL stands at
    // 13. The test passes the length 38 because a C string would end at that NUL.
    EXPECT_EQ(load(path).text, path + ":2: the line holds a NUL byte at offset 13");
}

} // namespace

namespace {

// Collects what a sensor check reports, in the order it arrives: findings of at least warn, tests
// that are not supported, and the titles of the groups. take is static because the check calls a
// plain function and hands the object back through arg.
struct Findings {
    std::vector<std::string> lines;
    static void take(void *arg, const qzctl_check_event *ev)
    {
        auto *f = static_cast<Findings *>(arg);
        if (ev->kind == QZCTL_CHECK_FINDING && ev->tier >= QZCTL_CHECK_WARN)
            f->lines.push_back(ev->text);
        if (ev->kind == QZCTL_CHECK_TEST && ev->result == QZCTL_CHECK_NOT_SUPPORTED)
            f->lines.push_back(std::string(ev->text) + ": not supported");
        if (ev->kind == QZCTL_CHECK_GROUP)
            f->groups.push_back(ev->text);
    }
    std::vector<std::string> groups;
};

TEST(CtlCheck, CallsTheDriverAloneInTheCallersProcess)
{
    reset_library_and_simulator();
    Findings f;
    // Starts at 9, so a check that finds nothing must write the 0 itself.
    uint32_t failures = 9;
    ASSERT_EQ(qzctl_check_sensor(qz_sim_sensor(qz_sim_profile_full()), -1, 0, Findings::take, &f, &failures), QZCTL_OK);
    EXPECT_EQ(failures, 0u);
    EXPECT_TRUE(f.lines.empty());
    EXPECT_EQ(f.groups, (std::vector<std::string>{
                            "Required entries", "AE defaults (get_sns_ae_default)", "AE info (get_sns_ae_info)",
                            "Orientation table (get_mirror_flip_table)", "White-balance presets (GetUserSensorAwbGain)",
                            "LTM curves (get_user_ltm_curve)"}));
    ASSERT_FALSE(journal_names().empty());
    // Entries of the sensor driver are told by the start of their names. Any other name in the
    // journal would mean that the check had gone through the ISP library.
    for (const std::string &call : journal_names())
        EXPECT_TRUE(call.rfind("sns_", 0) == 0 || call.rfind("get_", 0) == 0 || call.rfind("GetUser", 0) == 0)
            << call << " is not a driver entry";
    // The check only asks the driver; it must not write anything to the ISP.
    EXPECT_FALSE(any_write_journaled());

    qz_sim_sensor_profile weak = *qz_sim_profile_full();
    // 32 in steps of 1/64 is a gain of one half, below unity, and the curve entry is taken away as
    // well.
    weak.again_max = 32;
    weak.entries &= ~QZ_SIM_ENTRY_LTM_CURVE;
    f = Findings{};
    // The second argument picks one group by its index, and -1 runs them all. Index 1 is the group
    // of AE defaults, the second title in the list above.
    ASSERT_EQ(qzctl_check_sensor(qz_sim_sensor(&weak), 1, 0, Findings::take, &f, &failures), QZCTL_OK);
    EXPECT_EQ(f.groups, std::vector<std::string>{"AE defaults (get_sns_ae_default)"}) << "one group asked for";
    f = Findings{};
    ASSERT_EQ(qzctl_check_sensor(qz_sim_sensor(&weak), -1, 0, Findings::take, &f, &failures), QZCTL_OK);
    // The gain below unity counts as a failure; the entry that is not supported does not, although
    // it is reported.
    EXPECT_EQ(failures, 1u);
    // The missing curve entry is told twice, once among the required entries at the start and once
    // in its own group at the end, with the gain's finding between them.
    EXPECT_EQ(f.lines, (std::vector<std::string>{
                           "get_user_ltm_curve: not supported",
                           "again_max is 32, below unity (64 in 1/64 steps): every gain level asks for less analog "
                           "gain than unity",
                           "get_user_ltm_curve: not supported",
                       }));
    EXPECT_EQ(qzctl_check_sensor(nullptr, -1, 0, Findings::take, &f, nullptr), QZCTL_REFUSED);
    EXPECT_EQ(qzctl_check_groups(), 6u);
}

} // namespace

namespace {

// A driver whose every answer the test sets: the check's texts and thresholds.
struct Driver {
    // Cleared to make an entry return success without filling its record, which the check has to
    // notice.
    bool write_again = true, write_units = true;
    uint32_t again_max = 992, units = 33750;
    // A null pointer stands for a preset the driver does not have, so a fresh Driver offers none.
    const uint32_t *presets[4] = {};
    const uint32_t *preset_later[4] = {}; // what a second call answers, where set
    // Counts the calls for each preset, so that a later one can be answered differently from the
    // first.
    unsigned preset_calls[4] = {};
    const uint8_t *curves[8] = {};
    const uint8_t *curve_later[8] = {};
    bool curve_vanishes[8] = {}; // a later call answers NULL
    unsigned curve_calls[8] = {};
};
// Global because the driver's entries are plain functions with no argument to carry state. Tests
// assign a new Driver to set the answers and the call counts back.
Driver drv;

// Returns success in either case; with write_again off the record stays as the caller filled it.
int32_t drv_default(SensorAeDefault *out)
{
    if (drv.write_again)
        out->again_max = drv.again_max;
    return 0;
}
int32_t drv_info(SensorAeInfo *out)
{
    if (drv.write_units)
        out->units_per_sec = drv.units;
    return 0;
}
const uint32_t *drv_preset(int i)
{
    // The check may ask beyond the last preset, and the arrays end there.
    if (i < 0 || i > 3)
        return nullptr;
    // The count is compared before it is raised, so the first call sees 0 and gets the plain
    // answer. Later calls get preset_later, if one is set.
    return drv.preset_calls[i]++ > 0 && drv.preset_later[i] != nullptr ? drv.preset_later[i] : drv.presets[i];
}
// The first call gives the plain curve. After that a vanished curve comes before a changed one,
// and with neither set the first answer is repeated.
const uint8_t *drv_curve(int level)
{
    if (level < 0 || level > 7)
        return nullptr;
    if (drv.curve_calls[level]++ == 0)
        return drv.curves[level];
    if (drv.curve_vanishes[level])
        return nullptr;
    return drv.curve_later[level] != nullptr ? drv.curve_later[level] : drv.curves[level];
}

// Keeps every finding and test result as one line of text, led by its tier or by "test", so the
// expectations can be written as strings.
struct Events {
    std::vector<std::string> all; // "FINDING warn 12 text", "TEST get_sns_ae_info not supported", ...
    bool non_findings_carry_line_0 = true;
    static void take(void *arg, const qzctl_check_event *ev)
    {
        auto *e = static_cast<Events *>(arg);
        // Indexed by the event's tier and result, so the order of the words has to follow the
        // enumerations.
        static const char *const tiers[] = {"info", "note", "warn", "fail"};
        static const char *const results[] = {"ok", "not supported", "failed"};
        if (ev->kind == QZCTL_CHECK_FINDING)
            e->all.push_back(std::string(tiers[ev->tier]) + ": " + ev->text);
        else if (ev->line != 0)
            e->non_findings_carry_line_0 = false;
        if (ev->kind == QZCTL_CHECK_TEST)
            e->all.push_back(std::string("test ") + ev->text + ": " + results[ev->result]);
    }
    bool has(const std::string &line) const { return std::find(all.begin(), all.end(), line) != all.end(); }
    // Matches the start of a line, for findings whose full text is not of interest or must not
    // occur in any variant.
    bool has_start(const std::string &start) const
    {
        return std::any_of(all.begin(), all.end(), [&](const std::string &l) { return l.rfind(start, 0) == 0; });
    }
};

// Runs all groups over the given driver table and returns what they reported. The driver counts as
// checked even when findings fail, so the status expected is OK in each case.
Events check(SensorIf &s, uint32_t levels = 8)
{
    Events e;
    EXPECT_EQ(qzctl_check_sensor(&s, -1, levels, Events::take, &e, nullptr), QZCTL_OK);
    return e;
}

TEST(CtlCheck, TheFindingsTextsAndThresholds)
{
    // Static, because the driver hands out pointers to these arrays and the check reads through
    // them.
    static const uint32_t g0[3] = {100, 200, 300}, g1[3] = {256, 256, 256}, g_other[3] = {1, 2, 3};
    static const uint8_t curve[512] = {7}, other[512] = {8};
    drv = Driver{};
    SensorIf s = {};
    s.get_sns_ae_default = drv_default;
    s.get_sns_ae_info = drv_info;
    s.GetUserSensorAwbGain = drv_preset;
    s.get_user_ltm_curve = drv_curve;
    drv.again_max = 1024;
    // Presets 0 and 2 exist. 1 is then a gap, and 3 is simply missing, each with its own warning.
    // The library's mode number is the preset's plus 2, so preset 1 appears as SetAwbGain(3).
    drv.presets[0] = g0;
    drv.presets[2] = g1;
    drv.curves[0] = drv.curves[1] = drv.curves[2] = curve;
    drv.curves[3] = curve;
    drv.curve_later[3] = other; // a later call gives other bytes
    drv.curves[4] = curve;
    drv.curve_vanishes[4] = true; // and level 4 none on a later call
    Events e = check(s);
    EXPECT_TRUE(e.non_findings_carry_line_0);
    // 1024 in steps of 1/64 is a gain of 16.
    EXPECT_TRUE(e.has("info: again_max 1024 (16.00x)"));
    EXPECT_TRUE(e.has("info: units_per_sec 33750"));
    EXPECT_TRUE(e.has("info: preset 0: gains 100 200 300"));
    EXPECT_TRUE(e.has("warn: preset 1 is null while preset 2 is not: a gap; QZAdv_Isp_SetAwbGain(3) refuses it"));
    EXPECT_TRUE(e.has("warn: preset 3 is null: QZAdv_Isp_SetAwbGain(5) refuses it"));
    EXPECT_FALSE(e.has_start("warn: no preset"));
    EXPECT_TRUE(e.has("fail: level 3: call 2 gave other bytes: the library asks twice and loads the second answer"));
    EXPECT_TRUE(e.has("fail: level 4: call 2 gave no curve: the library asks twice and loads the second answer"));
    // Levels 3 and 4 are listed although they fail later, as the first call for each did give a
    // curve. Neighbouring levels are joined into a range.
    EXPECT_TRUE(e.has("info: levels with a curve: 0-4"));
    EXPECT_TRUE(e.has("test get_sns_ae_info: ok"));

    // The thresholds, each side of them: the findings of note or above, by their start.
    const struct {
        uint32_t again, units;
        std::vector<std::string> findings;
    } edges[] = {
        {65535, 33750, {"warn: again_max 65535 is 1023.98x, above 128x"}},
        {65536,
         33750,
         {"warn: again_max 65536 is 1024.00x, above 128x",
          "note: again_max 65536 is above 65535: the ISP's 16-bit limit caps it at 65535"}},
        {8192, 33750, {}},
        {8193, 33750, {"warn: again_max 8193 is 128.01x, above 128x"}},
        {64, 33750, {}},
        {63, 33750, {"fail: again_max is 63, below unity"}},
        {992, 1000, {}},
        {992, 999, {"fail: units_per_sec 999: an exposure of 1 ms is 0 units"}},
        {992, 100000000, {}},
        {992, 100000001, {"warn: units_per_sec 100000001: a unit is shorter than 10 ns"}},
    };
    drv = Driver{};
    // Without these entries their groups report only at the level of info, so the lists hold
    // nothing but the two thresholds under test.
    s.GetUserSensorAwbGain = nullptr;
    s.get_user_ltm_curve = nullptr;
    for (const auto &edge : edges) {
        drv.again_max = edge.again;
        drv.units = edge.units;
        e = check(s);
        std::vector<std::string> notable;
        for (const std::string &l : e.all)
            if (l.rfind("note:", 0) == 0 || l.rfind("warn:", 0) == 0 || l.rfind("fail:", 0) == 0)
                notable.push_back(l);
        // Stops the test if the counts differ, as the loop below uses one index for both lists.
        ASSERT_EQ(notable.size(), edge.findings.size()) << edge.again << " " << edge.units;
        for (size_t i = 0; i < notable.size(); ++i)
            EXPECT_EQ(notable[i].rfind(edge.findings[i], 0), 0u) << notable[i];
    }

    // Presets: an entry that answers none is a warn (a driver without presets
    // leaves it null); a second call NULL or different disagrees.
    drv = Driver{};
    s.GetUserSensorAwbGain = drv_preset;
    e = check(s);
    EXPECT_TRUE(e.has("warn: no preset from 0 to 3 has gains: QZAdv_Isp_SetAwbGain refuses every preset; a driver "
                      "without presets leaves GetUserSensorAwbGain null"));
    EXPECT_TRUE(e.has("test GetUserSensorAwbGain: ok"));
    drv = Driver{};
    // Both presets have gains at first; only preset 1 changes its answer later, so only it may be
    // reported.
    drv.presets[0] = drv.presets[1] = g0;
    drv.preset_later[1] = g_other;
    e = check(s);
    EXPECT_TRUE(e.has("warn: 3 calls for preset 1 disagree: the library asks at every QZAdv_Isp_SetAwbGain"));
    EXPECT_FALSE(e.has_start("warn: 3 calls for preset 0"));

    // Curves: a later call with no curve, and no curve at all.
    drv = Driver{};
    s.get_user_ltm_curve = drv_curve;
    drv.curves[2] = curve;
    e = check(s);
    // A single level is written as a number, not as a range from 2 to 2.
    EXPECT_TRUE(e.has("info: levels with a curve: 2"));
    drv = Driver{};
    e = check(s);
    EXPECT_TRUE(e.has("warn: no level from 0 to 7 has a curve: QZAdv_Isp_SetLtmCfg refuses every level"));
}

TEST(CtlCheck, RequiredEntriesAndRecordsLeftUnwritten)
{
    drv = Driver{};
    // Starts with every entry null, so a test fills in just the ones it wants present.
    SensorIf s = {};
    s.get_sns_ae_info = drv_info;
    Events e = check(s);
    // The entry for the AE defaults is the one that cannot be left out: its absence is a failure,
    // while the others below are only noted.
    EXPECT_TRUE(e.has("fail: get_sns_ae_default is null: QZAdv_Isp_Init needs it for the largest analog gain, and "
                      "refuses"));
    EXPECT_TRUE(e.has("test get_sns_ae_default: failed"));
    s = {};
    s.get_sns_ae_default = drv_default;
    e = check(s);
    EXPECT_TRUE(e.has("info: get_sns_ae_info is null: QZAdv_Isp_SetAEMode refuses while the ISP counts exposure "
                      "time in sensor units"));
    EXPECT_TRUE(e.has("test get_sns_ae_info: not supported"));
    // Each optional entry that is null gives two lines, an info that says what the library will
    // refuse or do without, and a test marked as not supported.
    for (const char *line :
         {"info: get_mirror_flip_table is null: QZAdv_Isp_SetMirrorAndflip sets the plain "
          "orientation, without a sensor word",
          "info: GetUserSensorAwbGain is null: QZAdv_Isp_SetAwbGain refuses the presets (modes 2 to 5)",
          "info: get_user_ltm_curve is null: QZAdv_Isp_SetLtmCfg refuses to turn tone mapping on",
          "test get_mirror_flip_table: not supported", "test GetUserSensorAwbGain: not supported",
          "test get_user_ltm_curve: not supported"})
        EXPECT_TRUE(e.has(line)) << line;
    s.get_sns_ae_info = drv_info;
    // The entry returns success but leaves its record alone. The check must see that from the
    // record, as the return value does not tell.
    drv.write_units = false;
    e = check(s);
    EXPECT_TRUE(e.has_start("fail: it did not write units_per_sec"));
    drv.write_again = false;
    e = check(s);
    EXPECT_TRUE(e.has_start("fail: it did not write again_max"));
}

} // namespace

// ---- The public calls' edges ----------------------------------------------------------

namespace {

// The subscriber used below: arg points to an int that counts the events, and the text is ignored.
void count_event(void *arg, const char *) { ++*static_cast<int *>(arg); }

} // namespace

TEST_F(Ctl, TheSubscribersACallerMayAddAreThoseOpenWasGiven)
{
    qzctl_close(ctx);
    ctx = nullptr;
    reset_library_and_simulator();
    // The one option given is the number of subscriber slots.
    const qzctl_open_options two = {2};
    StdoutCapture quiet;
    int32_t code = 0;
    ASSERT_EQ(qzctl_open_with(qz_sim_sensor(qz_sim_profile_full()), &two, &ctx, &code), QZCTL_OK);
    quiet.take();
    int heard = 0, id = -1;
    EXPECT_EQ(qzctl_subscribe(ctx, count_event, &heard, &id), QZCTL_OK);
    EXPECT_EQ(qzctl_subscribe(ctx, count_event, &heard, &id), QZCTL_OK);
    EXPECT_EQ(qzctl_subscribe(ctx, count_event, &heard, &id), QZCTL_BUSY) << "two slots";
    // Both slots hold the same function and the same counter, so a single change counts twice.
    ok("brightness 140");
    EXPECT_EQ(heard, 2);
    // The first slot freed: the one left is still told.
    EXPECT_EQ(qzctl_unsubscribe(ctx, 0), QZCTL_OK);
    // One more event for the slot that is left takes the count from 2 to 3, so freeing the first
    // did not cut off the second.
    ok("brightness 141");
    EXPECT_EQ(heard, 3);

    // No options: as qzctl_open, four.
    qzctl_close(ctx);
    ctx = nullptr;
    reset_library_and_simulator();
    StdoutCapture quiet_again;
    ASSERT_EQ(qzctl_open_with(qz_sim_sensor(qz_sim_profile_full()), nullptr, &ctx, &code), QZCTL_OK);
    quiet_again.take();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(qzctl_subscribe(ctx, count_event, &heard, &id), QZCTL_OK) << i;
    // A null for the options gives four slots, and the fifth subscriber finds them taken.
    EXPECT_EQ(qzctl_subscribe(ctx, count_event, &heard, &id), QZCTL_BUSY);

    // What cannot be told, or untold, is refused.
    EXPECT_EQ(qzctl_subscribe(ctx, nullptr, &heard, &id), QZCTL_REFUSED);
    EXPECT_EQ(qzctl_unsubscribe(nullptr, 0), QZCTL_REFUSED);
    // The slots run from 0 to QZCTL_SUBSCRIBERS_MAX - 1, so both neighbours of that range are
    // refused.
    EXPECT_EQ(qzctl_unsubscribe(ctx, -1), QZCTL_REFUSED);
    EXPECT_EQ(qzctl_unsubscribe(ctx, QZCTL_SUBSCRIBERS_MAX), QZCTL_REFUSED);
}

TEST_F(Ctl, ATransactionNamesTheLineThatFailedAndTakesANullForIt)
{
    // A line of spaces sets nothing, so only its length counts, and it is the longest one allowed.
    const std::string longest(QZCTL_LINE_MAX - 1, ' ');
    // The division gives how many such lines fit, and one more passes the limit on bytes.
    std::vector<const char *> many(QZCTL_TXN_BYTES_MAX / (QZCTL_LINE_MAX - 1) + 1, longest.c_str());
    // Makes sure the count of lines stays within its own limit, so that the refusal below can only
    // be about bytes.
    ASSERT_LE(many.size(), static_cast<size_t>(QZCTL_TXN_LINES_MAX));
    char msg[512];
    int32_t code = 0;
    size_t failed = 99;
    EXPECT_EQ(qzctl_transact(ctx, QZCTL_POLICY_OPERATE, many.data(), many.size(), 0, nullptr, msg, sizeof msg, &code),
              QZCTL_REFUSED)
        << "no index asked for, none written";
    EXPECT_EQ(std::string(msg),
              std::string("a transaction holds at most ").append(std::to_string(QZCTL_TXN_BYTES_MAX)).append(" bytes"));

    // The ISP fails the second line's call: it is the one named.
    const char *lines[] = {"brightness 10", "contrast value 20"};
    qz_sim_fault(QZ_SIM_GET_CONTRAST_CFG, 1, -5, 0);
    StdoutCapture library;
    EXPECT_EQ(qzctl_transact(ctx, QZCTL_POLICY_OPERATE, lines, 2, 0, &failed, msg, sizeof msg, &code), QZCTL_FAILED);
    library.take();
    EXPECT_EQ(failed, 1u) << msg;
    EXPECT_EQ(code, -5);

    // What only the whole can be checked for (a night that would end as it
    // began) is the last line's: the transaction is refused there.
    TempDir dir;
    write_text(dir.file("camera.isp"), "daynight rule 80 50 10\n[night]\nae auto 66000 90\n");
    ASSERT_EQ(qzctl_load(ctx, dir.file("camera.isp").c_str(), msg, sizeof msg, nullptr), QZCTL_OK) << msg;
    // The rule is the first line, but whether it suits the rest is known only at the end, so the
    // index reported is that of the last line.
    const char *whole[] = {"daynight rule 99 95 10", "brightness 10"};
    // Set to a number no line has, so that an index left over from the transaction before cannot
    // pass for a new one.
    failed = 99;
    EXPECT_EQ(qzctl_transact(ctx, QZCTL_POLICY_OPERATE, whole, 2, 0, &failed, msg, sizeof msg, &code), QZCTL_REFUSED);
    EXPECT_EQ(failed, 1u) << msg;

    // A switch to night that the ISP fails is the line that asked for it.
    const char *night[] = {"brightness 10", "daynight night", "contrast value 30"};
    qz_sim_fault(QZ_SIM_GET_AE_DEFAULT_CFG, 1, -7, 0);
    failed = 99;
    StdoutCapture library_again;
    EXPECT_EQ(qzctl_transact(ctx, QZCTL_POLICY_OPERATE, night, 3, 0, &failed, msg, sizeof msg, &code), QZCTL_FAILED);
    library_again.take();
    // The switch is the middle one of three lines. Naming it, and not the last line, tells the
    // caller which request the ISP failed.
    EXPECT_EQ(failed, 1u) << msg;
    EXPECT_EQ(code, -7);
}

TEST_F(Ctl, DefaultsThatTheIspFailsSayItFailed)
{
    // Gives defaults something to put back; the fault then hits the first read of that record.
    ok("contrast value 10");
    qz_sim_fault(QZ_SIM_GET_CONTRAST_CFG, 1, -5, 0);
    const Reply r = exec("defaults");
    EXPECT_EQ(r.status, QZCTL_FAILED) << r.text;
    EXPECT_EQ(r.code, -5);
}

TEST_F(Ctl, AQuotedWordKeepsPrintableAsciiAndEscapesTheRest)
{
    // The tilde is the last printable ASCII character and is quoted as it is, and the space after
    // it only ends the word. The next case, 0x7F, is one higher and appears as an escape.
    EXPECT_EQ(exec("nope~ ").text, "unknown command 'nope~'; 'help' lists the commands");
    EXPECT_EQ(exec("nope\x7f").text, "unknown command 'nope\\x7F'; 'help' lists the commands");
    EXPECT_EQ(exec("nope ").text, "unknown command 'nope'; 'help' lists the commands");
}

TEST_F(Ctl, ListSaysWhichControlItCouldNotReadAndListMachineGivesEveryForm)
{
    // Only one read fails, so the command as a whole still succeeds, and the failure stands in the
    // row of the control it belongs to.
    qz_sim_fault(QZ_SIM_GET_CONTRAST_CFG, 1, -5, 0);
    const std::string list = ok("list");
    // The start-up column still shows "value 128", as it was read at open; only the present
    // setting is replaced by the reason.
    EXPECT_NE(list.find("\ncontrast    value|table 0..255                     value 128        QZAdv_Isp_GetContrast "
                        "returned -5: a failure code of the ISP service (unreadable)\n"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("\nsaturation  value|table 0..255                     value 128        value 128\n"),
              std::string::npos)
        << "the others read on";
    // A control whose single form has no word is given a dash, so each line of the machine form
    // has the same number of fields.
    const std::string machine = ok("list machine");
    for (const char *form :
         {"form contrast value\n", "form contrast table\n", "form brightness -\n", "form color -\n", "form ae auto\n",
          "form ae manual\n", "form awb preset\n", "form ltm on\n", "form orient -\n"})
        EXPECT_NE(machine.find(form), std::string::npos) << form;
}

// A picture control whose start-up form is the table: show gives the value
// form's 128 first and the table's last, and defaults puts the table back.
TEST_F(Ctl, AStartUpInTableFormIsShownAndPutBackInTableForm)
{
    qzctl_close(ctx);
    ctx = nullptr;
    reset_library_and_simulator();
    // Set while no context is open, so that the next open finds contrast in its table form.
    isp<ContrastCfg>().mode = 1;
    open_layer(qz_sim_profile_full());
    // The two lines are 19 bytes each with their newlines, 38 together. Replayed in this order,
    // the table line comes last and leaves that form in force.
    EXPECT_EQ(ok("show").compare(0, 38, "contrast value 128\ncontrast table 128\n"), 0) << ok("show");
    EXPECT_EQ(ok("contrast"), "contrast: table 128");
    // Moves to the value form, so defaults has to change both the number and the form back.
    ok("contrast value 30");
    ok("defaults");
    EXPECT_EQ(ok("contrast"), "contrast: table 128");
}
