// SPDX-License-Identifier: MIT
// Day and night: the [night] profile (and [day], or the base) chosen from
// the gain level, the share of the sensor's gain range in use (0..100, the
// logarithm of the total gain), or from a light reading the application feeds.
//
// The rule: night once the level has stayed at or above the night threshold
// for the hold time, day once it has stayed at or below the day threshold as
// long. Both thresholds are the light as the day settings see it. Going to
// night moves the reading (monochrome, a longer exposure ceiling, and above
// all the IR illuminator the application turns on), so after that switch the
// level is left to settle for the hold time and the drop it made is measured:
// the threshold back to day moves down by that drop. Day returns when the
// light without the night's help has reached the day threshold, and the
// reading, once the illuminator is off again, lies inside the hysteresis band,
// short of the night threshold.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "context.h"
#include "events.h"
#include "transaction.h"

namespace qzctl_impl {

namespace {

const char *const kModes[] = {"off", "auto", "day", "night"};
const char *const kSources[kSourceCount] = {"gain", "sensor", "contact", "schedule"};
// A staged switch whose outputs never say ready applies its profile after this.
constexpr uint64_t kStagedMaxMs = 5000;
// Past this without a lamp probe, the measured return judges (a probe comes every 10 minutes).
constexpr uint64_t kProbeStaleMs = 30u * 60u * 1000u;
const char *const kReturns[] = {"measured", "probe"};

uint8_t position_of(const Sources &s, uint8_t source)
{
    for (uint8_t i = 0; i < s.count; ++i)
        if (s.order[i] == source)
            return i;
    return s.count;
}

// Why a source passed over cannot judge: the reason fed, or the sensor's
// missing thresholds (its reading kept for when they come).
const char *unreadable_why(const DayNight &d, uint8_t src)
{
    if (src == kSrcSensor && !d.sources.sensor_set && d.readings[src].value >= 0)
        return "no thresholds: 'daynight sensor NIGHT_READING DAY_READING'";
    return d.readings[src].why;
}

int find_source(const char *w)
{
    for (int i = 0; i < kSourceCount; ++i)
        if (strcmp(kSources[i], w) == 0)
            return i;
    return -1;
}

int find_mode(const char *w)
{
    for (int i = 0; i < 4; ++i)
        if (strcmp(kModes[i], w) == 0)
            return i;
    return -1;
}

// The exposure form in force: 0 auto, 1 time, 2 gain, 3 manual; -1 as at start-up.
int ae_form(const qzctl &ctx)
{
    const Entry *last = last_of(settings_for(ctx.profiles, kAe), kAe);
    return last != nullptr ? last->cmd.form : -1;
}

} // namespace

// Levels are the gain level (0..100); the mode's words are kModes'.
const SettingArg kDayNightArgs[kDayNightArgCount] = {
    {nullptr,
     {"MODE", "off|auto|day|night", 0, 3, Offered::kAny, Role::kValue, "-", "Day/night mode", "",
      "Off|Automatic|Day|Night"},
     true,
     kDnOff},
    {"rule",
     {"NIGHT_LEVEL", nullptr, 0, 100, Offered::kAny, Role::kValue, "level", "Night threshold", "", nullptr},
     false,
     0},
    {"rule",
     {"DAY_LEVEL", nullptr, 0, 100, Offered::kAny, Role::kValue, "level", "Day threshold", "", nullptr},
     false,
     0},
    {"rule", {"HOLD_S", nullptr, 1, 3600, Offered::kAny, Role::kValue, "s", "Hold", "s", nullptr}, false, 0},
    {"limit",
     {"N", nullptr, 0, kFlipLimitMax, Offered::kAny, Role::kValue, "-", "Automatic switches an hour, at most", "",
      nullptr},
     true,
     kDefaultFlipLimit},
    {"sensor",
     {"NIGHT_READING", nullptr, 0, kSensorMax, Offered::kAny, Role::kValue, "-", "Light sensor's night reading", "",
      nullptr},
     false,
     0},
    {"sensor",
     {"DAY_READING", nullptr, 0, kSensorMax, Offered::kAny, Role::kValue, "-", "Light sensor's day reading", "",
      nullptr},
     false,
     0},
    {"return",
     {"METHOD", "measured|probe", 0, 1, Offered::kAny, Role::kValue, "-", "Return to day judged by", "",
      "The drop measured|A lamp probe"},
     true,
     kReturnMeasured},
};

const char *source_name(uint8_t source) { return kSources[source]; }
const char *return_name(uint8_t method) { return kReturns[method]; }

void write_reason(const Reason &r, Out &out)
{
    if (r.automatic) {
        out.addf("source %s value %d", kSources[r.source], static_cast<int>(r.value));
        if (r.source == kSrcGain || r.source == kSrcSensor)
            out.addf(" threshold %u", static_cast<unsigned>(r.threshold));
        if (r.probe)
            out.add(" probe"); // read with the lamps off
    } else {
        out.add("by command");
    }
    // gmtime_r formats from the caller's buffer: no allocation, no shared state.
    const time_t t = static_cast<time_t>(r.at_s);
    struct tm tm;
    char at[32];
    if (gmtime_r(&t, &tm) != nullptr && strftime(at, sizeof at, "%Y-%m-%dT%H:%M:%SZ", &tm) > 0)
        out.addf(" at %s", at);
}

const char *daynight_mode_name(uint8_t mode) { return kModes[mode]; }

void write_daynight_state(const DayNight &d, Out &out)
{
    out.addf("daynight: %s", kModes[d.mode]);
    if (d.rule.set)
        out.addf("; rule: night at %u, day at %u, hold %u s", static_cast<unsigned>(d.rule.night_at),
                 static_cast<unsigned>(d.rule.day_at), static_cast<unsigned>(d.rule.hold_s));
    else
        out.add("; no rule");
    out.addf("; now %s", d.night ? "night" : "day");
    if (d.mode == kDnAuto && d.rule.set)
        out.addf(" (back to %s at %u)", d.night ? "day" : "night",
                 static_cast<unsigned>(d.night ? d.to_day : d.to_night));
    out.addf("; switches in the last hour: %u, since start: %u (at most %u automatic ones an hour)",
             static_cast<unsigned>(flips_in_hour(d, false)), static_cast<unsigned>(d.flip_count),
             static_cast<unsigned>(d.limit));
    if (d.backoff > 1)
        out.addf("; the limit was reached: the next switch needs the level held %u s",
                 static_cast<unsigned>(d.rule.hold_s * d.backoff));
    if (d.fed >= 0)
        out.addf("; light reading %d fed", static_cast<int>(d.fed));
    if (d.why[0] != '\0')
        out.addf("; %s", d.why);
}

void write_daynight_in_use(const DayNight &d, Out &out)
{
    out.addf("daynight %s mode %s flips %u %u limit %u hold %u", d.night ? "night" : "day", kModes[d.mode],
             static_cast<unsigned>(flips_in_hour(d, false)), static_cast<unsigned>(d.flip_count),
             static_cast<unsigned>(d.limit), static_cast<unsigned>(d.rule.hold_s * d.backoff));
    if (d.mode == kDnAuto && d.rule.set)
        out.addf(" next %s %u", d.night ? "day" : "night", static_cast<unsigned>(d.night ? d.to_day : d.to_night));
    if (d.fed >= 0)
        out.addf(" fed %d", static_cast<int>(d.fed));
    if (d.rule.set && d.mode == kDnAuto && flips_in_hour(d, true) >= d.limit)
        out.add(" holding");
    // With sources named, each in the order of preference: the one the last
    // step judged by, those it passed over and why, and those behind it.
    for (uint8_t i = 0; i < d.sources.count && d.stepped; ++i) {
        const uint8_t src = d.sources.order[i];
        const Reading &r = d.readings[src];
        if (src == d.used)
            out.addf("\nsource %s used %d", kSources[src], static_cast<int>(r.value));
        else if (d.used == kSourceCount || i < position_of(d.sources, d.used))
            out.addf("\nsource %s unreadable %s", kSources[src], unreadable_why(d, src));
        else
            out.addf("\nsource %s standby", kSources[src]);
    }
    if (d.reason.set) {
        out.addf("\nswitched %s ", d.reason.night ? "night" : "day");
        write_reason(d.reason, out);
    }
}

uint32_t flips_in_hour(const DayNight &d, bool automatic_only)
{
    const uint64_t *ring = automatic_only ? d.auto_flips : d.flips;
    const uint32_t count = automatic_only ? d.auto_count : d.flip_count;
    const uint32_t size = automatic_only ? kFlipLimitMax : kFlipsKept;
    uint32_t n = 0;
    for (uint32_t i = 0; i < count && i < size; ++i, ++n) // newest first
        if (d.last_step - ring[(count - 1 - i) % size] >= kHourMs)
            break;
    return n;
}

namespace {

// The `n` numbers after "daynight FORM", each in the range of its row of
// kDayNightArgs from `first`; false with the refusal in `out`.
bool table_numbers(const Words &w, unsigned first, int n, uint32_t *v, const char *form, Out &out)
{
    for (int i = 0; i < n; ++i) {
        const ArgDef &a = kDayNightArgs[first + static_cast<unsigned>(i)].arg;
        if (parse_number(w.word[2 + i], a.min, a.max, v[i]) != Number::kOk) {
            out.add("daynight: ");
            out.add_quoted(w.word[2 + i]);
            out.addf(" is not a number in range; %s", form);
            return false;
        }
    }
    return true;
}

} // namespace

Result parse_daynight(const Words &w, DayNight &d, Out &out)
{
    static const char kForm[] =
        "expected 'daynight off|auto|day|night', 'daynight rule NIGHT_LEVEL DAY_LEVEL HOLD_S' "
        "(levels 0..100, DAY_LEVEL below NIGHT_LEVEL, HOLD_S 1..3600), 'daynight limit N' (0..60 automatic "
        "switches an hour), 'daynight sources SOURCE...' (gain, sensor, contact, schedule: the order of preference), "
        "'daynight sensor NIGHT_READING DAY_READING' (0..1000000000) or 'daynight return measured|probe'";
    if (w.count == 2 && find_mode(w.word[1]) >= 0) {
        d.mode = static_cast<uint8_t>(find_mode(w.word[1]));
        return ok();
    }
    if (w.count == 3 && strcmp(w.word[1], "limit") == 0) {
        uint32_t n = 0;
        if (!table_numbers(w, 4, 1, &n, kForm, out))
            return refused();
        d.limit = n;
        return ok();
    }
    if (w.count >= 3 && w.count <= 2 + static_cast<int>(kSourceCount) && strcmp(w.word[1], "sources") == 0) {
        Sources next = d.sources;
        next.count = 0;
        for (int i = 2; i < w.count; ++i) {
            const int src = find_source(w.word[i]);
            if (src < 0 || position_of(next, static_cast<uint8_t>(src)) < next.count) {
                out.add("daynight sources: ");
                out.add_quoted(w.word[i]);
                out.add(src < 0 ? " is not a source: gain, sensor, contact or schedule" : " is named twice");
                return refused();
            }
            next.order[next.count++] = static_cast<uint8_t>(src);
        }
        d.sources = next;
        return ok();
    }
    if (w.count == 3 && strcmp(w.word[1], "return") == 0) {
        for (uint8_t i = 0; i < 2; ++i)
            if (strcmp(w.word[2], kReturns[i]) == 0) {
                d.sources.return_by = i;
                return ok();
            }
        out.add("daynight return: ");
        out.add_quoted(w.word[2]);
        out.add(" is not a method: measured (the drop after the switch) or probe (frames read with the lamps off)");
        return refused();
    }
    if (w.count == 4 && strcmp(w.word[1], "sensor") == 0) {
        uint32_t v[2] = {};
        if (!table_numbers(w, 5, 2, v, kForm, out))
            return refused();
        if (v[1] <= v[0]) {
            out.addf("daynight: the sensor's day reading %u must lie above its night reading %u, or the rule has no "
                     "hysteresis",
                     static_cast<unsigned>(v[1]), static_cast<unsigned>(v[0]));
            return refused();
        }
        d.sources.sensor_set = true;
        d.sources.sensor_night_at = v[0];
        d.sources.sensor_day_at = v[1];
        return ok();
    }
    if (w.count == 5 && strcmp(w.word[1], "rule") == 0) {
        uint32_t v[3] = {};
        if (!table_numbers(w, 1, 3, v, kForm, out))
            return refused();
        if (v[1] >= v[0]) {
            out.addf("daynight: the day level %u must lie below the night level %u, or the rule has no hysteresis",
                     static_cast<unsigned>(v[1]), static_cast<unsigned>(v[0]));
            return refused();
        }
        d.rule.set = true;
        d.rule.night_at = v[0];
        d.rule.day_at = v[1];
        d.rule.hold_s = v[2];
        return ok();
    }
    out.add("daynight: ");
    if (w.count >= 2) {
        out.add_quoted(w.word[1]);
        out.add(" is not a form of it; ");
    }
    out.add(kForm);
    return refused();
}

void write_daynight_settings(const DayNight &d, Out &out)
{
    if (d.rule.set)
        out.addf("daynight rule %u %u %u\n", static_cast<unsigned>(d.rule.night_at),
                 static_cast<unsigned>(d.rule.day_at), static_cast<unsigned>(d.rule.hold_s));
    if (d.limit != kDefaultFlipLimit)
        out.addf("daynight limit %u\n", static_cast<unsigned>(d.limit));
    if (d.sources.count > 0) {
        out.add("daynight sources");
        for (uint8_t i = 0; i < d.sources.count; ++i)
            out.addf(" %s", kSources[d.sources.order[i]]);
        out.add("\n");
    }
    if (d.sources.sensor_set)
        out.addf("daynight sensor %u %u\n", static_cast<unsigned>(d.sources.sensor_night_at),
                 static_cast<unsigned>(d.sources.sensor_day_at));
    if (d.sources.return_by != kReturnMeasured)
        out.addf("daynight return %s\n", kReturns[d.sources.return_by]);
    if (d.mode != kDnOff)
        out.addf("daynight %s\n", kModes[d.mode]);
}

Result check_night_ceiling(const Profiles &profiles, const DayNight &d, const char *path, Out &out)
{
    const int night = find_profile(profiles, "night");
    if (!d.rule.set || night < 0)
        return ok();
    const Settings &s = profiles.sets[1 + night];
    for (uint32_t i = s.count; i > 0; --i) {
        const Command &c = s.entries[i - 1].cmd;
        if (c.control != kAe)
            continue;
        // auto and time: LEVEL is the largest gain the exposure may choose.
        if (c.form > 1 || c.args[1] > d.rule.day_at)
            return ok();
        if (path != nullptr) {
            out.add_escaped(path);
            out.addf(":%u: ", static_cast<unsigned>(s.line[i - 1]));
        } else
            out.add("daynight: ");
        out.addf("the [night] exposure's gain ceiling, level %u, is at or below the level %u that returns to day: "
                 "night would end as soon as it began",
                 static_cast<unsigned>(c.args[1]), static_cast<unsigned>(d.rule.day_at));
        return refused();
    }
    return ok();
}

// Under the lock: the profile for day or night in force, and the state.
namespace {

// A switch, made at the last step's time.
void record_flip(DayNight &d, bool automatic)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    d.reason.set = true;
    d.reason.automatic = false; // the step tells its own reason once the switch is made
    d.reason.night = !d.night;
    d.reason.at_s = static_cast<int64_t>(now.tv_sec);
    d.flips[d.flip_count % kFlipsKept] = d.last_step;
    ++d.flip_count;
    if (automatic) {
        d.auto_flips[d.auto_count % kFlipLimitMax] = d.last_step;
        ++d.auto_count;
    }
}

} // namespace

