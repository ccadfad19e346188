/* SPDX-License-Identifier: MIT */
/*
 * Sensor drivers for isp-check's tests: one good driver, and with one
 * BROKEN_* macro defined, the same driver with one fault that real driver
 * writers make. Its record is sns_test, and sns_test_get returns it.
 */
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "qzadv_isp.h"

#if defined(BROKEN_NOISY) /* debug output left in: 256 lines a call */
#define CHATTER()                                                                                                      \
    do {                                                                                                               \
        int line_;                                                                                                     \
        for (line_ = 0; line_ < 256; ++line_)                                                                          \
            printf("sns_test: debug line %d of %s\n", line_, __func__);                                                \
    } while (0)
#else
#define CHATTER() ((void)0)
#endif

#if defined(BROKEN_CTOR_EXIT)
__attribute__((constructor)) static void at_load(void) { _exit(3); } /* as a failed OTP read might */
#elif defined(BROKEN_CTOR_HANG)
__attribute__((constructor)) static void at_load(void)
{
    for (;;)
        pause(); /* waiting for a sensor that never answers */
}
#endif

#if defined(BROKEN_UNRESOLVED)
int sns_vendor_i2c_read(int reg); /* from a vendor library the driver was not linked with */
#endif

static int32_t ae_default(SensorAeDefault *out)
{
#if defined(BROKEN_STALE_AGAIN)
    static uint32_t otp = 992; /* read once from OTP, then the cache is cleared by mistake */
#endif
    CHATTER();
#if defined(BROKEN_NO_AGAIN)
    (void)out; /* writes nothing */
#elif defined(BROKEN_AGAIN_32)
    out->again_max = 32;     /* half of unity */
#elif defined(BROKEN_AGAIN_1024)
    out->again_max = 16384; /* 16x in 1/1024 steps, read as 1/64 */
#elif defined(BROKEN_AGAIN_16)
    {
        const uint16_t again = 992; /* the vendor's 16-bit field, stored into the library's 32-bit one */
        memcpy(&out->again_max, &again, sizeof again);
    }
#elif defined(BROKEN_STALE_AGAIN)
    out->again_max = otp;
    otp = 0;
#elif defined(BROKEN_RECORD_OVERRUN)
    {
        struct { /* the driver's own, larger struct copied over the library's record */
            uint8_t reserved0[12];
            uint32_t again_max;
            uint8_t more[24];
        } mine;
        memset(&mine, 0, sizeof mine);
        mine.again_max = 992;
        memcpy((void *)out, &mine, sizeof mine); /* 40 bytes into 24 */
    }
#else
    out->again_max = 992;
#endif
    return 0;
}

static int32_t ae_info(SensorAeInfo *out)
{
    CHATTER();
#if defined(BROKEN_UNRESOLVED)
    (void)sns_vendor_i2c_read(0x3500);
#endif
#if defined(BROKEN_UNITS_0)
    out->units_per_sec = 0;
#elif defined(BROKEN_UNITS_MS)
    out->units_per_sec = 33; /* lines per millisecond */
#else
    out->units_per_sec = 33750;
#endif
    return 0;
}

static const uint32_t *mirror_flip_table(void)
{
#if defined(BROKEN_SAME_WORDS) /* copied from a sensor without orientation bits */
    static const uint32_t words[4] = {0x06, 0x06, 0x06, 0x06};
#else
    static const uint32_t words[4] = {0x00, 0x04, 0x02, 0x06};
#endif
    CHATTER();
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
#if defined(BROKEN_FLOAT_GAINS)
        {1, 1, 2}, /* 1.55, 1.0, 2.39 cast to integers */
        {1, 1, 1},
        {2, 1, 1},
        {2, 1, 1},
#else
        {398, 256, 612},
#if defined(BROKEN_GAIN_70000)
        {455, 70000, 489},
#elif defined(BROKEN_GAIN_65535) /* the largest the ISP holds */
        {455, 65535, 489},
#else
        {455, 256, 489},
#endif
        {512, 256, 402},
        {561, 256, 351},
#endif
    };
    CHATTER();
#if defined(BROKEN_SHARED_BUFFER)
    {
        /* Legal: every preset computed into one buffer, valid until the next call. */
        static uint32_t one[3];
        if (index < 0 || index >= 4)
            return NULL;
        memcpy(one, presets[index], sizeof one);
        return one;
    }
