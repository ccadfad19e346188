/* SPDX-License-Identifier: MIT */
/*
 * libqzadv_isp_sim: a host simulator of the SoC's ISP service, video
 * processing subsystem and system helpers, plus simulated sensor drivers.
 *
 * Link it beside libqzadv_isp to run and test an application on a PC: it
 * defines every platform call the library leaves undefined. It keeps
 *   - one copy of each ISP record, starting from plausible start-up settings,
 *     with a recognisable fill in every byte the library does not own;
 *   - a journal of the calls made, in order, with their arguments and results;
 *   - faults on demand: the Nth call of a kind (or every call from the Nth on)
 *     fails with a chosen code, or a driver entry returns NULL;
 *   - a virtual clock that qz_sys_usleep advances instead of sleeping, and the
 *     freeze state of the video.
 * qz_sim_reset() puts all of it back to its start. Not thread-safe.
 */
#ifndef QZADV_ISP_SIM_H
#define QZADV_ISP_SIM_H

#include <stdint.h>

#include "isp_platform.h"
#include "qzadv_isp.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Every call the simulator answers, the platform's and then the sensor
 * driver's, one row each:
 *   X(ID, name, kind, writes, arity, signed_args, returns_pointer, can_fail)
 * ID        QZ_SIM_<ID> in qz_sim_call
 * name      the function's own name
 * kind      ISP (API_ISP_*), VIDEO (QZ_VPSS_*), SYSTEM (qz_sys_*) or DRIVER (SensorIf)
 * writes    1: it changes the ISP's state or the video
 * arity     how many of qz_sim_entry.arg it fills (0 to 3)
 * signed_args      1: its arguments are C ints (a level, a preset index)
 * returns_pointer  1: a driver table; its journal result is 1 for a pointer, 0 for NULL
 * can_fail  1: qz_sim_fault can make it fail (a byte copy cannot)
 */
#define QZ_SIM_CALLS(X)                                                                                                \
    X(GET_CONTRAST_CFG, "API_ISP_GetContrastCfg", ISP, 0, 0, 0, 0, 1)                                                  \
    X(SET_CONTRAST_CFG, "API_ISP_SetContrastCfg", ISP, 1, 0, 0, 0, 1)                                                  \
    X(GET_SATURATION, "API_ISP_GetSaturation", ISP, 0, 0, 0, 0, 1)                                                     \
    X(SET_SATURATION, "API_ISP_SetSaturation", ISP, 1, 0, 0, 0, 1)                                                     \
    X(GET_APC_CFG, "API_ISP_GetApcCfg", ISP, 0, 0, 0, 0, 1)                                                            \
    X(SET_APC_CFG, "API_ISP_SetApcCfg", ISP, 1, 0, 0, 0, 1)                                                            \
    X(GET_AE_DEFAULT_CFG, "API_ISP_GetAeDefaultCfg", ISP, 0, 0, 0, 0, 1)                                               \
    X(SET_AE_DEFAULT_CFG, "API_ISP_SetAeDefaultCfg", ISP, 1, 0, 0, 0, 1)                                               \
    X(GET_AWB_DEFAULT_CFG, "API_ISP_GetAwbDefaultCfg", ISP, 0, 0, 0, 0, 1)                                             \
    X(SET_AWB_DEFAULT_CFG, "API_ISP_SetAwbDefaultCfg", ISP, 1, 0, 0, 0, 1)                                             \
    X(GET_LTM_CFG, "API_ISP_GetLtmCfg", ISP, 0, 0, 0, 0, 1)                                                            \
    X(SET_LTM_CFG, "API_ISP_SetLtmCfg", ISP, 1, 0, 0, 0, 1)                                                            \
    X(GET_AWB_GAIN, "API_ISP_GetAwbGain", ISP, 0, 0, 0, 0, 1)                                                          \
    X(SET_AWB_GAIN, "API_ISP_SetAwbGain", ISP, 1, 0, 0, 0, 1)                                                          \
    X(GET_AE_STATUS, "API_ISP_GetAeStatus", ISP, 0, 0, 0, 0, 1)                                                        \
    X(GET_VI_STATE, "API_ISP_GetVIState", ISP, 0, 0, 0, 0, 1)                                                          \
    X(GET_MIRROR_FLIP, "API_ISP_GetMirrorAndflip", ISP, 0, 0, 0, 0, 1)                                                 \
    X(SET_MIRROR_FLIP, "API_ISP_SetMirrorAndflip", ISP, 1, 2, 0, 0, 1)                                                 \
    X(SET_MIRROR_FLIP_EX, "API_ISP_SetMirrorAndflipEx", ISP, 1, 3, 0, 0, 1)                                            \
    X(FREEZE_VIDEO, "QZ_VPSS_FreezeVideo", VIDEO, 1, 0, 0, 0, 1)                                                       \
    X(UNFREEZE_VIDEO, "QZ_VPSS_UnfreezeVideo", VIDEO, 1, 0, 0, 0, 1)                                                   \
    X(USLEEP, "qz_sys_usleep", SYSTEM, 0, 1, 0, 0, 1)                                                                  \
    X(MEMCPY, "qz_sys_memcpy", SYSTEM, 0, 1, 0, 0, 0)                                                                  \
    X(SNS_AE_DEFAULT, "get_sns_ae_default", DRIVER, 0, 0, 0, 0, 1)                                                     \
    X(SNS_AE_INFO, "get_sns_ae_info", DRIVER, 0, 0, 0, 0, 1)                                                           \
    X(SNS_MIRROR_FLIP_TABLE, "get_mirror_flip_table", DRIVER, 0, 0, 0, 1, 1)                                           \
    X(SNS_AWB_GAIN, "GetUserSensorAwbGain", DRIVER, 0, 1, 1, 1, 1)                                                     \
    X(SNS_LTM_CURVE, "get_user_ltm_curve", DRIVER, 0, 1, 1, 1, 1)

