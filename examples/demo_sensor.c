/* SPDX-License-Identifier: MIT */
/* The examples' sensor driver: a 15.5x analog gain, 30000 exposure lines a
 * second, an orientation table, four white-balance presets and tone curves
 * for levels 0 to 3. */
#include "demo_sensor.h"

#include <stddef.h>
#include <string.h>

static int32_t demo_ae_default(SensorAeDefault *out)
{
    out->again_max = 15 * 64 + 32; /* 15.5x analog, in 1/64 steps */
    return 0;
}

static int32_t demo_ae_info(SensorAeInfo *out)
{
    out->units_per_sec = 30000; /* one exposure line every 33.3 us */
    return 0;
}

static const uint32_t *demo_mirror_flip_table(void)
{
    static const uint32_t words[4] = {0x00, 0x01, 0x02, 0x03}; /* mirror * 2 + flip */
    return words;
}

static const uint32_t *demo_awb_gain(int index)
{
    static const uint32_t presets[4][3] = {
        {400, 256, 560}, /* incandescent */
        {460, 256, 470}, /* fluorescent */
        {520, 256, 400}, /* daylight */
        {560, 256, 360}, /* cloudy */
    };
    return index >= 0 && index < 4 ? presets[index] : NULL;
}

static const uint8_t *demo_ltm_curve(int level)
{
    static uint8_t curve[512];
    if (level < 0 || level > 3)
        return NULL;
    for (int i = 0; i < 512; ++i)
        curve[i] = (uint8_t)((i * (4 + level)) >> 3);
    return curve;
}

SensorIf *demo_sensor(void)
{
    /* The record must outlive the library's use of it. */
    static SensorIf sensor;
    memset(&sensor, 0, sizeof sensor);
    sensor.get_sns_ae_default = demo_ae_default;
    sensor.get_sns_ae_info = demo_ae_info;
    sensor.get_mirror_flip_table = demo_mirror_flip_table;
    sensor.GetUserSensorAwbGain = demo_awb_gain;
    sensor.get_user_ltm_curve = demo_ltm_curve;
    return &sensor;
}
