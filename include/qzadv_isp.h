/* SPDX-License-Identifier: MIT */
/*
 * qzadv_isp: one flat C interface to the picture and exposure settings of the
 * SoC's image signal processor.
 *
 * Calling order: QZAdv_Isp_SensorInit (registers the sensor driver), bring the
 * ISP up through its own service, QZAdv_Isp_Init (captures the baselines and
 * gain limits), then any Set or Get in any order, from one thread at a time.
 *
 * Return codes: 0 success; -1 bad argument, unsupported mode or missing sensor
 * function; any other nonzero value is a failure code of the ISP service,
 * passed through unchanged. A failed Get writes no output.
 *
 * Compiles as C89/C90 to C11 and as C++98 to C++20, without a diagnostic
 * under -Wall -Wextra -pedantic.
 */
#ifndef QZADV_ISP_H
#define QZADV_ISP_H

#include <stddef.h>
#include <stdint.h>

/* The records below are exchanged in the SoC's byte order, little-endian. */
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#error "qzadv_isp: the exchange records are little-endian; this target is big-endian"
#endif

#if defined(__GNUC__)
#define QZADV_ISP_API __attribute__((visibility("default")))
#else
#define QZADV_ISP_API
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#define QZADV_ISP_NOEXCEPT noexcept
#elif defined(__cplusplus)
#define QZADV_ISP_NOEXCEPT throw()
#else
#define QZADV_ISP_NOEXCEPT
#endif

