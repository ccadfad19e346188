// isp-check's library round trip: the driver registered with the library over
// the simulator, each setting made, and what the simulated ISP received
// compared with what the driver said. The ISP counts exposure time in sensor
// units here, so that get_sns_ae_info is used too.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "check_event.h"
#include "isp_check.h"
#include "qzadv_isp_sim.h"

namespace isp_check {

namespace {

struct Trip {
    qzctl_check_fn report;
    void *arg;
    bool failed;
};

void emit(Trip &t, qzctl_check_kind kind, const char *text, qzctl_check_tier tier = QZCTL_CHECK_INFO, unsigned line = 0,
          qzctl_check_result result = QZCTL_CHECK_OK)
{
    qzctl_check::emit(t.report, t.arg, "isp_check_sim.cpp", kind, text, tier, line, result);
}

[[gnu::format(printf, 3, 4)]] void fail(Trip &t, unsigned line, const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    t.failed = true;
    emit(t, QZCTL_CHECK_FINDING, text, QZCTL_CHECK_FAIL, line);
}
#define FAIL(...) fail(t, __LINE__, __VA_ARGS__)

void test(Trip &t, const char *name, bool supported = true)
{
    emit(t, QZCTL_CHECK_TEST, name, QZCTL_CHECK_INFO, 0,
         t.failed    ? QZCTL_CHECK_FAILED
         : supported ? QZCTL_CHECK_OK
                     : QZCTL_CHECK_NOT_SUPPORTED);
    t.failed = false;
}

// A library call, named first: a crash inside it is reported with it.
int32_t call(Trip &t, const char *what, int32_t (*fn)(uint32_t, uint32_t, uint32_t), uint32_t a, uint32_t b, uint32_t c)
{
    emit(t, QZCTL_CHECK_CALL, what);
    return fn(a, b, c);
}

uint32_t field(qz_sim_record r, const char *name, uint32_t index = 0)
{
    return qz_sim_field_get(qz_sim_record_data(r), qz_sim_field_find(r, name), index);
}

int32_t set_ae(uint32_t mode, uint32_t level, uint32_t) { return QZAdv_Isp_SetAEMode(mode, 20000, level); }
int32_t set_awb(uint32_t mode, uint32_t, uint32_t) { return QZAdv_Isp_SetAwbGain(mode); }
int32_t set_ltm(uint32_t level, uint32_t, uint32_t) { return QZAdv_Isp_SetLtmCfg(1, static_cast<int32_t>(level)); }
int32_t set_orient(uint32_t m, uint32_t f, uint32_t) { return QZAdv_Isp_SetMirrorAndflip(m, f); }

void exposure(Trip &t, SensorIf *s)
{
    // The limits the library takes at Init: the driver's analog limit within
    // the record's, the record's digital limit within 1023.
    const uint32_t record_again = field(QZ_SIM_AE_DEFAULT, "max_again");
    const uint32_t record_dgain = field(QZ_SIM_AE_DEFAULT, "max_dgain");
    SensorAeDefault d;
    memset(&d, 0, sizeof d);
    emit(t, QZCTL_CHECK_CALL, "get_sns_ae_default");
    s->get_sns_ae_default(&d);
    const uint32_t again_max = d.again_max < record_again ? d.again_max : record_again;
    const uint32_t dgain_max = record_dgain > 1023 ? 1023 : record_dgain;
    for (uint32_t mode = 0; mode < 4; ++mode) {
        const char *again_field = mode < 2 ? "max_again" : "manual_again";
        const char *dgain_field = mode < 2 ? "max_dgain" : "manual_dgain";
        uint32_t last_total = 0;
        static const uint32_t kLevels[] = {0, 50, 100};
        for (uint32_t level : kLevels) {
            char what[64];
            snprintf(what, sizeof what, "QZAdv_Isp_SetAEMode(%u, 20000, %u)", mode, level);
            const int32_t rc = call(t, what, set_ae, mode, level, 0);
            if (rc != 0) {
                FAIL("%s returned %d", what, static_cast<int>(rc));
                continue;
            }
            const uint32_t a = field(QZ_SIM_AE_DEFAULT, again_field), g = field(QZ_SIM_AE_DEFAULT, dgain_field);
            const uint32_t want_a = level == 0 || again_max < 64 ? 64 : again_max;
            const uint32_t want_g = level == 0 ? 64 : dgain_max;
            if ((level != 50 && (a != want_a || g != want_g)) || a < 64 || g < 64 || a > want_a || g > dgain_max ||
                a * g < last_total)
                FAIL("mode %u level %u wrote analog %u and digital %u (1/64 steps): %s", mode, level, a, g,
                     level == 0     ? "level 0 is unity, 64 and 64"
                     : level == 100 ? "level 100 is the limits"
                                    : "level 50 lies between unity and the limits");
            last_total = a * g;
        }
    }
    if (again_max < 64)
        FAIL("the analog limit is %u, below unity: see AE defaults", again_max);
    test(t, "QZAdv_Isp_SetAEMode");
}

void presets(Trip &t, SensorIf *s)
{
    bool any = false;
    for (int i = 0; i < 4 && s->GetUserSensorAwbGain != nullptr; ++i) {
        emit(t, QZCTL_CHECK_CALL, "GetUserSensorAwbGain");
        const uint32_t *p = s->GetUserSensorAwbGain(i);
        if (p == nullptr || s->GetUserSensorAwbGain(0) == nullptr)
            continue;
        any = true;
        uint32_t want[3];
        memcpy(want, p, sizeof want);
        char what[48];
        snprintf(what, sizeof what, "QZAdv_Isp_SetAwbGain(%d)", i + 2);
        const int32_t rc = call(t, what, set_awb, static_cast<uint32_t>(i + 2), 0, 0);
        if (rc != 0) {
            FAIL("%s returned %d", what, static_cast<int>(rc));
            continue;
        }
        for (uint32_t g = 0; g < 3; ++g) {
            const uint32_t got = field(QZ_SIM_AWB_GAIN, "gain", g);
            if (got != want[g])
                FAIL("preset %d: the ISP holds gain %u as %u, the driver gave %u", i, g, got, want[g]);
        }
    }
    test(t, "QZAdv_Isp_SetAwbGain", any);
}

void curves(Trip &t, SensorIf *s, uint32_t levels)
{
    bool any = false;
    for (uint32_t level = 0; level < levels && s->get_user_ltm_curve != nullptr; ++level) {
        emit(t, QZCTL_CHECK_CALL, "get_user_ltm_curve");
        if (s->get_user_ltm_curve(static_cast<int>(level)) == nullptr)
            continue;
        any = true;
        char what[48];
        snprintf(what, sizeof what, "QZAdv_Isp_SetLtmCfg(1, %u)", level);
        const int32_t rc = call(t, what, set_ltm, level, 0, 0);
        if (rc != 0) {
            FAIL("%s returned %d", what, static_cast<int>(rc));
            continue;
        }
        emit(t, QZCTL_CHECK_CALL, "get_user_ltm_curve");
        const uint8_t *want = s->get_user_ltm_curve(static_cast<int>(level));
        const qz_sim_field *curve = qz_sim_field_find(QZ_SIM_LTM, "curve");
        for (uint32_t i = 0; i < 512 && want != nullptr; ++i) {
            if (qz_sim_field_get(qz_sim_record_data(QZ_SIM_LTM), curve, i) != want[i]) {
                FAIL("level %u: the ISP's curve differs from the driver's at byte %u", level, i);
                break;
            }
        }
    }
    test(t, "QZAdv_Isp_SetLtmCfg", any);
}

void orientation(Trip &t, SensorIf *s)
{
    const uint32_t *table = nullptr;
    if (s->get_mirror_flip_table != nullptr) {
        emit(t, QZCTL_CHECK_CALL, "get_mirror_flip_table");
        table = s->get_mirror_flip_table();
    }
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
            const uint32_t want = table != nullptr ? table[m * 2 + f] : 0;
            if (mirror != m || flip != f || word != want)
                FAIL("mirror %u flip %u: the ISP holds mirror %u flip %u with sensor word 0x%x, not 0x%x", m, f, mirror,
                     flip, word, want);
        }
    }
    test(t, "QZAdv_Isp_SetMirrorAndflip");
}

} // namespace

