// SPDX-License-Identifier: MIT
#include "floor.h"

#include <stdio.h>

#include "isp_platform.h"

namespace {
// Set by floor_SensorInit and used without a null check by floor_Init, by the gain, curve and
// sensor-unit floors and by mirror_and_flip, so floor_SensorInit has to run before those.
// Registering with the library does not set it; a harness registers the sensor with both.
SensorIf *registered;
const char kLine[] = "ADV_ISP version: \t\tV1.1.0.P12(g51736cf), build: 2021-11-25";

// The bare calls: a record is left as it is where the platform's Get fills
// it (and a driver's entry writes what it answers), so a floor is the calls
// alone, with no clearing the library does by its own rule.

// A read, then the write of the same record.
template <typename Rec> int32_t read_write(int32_t (*get)(Rec *), int32_t (*set)(Rec *))
{
    // Eight-byte alignment holds whatever Rec's own members ask for.
    alignas(8) Rec r;
    get(&r);
    // The status is the set's; the get's is dropped.
    return set(&r);
}
template <typename Rec> int32_t read(int32_t (*get)(Rec *))
{
    // The record dies here, so the getters built on this leave their caller's output pointers
    // untouched.
    alignas(8) Rec r;
    return get(&r);
}
// The orientation's calls, with the sleeps of one frame and of three at `frame_us`.
int32_t mirror_and_flip(uint32_t mirror, uint32_t flip, uint32_t frame_us)
{
    // Made for its cost alone: the frame time comes in as a parameter and is not worked out from
    // this record.
    read(API_ISP_GetVIState);
    QZ_VPSS_FreezeVideo();
    qz_sys_usleep(frame_us);
    const uint32_t *table = registered->get_mirror_flip_table();
    // Four entries, two per mirror value: mirror 1 with flip 0 takes table[2], mirror 1 with flip
    // 1 takes table[3]. Both arguments must be 0 or 1.
    API_ISP_SetMirrorAndflipEx(mirror, flip, table[mirror * 2 + flip]);
    // At 40000 us this sleeps 120000 us, and at one frame a second 3000000 us, which still fits in
    // 32 bits.
    qz_sys_usleep(3 * frame_us);
    return QZ_VPSS_UnfreezeVideo();
}

} // namespace

