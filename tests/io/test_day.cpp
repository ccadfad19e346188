// SPDX-License-Identifier: MIT
// A whole simulated day for each source: the simulator's scene darkens from
// 17:00 to 19:00 and lightens from 05:00 to 07:00, the layer steps once a
// second on the virtual clock, and the board reads the scene's files and
// moves the filter and the lamp, whose light lowers the gain the exposure
// needs by 8 and lights the scene as the camera sees it.
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "ctl_fixture.h"
#include "tree.h"

namespace {

constexpr int64_t kHourMs = 3600 * 1000;
// 2027-01-04T12:00:00Z: the day starts at noon, in daylight.
constexpr int64_t kNoonS = 1798977600;

// Darkness 0..100 at `ms` after noon (UTC): night from 19:00 to 05:00, the
// ramps two hours long.
uint32_t darkness(int64_t ms)
{
    const int64_t h = (ms / kHourMs + 12) % 24 * kHourMs + ms % kHourMs; // ms since midnight
    if (h < 5 * kHourMs || h >= 19 * kHourMs)
        return 100;
    if (h < 7 * kHourMs)
        return static_cast<uint32_t>(100 - (h - 5 * kHourMs) * 100 / (2 * kHourMs));
    if (h < 17 * kHourMs)
        return 0;
    return static_cast<uint32_t>((h - 17 * kHourMs) * 100 / (2 * kHourMs));
}

// "HH:MM" of `ms` after noon.
std::string clock_of(int64_t ms)
{
    char out[8];
    const int64_t m = (ms / 60000 + 12 * 60) % (24 * 60);
    snprintf(out, sizeof out, "%02d:%02d", static_cast<int>(m / 60), static_cast<int>(m % 60));
    return out;
}

bool clock_synced = true;
bool synced() { return clock_synced; }

class DayTest : public CtlTest, protected ScratchTree {
  protected:
    void SetUp() override
    {
        CtlTest::SetUp();
        ASSERT_TRUE(make());
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_EQ(qzctl_subscribe(ctx, &DayTest::heard, this, &subscription), QZCTL_OK);
    }
    void TearDown() override
    {
        clock_synced = true;
        board.detach();
        CtlTest::TearDown();
        remove();
    }
    static void heard(void *arg, const char *event)
    {
        auto *self = static_cast<DayTest *>(arg);
        // The profile's switch is the picture's: [night] holds "color mono".
        const std::string e = event;
        if (e.compare(0, 16, "changed profile ") == 0)
            self->log.push_back(clock_of(self->now) + " colour" + (e == "changed profile night" ? " mono" : ""));
    }
    // The scene's journal since the last look, into the log.
    void scene_news()
    {
        for (; seen < qz_sim_scene_journal_count(); ++seen) {
            const std::string e = qz_sim_scene_journal_at(seen);
            log.push_back(clock_of(std::stoll(e)) + e.substr(e.find(' ')));
        }
    }
    // Starts the camera at noon with the wiring and the settings given, as a
    // daemon does: the board takes the lines and feeds the sources, the
    // settings load, the outputs follow the layer.
    void boot(const std::string &wiring, const std::string &settings, uint32_t lamp_on_sensor = 0)
    {
        put("sys/bus/iio/devices/iio:device0/in_illuminance_raw", "1000\n");
        for (unsigned gpio : {5u, 20u, 21u})
            put("sys/class/gpio/gpio" + std::to_string(gpio) + "/value", "0\n");
        put("sys/class/pwm/pwmchip0/pwm0/enable", "0\n");
        put("sys/class/pwm/pwmchip0/pwm0/period", "0\n");
        put("sys/class/pwm/pwmchip0/pwm0/duty_cycle", "0\n");
        put("run/.keep", "");
        const qz_sim_scene scene = {root.c_str(),
                                    "/sys/bus/iio/devices/iio:device0/in_illuminance_raw",
                                    "/sys/class/gpio/gpio5/value",
                                    "/sys/class/gpio/gpio20/value",
                                    "/sys/class/gpio/gpio21/value",
                                    "/sys/class/pwm/pwmchip0/pwm0/duty_cycle",
                                    1000000,
                                    1000,
                                    60,
                                    8,
                                    lamp_on_sensor};
        ASSERT_EQ(qz_sim_scene_set(&scene), 0);
        ASSERT_EQ(qz_sim_scene_step(darkness(0), 0), 0);
        put("wiring", "root " + root +
                          "\nlock /run/daynight.lock\nircut pulse 20 21 100\n"
                          "lamp pwm 0 0 1000000 800\n" +
                          wiring);
        qzio::Wiring w{};
        ASSERT_TRUE(qzio::read_wiring((root + "/wiring").c_str(), w, why)) << why.text;
        board.set_schedule_clock(synced);
        ASSERT_TRUE(board.attach(ctx, w, "test_day", kNoonS, nullptr, nullptr, why)) << why.text;
        put("camera.isp",
            "daynight rule 80 50 10\ndaynight auto\n" + settings + "[night]\ncolor mono\nae auto 66000 90\n");
        char msg[512];
        StdoutCapture quiet;
        ASSERT_EQ(qzctl_load(ctx, (root + "/camera.isp").c_str(), msg, sizeof msg, nullptr), QZCTL_OK) << msg;
        quiet.take();
        board.sync(0);
        run_until(0);
    }
    // The camera's loop on the virtual clock, to `end` ms after noon: the
    // scene, the board and the layer, each when due.
    void run_until(int64_t end)
    {
        StdoutCapture quiet;
        while (now <= end) {
            qz_sim_scene_step(darkness(now), static_cast<uint64_t>(now));
            scene_news();
            board.step(now, kNoonS + now / 1000);
            if (qzctl_daynight_due(ctx, static_cast<uint64_t>(now)) == 0)
                qzctl_daynight_step(ctx, static_cast<uint64_t>(now));
            qz_sim_scene_step(darkness(now), static_cast<uint64_t>(now));
            scene_news();
            const int64_t layer = qzctl_daynight_due(ctx, static_cast<uint64_t>(now));
            int64_t next = board.due_ms(now);
            if (layer >= 0 && layer < next)
                next = layer;
            now += next > 0 ? next : next == 0 ? 0 : 1000;
            if (next == 0 && ++same_instant > 8) {
                stuck = now;
                break;
            }
            if (next != 0)
                same_instant = 0;
        }
        quiet.take(); // gtest's own lines too: a failure is told after it
        EXPECT_LT(stuck, 0) << "the loop does not move on at " << stuck;
    }
    std::string in_use() { return ok("show in-use"); }

