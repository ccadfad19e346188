// SPDX-License-Identifier: MIT
// qzadv_isp: the library's state, sensor registration, baseline capture and
// every control. Each control reads its ISP record into a zero-filled local,
// changes only the fields it owns and writes the record back.
#include <stdio.h>
#include <string.h>

#include "fixed_point.h"
#include "isp_platform.h"
#include "isp_state.h"
#include "qzadv_isp.h"
#include "zero_fill.h"

namespace qzadv {

State state;

} // namespace qzadv

using namespace qzadv;

namespace {

constexpr char kNoSensor[] = "Error: sensor if is NULL, check if QZAdv_Isp_SensorInit was called";

// The driver's entry, or null after printing why it cannot be called.
template <typename Entry> Entry sensor_entry(Entry SensorIf::*entry, const char *missing)
{
    if (state.sensor_if == nullptr) {
        puts(kNoSensor);
        return nullptr;
    }
    Entry fn = state.sensor_if->*entry;
    if (fn == nullptr)
        puts(missing);
    return fn;
}

// Every record lives on the stack of its call, zero-filled (zero_fill.h), and
// is aligned to 8 bytes: the service copies it whole, and so can move double
// words.

// Reads one record into a zero-filled local and hands it to keep() only when
// the read succeeded. Not inlined, so that a caller staging several records in
// turn never holds more than one of them on its stack.
template <typename Rec, typename Keep> [[gnu::noinline]] int32_t read_record(int32_t (*get)(Rec *), Keep keep)
{
    alignas(8) Rec rec;
    zero_fill(rec);
    const int32_t rc = get(&rec);
    if (rc == 0)
        keep(rec);
    return rc;
}

// log2 of the largest total gain, rounded to a whole multiple of unity first; Q.8.
int32_t log2_max_gain()
{
    // aeAgainMax <= 65535 and aeDgainMax <= 1023: the product fits 32 bits.
    const uint64_t whole = (uint64_t{state.aeAgainMax} * state.aeDgainMax + 2048u) >> 12;
    return (_log2fix(whole << 9) + 1) >> 1; // arithmetic: log2 of 0 is INT32_MIN
}

// The gain level's step, Lmax / 100 truncated toward zero (Q.8), divided as
// magnitudes.
int32_t level_step(int32_t lmax)
{
    // |lmax| is at most 2^30: log2fix's lowest value, halved.
    const uint32_t magnitude = lmax >= 0 ? static_cast<uint32_t>(lmax) : 0u - static_cast<uint32_t>(lmax);
    const auto step = static_cast<int32_t>(_div_const<100, 1u << 30, 5>(magnitude));
    return lmax >= 0 ? step : -step;
}

// Every user value above 255 acts as 255.
uint32_t limit_user(uint32_t v) { return v > 255u ? 255u : v; }

} // namespace

// ---- Core ---------------------------------------------------------------------

extern "C" const char *QZ_ADV_ISP_Version(int print) noexcept
{
    // "ADV_ISP version: \t\t%s(%s), build: %s" with the version, the source
    // revision and the build date, put together at compile time: 58
    // characters. The buffer holds the line from load on and is handed out
    // read-only, so no call needs to write it again.
    static const char vers[70] = "ADV_ISP version: \t\t"
                                 "V1.1.0.P12"
                                 "("
                                 "g51736cf"
                                 "), build: "
                                 "2021-11-25";
    if (print != 0)
        puts(vers);
    return vers;
}

extern "C" int32_t QZAdv_Isp_SensorInit(SensorIf *sensor) noexcept
{
    QZ_ADV_ISP_Version(1);
    if (sensor == nullptr)
        return -1;
    state.sensor_if = sensor;
    return 0;
}

extern "C" SensorIf *_get_sensor_info(void) noexcept { return state.sensor_if; }

