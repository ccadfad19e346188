// SPDX-License-Identifier: MIT
// The instruction-count driver: sets one case up, makes one warm-up call (so
// lazy binding is done), then N calls of the library's function or of its
// floor. Run under qemu-arm -singlestep -d exec,nochain, the difference
// between N calls and 0 calls, divided by N, is the instructions per call.
//
//   icount_driver CASE lib|floor N
//   icount_driver --list            the cases, one a line
//   icount_driver --check           (built with the simulator) each floor makes
//                                   the same platform and driver calls as its case
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "floor.h"
#include "qzadv_isp.h"
#include "qzadv_isp_sim.h"

namespace {

// Output cells for the getters. They are globals because the lambdas made by CALL capture nothing
// and so cannot reach a local.
uint32_t g_a, g_b, g_gains[3];
int32_t g_level;

// A reference into the simulator's own record, so a write through it changes what the platform's
// next Get reports. The cast is unchecked: Rec has to be the type that belongs to the enumerator.
template <typename Rec> Rec &record(qz_sim_record r) { return *static_cast<Rec *>(qz_sim_record_data(r)); }

void none() {}
// The read-backs below the baseline and above it, so that each divides.
void contrast_value() { QZAdv_Isp_SetContrast(0, 90); }
// Mode 1 with 200 is the side above the baseline; the value setups use mode 0 with 90, the side
// below. A getter's two cases thus run different arithmetic while sharing one floor.
void contrast_table() { QZAdv_Isp_SetContrast(1, 200); }
void saturation_value() { QZAdv_Isp_SetSaturation(0, 90); }
void saturation_table() { QZAdv_Isp_SetSaturation(1, 200); }
void sharpness_value() { QZAdv_Isp_SetSharpeness(0, 90); }
void sharpness_table() { QZAdv_Isp_SetSharpeness(1, 200); }
void brightness() { QZAdv_Isp_SetBrightness(150); }
// Writes the record directly, as no exported call used here sets this field. The matching case
// needs floor_SetAEMode_units, since the driver is then asked as well.
void sensor_units() { record<AeDefaultCfg>(QZ_SIM_AE_DEFAULT).time_in_sensor_units = 1; }
void gain_at_level_60() { record<AeStatus>(QZ_SIM_AE_STATUS).total_gain = 4096; }
// One frame a second: the frame time 10^6 / 1 is the largest quotient the
// library's division makes, so a reciprocal that falls short shows here first.
void one_fps() { record<ViState>(QZ_SIM_VI_STATE).frame_rate = 1; }

// One measured path through an exported call. Both pointers take the same arguments, so the
// difference between their counts is the library's own work. A call with several paths has several
// entries, told apart by the part of the name after the slash.
struct Case {
    const char *name;
    void (*setup)(); // after registration and QZAdv_Isp_Init
    int32_t (*lib)();
    int32_t (*floor)();
};

// Wraps an expression in a lambda without captures, which converts to the plain function pointer
// Case holds. as_result brings the differing return types, such as a string or a sensor pointer,
// to int32_t.
#define CALL(expr) [] { return qzadv_test::as_result(expr); }
// An entry whose path makes other platform calls than the typical one must name the floor variant
// for it: auto and hold gains use floor_SetAwbGain_auto, LTM off uses floor_SetLtmCfg_off. A new
// entry paired with the wrong floor shows up in --check as differing journals.
const Case kCases[] = {
    {"QZ_ADV_ISP_Version", none, CALL(QZ_ADV_ISP_Version(0)), CALL(floor_Version(0))},
    {"QZAdv_Isp_SensorInit", none, CALL(QZAdv_Isp_SensorInit(qz_sim_sensor(nullptr))),
     CALL(floor_SensorInit(qz_sim_sensor(nullptr)))},
    {"_get_sensor_info", none, CALL(_get_sensor_info()), CALL(floor_get_sensor_info())},
    {"QZAdv_Isp_Init", none, CALL(QZAdv_Isp_Init()), CALL(floor_Init())},
    {"QZAdv_Isp_SetContrast/value", none, CALL(QZAdv_Isp_SetContrast(0, 200)), CALL(floor_SetContrast(0, 200))},
    {"QZAdv_Isp_SetContrast/table", none, CALL(QZAdv_Isp_SetContrast(1, 200)), CALL(floor_SetContrast(1, 200))},
    {"QZAdv_Isp_GetContrast/value", contrast_value, CALL(QZAdv_Isp_GetContrast(&g_a, &g_b)),
     CALL(floor_GetContrast(&g_a, &g_b))},
    {"QZAdv_Isp_GetContrast/table", contrast_table, CALL(QZAdv_Isp_GetContrast(&g_a, &g_b)),
     CALL(floor_GetContrast(&g_a, &g_b))},
    {"QZAdv_Isp_SetSaturation/value", none, CALL(QZAdv_Isp_SetSaturation(0, 90)), CALL(floor_SetSaturation(0, 90))},
    {"QZAdv_Isp_SetSaturation/table", none, CALL(QZAdv_Isp_SetSaturation(1, 90)), CALL(floor_SetSaturation(1, 90))},
    {"QZAdv_Isp_GetSaturation/value", saturation_value, CALL(QZAdv_Isp_GetSaturation(&g_a, &g_b)),
     CALL(floor_GetSaturation(&g_a, &g_b))},
    {"QZAdv_Isp_GetSaturation/table", saturation_table, CALL(QZAdv_Isp_GetSaturation(&g_a, &g_b)),
     CALL(floor_GetSaturation(&g_a, &g_b))},
    {"QZAdv_Isp_SetSharpeness/value", none, CALL(QZAdv_Isp_SetSharpeness(0, 90)), CALL(floor_SetSharpeness(0, 90))},
    {"QZAdv_Isp_SetSharpeness/table", none, CALL(QZAdv_Isp_SetSharpeness(1, 90)), CALL(floor_SetSharpeness(1, 90))},
    {"QZAdv_Isp_GetSharpeness/value", sharpness_value, CALL(QZAdv_Isp_GetSharpeness(&g_a, &g_b)),
     CALL(floor_GetSharpeness(&g_a, &g_b))},
    {"QZAdv_Isp_GetSharpeness/table", sharpness_table, CALL(QZAdv_Isp_GetSharpeness(&g_a, &g_b)),
     CALL(floor_GetSharpeness(&g_a, &g_b))},
    {"QZAdv_Isp_SetBrightness", none, CALL(QZAdv_Isp_SetBrightness(150)), CALL(floor_SetBrightness(150))},
    {"QZAdv_Isp_GetBrightness", brightness, CALL(QZAdv_Isp_GetBrightness(&g_a)), CALL(floor_GetBrightness(&g_a))},
    {"QZAdv_Isp_SetColorMode/mono", none, CALL(QZAdv_Isp_SetColorMode(0)), CALL(floor_SetColorMode(0))},
    {"QZAdv_Isp_SetColorMode/colour", none, CALL(QZAdv_Isp_SetColorMode(1)), CALL(floor_SetColorMode(1))},
    {"QZAdv_Isp_GetColorMode/value", saturation_value, CALL(QZAdv_Isp_GetColorMode(&g_a)),
     CALL(floor_GetColorMode(&g_a))},
    {"QZAdv_Isp_GetColorMode/table", saturation_table, CALL(QZAdv_Isp_GetColorMode(&g_a)),
     CALL(floor_GetColorMode(&g_a))},
    {"QZAdv_Isp_SetChroma", none, CALL(QZAdv_Isp_SetChroma(1, 2)), CALL(floor_SetChroma(1, 2))},
    {"QZAdv_Isp_GetChroma", none, CALL(QZAdv_Isp_GetChroma(&g_a, &g_b)), CALL(floor_GetChroma(&g_a, &g_b))},
    {"QZAdv_Isp_SetAEMode/0", none, CALL(QZAdv_Isp_SetAEMode(0, 20000, 60)), CALL(floor_SetAEMode(0, 20000, 60))},
    {"QZAdv_Isp_SetAEMode/1", none, CALL(QZAdv_Isp_SetAEMode(1, 20000, 60)), CALL(floor_SetAEMode(1, 20000, 60))},
    {"QZAdv_Isp_SetAEMode/2", none, CALL(QZAdv_Isp_SetAEMode(2, 20000, 60)), CALL(floor_SetAEMode(2, 20000, 60))},
    {"QZAdv_Isp_SetAEMode/3", none, CALL(QZAdv_Isp_SetAEMode(3, 20000, 60)), CALL(floor_SetAEMode(3, 20000, 60))},
    {"QZAdv_Isp_SetAEMode/level100", none, CALL(QZAdv_Isp_SetAEMode(3, 20000, 100)),
     CALL(floor_SetAEMode(3, 20000, 100))},
    {"QZAdv_Isp_SetAEMode/units", sensor_units, CALL(QZAdv_Isp_SetAEMode(1, 20000, 60)),
     CALL(floor_SetAEMode_units(1, 20000, 60))},
    {"QZAdv_Isp_GetAEMode", gain_at_level_60, CALL(QZAdv_Isp_GetAEMode(&g_a, &g_b)), CALL(floor_GetAEMode(&g_a, &g_b))},
    {"QZAdv_Isp_SetAwbGain/auto", none, CALL(QZAdv_Isp_SetAwbGain(0)), CALL(floor_SetAwbGain_auto(0))},
    {"QZAdv_Isp_SetAwbGain/hold", none, CALL(QZAdv_Isp_SetAwbGain(1)), CALL(floor_SetAwbGain_auto(1))},
    {"QZAdv_Isp_SetAwbGain/preset", none, CALL(QZAdv_Isp_SetAwbGain(3)), CALL(floor_SetAwbGain(3))},
    {"QZAdv_Isp_GetAwbGain", none, CALL(QZAdv_Isp_GetAwbGain(g_gains)), CALL(floor_GetAwbGain(g_gains))},
    {"QZAdv_Isp_SetLtmCfg/on", none, CALL(QZAdv_Isp_SetLtmCfg(1, 2)), CALL(floor_SetLtmCfg(1, 2))},
    {"QZAdv_Isp_SetLtmCfg/off", none, CALL(QZAdv_Isp_SetLtmCfg(0, 2)), CALL(floor_SetLtmCfg_off(0, 2))},
    {"QZAdv_Isp_GetLtmCfg", none, CALL(QZAdv_Isp_GetLtmCfg(&g_a, &g_level)), CALL(floor_GetLtmCfg(&g_a, &g_level))},
    {"QZAdv_Isp_SetMirrorAndflip", none, CALL(QZAdv_Isp_SetMirrorAndflip(1, 0)), CALL(floor_SetMirrorAndflip(1, 0))},
    {"QZAdv_Isp_SetMirrorAndflip/1fps", one_fps, CALL(QZAdv_Isp_SetMirrorAndflip(1, 0)),
     CALL(floor_SetMirrorAndflip_1fps(1, 0))},
    {"QZAdv_Isp_GetMirrorAndflip", none, CALL(QZAdv_Isp_GetMirrorAndflip(&g_a, &g_b)),
     CALL(floor_GetMirrorAndflip(&g_a, &g_b))},
};
#undef CALL

// Exact, case-sensitive match on the whole name, so "QZAdv_Isp_SetContrast" without its "/value"
// or "/table" finds nothing. Were two entries to share a name, the first would win.
const Case *find(const char *name)
{
    for (const Case &c : kCases)
        if (strcmp(c.name, name) == 0)
            return &c;
    // main turns this into the usage message.
    return nullptr;
}

// Brings the simulator, the library and the floor to the same starting point. The order matters:
// the sensor is registered with both sides before QZAdv_Isp_Init, and the case's own setup comes
// last, so that what it changes is in place when the measured call runs.
void set_up(const Case &c)
{
    // In --check this runs twice per case, once for each side, so neither side starts from the
    // records the other has written.
    qz_sim_reset();
    SensorIf *sensor = qz_sim_sensor(qz_sim_profile_full());
    QZAdv_Isp_SensorInit(sensor);
    // The floor keeps its own sensor pointer, and several floors call through it; this is needed
    // even when the library's side is being counted.
    floor_SensorInit(sensor);
    QZAdv_Isp_Init();
    c.setup();
}

#ifdef QZADV_ICOUNT_CHECK
// The calls one invocation makes, by name and arguments.
std::string journal_of(const Case &c, int32_t (*fn)())
{
    set_up(c);
    // Cleared after set_up, so that the calls of registration, initialisation and the case's setup
    // stay out of the comparison.
    qz_sim_journal_clear();
    fn();
    std::string out;
    // One text line per call: the name, then its arguments. A call with the arguments 1 and 0
    // gives its name followed by " 1 0". Comparing the two strings therefore checks names,
    // arguments, order and number at once.
    for (uint32_t i = 0; i < qz_sim_journal_count(); ++i) {
        const qz_sim_entry *e = qz_sim_journal_at(i);
        out += qz_sim_call_name(e->call);
        for (uint32_t a = 0; a < qz_sim_call_describe(e->call)->arity; ++a)
            out += " " + std::to_string(e->arg[a]);
        out += "\n";
    }
    return out;
}

// Runs each case once per side and compares the journals. The return values are not compared, only
// the platform and driver calls.
int check()
{
    if (freopen("/dev/null", "w", stdout) == nullptr) // the version lines of registration
        return 1;
    // The loop goes on after a difference, so one run reports every case that differs. The result
    // doubles as the exit status.
    int failed = 0;
    for (const Case &c : kCases) {
        const std::string lib = journal_of(c, c.lib), floor = journal_of(c, c.floor);
        if (lib != floor) {
            fprintf(stderr, "%s: the floor's calls differ\n--- library\n%s--- floor\n%s", c.name, lib.c_str(),
                    floor.c_str());
            failed = 1;
        }
    }
    // Goes to stderr like the differences, since stdout was sent to /dev/null above. The number is
    // the size of the table, whether or not the cases agreed.
    fprintf(stderr, "icount: %zu cases checked\n", sizeof kCases / sizeof kCases[0]);
    return failed;
}
#endif

} // namespace

