// SPDX-License-Identifier: MIT
// Day and night on the virtual clock: the simulated light drives
// AeStatus.total_gain, the layer steps once a second, and the application's
// callback turns an illuminator on at night that divides the gain by 8.
//
// On the full simulated sensor the gain level rises 12.5 per doubling of the
// total gain: 64 is level 0, 16384 level 100.
#include <math.h>
#include <string.h>

#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include "ctl_fixture.h"

namespace {

class DayNightTest : public CtlTest {
  protected:
    void SetUp() override
    {
        CtlTest::SetUp();
        ASSERT_EQ(qzctl_set_daynight_callback(ctx, &DayNightTest::on_switch, this), QZCTL_OK);
    }
    void load_text(const std::string &text)
    {
        write_text(dir.file("camera.isp"), text);
        char msg[512];
        StdoutCapture library;
        ASSERT_EQ(qzctl_load(ctx, dir.file("camera.isp").c_str(), msg, sizeof msg, nullptr), QZCTL_OK) << msg;
        library.take();
    }
    // The light at `level` of ambient darkness (0..100 on the gain scale): the
    // total gain the exposure needs, less the illuminator's share at night.
    void light(double level)
    {
        double gain = 64.0 * pow(2.0, level / 12.5);
        if (illuminator)
            gain /= 8.0;
        isp<AeStatus>().total_gain = static_cast<uint32_t>(gain < 64.0 ? 64.0 : gain);
    }
    qzctl_status step(uint64_t ms)
    {
        StdoutCapture library;
        const qzctl_status s = qzctl_daynight_step(ctx, ms);
        library.take();
        return s;
    }
    static void on_switch(void *arg, int night)
    {
        auto *self = static_cast<DayNightTest *>(arg);
        self->switches.emplace_back(self->now_ms, night);
        self->illuminator = night != 0 && self->has_illuminator;
        // Calling back into the layer from the callback works.
        char out[512];
        self->reentered = qzctl_exec(self->ctx, "daynight", out, sizeof out, nullptr) == QZCTL_OK;
    }
    TempDir dir;
    uint64_t now_ms = 0;
    bool illuminator = false, has_illuminator = true;
    bool reentered = false;
    std::vector<std::pair<uint64_t, int>> switches; // (ms, night)
};

constexpr char kRule[] = "daynight rule 80 50 10\n"
                         "daynight auto\n"
                         "[night]\n"
                         "color mono\n"
                         "ae auto 66000 90\n";

TEST_F(DayNightTest, OneSwitchAtDuskAndOneAtDawnWithTheIlluminatorOn)
{
    load_text(kRule);
    // Dusk: darkness 0 to 100 over 30 minutes; then dawn, back to 0 over 30 minutes.
    for (now_ms = 0; now_ms <= 3600000; now_ms += 1000) {
        const double t = static_cast<double>(now_ms) / 1000.0;
        light(t <= 1800 ? t / 18.0 : (3600 - t) / 18.0);
        ASSERT_EQ(step(now_ms), QZCTL_OK);
        if (switches.size() == 1 && now_ms == switches[0].first + 30000) {
            // The reading was 80 at the switch and 43 once settled (darkness 81.2, less
            // 37.5 for the illuminator): the jump of 37 moves the level back to day to 13.
            EXPECT_EQ(ok("daynight"), "daynight: auto; rule: night at 80, day at 50, hold 10 s; now night (back to day "
                                      "at 13); switches in the last hour: 1, since start: 1 (at most 6 automatic ones "
                                      "an hour)");
        }
    }
    ASSERT_EQ(switches.size(), 2u);
    // Night 10 s after the reading first reached 80, at 1441 s (darkness 80.06; at
    // 1440 s the library reads 79.998 as 79). Day 10 s after the illuminated reading
    // fell to 13 or below: at 2628 s (darkness 54, total gain 159) it drops from 19 to
    // 12, the level the library gives all totals from 128 to 159.
    EXPECT_EQ(switches[0], std::make_pair(uint64_t{1451000}, 1));
    EXPECT_EQ(switches[1], std::make_pair(uint64_t{2638000}, 0));
    EXPECT_TRUE(reentered);
    // Day measures nothing: the next dusk goes to night at 80 again.
    EXPECT_EQ(ok("daynight"), "daynight: auto; rule: night at 80, day at 50, hold 10 s; now day (back to night at 80); "
                              "switches in the last hour: 2, since start: 2 (at most 6 automatic ones an hour)");
    EXPECT_EQ(isp<SaturationCfg>().value, 128) << "day is colour again";
}

TEST_F(DayNightTest, TheTextFormOfItsSettings)
{
    const char *expected =
        "expected 'daynight off|auto|day|night', 'daynight rule NIGHT_LEVEL DAY_LEVEL HOLD_S' "
        "(levels 0..100, DAY_LEVEL below NIGHT_LEVEL, HOLD_S 1..3600), 'daynight limit N' (0..60 "
        "automatic switches an hour), 'daynight sources SOURCE...' (gain, sensor, contact, schedule: "
        "the order of preference), 'daynight sensor NIGHT_READING DAY_READING' (0..1000000000) or 'daynight "
        "return measured|probe'";
    const struct {
        const char *line, *refusal; // refusal null: accepted
    } cases[] = {
        {"daynight off", nullptr},
        {"daynight bogus", "daynight: 'bogus' is not a form of it; "},
        {"daynight rule 50 20", "daynight: 'rule' is not a form of it; "},
        {"daynight rule 101 20 5", "daynight: '101' is not a number in range; "},
        {"daynight rule 50 20 0", "daynight: '0' is not a number in range; "},
        {"daynight rule 100 0 3600", nullptr}, // the ranges list machine publishes, at their ends
        {"daynight rule 50 20 3601", "daynight: '3601' is not a number in range; "},
        {"daynight rule 50 20 5", nullptr},
        {"daynight limit", "daynight: 'limit' is not a form of it; "},
        {"daynight auto 5", "daynight: 'auto' is not a form of it; "},
        {"daynight limit 61", "daynight: '61' is not a number in range; "},
        {"daynight limit 60", nullptr},
        {"daynight limit 6", nullptr}, // back to the default
        {"daynight sources", "daynight: 'sources' is not a form of it; "},
        {"daynight sources schedule gain", nullptr},
        {"daynight sensor 20 1000000001", "daynight: '1000000001' is not a number in range; "},
        {"daynight sensor 0 1000000000", nullptr},
        {"daynight return probe", nullptr},
        {"daynight return measured", nullptr},
    };
    for (const auto &c : cases) {
        const Reply r = exec(c.line);
        if (c.refusal == nullptr) {
            EXPECT_EQ(r.status, QZCTL_OK) << c.line << ": " << r.text;
            continue;
        }
        EXPECT_EQ(r.status, QZCTL_REFUSED) << c.line;
        EXPECT_EQ(r.text, std::string(c.refusal) + expected) << c.line;
    }
    // The sources' own refusals name the word; the sensor's thresholds keep a band.
    for (const auto &c :
         {std::make_pair("daynight sources gain lamp", "daynight sources: 'lamp' is not a source: gain, "
                                                       "sensor, contact or schedule"),
          std::make_pair("daynight sources sensor gain sensor", "daynight sources: 'sensor' is named "
                                                                "twice"),
          std::make_pair("daynight sensor 60 60", "daynight: the sensor's day reading 60 must lie above "
                                                  "its night reading 60, or the rule has no hysteresis")}) {
        const Reply r = exec(c.first);
        EXPECT_EQ(r.status, QZCTL_REFUSED) << c.first;
        EXPECT_EQ(r.text, c.second);
    }
    ok("daynight sources gain");
    // "(back to ...)" only while a rule runs; a light reading fed, 0 included, is said.
    EXPECT_EQ(ok("daynight"), "daynight: off; rule: night at 50, day at 20, hold 5 s; now day; switches in the last "
                              "hour: 0, since start: 0 (at most 6 automatic ones an hour)");
    for (int32_t level : {-1, 0, 100}) // -1: back to the gain level
        EXPECT_EQ(qzctl_daynight_feed(ctx, level), QZCTL_OK) << level;
    load_text(kRule);
    EXPECT_EQ(qzctl_daynight_feed(ctx, 0), QZCTL_OK);
    EXPECT_EQ(ok("daynight"), "daynight: auto; rule: night at 80, day at 50, hold 10 s; now day (back to night at 80); "
                              "switches in the last hour: 0, since start: 0 (at most 6 automatic ones an hour); light "
                              "reading 0 fed");
}

TEST_F(DayNightTest, AByHandCommandRestartsTheHold)
{
    load_text("daynight rule 60 30 2\n[night]\ncolor mono\n");
    ASSERT_EQ(qzctl_daynight_feed(ctx, 70), QZCTL_OK);
    ok("daynight auto");
    for (now_ms = 100000; now_ms <= 102000; now_ms += 1000) {
        ASSERT_EQ(step(now_ms), QZCTL_OK);
        EXPECT_EQ(switches.size(), now_ms < 102000 ? 0u : 1u) << now_ms;
    }
}

TEST_F(DayNightTest, ALoadAtNightStaysOnTheNewFilesNight)
{
    // The new file's [night] first among its sections, and after another.
    for (const char *sections :
         {"[night]\nbrightness 30\n[day]\nbrightness 100\n", "[day]\nbrightness 100\n[night]\nbrightness 30\n"}) {
        load_text(kRule);
        ok("daynight night");
        load_text(std::string("daynight rule 80 50 10\ndaynight auto\n") + sections);
        EXPECT_NE(ok("daynight").find("; now night"), std::string::npos) << sections;
        EXPECT_EQ(ok("brightness"), "brightness: 29 (asked 30)") << sections;
    }
}

TEST_F(DayNightTest, TheIlluminatorAloneNeverSwitchesBackToDay)
{
    load_text(kRule);
    light(85);
    for (now_ms = 0; now_ms <= 600000; now_ms += 1000) {
        light(85); // the illuminator, once on, divides what the exposure needs by 8
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    }
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].second, 1);
    EXPECT_EQ(isp<SaturationCfg>().value, 0) << "still night";
}

