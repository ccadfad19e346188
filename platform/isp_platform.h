/* SPDX-License-Identifier: MIT */
/*
 * The outside calls: the SoC's ISP service, its video processing subsystem and
 * its system helpers. The library leaves all of them undefined; an application
 * resolves them against the SoC's libraries on the board, or against
 * libqzadv_isp_sim on a development host.
 *
 * Every call returns 0 on success or a failure code of the service. A record
 * Get fills the whole record; the matching Set applies a record that such a
 * Get filled.
 */
#ifndef QZ_ISP_PLATFORM_H
#define QZ_ISP_PLATFORM_H

#include <stdint.h>

#include "isp_records.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t API_ISP_GetContrastCfg(ContrastCfg *cfg);
int32_t API_ISP_SetContrastCfg(ContrastCfg *cfg);
int32_t API_ISP_GetSaturation(SaturationCfg *cfg);
int32_t API_ISP_SetSaturation(SaturationCfg *cfg);
int32_t API_ISP_GetApcCfg(ApcCfg *cfg);
int32_t API_ISP_SetApcCfg(ApcCfg *cfg);
int32_t API_ISP_GetAeDefaultCfg(AeDefaultCfg *cfg);
int32_t API_ISP_SetAeDefaultCfg(AeDefaultCfg *cfg);
int32_t API_ISP_GetAwbDefaultCfg(AwbDefaultCfg *cfg);
int32_t API_ISP_SetAwbDefaultCfg(AwbDefaultCfg *cfg);
int32_t API_ISP_GetLtmCfg(LtmCfg *cfg);
int32_t API_ISP_SetLtmCfg(LtmCfg *cfg);
int32_t API_ISP_GetAwbGain(AwbGain *gain);
int32_t API_ISP_SetAwbGain(AwbGain *gain);
int32_t API_ISP_GetAeStatus(AeStatus *status);
int32_t API_ISP_GetVIState(ViState *state);

/* Writes the orientation through the two pointers. */
int32_t API_ISP_GetMirrorAndflip(uint32_t *mirror, uint32_t *flip);
/* mirror and flip are 0 or 1. */
int32_t API_ISP_SetMirrorAndflip(uint32_t mirror, uint32_t flip);
/* As above, with the sensor's orientation word for that combination. */
int32_t API_ISP_SetMirrorAndflipEx(uint32_t mirror, uint32_t flip, uint32_t sensor_word);

/* Hold the output video on its last picture; release it. */
int32_t QZ_VPSS_FreezeVideo(void);
int32_t QZ_VPSS_UnfreezeVideo(void);

/* Returns after at least usec microseconds. */
int32_t qz_sys_usleep(uint32_t usec);
void *qz_sys_memcpy(void *dst, const void *src, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* QZ_ISP_PLATFORM_H */
