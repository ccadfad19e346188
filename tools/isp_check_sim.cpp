// SPDX-License-Identifier: MIT
// isp-check's library round trip: the driver registered with the library over
// the simulator, each setting made, and what the simulated ISP received
// compared with what the driver said. The ISP counts exposure time in sensor
// units here, so that get_sns_ae_info is used too.
#include <stdio.h>
#include <string.h>

#include "check_event.h"
#include "isp_check.h"
#include "qzadv_isp_sim.h"

namespace isp_check {

namespace {

// A gain of 64 is 1x, so a field holding 256 means 4x. Level 0 is expected to write exactly this
// value to both gains.
constexpr uint32_t kUnity = 64; // analog and digital gains in 1/64 steps

// What the driver answered the library, copied the moment it returned: the
// driver may build every answer in one buffer.
struct Answers {
    uint32_t again_max, units;
    // One row for each preset index 0..3, three gains in each. A row keeps the latest non-null
    // answer for its index.
    uint32_t preset[4][3];
    uint8_t curve[512];
    // Tells a null answer apart from a curve left over from an earlier call, since a null answer
    // leaves the bytes in curve as they were.
    bool curve_ok;
};

// The driver as the library sees it: each entry named before it is called,
// its output counted as the driver's, its answer copied.
const SensorIf *real;
SensorIf proxy;
Answers last;
// Points at the Reporter inside round_trip's local Trip. It must be set before the library can
// reach a proxy entry, because driver_call uses it unconditionally.
qzctl_check::Reporter *trace;

// A is deduced from both the function pointer and the arguments, so the argument types must match
// the driver's signature exactly. The name is recorded before the call so that a crash inside the
// driver is reported against that entry. Output goes back to the library afterwards, as the
// library is the usual caller.
template <typename R, typename... A> R driver_call(const char *what, R (*fn)(A...), A... args)
{
    trace->calling(what);
    output_to(Speaker::driver);
    R r = fn(args...);
    output_to(Speaker::library);
    return r;
}

int32_t proxy_ae_default(SensorAeDefault *out)
{
    const int32_t rc = driver_call("get_sns_ae_default", real->get_sns_ae_default, out);
    last.again_max = out->again_max;
    return rc;
}

int32_t proxy_ae_info(SensorAeInfo *out)
{
    const int32_t rc = driver_call("get_sns_ae_info", real->get_sns_ae_info, out);
    last.units = out->units_per_sec;
    return rc;
}

const uint32_t *proxy_table() { return driver_call("get_mirror_flip_table", real->get_mirror_flip_table); }

const uint32_t *proxy_awb(int index)
{
    char what[48];
    snprintf(what, sizeof what, "GetUserSensorAwbGain(%d)", index);
    const uint32_t *p = driver_call(what, real->GetUserSensorAwbGain, index);
    // The index comes from the library, so it is bounded before it selects a row. An answer for an
    // index outside 0..3 still goes back to the library, but is not recorded.
    if (p != nullptr && index >= 0 && index < 4)
        memcpy(last.preset[index], p, sizeof last.preset[index]);
    return p;
}

const uint8_t *proxy_curve(int level)
{
    char what[48];
    snprintf(what, sizeof what, "get_user_ltm_curve(%d)", level);
    const uint8_t *p = driver_call(what, real->get_user_ltm_curve, level);
    last.curve_ok = p != nullptr;
    if (p != nullptr)
        memcpy(last.curve, p, sizeof last.curve);
    return p;
}

SensorIf *make_proxy(const SensorIf *sensor)
{
    real = sensor;
    // The whole struct is copied first so that members without a wrapper reach the library
    // unchanged. A wrapper goes in only where the driver has the entry: a null one stays null, so
    // the library sees the same optional entries as with the bare driver.
    proxy = *sensor;
    proxy.get_sns_ae_default = sensor->get_sns_ae_default != nullptr ? proxy_ae_default : nullptr;
    proxy.get_sns_ae_info = sensor->get_sns_ae_info != nullptr ? proxy_ae_info : nullptr;
    proxy.get_mirror_flip_table = sensor->get_mirror_flip_table != nullptr ? proxy_table : nullptr;
    proxy.GetUserSensorAwbGain = sensor->GetUserSensorAwbGain != nullptr ? proxy_awb : nullptr;
    proxy.get_user_ltm_curve = sensor->get_user_ltm_curve != nullptr ? proxy_curve : nullptr;
    return &proxy;
}

struct Trip {
    qzctl_check::Reporter r;
    const SensorIf *s; // the proxy
    // Baselines from the first Init, which second_init compares against: the driver's again_max,
    // the analog gain written at level 100, the units per second and the preset gains.
    uint32_t first_again, again_limit, units, presets[4][3];
    // Marks the presets that presets() set successfully. The others have no baseline, and
    // second_init skips them.
    bool preset_seen[4];
};
// These macros expect a Trip named t in the scope where they are used.
#define FAIL(...) QZCTL_FAIL(t.r, __VA_ARGS__)
#define WARN(...) QZCTL_WARN(t.r, __VA_ARGS__)
#define NOTE(...) QZCTL_NOTE(t.r, __VA_ARGS__)

// A library call, named first: a crash inside it is reported with it.
int32_t call(Trip &t, const char *what, int32_t (*fn)(uint32_t, uint32_t, uint32_t), uint32_t a, uint32_t b, uint32_t c)
{
    t.r.calling(what);
    return fn(a, b, c);
}

uint32_t field(qz_sim_record r, const char *name, uint32_t index = 0)
{
    return qz_sim_field_get(qz_sim_record_data(r), qz_sim_field_find(r, name), index);
}

// These adapters give each library function the three-integer shape call() takes. Here the order
// changes too: call(..., set_ae, 1, 50, 20000) becomes QZAdv_Isp_SetAEMode(1, 20000, 50).
int32_t set_ae(uint32_t mode, uint32_t level, uint32_t time) { return QZAdv_Isp_SetAEMode(mode, time, level); }
int32_t set_awb(uint32_t mode, uint32_t, uint32_t) { return QZAdv_Isp_SetAwbGain(mode); }
int32_t set_ltm(uint32_t level, uint32_t, uint32_t) { return QZAdv_Isp_SetLtmCfg(1, static_cast<int32_t>(level)); }
int32_t set_orient(uint32_t m, uint32_t f, uint32_t) { return QZAdv_Isp_SetMirrorAndflip(m, f); }
int32_t init(uint32_t, uint32_t, uint32_t) { return QZAdv_Isp_Init(); }

// The analog limit level 100 writes in mode 0, after the latest Init.
bool analog_limit(Trip &t, uint32_t &out)
{
    if (call(t, "QZAdv_Isp_SetAEMode(0, 20000, 100)", set_ae, 0, 100, 20000) != 0)
        return false;
    // In mode 0 the analog gain lands in max_again, the same field that held the record's own
    // limit before the first setting. On failure out is left untouched.
    out = field(QZ_SIM_AE_DEFAULT, "max_again");
    return true;
}

void gains(Trip &t)
{
    // The limits the library takes at Init: the driver's analog limit within
    // the record's, the record's digital limit within 1023.
    const uint32_t record_again = field(QZ_SIM_AE_DEFAULT, "max_again");
    // Both record limits must be read before the loop: modes 0 and 1 write their results into
    // these same two fields, so a later read would give the last setting instead of the limit.
    const uint32_t record_dgain = field(QZ_SIM_AE_DEFAULT, "max_dgain");
    const uint32_t again_max = last.again_max < record_again ? last.again_max : record_again;
    const uint32_t dgain_max = record_dgain > 1023 ? 1023 : record_dgain;
    for (uint32_t mode = 0; mode < 4; ++mode) {
        // Modes 0 and 1 are checked through the record's max fields, modes 2 and 3 through its
        // manual fields.
        const char *again_field = mode < 2 ? "max_again" : "manual_again";
        const char *dgain_field = mode < 2 ? "max_dgain" : "manual_dgain";
        uint32_t last_total = 0;
        static const uint32_t kLevels[] = {0, 50, 100};
        for (uint32_t level : kLevels) {
            char what[64];
            snprintf(what, sizeof what, "QZAdv_Isp_SetAEMode(%u, 20000, %u)", mode, level);
            const int32_t rc = call(t, what, set_ae, mode, level, 20000);
            if (rc != 0) {
                FAIL("%s returned %d", what, static_cast<int>(rc));
                continue;
            }
            const uint32_t a = field(QZ_SIM_AE_DEFAULT, again_field), g = field(QZ_SIM_AE_DEFAULT, dgain_field);
            // For level 50 this is only an upper bound; for 0 and 100 it is the exact value. A
            // limit below unity is raised to 64 here, so the loop accepts 64 and the bad limit is
            // reported once after it.
            const uint32_t want_a = level == 0 || again_max < kUnity ? kUnity : again_max;
            const uint32_t want_g = level == 0 ? kUnity : dgain_max;
            // Levels 0 and 100 must match exactly, while level 50 only has to stay between unity
            // and the limits. The product of the two gains must also not fall as the level rises.
            // With limits of 1024 and 256, level 0 gives 64 * 64 = 4096, level 100 gives 1024 *
            // 256 = 262144, and level 50 must lie between them.
            if ((level != 50 && (a != want_a || g != want_g)) || a < kUnity || g < kUnity || a > want_a ||
                g > dgain_max || a * g < last_total)
                FAIL("mode %u level %u wrote analog %u and digital %u (1/64 steps): %s", mode, level, a, g,
                     level == 0     ? "level 0 is unity, 64 and 64"
                     : level == 100 ? "level 100 is the limits"
                                    : "level 50 lies between unity and the limits");
            last_total = a * g;
        }
    }
    if (again_max < kUnity)
        FAIL("the analog limit is %u, below unity: see AE defaults", again_max);
}

// The exposure time in sensor units, within one unit of the microseconds asked.
void times(Trip &t)
{
    static const uint32_t kTimes[] = {1000, 20000, 33000};
    for (uint32_t us : kTimes) {
        char what[64];
        snprintf(what, sizeof what, "QZAdv_Isp_SetAEMode(1, %u, 50)", us);
        if (call(t, what, set_ae, 1, 50, us) != 0) {
            FAIL("%s returned %d", what, -1);
            continue;
        }
        const uint32_t got = field(QZ_SIM_AE_DEFAULT, "manual_time");
        // Computed in 64 bits so that an overflow of the library's 32-bit product can be seen. At
        // 200000 units a second, 33000 us gives 6600000000, which is past 4294967295, so the case
        // is noted and the result is not compared. At 30000 units a second, 1000 us gives 30000000
        // / 1000000 = 30 units, and 29 to 31 are accepted.
        const uint64_t product = static_cast<uint64_t>(us) * last.units;
        const uint64_t want = product / 1000000u;
        if (product > 0xFFFFFFFFu)
            NOTE("%u us at %u units a second passes 2^32 in the library's 32-bit product and wraps to %u units", us,
                 last.units, got);
        else if (want == 0)
            FAIL("an exposure of %u us is 0 units at units_per_sec %u: a black picture in fixed-time and manual "
                 "modes",
                 us, last.units);
        else if (got + 1 < want || got > want + 1)
            FAIL("an exposure of %u us was written as %u units; %u units a second make it %u", us, got, last.units,
                 static_cast<unsigned>(want));
    }
}

void exposure(Trip &t)
{
    if (t.s->get_sns_ae_info == nullptr) {
        t.r.test("QZAdv_Isp_SetAEMode", false); // it refuses in sensor units
        return;
    }
    gains(t);
    times(t);
    t.units = last.units;
    // times() left the gains at level 50, so level 100 is set once more to record the baseline for
    // second_init.
    if (!analog_limit(t, t.again_limit))
        FAIL("QZAdv_Isp_SetAEMode(0, 20000, 100) returned -1");
    t.r.test("QZAdv_Isp_SetAEMode");
}

void presets(Trip &t)
{
    bool any = false;
    for (int i = 0; i < 4 && t.s->GetUserSensorAwbGain != nullptr; ++i) {
        char what[48];
        // The library's modes 2 to 5 correspond to the driver's presets 0 to 3, hence the offset
        // of 2 here and in second_init.
        snprintf(what, sizeof what, "QZAdv_Isp_SetAwbGain(%d)", i + 2);
        const int32_t rc = call(t, what, set_awb, static_cast<uint32_t>(i + 2), 0, 0);
        if (rc != 0)
            continue; // a null preset: the driver check reports it
        any = true;
        memcpy(t.presets[i], last.preset[i], sizeof t.presets[i]);
        t.preset_seen[i] = true;
        for (uint32_t g = 0; g < 3; ++g) {
            const uint32_t got = field(QZ_SIM_AWB_GAIN, "gain", g);
            if (got != last.preset[i][g])
                FAIL("preset %d: the ISP holds gain %u as %u, the driver gave %u", i, g, got, last.preset[i][g]);
        }
    }
    t.r.test("QZAdv_Isp_SetAwbGain", any);
}

void curves(Trip &t, uint32_t levels)
{
    bool any = false;
    for (uint32_t level = 0; level < levels && t.s->get_user_ltm_curve != nullptr; ++level) {
        // This goes through the proxy, so it is named and recorded like a library call. Levels the
        // driver answers with null are skipped; for the rest, the library's own call below
        // refreshes last.curve before the comparison.
        if (t.s->get_user_ltm_curve(static_cast<int>(level)) == nullptr)
            continue;
        any = true;
        char what[48];
        snprintf(what, sizeof what, "QZAdv_Isp_SetLtmCfg(1, %u)", level);
        const int32_t rc = call(t, what, set_ltm, level, 0, 0);
        if (rc != 0 || !last.curve_ok) {
            FAIL("%s returned %d", what, static_cast<int>(rc));
            continue;
        }
        const qz_sim_field *curve = qz_sim_field_find(QZ_SIM_LTM, "curve");
        for (uint32_t i = 0; i < sizeof last.curve; ++i) {
            if (qz_sim_field_get(qz_sim_record_data(QZ_SIM_LTM), curve, i) != last.curve[i]) {
                FAIL("level %u: the ISP's curve differs from the driver's at byte %u", level, i);
                // One differing byte is enough: stopping here keeps a wrong curve to a single
                // report per level.
                break;
            }
        }
    }
    t.r.test("QZAdv_Isp_SetLtmCfg", any);
}

void orientation(Trip &t)
{
    const uint32_t *table = t.s->get_mirror_flip_table != nullptr ? t.s->get_mirror_flip_table() : nullptr;
    // Copied before the library calls the driver again, as the table may sit in a reused buffer.
    // Without a table the words stay zero, and zero is then the sensor word expected for every
    // orientation. The index is mirror * 2 + flip, so mirror 1 with flip 0 uses words[2].
    uint32_t words[4] = {};
    if (table != nullptr)
        memcpy(words, table, sizeof words);
    for (uint32_t m = 0; m < 2; ++m) {
        for (uint32_t f = 0; f < 2; ++f) {
            char what[48];
            snprintf(what, sizeof what, "QZAdv_Isp_SetMirrorAndflip(%u, %u)", m, f);
            const int32_t rc = call(t, what, set_orient, m, f, 0);
            if (rc != 0) {
                FAIL("%s returned %d", what, static_cast<int>(rc));
                continue;
            }
            uint32_t mirror = 0, flip = 0, word = 0;
            qz_sim_orientation(&mirror, &flip, &word);
            if (mirror != m || flip != f || word != words[m * 2 + f])
                FAIL("mirror %u flip %u: the ISP holds mirror %u flip %u with sensor word 0x%x, not 0x%x", m, f, mirror,
                     flip, word, words[m * 2 + f]);
        }
    }
    t.r.test("QZAdv_Isp_SetMirrorAndflip");
}

// A second Init, as an application re-baselining does: the same analog limit,
// time units and presets as the first time.
void second_init(Trip &t)
{
    const uint32_t first_again = t.first_again;
    if (call(t, "QZAdv_Isp_Init, again", init, 0, 0, 0) != 0) {
        FAIL("a second QZAdv_Isp_Init returned -1");
        t.r.test("second QZAdv_Isp_Init");
        return;
    }
    uint32_t limit = 0;
    // The get_sns_ae_info test comes first because exposure() returns early without that entry,
    // leaving again_limit and units at zero with nothing to compare.
    if (t.s->get_sns_ae_info != nullptr && analog_limit(t, limit) && limit != t.again_limit)
        FAIL("after a second QZAdv_Isp_Init, level 100 writes an analog gain of %u where the first gave %u: the "
             "driver's again_max was %u, then %u",
             limit, t.again_limit, first_again, last.again_max);
    // An exposure is set again before last.units is compared, using the same mode, time and level
    // as one of the calls in times().
    if (t.s->get_sns_ae_info != nullptr && call(t, "QZAdv_Isp_SetAEMode(1, 20000, 50)", set_ae, 1, 50, 20000) == 0 &&
        last.units != t.units)
        FAIL("after a second QZAdv_Isp_Init, units_per_sec is %u where it was %u: every exposure time changes",
             last.units, t.units);
    for (int i = 0; i < 4; ++i) {
        if (!t.preset_seen[i] ||
            call(t, "QZAdv_Isp_SetAwbGain, again", set_awb, static_cast<uint32_t>(i + 2), 0, 0) != 0)
            continue;
        if (memcmp(last.preset[i], t.presets[i], sizeof t.presets[i]) != 0)
            WARN("after a second QZAdv_Isp_Init, preset %d's gains are %u %u %u where they were %u %u %u", i,
                 last.preset[i][0], last.preset[i][1], last.preset[i][2], t.presets[i][0], t.presets[i][1],
                 t.presets[i][2]);
    }
    t.r.test("second QZAdv_Isp_Init");
}

} // namespace

// The simulator is reset before its sensor is fetched. Any profile name other than "minimal"
// selects the full one, and the name must not be null.
SensorIf *sim_driver(const char *profile)
{
    qz_sim_reset();
    return qz_sim_sensor(strcmp(profile, "minimal") == 0 ? qz_sim_profile_minimal() : qz_sim_profile_full());
}

void round_trip(SensorIf *sensor, const qzctl_check::Settings &settings, qzctl_check_fn report, void *arg)
{
    Trip t = {qzctl_check::Reporter(report, arg, "isp_check_sim.cpp"), make_proxy(sensor), 0, 0, 0, {}, {}};
    trace = &t.r;
    t.r.group("Library round trip (the simulator)");
    // Set before registration and Init, so that the whole trip runs in sensor units and times()
    // can compare manual_time with a count of units.
    qz_sim_field_set(qz_sim_record_data(QZ_SIM_AE_DEFAULT),
                     qz_sim_field_find(QZ_SIM_AE_DEFAULT, "time_in_sensor_units"), 0, 1);
    output_to(Speaker::library);
    t.r.calling("QZAdv_Isp_SensorInit");
    int32_t rc = QZAdv_Isp_SensorInit(&proxy);
    // Init runs only if registration succeeded, so rc holds the first failure and one message
    // covers both steps.
    if (rc == 0)
        rc = call(t, "QZAdv_Isp_Init", init, 0, 0, 0);
    if (rc != 0)
        FAIL("registering and initialising returned %d", static_cast<int>(rc));
    t.r.test("QZAdv_Isp_Init");
    if (rc != 0)
        return; // the other tests count as failed: they cannot run
    // Saved now because a later Init may make the driver answer again and overwrite
    // last.again_max.
    t.first_again = last.again_max;
    exposure(t);
    presets(t);
    curves(t, settings.ltm_levels);
    orientation(t);
    // Must come last: it compares against the baselines that exposure() and presets() store in t.
    second_init(t);
    output_to(Speaker::driver);
}

} // namespace isp_check