TEST_F(DayNightTest, FlickerAcrossTheThresholdNeverSwitches)
{
    load_text(kRule);
    for (now_ms = 0; now_ms <= 60000; now_ms += 250) {
        light((now_ms / 500) % 2 == 0 ? 70 : 90); // across 80, every 500 ms
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    }
    EXPECT_TRUE(switches.empty());
}

TEST_F(DayNightTest, AReadingTheApplicationFeedsStandsForTheGain)
{
    load_text(kRule);
    light(0); // the gain says bright day
    ASSERT_EQ(qzctl_daynight_feed(ctx, 95), QZCTL_OK);
    for (now_ms = 0; now_ms <= 12000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(qzctl_daynight_feed(ctx, 101), QZCTL_REFUSED);
}

TEST_F(DayNightTest, AFixedGainStopsAutomaticSwitchingAndSaysWhy)
{
    load_text(kRule);
    ok("ae manual 20000 60");
    light(95);
    EXPECT_EQ(step(0), QZCTL_REFUSED);
    EXPECT_EQ(ok("daynight"), "daynight: auto; rule: night at 80, day at 50, hold 10 s; now day (back to night at "
                              "80); switches in the last hour: 0, since start: 0 (at most 6 automatic ones an hour); "
                              "automatic switching stopped: 'ae manual' fixes the gain, which is then no light meter");
    load_text("daynight auto\n[night]\ncolor mono\n");
    EXPECT_EQ(step(0), QZCTL_REFUSED) << "no rule";
    load_text("daynight rule 80 50 10\ndaynight auto\n");
    EXPECT_EQ(step(0), QZCTL_REFUSED) << "no night profile";
    EXPECT_TRUE(switches.empty());
}

TEST_F(DayNightTest, ByHandFromTheTextFormAndSavedWithTheSettings)
{
    load_text(kRule);
    EXPECT_EQ(ok("daynight night"), "");
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(isp<SaturationCfg>().value, 0);
    light(0);
    EXPECT_EQ(step(100000), QZCTL_OK); // held by hand: the rule does not run
    EXPECT_EQ(switches.size(), 1u);
    EXPECT_EQ(exec("daynight rule 60 60 10").status, QZCTL_REFUSED);
    EXPECT_EQ(exec("daynight rule 80 50 0").status, QZCTL_REFUSED);
    const Reply low = exec("daynight rule 95 90 10");
    EXPECT_EQ(low.status, QZCTL_REFUSED);
    EXPECT_EQ(low.text, "daynight: the [night] exposure's gain ceiling, level 90, is at or below the level 90 that "
                        "returns to day: night would end as soon as it began");
    ok("daynight auto");
    char msg[512];
    ASSERT_EQ(qzctl_save(ctx, dir.file("saved.isp").c_str(), msg, sizeof msg, nullptr), QZCTL_OK) << msg;
    EXPECT_EQ(read_text(dir.file("saved.isp")).substr(read_text(dir.file("saved.isp")).find('\n') + 1),
              "daynight rule 80 50 10\n"
              "daynight auto\n"
              "[night]\n"
              "color mono\n"
              "ae auto 66000 90\n");
}

TEST_F(DayNightTest, LoadingRefusesANightCeilingThatEndsTheNight)
{
    write_text(dir.file("low.isp"), "daynight rule 80 50 10\n[night]\nae auto 66000 40\n");
    char msg[512];
    EXPECT_EQ(qzctl_load(ctx, dir.file("low.isp").c_str(), msg, sizeof msg, nullptr), QZCTL_REFUSED);
    EXPECT_EQ(std::string(msg), dir.file("low.isp") + ":3: the [night] exposure's gain ceiling, level 40, is at or "
                                                      "below the level 50 that returns to day: night would end as "
                                                      "soon as it began");
}

TEST_F(DayNightTest, ABootIntoDarknessGoesToNightAfterTheHold)
{
    light(95); // dark before the layer's first step
    load_text(kRule);
    EXPECT_EQ(qzctl_daynight_due(ctx, 0), 0) << "the first step is due at once";
    for (now_ms = 0; now_ms <= 20000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0], std::make_pair(uint64_t{10000}, 1)) << "the hold runs from the first step";
    const std::string in_use = ok("show in-use");
    EXPECT_NE(in_use.find("daynight night mode auto flips 1 1 limit 6 hold 10"), std::string::npos) << in_use;
}