Result switch_daynight(qzctl &ctx, bool night, bool automatic, Out &out)
{
    const int profile = find_profile(ctx.profiles, night ? "night" : "day");
    if (night && profile < 0) {
        out.add("daynight: no [night] profile in the settings loaded");
        return refused();
    }
    if (profile != ctx.profiles.active) {
        const Result r = switch_to(ctx, ctx.profiles, profile, out, nullptr);
        if (r.status != QZCTL_OK)
            return r;
    }
    if (ctx.daynight.night != night)
        record_flip(ctx.daynight, automatic);
    ctx.daynight.night = night;
    return ok();
}

int64_t daynight_due(const qzctl &ctx, uint64_t now_ms)
{
    const DayNight &d = ctx.daynight;
    if (d.mode != kDnAuto || !d.rule.set || find_profile(ctx.profiles, "night") < 0)
        return -1; // nothing changes without a command, and a command is heard
    if (!d.stepped || now_ms >= d.last_step + kStepMs)
        return 0;
    return static_cast<int64_t>(d.last_step + kStepMs - now_ms);
}

void adopt_daynight(qzctl &ctx, const DayNight &next, bool from_file)
{
    DayNight &d = ctx.daynight;
    // A new rule starts from its own thresholds: the drop measured under the old one is no more.
    const bool new_rule = from_file || !same_levels(next.rule, d.rule);
    d.rule = next.rule;
    d.limit = next.limit;
    d.mode = next.mode;
    d.sources = next.sources;
    // A staged switch outlives settings that leave the rule as it runs (a
    // transaction of other controls); new day/night settings or a file end
    // it, and the outputs, which began to move, are told the state again.
    if (d.staged && (new_rule || next.mode != kDnAuto)) {
        d.staged = false;
        d.resync = true;
    }
    if (d.night != next.night)
        record_flip(d, false);
    d.night = next.night;
    d.pending = false;
    if (new_rule) {
        d.to_night = d.rule.night_at;
        d.to_day = d.rule.day_at;
    }
    if (from_file)
        d.settling = false;
}

