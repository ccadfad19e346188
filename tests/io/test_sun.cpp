// SPDX-License-Identifier: MIT
// Sunrise and sunset against an almanac: the table below was made once with
// Debian's python3-ephem 4.1.4 (horizon -0:50 for the sun's centre, no
// pressure), and is written out, not computed again here.
#include <gtest/gtest.h>
#include <stdio.h>
#include <time.h>

#include <string>

#include "sun.h"

namespace {

// "2027-06-21 03:54:10" as seconds since the epoch, UTC.
int64_t utc(const char *text)
{
    // sscanf stores the calendar year and a month from 1, which the next lines shift to tm's own
    // counting: 2027-06 becomes 127 and 5. timegm then reads the fields as UTC.
    struct tm tm = {};
    sscanf(text, "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&tm));
}

// One place on one date. The times carry their own dates, because east of Greenwich the sunrise
// can fall on the UTC day before. A polar row has an empty set, which is not parsed.
struct Almanac {
    const char *place;
    double latitude, longitude;
    const char *date, *rise, *set; // rise "always up" or "never up" for a polar day or night
};

// Rows near both equinoxes and both solstices. The far longitudes push events over midnight UTC:
// at 100 E the sun of 2027-03-20 rises at 23:24:21 on the 19th, and at 60 S 45 W the sun of
// 2027-12-21 sets at 00:24:08 on the 22nd.
const Almanac kAlmanac[] = {
    {"equator", 0.0, 0.0, "2027-03-20", "2027-03-20 06:04:16", "2027-03-20 18:10:46"},
    {"equator", 0.0, 0.0, "2027-06-21", "2027-06-21 05:58:05", "2027-06-21 18:05:26"},
    {"equator", 0.0, 0.0, "2027-09-23", "2027-09-23 05:49:12", "2027-09-23 17:55:40"},
    {"equator", 0.0, 0.0, "2027-12-21", "2027-12-21 05:54:10", "2027-12-21 18:01:40"},
    {"equator, 100 E", 0.0, 100.0, "2027-03-20", "2027-03-19 23:24:21", "2027-03-20 11:30:51"},
    {"equator, 100 E", 0.0, 100.0, "2027-06-21", "2027-06-20 23:18:01", "2027-06-21 11:25:23"},
    {"equator, 100 E", 0.0, 100.0, "2027-09-23", "2027-09-22 23:09:17", "2027-09-23 11:15:46"},
    {"equator, 100 E", 0.0, 100.0, "2027-12-21", "2027-12-20 23:14:02", "2027-12-21 11:21:32"},
    {"60 N", 60.0, 25.0, "2027-03-20", "2027-03-20 04:22:48", "2027-03-20 16:33:40"},
    {"60 N", 60.0, 25.0, "2027-06-21", "2027-06-21 00:55:43", "2027-06-21 19:47:47"},
    {"60 N", 60.0, 25.0, "2027-09-23", "2027-09-23 04:05:41", "2027-09-23 16:17:51"},
    {"60 N", 60.0, 25.0, "2027-12-21", "2027-12-21 07:21:46", "2027-12-21 13:14:00"},
    {"60 N, 150 E", 60.0, 150.0, "2027-03-20", "2027-03-19 20:03:51", "2027-03-20 08:12:49"},
    {"60 N, 150 E", 60.0, 150.0, "2027-06-21", "2027-06-20 16:35:40", "2027-06-21 11:27:42"},
    {"60 N, 150 E", 60.0, 150.0, "2027-09-23", "2027-09-22 19:44:52", "2027-09-23 07:58:55"},
    {"60 N, 150 E", 60.0, 150.0, "2027-12-21", "2027-12-20 23:01:34", "2027-12-21 04:53:51"},
    {"60 S", -60.0, -45.0, "2027-03-20", "2027-03-20 08:59:36", "2027-03-20 21:13:58"},
    {"60 S", -60.0, -45.0, "2027-06-21", "2027-06-21 12:05:44", "2027-06-21 17:57:51"},
    {"60 S", -60.0, -45.0, "2027-09-23", "2027-09-23 08:45:31", "2027-09-23 21:00:38"},
    {"60 S", -60.0, -45.0, "2027-12-21", "2027-12-21 05:31:53", "2027-12-22 00:24:08"},
    {"78 N", 78.2, 15.6, "2027-03-20", "2027-03-20 04:53:51", "2027-03-20 17:20:21"},
    {"78 N", 78.2, 15.6, "2027-06-21", "always up", ""},
    {"78 N", 78.2, 15.6, "2027-09-23", "2027-09-23 04:33:25", "2027-09-23 17:02:47"},
    {"78 N", 78.2, 15.6, "2027-12-21", "never up", ""},
};

TEST(Sun, RiseAndSetWithinAMinuteOfTheAlmanac)
{
    for (const Almanac &a : kAlmanac) {
        const std::string what = std::string(a.place) + " on " + a.date;
        // The day is named by its midnight in UTC, whatever the longitude.
        const qzio::SunDay d = qzio::sun_day(utc((std::string(a.date) + " 00:00:00").c_str()), a.latitude, a.longitude);
        // Polar rows are settled by kind alone and skip the rest, since their words are no
        // timestamps for utc() to read.
        if (std::string(a.rise) == "always up" || std::string(a.rise) == "never up") {
            EXPECT_EQ(d.kind, a.rise[0] == 'a' ? qzio::SunDay::kAlwaysUp : qzio::SunDay::kAlwaysDown) << what;
            continue;
        }
        // Stops the test on a wrong kind, so the two times are compared only for a day that has
        // both.
        ASSERT_EQ(d.kind, qzio::SunDay::kRisesAndSets) << what;
        // EXPECT_NEAR works on doubles, which hold seconds since the epoch exactly; a difference
        // of 60 seconds still passes.
        EXPECT_NEAR(static_cast<double>(d.rise_s), static_cast<double>(utc(a.rise)), 60.0) << what << ": sunrise";
        EXPECT_NEAR(static_cast<double>(d.set_s), static_cast<double>(utc(a.set)), 60.0) << what << ": sunset";
    }
}

TEST(Sun, APlaceOffTheGlobeHasNoSun)
{
    // Just past the limits of 90 degrees of latitude and 180 of longitude. The answer is the same
    // kind as a polar night's, so the kind alone does not tell the two apart.
    const double places[][2] = {{91.0, 0.0}, {0.0, 181.0}, {-90.5, 0.0}};
    for (const auto &p : places)
        EXPECT_EQ(qzio::sun_day(utc("2027-06-21 00:00:00"), p[0], p[1]).kind, qzio::SunDay::kAlwaysDown) << p[0];
}

} // namespace
