/*
 * Sensor drivers for isp-check's tests: one good driver, and with one
 * BROKEN_* macro defined, the same driver with one fault.
 */
#include <signal.h>
#include <stddef.h>

#include "qzadv_isp.h"

static int32_t ae_default(SensorAeDefault *out)
{
#if defined(BROKEN_NO_AGAIN)
    (void)out; /* writes nothing */
#elif defined(BROKEN_AGAIN_32)
    out->again_max = 32; /* half of unity */
#else
    out->again_max = 992;
#endif
    return 0;
}

static int32_t ae_info(SensorAeInfo *out)
{
#if defined(BROKEN_UNITS_0)
    out->units_per_sec = 0;
#else
    out->units_per_sec = 33750;
#endif
    return 0;
}

static const uint32_t *mirror_flip_table(void)
{
    static const uint32_t words[4] = {0x00, 0x04, 0x02, 0x06};
#if defined(BROKEN_NULL_ORIENTATION)
    (void)words;
    return NULL; /* no orientation: allowed */
#else
    return words;
#endif
}

static const uint32_t *awb_gain(int index)
{
    static const uint32_t presets[4][3] = {
        {398, 256, 612},
#if defined(BROKEN_GAIN_70000)
        {455, 70000, 489},
#else
        {455, 256, 489},
#endif
        {512, 256, 402},
        {561, 256, 351},
    };
#if defined(BROKEN_NULL_PRESET0)
    if (index == 0)
        return NULL;
#endif
    return index >= 0 && index < 4 ? presets[index] : NULL;
}

static const uint8_t *ltm_curve(int level)
{
    static uint8_t curve[512];
    static unsigned calls;
    unsigned i;
    if (level < 0 || level > 3)
        return NULL;
#if defined(BROKEN_CRASH)
    if (level == 2)
        raise(SIGSEGV); /* as a driver dereferencing a bad pointer would */
#endif
    ++calls;
    for (i = 0; i < 512; ++i)
#if defined(BROKEN_CURVE_CHANGES)
        curve[i] = (uint8_t)(i / 2 + calls); /* a new answer every call */
#else
        curve[i] = (uint8_t)(i / 2 + (unsigned)level);
#endif
    return curve;
}

SensorIf sns_test = {{0}, ae_default, ae_info, {0}, mirror_flip_table, awb_gain, ltm_curve};
