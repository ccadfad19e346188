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

/* Every call the simulator answers: the platform's, then the sensor driver's. */
typedef enum qz_sim_call {
    QZ_SIM_GET_CONTRAST_CFG,
    QZ_SIM_SET_CONTRAST_CFG,
    QZ_SIM_GET_SATURATION,
    QZ_SIM_SET_SATURATION,
    QZ_SIM_GET_APC_CFG,
    QZ_SIM_SET_APC_CFG,
    QZ_SIM_GET_AE_DEFAULT_CFG,
    QZ_SIM_SET_AE_DEFAULT_CFG,
    QZ_SIM_GET_AWB_DEFAULT_CFG,
    QZ_SIM_SET_AWB_DEFAULT_CFG,
    QZ_SIM_GET_LTM_CFG,
    QZ_SIM_SET_LTM_CFG,
    QZ_SIM_GET_AWB_GAIN,
    QZ_SIM_SET_AWB_GAIN,
    QZ_SIM_GET_AE_STATUS,
    QZ_SIM_GET_VI_STATE,
    QZ_SIM_GET_MIRROR_FLIP,
    QZ_SIM_SET_MIRROR_FLIP,
    QZ_SIM_SET_MIRROR_FLIP_EX,
    QZ_SIM_FREEZE_VIDEO,
    QZ_SIM_UNFREEZE_VIDEO,
    QZ_SIM_USLEEP,
    QZ_SIM_MEMCPY, /* journaled, never fails */
    QZ_SIM_SNS_AE_DEFAULT,
    QZ_SIM_SNS_AE_INFO,
    QZ_SIM_SNS_MIRROR_FLIP_TABLE,
    QZ_SIM_SNS_AWB_GAIN,
    QZ_SIM_SNS_LTM_CURVE,
    QZ_SIM_CALL_COUNT
} qz_sim_call;

/* The function's own name, e.g. "API_ISP_GetContrastCfg" or "get_user_ltm_curve". */
const char *qz_sim_call_name(qz_sim_call call);
/* 1 for the calls that change the ISP's state or the video (the Sets, freeze, unfreeze). */
int qz_sim_call_is_write(qz_sim_call call);
/* How many of qz_sim_entry.arg a call fills: 0 to 3. */
uint32_t qz_sim_call_arity(qz_sim_call call);
/* The call of that name (exact), or -1 when there is none. */
int qz_sim_call_find(const char *name, qz_sim_call *call);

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

/* A named field of a record: `count` little-endian unsigned elements of `size` bytes. */
typedef struct qz_sim_field {
    const char *name;
    uint32_t offset;
    uint32_t size;  /* 1, 2 or 4 */
    uint32_t count; /* 1 for a scalar */
} qz_sim_field;

/* The fields the library reads or writes, in offset order; *count receives how many. */
const qz_sim_field *qz_sim_record_fields(qz_sim_record record, uint32_t *count);
/* The record whose type is named so (case-insensitive, e.g. "aestatus"), or -1 when there is none. */
int qz_sim_record_find(const char *name, qz_sim_record *record);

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

/* ---- Faults --------------------------------------------------------------- */

/*
 * Make the nth call of a kind from now (1 = the next one) fail with `code`,
 * or, with `every` nonzero, that call and every later one. A failed record Get
 * fills its record with 0xE5 bytes, as an undefined read would; a failed Set
 * changes nothing. A failed driver table entry returns NULL (code unused); a
 * failed get_sns_ae_default or get_sns_ae_info returns `code` and fills nothing.
 * One fault per kind; arming again replaces it.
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

/* Records, journal, faults, clock, video, orientation and sensor profile back to their start. */
void qz_sim_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* QZADV_ISP_SIM_H */
