// The floor of each exported call: the same platform and driver calls with the
// same zero-filled records, and no logic of its own. Built as a shared object
// of its own, so a call into it costs what a call into the library costs.
#ifndef QZADV_BENCH_FLOOR_H
#define QZADV_BENCH_FLOOR_H

#include <stdint.h>

#include "qzadv_isp.h"

extern "C" {
const char *floor_Version(void);
int32_t floor_SensorInit(SensorIf *sensor);
SensorIf *floor_get_sensor_info(void);
int32_t floor_Init(void);
int32_t floor_SetContrast(uint32_t mode, uint32_t value);
int32_t floor_GetContrast(uint32_t *mode, uint32_t *value);
int32_t floor_SetSaturation(uint32_t mode, uint32_t value);
int32_t floor_GetSaturation(uint32_t *mode, uint32_t *value);
int32_t floor_SetSharpeness(uint32_t mode, uint32_t value);
int32_t floor_GetSharpeness(uint32_t *mode, uint32_t *value);
int32_t floor_SetBrightness(uint32_t value);
int32_t floor_GetBrightness(uint32_t *value);
int32_t floor_SetColorMode(uint32_t mode);
int32_t floor_GetColorMode(uint32_t *mode);
int32_t floor_SetChroma(uint32_t mode, uint32_t value);
int32_t floor_GetChroma(uint32_t *mode, uint32_t *value);
int32_t floor_SetAEMode(uint32_t mode, uint32_t time_us, uint32_t level);
int32_t floor_GetAEMode(uint32_t *time, uint32_t *level);
int32_t floor_SetAwbGain(uint32_t mode);
int32_t floor_GetAwbGain(uint32_t gains[3]);
int32_t floor_SetLtmCfg(uint32_t mode, int32_t level);
int32_t floor_GetLtmCfg(uint32_t *mode, int32_t *level);
int32_t floor_SetMirrorAndflip(uint32_t mirror, uint32_t flip);
int32_t floor_GetMirrorAndflip(uint32_t *mirror, uint32_t *flip);
}

#endif // QZADV_BENCH_FLOOR_H
