// Day and night: the [night] profile (and [day], or the base) chosen from the
// gain level, or from a light reading the application feeds.
#ifndef QZADV_CTL_DAYNIGHT_H
#define QZADV_CTL_DAYNIGHT_H

#include "history.h"

namespace qzctl_impl {

enum : uint8_t { kDnOff, kDnAuto, kDnDay, kDnNight };

struct DayNight {
    // Settings: "daynight rule NIGHT_AT DAY_AT HOLD_S" and "daynight off|auto|day|night".
    bool has_rule;
    uint32_t night_at, day_at, hold_s; // gain levels 0..100, seconds
    uint8_t mode;
    // State.
    bool night;                // the night profile is in force
    uint32_t to_night, to_day; // the thresholds as read: to_day less the night's drop
    bool pending;              // the level is past the threshold, since `since`
    uint64_t since;
    bool settling; // after going to night, until settle_until: the drop is measured then
    uint64_t settle_until;
    uint32_t level_before; // the reading at the switch to night
    int32_t fed;           // a light reading the application fed, or -1: the gain level
    qzctl_daynight_fn callback;
    void *callback_arg;
    char why[192]; // why the last step did not run
};

// "off", "auto", "day", "night".
const char *daynight_mode_name(uint8_t mode);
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
// Under the lock: the profile of day or night in force, and the state.
Result switch_daynight(qzctl &ctx, bool night, Out &out);
// Under the lock: the day/night settings a load or a transaction staged
// become the layer's (the profile of day or night is in force already); a
// load starts the rule afresh, a transaction keeps its state where the rule
// stays the same.
void adopt_daynight(qzctl &ctx, const DayNight &next, bool from_file);
// Under the lock: one step of the rule at `now_ms` (qzctl_daynight_step).
Result step_daynight(qzctl &ctx, uint64_t now_ms);

} // namespace qzctl_impl

#endif // QZADV_CTL_DAYNIGHT_H