extern "C" int32_t QZAdv_Isp_Init(void) noexcept
{
    // A new set of baselines and the record's gain limits, committed only
    // once all four reads have succeeded.
    Baselines b{};
    uint16_t max_again = 0, max_dgain = 0;
    int32_t rc = read_record(API_ISP_GetContrastCfg, [&b](const ContrastCfg &r) {
        b.CrtVal = r.value;
        memcpy(b.CrtMap, r.map, sizeof b.CrtMap);
    });
    if (rc == 0)
        rc = read_record(API_ISP_GetSaturation, [&b](const SaturationCfg &r) {
            b.SatVal = r.value;
            memcpy(b.SatMap, r.map, sizeof b.SatMap);
        });
    if (rc == 0)
        rc = read_record(API_ISP_GetApcCfg, [&b](const ApcCfg &r) {
            b.SharpnessPVal = r.p_value;
            b.SharpnessNVal = r.n_value;
            memcpy(b.SharpnessPMap, r.p_map, sizeof b.SharpnessPMap);
            memcpy(b.SharpnessNMap, r.n_map, sizeof b.SharpnessNMap);
        });
    if (rc == 0)
        rc = read_record(API_ISP_GetAeDefaultCfg, [&](const AeDefaultCfg &r) {
            b.LumaRef = r.luma_ref;
            b.LumaRefLow = r.luma_ref_low;
            b.LumaRefHigh = r.luma_ref_high;
            max_again = r.max_again;
            max_dgain = r.max_dgain;
        });
    if (rc != 0)
        return rc;
    state.baselines = b;
    state.scales = Scales{}; // computed again, against these, as they are first needed

    // The baselines stand even when the sensor checks below fail; the gain
    // limits change only past them.
    const auto get_default = sensor_entry(&SensorIf::get_sns_ae_default,
                                          "Error: sensor function get_sns_ae_default is NULL, not implemented");
    if (get_default == nullptr)
        return -1;
    alignas(8) SensorAeDefault sns;
    zero_fill(sns);
    get_default(&sns);
    state.aeAgainMax = sns.again_max < max_again ? sns.again_max : max_again;
    state.aeDgainMax = max_dgain > 1022 ? 1023 : max_dgain;
    state.aeLog2GainMax = log2_max_gain();
    state.aeLevelStep = level_step(state.aeLog2GainMax);
    return 0;
}

// ---- Contrast, saturation and sharpness ------------------------------------------
//
// One family of read-modify-write controls. Each has a single value and a
// 12-entry table, selected by the record's mode word (0 value, 1 table); user
// values scale around the baselines captured by QZAdv_Isp_Init.

namespace {

template <typename Rec> struct Channel {
    uint8_t Rec::*value;
    uint8_t (Rec::*map)[12];
    const uint8_t *base_value;
    const uint8_t *base_map;
    // The baselines' read-back reciprocals; null for a channel Get does not report.
    UserScale *scale_value, *scale_map;
};

template <typename Rec, unsigned N> struct PictureControl {
    int32_t (*read)(Rec *);
    int32_t (*write)(Rec *);
    uint32_t Rec::*mode;
    Channel<Rec> channel[N]; // all are set; Get reports the first
    // What Get makes of a mode word other than 0 or 1: value mode, or (saturation) no report at all.
    bool other_mode_reads_as_value;
};

constexpr PictureControl<ContrastCfg, 1> kContrast{
    API_ISP_GetContrastCfg,
    API_ISP_SetContrastCfg,
    &ContrastCfg::mode,
    {{&ContrastCfg::value, &ContrastCfg::map, &state.baselines.CrtVal, state.baselines.CrtMap, &state.scales.CrtVal,
      &state.scales.CrtMap}},
    true,
};

constexpr PictureControl<SaturationCfg, 1> kSaturation{
    API_ISP_GetSaturation,
    API_ISP_SetSaturation,
    &SaturationCfg::mode,
    {{&SaturationCfg::value, &SaturationCfg::map, &state.baselines.SatVal, state.baselines.SatMap, &state.scales.SatVal,
      &state.scales.SatMap}},
    false,
};

constexpr PictureControl<ApcCfg, 2> kSharpness{
    API_ISP_GetApcCfg,
    API_ISP_SetApcCfg,
    &ApcCfg::mode,
    {{&ApcCfg::p_value, &ApcCfg::p_map, &state.baselines.SharpnessPVal, state.baselines.SharpnessPMap,
      &state.scales.SharpnessPVal, &state.scales.SharpnessPMap},
     {&ApcCfg::n_value, &ApcCfg::n_map, &state.baselines.SharpnessNVal, state.baselines.SharpnessNMap, nullptr,
      nullptr}},
    true,
};

template <typename Rec, unsigned N> int32_t set_picture(const PictureControl<Rec, N> &c, uint32_t mode, uint32_t v)
{
    alignas(8) Rec rec;
    zero_fill(rec);
    const int32_t rc = c.read(&rec);
    if (rc != 0)
        return rc;
    v = limit_user(v);
    rec.*c.mode = mode != 0 ? 1u : 0u;
    for (const Channel<Rec> &ch : c.channel) {
        if (mode != 0)
            _shift_table(rec.*ch.map, ch.base_map, v);
        else
            rec.*ch.value = _user_to_reg(v, *ch.base_value);
    }
    return c.write(&rec);
}

template <typename Rec, unsigned N>
int32_t get_picture(const PictureControl<Rec, N> &c, uint32_t *mode_out, uint32_t *v_out)
{
    if (mode_out == nullptr || v_out == nullptr)
        return -1;
    alignas(8) Rec rec;
    zero_fill(rec);
    const int32_t rc = c.read(&rec);
    if (rc != 0)
        return rc;
    const Channel<Rec> &ch = c.channel[0];
    const uint32_t mode = rec.*c.mode;
    if (mode == 1) {
        *mode_out = 1;
        *v_out = _reg_to_user((rec.*ch.map)[0], ch.base_map[0], *ch.scale_map);
    } else if (mode == 0 || c.other_mode_reads_as_value) {
        *mode_out = 0;
        *v_out = _reg_to_user(rec.*ch.value, *ch.base_value, *ch.scale_value);
    }
    return 0;
}

} // namespace

