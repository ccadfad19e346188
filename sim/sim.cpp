// SPDX-License-Identifier: MIT
// The host simulator of the platform calls and of a sensor driver.
#include "qzadv_isp_sim.h"

#include <stddef.h>
#include <string.h>
#include <strings.h>

namespace {

// Answers the platform calls and a sensor driver's entries from one in-memory state, so that an
// application runs on a host. A platform call or driver entry first goes through enter_due, which
// counts and journals it and decides whether an armed fault falls due; only then does it copy a
// record, move the clock or change the video and orientation state. st() builds that state on
// first use, so code that reads g directly relies on an earlier st() or enter call. The tables of
// calls, records and fields are indexed by the public header's enums, so their rows must keep the
// enums' order.
constexpr qz_sim_call_info kCalls[] = {
#define QZ_SIM_CALL_ROW(id, name, kind, writes, arity, signed_args, returns_pointer, can_fail)                         \
    {name, QZ_SIM_KIND_##kind, writes, arity, signed_args, returns_pointer, can_fail},
    QZ_SIM_CALLS(QZ_SIM_CALL_ROW)
#undef QZ_SIM_CALL_ROW
};
// Table and enum both expand from QZ_SIM_CALLS, so row c describes call c by construction.
static_assert(sizeof kCalls / sizeof kCalls[0] == QZ_SIM_CALL_COUNT, "one row per call");

// One type serves for both the live and the start-up copy, which lets a reset restore all records
// with a single assignment.
struct Records {
    ContrastCfg contrast;
    SaturationCfg saturation;
    ApcCfg apc;
    AeDefaultCfg ae_default;
    AeStatus ae_status;
    AwbDefaultCfg awb_default;
    AwbGain awb_gain;
    LtmCfg ltm;
    ViState vi_state;
};

struct RecordInfo {
    const char *name;
    uint32_t size;
    // Takes the Records to look in, so the same row reaches a record in g.live and in g.startup.
    void *(*live)(Records &);
};

// Turns a pointer to member, given as a template argument, into a plain function with the type
// erased, so that records of different types fit one table.
template <auto Member> void *member_of(Records &r) { return &(r.*Member); }

// The value of a qz_sim_record indexes this table. The assertion below counts the rows but does
// not check their order, so a new record goes in at the same place here, in the enum and in
// kFields.
constexpr RecordInfo kRecords[] = {
    {"ContrastCfg", sizeof(ContrastCfg), member_of<&Records::contrast>},
    {"SaturationCfg", sizeof(SaturationCfg), member_of<&Records::saturation>},
    {"ApcCfg", sizeof(ApcCfg), member_of<&Records::apc>},
    {"AeDefaultCfg", sizeof(AeDefaultCfg), member_of<&Records::ae_default>},
    {"AeStatus", sizeof(AeStatus), member_of<&Records::ae_status>},
    {"AwbDefaultCfg", sizeof(AwbDefaultCfg), member_of<&Records::awb_default>},
    {"AwbGain", sizeof(AwbGain), member_of<&Records::awb_gain>},
    {"LtmCfg", sizeof(LtmCfg), member_of<&Records::ltm>},
    {"ViState", sizeof(ViState), member_of<&Records::vi_state>},
};
static_assert(sizeof kRecords / sizeof kRecords[0] == QZ_SIM_RECORD_COUNT, "one row per record");

// The name is the member's own spelling, which is what qz_sim_field_find compares with; offset and
// size come from the struct and follow any change to it.
#define QZ_SCALAR(type, field)                                                                                         \
    {                                                                                                                  \
#field, offsetof(type, field), sizeof(type::field), 1                                                          \
    }
// The element size is the whole array's size divided by n, so n must be the array's real length.
// AwbGain.gain takes 6 bytes, and n = 3 gives elements of 2 bytes.
#define QZ_ARRAY(type, field, n)                                                                                       \
    {                                                                                                                  \
#field, offsetof(type, field), sizeof(type::field) / (n), n                                                    \
    }
// Each list is in offset order, as qz_sim_record_fields promises, and leaves the reserved bytes
// out.
constexpr qz_sim_field kContrastFields[] = {QZ_SCALAR(ContrastCfg, mode), QZ_SCALAR(ContrastCfg, value),
                                            QZ_ARRAY(ContrastCfg, map, 12)};
constexpr qz_sim_field kSaturationFields[] = {QZ_SCALAR(SaturationCfg, mode), QZ_SCALAR(SaturationCfg, value),
                                              QZ_ARRAY(SaturationCfg, map, 12)};
constexpr qz_sim_field kApcFields[] = {QZ_SCALAR(ApcCfg, mode), QZ_SCALAR(ApcCfg, p_value), QZ_SCALAR(ApcCfg, n_value),
                                       QZ_ARRAY(ApcCfg, p_map, 12), QZ_ARRAY(ApcCfg, n_map, 12)};
constexpr qz_sim_field kAeDefaultFields[] = {
    QZ_SCALAR(AeDefaultCfg, ae_mode),        QZ_SCALAR(AeDefaultCfg, time_limit_en),
    QZ_SCALAR(AeDefaultCfg, time_manual_en), QZ_SCALAR(AeDefaultCfg, gain_limit_en),
    QZ_SCALAR(AeDefaultCfg, gain_manual_en), QZ_SCALAR(AeDefaultCfg, time_in_sensor_units),
    QZ_SCALAR(AeDefaultCfg, manual_time),    QZ_SCALAR(AeDefaultCfg, manual_again),
    QZ_SCALAR(AeDefaultCfg, manual_dgain),   QZ_SCALAR(AeDefaultCfg, luma_ref_high),
    QZ_SCALAR(AeDefaultCfg, luma_ref_low),   QZ_SCALAR(AeDefaultCfg, luma_ref),
    QZ_SCALAR(AeDefaultCfg, max_time),       QZ_SCALAR(AeDefaultCfg, max_again),
    QZ_SCALAR(AeDefaultCfg, max_dgain),
};
constexpr qz_sim_field kAeStatusFields[] = {QZ_SCALAR(AeStatus, exposure_time), QZ_SCALAR(AeStatus, total_gain)};
constexpr qz_sim_field kAwbDefaultFields[] = {QZ_SCALAR(AwbDefaultCfg, auto_enable)};
constexpr qz_sim_field kAwbGainFields[] = {QZ_ARRAY(AwbGain, gain, 3)};
constexpr qz_sim_field kLtmFields[] = {QZ_SCALAR(LtmCfg, curve_mode), QZ_ARRAY(LtmCfg, curve, 512),
                                       QZ_SCALAR(LtmCfg, enable)};
constexpr qz_sim_field kViStateFields[] = {QZ_SCALAR(ViState, frame_rate)};
#undef QZ_SCALAR
#undef QZ_ARRAY

// The lists differ in length, so each is kept as a pointer with its count.
struct FieldList {
    const qz_sim_field *fields;
    uint32_t count;
};
// N is deduced from the array itself, so the count cannot drift from the list.
template <size_t N> constexpr FieldList list_of(const qz_sim_field (&f)[N]) { return {f, N}; }
constexpr FieldList kFields[] = {
    list_of(kContrastFields),  list_of(kSaturationFields), list_of(kApcFields),
    list_of(kAeDefaultFields), list_of(kAeStatusFields),   list_of(kAwbDefaultFields),
    list_of(kAwbGainFields),   list_of(kLtmFields),        list_of(kViStateFields),
};
static_assert(sizeof kFields / sizeof kFields[0] == QZ_SIM_RECORD_COUNT, "one field list per record");

// One slot per kind of call: qz_sim_fault fills it and enter_due uses it up.
struct Fault {
    // Goes down by one per call and stops at 1, which marks the failing call. Armed with 3, the
    // first two calls take it to 2 and then 1, and the third fails.
    uint32_t remaining; // calls to let through before the first failure; 0: none armed
    int32_t code;
    bool every;
    // enter_due goes by this flag to tell whether a fault is pending; a one-shot fault clears it
    // when it fires.
    bool armed;
};

// The single static instance starts zeroed, so ready is false until the first st() or reset.
// Nothing here is locked.
struct State {
    bool ready;
    // What a Get copies out and a Set copies in; qz_sim_record_data also hands out pointers into
    // it for direct writing.
    Records live;
    Records startup;
    uint32_t mirror, flip, sensor_word;
    qz_sim_entry journal[QZ_SIM_JOURNAL_CAPACITY];
    // Stops at the capacity, while counts goes on.
    uint32_t journal_count;
    uint32_t counts[QZ_SIM_CALL_COUNT];
    bool journal_off; // neither journal nor counts: the only writes left are the records'
    Fault faults[QZ_SIM_CALL_COUNT];
    uint64_t clock_us;
    bool frozen;
    // frozen_since has a meaning only while frozen is true; last_freeze is written when a freeze
    // ends.
    uint64_t frozen_since, last_freeze;
    qz_sim_sensor_profile profile;
    SensorIf sensor;
    uint8_t curves[2][512]; // two buffers, so each call hands out fresh bytes
    // Only its lowest bit selects a buffer, so wrapping round does no harm.
    unsigned curve_next;
} g;

// In force after a reset and whenever qz_sim_sensor gets NULL. The orientation index is mirror * 2
// + flip, so mirror 1 with flip 0 gives 0x12. An again_max of 1024 in 1/64 steps is a gain of 16.
const qz_sim_sensor_profile kFull = {
    .entries = QZ_SIM_ENTRY_ALL,
    .again_max = 1024,
    .units_per_sec = 30000,
    .has_orientation = 1,
    .orientation = {0x10, 0x11, 0x12, 0x13},
    .preset_mask = 0xF,
    .presets = {{420, 256, 380}, {300, 256, 520}, {460, 256, 340}, {380, 256, 440}},
    .curve_mask = 0xFF,
    .curve_seed = 0,
};

// The entries left out of the mask become NULL function pointers, so units_per_sec is set here but
// no entry reports it.
const qz_sim_sensor_profile kMinimal = {
    .entries = QZ_SIM_ENTRY_AE_DEFAULT,
    .again_max = 1024,
    .units_per_sec = 30000,
    .has_orientation = 0,
    .orientation = {},
    .preset_mask = 0,
    .presets = {},
    .curve_mask = 0,
    .curve_seed = 0,
};

// Writes a linear ramp, modulo 256. The contrast map starts at 80 with step 8 and ends at 80 + 8 *
// 11 = 168; the other start-up ramps also stay below 256, so they rise throughout.
void set_bytes(uint8_t *dst, uint8_t first, uint8_t step, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        dst[i] = static_cast<uint8_t>(first + step * i);
}

// The fill must come before the named settings, which overwrite parts of it. A field that is not
// set below, such as ltm.curve, keeps its fill.
void build_startup(Records &r)
{
    // Covers the reserved bytes too, so a caller that loses one between Get and Set leaves a
    // visible difference from the start-up copy.
    for (unsigned k = 0; k < QZ_SIM_RECORD_COUNT; ++k) {
        auto *bytes = static_cast<uint8_t *>(kRecords[k].live(r));
        for (uint32_t i = 0; i < kRecords[k].size; ++i)
            bytes[i] = qz_sim_fill_byte(static_cast<qz_sim_record>(k), i);
    }
    // Mode 0 puts the single value in force; the map is filled in all the same, ready for a switch
    // to mode 1.
    r.contrast.mode = 0;
    r.contrast.value = 128;
    set_bytes(r.contrast.map, 80, 8, 12);
    r.saturation.mode = 0;
    r.saturation.value = 128;
    set_bytes(r.saturation.map, 96, 6, 12);
    r.apc.mode = 0;
    r.apc.p_value = 128;
    r.apc.n_value = 112;
    set_bytes(r.apc.p_map, 100, 6, 12);
    set_bytes(r.apc.n_map, 90, 6, 12);

    // Automatic exposure with both limits on. Times count microseconds here because
    // time_in_sensor_units is 0, so max_time of 40000 is one frame at the 25 frames per second set
    // below.
    AeDefaultCfg &ae = r.ae_default;
    ae.ae_mode = 0;
    ae.time_limit_en = 1;
    ae.time_manual_en = 0;
    ae.gain_limit_en = 1;
    ae.gain_manual_en = 0;
    ae.time_in_sensor_units = 0;
    ae.manual_time = 10000;
    ae.manual_again = 64;
    ae.manual_dgain = 64;
    ae.luma_ref = 100;
    ae.luma_ref_low = 90;
    ae.luma_ref_high = 110;
    ae.max_time = 40000;
    ae.max_again = 1024;
    ae.max_dgain = 1023;

    // A total gain of 256 is four times unity, and the exposure time is half of max_time.
    r.ae_status.exposure_time = 20000;
    r.ae_status.total_gain = 256;
    r.awb_default.auto_enable = 1;
    // The same three gains as preset 0 of the full profile.
    r.awb_gain.gain[0] = 420;
    r.awb_gain.gain[1] = 256;
    r.awb_gain.gain[2] = 380;
    r.ltm.curve_mode = 0;
    r.ltm.enable = 0;
    r.vi_state.frame_rate = 25;
}

// Declared early because st() needs it, while its body needs the driver entries defined further
// down.
void do_reset();

// Resets on first use, so a program may make any call without setting the simulator up first.
State &st()
{
    if (!g.ready)
        do_reset();
    return g;
}

// Journals the call; true when a fault falls due on it, with its code in `code`.
bool enter_due(qz_sim_call call, int32_t &code, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0)
{
    // Going through st() here is what allows callers to use g directly once this returns.
    State &s = st();
    if (!s.journal_off)
        s.counts[call]++;
    bool due = false;
    Fault &f = s.faults[call];
    // Faults count down even while journaling is off.
    if (f.armed) {
        if (f.remaining > 1) {
            f.remaining--;
        } else {
            due = true;
            // With every set, the fault stays armed with remaining at 1, so the next call is due
            // as well.
            f.armed = f.every;
        }
    }
    // A fault may be armed with code 0. The return value therefore reports it separately, since a
    // driver table must return NULL whatever the code is.
    code = due ? f.code : 0;
    // A full journal keeps its oldest entries and drops new ones. The time is taken before the
    // call has its effect, so a sleep's entry shows the clock from before the sleep.
    if (!s.journal_off && s.journal_count < QZ_SIM_JOURNAL_CAPACITY)
        s.journal[s.journal_count++] = qz_sim_entry{call, {a0, a1, a2}, code, s.clock_us};
    return due;
}

// Journals the call: its result, 0 unless a fault falls due.
int32_t enter(qz_sim_call call, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0)
{
    // The due flag is dropped: for these callers the code alone tells failure, and a fault with
    // code 0 acts as success.
    int32_t code = 0;
    enter_due(call, code, a0, a1, a2);
    return code;
}

// Marks the latest entry's result (driver tables: 1 pointer, 0 NULL).
void note_result(qz_sim_call call, int32_t result)
{
    // enter_due has stored the fault's code or 0, and this replaces it with the pointer result. It
    // must run before any other call is journaled, because it edits the last entry.
    State &s = st();
    if (s.journal_count > 0 && s.journal[s.journal_count - 1].call == call)
        s.journal[s.journal_count - 1].result = result;
}

// A driver table entry: journaled, and true when its fault makes it return NULL.
bool faulted(qz_sim_call call, uint32_t a0 = 0)
{
    // The code is discarded because a table entry can report failure only by returning NULL.
    int32_t unused = 0;
    return enter_due(call, unused, a0);
}

// The call is entered before the pointer is checked, so a call with NULL is journaled too and can
// use up a fault. A fault's code takes precedence over the null-pointer error.
template <typename Rec> int32_t get_record(qz_sim_call call, Rec *out, Rec Records::*member)
{
    const int32_t rc = enter(call);
    if (out == nullptr)
        return rc != 0 ? rc : QZ_SIM_ERR_NULL_POINTER;
    // On failure the whole record is overwritten, reserved bytes included, so nothing the caller
    // had in it survives.
    if (rc != 0)
        memset(out, 0xE5, sizeof *out);
    else
        memcpy(out, &(g.live.*member), sizeof *out);
    return rc;
}

// Copies the whole record, reserved bytes included, so whatever the caller changed in them appears
// in the live copy. A failed call leaves that copy as it was.
template <typename Rec> int32_t set_record(qz_sim_call call, const Rec *in, Rec Records::*member)
{
    const int32_t rc = enter(call);
    if (in == nullptr)
        return rc != 0 ? rc : QZ_SIM_ERR_NULL_POINTER;
    if (rc == 0)
        memcpy(&(g.live.*member), in, sizeof *in);
    return rc;
}

// ---- The simulated sensor driver -----------------------------------------------

int32_t sns_ae_default(SensorAeDefault *out)
{
    // Fills again_max alone, and only on success; a NULL out is accepted and still returns the
    // result.
    const int32_t rc = enter(QZ_SIM_SNS_AE_DEFAULT);
    if (rc == 0 && out != nullptr)
        out->again_max = g.profile.again_max;
    return rc;
}

// Follows the same pattern as sns_ae_default, for units_per_sec.
int32_t sns_ae_info(SensorAeInfo *out)
{
    const int32_t rc = enter(QZ_SIM_SNS_AE_INFO);
    if (rc == 0 && out != nullptr)
        out->units_per_sec = g.profile.units_per_sec;
    return rc;
}

const uint32_t *sns_mirror_flip_table()
{
    const bool fail = faulted(QZ_SIM_SNS_MIRROR_FLIP_TABLE);
    // A missing table and a fault look the same to the caller. The pointer leads into g.profile,
    // so a later qz_sim_sensor or reset changes the words behind it.
    const uint32_t *table = (!fail && g.profile.has_orientation) ? g.profile.orientation : nullptr;
    note_result(QZ_SIM_SNS_MIRROR_FLIP_TABLE, table != nullptr);
    return table;
}

const uint32_t *sns_awb_gain(int index)
{
    // The index is journaled as unsigned, so -1 appears as 0xFFFFFFFF; the call's signed_args flag
    // says to read it back as signed.
    const bool fail = faulted(QZ_SIM_SNS_AWB_GAIN, static_cast<uint32_t>(index));
    // The range test comes first because shifting by a negative index is undefined, and it also
    // bounds the access to presets.
    const bool have = index >= 0 && index < 4 && ((g.profile.preset_mask >> index) & 1u);
    const uint32_t *gains = (!fail && have) ? g.profile.presets[index] : nullptr;
    note_result(QZ_SIM_SNS_AWB_GAIN, gains != nullptr);
    return gains;
}

const uint8_t *sns_ltm_curve(int level)
{
    const bool fail = faulted(QZ_SIM_SNS_LTM_CURVE, static_cast<uint32_t>(level));
    const bool have = level >= 0 && level < 32 && ((g.profile.curve_mask >> level) & 1u);
    const uint8_t *curve = nullptr;
    if (!fail && have) {
        // The two buffers alternate, so a curve keeps its bytes through the next successful call
        // and is overwritten by the one after. The counter moves only when a curve is handed out.
        uint8_t *buf = g.curves[g.curve_next++ & 1u];
        qz_sim_curve(&g.profile, level, buf);
        curve = buf;
    }
    note_result(QZ_SIM_SNS_LTM_CURVE, curve != nullptr);
    return curve;
}

// Copies the profile, so the caller's need not outlive the call, and rewrites g.sensor in place,
// so a pointer to it handed out earlier sees the new entries.
void apply_profile(const qz_sim_sensor_profile &p)
{
    g.profile = p;
    // Clearing first makes each entry that the mask leaves out NULL, even if the previous profile
    // had it.
    g.sensor = SensorIf{};
    if (p.entries & QZ_SIM_ENTRY_AE_DEFAULT)
        g.sensor.get_sns_ae_default = sns_ae_default;
    if (p.entries & QZ_SIM_ENTRY_AE_INFO)
        g.sensor.get_sns_ae_info = sns_ae_info;
    if (p.entries & QZ_SIM_ENTRY_MIRROR_FLIP_TABLE)
        g.sensor.get_mirror_flip_table = sns_mirror_flip_table;
    if (p.entries & QZ_SIM_ENTRY_AWB_GAIN)
        g.sensor.GetUserSensorAwbGain = sns_awb_gain;
    if (p.entries & QZ_SIM_ENTRY_LTM_CURVE)
        g.sensor.get_user_ltm_curve = sns_ltm_curve;
}

// Writes g directly: going through st() while ready is still false would call back into this
// function.
void do_reset()
{
    // The driver record keeps its address: a library that registered it stays registered.
    g.ready = true;
    // The start-up copy is built first and the live one copied from it, so the two match byte for
    // byte after a reset.
    build_startup(g.startup);
    g.live = g.startup;
    g.mirror = g.flip = g.sensor_word = 0;
    // Old entries stay in memory but are out of reach, since qz_sim_journal_at checks the count.
    g.journal_count = 0;
    memset(g.counts, 0, sizeof g.counts);
    g.journal_off = false;
    memset(g.faults, 0, sizeof g.faults);
    g.clock_us = 0;
    g.frozen = false;
    g.frozen_since = g.last_freeze = 0;
    memset(g.curves, 0, sizeof g.curves);
    g.curve_next = 0;
    apply_profile(kFull);
}

} // namespace

// ---- Platform calls --------------------------------------------------------------

extern "C" {

// Rec is deduced from both the argument and the member pointer, so pairing a call with the wrong
// record does not compile. The call ID has no such check.
int32_t API_ISP_GetContrastCfg(ContrastCfg *c) { return get_record(QZ_SIM_GET_CONTRAST_CFG, c, &Records::contrast); }
int32_t API_ISP_SetContrastCfg(ContrastCfg *c) { return set_record(QZ_SIM_SET_CONTRAST_CFG, c, &Records::contrast); }
int32_t API_ISP_GetSaturation(SaturationCfg *c) { return get_record(QZ_SIM_GET_SATURATION, c, &Records::saturation); }
int32_t API_ISP_SetSaturation(SaturationCfg *c) { return set_record(QZ_SIM_SET_SATURATION, c, &Records::saturation); }
int32_t API_ISP_GetApcCfg(ApcCfg *c) { return get_record(QZ_SIM_GET_APC_CFG, c, &Records::apc); }
int32_t API_ISP_SetApcCfg(ApcCfg *c) { return set_record(QZ_SIM_SET_APC_CFG, c, &Records::apc); }
int32_t API_ISP_GetAeDefaultCfg(AeDefaultCfg *c)
{
    return get_record(QZ_SIM_GET_AE_DEFAULT_CFG, c, &Records::ae_default);
}
int32_t API_ISP_SetAeDefaultCfg(AeDefaultCfg *c)
{
    return set_record(QZ_SIM_SET_AE_DEFAULT_CFG, c, &Records::ae_default);
}
int32_t API_ISP_GetAwbDefaultCfg(AwbDefaultCfg *c)
{
    return get_record(QZ_SIM_GET_AWB_DEFAULT_CFG, c, &Records::awb_default);
}
int32_t API_ISP_SetAwbDefaultCfg(AwbDefaultCfg *c)
{
    return set_record(QZ_SIM_SET_AWB_DEFAULT_CFG, c, &Records::awb_default);
}
int32_t API_ISP_GetLtmCfg(LtmCfg *c) { return get_record(QZ_SIM_GET_LTM_CFG, c, &Records::ltm); }
int32_t API_ISP_SetLtmCfg(LtmCfg *c) { return set_record(QZ_SIM_SET_LTM_CFG, c, &Records::ltm); }
int32_t API_ISP_GetAwbGain(AwbGain *c) { return get_record(QZ_SIM_GET_AWB_GAIN, c, &Records::awb_gain); }
int32_t API_ISP_SetAwbGain(AwbGain *c) { return set_record(QZ_SIM_SET_AWB_GAIN, c, &Records::awb_gain); }
// AeStatus and ViState have no Set; their live values change through qz_sim_record_data, as
// qz_sim_scene_step does with total_gain.
int32_t API_ISP_GetAeStatus(AeStatus *c) { return get_record(QZ_SIM_GET_AE_STATUS, c, &Records::ae_status); }
int32_t API_ISP_GetVIState(ViState *c) { return get_record(QZ_SIM_GET_VI_STATE, c, &Records::vi_state); }

int32_t API_ISP_GetMirrorAndflip(uint32_t *mirror, uint32_t *flip)
{
    const int32_t rc = enter(QZ_SIM_GET_MIRROR_FLIP);
    // Both pointers are checked before either is written, so one NULL leaves the other's target
    // untouched.
    if (mirror == nullptr || flip == nullptr)
        return rc != 0 ? rc : QZ_SIM_ERR_NULL_POINTER;
    // A failed read leaves undefined values behind, as the real service may.
    *mirror = rc != 0 ? 0xE5E5E5E5u : g.mirror;
    *flip = rc != 0 ? 0xE5E5E5E5u : g.flip;
    return rc;
}

int32_t API_ISP_SetMirrorAndflip(uint32_t mirror, uint32_t flip)
{
    const int32_t rc = enter(QZ_SIM_SET_MIRROR_FLIP, mirror, flip);
    if (rc == 0) {
        g.mirror = mirror;
        g.flip = flip;
        // A plain call carries no sensor word, so the word of an earlier Ex call must not linger.
        g.sensor_word = 0;
    }
    return rc;
}

int32_t API_ISP_SetMirrorAndflipEx(uint32_t mirror, uint32_t flip, uint32_t sensor_word)
{
    const int32_t rc = enter(QZ_SIM_SET_MIRROR_FLIP_EX, mirror, flip, sensor_word);
    if (rc == 0) {
        g.mirror = mirror;
        g.flip = flip;
        g.sensor_word = sensor_word;
    }
    return rc;
}

int32_t QZ_VPSS_FreezeVideo(void)
{
    const int32_t rc = enter(QZ_SIM_FREEZE_VIDEO);
    // Freezing while already frozen succeeds but keeps the first start time: freezes at 0 and 1000
    // and a release at 5000 give a freeze of 5000 microseconds.
    if (rc == 0 && !g.frozen) {
        g.frozen = true;
        g.frozen_since = g.clock_us;
    }
    return rc;
}

int32_t QZ_VPSS_UnfreezeVideo(void)
{
    const int32_t rc = enter(QZ_SIM_UNFREEZE_VIDEO);
    // Releasing a video that is not frozen returns 0 and leaves the last measured freeze alone.
    if (rc == 0 && g.frozen) {
        g.frozen = false;
        g.last_freeze = g.clock_us - g.frozen_since;
    }
    return rc;
}

int32_t qz_sys_usleep(uint32_t usec)
{
    const int32_t rc = enter(QZ_SIM_USLEEP, usec);
    // Only a successful sleep advances the clock, so other calls take no virtual time and a failed
    // sleep adds none.
    if (rc == 0)
        g.clock_us += usec;
    return rc;
}

void *qz_sys_memcpy(void *dst, const void *src, uint32_t size)
{
    enter(QZ_SIM_MEMCPY, size); // never armed: a byte copy has no way to fail
    return memcpy(dst, src, size);
}

// ---- Simulator control -------------------------------------------------------------

const qz_sim_call_info *qz_sim_call_describe(qz_sim_call call)
{
    // The cast turns a negative value into a very large one, so one comparison rejects both ends
    // of the range.
    return static_cast<unsigned>(call) < QZ_SIM_CALL_COUNT ? &kCalls[call] : nullptr;
}

const char *qz_sim_call_name(qz_sim_call call)
{
    return static_cast<unsigned>(call) < QZ_SIM_CALL_COUNT ? kCalls[call].name : "?";
}

int qz_sim_call_find(const char *name, qz_sim_call *call)
{
    // A NULL name ends the loop at once and gives -1. The call pointer may be NULL when only the
    // existence of the name matters.
    for (unsigned c = 0; name != nullptr && c < QZ_SIM_CALL_COUNT; ++c) {
        if (strcmp(name, kCalls[c].name) == 0) {
            if (call != nullptr)
                *call = static_cast<qz_sim_call>(c);
            return 0;
        }
    }
    return -1;
}

const qz_sim_field *qz_sim_record_fields(qz_sim_record record, uint32_t *count)
{
    const bool ok = static_cast<unsigned>(record) < QZ_SIM_RECORD_COUNT;
    // The count is set to 0 for an unknown record, so a loop over the result never touches the
    // NULL pointer.
    if (count != nullptr)
        *count = ok ? kFields[record].count : 0;
    return ok ? kFields[record].fields : nullptr;
}

const qz_sim_field *qz_sim_field_find(qz_sim_record record, const char *name)
{
    uint32_t n = 0;
    const qz_sim_field *fields = qz_sim_record_fields(record, &n);
    for (uint32_t i = 0; name != nullptr && i < n; ++i)
        if (strcmp(fields[i].name, name) == 0)
            return &fields[i];
    return nullptr;
}

// The field must belong to the type of record passed, which cannot be checked here. Copying with
// memcpy avoids any demand on the alignment of the caller's bytes. Element 2 of AwbGain.gain is
// read at 0 + 2 * 2 = byte 4.
uint32_t qz_sim_field_get(const void *record, const qz_sim_field *field, uint32_t index)
{
    if (record == nullptr || field == nullptr || index >= field->count)
        return 0;
    const auto *at = static_cast<const uint8_t *>(record) + field->offset + index * field->size;
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    switch (field->size) {
    case 1:
        memcpy(&u8, at, 1);
        return u8;
    case 2:
        memcpy(&u16, at, 2);
        return u16;
    default:
        memcpy(&u32, at, 4);
        return u32;
    }
}

void qz_sim_field_set(void *record, const qz_sim_field *field, uint32_t index, uint32_t value)
{
    if (record == nullptr || field == nullptr || index >= field->count)
        return;
    auto *at = static_cast<uint8_t *>(record) + field->offset + index * field->size;
    // Narrowing keeps the low bits: 300 written to a one-byte element is stored as 44.
    const auto u8 = static_cast<uint8_t>(value);
    const auto u16 = static_cast<uint16_t>(value);
    switch (field->size) {
    case 1:
        memcpy(at, &u8, 1);
        break;
    case 2:
        memcpy(at, &u16, 2);
        break;
    default:
        memcpy(at, &value, 4);
        break;
    }
}

int qz_sim_record_find(const char *name, qz_sim_record *record)
{
    for (unsigned r = 0; name != nullptr && r < QZ_SIM_RECORD_COUNT; ++r) {
        if (strcasecmp(name, kRecords[r].name) == 0) {
            if (record != nullptr)
                *record = static_cast<qz_sim_record>(r);
            return 0;
        }
    }
    return -1;
}

void *qz_sim_record_data(qz_sim_record record)
{
    // The pointer stays good across resets because the state is static; a reset only rewrites the
    // bytes behind it.
    return static_cast<unsigned>(record) < QZ_SIM_RECORD_COUNT ? kRecords[record].live(st().live) : nullptr;
}

const void *qz_sim_record_startup(qz_sim_record record)
{
    return static_cast<unsigned>(record) < QZ_SIM_RECORD_COUNT ? kRecords[record].live(st().startup) : nullptr;
}

uint32_t qz_sim_record_size(qz_sim_record record)
{
    return static_cast<unsigned>(record) < QZ_SIM_RECORD_COUNT ? kRecords[record].size : 0;
}

const char *qz_sim_record_name(qz_sim_record record)
{
    return static_cast<unsigned>(record) < QZ_SIM_RECORD_COUNT ? kRecords[record].name : "?";
}

// Adds a base per record and 7 per byte, modulo 256. For QZ_SIM_AWB_GAIN, which is 6, at offset 3
// this is 160 + 102 + 21 = 283, stored as 27. As 7 is odd, no value repeats within 256 consecutive
// bytes.
uint8_t qz_sim_fill_byte(qz_sim_record record, uint32_t offset)
{
    // Position-dependent, so a byte moved or shifted shows as well as one changed.
    return static_cast<uint8_t>(0xA0u + 0x11u * static_cast<uint32_t>(record) + offset * 7u);
}

void qz_sim_orientation(uint32_t *mirror, uint32_t *flip, uint32_t *sensor_word)
{
    State &s = st();
    if (mirror)
        *mirror = s.mirror;
    if (flip)
        *flip = s.flip;
    if (sensor_word)
        *sensor_word = s.sensor_word;
}

uint32_t qz_sim_journal_count(void) { return st().journal_count; }

// The condition runs st() before g is read. The entry's storage is reused once the journal is
// cleared and new calls arrive.
const qz_sim_entry *qz_sim_journal_at(uint32_t i) { return i < st().journal_count ? &g.journal[i] : nullptr; }

uint32_t qz_sim_count(qz_sim_call call)
{
    return static_cast<unsigned>(call) < QZ_SIM_CALL_COUNT ? st().counts[call] : 0;
}

// Entries and counts gathered before switching off remain readable.
void qz_sim_journal_enable(int on) { st().journal_off = on == 0; }

// Armed faults, the clock and the records are untouched, so a test can clear the journal after its
// set-up and look only at what follows.
void qz_sim_journal_clear(void)
{
    State &s = st();
    s.journal_count = 0;
    memset(s.counts, 0, sizeof s.counts);
}

void qz_sim_fault(qz_sim_call call, uint32_t nth, int32_t code, int every)
{
    // An unknown call or one that cannot fail is ignored without a sign to the caller.
    if (static_cast<unsigned>(call) >= QZ_SIM_CALL_COUNT || !kCalls[call].can_fail)
        return;
    // An nth of 0 is taken as 1, the next call. The whole slot is replaced, so a countdown in
    // progress starts afresh.
    st().faults[call] = Fault{nth == 0 ? 1 : nth, code, every != 0, true};
}

void qz_sim_clear_faults(void) { memset(st().faults, 0, sizeof g.faults); }

uint64_t qz_sim_clock_us(void) { return st().clock_us; }
int qz_sim_video_frozen(void) { return st().frozen ? 1 : 0; }
// During a freeze this still gives the length of the previous one.
uint64_t qz_sim_last_freeze_us(void) { return st().last_freeze; }

const qz_sim_sensor_profile *qz_sim_profile_full(void) { return &kFull; }
const qz_sim_sensor_profile *qz_sim_profile_minimal(void) { return &kMinimal; }

SensorIf *qz_sim_sensor(const qz_sim_sensor_profile *profile)
{
    // The first-use reset has to happen before the profile is applied; coming later, it would put
    // the full profile back over the chosen one.
    st();
    apply_profile(profile != nullptr ? *profile : kFull);
    return &g.sensor;
}

void qz_sim_curve(const qz_sim_sensor_profile *profile, int level, uint8_t out[512])
{
    const uint32_t seed = profile != nullptr ? profile->curve_seed : 0;
    // The term i >> 8 makes the two halves differ, since 7 * 256 is 0 modulo 256 and the ramp
    // alone would repeat. With seed 0, level 2 and i = 300 the sum is 58 + 2100 + 1 = 2159, stored
    // as 111.
    for (uint32_t i = 0; i < 512; ++i)
        out[i] = static_cast<uint8_t>(seed + static_cast<uint32_t>(level) * 29u + i * 7u + (i >> 8));
}

void qz_sim_reset(void)
{
    do_reset();
    // The scene is ended here and not in do_reset, because qz_sim_scene_step can itself trigger
    // the first-use reset through qz_sim_record_data and would otherwise lose its scene halfway.
    qz_sim_scene_set(nullptr);
}

} // extern "C"