Result daynight_command(qzctl &ctx, const Words &w, Out &out)
{
    if (w.count == 1) {
        write_daynight_state(ctx.daynight, out);
        return ok();
    }
    DayNight next = ctx.daynight;
    Result r = parse_daynight(w, next, out);
    // The ceiling concerns a new rule, or switching by it: a mode held by
    // hand, or off, is never refused for it.
    const DayNight &d = ctx.daynight;
    const bool rule_matters = next.mode == kDnAuto || !same_levels(next.rule, d.rule);
    if (r.status == QZCTL_OK && rule_matters)
        r = check_night_ceiling(ctx.profiles, next, nullptr, out);
    if (r.status != QZCTL_OK)
        return r;
    if (next.mode == kDnNight && find_profile(ctx.profiles, "night") < 0) {
        out.add("daynight: no [night] profile in the settings loaded"); // refused before the mode is taken
        return refused();
    }
    adopt_daynight(ctx, next, false);
    if (next.mode == kDnDay || next.mode == kDnNight)
        return switch_daynight(ctx, next.mode == kDnNight, false, out);
    return ok();
}

namespace {

// The gain level as a light meter: fed on its scale, or read, unless the
// exposure fixes the gain. Fills the gain's reading; a failure's result.
Result read_gain(qzctl &ctx, Reading &r)
{
    DayNight &d = ctx.daynight;
    Out why(r.why, sizeof r.why);
    r.value = -1;
    if (d.fed >= 0) {
        r.value = d.fed;
        return ok();
    }
    const int form = ae_form(ctx);
    if (form == 2 || form == 3) {
        why.addf("automatic switching stopped: 'ae %s' fixes the gain, which is then no light meter",
                 form == 2 ? "gain" : "manual");
        return refused();
    }
    uint32_t time = 0, level = 0;
    const int32_t rc = QZAdv_Isp_GetAEMode(&time, &level);
    if (rc != 0) {
        why.addf("QZAdv_Isp_GetAEMode returned %d", static_cast<int>(rc));
        return {QZCTL_FAILED, rc};
    }
    r.value = static_cast<int32_t>(level);
    return ok();
}

// The first source in the order of preference that can be read, into
// d.used; kSourceCount and the last failure when none can.
Result choose_source(qzctl &ctx)
{
    DayNight &d = ctx.daynight;
    static const uint8_t kGainAlone[1] = {kSrcGain};
    const uint8_t *order = d.sources.count > 0 ? d.sources.order : kGainAlone;
    const uint8_t count = d.sources.count > 0 ? d.sources.count : 1;
    Result last = refused();
    d.used = kSourceCount;
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t src = order[i];
        Reading &r = d.readings[src];
        if (src == kSrcGain) {
            last = read_gain(ctx, r);
            if (last.status != QZCTL_OK)
                continue;
        }
        if (r.value >= 0 && (src != kSrcSensor || d.sources.sensor_set)) {
            d.used = src;
            return ok();
        }
    }
    return last;
}

} // namespace

