// SPDX-License-Identifier: MIT
// The schedule: fixed local times, the sun with offsets, and no answer
// while the clock is not synchronised.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "schedule.h"

namespace {

// Asks a schedule whether a given moment is night, with fixed times of day, with the sun at a
// place, and with no usable clock. A test gives the Schedule a clock-state function and a rule,
// then passes moments built by utc() to night_at, which answers through night or refuses and fills
// why. The fixture pins the process to UTC, so minutes of the local day and UTC moments agree, and
// puts the old zone back afterwards.
bool synced() { return true; }
bool unsynced() { return false; }

int64_t utc(int y, int mo, int d, int h, int mi)
{
    // Zeroed, so the seconds are 0. tm counts years from 1900 and months from 0: 2027-06-21
    // becomes 127, 5, 21.
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    return static_cast<int64_t>(timegm(&tm));
}

// The local time zone UTC for the fixed times, whatever the machine's.
class ScheduleTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The text is copied into old before setenv, which may invalidate the pointer getenv gave.
        const char *tz = getenv("TZ");
        had = tz != nullptr;
        if (had)
            old = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        // A TZ that was unset is removed again, because an empty TZ is a different setting.
        if (had)
            setenv("TZ", old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool had = false;
    std::string old;
    qzio::Why why{};
};

TEST_F(ScheduleTest, FixedTimesOfTheLocalDayEitherWayRound)
{
    qzio::Schedule s;
    s.set_synced(synced);
    // Minutes after local midnight: 390 is 06:30, where day begins, and 1140 is 19:00, where night
    // begins.
    ASSERT_TRUE(s.fixed(6 * 60 + 30, 19 * 60, why)) << why.text;
    const struct {
        int h, mi;
        bool night;
    } day[] = {{0, 0, true}, {6, 29, true}, {6, 30, false}, {18, 59, false}, {19, 0, true}, {23, 59, true}};
    for (const auto &c : day) {
        // Starts as the wrong answer, so a call that succeeds without writing night fails the
        // test.
        bool night = !c.night;
        ASSERT_TRUE(s.night_at(utc(2027, 6, 21, c.h, c.mi), night, why)) << why.text;
        EXPECT_EQ(night, c.night) << c.h << ":" << c.mi;
    }
    // A night shift: "day" from 22:00 to 05:00.
    ASSERT_TRUE(s.fixed(22 * 60, 5 * 60, why));
    bool night = true;
    ASSERT_TRUE(s.night_at(utc(2027, 6, 21, 23, 0), night, why));
    EXPECT_FALSE(night);
    ASSERT_TRUE(s.night_at(utc(2027, 6, 21, 12, 0), night, why));
    EXPECT_TRUE(night);
    // Equal times leave no day between them, and 1440 is one past the last minute, 1439.
    EXPECT_FALSE(s.fixed(600, 600, why));
    EXPECT_FALSE(s.fixed(1440, 600, why));
}

TEST_F(ScheduleTest, TheSunWithItsOffsetsPolarDaysAndNights)
{
    qzio::Schedule s;
    s.set_synced(synced);
    // 60 N 25 E on 2027-06-21: up 00:55:43, down 19:47:47 UTC (the almanac's).
    ASSERT_TRUE(s.sun(60.0, 25.0, 30, -30, why)) << why.text;
    // The offsets move the day to 01:25:43 until 19:17:47, so 1:20 is night, 1:27 day, 19:16 day
    // and 19:19 night.
    const struct {
        int h, mi;
        bool night;
    } times[] = {{0, 30, true},   {1, 20, true},  {1, 27, false}, {12, 0, false},
                 {19, 16, false}, {19, 19, true}, {23, 0, true}};
    for (const auto &c : times) {
        bool night = !c.night;
        ASSERT_TRUE(s.night_at(utc(2027, 6, 21, c.h, c.mi), night, why)) << why.text;
        EXPECT_EQ(night, c.night) << c.h << ":" << c.mi;
    }
    // 60 N 150 E: its day spans midnight UTC (up 16:35:40 the day before, down 11:27:42).
    ASSERT_TRUE(s.sun(60.0, 150.0, 0, 0, why));
    bool night = true;
    ASSERT_TRUE(s.night_at(utc(2027, 6, 21, 0, 0), night, why));
    EXPECT_FALSE(night);
    ASSERT_TRUE(s.night_at(utc(2027, 6, 21, 14, 0), night, why));
    EXPECT_TRUE(night);
    // 78.2 N: up all of 21 June, down all of 21 December.
    ASSERT_TRUE(s.sun(78.2, 15.6, 0, 0, why));
    ASSERT_TRUE(s.night_at(utc(2027, 6, 21, 23, 0), night, why));
    EXPECT_FALSE(night);
    ASSERT_TRUE(s.night_at(utc(2027, 12, 21, 12, 0), night, why));
    EXPECT_TRUE(night);
    EXPECT_FALSE(s.sun(91.0, 0.0, 0, 0, why));
    EXPECT_FALSE(s.sun(0.0, 0.0, 181, 0, why));
}

TEST_F(ScheduleTest, NoAnswerWhileTheClockIsNotSynchronised)
{
    qzio::Schedule s;
    bool night = false;
    // With no rule set, that is the reason given, although no clock function was set either.
    EXPECT_FALSE(s.night_at(0, night, why));
    EXPECT_EQ(std::string(why.text), "schedule: none is set");
    s.set_synced(unsynced);
    ASSERT_TRUE(s.fixed(360, 1140, why));
    EXPECT_FALSE(s.night_at(utc(2027, 6, 21, 12, 0), night, why));
    EXPECT_EQ(std::string(why.text), "schedule: the clock is not synchronised");
}

} // namespace