#define QZ_SIM_CALL_ID(id, name, kind, writes, arity, signed_args, returns_pointer, can_fail) QZ_SIM_##id,
typedef enum qz_sim_call { QZ_SIM_CALLS(QZ_SIM_CALL_ID) QZ_SIM_CALL_COUNT } qz_sim_call;
#undef QZ_SIM_CALL_ID

typedef enum qz_sim_call_kind {
    QZ_SIM_KIND_ISP,    /* API_ISP_*: the ISP service */
    QZ_SIM_KIND_VIDEO,  /* QZ_VPSS_*: the video processing subsystem */
    QZ_SIM_KIND_SYSTEM, /* qz_sys_*: the system helpers */
    QZ_SIM_KIND_DRIVER  /* an entry of the simulated sensor driver */
} qz_sim_call_kind;

/* One row of QZ_SIM_CALLS. */
typedef struct qz_sim_call_info {
    const char *name;
    qz_sim_call_kind kind;
    uint8_t writes;
    uint8_t arity;
    uint8_t signed_args;
    uint8_t returns_pointer;
    uint8_t can_fail;
} qz_sim_call_info;

/* The row of a call, or NULL for a value outside qz_sim_call. */
const qz_sim_call_info *qz_sim_call_describe(qz_sim_call call);
/* The function's own name, e.g. "API_ISP_GetContrastCfg" or "get_user_ltm_curve"; "?" outside qz_sim_call. */
const char *qz_sim_call_name(qz_sim_call call);
/* The call of that name (exact), or -1 when there is none. */
int qz_sim_call_find(const char *name, qz_sim_call *call);

/* What the simulator returns from a record call given a NULL record (EINVAL). */
#define QZ_SIM_ERR_NULL_POINTER (-22)

/* ---- Records -------------------------------------------------------------- */

typedef enum qz_sim_record {
    QZ_SIM_CONTRAST,    /* ContrastCfg */
    QZ_SIM_SATURATION,  /* SaturationCfg */
    QZ_SIM_APC,         /* ApcCfg */
    QZ_SIM_AE_DEFAULT,  /* AeDefaultCfg */
    QZ_SIM_AE_STATUS,   /* AeStatus */
    QZ_SIM_AWB_DEFAULT, /* AwbDefaultCfg */
    QZ_SIM_AWB_GAIN,    /* AwbGain */
    QZ_SIM_LTM,         /* LtmCfg */
    QZ_SIM_VI_STATE,    /* ViState */
    QZ_SIM_RECORD_COUNT
} qz_sim_record;

/* The record as the ISP holds it now: write to it to change what the ISP reports. */
void *qz_sim_record_data(qz_sim_record record);
/* The record as it was at the last reset. */
const void *qz_sim_record_startup(qz_sim_record record);
uint32_t qz_sim_record_size(qz_sim_record record);
/* The record type's name, e.g. "ContrastCfg". */
const char *qz_sim_record_name(qz_sim_record record);
/* The fill of byte `offset` of a record at start-up, where the library owns nothing. */
uint8_t qz_sim_fill_byte(qz_sim_record record, uint32_t offset);