extern "C" {

const char *floor_Version(int) noexcept { return kLine; }
int32_t floor_SensorInit(SensorIf *sensor) noexcept
{
    // Registration prints a version line, so its floor pays for the same output.
    puts(kLine);
    registered = sensor;
    return 0;
}
SensorIf *floor_get_sensor_info(void) noexcept { return registered; }
int32_t floor_Init(void) noexcept
{
    read(API_ISP_GetContrastCfg);
    read(API_ISP_GetSaturation);
    read(API_ISP_GetApcCfg);
    read(API_ISP_GetAeDefaultCfg);
    alignas(8) SensorAeDefault d;
    return registered->get_sns_ae_default(&d);
}
int32_t floor_SetContrast(uint32_t, uint32_t) noexcept
{
    return read_write(API_ISP_GetContrastCfg, API_ISP_SetContrastCfg);
}
int32_t floor_GetContrast(uint32_t *, uint32_t *) noexcept { return read(API_ISP_GetContrastCfg); }
int32_t floor_SetSaturation(uint32_t, uint32_t) noexcept
{
    return read_write(API_ISP_GetSaturation, API_ISP_SetSaturation);
}
int32_t floor_GetSaturation(uint32_t *, uint32_t *) noexcept { return read(API_ISP_GetSaturation); }
int32_t floor_SetSharpeness(uint32_t, uint32_t) noexcept { return read_write(API_ISP_GetApcCfg, API_ISP_SetApcCfg); }
int32_t floor_GetSharpeness(uint32_t *, uint32_t *) noexcept { return read(API_ISP_GetApcCfg); }
int32_t floor_SetBrightness(uint32_t) noexcept { return read_write(API_ISP_GetAeDefaultCfg, API_ISP_SetAeDefaultCfg); }
int32_t floor_GetBrightness(uint32_t *) noexcept { return read(API_ISP_GetAeDefaultCfg); }
int32_t floor_SetColorMode(uint32_t) noexcept { return read_write(API_ISP_GetSaturation, API_ISP_SetSaturation); }
int32_t floor_GetColorMode(uint32_t *) noexcept { return read(API_ISP_GetSaturation); }
// No platform call stands behind the chroma pair, so what remains is the cost of the call itself.
int32_t floor_SetChroma(uint32_t, uint32_t) noexcept { return 0; }
int32_t floor_GetChroma(uint32_t *, uint32_t *) noexcept { return 0; }
int32_t floor_SetAEMode(uint32_t, uint32_t, uint32_t) noexcept
{
    return read_write(API_ISP_GetAeDefaultCfg, API_ISP_SetAeDefaultCfg);
}
int32_t floor_SetAEMode_units(uint32_t, uint32_t, uint32_t) noexcept
{
    alignas(8) AeDefaultCfg r;
    API_ISP_GetAeDefaultCfg(&r);
    // The driver's answer is not used: the record goes back as it was read, and the query is there
    // because it is part of the case's cost.
    alignas(8) SensorAeInfo info;
    registered->get_sns_ae_info(&info);
    return API_ISP_SetAeDefaultCfg(&r);
}
int32_t floor_GetAEMode(uint32_t *, uint32_t *) noexcept { return read(API_ISP_GetAeStatus); }
int32_t floor_SetAwbGain_auto(uint32_t) noexcept
{
    registered->GetUserSensorAwbGain(0);
    return read_write(API_ISP_GetAwbDefaultCfg, API_ISP_SetAwbDefaultCfg);
}
int32_t floor_SetAwbGain(uint32_t mode) noexcept
{
    registered->GetUserSensorAwbGain(0);
    alignas(8) AwbDefaultCfg cfg;
    API_ISP_GetAwbDefaultCfg(&cfg);
    // Preset modes start at 2, so mode 3 asks the driver for entry 1. Modes 0 and 1 belong to
    // floor_SetAwbGain_auto, which leaves this query out.
    registered->GetUserSensorAwbGain(static_cast<int>(mode - 2));
    alignas(8) AwbGain g{}; // no Get fills it: the gains go in it
    API_ISP_SetAwbGain(&g);
    return API_ISP_SetAwbDefaultCfg(&cfg);
}
int32_t floor_GetAwbGain(uint32_t *) noexcept { return read(API_ISP_GetAwbGain); }
int32_t floor_SetLtmCfg(uint32_t, int32_t level) noexcept
{
    alignas(8) LtmCfg r;
    API_ISP_GetLtmCfg(&r);
    // The driver is asked twice, here with the answer dropped and again for the copy. Both count:
    // icount_driver --check compares the calls one by one, so merging them would make the floor
    // differ.
    registered->get_user_ltm_curve(level);
    qz_sys_memcpy(r.curve, registered->get_user_ltm_curve(level), sizeof r.curve);
    return API_ISP_SetLtmCfg(&r);
}
int32_t floor_SetLtmCfg_off(uint32_t, int32_t) noexcept { return read_write(API_ISP_GetLtmCfg, API_ISP_SetLtmCfg); }
int32_t floor_GetLtmCfg(uint32_t *, int32_t *) noexcept { return read(API_ISP_GetLtmCfg); }

int32_t floor_SetMirrorAndflip(uint32_t mirror, uint32_t flip) noexcept
{
    // 1000000 us / 25 = 40000 us a frame.
    return mirror_and_flip(mirror, flip, 40000); // 25 frames a second
}
int32_t floor_SetMirrorAndflip_1fps(uint32_t mirror, uint32_t flip) noexcept
{
    return mirror_and_flip(mirror, flip, 1000000);
}
int32_t floor_GetMirrorAndflip(uint32_t *mirror, uint32_t *flip) noexcept
{
    uint32_t m = 0, f = 0;
    // The results go through locals and are copied out whatever the status is, so a call that
    // writes nothing yields zeros.
    const int32_t rc = API_ISP_GetMirrorAndflip(&m, &f);
    *mirror = m;
    *flip = f;
    return rc;
}

} // extern "C"
