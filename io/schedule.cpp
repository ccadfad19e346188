// SPDX-License-Identifier: MIT
#include "schedule.h"

#include <stdio.h>
#include <sys/timex.h>
#include <time.h>

#include "sun.h"

namespace qzio {

bool Schedule::clock_synced()
{
    // Zeroed modes make adjtimex a plain read that changes nothing. A failed call counts as not
    // synchronised.
    struct timex t = {};
    const int state = adjtimex(&t);
    return state >= 0 && state != TIME_ERROR && (t.status & STA_UNSYNC) == 0;
}

bool Schedule::fixed(uint32_t day_at, uint32_t night_at, Why &why)
{
    // Equal times are refused because the wrapped test in night_at() would then be true at every
    // minute and night would never come.
    if (day_at >= 1440 || night_at >= 1440 || day_at == night_at) {
        snprintf(why.text, sizeof why.text,
                 "schedule: day at %u and night at %u minutes of the day: two different times "
                 "0..1439",
                 static_cast<unsigned>(day_at), static_cast<unsigned>(night_at));
        return false;
    }
    kind_ = kFixed;
    day_at_ = day_at;
    night_at_ = night_at;
    return true;
}

bool Schedule::sun(double latitude, double longitude, int32_t rise_offset_min, int32_t set_offset_min, Why &why)
{
    const bool offsets =
        rise_offset_min >= -180 && rise_offset_min <= 180 && set_offset_min >= -180 && set_offset_min <= 180;
    // Written as a negated "inside the range", so that a NaN, which fails every comparison, is
    // refused too.
    if (!(latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0) || !offsets) {
        snprintf(why.text, sizeof why.text,
                 "schedule: latitude -90..90, longitude -180..180 (degrees) and offsets of at most 180 minutes");
        return false;
    }
    kind_ = kSun;
    lat_ = latitude;
    lon_ = longitude;
    rise_off_ = rise_offset_min;
    set_off_ = set_offset_min;
    return true;
}

// `night` is left as it was whenever this returns false.
bool Schedule::night_at(int64_t now_s, bool &night, Why &why) const
{
    if (kind_ == kNone) {
        snprintf(why.text, sizeof why.text, "schedule: none is set");
        return false;
    }
    if (!synced_()) {
        snprintf(why.text, sizeof why.text, "schedule: the clock is not synchronised");
        return false;
    }
    if (kind_ == kFixed) {
        const time_t t = static_cast<time_t>(now_s);
        struct tm local;
        if (localtime_r(&t, &local) == nullptr) {
            snprintf(why.text, sizeof why.text, "schedule: the local time is unknown");
            return false;
        }
        const uint32_t m = static_cast<uint32_t>(local.tm_hour * 60 + local.tm_min);
        // The start is inclusive, the end exclusive. Day 360 to 1080 makes minute 1080 night. Day
        // 1200 to 300 wraps past midnight, so minute 60 is day by the second half of the test.
        const bool day = day_at_ < night_at_ ? m >= day_at_ && m < night_at_ : m >= day_at_ || m < night_at_;
        night = !day;
        return true;
    }
    // A polar day or night holds the whole UTC date. Else day within any
    // solar day's span around now (the UTC date's and its neighbours': far
    // east or west a day's span crosses midnight UTC).
    const int64_t date = now_s - ((now_s % 86400) + 86400) % 86400;
    const SunDay today = sun_day(date, lat_, lon_);
    // Offsets play no part here, as there is no sunrise or sunset to shift.
    if (today.kind != SunDay::kRisesAndSets) {
        night = today.kind == SunDay::kAlwaysDown;
        return true;
    }
    // At longitude 180 solar noon falls near 00:00 UTC, so at an equinox 20:00 UTC lies in the
    // span of the next date, not of its own.
    for (int64_t d = date - 86400; d <= date + 86400; d += 86400) {
        const SunDay s = d == date ? today : sun_day(d, lat_, lon_);
        // Offsets turn from minutes to seconds: -30 on the rise starts day 1800 s before sunrise.
        // A neighbouring date without a sunrise is skipped, since its times are left at zero.
        if (s.kind == SunDay::kRisesAndSets && now_s >= s.rise_s + rise_off_ * 60 && now_s < s.set_s + set_off_ * 60) {
            night = false;
            return true;
        }
    }
    // Outside all three spans the sun is down.
    night = true;
    return true;
}

} // namespace qzio
