// qzadv_isp: the library's state, sensor registration, baseline capture and
// every control. Each control reads its ISP record into a zero-filled local,
// changes only the fields it owns and writes the record back.
#include <stdio.h>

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