// Switches within the hour before each switch, the most of them.
size_t most_in_an_hour(const std::vector<std::pair<uint64_t, int>> &switches)
{
    size_t most = 0;
    for (size_t i = 0; i < switches.size(); ++i) {
        size_t n = 0;
        for (size_t j = 0; j <= i; ++j)
            n += switches[i].first - switches[j].first < 3600000u ? 1 : 0;
        most = std::max(most, n);
    }
    return most;
}

TEST_F(DayNightTest, ALightCrossingEveryHoldNeverSwitchesMoreThanTheLimitAnHour)
{
    has_illuminator = false;          // the light alone: it crosses both thresholds by itself
    const uint32_t period_ms = 11000; // the hold, 10 s, and one more
    size_t total = 0;
    for (const uint32_t limit : {6u, 2u, 0u}) {
        switches.clear();
        const uint64_t hours = limit == 6 ? 24 : 3; // the default a whole day, the others a few hours
        load_text("daynight rule 80 50 10\ndaynight limit " + std::to_string(limit) +
                  "\ndaynight auto\n[night]\ncolor mono\nae auto 66000 90\n");
        const uint64_t start = now_ms;
        for (; now_ms < start + hours * 3600000u; now_ms += 1000) {
            light(((now_ms - start) / period_ms) % 2 == 0 ? 95 : 5);
            ASSERT_EQ(step(now_ms), QZCTL_OK);
        }
        EXPECT_LE(most_in_an_hour(switches), limit) << "daynight limit " << limit;
        // Without the limit this light would switch about 327 times an hour.
        if (limit > 0) {
            EXPECT_GE(switches.size(), hours * limit / 8) << "it still switches, held back";
        } else {
            EXPECT_TRUE(switches.empty());
        }
        total += switches.size();
        const std::string in_use = ok("show in-use");
        EXPECT_NE(in_use.find(" flips "), std::string::npos);
        // Appended, not "a" + b: GCC 12 at -O3 takes that for an overlapping copy (-Wrestrict).
        std::string count = " ";
        count.append(std::to_string(total)).append(" limit ").append(std::to_string(limit)).append(" ");
        EXPECT_NE(in_use.find(count), std::string::npos) << "the count since start: " << in_use;
    }
    // Switches by hand are counted, and never refused by the limit.
    const size_t before = switches.size();
    for (const char *mode : {"daynight night", "daynight day", "daynight night"})
        EXPECT_EQ(ok(mode), "");
    EXPECT_EQ(switches.size(), before + 3);
    const std::string in_use = ok("show in-use");
    EXPECT_NE(in_use.find("daynight night mode night flips 3 "), std::string::npos) << in_use;
}

