// The sensor-driver check: each of the driver's entries called as the library
// calls it, and what the library would make of each answer. It calls nothing
// but the driver: no ISP, no library call, no fork.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "check_event.h"

namespace {

constexpr uint32_t kMarker = 0xA5A5A5A5u; // what an entry that writes nothing leaves
constexpr uint32_t kUnity = 64;           // gains in 1/64 steps

struct Check {
    const SensorIf *s;
    qzctl_check_fn report;
    void *arg;
    uint32_t ltm_levels;
    bool failed; // in the test under way
    uint32_t failures;
};

void emit(Check &c, qzctl_check_kind kind, const char *text, qzctl_check_tier tier = QZCTL_CHECK_INFO,
          unsigned line = 0, qzctl_check_result result = QZCTL_CHECK_OK)
{
    qzctl_check::emit(c.report, c.arg, "check.cpp", kind, text, tier, line, result);
}

[[gnu::format(printf, 4, 5)]] void say(Check &c, qzctl_check_tier tier, unsigned line, const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (tier == QZCTL_CHECK_FAIL)
        c.failed = true;
    emit(c, QZCTL_CHECK_FINDING, text, tier, line);
}
#define FAIL(...) say(c, QZCTL_CHECK_FAIL, __LINE__, __VA_ARGS__)
#define WARN(...) say(c, QZCTL_CHECK_WARN, __LINE__, __VA_ARGS__)
#define NOTE(...) say(c, QZCTL_CHECK_NOTE, __LINE__, __VA_ARGS__)
#define INFO(...) say(c, QZCTL_CHECK_INFO, __LINE__, __VA_ARGS__)

// Names the entry about to be called: a crash inside it is reported with it.
void calling(Check &c, const char *what) { emit(c, QZCTL_CHECK_CALL, what); }

void group(Check &c, const char *title) { emit(c, QZCTL_CHECK_GROUP, title); }

void test(Check &c, const char *name, bool supported = true)
{
    const qzctl_check_result r = c.failed ? QZCTL_CHECK_FAILED : supported ? QZCTL_CHECK_OK : QZCTL_CHECK_NOT_SUPPORTED;
    if (r == QZCTL_CHECK_FAILED)
        ++c.failures;
    emit(c, QZCTL_CHECK_TEST, name, QZCTL_CHECK_INFO, 0, r);
    c.failed = false;
}

// ---- The groups, in the order an engineer meets them ------------------------------------

void required(Check &c)
{
    group(c, "Required entries");
    if (c.s->get_sns_ae_default == nullptr)
        FAIL("get_sns_ae_default is null: QZAdv_Isp_Init needs it for the largest analog gain, and refuses");
    test(c, "get_sns_ae_default");
    const struct {
        bool present;
        const char *name, *without;
    } optional[] = {
        {c.s->get_sns_ae_info != nullptr, "get_sns_ae_info",
         "QZAdv_Isp_SetAEMode refuses while the ISP counts exposure time in sensor units"},
        {c.s->get_mirror_flip_table != nullptr, "get_mirror_flip_table",
         "QZAdv_Isp_SetMirrorAndflip sets the plain orientation, without a sensor word"},
        {c.s->GetUserSensorAwbGain != nullptr, "GetUserSensorAwbGain",
         "QZAdv_Isp_SetAwbGain refuses the presets (modes 2 to 5)"},
        {c.s->get_user_ltm_curve != nullptr, "get_user_ltm_curve",
         "QZAdv_Isp_SetLtmCfg refuses to turn tone mapping on"},
    };
    for (const auto &e : optional) {
        if (!e.present)
            INFO("%s is null: %s", e.name, e.without);
        test(c, e.name, e.present);
    }
}

uint32_t read_again_max(Check &c, int32_t &rc)
{
    SensorAeDefault d;
    memset(&d, 0xA5, sizeof d);
    calling(c, "get_sns_ae_default");
    rc = c.s->get_sns_ae_default(&d);
    return d.again_max;
}

void ae_defaults(Check &c)
{
    if (c.s->get_sns_ae_default == nullptr)
        return; // a failure of the required entries already
    group(c, "AE defaults (get_sns_ae_default)");
    int32_t rc = 0;
    const uint32_t again_max = read_again_max(c, rc);
    if (rc != 0)
        FAIL("it returned %d: the library ignores the result and takes whatever again_max holds", static_cast<int>(rc));
    if (again_max == kMarker) {
        FAIL("it did not write again_max: the library zero-fills the record first, so the analog gain limit is 0 "
             "and level 100 asks for an analog gain of 0, a black picture");
    } else {
        INFO("again_max %u (%u.%02ux)", static_cast<unsigned>(again_max), static_cast<unsigned>(again_max / kUnity),
             static_cast<unsigned>(again_max % kUnity * 100 / kUnity));
        if (again_max < kUnity)
            FAIL("again_max is %u, below unity (64 in 1/64 steps): every gain level asks for less analog gain than "
                 "unity",
                 static_cast<unsigned>(again_max));
        else if (again_max > 65535)
            NOTE("again_max %u is above 65535: the ISP's 16-bit limit caps it at 65535",
                 static_cast<unsigned>(again_max));
        int32_t rc2 = 0;
        const uint32_t again = read_again_max(c, rc2);
        if (again != again_max)
            WARN("two calls disagree: again_max %u, then %u", static_cast<unsigned>(again_max),
                 static_cast<unsigned>(again));
    }
    test(c, "get_sns_ae_default");
}

uint32_t read_units(Check &c, int32_t &rc)
{
    SensorAeInfo info;
    memset(&info, 0xA5, sizeof info);
    calling(c, "get_sns_ae_info");
    rc = c.s->get_sns_ae_info(&info);
    return info.units_per_sec;
}

void ae_info(Check &c)
{
    group(c, "AE info (get_sns_ae_info)");
    if (c.s->get_sns_ae_info == nullptr) {
        test(c, "get_sns_ae_info", false);
        return;
    }
    int32_t rc = 0;
    const uint32_t units = read_units(c, rc);
    if (rc != 0)
        FAIL("it returned %d: the library ignores the result and converts with whatever units_per_sec holds",
             static_cast<int>(rc));
    if (units == kMarker) {
        FAIL("it did not write units_per_sec: the library zero-fills the record first, so every exposure time "
             "becomes 0");
    } else if (units == 0) {
        FAIL("units_per_sec is 0: every exposure time in sensor units becomes 0");
    } else {
        INFO("units_per_sec %u", static_cast<unsigned>(units));
        if (units > 1000000000u)
            WARN("units_per_sec %u is more than 10^9 a second: a unit shorter than a nanosecond",
                 static_cast<unsigned>(units));
        int32_t rc2 = 0;
        const uint32_t again = read_units(c, rc2);
        if (again != units)
            WARN("two calls disagree: units_per_sec %u, then %u", static_cast<unsigned>(units),
                 static_cast<unsigned>(again));
    }
    test(c, "get_sns_ae_info");
}

void orientation(Check &c)
{
    group(c, "Orientation table (get_mirror_flip_table)");
    const uint32_t *table = nullptr;
    if (c.s->get_mirror_flip_table != nullptr) {
        calling(c, "get_mirror_flip_table");
        table = c.s->get_mirror_flip_table();
        if (table == nullptr)
            INFO("the table is null: QZAdv_Isp_SetMirrorAndflip sets the plain orientation");
    }
    if (table == nullptr) {
        test(c, "get_mirror_flip_table", false);
        return;
    }
    calling(c, "get_mirror_flip_table's four words");
    uint32_t w[4];
    memcpy(w, table, sizeof w);
    INFO("words (mirror, flip): (0,0) 0x%x, (0,1) 0x%x, (1,0) 0x%x, (1,1) 0x%x", static_cast<unsigned>(w[0]),
         static_cast<unsigned>(w[1]), static_cast<unsigned>(w[2]), static_cast<unsigned>(w[3]));
    if (w[0] == w[1] && w[1] == w[2] && w[2] == w[3])
        WARN("all four words are 0x%x: mirror and flip would change nothing at the sensor",
             static_cast<unsigned>(w[0]));
    test(c, "get_mirror_flip_table");
}

bool read_preset(Check &c, int index, uint32_t gains[3])
{
    char what[48];
    snprintf(what, sizeof what, "GetUserSensorAwbGain(%d)", index);
    calling(c, what);
    const uint32_t *p = c.s->GetUserSensorAwbGain(index);
    if (p == nullptr)
        return false;
    snprintf(what, sizeof what, "GetUserSensorAwbGain(%d)'s three gains", index);
    calling(c, what);
    memcpy(gains, p, 3 * sizeof gains[0]);
    return true;
}

void presets(Check &c)
{
    group(c, "White-balance presets (GetUserSensorAwbGain)");
    if (c.s->GetUserSensorAwbGain == nullptr) {
        test(c, "GetUserSensorAwbGain", false);
        return;
    }
    uint32_t gains[4][3];
    bool present[4];
    for (int i = 0; i < 4; ++i)
        present[i] = read_preset(c, i, gains[i]);
    if (!present[0]) {
        for (int i = 1; i < 4; ++i)
            if (present[i])
                FAIL("preset 0 is null while preset %d is not: the library probes preset 0 first and then refuses "
                     "every preset",
                     i);
        if (!c.failed)
            INFO("preset 0 is null: no presets");
        test(c, "GetUserSensorAwbGain", false); // not supported, unless it failed
        return;
    }
    for (int i = 0; i < 4; ++i) {
        if (!present[i]) {
            WARN("preset %d is null: QZAdv_Isp_SetAwbGain(%d) refuses it", i, i + 2);
            continue;
        }
        INFO("preset %d: gains %u %u %u", i, static_cast<unsigned>(gains[i][0]), static_cast<unsigned>(gains[i][1]),
             static_cast<unsigned>(gains[i][2]));
        for (int g = 0; g < 3; ++g) {
            if (gains[i][g] == 0)
                FAIL("preset %d's gain %d is 0: that colour channel goes black", i, g);
            else if (gains[i][g] > 65535)
                FAIL("preset %d's gain %d is %u, more than 16 bits: the ISP is given its low 16 bits, %u", i, g,
                     static_cast<unsigned>(gains[i][g]), static_cast<unsigned>(gains[i][g] & 0xFFFFu));
        }
        uint32_t again[3];
        if (!read_preset(c, i, again) || memcmp(again, gains[i], sizeof again) != 0)
            WARN("two calls for preset %d disagree", i);
    }
    test(c, "GetUserSensorAwbGain");
}

void curves(Check &c)
{
    group(c, "LTM curves (get_user_ltm_curve)");
    if (c.s->get_user_ltm_curve == nullptr) {
        test(c, "get_user_ltm_curve", false);
        return;
    }
    char found[512];
    size_t len = 0;
    found[0] = '\0';
    uint32_t count = 0;
    for (uint32_t level = 0; level < c.ltm_levels; ++level) {
        char what[64];
        snprintf(what, sizeof what, "get_user_ltm_curve(%u)", static_cast<unsigned>(level));
        calling(c, what);
        const uint8_t *first = c.s->get_user_ltm_curve(static_cast<int>(level));
        if (first == nullptr)
            continue;
        ++count;
        if (len + 12 < sizeof found)
            len += static_cast<size_t>(snprintf(found + len, sizeof found - len, " %u", static_cast<unsigned>(level)));
        snprintf(what, sizeof what, "get_user_ltm_curve(%u)'s 512 bytes", static_cast<unsigned>(level));
        calling(c, what);
        uint8_t copy[512];
        memcpy(copy, first, sizeof copy);
        snprintf(what, sizeof what, "get_user_ltm_curve(%u), again", static_cast<unsigned>(level));
        calling(c, what);
        const uint8_t *second = c.s->get_user_ltm_curve(static_cast<int>(level));
        if (second == nullptr || memcmp(second, copy, sizeof copy) != 0)
            FAIL("level %u: a second call gave %s: the library asks twice and loads the second answer",
                 static_cast<unsigned>(level), second == nullptr ? "no curve" : "other bytes");
    }
    if (count == 0)
        WARN("no level from 0 to %u has a curve: QZAdv_Isp_SetLtmCfg refuses every level",
             static_cast<unsigned>(c.ltm_levels - 1));
    else
        INFO("levels with a curve:%s", found);
    test(c, "get_user_ltm_curve");
}

void (*const kGroups[])(Check &) = {required, ae_defaults, ae_info, orientation, presets, curves};
constexpr uint32_t kGroupCount = sizeof kGroups / sizeof kGroups[0];

} // namespace

extern "C" {

uint32_t qzctl_check_groups(void) { return kGroupCount; }

qzctl_status qzctl_check_sensor(const SensorIf *sensor, int only_group, uint32_t ltm_levels, qzctl_check_fn report,
                                void *arg, uint32_t *failures)
{
    if (failures != nullptr)
        *failures = 0;
    if (sensor == nullptr || report == nullptr || only_group >= static_cast<int>(kGroupCount))
        return QZCTL_REFUSED;
    Check c = {sensor, report, arg, ltm_levels != 0 ? ltm_levels : 32, false, 0};
    for (uint32_t g = 0; g < kGroupCount; ++g)
        if (only_group < 0 || static_cast<uint32_t>(only_group) == g)
            kGroups[g](c);
    if (failures != nullptr)
        *failures = c.failures;
    return QZCTL_OK;
}

} // extern "C"
