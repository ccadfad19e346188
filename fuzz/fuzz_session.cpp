// SPDX-License-Identifier: MIT
// One fuzz input drives a whole session: a simulated sensor profile, the
// simulator's start-up records and a fault plan, then a sequence of exported
// calls with arbitrary arguments. After each call it checks what must hold
// whatever the input:
//  - every record byte the call does not own is as it was before the call;
//  - every gain written lies within the bounds the cached limits set;
//  - a failed Get wrote no output;
//  - the video is not left frozen (unless releasing it was what failed);
//  - nothing is written after a failed ISP read or write in the same call,
//    except by a call that froze the video, which always releases it.
// A broken invariant aborts, which the fuzzer reports as a finding.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "exported_calls.h"
#include "qzadv_isp.h"
#include "qzadv_isp_sim.h"
#include "test_hook.h"

namespace {

using qzadv_test::CallArgs;
using qzadv_test::CallKind;
using qzadv_test::kExportedCallCount;
using qzadv_test::kExportedCalls;

#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "invariant broken: %s (call %s, line %d)\n", #cond, g_call, __LINE__);                     \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)

const char *g_call = "";
constexpr uint32_t kSentinel = 0xA5A5A5A5u;
constexpr uint32_t kMaxRecord = 604; // the largest record, LtmCfg

// The fields of the records that each Set may change; every other byte of
// every record must come through its call unchanged.
struct Owned {
    const char *call;
    qz_sim_record record;
    const char *fields[12];
};
constexpr Owned kOwned[] = {
    {"QZAdv_Isp_SetContrast", QZ_SIM_CONTRAST, {"mode", "value", "map"}},
    {"QZAdv_Isp_SetSaturation", QZ_SIM_SATURATION, {"mode", "value", "map"}},
    {"QZAdv_Isp_SetColorMode", QZ_SIM_SATURATION, {"value", "map"}},
    {"QZAdv_Isp_SetSharpeness", QZ_SIM_APC, {"mode", "p_value", "n_value", "p_map", "n_map"}},
    {"QZAdv_Isp_SetBrightness", QZ_SIM_AE_DEFAULT, {"luma_ref_high", "luma_ref_low", "luma_ref"}},
    {"QZAdv_Isp_SetAEMode",
     QZ_SIM_AE_DEFAULT,
     {"ae_mode", "time_limit_en", "time_manual_en", "gain_limit_en", "gain_manual_en", "manual_time", "manual_again",
      "manual_dgain", "max_time", "max_again", "max_dgain"}},
    {"QZAdv_Isp_SetAwbGain", QZ_SIM_AWB_DEFAULT, {"auto_enable"}},
    {"QZAdv_Isp_SetAwbGain", QZ_SIM_AWB_GAIN, {"gain"}},
    {"QZAdv_Isp_SetLtmCfg", QZ_SIM_LTM, {"curve_mode", "curve", "enable"}},
};

// Every record, side by side.
struct Records {
    uint8_t bytes[QZ_SIM_RECORD_COUNT][kMaxRecord];
};

// Worked out once: where each record lives, and for each exported call the
// bytes it owns (1) in each record.
struct Plan {
    uint8_t *live[QZ_SIM_RECORD_COUNT];
    uint32_t size[QZ_SIM_RECORD_COUNT];
    Records owned[kExportedCallCount];
    unsigned set_ae_mode;
};
Plan g_plan;

unsigned call_index(const char *name)
{
    for (unsigned c = 0; c < kExportedCallCount; ++c)
        if (strcmp(kExportedCalls[c].name, name) == 0)
            return c;
    fprintf(stderr, "fuzz: no exported call %s\n", name);
    abort();
}

void make_plan()
{
    for (unsigned r = 0; r < QZ_SIM_RECORD_COUNT; ++r) {
        const auto rec = static_cast<qz_sim_record>(r);
        g_plan.live[r] = static_cast<uint8_t *>(qz_sim_record_data(rec));
        g_plan.size[r] = qz_sim_record_size(rec);
        CHECK(g_plan.size[r] <= kMaxRecord);
    }
    memset(g_plan.owned, 0, sizeof g_plan.owned);
    for (const Owned &o : kOwned) {
        uint8_t *mask = g_plan.owned[call_index(o.call)].bytes[o.record];
        for (const char *name : o.fields) {
            if (name == nullptr)
                break;
            const qz_sim_field *f = qz_sim_field_find(o.record, name);
            CHECK(f != nullptr);
            memset(mask + f->offset, 1, f->size * f->count);
        }
    }
    g_plan.set_ae_mode = call_index("QZAdv_Isp_SetAEMode");
}

void snapshot(Records &s)
{
    for (unsigned r = 0; r < QZ_SIM_RECORD_COUNT; ++r)
        memcpy(s.bytes[r], g_plan.live[r], g_plan.size[r]);
}

void check_untouched(unsigned call, const Records &before)
{
    const Records &owned = g_plan.owned[call];
    for (unsigned r = 0; r < QZ_SIM_RECORD_COUNT; ++r) {
        const uint8_t *now = g_plan.live[r];
        if (memcmp(now, before.bytes[r], g_plan.size[r]) == 0)
            continue;
        for (uint32_t b = 0; b < g_plan.size[r]; ++b)
            CHECK(owned.bytes[r][b] != 0 || now[b] == before.bytes[r][b]);
    }
}

void check_journal(bool frozen_before)
{
    bool froze = false, unfreeze_failed = false, failed = false;
    for (uint32_t i = 0; i < qz_sim_journal_count(); ++i) {
        const qz_sim_entry *e = qz_sim_journal_at(i);
        froze = froze || e->call == QZ_SIM_FREEZE_VIDEO;
        if (e->call == QZ_SIM_UNFREEZE_VIDEO && e->result != 0)
            unfreeze_failed = true;
        const qz_sim_call_info *info = qz_sim_call_describe(e->call);
        if (!froze && failed)
            CHECK(!info->writes);
        if (info->kind == QZ_SIM_KIND_ISP && e->result != 0)
            failed = true;
    }
    if (froze) // a call that freezes the video must release it
        CHECK(unfreeze_failed || !qz_sim_video_frozen());
    else
        CHECK((qz_sim_video_frozen() != 0) == frozen_before);
}

void check_gains(uint32_t mode, uint32_t level, int32_t rc)
{
    if (rc != 0 || mode > 3)
        return;
    const AeDefaultCfg &ae = *reinterpret_cast<const AeDefaultCfg *>(g_plan.live[QZ_SIM_AE_DEFAULT]);
    const uint32_t again = mode < 2 ? ae.max_again : ae.manual_again;
    const uint32_t dgain = mode < 2 ? ae.max_dgain : ae.manual_dgain;
    uint32_t amax = 0, dmax = 0;
    qzadv_test::gain_limits(&amax, &dmax);
    if (level == 100) {
        CHECK(again == (amax & 0xFFFFu) && dgain == (dmax & 0xFFFFu));
        return;
    }
    CHECK(again >= 64 && again <= (amax > 64 ? amax : 64));
    CHECK(dgain >= 64 && dgain <= (dmax > 64 ? dmax : 64));
}

SensorIf *g_sensor; // the simulated driver, with this input's profile

void setup(FuzzedDataProvider &in)
{
    qzadv_test::reset_library(); // the state as at load, so an input replays the same alone or after others
    qz_sim_reset();
    qz_sim_sensor_profile p = *qz_sim_profile_full();
    p.entries = in.ConsumeIntegral<uint8_t>() & QZ_SIM_ENTRY_ALL;
    p.again_max = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : in.ConsumeIntegralInRange<uint32_t>(0, 4096);
    p.units_per_sec = in.ConsumeIntegral<uint32_t>();
    p.has_orientation = in.ConsumeBool();
    for (uint32_t &w : p.orientation)
        w = in.ConsumeIntegral<uint32_t>();
    p.preset_mask = in.ConsumeIntegral<uint8_t>() & 0xF;
    for (auto &preset : p.presets)
        for (uint32_t &g : preset)
            g = in.ConsumeIntegral<uint32_t>();
    p.curve_mask = in.ConsumeIntegral<uint32_t>();
    p.curve_seed = in.ConsumeIntegral<uint8_t>();
    g_sensor = qz_sim_sensor(&p);

    // Start-up records: some owned fields take arbitrary values.
    const uint8_t changes = in.ConsumeIntegral<uint8_t>() & 31;
    for (uint8_t c = 0; c < changes; ++c) {
        const auto rec = static_cast<qz_sim_record>(in.ConsumeIntegralInRange<unsigned>(0, QZ_SIM_RECORD_COUNT - 1));
        uint32_t n = 0;
        const qz_sim_field *fields = qz_sim_record_fields(rec, &n);
        const qz_sim_field &f = fields[in.ConsumeIntegralInRange<uint32_t>(0, n - 1)];
        const uint32_t index = in.ConsumeIntegralInRange<uint32_t>(0, f.count - 1);
        qz_sim_field_set(g_plan.live[rec], &f, index, in.ConsumeIntegral<uint32_t>());
    }

    if (in.ConsumeBool())
        QZAdv_Isp_SensorInit(g_sensor);
    if (in.ConsumeBool())
        QZAdv_Isp_Init();

    // The fault plan: counted from the first call of the sequence.
    qz_sim_clear_faults();
    const uint8_t faults = in.ConsumeIntegral<uint8_t>() & 7;
    for (uint8_t f = 0; f < faults; ++f) {
        const auto call = static_cast<qz_sim_call>(in.ConsumeIntegralInRange<unsigned>(0, QZ_SIM_CALL_COUNT - 1));
        const uint32_t nth = in.ConsumeIntegralInRange<uint32_t>(1, 16);
        int32_t code = in.ConsumeIntegral<int32_t>();
        if (code == 0)
            code = -1;
        qz_sim_fault(call, nth, code, in.ConsumeBool());
    }
}

// An argument: small, at the edges, or anything.
uint32_t arg(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return in.ConsumeIntegralInRange<uint32_t>(0, 8);
    case 1:
        return in.ConsumeIntegralInRange<uint32_t>(0, 300);
    case 2:
        return in.ConsumeBool() ? 0xFFFFFFFFu : 0x80000000u;
    default:
        return in.ConsumeIntegral<uint32_t>();
    }
}