extern "C" int32_t QZAdv_Isp_SetContrast(uint32_t mode, uint32_t value) noexcept
{
    return set_picture(kContrast, mode, value);
}
extern "C" int32_t QZAdv_Isp_GetContrast(uint32_t *mode, uint32_t *value) noexcept
{
    return get_picture(kContrast, mode, value);
}
extern "C" int32_t QZAdv_Isp_SetSaturation(uint32_t mode, uint32_t value) noexcept
{
    return set_picture(kSaturation, mode, value);
}
extern "C" int32_t QZAdv_Isp_GetSaturation(uint32_t *mode, uint32_t *value) noexcept
{
    return get_picture(kSaturation, mode, value);
}
extern "C" int32_t QZAdv_Isp_SetSharpeness(uint32_t mode, uint32_t value) noexcept
{
    return set_picture(kSharpness, mode, value);
}
extern "C" int32_t QZAdv_Isp_GetSharpeness(uint32_t *mode, uint32_t *value) noexcept
{
    return get_picture(kSharpness, mode, value);
}

// ---- Brightness: the exposure's luma target and the window around it -----------

extern "C" int32_t QZAdv_Isp_SetBrightness(uint32_t value) noexcept
{
    alignas(8) AeDefaultCfg ae;
    zero_fill(ae);
    const int32_t rc = API_ISP_GetAeDefaultCfg(&ae);
    if (rc != 0)
        return rc;
    ae.luma_ref = _user_to_reg(limit_user(value), state.baselines.LumaRef);
    // The window moves with the target and keeps its width except where it clips.
    const int32_t delta = ae.luma_ref - state.baselines.LumaRef;
    ae.luma_ref_low = _shift_byte(state.baselines.LumaRefLow, delta);
    ae.luma_ref_high = _shift_byte(state.baselines.LumaRefHigh, delta);
    return API_ISP_SetAeDefaultCfg(&ae);
}

extern "C" int32_t QZAdv_Isp_GetBrightness(uint32_t *value) noexcept
{
    if (value == nullptr)
        return -1;
    alignas(8) AeDefaultCfg ae;
    zero_fill(ae);
    const int32_t rc = API_ISP_GetAeDefaultCfg(&ae);
    if (rc == 0)
        *value = _reg_to_user(ae.luma_ref, state.baselines.LumaRef, state.scales.LumaRef);
    return rc;
}

// ---- Colour mode: monochrome is zero saturation in both forms -------------------

extern "C" int32_t QZAdv_Isp_SetColorMode(uint32_t mode) noexcept
{
    alignas(8) SaturationCfg sat;
    zero_fill(sat);
    const int32_t rc = API_ISP_GetSaturation(&sat);
    if (rc != 0)
        return rc;
    // The mode word stays as read: the ISP keeps whichever form is in force.
    // Colour puts both forms' baselines back, monochrome zeroes both.
    if (mode != 0) {
        sat.value = state.baselines.SatVal;
        memcpy(sat.map, state.baselines.SatMap, sizeof sat.map);
    } else {
        sat.value = 0;
        memset(sat.map, 0, sizeof sat.map);
    }
    return API_ISP_SetSaturation(&sat);
}

