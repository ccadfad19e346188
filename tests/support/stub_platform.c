/* SPDX-License-Identifier: MIT */
/*
 * The smallest platform the library can run on, for counting instructions and
 * for linking an application where no ISP service exists (scripts/packager.sh):
 * each record call is one memcpy to or from a record held here, every other
 * call returns at once. It also answers the few simulator calls the counting
 * driver uses to set a case up (reset, the driver record, a record's bytes),
 * so the same driver runs against it and against the simulator.
 */
#include <string.h>

#include "isp_platform.h"
#include "qzadv_isp_sim.h"

/* Each record 8-byte aligned, as the library's and the floor's copies are, so
 * that every memcpy takes the same path whatever the layout around it. */
#define ALIGNED __attribute__((aligned(8)))
/* Every call here works on one static State, g: a Set copies the caller's record into it, the
   matching Get copies it back out, and qz_sim_record_data hands out a pointer straight into it, so
   a driver program can change what the next Get returns. A constant twin, kStartup, supplies the
   values that qz_sim_reset assigns back. The sensor driver half answers from fixed tables and does
   not look at g. Record pointers go to memcpy as they come, so callers must pass a valid one. */
typedef struct State {
    ContrastCfg contrast ALIGNED;
    SaturationCfg saturation ALIGNED;
    ApcCfg apc ALIGNED;
    AeDefaultCfg ae_default ALIGNED;
    AeStatus ae_status ALIGNED;
    AwbDefaultCfg awb_default ALIGNED;
    AwbGain awb_gain ALIGNED;
    LtmCfg ltm ALIGNED;
    ViState vi_state ALIGNED;
    /* Plain words rather than a record: qz_sim_record_data has no case for them, so they are
       reached through the orientation calls and cleared by a reset. */
    uint32_t mirror, flip;
} State;

/* Start-up settings as the simulator's: baselines in their middle range,
 * limits 1024 and 1023, 25 frames per second. The records hold them from
 * load on, and again after qz_sim_reset(). */
#define STARTUP                                                                                                        \
    {                                                                                                                  \
        .contrast = {.mode = 0, .value = 128, .map = {80, 88, 96, 104, 112, 120, 128, 136, 144, 152, 160, 168}},       \
        .saturation = {.mode = 0, .value = 128, .map = {96, 102, 108, 114, 120, 126, 132, 138, 144, 150, 156, 162}},   \
        .apc = {.mode = 0,                                                                                             \
                .p_value = 128,                                                                                        \
                .n_value = 112,                                                                                        \
                .p_map = {100, 106, 112, 118, 124, 130, 136, 142, 148, 154, 160, 166},                                 \
                .n_map = {90, 96, 102, 108, 114, 120, 126, 132, 138, 144, 150, 156}},                                  \
        .ae_default = {.time_limit_en = 1,                                                                             \
                       .gain_limit_en = 1,                                                                             \
                       .manual_time = 10000,                                                                           \
                       .manual_again = 64,                                                                             \
                       .manual_dgain = 64,                                                                             \
                       .luma_ref_high = 110,                                                                           \
                       .luma_ref_low = 90,                                                                             \
                       .luma_ref = 100,                                                                                \
                       .max_time = 40000,                                                                              \
                       .max_again = 1024,                                                                              \
                       .max_dgain = 1023},                                                                             \
        .ae_status = {.exposure_time = 20000, .total_gain = 256}, .awb_default = {.auto_enable = 1},                   \
        .awb_gain = {.gain = {420, 256, 380}}, .vi_state = {.frame_rate = 25},                                         \
    }
/* Both objects expand the same macro because a C static initialiser must be a constant expression,
   which another object's value is not. Members STARTUP leaves out (ltm, mirror, flip) start as
   zero. */
static const State kStartup = STARTUP;
static State g = STARTUP;

/* Makes one Get and Set pair. The size copied comes from Type, so field must be the State member
   of that same type; otherwise the copy would run into its neighbour or stop short. */
#define RECORD_CALLS(Type, get, set, field)                                                                            \
    int32_t get(Type *r)                                                                                               \
    {                                                                                                                  \
        memcpy(r, &g.field, sizeof *r);                                                                                \
        return 0;                                                                                                      \
    }                                                                                                                  \
    int32_t set(Type *r)                                                                                               \
    {                                                                                                                  \
        memcpy(&g.field, r, sizeof *r);                                                                                \
        return 0;                                                                                                      \
    }
/* These seven records can be read and written. AeStatus and ViState have a Get alone, so theirs
   are written out below. */
RECORD_CALLS(ContrastCfg, API_ISP_GetContrastCfg, API_ISP_SetContrastCfg, contrast)
RECORD_CALLS(SaturationCfg, API_ISP_GetSaturation, API_ISP_SetSaturation, saturation)
RECORD_CALLS(ApcCfg, API_ISP_GetApcCfg, API_ISP_SetApcCfg, apc)
RECORD_CALLS(AeDefaultCfg, API_ISP_GetAeDefaultCfg, API_ISP_SetAeDefaultCfg, ae_default)
RECORD_CALLS(AwbDefaultCfg, API_ISP_GetAwbDefaultCfg, API_ISP_SetAwbDefaultCfg, awb_default)
RECORD_CALLS(LtmCfg, API_ISP_GetLtmCfg, API_ISP_SetLtmCfg, ltm)
RECORD_CALLS(AwbGain, API_ISP_GetAwbGain, API_ISP_SetAwbGain, awb_gain)
#undef RECORD_CALLS