void run_call(unsigned call, FuzzedDataProvider &in)
{
    g_call = kExportedCalls[call].name;
    uint32_t out[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    CallArgs a{};
    // Outputs: the buffer, or null.
    a.out[0] = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &out[0];
    a.out[1] = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &out[1];
    for (uint32_t &v : a.v)
        v = arg(in);
    a.sensor = (a.v[0] & 1) != 0 ? g_sensor : nullptr;
    static Records before;
    snapshot(before);
    const bool frozen_before = qz_sim_video_frozen() != 0;
    qz_sim_journal_clear();
    const int32_t rc = kExportedCalls[call].invoke(a);
    if (call == g_plan.set_ae_mode)
        check_gains(a.v[0], a.v[2], rc);
    if (kExportedCalls[call].kind == CallKind::Get && rc != 0)
        for (uint32_t v : out)
            CHECK(v == kSentinel);
    check_untouched(call, before);
    check_journal(frozen_before);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The library's error lines would only slow the run down; if /dev/null
    // cannot be opened they are printed, which changes nothing else.
    (void)freopen("/dev/null", "w", stdout);
    make_plan();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    setup(in);
    const uint8_t calls = in.ConsumeIntegral<uint8_t>() & 63;
    for (uint8_t i = 0; i < calls && in.remaining_bytes() > 0; ++i)
        run_call(in.ConsumeIntegralInRange<unsigned>(0, kExportedCallCount - 1), in);
    return 0;
}