extern "C" int32_t QZAdv_Isp_GetColorMode(uint32_t *mode) noexcept
{
    if (mode == nullptr)
        return -1;
    alignas(8) SaturationCfg sat;
    zero_fill(sat);
    const int32_t rc = API_ISP_GetSaturation(&sat);
    if (rc != 0)
        return rc;
    // Any nonzero mode word counts as table form here. The table is colour
    // when any of its 12 bytes is nonzero: three words ORed.
    bool colour = sat.value != 0;
    if (sat.mode != 0) {
        uint32_t words[3];
        memcpy(words, sat.map, sizeof words);
        colour = (words[0] | words[1] | words[2]) != 0;
    }
    *mode = colour ? 1u : 0u;
    return 0;
}

// Part of the interface for symmetry with its neighbours; reads and changes nothing.
extern "C" int32_t QZAdv_Isp_SetChroma(uint32_t, uint32_t) noexcept { return 0; }
extern "C" int32_t QZAdv_Isp_GetChroma(uint32_t *, uint32_t *) noexcept { return 0; }

// ---- Exposure mode ------------------------------------------------------------------
//
// The gain level runs from 0 (unity) to 100 (the cached largest analog and
// digital gains) and is linear in the logarithm of the total gain.

namespace {

constexpr uint32_t kUnityGain = 64;

struct Gains {
    uint32_t again, dgain; // 1/64 steps
};

Gains gains_for_level(uint32_t level)
{
    if (level == 100)
        return {state.aeAgainMax, state.aeDgainMax};
    // Q.8 exponent: the level in steps of a hundredth of the largest gain's log,
    // formed in 64 bits and clamped to the exponent's range.
    int64_t x = int64_t{level} * state.aeLevelStep;
    x = x > INT32_MAX ? INT32_MAX : x < INT32_MIN ? INT32_MIN : x;
    const uint64_t g = _pow2fix(static_cast<int32_t>(x)); // target total gain, Q.8
    const uint64_t again_t = (g + 2) >> 2;                // in 1/64 steps, rounded
    uint64_t again = again_t < state.aeAgainMax ? again_t : state.aeAgainMax;
    if (again < kUnityGain)
        again = kUnityGain;
    // The digital gain that completes the target, (G << 4) / again, is needed
    // only below the limit, where the target is below 65535 * 1023 < 2^26.
    const uint64_t target = g << 4; // below 2^63
    const uint32_t dmax = state.aeDgainMax;
    uint64_t dgain =
        target >= again * dmax ? dmax : _div_u32(static_cast<uint32_t>(target), static_cast<uint32_t>(again));
    if (dgain < kUnityGain)
        dgain = kUnityGain;
    // Both now lie in 64 .. max(limit, 64), and each limit fits 16 bits.
    return {static_cast<uint32_t>(again), static_cast<uint32_t>(dgain)};
}

// Microseconds to sensor units; the product in 64 bits, saturating at 2^32 - 1.
uint32_t to_sensor_units(uint32_t time_us, uint32_t units_per_sec)
{
    return _div_1e6_sat(uint64_t{time_us} * units_per_sec);
}

} // namespace

extern "C" int32_t QZAdv_Isp_SetAEMode(uint32_t mode, uint32_t time_us, uint32_t level) noexcept
{
    alignas(8) AeDefaultCfg ae;
    zero_fill(ae);
    const int32_t rc = API_ISP_GetAeDefaultCfg(&ae);
    if (rc != 0)
        return rc;
    uint32_t time = time_us;
    if (ae.time_in_sensor_units != 0) {
        const auto ae_info =
            sensor_entry(&SensorIf::get_sns_ae_info, "Error: sensor function get_sns_ae_info is NULL, not implemented");
        if (ae_info == nullptr)
            return -1;
        alignas(8) SensorAeInfo info;
        zero_fill(info);
        ae_info(&info);
        time = to_sensor_units(time_us, info.units_per_sec);
    }
    // Each mode writes its own row of fields; the 16-bit gain fields take the
    // low 16 bits (both gains are at most 65535 anyway).
    const Gains gains = gains_for_level(level);
    const auto again = static_cast<uint16_t>(gains.again);
    const auto dgain = static_cast<uint16_t>(gains.dgain);
    switch (mode) {
    case 0: // automatic, time and gain limited
        ae.ae_mode = 0;
        ae.max_time = time;
        ae.max_again = again;
        ae.max_dgain = dgain;
        ae.time_limit_en = 1;
        ae.gain_limit_en = 1;
        break;
    case 1: // fixed time, automatic gain
        ae.ae_mode = 1;
        ae.manual_time = time;
        ae.max_again = again;
        ae.max_dgain = dgain;
        ae.time_manual_en = 1;
        ae.gain_manual_en = 0;
        break;
    case 2: // fixed gain, automatic time
        ae.ae_mode = 1;
        ae.max_time = time;
        ae.manual_again = again;
        ae.manual_dgain = dgain;
        ae.time_manual_en = 0;
        ae.gain_manual_en = 1;
        break;
    case 3: // manual
        ae.ae_mode = 2;
        ae.manual_time = time;
        ae.manual_again = again;
        ae.manual_dgain = dgain;
        break;
    default:
        puts("Error: mode not supported range[0~3]");
        return -1;
    }
    return API_ISP_SetAeDefaultCfg(&ae);
}