/* A named field of a record: `count` unsigned elements of `size` bytes each,
 * in the host's byte order. Read and write them with qz_sim_field_get and
 * qz_sim_field_set rather than by assembling bytes. */
typedef struct qz_sim_field {
    const char *name;
    uint32_t offset;
    uint32_t size;  /* 1, 2 or 4 */
    uint32_t count; /* 1 for a scalar */
} qz_sim_field;

/* The fields the library reads or writes, in offset order; *count receives how many. */
const qz_sim_field *qz_sim_record_fields(qz_sim_record record, uint32_t *count);
/* The field of that name (exact), or NULL when the record has none. */
const qz_sim_field *qz_sim_field_find(qz_sim_record record, const char *name);
/* The record whose type is named so (case-insensitive, e.g. "aestatus"), or -1 when there is none. */
int qz_sim_record_find(const char *name, qz_sim_record *record);

/* Element `index` of a field, read from a record's bytes: qz_sim_record_data()
 * or a copy of them (0 past the field's last element). */
uint32_t qz_sim_field_get(const void *record, const qz_sim_field *field, uint32_t index);
/* Writes it, the low bits of `value` that fit the element; nothing past the last element. */
void qz_sim_field_set(void *record, const qz_sim_field *field, uint32_t index, uint32_t value);

/* The orientation the ISP holds and the sensor word of the last ...Ex call (0 after a plain one). */
void qz_sim_orientation(uint32_t *mirror, uint32_t *flip, uint32_t *sensor_word);

/* ---- Journal -------------------------------------------------------------- */

typedef struct qz_sim_entry {
    qz_sim_call call;
    uint32_t arg[3];  /* scalar arguments, in order; 0 where the call has fewer */
    int32_t result;   /* 0, a fault's code, or for driver tables 1 = pointer, 0 = NULL */
    uint64_t time_us; /* virtual clock at the call */
} qz_sim_entry;

#define QZ_SIM_JOURNAL_CAPACITY 1024u

/* Calls journaled since the last reset or clear (at most the capacity). */
uint32_t qz_sim_journal_count(void);
/* Entry i in call order, or NULL beyond the count. */
const qz_sim_entry *qz_sim_journal_at(uint32_t i);
/* Calls of one kind since the last reset or clear (counted past the capacity too). */
uint32_t qz_sim_count(qz_sim_call call);
void qz_sim_journal_clear(void);
/* 0 stops journaling and counting until 1 or a reset: the record copies are then the only
 * state a call writes, for showing what the raw calls do from several threads at once. */
void qz_sim_journal_enable(int on);

/* ---- Faults --------------------------------------------------------------- */

/*
 * Make the nth call of a kind from now (1 = the next one) fail with `code`,
 * or, with `every` nonzero, that call and every later one. A failed record Get
 * fills its record with 0xE5 bytes, as an undefined read would; a failed Set
 * changes nothing. A failed driver table entry returns NULL (code unused); a
 * failed get_sns_ae_default or get_sns_ae_info returns `code` and fills nothing.
 * One fault per kind; arming again replaces it. A call whose can_fail is 0
 * (see QZ_SIM_CALLS) is never armed.
 */
void qz_sim_fault(qz_sim_call call, uint32_t nth, int32_t code, int every);
void qz_sim_clear_faults(void);

/* ---- Clock and video ------------------------------------------------------ */

uint64_t qz_sim_clock_us(void);
int qz_sim_video_frozen(void);
/* Virtual time the video stayed frozen in the last completed freeze, in microseconds. */
uint64_t qz_sim_last_freeze_us(void);

/* ---- Simulated sensor drivers --------------------------------------------- */

#define QZ_SIM_ENTRY_AE_DEFAULT 0x01u
#define QZ_SIM_ENTRY_AE_INFO 0x02u
#define QZ_SIM_ENTRY_MIRROR_FLIP_TABLE 0x04u
#define QZ_SIM_ENTRY_AWB_GAIN 0x08u
#define QZ_SIM_ENTRY_LTM_CURVE 0x10u
#define QZ_SIM_ENTRY_ALL 0x1Fu