    qzio::Board board;
    qzio::Why why{};
    int subscription = 0;
    std::vector<std::string> log;
    uint32_t seen = 0, same_instant = 0;
    int64_t now = 0, stuck = -1;
};

// The outputs moved once each way in the safe order, and the times: the
// boot at noon puts the latching filter in; dusk and dawn by the source.
void expect_one_day(const std::vector<std::string> &log, const char *dusk_from, const char *dusk_to,
                    const char *dawn_from, const char *dawn_to)
{
    ASSERT_EQ(log.size(), 7u) << testing::PrintToString(log);
    const char *order[] = {"filter in", "filter out", "colour mono", "lamp 800", "lamp 0", "filter in", "colour"};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(log[i].substr(6), order[i]) << testing::PrintToString(log);
    EXPECT_EQ(log[0].substr(0, 5), "12:00");
    const std::string dusk = log[1].substr(0, 5), dawn = log[4].substr(0, 5);
    EXPECT_TRUE(dusk >= dusk_from && dusk <= dusk_to) << dusk;
    EXPECT_TRUE(dawn >= dawn_from && dawn <= dawn_to) << dawn;
    // The colour waits for the filter's pulse; the lamp for the colour.
    EXPECT_EQ(log[2].substr(0, 5), dusk);
    EXPECT_EQ(log[6].substr(0, 5), dawn);
}

TEST_F(DayTest, TheGainWithTheLampLightingTheSceneReturnsToDayOnlyAtTheRealDawn)
{
    boot("", "");
    run_until(24 * kHourMs);
    // Night at gain level 80 (darkness 80, 18:36); the lamp at 800 per mille
    // then takes some 34 levels off, and the return to day moves down by the
    // drop measured: darkness about 50, 06:00. Without that the lamp's light
    // (level 66 at full darkness) would be inside the band all night.
    expect_one_day(log, "18:30", "18:45", "05:55", "06:05");
    const std::string u = in_use();
    const size_t at = u.find("switched day source gain value ");
    ASSERT_NE(at, std::string::npos) << u;
    const int threshold = atoi(u.c_str() + u.find(" threshold ", at) + 11);
    EXPECT_GT(threshold, 0) << u;
    EXPECT_LT(threshold, 50) << "the day threshold less the drop measured\n" << u;
}

TEST_F(DayTest, ALampProbeJudgesTheReturnToDayWithTheLampOffForAFrame)
{
    boot("probe\n", "daynight return probe\n");
    run_until(24 * kHourMs);
    // The scene's journal: each probe the lamp off and back on within 200 ms,
    // every 10 minutes of the night; the rest is the day's one dusk and dawn.
    std::vector<std::string> moves;
    int64_t last_probe = -1;
    unsigned probes = 0;
    for (uint32_t i = 0; i < qz_sim_scene_journal_count(); ++i) {
        const std::string e = qz_sim_scene_journal_at(i);
        const int64_t at = std::stoll(e);
        const char *next = qz_sim_scene_journal_at(i + 1);
        if (e.find(" lamp 0") != std::string::npos && next != nullptr &&
            std::string(next).find(" lamp 800") != std::string::npos && std::stoll(next) - at <= 200) {
            EXPECT_EQ(std::stoll(next) - at, 200) << e;
            if (last_probe >= 0) {
                EXPECT_EQ(at - last_probe, 600 * 1000) << e;
            }
            last_probe = at;
            ++probes;
            ++i;
            continue;
        }
        moves.push_back(clock_of(at) + e.substr(e.find(' ')));
    }
    EXPECT_GE(probes, 60u) << "from 18:37 to 06:00, every 10 minutes";
    ASSERT_EQ(moves.size(), 5u) << testing::PrintToString(moves);
    EXPECT_EQ(moves[1].substr(6), "filter out");
    EXPECT_EQ(moves[3].substr(6), "lamp 0");
    // Judged on a frame without the lamp: at or below level 50 (darkness 50,
    // 06:00), on the first probe after it.
    const std::string dawn = moves[3].substr(0, 5);
    EXPECT_TRUE(dawn >= "06:00" && dawn <= "06:11") << dawn;
    const std::string u = in_use();
    EXPECT_NE(u.find(" threshold 50 probe at "), std::string::npos) << u;
}

// The source lines of show in-use.
std::vector<std::string> sources_in_use(const std::string &in_use)
{
    std::vector<std::string> out;
    for (size_t at = 0; (at = in_use.find("\nsource ", at)) != std::string::npos; ++at)
        out.push_back(in_use.substr(at + 1, in_use.find('\n', at + 1) - at - 1));
    return out;
}

TEST_F(DayTest, EachSourceFailingInTurnFallsBackAndShowInUseSaysWhy)
{
    const std::string sensor = "/sys/bus/iio/devices/iio:device0/in_illuminance_raw";
    boot("sensor " + sensor + "\ncontact 5\nschedule fixed 06:00 18:00\n",
         "daynight sources sensor contact schedule gain\ndaynight sensor 20 60\n");
    run_until(2000);
    EXPECT_EQ(sources_in_use(in_use()), (std::vector<std::string>{"source sensor used 1000", "source contact standby",
                                                                  "source schedule standby", "source gain standby"}));
    qz_sim_scene_set(nullptr); // the scene writes the files no more
    const std::string path = root + sensor;
    const struct {
        const char *what;
        std::function<void()> fault;
        std::vector<std::string> in_use;
    } faults[] = {
        {"the sensor's file gone",
         [&] { ::remove(path.c_str()); },
         {"source sensor unreadable " + path + ": No such file or directory", "source contact used 0",
          "source schedule standby", "source gain standby"}},
        {"the sensor's file unreadable",
         [&] { mkdir(path.c_str(), 0755); },
         {"source sensor unreadable " + path + ": Is a directory", "source contact used 0", "source schedule standby",
          "source gain standby"}},
        {"the contact's line taken (not exported)",
         [&] { ::remove((root + "/sys/class/gpio/gpio5/value").c_str()); },
         {"source sensor unreadable " + path + ": Is a directory",
          "source contact unreadable " + root + "/sys/class/gpio/gpio5/value: No such file or directory",
          "source schedule used 0", "source gain standby"}},
        {"the clock not synchronised",
         [&] { clock_synced = false; },
         {"source sensor unreadable " + path + ": Is a directory",
          "source contact unreadable " + root + "/sys/class/gpio/gpio5/value: No such file or directory",
          "source schedule unreadable schedule: the clock is not synchronised", "source gain used 0"}},
    };
    for (const auto &f : faults) {
        f.fault();
        run_until(now + 2000);
        EXPECT_EQ(sources_in_use(in_use()), f.in_use) << f.what;
    }
}

struct SourceDay {
    const char *name, *wiring, *settings;
    const char *dusk_from, *dusk_to, *dawn_from, *dawn_to;
    const char *dawn_reason;
};

class SourceDayTest : public DayTest, public testing::WithParamInterface<SourceDay> {};

TEST_P(SourceDayTest, OneDuskAndOneDawn)
{
    const SourceDay &c = GetParam();
    boot(c.wiring, c.settings);
    run_until(24 * kHourMs);
    expect_one_day(log, c.dusk_from, c.dusk_to, c.dawn_from, c.dawn_to);
    EXPECT_NE(in_use().find(c.dawn_reason), std::string::npos) << in_use();
}

INSTANTIATE_TEST_SUITE_P(EachSource, SourceDayTest,
                         testing::Values(
                             // A shielded light sensor: 1000 in daylight, halved every 12.5 of
                             // darkness; night at 20 (darkness 70.6, 18:25), day at 60 (50.7, 05:59).
                             SourceDay{"sensor",
                                       "sensor /sys/bus/iio/devices/iio:device0/in_illuminance_raw average 4\n",
                                       "daynight sources sensor gain\ndaynight sensor 20 60\n", "18:24", "18:30",
                                       "05:58", "06:03", "switched day source sensor value 6"},
                             // The illuminator's contact closes at darkness 60 (18:12) and opens below it (05:48).
                             SourceDay{"contact", "contact 5\n", "daynight sources contact gain\n", "18:12", "18:13",
                                       "05:48", "05:49", "switched day source contact value 0 at "},
                             SourceDay{"schedule", "schedule fixed 06:10 18:20\n", "daynight sources schedule gain\n",
                                       "18:20", "18:21", "06:10", "06:11", "switched day source schedule value 0 at "}),
                         [](const testing::TestParamInfo<SourceDay> &i) { return std::string(i.param.name); });

} // namespace