int32_t API_ISP_GetAeStatus(AeStatus *r)
{
    /* No Set reaches this record. It holds total_gain 256 until someone writes through
       qz_sim_record_data or resets. */
    memcpy(r, &g.ae_status, sizeof *r);
    return 0;
}
int32_t API_ISP_GetVIState(ViState *r)
{
    memcpy(r, &g.vi_state, sizeof *r);
    return 0;
}
int32_t API_ISP_GetMirrorAndflip(uint32_t *mirror, uint32_t *flip)
{
    *mirror = g.mirror;
    *flip = g.flip;
    return 0;
}
/* Stores both words as given, with no range check or masking, so the Get returns exactly what was
   passed. */
int32_t API_ISP_SetMirrorAndflip(uint32_t mirror, uint32_t flip)
{
    g.mirror = mirror;
    g.flip = flip;
    return 0;
}
int32_t API_ISP_SetMirrorAndflipEx(uint32_t mirror, uint32_t flip, uint32_t sensor_word)
{
    (void)sensor_word;
    /* The sensor word is dropped: after a call with (1, 1, 7), mirror and flip read back as 1 and
       the 7 is kept nowhere. */
    return API_ISP_SetMirrorAndflip(mirror, flip);
}
/* Freeze and unfreeze keep no state, so an unpaired call leaves no trace here. */
int32_t QZ_VPSS_FreezeVideo(void) { return 0; }
int32_t QZ_VPSS_UnfreezeVideo(void) { return 0; }
/* Returns without waiting, so a delay the library asks for adds no time and no more than the call
   itself to a count. */
int32_t qz_sys_usleep(uint32_t usec)
{
    (void)usec;
    return 0;
}
/* The same contract as memcpy: dst is returned, and the two ranges must not overlap. */
void *qz_sys_memcpy(void *dst, const void *src, uint32_t size) { return memcpy(dst, src, size); }

/* ---- The sensor driver: the simulator's full profile, answered from tables ---- */

static const uint32_t kOrientation[4] = {0x10, 0x11, 0x12, 0x13};
/* Row 0 equals the start-up awb_gain record, so loading preset 0 after a reset leaves the gains as
   they were. */
static const uint32_t kPresets[4][3] = {{420, 256, 380}, {300, 256, 520}, {460, 256, 340}, {380, 256, 440}};
/* One zeroed buffer serves all eight levels, so levels 0 and 7 give the same pointer and the same
   bytes. */
static uint8_t g_curve[512];

static int32_t ae_default(SensorAeDefault *out)
{
    /* The one field written; whatever else *out holds stays as the caller left it. The value
       matches max_again in STARTUP. */
    out->again_max = 1024;
    return 0;
}
static int32_t ae_info(SensorAeInfo *out)
{
    /* As above, the other fields of *out are left untouched. */
    out->units_per_sec = 30000;
    return 0;
}
/* The table comes without a length: it has four entries, so an index must stay within 0 to 3. */
static const uint32_t *mirror_flip_table(void) { return kOrientation; }
/* Indexes outside the four rows give NULL: 3 returns {380, 256, 440}, while 4 and -1 return NULL.
   The lower bound is needed because index is signed. */
static const uint32_t *awb_gain(int index) { return index >= 0 && index < 4 ? kPresets[index] : NULL; }
/* Levels 0 to 7 are accepted; 8 and -1 give NULL. */
static const uint8_t *ltm_curve(int level) { return level >= 0 && level < 8 ? g_curve : NULL; }

/* Hooks not named here would be null, as in any designated initialiser. The object is not const
   because qz_sim_sensor returns a plain pointer to it. */
static SensorIf g_sensor = {.get_sns_ae_default = ae_default,
                            .get_sns_ae_info = ae_info,
                            .get_mirror_flip_table = mirror_flip_table,
                            .GetUserSensorAwbGain = awb_gain,
                            .get_user_ltm_curve = ltm_curve};

/* ---- The simulator calls the counting driver sets its cases up with ---- */

void qz_sim_reset(void) { g = kStartup; }

const qz_sim_sensor_profile *qz_sim_profile_full(void)
{
    /* Static, so the pointer returned stays valid after the call. */
    static const qz_sim_sensor_profile full = {.entries = QZ_SIM_ENTRY_ALL};
    return &full;
}

SensorIf *qz_sim_sensor(const qz_sim_sensor_profile *profile)
{
    (void)profile; /* always the full driver */
    /* The same address on each call. It lives outside g, so a reset neither moves nor changes it. */
    return &g_sensor;
}

/* The pointer is to the live record, not a copy: a write through it shows in the next Get. It
   stays valid across qz_sim_reset, which assigns into g in place. */
void *qz_sim_record_data(qz_sim_record record)
{
    switch (record) {
    case QZ_SIM_CONTRAST:
        return &g.contrast;
    case QZ_SIM_SATURATION:
        return &g.saturation;
    case QZ_SIM_APC:
        return &g.apc;
    case QZ_SIM_AE_DEFAULT:
        return &g.ae_default;
    case QZ_SIM_AE_STATUS:
        return &g.ae_status;
    case QZ_SIM_AWB_DEFAULT:
        return &g.awb_default;
    case QZ_SIM_AWB_GAIN:
        return &g.awb_gain;
    case QZ_SIM_LTM:
        return &g.ltm;
    case QZ_SIM_VI_STATE:
        return &g.vi_state;
    /* A value that names no record gives NULL, so a caller passing an unchecked number must test
       the result. */
    default:
        return NULL;
    }
}