bool boot_reads_night(const DayNight &d, Reason &r)
{
    for (uint8_t i = 0; i < d.sources.count; ++i) {
        const uint8_t src = d.sources.order[i];
        const Reading &reading = d.readings[src];
        if (src == kSrcGain || reading.value < 0 || (src == kSrcSensor && !d.sources.sensor_set))
            continue;
        r.source = src;
        r.value = reading.value;
        if (src != kSrcSensor)
            return reading.value != 0;
        r.threshold = d.sources.sensor_night_at;
        return static_cast<uint32_t>(reading.value) <= r.threshold;
    }
    return false;
}

Result finish_staged(qzctl &ctx)
{
    DayNight &d = ctx.daynight;
    if (!d.staged)
        return ok();
    d.staged = false;
    char buf[QZCTL_LINE_MAX];
    Out out(buf, sizeof buf);
    const Reason reason = d.reason;
    before_change(ctx);
    const Result r = switch_daynight(ctx, d.staged_night, true, out);
    if (r.status != QZCTL_OK) {
        Out(d.why, sizeof d.why).add(buf);
        after_change(ctx);
        return r;
    }
    // The reason told with the switch: the source's, at the switch's time.
    const int64_t at_s = d.reason.at_s;
    d.reason = reason;
    d.reason.set = d.reason.automatic = true;
    d.reason.night = d.night;
    d.reason.at_s = at_s;
    after_change(ctx);
    // Each switch once the limit was reached needs the level held twice as long.
    if (d.limited)
        d.backoff = d.backoff * 2 < kBackoffMax ? d.backoff * 2 : kBackoffMax;
    else if (flips_in_hour(d, true) >= d.limit) {
        d.limited = true;
        d.backoff = 2;
    }
    d.pending = false;
    d.probe = -1; // a night's probes start with it
    d.probe_at = d.last_step;
    // Only the gain is moved by the night's own help; its drop is measured.
    d.settling = d.night && reason.source == kSrcGain;
    d.settle_until = d.last_step + uint64_t{d.rule.hold_s} * 1000u;
    d.level_before = static_cast<uint32_t>(reason.value);
    d.to_day = d.rule.day_at;
    return r;
}