// Exits with 0 after a list or a count, 2 on bad usage, and with the result of check() for
// --check.
int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--list") == 0) {
        for (const Case &c : kCases)
            printf("%s\n", c.name);
        return 0;
    }
#ifdef QZADV_ICOUNT_CHECK
    if (argc == 2 && strcmp(argv[1], "--check") == 0)
        return check();
#endif
    // With an argument count other than 4 this stays null, which the test below relies on.
    const Case *c = argc == 4 ? find(argv[1]) : nullptr;
    const bool lib = argc == 4 && strcmp(argv[2], "lib") == 0;
    // The order of the tests guards argv: argv[2] is read only when c is not null, and that
    // implies all four arguments are there.
    if (c == nullptr || (!lib && strcmp(argv[2], "floor") != 0)) {
        fprintf(stderr, "usage: icount_driver CASE lib|floor N | --list | --check\n");
        return 2;
    }
    // 0 is a proper value: it measures start-up, setup and warm-up alone. If 0 calls take 2000000
    // instructions and 1000 calls take 2150000, one call costs 150.
    const long n = strtol(argv[3], nullptr, 10);
    set_up(*c);
    // Chosen once, before the loop, so that the loop is the same for both sides. Its few
    // instructions per turn are in both counts and drop out when the floor is subtracted from the
    // library.
    int32_t (*fn)() = lib ? c->lib : c->floor;
    fn(); // warm-up: lazy binding of every call it makes
    for (long i = 0; i < n; ++i)
        fn();
    return 0;
}