typedef struct qz_sim_sensor_profile {
    uint32_t entries;         /* QZ_SIM_ENTRY_* bits: which SensorIf entries are non-NULL */
    uint32_t again_max;       /* largest analog gain, 1/64 steps */
    uint32_t units_per_sec;   /* exposure-time units per second */
    uint32_t has_orientation; /* get_mirror_flip_table returns `orientation`, else NULL */
    uint32_t orientation[4];  /* indexed by mirror * 2 + flip */
    uint32_t preset_mask;     /* bit i: preset i (0..3) exists */
    uint32_t presets[4][3];
    uint32_t curve_mask; /* bit L: a tone curve exists for level L (0..31) */
    uint32_t curve_seed; /* varies the curves' bytes, see qz_sim_curve */
} qz_sim_sensor_profile;

/* Every entry, an orientation table, four presets, curves for levels 0 to 7. */
const qz_sim_sensor_profile *qz_sim_profile_full(void);
/* get_sns_ae_default only: what QZAdv_Isp_Init needs, nothing more. */
const qz_sim_sensor_profile *qz_sim_profile_minimal(void);

/*
 * Copies the profile into the simulator's one sensor driver and returns that
 * driver's record, ready for QZAdv_Isp_SensorInit. A later call (or a reset,
 * which restores the full profile) changes the same record.
 */
SensorIf *qz_sim_sensor(const qz_sim_sensor_profile *profile);
/* The 512 bytes the driver of `profile` returns for `level`. */
void qz_sim_curve(const qz_sim_sensor_profile *profile, int level, uint8_t out[512]);

/* ---- A day/night scene ---------------------------------------------------- */

/*
 * The scene a camera sees over a day, for day/night on a PC: the ambient
 * light, the light the camera's own lamp adds, a light sensor's file, an
 * illuminator's contact, and the outputs that libqzadv_isp_io moves, read
 * back from the files it writes. Paths hang from `root` (a test's tree); a
 * NULL path is not modelled.
 */
typedef struct qz_sim_scene {
    const char *root;
    const char *sensor;      /* written: the sensor's raw reading, sensor_full in full daylight, 0 at darkness 100 */
    const char *contact;     /* written: "1" while the darkness is at contact_at or more, else "0" */
    const char *filter_out;  /* read: the IR-cut filter's out line ("1" drives it out; a held line stays 1) */
    const char *filter_in;   /* read: its in line, for a latching filter pulsed; NULL for a held line */
    const char *lamp;        /* read: a GPIO value ("1" lit) or a PWM duty_cycle, lamp_full at full power */
    uint32_t lamp_full;      /* 1 for a GPIO line; the PWM period, in ns */
    uint32_t sensor_full;    /* e.g. 1000 */
    uint32_t contact_at;     /* darkness 0..100 */
    uint32_t lamp_gain_div;  /* a full lamp divides the gain the exposure needs by this (8); 0 or 1: none */
    uint32_t lamp_on_sensor; /* raw units a full lamp adds to the sensor's reading: 0 for a shielded one */
} qz_sim_scene;

/* Takes the scene (its strings are copied) and forgets its journal; NULL ends it. 0, or -1 for a path too long. */
int qz_sim_scene_set(const qz_sim_scene *scene);
/*
 * The ambient darkness at virtual time `at_ms`: 0 full daylight .. 100 the
 * darkest night, on the gain level's scale (the total gain doubles every 12.5).
 * Reads the outputs (a change goes into the scene's journal), sets
 * AeStatus.total_gain to what the exposure needs with the lamp's share taken
 * off, and writes the sensor's and the contact's files. 0, or -1 when a file
 * cannot be written (errno says why).
 */
int qz_sim_scene_step(uint32_t darkness, uint64_t at_ms);
/* The filter and the lamp as the scene last read them: 1 out, 0 in, -1 not known yet; the lamp's share, per mille. */
int qz_sim_scene_filter_out(void);
uint32_t qz_sim_scene_lamp_permille(void);
/* The scene's journal: "AT_MS filter out|in" and "AT_MS lamp PERMILLE", in order. */
#define QZ_SIM_SCENE_JOURNAL_CAPACITY 256u
uint32_t qz_sim_scene_journal_count(void);
const char *qz_sim_scene_journal_at(uint32_t i);

/* Records, journal, faults, clock, video, orientation, the driver's curve buffers and its
 * profile back to their start; the scene ends. */
void qz_sim_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* QZADV_ISP_SIM_H */