Result step_daynight(qzctl &ctx, uint64_t now_ms)
{
    DayNight &d = ctx.daynight;
    d.stepped = true;
    d.last_step = now_ms;
    // An hour without an automatic switch ends the back-off.
    if (d.backoff > 1 && (d.auto_count == 0 || now_ms - d.auto_flips[(d.auto_count - 1) % kFlipLimitMax] >= kHourMs)) {
        d.backoff = 1;
        d.limited = false;
    }
    Out why(d.why, sizeof d.why);
    if (d.mode != kDnAuto)
        return ok(); // off, or held at day or night by hand
    if (!d.rule.set) {
        why.add("automatic switching needs 'daynight rule NIGHT_LEVEL DAY_LEVEL HOLD_S'");
        return refused();
    }
    if (find_profile(ctx.profiles, "night") < 0) {
        why.add("automatic switching needs a [night] profile in the settings");
        return refused();
    }
    if (d.staged) {
        // The outputs are moving: the profile follows when they are ready.
        if (now_ms - d.staged_at < kStagedMaxMs)
            return ok();
        return finish_staged(ctx);
    }
    const Result chosen = choose_source(ctx);
    if (d.used == kSourceCount) {
        if (d.sources.count == 0) {
            why.add(d.readings[kSrcGain].why);
            return chosen;
        }
        why.add("no source can be read:");
        for (uint8_t i = 0; i < d.sources.count; ++i)
            why.addf(" %s: %s;", kSources[d.sources.order[i]], unreadable_why(d, d.sources.order[i]));
        return chosen.status == QZCTL_OK ? refused() : chosen;
    }
    if (d.used != d.judging) {
        d.judging = d.used; // another source's reading starts its own hold
        d.pending = false;
    }
    const int32_t value = d.readings[d.used].value;
    const bool by_gain = d.used == kSrcGain;
    const uint32_t level = by_gain ? static_cast<uint32_t>(value) : 0;
    if (by_gain && d.settling) {
        if (now_ms < d.settle_until)
            return ok();
        // The drop the night made, measured once the exposure has followed it.
        d.settling = false;
        const uint32_t drop = d.level_before > level ? d.level_before - level : 0;
        d.to_day = d.rule.day_at > drop ? d.rule.day_at - drop : 0;
    }
    // Past the threshold towards the other state: the gain rises with the
    // dark, a light sensor's reading falls, a contact or a schedule says 1 for night.
    uint32_t threshold = 0;
    bool past = false;
    int32_t judged = value;
    const uint32_t v = static_cast<uint32_t>(value);
    // With "daynight return probe" the gain's return to day is judged on the
    // frames the application reads with its lamps off, each on its own (a
    // probe is one frame: no hold); live readings, which the lamp lights,
    // never return to day. Without a probe for kProbeStaleMs the measured
    // return judges, and the state says why.
    const bool by_probe =
        by_gain && d.night && d.sources.return_by == kReturnProbe && now_ms - d.probe_at < kProbeStaleMs;
    if (by_gain && d.night && d.sources.return_by == kReturnProbe && !by_probe)
        why.addf("no lamp probe for %u minutes: the measured return judges",
                 static_cast<unsigned>(kProbeStaleMs / 60000u));
    if (by_probe) {
        if (d.probe < 0)
            return ok(); // no frame without the lamp since the last step
        judged = d.probe;
        d.probe = -1;
        threshold = d.rule.day_at;
        if (static_cast<uint32_t>(judged) > threshold)
            return ok();
    } else if (by_gain) {
        threshold = d.night ? d.to_day : d.to_night;
        past = d.night ? level <= threshold : level >= threshold;
    } else if (d.used == kSrcSensor) {
        threshold = d.night ? d.sources.sensor_day_at : d.sources.sensor_night_at;
        past = d.night ? v >= threshold : v <= threshold;
    } else {
        past = (value != 0) != d.night;
    }
    if (!by_probe && !past) {
        d.pending = false;
        return ok();
    }
    if (!by_probe && !d.pending) {
        d.pending = true;
        d.since = now_ms;
    }
    if (!by_probe && now_ms - d.since < uint64_t{d.rule.hold_s} * 1000u * d.backoff)
        return ok();
    // At most `limit` automatic switches in any 60 minutes: past them the
    // state holds, whatever the light does.
    const uint32_t recent = flips_in_hour(d, true);
    if (recent >= d.limit) {
        why.addf("holding %s: %u automatic switches in the last hour, the limit (daynight limit %u)",
                 d.night ? "night" : "day", static_cast<unsigned>(recent), static_cast<unsigned>(d.limit));
        return ok();
    }
    d.reason.source = d.used;
    d.reason.value = judged;
    d.reason.threshold = threshold;
    d.reason.probe = by_probe;
    if (d.staging != nullptr) {
        // The outputs move first (the filter, and to day the lamp off); the
        // application says when they are ready.
        d.staged = true;
        d.staged_night = !d.night;
        d.staged_at = now_ms;
        post(ctx, "switching %s", d.staged_night ? "night" : "day");
        return ok();
    }
    d.staged_night = !d.night;
    d.staged = true;
    return finish_staged(ctx);
}

} // namespace qzctl_impl
