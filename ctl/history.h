/* SPDX-License-Identifier: MIT */
// The history of commands and the profiles. A control's state is the last
// command of each form that still shapes a field, in the order applied: the
// base settings hold those changed since start-up, each profile ("[night]")
// those of its section, and a switch between them sets only what differs.
#ifndef QZADV_CTL_HISTORY_H
#define QZADV_CTL_HISTORY_H

#include <stdint.h>

#include "control.h"
#include "qzadv_isp_ctl.h"
#include "text.h"

namespace qzctl_impl {

struct Entry {
    Command cmd;
    uint32_t seq; // the order applied, across the base and the profiles
};

struct Settings {
    char name[QZCTL_PROFILE_NAME_MAX + 1]; // "" for the base settings
    uint32_t count;
    Entry entries[kMaxEntries]; // in the order applied
    uint32_t line[kMaxEntries]; // the file line each came from, 0 if none
};

// A base and its profiles, with the profile in force.
struct Profiles {
    Settings sets[1 + QZCTL_PROFILES_MAX]; // sets[0] the base, sets[1 + i] profile i
    uint32_t count;                        // profiles
    int active;                            // the profile in force, or -1: the base alone
};

// Copies what is in use: the name and the entries below `count` (the rest
// is never read), so that keeping the settings costs what they hold.
void copy_used(Settings &to, const Settings &from);
void copy_used(Profiles &to, const Profiles &from);

// Records `c` as the last command of its form, after every other: the
// control's own rule where it has one (saturation and colour).
void remember(Settings &s, const Command &c, uint32_t seq, uint32_t line = 0);
// The plain rule: the command replaces the one of its form.
void remember_plain(Settings &s, const Command &c, uint32_t seq, uint32_t line);
void drop_entry(Settings &s, uint32_t at);
bool has_control(const Settings &s, uint8_t control);
bool has_group(const Settings &s, uint8_t group);
void forget_control(Settings &s, uint8_t control);
// The entries of one group, in order.
bool same_group_entries(const Settings &a, const Settings &b, uint8_t group);
// Puts `e` before every other entry (a setting older than them all).
void prepend(Settings &s, const Entry &e);
// The last command of a control in `s`, or null.
const Entry *last_of(const Settings &s, uint8_t control);

// The settings that shape `control`: the active profile's when it sets the
// control's group, else the base's.
const Settings &settings_for(const Profiles &p, int active, uint8_t control);
inline const Settings &settings_for(const Profiles &p, uint8_t control) { return settings_for(p, p.active, control); }
Settings &settings_for(Profiles &p, uint8_t control);
int find_profile(const Profiles &p, const char *name); // its index, or -1

// Under the lock: makes the ISP hold `c` (its control's apply operation) and,
// for the exposure, white balance and tone curve, records it in the history
// of what the ISP holds (qzctl::applied).
Result apply_command(qzctl &ctx, const Command &c, Out &out, uint32_t before = UINT32_MAX);

// Under the lock: makes the ISP hold `sets` with profile `active` in force
// for every group whose settings differ from those in force now, and makes
// them the layer's (`sets` may be the layer's own: a profile switch). The
// groups that can be put back go first, ae, awb and ltm last. On a failure
// it stops there; `failed_line` (may be null) names the entry's file line.
Result switch_to(qzctl &ctx, const Profiles &sets, int active, Out &out, uint32_t *failed_line);

// The order in which the groups are applied: every group the public calls
// can put back, then those they cannot.
extern const uint8_t kApplyOrder[];
extern const size_t kApplyOrderCount;

} // namespace qzctl_impl

#endif // QZADV_CTL_HISTORY_H
