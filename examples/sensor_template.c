/* SPDX-License-Identifier: MIT */
/*
 * A sensor driver to copy: the SensorIf of the fictional QZ1234 sensor, each
 * entry with what the library expects of it. Rename it, put your sensor's
 * figures in, and check it with
 *
 *   isp-check --driver ./libsns_qz1234.so:sns_qz1234            (the record)
 *   isp-check --driver ./libsns_qz1234.so:sns_qz1234_get --function
 *
 * which must report no failure and, for a driver to ship, no warning.
 *
 * The library calls only these five entries, never from an interrupt, one at
 * a time. It copies what an entry returns during the call that obtained it and
 * keeps no pointer, but an entry may be called again at any time, so tables
 * live as long as the driver and every call returns the same answer.
 */
#include <stddef.h>
#include <string.h>

#include "qzadv_isp.h"

/*
 * Exposure defaults, read by QZAdv_Isp_Init. Required: without it Init
 * refuses. Write again_max, the largest analog gain, in 1/64 steps (64 is
 * unity, 1x): never leave it unwritten (the library zero-filled the record,
 * and 0 makes the top gain level a black picture) and never below 64. The
 * ISP's own limit, 16 bits, caps it. Return 0.
 */
static int32_t qz1234_ae_default(SensorAeDefault *out)
{
    out->again_max = 992; /* 15.5x: the QZ1234's analog gain stage tops out at 15.5 */
    return 0;
}

/*
 * Exposure timing, read by QZAdv_Isp_SetAEMode when the ISP counts exposure
 * time in sensor units (lines): write units_per_sec, how many units make a
 * second. The library turns microseconds into units with it; 0 would make
 * every exposure time 0. Optional where the ISP counts microseconds.
 */
static int32_t qz1234_ae_info(SensorAeInfo *out)
{
    out->units_per_sec = 33750; /* one line every 29.63 us: 1125 lines a frame at 30 frames a second */
    return 0;
}

/*
 * The orientation table: four words indexed by mirror * 2 + flip, handed to
 * the ISP unread for QZAdv_Isp_SetMirrorAndflip to program the sensor. Words
 * that differ: four equal words change nothing. Return NULL (or leave the
 * entry NULL) if the sensor cannot mirror or flip: the library then sets the
 * plain orientation.
 */
static const uint32_t *qz1234_mirror_flip_table(void)
{
    /* The QZ1234's readout-control register: bit 1 mirrors, bit 2 flips. */
    static const uint32_t words[4] = {
        0x00, /* mirror 0, flip 0 */
        0x04, /* mirror 0, flip 1 */
        0x02, /* mirror 1, flip 0 */
        0x06, /* mirror 1, flip 1 */
    };
    return words;
}

/*
 * White-balance presets 0 to 3 for QZAdv_Isp_SetAwbGain modes 2 to 5: three
 * gains each, in the ISP's white-balance units and order, each nonzero and at
 * most 65535 (the ISP keeps 16 bits). The library probes index 0 first: NULL
 * there means no presets at all, so offer preset 0 if you offer any, and all
 * four if you offer one (a missing one makes its mode refuse).
 */
static const uint32_t *qz1234_awb_gain(int index)
{
    static const uint32_t presets[4][3] = {
        {398, 256, 612}, /* incandescent, 2800 K */
        {455, 256, 489}, /* fluorescent, 4000 K */
        {512, 256, 402}, /* daylight, 5500 K */
        {561, 256, 351}, /* cloudy, 6500 K */
    };
    return index >= 0 && index < 4 ? presets[index] : NULL;
}

/*
 * Local tone-mapping curves for QZAdv_Isp_SetLtmCfg(1, level): 512 bytes for
 * each level the sensor offers, NULL for any other. The library asks twice
 * and loads the second answer, so a level's bytes never change. Levels need
 * not start at 0 nor be contiguous.
 */
static const uint8_t *qz1234_ltm_curve(int level)
{
    static uint8_t curves[4][512];
    static int built;
    int l, i;
    if (level < 0 || level > 3)
        return NULL;
    if (!built) { /* a gentle lift of the shadows, stronger at each level; built once */
        for (l = 0; l < 4; ++l)
            for (i = 0; i < 512; ++i) {
                const int lifted = i / 2 + (l + 1) * (511 - i) * i / (4 * 511 * 8);
                curves[l][i] = (uint8_t)(lifted > 255 ? 255 : lifted);
            }
        built = 1;
    }
    return curves[level];
}

/* The record registered with QZAdv_Isp_SensorInit; it must outlive the library's use. */
SensorIf sns_qz1234 = {
    {0}, /* the reserved slots are the driver's own */
    qz1234_ae_default,
    qz1234_ae_info,
    {0},
    qz1234_mirror_flip_table,
    qz1234_awb_gain,
    qz1234_ltm_curve,
};

/* The same record through a function, for applications that look one up by name. */
SensorIf *sns_qz1234_get(void) { return &sns_qz1234; }