extern "C" int32_t QZAdv_Isp_GetAEMode(uint32_t *time, uint32_t *level) noexcept
{
    if (time == nullptr || level == nullptr)
        return -1;
    alignas(8) AeStatus status;
    zero_fill(status);
    const int32_t rc = API_ISP_GetAeStatus(&status);
    if (rc != 0)
        return rc;
    *time = status.exposure_time; // as the ISP counts it: no conversion back from sensor units
    // The current total gain rounded to a whole multiple of unity, in 64 bits.
    const uint64_t whole = (uint64_t{status.total_gain} + 32u) >> 6;
    const int32_t lmax = state.aeLog2GainMax;
    if (whole == 0 || lmax <= 0) {
        *level = 0; // below half of unity, or no scale to measure against
        return 0;
    }
    // whole < 2^27, so 0 <= lcur < 27 * 256 and 100 * lcur fits 32 bits.
    const auto lcur = static_cast<uint32_t>((_log2fix(whole << 9) + 1) >> 1);
    const auto scale = static_cast<uint32_t>(lmax);
    // 100 * lcur / lmax, reported as 100 from 100 up.
    *level = lcur >= scale ? 100u : _div_u32(100u * lcur, scale);
    return 0;
}

// ---- White balance ----------------------------------------------------------------

namespace {
constexpr char kNoAwbPresets[] = "Error: not supported yet, need to init awb gain array";
}

extern "C" int32_t QZAdv_Isp_SetAwbGain(uint32_t mode) noexcept
{
    const auto preset = sensor_entry(&SensorIf::GetUserSensorAwbGain,
                                     "Error: sensor function GetUserSensorAwbGain is NULL, not implemented");
    if (preset == nullptr)
        return -1;
    // The driver is probed for preset 0 on every call, valid mode or not.
    if (preset(0) == nullptr && mode >= 2) {
        puts(kNoAwbPresets);
        return -1;
    }
    alignas(8) AwbDefaultCfg cfg;
    zero_fill(cfg);
    int32_t rc = API_ISP_GetAwbDefaultCfg(&cfg);
    if (rc != 0)
        return rc;
    if (mode > 5) {
        puts("Error: mode not supported range[0~5]");
        return -1;
    }
    cfg.auto_enable = mode == 0 ? 1u : 0u;
    if (mode >= 2) {
        const uint32_t *gains = preset(static_cast<int>(mode - 2));
        if (gains == nullptr) {
            puts(kNoAwbPresets);
            return -1;
        }
        alignas(8) AwbGain awb;
        zero_fill(awb);
        for (unsigned i = 0; i < 3; ++i)
            awb.gain[i] = static_cast<uint16_t>(gains[i]); // low 16 bits
        // The gains go to the ISP before the switch away from automatic operation.
        rc = API_ISP_SetAwbGain(&awb);
        if (rc != 0)
            return rc;
    }
    return API_ISP_SetAwbDefaultCfg(&cfg);
}

extern "C" int32_t QZAdv_Isp_GetAwbGain(uint32_t gains[3]) noexcept
{
    if (gains == nullptr)
        return -1;
    alignas(8) AwbGain awb;
    zero_fill(awb);
    const int32_t rc = API_ISP_GetAwbGain(&awb);
    if (rc != 0)
        return rc;
    for (unsigned i = 0; i < 3; ++i)
        gains[i] = awb.gain[i];
    return 0;
}

// ---- Local tone mapping ---------------------------------------------------------------

namespace {
constexpr char kNoLtmCurve[] = "Error: not supported yet, need to init ltm curve array";
constexpr uint32_t kLtmCurveBytes = sizeof(LtmCfg::curve);
} // namespace

