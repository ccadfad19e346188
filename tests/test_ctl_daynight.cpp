// Day and night on the virtual clock: the simulated light drives
// AeStatus.total_gain, the layer steps once a second, and the application's
// callback turns an illuminator on at night that divides the gain by 8.
//
// On the full simulated sensor the gain level rises 12.5 per doubling of the
// total gain: 64 is level 0, 16384 level 100.
#include <math.h>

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
        self->illuminator = night != 0;
        // Calling back into the layer from the callback works.
        char out[512];
        self->reentered = qzctl_exec(self->ctx, "daynight", out, sizeof out, nullptr) == QZCTL_OK;
    }
    TempDir dir;
    uint64_t now_ms = 0;
    bool illuminator = false;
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
                                      "at 13)");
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
    EXPECT_EQ(ok("daynight"), "daynight: auto; rule: night at 80, day at 50, hold 10 s; now day (back to night at 80)");
    EXPECT_EQ(isp<SaturationCfg>().value, 128) << "day is colour again";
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
                              "80); automatic switching stopped: 'ae manual' fixes the gain, which is then no light "
                              "meter");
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

} // namespace
