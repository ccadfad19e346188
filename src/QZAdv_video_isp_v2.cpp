// qzadv_isp: the library's state, sensor registration, baseline capture and
// every control. Each control reads its ISP record into a zero-filled local,
// changes only the fields it owns and writes the record back.
#include <stdio.h>

#include "fixed_point.h"
#include "isp_platform.h"
#include "isp_state.h"
#include "qzadv_isp.h"

namespace qzadv {

SensorIf *sensor_if;
uint8_t CrtVal;
uint8_t CrtMap[12];
uint8_t SatVal;
uint8_t SatMap[12];
uint8_t SharpnessPVal;
uint8_t SharpnessNVal;
uint8_t SharpnessPMap[12];
uint8_t SharpnessNMap[12];
uint8_t LumaRef;
uint8_t LumaRefLow;
uint8_t LumaRefHigh;
uint32_t aeAgainMax;
uint32_t aeDgainMax;
int32_t ltm_level;

} // namespace qzadv

using namespace qzadv;

namespace {

constexpr char kNoSensor[] = "Error: sensor if is NULL, check if QZAdv_Isp_SensorInit was called";

// The driver's entry, or null after printing why it cannot be called.
template <typename Entry> Entry sensor_entry(Entry SensorIf::*entry, const char *missing)
{
    if (sensor_if == nullptr) {
        puts(kNoSensor);
        return nullptr;
    }
    Entry fn = sensor_if->*entry;
    if (fn == nullptr)
        puts(missing);
    return fn;
}

// Reads one record into a zero-filled local and hands it to keep() only when
// the read succeeded. Not inlined, so that a caller staging several records in
// turn never holds more than one of them on its stack.
template <typename Rec, typename Keep> [[gnu::noinline]] int32_t read_record(int32_t (*get)(Rec *), Keep keep)
{
    Rec rec{};
    const int32_t rc = get(&rec);
    if (rc == 0)
        keep(rec);
    return rc;
}

// Every user value above 255 acts as 255.
uint32_t limit_user(uint32_t v) { return v > 255u ? 255u : v; }

template <typename T, unsigned N> void copy_bytes(T (&dst)[N], const T (&src)[N])
{
    for (unsigned i = 0; i < N; ++i)
        dst[i] = src[i];
}

} // namespace

// ---- Core ---------------------------------------------------------------------

extern "C" const char *QZ_ADV_ISP_Version(int print) noexcept
{
    static char vers[70];
    snprintf(vers, sizeof vers, "ADV_ISP version: \t\t%s(%s), build: %s", "V1.1.0.P12", "g51736cf", "2021-11-25");
    if (print != 0)
        puts(vers);
    return vers;
}

extern "C" int32_t QZAdv_Isp_SensorInit(SensorIf *sensor) noexcept
{
    QZ_ADV_ISP_Version(1);
    if (sensor == nullptr)
        return -1;
    sensor_if = sensor;
    return 0;
}

extern "C" SensorIf *_get_sensor_info(void) noexcept { return sensor_if; }

extern "C" int32_t QZAdv_Isp_Init(void) noexcept
{
    // The bytes kept from the four records, committed only once all four reads
    // have succeeded.
    struct {
        uint8_t crt_val, crt_map[12];
        uint8_t sat_val, sat_map[12];
        uint8_t p_val, n_val, p_map[12], n_map[12];
        uint8_t luma_ref, luma_low, luma_high;
        uint16_t max_again, max_dgain;
    } s{};

    int32_t rc = read_record(API_ISP_GetContrastCfg, [&s](const ContrastCfg &r) {
        s.crt_val = r.value;
        copy_bytes(s.crt_map, r.map);
    });
    if (rc == 0)
        rc = read_record(API_ISP_GetSaturation, [&s](const SaturationCfg &r) {
            s.sat_val = r.value;
            copy_bytes(s.sat_map, r.map);
        });
    if (rc == 0)
        rc = read_record(API_ISP_GetApcCfg, [&s](const ApcCfg &r) {
            s.p_val = r.p_value;
            s.n_val = r.n_value;
            copy_bytes(s.p_map, r.p_map);
            copy_bytes(s.n_map, r.n_map);
        });
    if (rc == 0)
        rc = read_record(API_ISP_GetAeDefaultCfg, [&s](const AeDefaultCfg &r) {
            s.luma_ref = r.luma_ref;
            s.luma_low = r.luma_ref_low;
            s.luma_high = r.luma_ref_high;
            s.max_again = r.max_again;
            s.max_dgain = r.max_dgain;
        });
    if (rc != 0)
        return rc;

    CrtVal = s.crt_val;
    copy_bytes(CrtMap, s.crt_map);
    SatVal = s.sat_val;
    copy_bytes(SatMap, s.sat_map);
    SharpnessPVal = s.p_val;
    SharpnessNVal = s.n_val;
    copy_bytes(SharpnessPMap, s.p_map);
    copy_bytes(SharpnessNMap, s.n_map);
    LumaRef = s.luma_ref;
    LumaRefLow = s.luma_low;
    LumaRefHigh = s.luma_high;

    // The baselines stand even when the sensor checks below fail; the gain
    // limits change only past them.
    const auto get_default = sensor_entry(&SensorIf::get_sns_ae_default,
                                          "Error: sensor function get_sns_ae_default is NULL, not implemented");
    if (get_default == nullptr)
        return -1;
    SensorAeDefault sns{};
    get_default(&sns);
    aeAgainMax = sns.again_max < s.max_again ? sns.again_max : s.max_again;
    aeDgainMax = s.max_dgain > 1022 ? 1023 : s.max_dgain;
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
    {{&ContrastCfg::value, &ContrastCfg::map, &CrtVal, CrtMap}},
    true,
};