#endif
#if defined(BROKEN_NULL_PRESET0)
    if (index == 0)
        return NULL;
#endif
#if defined(BROKEN_PRESET_NONE)
    (void)presets;
    (void)index;
    return NULL; /* the entry is set, and answers no preset at all */
#endif
#if defined(BROKEN_GAPS)
    if (index == 1)
        return NULL;
#endif
    return index >= 0 && index < 4 ? presets[index] : NULL;
}

#if defined(BROKEN_CURVE_SHORT)
const uint8_t short_curve[256] = {1}; /* half a curve, exported */
#elif defined(BROKEN_CURVE_SHORT_STATIC)
static const uint8_t short_curve[256] = {1}; /* half a curve, static */
#elif defined(BROKEN_CURVE_OVERRUN)
/* Aligned apart from its neighbours: padding follows it. */
static uint8_t overrun_curve[512] __attribute__((aligned(1024)));
static uint8_t after_curve[4] __attribute__((aligned(1024)));
#elif defined(BROKEN_NO_UPPER) || defined(BROKEN_NO_LOWER)
static const uint8_t table[4][512] = {{1}, {2}, {3}, {4}};
#endif

static const uint8_t *ltm_curve(int level)
{
    static uint8_t curve[512];
    static unsigned calls;
    unsigned i;
    CHATTER();
#if defined(BROKEN_CURVE_SHORT) || defined(BROKEN_CURVE_SHORT_STATIC)
    return level == 0 ? short_curve : NULL;
#elif defined(BROKEN_CURVE_OVERRUN)
    if (level != 0)
        return NULL;
    {
        volatile unsigned n = 516; /* one word too many */
        uint8_t *p = overrun_curve;
        for (i = 0; i < n; ++i)
            p[i] = (uint8_t)(i / 2);
        (void)after_curve;
        return overrun_curve;
    }
#elif defined(BROKEN_NO_UPPER)
    return level >= 0 ? table[level] : NULL;
#elif defined(BROKEN_NO_LOWER)
    return level <= 3 ? table[level] : NULL;
#else
#if defined(BROKEN_GAPS)
    /* Curves at 0, 2 and 5: a gap of one level, then one of two. */
    if (level == 1 || level == 3 || level == 4)
        return NULL;
    if (level < 0 || level > 5)
        return NULL;
#else
    if (level < 0 || level > 3)
        return NULL;
#endif
#if defined(BROKEN_CRASH)
    if (level == 2)
        raise(SIGSEGV); /* as a driver dereferencing a bad pointer would */
#endif
#if defined(BROKEN_ENTRY_HANG)
    if (level == 2)
        for (;;)
            pause(); /* polling a register that never sets */
#endif
#if defined(BROKEN_SLOW)
    usleep(100000);  /* the curve read over I2C, byte by byte */
#endif
    ++calls;
    for (i = 0; i < 512; ++i)
#if defined(BROKEN_CURVE_CHANGES)
        curve[i] = (uint8_t)(i / 2 + calls); /* a new answer every call */
#else
        curve[i] = (uint8_t)(i / 2 + (unsigned)level);
#endif
    return curve;
#endif
}

#if defined(BROKEN_SHIFTED_INIT) || defined(BROKEN_HEAP_SHIFTED)
/* One initializer line lost (the second reserved block's): the later entries shift into it. */
SensorIf sns_test = {{0}, ae_default, ae_info, mirror_flip_table, awb_gain, ltm_curve};
#else
SensorIf sns_test = {{0}, ae_default, ae_info, {0}, mirror_flip_table, awb_gain, ltm_curve};
#endif

SensorIf *sns_test_get(void)
{
#if defined(BROKEN_NULL_GETTER)
    return NULL;
#elif defined(BROKEN_HEAP_SHIFTED)
    /* The table copied to memory of its own, outside every loaded object, as a driver building it at run time
     * has it (mapped, not allocated: a leak checker in the check's process has nothing to say). */
    void *copy = mmap(NULL, sizeof sns_test, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED)
        return NULL;
    memcpy(copy, &sns_test, sizeof sns_test);
    return (SensorIf *)copy;
#else
    return &sns_test;
#endif
}