TEST_F(DayNightTest, PastTheLimitEachSwitchNeedsTwiceTheHold)
{
    has_illuminator = false;
    load_text("daynight rule 80 50 10\ndaynight limit 2\ndaynight auto\n[night]\ncolor mono\n");
    // Dark and bright for 100 s each: a switch 10 s into each, until two
    // make the limit; the hour's window then holds, and what follows needs
    // 20 s, 40 s, then 80 s, the most (8 times the hold).
    for (now_ms = 0; now_ms < 6u * 3600000u; now_ms += 1000) {
        light((now_ms / 100000) % 2 == 0 ? 95 : 5);
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    }
    ASSERT_GE(switches.size(), 6u);
    EXPECT_EQ(switches[0].first, 10000u);
    EXPECT_EQ(switches[1].first, 110000u);
    // The third waits for the first to leave the hour's window, and a level
    // held twice the hold: from 3,610 s on, dark from 3,700 s, 20 s later.
    EXPECT_EQ(switches[2].first % 100000, 20000u) << switches[2].first;
    EXPECT_EQ(switches[3].first % 100000, 40000u) << switches[3].first;
    EXPECT_LE(most_in_an_hour(switches), 2u);
    for (size_t i = 4; i < switches.size(); ++i)
        EXPECT_EQ(switches[i].first % 100000, 80000u) << "at most 8 times the hold: " << switches[i].first;
}