constexpr PictureControl<SaturationCfg, 1> kSaturation{
    API_ISP_GetSaturation,
    API_ISP_SetSaturation,
    &SaturationCfg::mode,
    {{&SaturationCfg::value, &SaturationCfg::map, &SatVal, SatMap}},
    false,
};

constexpr PictureControl<ApcCfg, 2> kSharpness{
    API_ISP_GetApcCfg,
    API_ISP_SetApcCfg,
    &ApcCfg::mode,
    {{&ApcCfg::p_value, &ApcCfg::p_map, &SharpnessPVal, SharpnessPMap},
     {&ApcCfg::n_value, &ApcCfg::n_map, &SharpnessNVal, SharpnessNMap}},
    true,
};

template <typename Rec, unsigned N> int32_t set_picture(const PictureControl<Rec, N> &c, uint32_t mode, uint32_t v)
{
    Rec rec{};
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
    Rec rec{};
    const int32_t rc = c.read(&rec);
    if (rc != 0)
        return rc;
    const Channel<Rec> &ch = c.channel[0];
    const uint32_t mode = rec.*c.mode;
    if (mode == 1) {
        *mode_out = 1;
        *v_out = _reg_to_user((rec.*ch.map)[0], ch.base_map[0]);
    } else if (mode == 0 || c.other_mode_reads_as_value) {
        *mode_out = 0;
        *v_out = _reg_to_user(rec.*ch.value, *ch.base_value);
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
    AeDefaultCfg ae{};
    const int32_t rc = API_ISP_GetAeDefaultCfg(&ae);
    if (rc != 0)
        return rc;
    ae.luma_ref = _user_to_reg(limit_user(value), LumaRef);
    // The window moves with the target and keeps its width except where it clips.
    const int32_t delta = ae.luma_ref - LumaRef;
    ae.luma_ref_low = _shift_byte(LumaRefLow, delta);
    ae.luma_ref_high = _shift_byte(LumaRefHigh, delta);
    return API_ISP_SetAeDefaultCfg(&ae);
}

extern "C" int32_t QZAdv_Isp_GetBrightness(uint32_t *value) noexcept
{
    if (value == nullptr)
        return -1;
    AeDefaultCfg ae{};
    const int32_t rc = API_ISP_GetAeDefaultCfg(&ae);
    if (rc == 0)
        *value = _reg_to_user(ae.luma_ref, LumaRef);
    return rc;
}

// ---- Colour mode: monochrome is zero saturation in both forms -------------------

extern "C" int32_t QZAdv_Isp_SetColorMode(uint32_t mode) noexcept
{
    SaturationCfg sat{};
    const int32_t rc = API_ISP_GetSaturation(&sat);
    if (rc != 0)
        return rc;
    // The mode word stays as read: the ISP keeps whichever form is in force.
    sat.value = mode != 0 ? SatVal : 0;
    for (unsigned i = 0; i < 12; ++i)
        sat.map[i] = mode != 0 ? SatMap[i] : 0;
    return API_ISP_SetSaturation(&sat);
}

extern "C" int32_t QZAdv_Isp_GetColorMode(uint32_t *mode) noexcept
{
    if (mode == nullptr)
        return -1;
    SaturationCfg sat{};
    const int32_t rc = API_ISP_GetSaturation(&sat);
    if (rc != 0)
        return rc;
    // Any nonzero mode word counts as table form here.
    bool colour = sat.value != 0;
    if (sat.mode != 0) {
        colour = false;
        for (uint8_t entry : sat.map)
            colour = colour || entry != 0;
    }
    *mode = colour ? 1u : 0u;
    return 0;
}

// Part of the interface for symmetry with its neighbours; reads and changes nothing.
extern "C" int32_t QZAdv_Isp_SetChroma(uint32_t, uint32_t) noexcept { return 0; }
extern "C" int32_t QZAdv_Isp_GetChroma(uint32_t *, uint32_t *) noexcept { return 0; }
