/* SPDX-License-Identifier: MIT */
// Day and night: the [night] profile (and [day], or the base) chosen from the
// gain level, or from a light reading the application feeds.
#ifndef QZADV_CTL_DAYNIGHT_H
#define QZADV_CTL_DAYNIGHT_H

#include <stdint.h>

#include "history.h"
#include "qzadv_isp_ctl.h"
#include "text.h"

namespace qzctl_impl {

enum : uint8_t { kDnOff, kDnAuto, kDnDay, kDnNight };

// Automatic switches allowed in any 60 minutes, unless "daynight limit N" says.
constexpr uint32_t kDefaultFlipLimit = 6;
constexpr uint32_t kFlipLimitMax = 60;
// Switches remembered for the count of the last hour (the limit's own are
// at most kFlipLimitMax; switches by hand come on top).
constexpr uint32_t kFlipsKept = 128;
constexpr uint64_t kHourMs = 3600u * 1000u;
// Past the limit the hold doubles with each further switch, up to this many times.
constexpr uint32_t kBackoffMax = 8;
// A rule in force is stepped once a second.
constexpr uint64_t kStepMs = 1000;

// "daynight rule NIGHT_AT DAY_AT HOLD_S": gain levels 0..100, seconds.
struct Rule {
    bool set; // a rule was given
    uint32_t night_at, day_at, hold_s;
};
inline bool same_levels(const Rule &a, const Rule &b)
{
    return a.set == b.set && a.night_at == b.night_at && a.day_at == b.day_at;
}
inline bool same_rule(const Rule &a, const Rule &b) { return same_levels(a, b) && a.hold_s == b.hold_s; }

// What judges the light, in the order of QZCTL_DN_GAIN ... QZCTL_DN_SCHEDULE.
enum : uint8_t { kSrcGain, kSrcSensor, kSrcContact, kSrcSchedule, kSourceCount };
// How the gain's return to day leaves the lamp's light out: by the drop
// measured after the switch, or by frames read with the lamps off.
enum : uint8_t { kReturnMeasured, kReturnProbe };
constexpr uint32_t kSensorMax = 1000000000; // a light sensor's raw reading, in its own units
// "daynight sources SOURCE..." (the order of preference, gain alone unless
// said) and "daynight sensor NIGHT_READING DAY_READING".
struct Sources {
    uint8_t order[kSourceCount];
    uint8_t count; // 0: the gain alone, as no line says
    bool sensor_set;
    uint32_t sensor_night_at, sensor_day_at; // night at or below the first, day at or above the second
    uint8_t return_by;                       // "daynight return measured|probe": kReturnMeasured unless said
};
// A source's reading as the application fed it (the gain's as the last step
// read it): at least 0, or -1 and why it cannot be read.
struct Reading {
    int32_t value;
    char why[128];
};
// Why the last switch was made.
struct Reason {
    bool set, automatic, night;
    bool probe; // the gain read with the lamps off
    uint8_t source;
    int32_t value;
    uint32_t threshold; // the sensor's and the gain's; the contact and the schedule say night or day
    int64_t at_s;       // the wall clock's seconds since 1970, UTC
};

struct DayNight {
    // Settings: "daynight rule ...", "daynight limit N" and "daynight off|auto|day|night".
    Rule rule;
    uint32_t limit; // automatic switches in any 60 minutes
    uint8_t mode;
    Sources sources;
    // State.
    bool night;                // the night profile is in force
    uint32_t to_night, to_day; // the thresholds as read: to_day less the night's drop
    bool pending;              // the level is past the threshold, since `since`
    uint64_t since;
    bool settling; // after going to night, until settle_until: the drop is measured then
    uint64_t settle_until;
    uint32_t level_before; // the reading at the switch to night
    int32_t fed;           // a light reading the application fed, or -1: the gain level
    Reading readings[kSourceCount];
    uint8_t used;      // the source the last step judged by; kSourceCount: none could be read
    uint8_t judging;   // the source the pending reading is of
    Reason reason;     // of the last switch
    int32_t probe;     // a gain level read with the lamps off, not yet judged, or -1
    uint64_t probe_at; // the last step's time when the last came (or the night began)
    // A switch the application's outputs make ready before its profile
    // applies (qzctl_set_daynight_staging): to night or day, since staged_at.
    bool staged, staged_night;
    bool resync; // a staged switch was given up: "switched" tells the state as it stands
    uint64_t staged_at;
    qzctl_daynight_fn staging;
    void *staging_arg;
    // The switches: when each was made (the `now_ms` of its step, or of the
    // last step for one by hand), in a ring of the latest; automatic ones in
    // a ring of their own for the limit.
    uint64_t flips[kFlipsKept];
    uint64_t auto_flips[kFlipLimitMax];
    uint32_t flip_count, auto_count; // ever made; the rings hold the latest
    uint32_t backoff;                // the hold is hold_s times this: 1, 2, 4, 8
    bool limited;                    // the limit was reached: further switches back off
    bool stepped;                    // a step has run
    uint64_t last_step;              // its now_ms
    qzctl_daynight_fn callback;
    void *callback_arg;
    char why[640]; // why the last step did not run: with sources, each one's reason
};

// "off", "auto", "day", "night".
const char *daynight_mode_name(uint8_t mode);
// Day/night's settings as a client shows them: the word after "daynight"
// (null for the mode itself) and the argument, with its range and labels.
// parse_daynight takes its ranges from here.
struct SettingArg {
    const char *form;
    ArgDef arg;
    bool has_default; // what holds while no line sets it: a number, or the index of its word
    uint32_t default_value;
};
constexpr unsigned kDayNightArgCount = 8;
extern const SettingArg kDayNightArgs[kDayNightArgCount];
constexpr const char *kDayNightLabel = "Day/night";
// "daynight ..." less the reading, into `d`.
Result parse_daynight(const Words &w, DayNight &d, Out &out);
// The settings lines: "daynight rule ...", "daynight MODE".
void write_daynight_settings(const DayNight &d, Out &out);
// The state, for a person ("daynight" alone) and as machine lines.
void write_daynight_state(const DayNight &d, Out &out);
void write_daynight_in_use(const DayNight &d, Out &out);
// Refuses a rule under which a [night] profile's gain ceiling would end the
// night at once; the message names `path` and the line, or with a null path
// the command.
Result check_night_ceiling(const Profiles &p, const DayNight &d, const char *path, Out &out);
// Under the lock: "daynight ..." from the text form.
Result daynight_command(qzctl &ctx, const Words &w, Out &out);
// Under the lock: the profile of day or night in force, and the state; a
// switch is counted, as automatic or by hand.
Result switch_daynight(qzctl &ctx, bool night, bool automatic, Out &out);
// Under the lock: the milliseconds until a step is due at `now_ms`, or -1.
int64_t daynight_due(const qzctl &ctx, uint64_t now_ms);
// Switches within the hour before the last step: all of them, or the automatic ones.
uint32_t flips_in_hour(const DayNight &d, bool automatic_only);
// Under the lock: the day/night settings a load or a transaction staged
// become the layer's (the profile of day or night is in force already); a
// load starts the rule afresh, a transaction keeps its state where the rule
// stays the same.
void adopt_daynight(qzctl &ctx, const DayNight &next, bool from_file);
// Under the lock: one step of the rule at `now_ms` (qzctl_daynight_step).
Result step_daynight(qzctl &ctx, uint64_t now_ms);
// Before the first step: whether the first source fed (the gain is not
// judged before the exposure settles) reads night, and its reason.
bool boot_reads_night(const DayNight &d, Reason &r);
// Under the lock: the staged switch made, once the outputs are ready.
Result finish_staged(qzctl &ctx);
// "gain", "sensor", "contact", "schedule"; "measured", "probe".
const char *source_name(uint8_t source);
const char *return_name(uint8_t method);
// The reason of the last switch: "source sensor value 12 threshold 20 at
// 2027-01-04T01:02:03Z", or "by command at ...".
void write_reason(const Reason &r, Out &out);

} // namespace qzctl_impl

#endif // QZADV_CTL_DAYNIGHT_H
