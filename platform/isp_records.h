/* SPDX-License-Identifier: MIT */
/*
 * The records exchanged with the ISP service and the sensor driver.
 *
 * Their byte layouts bind: the other side reads and writes them by these
 * offsets. Little-endian (qzadv_isp.h refuses a big-endian build), natural
 * alignment; gains in 1/64 steps (64 = unity). The layout checks are the
 * public header's.
 * Every reserved byte belongs to the other side and must round-trip unchanged
 * through a Get followed by a Set.
 */
#ifndef QZ_ISP_RECORDS_H
#define QZ_ISP_RECORDS_H

#include <stdint.h>

#include "qzadv_isp.h"

typedef struct ContrastCfg {
    uint8_t reserved0[4];
    uint32_t mode; /* 1: map in force (table mode); 0: value in force */
    uint8_t value;
    uint8_t reserved1[1];
    uint8_t map[12];
    uint8_t reserved2[2];
} ContrastCfg;
QZADV_ISP_ASSERT_SIZE(ContrastCfg, 24);
QZADV_ISP_ASSERT_AT(ContrastCfg, mode, 4);
QZADV_ISP_ASSERT_AT(ContrastCfg, value, 8);
QZADV_ISP_ASSERT_AT(ContrastCfg, map, 10);

typedef struct SaturationCfg {
    uint32_t mode; /* as ContrastCfg.mode */
    uint8_t reserved0[1];
    uint8_t value;
    uint8_t reserved1[152];
    uint8_t map[12];
    uint8_t reserved2[26];
} SaturationCfg;
QZADV_ISP_ASSERT_SIZE(SaturationCfg, 196);
QZADV_ISP_ASSERT_AT(SaturationCfg, mode, 0);
QZADV_ISP_ASSERT_AT(SaturationCfg, value, 5);
QZADV_ISP_ASSERT_AT(SaturationCfg, map, 158);

/* Sharpness. */
typedef struct ApcCfg {
    uint8_t reserved0[36];
    uint32_t mode; /* as ContrastCfg.mode */
    uint8_t p_value;
    uint8_t n_value;
    uint8_t reserved1[46];
    uint8_t p_map[12];
    uint8_t n_map[12];
    uint8_t reserved2[140];
} ApcCfg;
QZADV_ISP_ASSERT_SIZE(ApcCfg, 252);
QZADV_ISP_ASSERT_AT(ApcCfg, mode, 36);
QZADV_ISP_ASSERT_AT(ApcCfg, p_value, 40);
QZADV_ISP_ASSERT_AT(ApcCfg, n_value, 41);
QZADV_ISP_ASSERT_AT(ApcCfg, p_map, 88);
QZADV_ISP_ASSERT_AT(ApcCfg, n_map, 100);

/* Automatic exposure. */
typedef struct AeDefaultCfg {
    uint8_t reserved0[4];
    uint8_t ae_mode; /* 0 automatic, 1 one of time or gain fixed, 2 manual */
    uint8_t reserved1[3];
    uint32_t time_limit_en;
    uint32_t time_manual_en;
    uint32_t gain_limit_en;
    uint32_t gain_manual_en;
    uint8_t reserved2[32];
    uint32_t time_in_sensor_units; /* nonzero: times count sensor units, not microseconds */
    uint8_t reserved3[296];
    uint32_t manual_time;
    uint16_t manual_again;
    uint16_t manual_dgain;
    uint8_t reserved4[8];
    uint8_t luma_ref_high;
    uint8_t luma_ref_low;
    uint8_t luma_ref;
    uint8_t reserved5[13];
    uint32_t max_time;
    uint8_t reserved6[2];
    uint16_t max_again;
    uint8_t reserved7[2];
    uint16_t max_dgain;
    uint8_t reserved8[16];
} AeDefaultCfg;
QZADV_ISP_ASSERT_SIZE(AeDefaultCfg, 416);
QZADV_ISP_ASSERT_AT(AeDefaultCfg, ae_mode, 4);
QZADV_ISP_ASSERT_AT(AeDefaultCfg, time_limit_en, 8);
QZADV_ISP_ASSERT_AT(AeDefaultCfg, time_manual_en, 12);
QZADV_ISP_ASSERT_AT(AeDefaultCfg, gain_limit_en, 16);
QZADV_ISP_ASSERT_AT(AeDefaultCfg, gain_manual_en, 20);
QZADV_ISP_ASSERT_AT(AeDefaultCfg, time_in_sensor_units, 56);
QZADV_ISP_ASSERT_AT(AeDefaultCfg, manual_time, 356);
QZADV_ISP_ASSERT_AT(AeDefaultCfg, manual_again, 360);
QZADV_ISP_ASSERT_AT(AeDefaultCfg, manual_dgain, 362);
QZADV_ISP_ASSERT_AT(AeDefaultCfg, luma_ref_high, 372);
QZADV_ISP_ASSERT_AT(AeDefaultCfg, luma_ref_low, 373);
QZADV_ISP_ASSERT_AT(AeDefaultCfg, luma_ref, 374);
QZADV_ISP_ASSERT_AT(AeDefaultCfg, max_time, 388);
QZADV_ISP_ASSERT_AT(AeDefaultCfg, max_again, 394);
QZADV_ISP_ASSERT_AT(AeDefaultCfg, max_dgain, 398);

/* Read only: the exposure now in use. */
typedef struct AeStatus {
    uint8_t reserved0[4];
    uint32_t exposure_time;
    uint8_t reserved1[8];
    uint32_t total_gain;
    uint8_t reserved2[196];
} AeStatus;
QZADV_ISP_ASSERT_SIZE(AeStatus, 216);
QZADV_ISP_ASSERT_AT(AeStatus, exposure_time, 4);
QZADV_ISP_ASSERT_AT(AeStatus, total_gain, 16);

/* Automatic white balance. */
typedef struct AwbDefaultCfg {
    uint32_t auto_enable; /* 1 automatic; 0 gains stay or follow API_ISP_SetAwbGain */
    uint8_t reserved0[216];
} AwbDefaultCfg;
QZADV_ISP_ASSERT_SIZE(AwbDefaultCfg, 220);
QZADV_ISP_ASSERT_AT(AwbDefaultCfg, auto_enable, 0);

typedef struct AwbGain {
    uint16_t gain[3]; /* in the order the sensor's presets give them */
} AwbGain;
QZADV_ISP_ASSERT_SIZE(AwbGain, 6);
QZADV_ISP_ASSERT_AT(AwbGain, gain, 0);

/* Local tone mapping. */
typedef struct LtmCfg {
    uint8_t reserved0[4];
    uint32_t curve_mode; /* 2: a sensor curve is loaded */
    uint8_t curve[512];
    uint8_t reserved1[8];
    uint32_t enable;
    uint8_t reserved2[72];
} LtmCfg;
QZADV_ISP_ASSERT_SIZE(LtmCfg, 604);
QZADV_ISP_ASSERT_AT(LtmCfg, curve_mode, 4);
QZADV_ISP_ASSERT_AT(LtmCfg, curve, 8);
QZADV_ISP_ASSERT_AT(LtmCfg, enable, 528);

/* Read only: the video input. */
typedef struct ViState {
    uint8_t reserved0[8];
    uint32_t frame_rate; /* frames per second; 0 when the input reports none */
    uint8_t reserved1[16];
} ViState;
QZADV_ISP_ASSERT_SIZE(ViState, 28);
QZADV_ISP_ASSERT_AT(ViState, frame_rate, 8);

#endif /* QZ_ISP_RECORDS_H */