// What the state says while the limit holds: the hold doubled, the reading
// fed, and which state holds.
TEST_F(DayNightTest, AtTheLimitTheStateSaysWhatHoldsAndForHowLong)
{
    has_illuminator = false;
    load_text("daynight rule 80 50 10\ndaynight limit 1\ndaynight auto\n[night]\ncolor mono\n");
    ASSERT_EQ(qzctl_daynight_feed(ctx, 95), QZCTL_OK);
    for (now_ms = 0; now_ms <= 10000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    ASSERT_EQ(switches.size(), 1u) << "night after the hold: the limit's one switch";
    for (; now_ms <= 30000; now_ms += 1000) // the same light while the drop is measured: none
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    ASSERT_EQ(qzctl_daynight_feed(ctx, 10), QZCTL_OK);
    for (; now_ms <= 90000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    EXPECT_EQ(switches.size(), 1u) << "the limit holds night";
    const std::string in_use = ok("show in-use");
    EXPECT_NE(in_use.find("daynight night mode auto flips 1 1 limit 1 hold 20 next day 50 fed 10 holding\n"),
              std::string::npos)
        << in_use;
    const std::string state = ok("daynight");
    EXPECT_NE(state.find("; the limit was reached: the next switch needs the level held 20 s"), std::string::npos)
        << state;
    EXPECT_NE(state.find("; light reading 10 fed"), std::string::npos) << state;
    EXPECT_NE(state.find("holding night: 1 automatic switches in the last hour, the limit (daynight limit 1)"),
              std::string::npos)
        << state;
}

// A load restarts the rule from the file's thresholds: the drop measured
// after the switch before it is no more.
TEST_F(DayNightTest, ALoadWhileTheNightSettlesMeasuresNoDrop)
{
    has_illuminator = false;
    load_text(kRule);
    ASSERT_EQ(qzctl_daynight_feed(ctx, 95), QZCTL_OK);
    for (now_ms = 0; now_ms <= 12000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    ASSERT_EQ(switches.size(), 1u);
    load_text(kRule); // at night, while the drop would be measured
    ASSERT_EQ(qzctl_daynight_feed(ctx, 60), QZCTL_OK);
    for (; now_ms <= 40000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    const std::string in_use = ok("show in-use");
    EXPECT_NE(in_use.find(" next day 50 "), std::string::npos) << in_use;
}

// The drop is measured once the hold has passed after the switch, while the
// exposure follows the darker picture; a command that keeps the rule keeps
// the measuring going.
TEST_F(DayNightTest, TheDropIsMeasuredAfterTheHoldWhateverKeepsTheRule)
{
    has_illuminator = false;
    load_text(kRule);
    ASSERT_EQ(qzctl_daynight_feed(ctx, 95), QZCTL_OK);
    for (now_ms = 0; now_ms <= 10000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    ASSERT_EQ(switches.size(), 1u) << "night 10 s after 95";
    ASSERT_EQ(qzctl_daynight_feed(ctx, 80), QZCTL_OK); // the exposure on its way down
    for (now_ms = 11000; now_ms < 20000; now_ms += 1000) {
        ASSERT_EQ(step(now_ms), QZCTL_OK);
        if (now_ms == 15000)
            ok("daynight limit 5"); // the same rule
    }
    ASSERT_EQ(qzctl_daynight_feed(ctx, 70), QZCTL_OK); // where it settled
    for (; now_ms <= 25000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    // 95 at the switch and 70 at its end: 25 off the day threshold of 50.
    const std::string in_use = ok("show in-use");
    EXPECT_NE(in_use.find("daynight night mode auto flips 1 1 limit 5 hold 10 next day 25 fed 70\n"), std::string::npos)
        << in_use;
}

// Automatic switching without what it needs refuses the step and says what is missing.
TEST_F(DayNightTest, AutomaticSwitchingSaysWhatItLacks)
{
    const struct {
        const char *file, *why;
    } cases[] = {
        {"daynight auto\n[night]\ncolor mono\n",
         "; automatic switching needs 'daynight rule NIGHT_LEVEL DAY_LEVEL HOLD_S'"},
        {"daynight rule 80 50 10\ndaynight auto\n", "; automatic switching needs a [night] profile in the settings"},
    };
    for (const auto &c : cases) {
        load_text(c.file);
        EXPECT_EQ(step(1000), QZCTL_REFUSED) << c.file;
        const std::string state = ok("daynight");
        EXPECT_EQ(state.substr(state.size() - strlen(c.why)), c.why) << state;
    }
}

TEST_F(DayNightTest, AStepIsDueOnlyWhileARuleRuns)
{
    EXPECT_EQ(qzctl_daynight_due(ctx, 5000), -1) << "no rule: nothing is due";
    load_text(kRule);
    EXPECT_EQ(qzctl_daynight_due(ctx, 5000), 0);
    ASSERT_EQ(step(5000), QZCTL_OK);
    EXPECT_EQ(qzctl_daynight_due(ctx, 5300), 700);
    EXPECT_EQ(qzctl_daynight_due(ctx, 6000), 0);
    ok("daynight day");
    EXPECT_EQ(qzctl_daynight_due(ctx, 6000), -1) << "held by hand";
    ok("daynight auto");
    EXPECT_EQ(qzctl_daynight_due(ctx, 6000), 0);
}

// A callback that saves and loads settings from inside, whichever way the
// switch began: the callbacks run after every lock of the layer is released.
TEST_F(DayNightTest, TheCallbackMaySaveAndLoadWhateverStartedTheSwitch)
{
    struct Inside {
        qzctl *ctx;
        std::string save_to, load_from;
        std::vector<qzctl_status> results;
        static void on_switch(void *arg, int)
        {
            auto *in = static_cast<Inside *>(arg);
            char msg[512];
            in->results.push_back(qzctl_save(in->ctx, in->save_to.c_str(), msg, sizeof msg, nullptr));
            in->results.push_back(qzctl_load(in->ctx, in->load_from.c_str(), msg, sizeof msg, nullptr));
        }
    } inside{ctx, dir.file("saved.isp"), dir.file("camera.isp"), {}};
    ASSERT_EQ(qzctl_set_daynight_callback(ctx, Inside::on_switch, &inside), QZCTL_OK);
    const std::string rule = "daynight rule 80 50 10\ndaynight auto\n[night]\ncolor mono\n";
    const struct {
        const char *how;
        std::function<void()> start;
    } ways[] = {
        {"a step",
         [&] {
             light(95);
             for (now_ms = 0; now_ms <= 10000; now_ms += 1000)
                 step(now_ms);
         }},
        {"the text form", [&] { ok("daynight night"); }},
        {"a transaction",
         [&] {
             const char *lines[] = {"daynight night", "brightness 90"};
             EXPECT_EQ(qzctl_transact(ctx, QZCTL_POLICY_OPERATE, lines, 2, 0, nullptr, nullptr, 0, nullptr), QZCTL_OK);
         }},
        {"a load",
         [&] {
             write_text(dir.file("night.isp"), "daynight night\n[night]\ncolor mono\n");
             char msg[512];
             StdoutCapture library;
             EXPECT_EQ(qzctl_load(ctx, dir.file("night.isp").c_str(), msg, sizeof msg, nullptr), QZCTL_OK) << msg;
             library.take();
         }},
    };
    for (const auto &w : ways) {
        load_text(rule); // a rule; the callback loads this again
        ok("daynight day");
        ok("daynight auto"); // day, the rule running
        light(0);
        inside.results.clear();
        w.start();
        EXPECT_FALSE(inside.results.empty()) << w.how << ": the callback ran";
        for (const qzctl_status s : inside.results)
            EXPECT_EQ(s, QZCTL_OK) << w.how;
    }
}

} // namespace

// The in-use lines of day/night's sources and the last switch, the time
// given as "at T".
static std::vector<std::string> source_lines(const std::string &in_use)
{
    std::vector<std::string> out;
    std::istringstream in(in_use);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 7, "source ") != 0 && line.compare(0, 9, "switched ") != 0)
            continue;
        const size_t at = line.rfind(" at ");
        if (line[1] == 'w' && at != std::string::npos) {
            line.resize(at + 4); // not replace: GCC 12 at -O3 sees an overlap in it (-Wrestrict)
            line.push_back('T');
        }
        out.push_back(line);
    }
    return out;
}

TEST_F(DayNightTest, EachSourceFailingInTurnFallsBackToTheNextAndSaysSo)
{
    load_text(std::string("daynight sources sensor contact schedule gain\ndaynight sensor 20 60\n") + kRule);
    light(30); // daylight: the gain level reads 29
    struct Case {
        int32_t sensor, contact, schedule; // -1: unreadable
        std::vector<std::string> in_use;
    };
    const Case cases[] = {
        {-1,
         -1,
         -1,
         {"source sensor unreadable in_voltage0_raw: No such file or directory",
          "source contact unreadable gpio 17: held by another program",
          "source schedule unreadable clock not synchronised", "source gain used 29"}},
        {-1,
         -1,
         0,
         {"source sensor unreadable in_voltage0_raw: No such file or directory",
          "source contact unreadable gpio 17: held by another program", "source schedule used 0",
          "source gain standby"}},
        {-1,
         0,
         0,
         {"source sensor unreadable in_voltage0_raw: No such file or directory", "source contact used 0",
          "source schedule standby", "source gain standby"}},
        {400,
         0,
         0,
         {"source sensor used 400", "source contact standby", "source schedule standby", "source gain standby"}},
    };
    for (const Case &c : cases) {
        qzctl_daynight_feed_source(ctx, QZCTL_DN_SENSOR, c.sensor, "in_voltage0_raw: No such file or directory");
        qzctl_daynight_feed_source(ctx, QZCTL_DN_CONTACT, c.contact, "gpio 17: held by another program");
        qzctl_daynight_feed_source(ctx, QZCTL_DN_SCHEDULE, c.schedule, "clock not synchronised");
        ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
        EXPECT_EQ(source_lines(ok("show in-use")), c.in_use) << c.sensor << " " << c.contact << " " << c.schedule;
    }
    // The sensor judges in its own units: at or below 20 for the hold is night,
    // whatever the gain says, and the switch says why.
    qzctl_daynight_feed_source(ctx, QZCTL_DN_SENSOR, 20, nullptr);
    for (int i = 0; i <= 10; ++i)
        ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(source_lines(ok("show in-use")).back(), "switched night source sensor value 20 threshold 20 at T");
    // Day at 60 or more; 59 is still night.
    qzctl_daynight_feed_source(ctx, QZCTL_DN_SENSOR, 59, nullptr);
    for (int i = 0; i <= 20; ++i)
        ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
    EXPECT_EQ(switches.size(), 1u);
    qzctl_daynight_feed_source(ctx, QZCTL_DN_SENSOR, 60, nullptr);
    for (int i = 0; i <= 10; ++i)
        ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
    ASSERT_EQ(switches.size(), 2u);
    // A source that takes over starts its own hold: the contact, dark 5 s
    // before the sensor goes, has held 5 s when it judges, not 10.
    qzctl_daynight_feed_source(ctx, QZCTL_DN_SENSOR, 10, nullptr);
    qzctl_daynight_feed_source(ctx, QZCTL_DN_CONTACT, 1, nullptr);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
    qzctl_daynight_feed_source(ctx, QZCTL_DN_SENSOR, -1, "gone");
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
    EXPECT_EQ(switches.size(), 2u) << "10 s on the contact less one";
    ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
    EXPECT_EQ(switches.size(), 3u);
    // None readable: the step is refused and says each source's reason.
    qzctl_daynight_feed_source(ctx, QZCTL_DN_SENSOR, -1, "in_voltage0_raw: Input/output error");
    qzctl_daynight_feed_source(ctx, QZCTL_DN_CONTACT, -1, "gpio 17: gone\n");
    qzctl_daynight_feed_source(ctx, QZCTL_DN_SCHEDULE, -1, nullptr);
    ok("ae gain 33000 40");
    EXPECT_EQ(step(now_ms += 1000), QZCTL_REFUSED);
    EXPECT_EQ(ok("daynight").substr(ok("daynight").find("no source")),
              "no source can be read: sensor: in_voltage0_raw: Input/output error; contact: gpio 17: gone ; schedule: "
              "unreadable; gain: automatic switching stopped: 'ae gain' fixes the gain, which is then no light meter;");
    EXPECT_EQ(qzctl_daynight_feed_source(ctx, QZCTL_DN_GAIN, 3, nullptr), QZCTL_REFUSED);
    EXPECT_EQ(qzctl_daynight_feed_source(ctx, QZCTL_DN_SENSOR, -2, nullptr), QZCTL_REFUSED);
}

TEST_F(DayNightTest, AContactOrAScheduleSwitchesAfterTheHoldAndTheGainCannotUndoIt)
{
    for (int source : {QZCTL_DN_CONTACT, QZCTL_DN_SCHEDULE}) {
        const char *name = source == QZCTL_DN_CONTACT ? "contact" : "schedule";
        load_text(std::string("daynight sources ") + name + " gain\n" + kRule);
        switches.clear();
        light(0); // bright by the gain: the contact alone judges
        qzctl_daynight_feed_source(ctx, source, 1, nullptr);
        for (int i = 0; i <= 10; ++i)
            ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
        ASSERT_EQ(switches.size(), 1u) << name;
        EXPECT_EQ(source_lines(ok("show in-use")).back(),
                  std::string("switched night source ") + name + " value 1 at T");
        light(100);
        qzctl_daynight_feed_source(ctx, source, 0, nullptr);
        for (int i = 0; i <= 10; ++i)
            ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
        EXPECT_EQ(switches.size(), 2u) << name;
        EXPECT_EQ(switches.back().second, 0);
    }
}

TEST_F(DayNightTest, StagedOutputsMoveBeforeThePictureAndTheLampAfter)
{
    std::vector<std::string> order;
    struct Told {
        std::vector<std::string> *order;
        qzctl *ctx;
    } told{&order, ctx};
    qzctl_set_daynight_staging(
        ctx,
        [](void *arg, int night) {
            auto *t = static_cast<Told *>(arg);
            uint32_t mode = 9;
            QZAdv_Isp_GetColorMode(&mode);
            t->order->push_back(std::string(night ? "filter out" : "lamp off, filter in") + ", colour mode " +
                                std::to_string(mode));
        },
        &told);
    qzctl_set_daynight_callback(
        ctx,
        [](void *arg, int night) {
            auto *t = static_cast<Told *>(arg);
            uint32_t mode = 9;
            QZAdv_Isp_GetColorMode(&mode);
            t->order->push_back(std::string(night ? "lamp on" : "done") + ", colour mode " + std::to_string(mode));
        },
        &told);
    load_text(kRule);
    ASSERT_EQ(qzctl_daynight_feed(ctx, 95), QZCTL_OK);
    for (now_ms = 0; now_ms <= 10000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    const uint32_t colour = 1, mono = 0; // QZAdv_Isp_GetColorMode: 1 colour, 0 monochrome
    EXPECT_EQ(order, (std::vector<std::string>{"filter out, colour mode " + std::to_string(colour)}));
    EXPECT_NE(ok("show in-use").find("daynight day"), std::string::npos) << "the profile waits for the outputs";
    ASSERT_EQ(qzctl_daynight_ready(ctx), QZCTL_OK);
    EXPECT_EQ(order.back(), "lamp on, colour mode " + std::to_string(mono));
    EXPECT_EQ(qzctl_daynight_ready(ctx), QZCTL_OK) << "a second ready is nothing";
    EXPECT_EQ(order.size(), 2u);
    // The night settles with no drop; then outputs that never say ready: the
    // profile follows 5 s after the staging.
    for (now_ms = 11000; now_ms <= 30000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    ASSERT_EQ(qzctl_daynight_feed(ctx, 10), QZCTL_OK);
    uint64_t staged_at = 0;
    for (now_ms = 31000; order.size() < 4 && now_ms <= 60000; now_ms += 1000) {
        ASSERT_EQ(step(now_ms), QZCTL_OK);
        if (order.size() == 3 && staged_at == 0)
            staged_at = now_ms;
    }
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[2], "lamp off, filter in, colour mode " + std::to_string(mono));
    EXPECT_EQ(order[3], "done, colour mode " + std::to_string(colour));
    EXPECT_EQ(now_ms - 1000 - staged_at, 5000u);
    // A switch by command applies at once: only the day/night callback hears it.
    ok("daynight night");
    EXPECT_EQ(order.back(), "lamp on, colour mode " + std::to_string(mono));
    EXPECT_EQ(order.size(), 5u);
    // Staged, then a change of other settings: the switch waits on; new
    // day/night settings give it up, and the state as it stands is told.
    ok("daynight auto");
    ASSERT_EQ(qzctl_daynight_feed(ctx, 95), QZCTL_OK);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
    ASSERT_EQ(qzctl_daynight_feed(ctx, 10), QZCTL_OK);
    for (int i = 0; i < 40 && order.size() < 6; ++i)
        ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order[5], "lamp off, filter in, colour mode " + std::to_string(mono));
    ok("brightness 140");
    ASSERT_EQ(qzctl_daynight_ready(ctx), QZCTL_OK);
    EXPECT_EQ(order.back(), "done, colour mode " + std::to_string(colour)) << "the staged switch outlived brightness";
    ASSERT_EQ(qzctl_daynight_feed(ctx, 95), QZCTL_OK);
    for (int i = 0; i < 40 && order.size() < 8; ++i)
        ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
    ASSERT_EQ(order.size(), 8u);
    EXPECT_EQ(order[7], "filter out, colour mode " + std::to_string(colour));
    ok("daynight rule 85 50 10");
    EXPECT_EQ(order.size(), 9u);
    EXPECT_EQ(order.back(), "done, colour mode " + std::to_string(colour)) << "given up: the outputs back to day";
    EXPECT_NE(ok("show in-use").find("daynight day"), std::string::npos);
}

TEST_F(DayNightTest, ABootReadsTheFedSourceAndStartsInItsModeWithoutPassingThroughTheOther)
{
    const struct {
        int source;
        int32_t value;
        bool night;
        const char *reason; // of the switch to night at the load
    } cases[] = {
        {QZCTL_DN_SENSOR, 5, true, "switched night source sensor value 5 threshold 20 at T"},
        {QZCTL_DN_SENSOR, 20, true, "switched night source sensor value 20 threshold 20 at T"},
        {QZCTL_DN_SENSOR, 21, false, nullptr}, // inside the band: day, as a boot starts
        {QZCTL_DN_SENSOR, 400, false, nullptr},
        {QZCTL_DN_CONTACT, 1, true, "switched night source contact value 1 at T"},
        {QZCTL_DN_CONTACT, 0, false, nullptr},
        {QZCTL_DN_SENSOR, -1, false, nullptr}, // nothing read: the first step judges
    };
    for (const auto &c : cases) {
        load_text("daynight day\n"); // day again; no step has run yet
        switches.clear();
        light(100); // the gain is not judged before the first step
        qzctl_daynight_feed_source(ctx, QZCTL_DN_SENSOR, -1, "not yet read");
        qzctl_daynight_feed_source(ctx, QZCTL_DN_CONTACT, -1, "not yet read");
        qzctl_daynight_feed_source(ctx, c.source, c.value, "not yet read");
        load_text(std::string("daynight sources sensor contact gain\ndaynight sensor 20 60\n") + kRule);
        const std::string in_use = ok("show in-use");
        EXPECT_EQ(in_use.find(c.night ? "daynight night" : "daynight day") != std::string::npos, true)
            << c.source << " " << c.value << "\n"
            << in_use;
        EXPECT_EQ(switches.size(), c.night ? 1u : 0u) << c.source << " " << c.value;
        if (c.night) {
            EXPECT_EQ(source_lines(in_use).back(), c.reason);
        }
    }
    // A file that holds day by hand with a [day] profile is day.
    load_text("daynight day\n[night]\ncolor mono\n[day]\nbrightness 140\n");
    EXPECT_NE(ok("show in-use").find("daynight day mode day"), std::string::npos) << ok("show in-use");
}

TEST_F(DayNightTest, WithProbesTheLampLitGainNeverEndsTheNightAndAStaleProbeFallsBack)
{
    load_text(std::string("daynight return probe\n") + kRule);
    ASSERT_EQ(qzctl_daynight_feed(ctx, 95), QZCTL_OK);
    for (now_ms = 0; now_ms <= 10000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    ASSERT_EQ(switches.size(), 1u);
    // The lamp lights the scene: the live level falls to 20, far below the day
    // level, and the night holds; a probe at 60 is still night, one at 50 is day at once.
    ASSERT_EQ(qzctl_daynight_feed(ctx, 20), QZCTL_OK);
    for (now_ms = 11000; now_ms <= 120000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    EXPECT_EQ(switches.size(), 1u) << "the lamp's light is no dawn";
    EXPECT_EQ(qzctl_daynight_feed_probe(ctx, 60), QZCTL_OK);
    ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
    EXPECT_EQ(switches.size(), 1u);
    EXPECT_EQ(qzctl_daynight_feed_probe(ctx, 50), QZCTL_OK);
    ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
    ASSERT_EQ(switches.size(), 2u) << "a probe is one frame: no hold";
    EXPECT_EQ(source_lines(ok("show in-use")).back(), "switched day source gain value 50 threshold 50 probe at T");
    // Back to night, settled with no drop; then no probe for 30 minutes: the
    // measured return judges, and says so.
    ASSERT_EQ(qzctl_daynight_feed(ctx, 95), QZCTL_OK);
    const uint64_t dusk = now_ms;
    for (; now_ms <= dusk + 30000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    ASSERT_EQ(switches.size(), 3u);
    ASSERT_EQ(qzctl_daynight_feed(ctx, 20), QZCTL_OK);
    for (; now_ms < switches.back().first + 30 * 60 * 1000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    EXPECT_EQ(switches.size(), 3u);
    ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
    EXPECT_NE(ok("daynight").find("no lamp probe for 30 minutes: the measured return judges"), std::string::npos)
        << ok("daynight");
    for (int i = 0; i <= 10; ++i)
        ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
    EXPECT_EQ(switches.size(), 4u) << "level 20 is at or below the measured return, 50";
    EXPECT_EQ(qzctl_daynight_feed_probe(ctx, 101), QZCTL_REFUSED);
}

TEST_F(DayNightTest, ASourceAloneJudgesAloneAndASensorWithoutThresholdsCannotBeRead)
{
    load_text(std::string("daynight sources sensor\n") + kRule);
    light(100); // the gain says night: it is not a source here
    qzctl_daynight_feed_source(ctx, QZCTL_DN_SENSOR, 500, nullptr);
    for (now_ms = 0; now_ms <= 20000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_REFUSED) << "no thresholds";
    EXPECT_EQ(source_lines(ok("show in-use")),
              (std::vector<std::string>{
                  "source sensor unreadable no thresholds: 'daynight sensor NIGHT_READING DAY_READING'"}));
    EXPECT_TRUE(switches.empty());
    ok("daynight sensor 20 60");
    for (now_ms = 21000; now_ms <= 40000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    EXPECT_TRUE(switches.empty()) << "500 is day, whatever the gain";
    EXPECT_EQ(source_lines(ok("show in-use")), (std::vector<std::string>{"source sensor used 500"}));
}

TEST_F(DayNightTest, TheLimitCountsTheAutomaticSwitchesAlone)
{
    load_text(std::string("daynight limit 1\n") + kRule);
    ok("daynight night");
    ok("daynight day");
    ok("daynight auto");
    ASSERT_EQ(qzctl_daynight_feed(ctx, 95), QZCTL_OK);
    for (now_ms = 0; now_ms <= 11000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    EXPECT_EQ(switches.size(), 3u) << "two by hand do not use the one automatic switch an hour";
}

TEST_F(DayNightTest, AProbeIsJudgedOnceAndAProbeOfFullDaylightEndsTheNight)
{
    load_text(std::string("daynight return probe\n") + kRule);
    ASSERT_EQ(qzctl_daynight_feed(ctx, 95), QZCTL_OK);
    for (now_ms = 0; now_ms <= 10000; now_ms += 1000)
        ASSERT_EQ(step(now_ms), QZCTL_OK);
    ASSERT_EQ(switches.size(), 1u);
    ASSERT_EQ(qzctl_daynight_feed(ctx, 20), QZCTL_OK); // lit by the lamp
    EXPECT_EQ(qzctl_daynight_feed_probe(ctx, 60), QZCTL_OK);
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
    EXPECT_EQ(switches.size(), 1u) << "a probe judged stays judged";
    EXPECT_EQ(qzctl_daynight_feed_probe(ctx, 0), QZCTL_OK);
    ASSERT_EQ(step(now_ms += 1000), QZCTL_OK);
    EXPECT_EQ(switches.size(), 2u);
}