SensorIf *sim_driver(const char *profile)
{
    qz_sim_reset();
    return qz_sim_sensor(strcmp(profile, "minimal") == 0 ? qz_sim_profile_minimal() : qz_sim_profile_full());
}

void round_trip(SensorIf *sensor, uint32_t ltm_levels, qzctl_check_fn report, void *arg)
{
    Trip t = {report, arg, false};
    emit(t, QZCTL_CHECK_GROUP, "Library round trip (the simulator)");
    qz_sim_field_set(qz_sim_record_data(QZ_SIM_AE_DEFAULT),
                     qz_sim_field_find(QZ_SIM_AE_DEFAULT, "time_in_sensor_units"), 0, 1);
    emit(t, QZCTL_CHECK_CALL, "QZAdv_Isp_SensorInit");
    int32_t rc = QZAdv_Isp_SensorInit(sensor);
    if (rc == 0) {
        emit(t, QZCTL_CHECK_CALL, "QZAdv_Isp_Init");
        rc = QZAdv_Isp_Init();
    }
    if (rc != 0)
        FAIL("registering and initialising returned %d", static_cast<int>(rc));
    test(t, "QZAdv_Isp_Init");
    if (rc != 0)
        return;
    if (sensor->get_sns_ae_info != nullptr)
        exposure(t, sensor);
    else
        test(t, "QZAdv_Isp_SetAEMode", false); // it refuses in sensor units
    presets(t, sensor);
    curves(t, sensor, ltm_levels);
    orientation(t, sensor);
}

} // namespace isp_check
