// SPDX-License-Identifier: MIT
// The layer as remote clients use it: transactions, the state as text, the
// caller policies and the change events.
#include <map>
#include <regex>

#include "ctl_fixture.h"

namespace {

// Events a subscriber was told, in order.
struct Heard {
    std::vector<std::string> events;
    // A switch's time, which the wall clock gives, is kept as "at T".
    static void take(void *arg, const char *event)
    {
        std::string e = event;
        const size_t at = e.rfind(" at ");
        if (e.compare(0, 9, "switched ") == 0 && at != std::string::npos) {
            e.resize(at + 4); // not replace: GCC 12 at -O3 sees an overlap in it (-Wrestrict)
            e.push_back('T');
        }
        static_cast<Heard *>(arg)->events.push_back(e);
    }
    std::vector<std::string> drain()
    {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
};

using Lines = std::vector<std::string>;

// Fixture for the tests below: a layer opened by CtlTest with `heard` subscribed from the start.
// The helpers wrap one library call each, keep what the library prints off the test's output, and
// return status, text and code as a Reply. A test drains `heard` after its preparation, so that
// the next drain shows only the step under test.
class CtlRemote : public CtlTest {
  protected:
    void SetUp() override
    {
        // The base must run first: the subscription below needs the `ctx` it provides.
        CtlTest::SetUp();
        ASSERT_EQ(qzctl_subscribe(ctx, Heard::take, &heard, &subscription), QZCTL_OK);
    }
    // A transaction of `lines`; `failed` the index it names.
    Reply transact(const Lines &lines, unsigned flags = 0, qzctl_policy policy = QZCTL_POLICY_OPERATE)
    {
        // The pointers borrow the strings in `lines`, which therefore must not change until the
        // call has returned.
        std::vector<const char *> ptrs;
        for (const std::string &l : lines)
            ptrs.push_back(l.c_str());
        char msg[4096];
        int32_t code = 0;
        // No set in these tests has 99 lines, so a call that leaves `failed` alone cannot be
        // mistaken for one that named a line.
        failed = 99;
        StdoutCapture library;
        const qzctl_status s =
            qzctl_transact(ctx, policy, ptrs.data(), ptrs.size(), flags, &failed, msg, sizeof msg, &code);
        library_lines = library.take();
        return {s, msg, code};
    }
    // Runs one line under a given policy. It passes data and length rather than a C string, so a
    // NUL inside the line reaches the layer instead of cutting the line short.
    Reply exec_as(qzctl_policy policy, const std::string &line)
    {
        char out[16384];
        int32_t code = 0;
        StdoutCapture library;
        const qzctl_status s = qzctl_exec_as(ctx, policy, line.data(), line.size(), out, sizeof out, &code);
        library_lines = library.take();
        return {s, out, code};
    }
    // Writes `text` to camera.isp in the test's own directory and loads it. Tests that set the
    // settings path to the same name share this file.
    Reply load(const std::string &text)
    {
        write_text(dir.file("camera.isp"), text);
        char msg[1024];
        int32_t code = 0;
        StdoutCapture library;
        const qzctl_status s = qzctl_load(ctx, dir.file("camera.isp").c_str(), msg, sizeof msg, &code);
        library.take();
        return {s, msg, code};
    }
    // Reopens the layer at start-up, subscribed again.
    void fresh()
    {
        // The old context is closed before the simulator under it is reset. Its subscription
        // belonged to that context, so the new one needs its own, made after the drain has dropped
        // whatever was heard before.
        qzctl_close(ctx);
        ctx = nullptr;
        reset_library_and_simulator();
        open_layer(qz_sim_profile_full());
        heard.drain();
        ASSERT_EQ(qzctl_subscribe(ctx, Heard::take, &heard, &subscription), QZCTL_OK);
    }
    Heard heard;
    int subscription = -1;
    size_t failed = 0;
    TempDir dir;
};

// ---- Transactions -----------------------------------------------------------------

TEST_F(CtlRemote, ARefusedLineAnywhereChangesNothing)
{
    // 30 differs from the start-up value of 128, so a refused set that fell back to the defaults
    // would show up in the comparison as well as one that was partly applied.
    ok("contrast value 30");
    // The profile must exist, so that 'profile night' below is refused for being a command of the
    // wrong kind and not for an unknown name.
    ASSERT_EQ(load("[night]\ncolor mono\n").status, QZCTL_OK);
    const struct {
        Lines lines;
        size_t index;
        const char *message;
    } cases[] = {
        {{"brightness 140", "contrast value 60", "saturation value 300", "ae auto 30000 50"},
         2,
         "saturation: VALUE '300' is out of range 0..255; expected 'saturation value|table VALUE' (VALUE 0..255)"},
        {{"ltm on 30", "brightness 1"},
         0,
         "ltm: LEVEL 30 is not one the sensor offers; expected 'ltm off|on LEVEL' (LEVEL: the sensor offers 0 1 2 3 4 "
         "5 6 7)"},
        {{"contrast value 10", "profile night"},
         1,
         "'profile' is not part of a transaction: it holds control settings and day/night modes and rules"},
        {{"defaults"},
         0,
         "'defaults' is not part of a transaction: it holds control settings and day/night modes and rules"},
        {{"save"}, 0, "'save' is not part of a transaction: it holds control settings and day/night modes and rules"},
        {{"brightness 5", "load"},
         1,
         "'load' is not part of a transaction: it holds control settings and day/night modes and rules"},
        {{"init"}, 0, "'init' is not part of a transaction: it holds control settings and day/night modes and rules"},
        {{"contrast"}, 0, "'contrast' alone reads a setting; a transaction only sets"},
        {{"[night]"}, 0, "'[night]' is not a control or a command; 'help' lists them"},
        {{"orient 1 1", "daynight rule 50 60 10"},
         1,
         "daynight: the day level 60 must lie below the night level 50, or the rule has no hysteresis"},
        {{"brightness 1", std::string("contrast value ") + std::string(QZCTL_LINE_MAX, '1')},
         1,
         "the line is longer than 4095 bytes"},
    };
    // Drops the events of the two preparing steps, which would otherwise fail the first case's
    // check for silence.
    heard.drain();
    for (const auto &c : cases) {
        const std::vector<std::string> before = state_snapshot();
        const std::string shown = ok("show");
        qz_sim_journal_clear();
        // A real run and a try must give the same refusal, word for word and with the same index.
        for (unsigned flags : {0u, QZCTL_TRY}) {
            const Reply r = transact(c.lines, flags);
            EXPECT_EQ(r.status, QZCTL_REFUSED) << c.lines[c.index];
            EXPECT_EQ(failed, c.index) << c.lines[c.index];
            EXPECT_EQ(r.text, c.message);
        }
        // An empty journal shows that the whole set is checked before the first call, rather than
        // applied and then undone. The count is read before the snapshot and 'show' run, so
        // nothing they call can enter it.
        EXPECT_EQ(qz_sim_journal_count(), 0u) << "nothing called: " << c.lines[c.index];
        EXPECT_EQ(state_snapshot(), before) << c.lines[c.index];
        EXPECT_EQ(ok("show"), shown);
        EXPECT_TRUE(heard.drain().empty()) << "no event for a refused transaction";
    }
    // A try of valid lines checks them and calls nothing.
    const std::vector<std::string> before = state_snapshot();
    qz_sim_journal_clear();
    EXPECT_EQ(transact({"brightness 140", "ae manual 20000 50", "daynight night"}, QZCTL_TRY).status, QZCTL_OK);
    EXPECT_EQ(qz_sim_journal_count(), 0u);
    EXPECT_EQ(state_snapshot(), before);
    EXPECT_TRUE(heard.drain().empty());
}

// What the application told the layer of its ISP, read back by "isp".
TEST_F(CtlRemote, TheIspFactsReadBack)
{
    EXPECT_EQ(ok("isp"), "isp: largest gains not told; exposure time in a unit not told");
    // Gains are counted in 1/64 steps, so 1024 is 16x and 1023 is just under 16x.
    ASSERT_EQ(qzctl_set_gain_max(ctx, 1024, 1023), QZCTL_OK);
    ASSERT_EQ(qzctl_set_time_unit(ctx, QZCTL_TIME_SENSOR), QZCTL_OK);
    EXPECT_EQ(ok("isp"), "isp: largest gains analog 1024 digital 1023 (1/64 steps); exposure time in sensor units");
    ASSERT_EQ(qzctl_set_time_unit(ctx, QZCTL_TIME_US), QZCTL_OK);
    EXPECT_EQ(ok("isp"), "isp: largest gains analog 1024 digital 1023 (1/64 steps); exposure time in microseconds");
}

TEST_F(CtlRemote, EachProfileSwitchIsToldByTheProfilesName)
{
    // Three profiles besides base, so that the loop's four switches each change the profile in
    // force: base to dusk, late, night and back to base.
    ASSERT_EQ(load("[night]\ncolor mono\n[dusk]\nbrightness 90\n[late]\nbrightness 60\n").status, QZCTL_OK);
    for (const char *name : {"dusk", "late", "night", "base"}) {
        heard.drain();
        ok(std::string("profile ") + name);
        const Lines told = heard.drain();
        // back() on an empty vector is undefined, so the test has to stop here when nothing was
        // told.
        ASSERT_FALSE(told.empty()) << name;
        // Events for the settings a profile changes may come first; the switch itself is told
        // last.
        EXPECT_EQ(told.back(), std::string("changed profile ") + name);
    }
}

TEST_F(CtlRemote, ValidLinesApplyAsOneAndAreToldOnce)
{
    // The comment and the empty line are accepted and do nothing. The two contrast lines follow
    // one another in effect: the table is chosen first, then the value, which wins.
    const Reply r = transact({"brightness 140", "contrast table 200", "# a comment", "", "contrast value 60"});
    ASSERT_EQ(r.status, QZCTL_OK) << r.text;
    EXPECT_EQ(isp<ContrastCfg>().mode, 0u);
    EXPECT_EQ(ok("contrast"), "contrast: value 60");
    EXPECT_EQ(ok("brightness"), "brightness: 140");
    // Events follow the order of 'show', not that of the set: brightness was the first line sent
    // but is told after contrast.
    EXPECT_EQ(heard.drain(),
              (Lines{"changed contrast table 200", "changed contrast value 60", "changed brightness 140"}));
    // A line that changes nothing is not applied.
    qz_sim_journal_clear();
    // Brightness is already 140, so the line succeeds without an ISP write and without an event.
    EXPECT_EQ(transact({"brightness 140"}).status, QZCTL_OK);
    EXPECT_FALSE(any_write_journaled());
    EXPECT_TRUE(heard.drain().empty());
    // Saturation after monochrome in the same set is remembered, as line by line.
    EXPECT_EQ(transact({"color mono", "saturation value 64"}).status, QZCTL_OK);
    // While the picture is monochrome the ISP holds saturation 0; the 64 is kept aside and reaches
    // the ISP only when colour returns.
    EXPECT_EQ(isp<SaturationCfg>().value, 0);
    ok("color color");
    EXPECT_EQ(isp<SaturationCfg>().value, 64);
    // The limits.
    EXPECT_EQ(transact(Lines(QZCTL_TXN_LINES_MAX + 1, "brightness 1")).text, "a transaction holds at most 64 lines");
    // Each line is 13 + 4000 = 4013 bytes, below the limit for a single line. Four make 16052
    // bytes and the fifth brings the sum to 20065, past 16384, so the index named is 4.
    const Reply big = transact(Lines(5, "brightness 1 " + std::string(4000, '#')));
    EXPECT_EQ(big.text, "a transaction holds at most 16384 bytes");
    EXPECT_EQ(failed, 4u);
    // Exactly the most is accepted: 64 lines of 256 bytes (a comment fills each).
    const std::string line = "brightness 1 #" + std::string(256 - 14, '#');
    // Guards the arithmetic of the two checks below: 64 lines of 256 bytes are exactly 16384. If
    // the line's text changes, its filler has to change with it.
    ASSERT_EQ(line.size(), 256u);
    EXPECT_EQ(transact(Lines(QZCTL_TXN_LINES_MAX, line), QZCTL_TRY).status, QZCTL_OK);
    Lines over(QZCTL_TXN_LINES_MAX, line);
    // One byte more, 16385 in all, with the number of lines still at its limit, so only the byte
    // limit can refuse it.
    over.back() += "#";
    EXPECT_EQ(transact(over, QZCTL_TRY).text, "a transaction holds at most 16384 bytes");
    // The policy is checked for the transaction as a whole; the line itself would be valid.
    EXPECT_EQ(transact({"brightness 1"}, 0, QZCTL_POLICY_READ_ONLY).text, "a transaction needs the operate policy");
}

TEST_F(CtlRemote, EachLineIsCheckedAgainstTheStateTheEarlierOnesMake)
{
    ASSERT_EQ(load("[night]\nae auto 66000 40\n").status, QZCTL_OK);
    // The rule's day level against the [night] exposure's ceiling.
    EXPECT_EQ(transact({"daynight rule 80 50 10"}).text,
              "daynight: the [night] exposure's gain ceiling, level 40, is at or below the level 50 that returns to "
              "day: night would end as soon as it began");
    EXPECT_EQ(transact({"daynight rule 80 30 10", "daynight auto"}).status, QZCTL_OK);
    EXPECT_EQ(heard.drain(), (Lines{"changed daynight rule 80 30 10", "changed daynight auto"}));
    // An IR-cut change with the picture in one set: night, then what the night holds.
    const Reply r = transact({"daynight night", "brightness 140"});
    ASSERT_EQ(r.status, QZCTL_OK) << r.text;
    EXPECT_EQ(isp<AeDefaultCfg>().max_time, 66000u);
    EXPECT_EQ(ok("brightness"), "brightness: 140");
    EXPECT_EQ(heard.drain(), (Lines{"changed brightness 140", "changed ae auto 66000 40", "changed daynight night",
                                    "changed profile night", "switched night by command at T"}));
}

// The ISP writes a transaction makes, as (call, its n-th of that kind). (The
// video is frozen and released whatever those return.)
std::vector<std::pair<qz_sim_call, uint32_t>> writes_journaled()
{
    std::vector<std::pair<qz_sim_call, uint32_t>> out;
    // One counter per call, all zero at first, so counting starts at 1: a call made twice gives
    // (call, 1) and (call, 2).
    uint32_t seen[QZ_SIM_CALL_COUNT] = {};
    for (uint32_t i = 0; i < qz_sim_journal_count(); ++i) {
        const qz_sim_call call = qz_sim_journal_at(i)->call;
        const qz_sim_call_info *info = qz_sim_call_describe(call);
        ++seen[call];
        // Keeps only ISP calls that write and can fail, since these are the points where a fault
        // can be put in.
        if (info->kind == QZ_SIM_KIND_ISP && info->writes && info->can_fail)
            out.push_back({call, seen[call]});
    }
    return out;
}

TEST_F(CtlRemote, ALineAloneIsCheckedAsInATransactionAndAModeByHandIsNeverStuck)
{
    ASSERT_EQ(load("daynight rule 80 50 10\n[night]\nae auto 66000 90\n").status, QZCTL_OK);
    ok("daynight night");
    const std::string ceiling = "daynight: the [night] exposure's gain ceiling, level 2, is at or below the level 50 "
                                "that returns to day: night would end as soon as it began";
    // The same refusal alone as in a transaction, and nothing written.
    qz_sim_journal_clear();
    const Reply alone = exec("ae time 0 2");
    EXPECT_EQ(alone.status, QZCTL_REFUSED);
    EXPECT_EQ(alone.text, ceiling);
    EXPECT_EQ(transact({"ae time 0 2"}).text, ceiling);
    EXPECT_TRUE(writes_journaled().empty());
    EXPECT_EQ(isp<AeDefaultCfg>().max_time, 66000u);
    // Modes held by hand, and off, are the rule's no concern.
    for (const char *line : {"daynight day", "daynight off", "daynight night"})
        EXPECT_EQ(exec(line).status, QZCTL_OK) << line;
    // A night refused for want of a [night] profile leaves the mode as it was.
    ASSERT_EQ(load("brightness 10\n").status, QZCTL_OK);
    EXPECT_EQ(exec("daynight night").status, QZCTL_REFUSED);
    EXPECT_EQ(ok("show").find("daynight"), std::string::npos) << ok("show");
}

TEST_F(CtlRemote, ShowAfterANightByHandAndAChangeReproducesIt)
{
    const std::string file = "[night]\nae auto 66000 90\n";
    ASSERT_EQ(load(file).status, QZCTL_OK);
    ok("daynight night");
    ok("ae auto 66200 90");
    const std::string shown = ok("show");
    EXPECT_EQ(shown.compare(0, 15, "daynight night\n"), 0) << shown;
    // A fresh camera with the same file, the show applied as one transaction.
    open_layer(qz_sim_profile_full());
    ASSERT_EQ(load(file).status, QZCTL_OK);
    Lines lines;
    for (size_t at = 0; at <= shown.size();) {
        const size_t nl = std::min(shown.find('\n', at), shown.size());
        lines.push_back(shown.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(transact(lines).status, QZCTL_OK);
    EXPECT_EQ(ok("show"), shown);
    EXPECT_EQ(isp<AeDefaultCfg>().max_time, 66200u);
}

TEST_F(CtlRemote, ShowFitsABufferOneByteLongerThanItsReply)
{
    ok("daynight rule 80 50 10");
    for (const char *line : {"show", "show in-use", "list", "help"}) {
        const std::string whole = ok(line);
        for (size_t extra : {1u, 0u}) {
            std::vector<char> out(whole.size() + extra);
            const qzctl_status s = qzctl_exec(ctx, line, out.data(), out.size(), nullptr);
            EXPECT_EQ(s, extra == 1 ? QZCTL_OK : QZCTL_TRUNCATED) << line << " in " << out.size() << " bytes";
            if (extra == 1) {
                EXPECT_EQ(std::string(out.data()), whole) << line;
            }
        }
    }
}

TEST_F(CtlRemote, AnIspFailureAtEachWritePutsBackWhatThePublicCallsCan)
{
    // Settings away from start-up, so that putting back the previous state differs from going back
    // to the defaults.
    const Lines prior = {"contrast value 30", "ae auto 30000 40"};
    // Seven lines on seven controls, so that a failure late in the set leaves several earlier
    // changes to undo.
    const Lines txn = {"contrast table 200", "brightness 140", "orient 1 0",        "saturation value 64",
                       "awb preset 1",       "ltm on 3",       "ae manual 20000 50"};
    for (const std::string &l : prior)
        ok(l);
    // Cleared after the prior lines, so the counts start with the transaction. The fault below is
    // armed at the same point, which makes its n-th call the n-th one recorded here.
    qz_sim_journal_clear();
    // This run without a fault finds out which writes the set makes; each is then made to fail in
    // turn.
    ASSERT_EQ(transact(txn).status, QZCTL_OK);
    const auto writes = writes_journaled();
    // At least one write for each line. Without this a journal that came back empty would let the
    // loop pass without testing anything.
    ASSERT_GE(writes.size(), txn.size());
    for (const auto &[call, nth] : writes) {
        const std::string at = std::string(qz_sim_call_name(call)) + " #" + std::to_string(nth);
        // Each round starts again from the same state, because a line that changes nothing makes
        // no write and the calls would no longer match the recorded ones.
        fresh();
        for (const std::string &l : prior)
            ok(l);
        heard.drain();
        // Copies of the records as they stand before the fault, to compare with what the rollback
        // leaves.
        const ContrastCfg contrast = isp<ContrastCfg>();
        const SaturationCfg saturation = isp<SaturationCfg>();
        const AeDefaultCfg ae = isp<AeDefaultCfg>();
        const AwbDefaultCfg awb = isp<AwbDefaultCfg>();
        const LtmCfg ltm = isp<LtmCfg>();
        const std::string brightness = ok("brightness"), orient = ok("orient");
        qz_sim_fault(call, nth, -77, 0);
        const Reply r = transact(txn);
        // The fault is lifted before the reads below, so they see the state the transaction left
        // and not a second failure.
        qz_sim_clear_faults();
        EXPECT_EQ(r.status, QZCTL_FAILED) << at;
        EXPECT_EQ(r.code, -77) << at;
        // Also fails if `failed` still holds the 99 that transact() puts there, so the reply must
        // have named a line of this set.
        EXPECT_LT(failed, txn.size()) << at;
        EXPECT_NE(r.text.find(" returned -77: a failure code of the ISP service; the previous settings are back"),
                  std::string::npos)
            << at << ": " << r.text;
        // What the public calls put back is as before.
        EXPECT_TRUE(changed_bytes(contrast, isp<ContrastCfg>()).empty()) << at;
        EXPECT_TRUE(changed_bytes(saturation, isp<SaturationCfg>()).empty()) << at;
        EXPECT_EQ(ok("brightness"), brightness) << at;
        EXPECT_EQ(ok("orient"), orient) << at;
        // Of the exposure record only the brightness target is required to return; mode and manual
        // time may stay changed and are dealt with below.
        EXPECT_EQ(isp<AeDefaultCfg>().luma_ref, ae.luma_ref) << at;
        // What they cannot, the reply names wherever it changed.
        const size_t except = r.text.find(" except ");
        const std::string named = except == std::string::npos ? "" : r.text.substr(except);
        // The empty alternative before the first bar accepts a reply without exceptions. Otherwise
        // the whole tail must fit, as in ' except ae, awb: the public calls cannot put back what
        // they had'.
        EXPECT_TRUE(std::regex_match(named, std::regex("|( except [a-z]+(, [a-z]+)*: the public calls cannot put back "
                                                       "what they had)")))
            << at << ": " << r.text;
        const struct {
            const char *name;
            bool changed;
        } kept[] = {
            {"ae", isp<AeDefaultCfg>().manual_time != ae.manual_time || isp<AeDefaultCfg>().ae_mode != ae.ae_mode},
            {"awb", !changed_bytes(awb, isp<AwbDefaultCfg>()).empty()},
            {"ltm", !changed_bytes(ltm, isp<LtmCfg>()).empty()},
        };
        // The check goes one way: a control that stayed changed must be named, while one named
        // without a visible change is accepted.
        for (const auto &k : kept) {
            if (k.changed) {
                EXPECT_NE(named.find(k.name), std::string::npos) << at << ": " << k.name << " changed: " << r.text;
            }
        }
        // The events tell only what stayed changed.
        for (const std::string &e : heard.drain())
            EXPECT_TRUE(e.rfind("changed ae", 0) == 0 || e.rfind("changed awb", 0) == 0 ||
                        e.rfind("changed ltm", 0) == 0)
                << at << ": " << e;
    }
}

// ---- The state as text ------------------------------------------------------------

TEST_F(CtlRemote, ShowGivesTheSettingsFromStartUp)
{
    // A picture control at start-up: both forms' 128, the start-up form last,
    // as defaults writes them; colour before saturation, which it keeps.
    EXPECT_EQ(ok("show"), "contrast table 128\n"
                          "contrast value 128\n"
                          "color color\n"
                          "saturation table 128\n"
                          "saturation value 128\n"
                          "sharpness table 128\n"
                          "sharpness value 128\n"
                          "brightness 128\n"
                          "orient 0 0\n"
                          "ltm off");
    ok("saturation table 200");
    ok("color mono");
    ok("saturation value 64"); // remembered while monochrome
    ok("ae time 30000 40");
    ok("awb preset 2");
    ok("awb hold");
    ok("daynight rule 80 50 10");
    // Saturation set while monochrome is kept: the start-up colour and form
    // come first, so that over a settings file that made the picture
    // monochrome the saturation lines apply as they did.
    EXPECT_EQ(ok("show"), "daynight rule 80 50 10\n"
                          "contrast table 128\n"
                          "contrast value 128\n"
                          "color color\n"
                          "saturation value 128\n"
                          "saturation table 200\n"
                          "color mono\n"
                          "saturation value 64\n"
                          "sharpness table 128\n"
                          "sharpness value 128\n"
                          "brightness 128\n"
                          "orient 0 0\n"
                          "ae time 30000 40\n"
                          "awb preset 2\n"
                          "awb hold\n"
                          "ltm off");
    EXPECT_EQ(ok("show in-use"), "ae time 20000 isp level 25\n"
                                 "awb gains 460 256 340\n"
                                 "daynight day mode off flips 0 0 limit 6 hold 10\n"
                                 "profile base\n"
                                 "profiles base");
    ASSERT_EQ(qzctl_set_time_unit(ctx, QZCTL_TIME_US), QZCTL_OK);
    EXPECT_EQ(ok("show in-use").substr(0, 26), "ae time 20000 us level 25\n");
    qzctl_set_settings_path(ctx, dir.file("camera.isp").c_str());
    EXPECT_EQ(ok("show file"), "file " + dir.file("camera.isp") +
                                   " differs\n"
                                   "save saturation table 200\n"
                                   "save color mono\n"
                                   "save saturation value 64\n"
                                   "save ae time 30000 40\n"
                                   "save awb preset 2\n"
                                   "save awb hold\n"
                                   "save daynight rule 80 50 10\n"
                                   "save isp time us");
    ok("save");
    // Once saved, the file's own lines follow: the same as a save would write.
    const std::string file = ok("show file");
    EXPECT_EQ(file.substr(0, 5 + dir.file("camera.isp").size() + 5), "file " + dir.file("camera.isp") + " same");
    std::string save, saved, other;
    std::istringstream in(file);
    for (std::string line; std::getline(in, line);)
        (line.compare(0, 5, "save ") == 0    ? save
         : line.compare(0, 6, "saved ") == 0 ? saved
                                             : other) += line.substr(line.find(' ') + 1) + "\n";
    EXPECT_NE(saved.find("saturation table 200\ncolor mono\n"), std::string::npos) << file;
    EXPECT_EQ(saved, save);
    // A change made since shows in the save lines, not in the saved ones.
    ok("brightness 99");
    const std::string after = ok("show file");
    EXPECT_NE(after.find("\nsave brightness 99"), std::string::npos);
    EXPECT_EQ(after.find("\nsaved brightness 99"), std::string::npos);
    // A file edited by hand: comments and blank lines left out, white space
    // and a CR trimmed, the last line without a newline.
    {
        std::ofstream f(dir.file("camera.isp"));
        f << "# by hand\n\n  contrast value 10\r\n  \n\tbrightness 20";
    }
    const std::string edited = ok("show file");
    EXPECT_EQ(edited.substr(edited.find("\nsaved ")), "\nsaved contrast value 10\nsaved brightness 20");
}

// The machine forms, read as docs/layer.md's grammar states them.
TEST_F(CtlRemote, TheMachineFormsFollowTheirGrammar)
{
    const std::string word = "[a-z][a-z-]*", name = "[A-Z][A-Z_]*", num = "(0|[1-9][0-9]*)";
    const std::regex list_lines[] = {
        std::regex("control " + word + " " + word),
        std::regex("describe " + word + " .+"),
        std::regex("form " + word + " (" + word + "|-)"),
        std::regex("arg " + word + " (" + word + "|-) " + name + " (value|fixed|limit) (us|level|s|-) (range " + num +
                   " " + num + "|words( " + word + ")+|offered( " + num + ")*)"),
        // For people: a control's, a form's or an argument's label (with
        // its unit as shown), a word's, the card a control shares.
        std::regex("label " + word + " (- - -|" + word + " - -|(" + word + "|-) " + name + " (\\S+)) [A-Z0-9].*"),
        std::regex("choice " + word + " (" + word + "|-) " + name + " " + word + " [A-Z].*"),
        std::regex("card " + word + " ([A-Z].*|-)"),
        std::regex("setting daynight"),
        std::regex("default daynight (" + word + "|-) " + name + " (" + word + "|" + num + ")"),
        std::regex("startup " + word + " (unknown|[a-z0-9 ]+)"),
        std::regex("reported " + word + " [a-z0-9 ]+"),
        std::regex("isp gains " + num + " " + num + " " + num),
        std::regex("isp time (us|sensor)"),
    };
    ASSERT_EQ(qzctl_set_gain_max(ctx, 1024, 1023), QZCTL_OK);
    const std::string list = ok("list machine");
    std::map<std::string, int> kinds;
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
        bool matched = false;
        for (const std::regex &re : list_lines)
            matched = matched || std::regex_match(line, re);
        EXPECT_TRUE(matched) << line;
        ++kinds[line.substr(0, line.find(' '))];
    }
    EXPECT_EQ(kinds["control"], 10);
    EXPECT_EQ(kinds["startup"], 10);
    // A label for each control, each form with a word and each argument
    // (10 + 17 + 20 of the controls, 1 + 8 of day/night), one for each word.
    EXPECT_EQ(kinds["label"], 56);
    EXPECT_EQ(kinds["choice"], 8);
    for (const char *line :
         {"label ae - - - Exposure\n", "label ae auto - - Automatic\n",
          "label ae auto TIME_US \xc2\xb5s Exposure time limit\n", "label ae manual LEVEL - Gain\n",
          "label awb preset N - White balance preset\n", "label ltm on LEVEL - Tone mapping strength\n",
          "choice color - MODE mono Monochrome\n", "card brightness Picture\n", "card chroma -\n",
          "label daynight rule HOLD_S s Hold\n", "arg daynight rule NIGHT_LEVEL value level range 0 100\n",
          "arg daynight limit N value - range 0 60\n", "default daynight limit N 6\n", "default daynight - MODE off\n"})
        EXPECT_NE(list.find(line), std::string::npos) << line;
    EXPECT_EQ(list.find("card ae "), std::string::npos); // a card of its own
    // Each control's start-up setting as a line of the text form, or unknown.
    std::string startups;
    std::istringstream again(list);
    for (std::string line; std::getline(again, line);)
        if (line.compare(0, 8, "startup ") == 0)
            startups += line + "\n";
    EXPECT_EQ(startups, "startup contrast value 128\nstartup saturation value 128\nstartup sharpness value 128\n"
                        "startup brightness 128\nstartup color color\nstartup ae unknown\nstartup awb unknown\n"
                        "startup ltm off\nstartup orient 0 0\nstartup chroma unknown\n");
    // What the ISP used at start-up where the setting is the ISP's own.
    EXPECT_EQ(kinds["reported"], 2);
    EXPECT_NE(list.find("reported ae time 20000 level 25\n"), std::string::npos);
    EXPECT_NE(list.find("reported awb gains 420 256 380\n"), std::string::npos);
    EXPECT_NE(list.find("arg ae gain LEVEL fixed level range 0 100\n"), std::string::npos);
    EXPECT_NE(list.find("arg ae gain TIME_US limit us range 0 1000000\n"), std::string::npos);
    EXPECT_NE(list.find("arg awb preset N value - offered 0 1 2 3\n"), std::string::npos);
    EXPECT_NE(list.find("arg color - MODE value - words color mono\n"), std::string::npos);
    EXPECT_NE(list.find("isp gains 1024 1023 16368"), std::string::npos); // 16x by 15.98x, in 1/64 steps
    // Gains the ISP may be told: unity (64) to its 16-bit limit, both of them.
    for (const uint32_t bad : {63u, 65536u}) {
        EXPECT_EQ(qzctl_set_gain_max(ctx, bad, 64), QZCTL_REFUSED) << bad;
        EXPECT_EQ(qzctl_set_gain_max(ctx, 64, bad), QZCTL_REFUSED) << bad;
    }
    EXPECT_EQ(qzctl_set_gain_max(ctx, 64, 65535), QZCTL_OK);
    EXPECT_EQ(qzctl_set_gain_max(ctx, 65535, 64), QZCTL_OK);
    // The analog limit is the smaller of the ISP's and the driver's (1024, 16x).
    const struct {
        uint32_t again, dgain;
        const char *line;
    } gains[] = {{2048, 64, "isp gains 1024 64 1024"}, {512, 1023, "isp gains 512 1023 8184"}};
    for (const auto &g : gains) {
        ASSERT_EQ(qzctl_set_gain_max(ctx, g.again, g.dgain), QZCTL_OK);
        EXPECT_NE(ok("list machine").find(g.line), std::string::npos) << g.line;
    }

    const std::regex in_use[] = {
        std::regex("ae time " + num + " (us|isp) level " + num),
        std::regex("awb gains " + num + " " + num + " " + num),
        std::regex("daynight (day|night) mode (off|auto|day|night) flips " + num + " " + num + " limit " + num +
                   " hold " + num + "( next (day|night) " + num + ")?( fed " + num + ")?( holding)?"),
        std::regex("profile [A-Za-z0-9_-]+"),
        std::regex("profiles base( [A-Za-z0-9_-]+)*"),
    };
    ok("daynight rule 80 50 10");
    ok("daynight auto");
    std::istringstream use(ok("show in-use"));
    int lines = 0;
    for (std::string line; std::getline(use, line); ++lines)
        EXPECT_TRUE(std::regex_match(line, in_use[lines])) << line;
    EXPECT_EQ(lines, 5);
    // The profiles loaded, by name, in the file's order.
    write_text(dir.file("profiles.isp"), "[night]\ncolor mono\n[indoor]\nbrightness 90\n");
    ok("load " + dir.file("profiles.isp"));
    ok("profile indoor");
    EXPECT_NE(ok("show in-use").find("\nprofile indoor\nprofiles base night indoor"), std::string::npos);
}

// ---- Policies ---------------------------------------------------------------------

TEST_F(CtlRemote, EachPolicyRefusesWhatItDoesNotAllow)
{
    // 'save' and 'load' without a name use this path, so it must be set before the rounds below.
    qzctl_set_settings_path(ctx, dir.file("camera.isp").c_str());
    // From least to most allowed. The test compares policies with >= and uses them to index
    // `names`, so both depend on the enumerators running from 0 in this order.
    const qzctl_policy R = QZCTL_POLICY_READ_ONLY, O = QZCTL_POLICY_OPERATE, M = QZCTL_POLICY_REMOTE,
                       L = QZCTL_POLICY_LOCAL;
    const std::string file = dir.file("x.isp");
    // Each line with the least policy that runs it.
    const struct {
        std::string line;
        qzctl_policy least;
    } cases[] = {
        {"brightness", R},     {"list", R},          {"list machine", R}, {"show", R},
        {"show in-use", R},    {"help", R},          {"daynight", R},     {"isp", R},
        {"brightness 140", O}, {"daynight auto", O}, {"profile base", O}, {"daynight rule 80 50 10", O},
        {"defaults", M},       {"init", M},          {"save", M},         {"load", M},
        {"isp time us", M},    {"save " + file, L},  {"load " + file, L},
    };
    for (const auto &c : cases) {
        for (const qzctl_policy p : {R, O, M, L}) {
            // Every round starts from the defaults with a settings file in place, so what an
            // allowed line did in one round cannot affect the next. The journal is cleared last,
            // since these two commands may call the ISP.
            ok("defaults");
            ok("save");
            qz_sim_journal_clear();
            const Reply r = exec_as(p, c.line);
            if (p >= c.least) {
                // For an allowed line only the policy's own refusals are ruled out; whether the
                // command then succeeds is not tested here.
                EXPECT_EQ(r.text.find("refused to a caller"), std::string::npos) << c.line << " as " << p;
                EXPECT_EQ(r.text.find("names no file"), std::string::npos) << c.line << " as " << p;
                continue;
            }
            EXPECT_EQ(r.status, QZCTL_REFUSED) << c.line << " as " << p;
            EXPECT_EQ(qz_sim_journal_count(), 0u) << c.line << " as " << p;
            const char *names[] = {"read-only", "operate", "remote", "local"};
            const std::string first = c.line.substr(0, c.line.find(' '));
            // A remote caller may use 'save' and 'load' but not name a file, so that one pairing
            // has its own message. With a lower policy the same line gets the general one, for
            // example 'save: refused to a caller of the operate policy: it needs local'.
            const std::string want = c.least == L && p == M ? first + ": a client names no file; '" + first +
                                                                  "' uses the settings file the application configured"
                                                            : first + ": refused to a caller of the " + names[p] +
                                                                  " policy: it needs " + names[c.least];
            EXPECT_EQ(r.text, want) << c.line << " as " << p;
        }
    }
    // A NUL among the bytes is refused with its offset.
    EXPECT_EQ(exec_as(L, std::string("brightness 10\0 junk", 19)).text, "the line holds a NUL byte at offset 13");
    // Still the default: the part before the NUL, which alone would be a valid 'brightness 10',
    // was not run.
    EXPECT_EQ(ok("brightness"), "brightness: 128");
}

// ---- Change events ------------------------------------------------------------------

TEST_F(CtlRemote, EveryChangeIsToldWhoeverMadeIt)
{
    ok("brightness 140");
    EXPECT_EQ(heard.drain(), Lines{"changed brightness 140"});
    ok("brightness");
    ok("list");
    EXPECT_TRUE(heard.drain().empty()) << "a read changes nothing";
    EXPECT_EQ(exec("brightness 300").status, QZCTL_REFUSED);
    EXPECT_TRUE(heard.drain().empty());

    // A load, a profile switch, a day/night switch.
    ASSERT_EQ(load("contrast value 60\ndaynight rule 80 50 10\ndaynight auto\n[night]\ncolor mono\nae auto 66000 90\n")
                  .status,
              QZCTL_OK);
    EXPECT_EQ(heard.drain(), (Lines{"changed contrast table 128", "changed contrast value 60", "changed brightness 128",
                                    "changed daynight rule 80 50 10", "changed daynight auto"}));
    ok("profile night");
    // A group's events give all its lines: colour's with saturation's at start-up.
    EXPECT_EQ(heard.drain(),
              (Lines{"changed color color", "changed saturation table 128", "changed saturation value 128",
                     "changed color mono", "changed ae auto 66000 90", "changed profile night"}));
    ok("profile base");
    heard.drain();
    int told = -1;
    qzctl_set_daynight_callback(
        ctx, [](void *arg, int night) { *static_cast<int *>(arg) = night; }, &told);
    ASSERT_EQ(qzctl_daynight_feed(ctx, 95), QZCTL_OK);
    ASSERT_EQ(qzctl_daynight_step(ctx, 1000), QZCTL_OK);
    EXPECT_TRUE(heard.drain().empty()) << "held for 10 s first";
    ASSERT_EQ(qzctl_daynight_step(ctx, 11000), QZCTL_OK);
    // The exposure the night sets stayed from the switch by hand: the ISP holds it.
    EXPECT_EQ(heard.drain(), (Lines{"changed color color", "changed saturation table 128",
                                    "changed saturation value 128", "changed color mono", "changed profile night",
                                    "switched night source gain value 95 threshold 80 at T"}));
    EXPECT_EQ(told, 1);
    ok("daynight day");
    EXPECT_EQ(heard.drain(),
              (Lines{"changed color color", "changed saturation table 128", "changed saturation value 128",
                     "changed daynight day", "changed profile base", "switched day by command at T"}));
    EXPECT_EQ(told, 0);

    // A save is told, whichever way it is asked; a refused one is not.
    qzctl_set_settings_path(ctx, dir.file("told.isp").c_str());
    ok("save");
    ok("save only brightness");
    EXPECT_EQ(heard.drain(), (Lines{"saved", "saved"}));
    EXPECT_EQ(exec("save only nothing").status, QZCTL_REFUSED);
    EXPECT_TRUE(heard.drain().empty());

    // Unsubscribed: told nothing more.
    ASSERT_EQ(qzctl_unsubscribe(ctx, subscription), QZCTL_OK);
    ok("brightness 10");
    EXPECT_TRUE(heard.drain().empty());
}

// A set compares its control's lines with those the last set of the group
// left, where nothing else changed them since; every other way the lines
// move must still be told.
TEST_F(CtlRemote, ASetIsToldExactlyWhateverChangedTheLinesBefore)
{
    struct Step {
        const char *line;
        Lines told;
    };
    const Step steps[] = {
        {"brightness 128", {}}, // the start-up value: the same lines
        {"brightness 140", {"changed brightness 140"}},
        {"contrast value 10", {"changed contrast table 128", "changed contrast value 10"}},
        {"brightness 140", {}}, // another group between: still the same
        {"brightness 141", {"changed brightness 141"}},
        {"defaults", {"changed contrast table 128", "changed contrast value 128", "changed brightness 128"}},
        {"brightness 141", {"changed brightness 141"}}, // not the lines of before the defaults
    };
    for (const Step &s : steps) {
        ok(s.line);
        EXPECT_EQ(heard.drain(), s.told) << s.line;
    }
    // A change no one was told of: the next set compares with what it left.
    ASSERT_EQ(qzctl_unsubscribe(ctx, subscription), QZCTL_OK);
    ok("brightness 160");
    ASSERT_EQ(qzctl_subscribe(ctx, Heard::take, &heard, &subscription), QZCTL_OK);
    ok("brightness 141");
    EXPECT_EQ(heard.drain(), Lines{"changed brightness 141"});
    ASSERT_EQ(load("brightness 150\n").status, QZCTL_OK);
    heard.drain();
    ok("brightness 150");
    EXPECT_TRUE(heard.drain().empty()) << "the load left 150";
    // With no subscriber, the day/night callback alone is still told the switches.
    ASSERT_EQ(load("brightness 150\n[night]\ncolor mono\n").status, QZCTL_OK);
    ASSERT_EQ(qzctl_unsubscribe(ctx, subscription), QZCTL_OK);
    int told = -1;
    qzctl_set_daynight_callback(
        ctx, [](void *arg, int night) { *static_cast<int *>(arg) = night; }, &told);
    ok("daynight night");
    EXPECT_EQ(told, 1);
}

TEST_F(CtlRemote, ASubscriberMayCallTheLayerAndHearsItsOwnChangesAfter)
{
    struct Caller {
        qzctl *ctx;
        std::vector<std::string> events;
        int calls = 0;
    } caller{ctx, {}};
    int id = -1;
    ASSERT_EQ(qzctl_subscribe(
                  ctx,
                  [](void *arg, const char *event) {
                      auto &c = *static_cast<Caller *>(arg);
                      c.events.push_back(event);
                      if (c.calls++ == 0) {
                          // Many changes from inside the callback: queued, told after it returns.
                          char out[256];
                          for (int i = 0; i < 300; ++i)
                              qzctl_exec(c.ctx, ("brightness " + std::to_string(i % 200)).c_str(), out, sizeof out,
                                         nullptr);
                      }
                  },
                  &caller, &id),
              QZCTL_OK);
    ok("contrast value 1");
    ASSERT_GE(caller.events.size(), 3u);
    EXPECT_EQ(caller.events[0], "changed contrast table 128"); // the group's lines
    EXPECT_EQ(caller.events[1], "changed contrast value 1");
    EXPECT_EQ(caller.events[2], "changed brightness 0");
    EXPECT_EQ(caller.events.back(), "lost") << "300 events are more than the queue holds";
    EXPECT_EQ(heard.drain(), caller.events) << "every subscriber hears the same, in the same order";
    // The slots are those open allowed: four by default, two taken here.
    int more = -1;
    EXPECT_EQ(qzctl_subscribe(ctx, Heard::take, &heard, &more), QZCTL_OK);
    EXPECT_EQ(qzctl_subscribe(ctx, Heard::take, &heard, &more), QZCTL_OK);
    EXPECT_EQ(qzctl_subscribe(ctx, Heard::take, &heard, &more), QZCTL_BUSY);
}

} // namespace