extern "C" int32_t QZAdv_Isp_SetLtmCfg(uint32_t mode, int32_t level) noexcept
{
    alignas(8) LtmCfg ltm;
    zero_fill(ltm);
    const int32_t rc = API_ISP_GetLtmCfg(&ltm);
    if (rc != 0)
        return rc;
    if (mode == 0) {
        ltm.enable = 0; // the curve and ltm_level stay for the next switch on
        return API_ISP_SetLtmCfg(&ltm);
    }
    if (mode != 1) { // judged before the sensor
        puts("Error: mode not supported range[0~1]");
        return -1;
    }
    const auto curve_for = sensor_entry(&SensorIf::get_user_ltm_curve,
                                        "Error: sensor function get_user_ltm_curve is NULL, not implemented");
    if (curve_for == nullptr)
        return -1;
    // The driver is asked twice with the same level; only a curve both times is loaded.
    const uint8_t *curve = curve_for(level) != nullptr ? curve_for(level) : nullptr;
    if (curve == nullptr) {
        puts(kNoLtmCurve);
        return -1;
    }
    ltm.curve_mode = 2;
    ltm.enable = 1;
    qz_sys_memcpy(ltm.curve, curve, kLtmCurveBytes);
    const int32_t wrc = API_ISP_SetLtmCfg(&ltm);
    if (wrc == 0)
        state.ltm_level = level; // names the curve the ISP last took
    return wrc;
}

extern "C" int32_t QZAdv_Isp_GetLtmCfg(uint32_t *mode, int32_t *level) noexcept
{
    if (mode == nullptr || level == nullptr)
        return -1;
    alignas(8) LtmCfg ltm;
    zero_fill(ltm);
    const int32_t rc = API_ISP_GetLtmCfg(&ltm);
    if (rc != 0)
        return rc;
    *mode = ltm.enable;
    *level = state.ltm_level;
    return 0;
}

// ---- Mirror and flip, with the video held still around the change -------------------

extern "C" int32_t QZAdv_Isp_SetMirrorAndflip(uint32_t mirror, uint32_t flip) noexcept
{
    // The warnings print the caller's argument as a signed decimal: before
    // C++20 the conversion of a value above INT32_MAX is implementation-defined.
    static_assert(static_cast<int>(0xFFFFFFFFu) == -1, "unsigned to int keeps the two's complement bits");
    if (mirror > 1) {
        printf("Warning: the mirror argument %d is large, clip to 1\n", static_cast<int>(mirror));
        mirror = 1;
    }
    if (flip > 1) {
        printf("Warning: the flip argument %d is large, clip to 1\n", static_cast<int>(flip));
        flip = 1;
    }
    if (state.sensor_if == nullptr) {
        puts(kNoSensor);
        return -1;
    }
    // A frame-rate read that fails, or reports 0, means 25 frames per second.
    uint32_t fps = 25;
    read_record(API_ISP_GetVIState, [&fps](const ViState &vi) {
        if (vi.frame_rate != 0)
            fps = vi.frame_rate;
    });
    const uint32_t frame_us = _div_u32(1000000u, fps);

    // Once frozen, the video is always released: a frozen picture is worse than
    // any wrong frame. The results of freezing and sleeping change nothing.
    QZ_VPSS_FreezeVideo();
    qz_sys_usleep(frame_us);
    const auto table_of = state.sensor_if->get_mirror_flip_table;
    const uint32_t *table = table_of != nullptr ? table_of() : nullptr;
    const int32_t rc = table != nullptr ? API_ISP_SetMirrorAndflipEx(mirror, flip, table[mirror * 2 + flip])
                                        : API_ISP_SetMirrorAndflip(mirror, flip);
    qz_sys_usleep(3 * frame_us);
    const int32_t release = QZ_VPSS_UnfreezeVideo();
    return rc != 0 ? rc : release;
}

extern "C" int32_t QZAdv_Isp_GetMirrorAndflip(uint32_t *mirror, uint32_t *flip) noexcept
{
    if (mirror == nullptr || flip == nullptr)
        return -1;
    // The service writes into locals, so a failed read leaves the caller's untouched.
    uint32_t m = 0, f = 0;
    const int32_t rc = API_ISP_GetMirrorAndflip(&m, &f);
    if (rc != 0)
        return rc;
    *mirror = m;
    *flip = f;
    return 0;
}