/*
 * Compile-time layout checks: a record whose size or field offset differs
 * from the one the other side is built against fails to compile, whatever
 * packing flags a driver is built with. static_assert where the language has
 * it, else an array type whose size is negative when the check fails.
 */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define QZADV_ISP_CHECK(cond, name) static_assert(cond, #name)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QZADV_ISP_CHECK(cond, name) _Static_assert(cond, #name)
#else
#define QZADV_ISP_CHECK(cond, name) typedef char qzadv_isp_check_##name[(cond) ? 1 : -1]
#endif
#define QZADV_ISP_ASSERT_SIZE(type, size) QZADV_ISP_CHECK(sizeof(type) == (size), type##_size)
#define QZADV_ISP_ASSERT_AT(type, field, off) QZADV_ISP_CHECK(offsetof(type, field) == (off), type##_##field)

#ifdef __cplusplus
extern "C" {
#endif

/* Filled by the driver's get_sns_ae_default; the library zero-fills it first. */
typedef struct SensorAeDefault {
    uint8_t reserved0[12];
    uint32_t again_max; /* largest analog gain, 1/64 steps (64 = unity) */
    uint8_t reserved1[8];
} SensorAeDefault;

/* Filled by the driver's get_sns_ae_info; the library zero-fills it first. */
typedef struct SensorAeInfo {
    uint8_t reserved0[8];
    uint32_t units_per_sec; /* sensor exposure-time units per second */
    uint8_t reserved1[4];
} SensorAeInfo;

/*
 * The sensor driver's callback record. The library calls only the five named
 * entries; they sit at pointer slots 20, 21, 27, 28 and 29 (byte offsets 80,
 * 84, 108, 112 and 116 with 4-byte pointers), so existing 32-bit drivers can
 * be registered unchanged. The reserved slots belong to the driver.
 * Memory returned by an entry stays the driver's: the library reads it during
 * the call that obtained it and keeps no pointer to it.
 */
typedef struct SensorIf {
    void *reserved0[20];
    int32_t (*get_sns_ae_default)(SensorAeDefault *out);
    int32_t (*get_sns_ae_info)(SensorAeInfo *out);
    void *reserved1[5];
    /* 4 words indexed by mirror * 2 + flip, handed to the ISP unread; or NULL */
    const uint32_t *(*get_mirror_flip_table)(void);
    /* the 3 gains of white-balance preset index (0..3); NULL for index 0: no presets */
    const uint32_t *(*GetUserSensorAwbGain)(int index);
    /* the 512-byte tone curve of a level, the same on every call; NULL for a
     * level the driver does not offer, negative ones included: the library
     * passes the user's level through unchanged */
    const uint8_t *(*get_user_ltm_curve)(int level);
} SensorIf;

QZADV_ISP_ASSERT_SIZE(SensorAeDefault, 24);
QZADV_ISP_ASSERT_AT(SensorAeDefault, again_max, 12);
QZADV_ISP_ASSERT_SIZE(SensorAeInfo, 16);
QZADV_ISP_ASSERT_AT(SensorAeInfo, units_per_sec, 8);
/* The driver's five entries keep their pointer slots on every build. */
QZADV_ISP_ASSERT_AT(SensorIf, get_sns_ae_default, 20 * sizeof(void *));
QZADV_ISP_ASSERT_AT(SensorIf, get_sns_ae_info, 21 * sizeof(void *));
QZADV_ISP_ASSERT_AT(SensorIf, get_mirror_flip_table, 27 * sizeof(void *));
QZADV_ISP_ASSERT_AT(SensorIf, GetUserSensorAwbGain, 28 * sizeof(void *));
QZADV_ISP_ASSERT_AT(SensorIf, get_user_ltm_curve, 29 * sizeof(void *));
QZADV_ISP_ASSERT_SIZE(SensorIf, 30 * sizeof(void *));

/* Library core */
QZADV_ISP_API const char *QZ_ADV_ISP_Version(int print) QZADV_ISP_NOEXCEPT;
QZADV_ISP_API int32_t QZAdv_Isp_SensorInit(SensorIf *sensor) QZADV_ISP_NOEXCEPT;
QZADV_ISP_API SensorIf *_get_sensor_info(void) QZADV_ISP_NOEXCEPT;
QZADV_ISP_API int32_t QZAdv_Isp_Init(void) QZADV_ISP_NOEXCEPT;

/*
 * Picture controls. value is a user value 0..255 (larger values act as 255)
 * in which 128 means the setting the ISP had at QZAdv_Isp_Init. mode selects
 * the form: 0 the single value, any other value the 12-entry table (Gets
 * report 0 or 1). Sets return the ISP write's result.
 */
QZADV_ISP_API int32_t QZAdv_Isp_SetContrast(uint32_t mode, uint32_t value) QZADV_ISP_NOEXCEPT;
QZADV_ISP_API int32_t QZAdv_Isp_GetContrast(uint32_t *mode, uint32_t *value) QZADV_ISP_NOEXCEPT;
QZADV_ISP_API int32_t QZAdv_Isp_SetSaturation(uint32_t mode, uint32_t value) QZADV_ISP_NOEXCEPT;
/* A mode word other than 0 or 1 in the ISP: returns 0 and writes neither output. */
QZADV_ISP_API int32_t QZAdv_Isp_GetSaturation(uint32_t *mode, uint32_t *value) QZADV_ISP_NOEXCEPT;
/* Sets both sharpness channels (P and N); Get reports the P channel. */
QZADV_ISP_API int32_t QZAdv_Isp_SetSharpeness(uint32_t mode, uint32_t value) QZADV_ISP_NOEXCEPT;
QZADV_ISP_API int32_t QZAdv_Isp_GetSharpeness(uint32_t *mode, uint32_t *value) QZADV_ISP_NOEXCEPT;
/* Moves the exposure's luma target, and the window around it, on the same scale. */
QZADV_ISP_API int32_t QZAdv_Isp_SetBrightness(uint32_t value) QZADV_ISP_NOEXCEPT;
QZADV_ISP_API int32_t QZAdv_Isp_GetBrightness(uint32_t *value) QZADV_ISP_NOEXCEPT;
/* mode 0 monochrome (zero saturation), any other value colour (the saturation baseline). */
QZADV_ISP_API int32_t QZAdv_Isp_SetColorMode(uint32_t mode) QZADV_ISP_NOEXCEPT;
/* *mode: 1 colour, 0 monochrome. */
QZADV_ISP_API int32_t QZAdv_Isp_GetColorMode(uint32_t *mode) QZADV_ISP_NOEXCEPT;
/* Do nothing and return 0, whatever the arguments. */
QZADV_ISP_API int32_t QZAdv_Isp_SetChroma(uint32_t mode, uint32_t value) QZADV_ISP_NOEXCEPT;
QZADV_ISP_API int32_t QZAdv_Isp_GetChroma(uint32_t *mode, uint32_t *value) QZADV_ISP_NOEXCEPT;

/*
 * Exposure. mode: 0 automatic with time and gain limited, 1 fixed time with
 * automatic gain, 2 fixed gain with automatic time, 3 manual. time_us is in
 * microseconds (converted to the sensor's units when the ISP counts those);
 * level 0..100 runs on a logarithmic scale from unity gain to the largest
 * analog and digital gains cached by QZAdv_Isp_Init.
 */
QZADV_ISP_API int32_t QZAdv_Isp_SetAEMode(uint32_t mode, uint32_t time_us, uint32_t level) QZADV_ISP_NOEXCEPT;
/* The exposure time in use (as the ISP counts it) and the total gain in use as a level 0..100. */
QZADV_ISP_API int32_t QZAdv_Isp_GetAEMode(uint32_t *time, uint32_t *level) QZADV_ISP_NOEXCEPT;
/* White balance. mode: 0 automatic, 1 hold the present gains, 2..5 the sensor's presets 0..3. */
QZADV_ISP_API int32_t QZAdv_Isp_SetAwbGain(uint32_t mode) QZADV_ISP_NOEXCEPT;
/* The three white-balance gains in use, in the order of the sensor's presets. */
QZADV_ISP_API int32_t QZAdv_Isp_GetAwbGain(uint32_t gains[3]) QZADV_ISP_NOEXCEPT;

/*
 * Local tone mapping. mode 0 off (the curve stays loaded), 1 on with the
 * sensor's curve for level (handed to the driver unchanged).
 */
QZADV_ISP_API int32_t QZAdv_Isp_SetLtmCfg(uint32_t mode, int32_t level) QZADV_ISP_NOEXCEPT;
/* *mode: 1 on, 0 off; *level: the level of the curve last loaded (0 before any). */
QZADV_ISP_API int32_t QZAdv_Isp_GetLtmCfg(uint32_t *mode, int32_t *level) QZADV_ISP_NOEXCEPT;
/*
 * Orientation, each 0 or 1 (larger values warn and act as 1). Freezes the
 * video, waits one frame period, changes the orientation, waits three more
 * and releases the video: four frame periods in all (160 ms at 25 fps).
 */
QZADV_ISP_API int32_t QZAdv_Isp_SetMirrorAndflip(uint32_t mirror, uint32_t flip) QZADV_ISP_NOEXCEPT;
QZADV_ISP_API int32_t QZAdv_Isp_GetMirrorAndflip(uint32_t *mirror, uint32_t *flip) QZADV_ISP_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QZADV_ISP_H */
