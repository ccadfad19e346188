// One fuzz input drives a whole session: a simulated sensor profile, the
// simulator's start-up records and a fault plan, then a sequence of exported
// calls with arbitrary arguments. After each call it checks what must hold
// whatever the input:
//  - every record byte the call does not own is as it was before the call;
//  - every gain written lies within the bounds the cached limits set;
//  - a failed Get wrote no output;
//  - the video is not left frozen (unless releasing it was what failed);
//  - nothing is written after a failed ISP read or write in the same call,
//    except by QZAdv_Isp_SetMirrorAndflip, which always releases the video.
// A broken invariant aborts, which the fuzzer reports as a finding.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "isp_state.h"
#include "qzadv_isp.h"
#include "qzadv_isp_sim.h"

namespace {

#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "invariant broken: %s (call %s, line %d)\n", #cond, g_call, __LINE__);                     \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)

const char *g_call = "";
constexpr uint32_t kSentinel = 0xA5A5A5A5u;

// The fields of the records that each Set may change.
struct Owned {
    qz_sim_record record;
    std::vector<const char *> fields;
};

std::vector<Owned> owned_by(int op);

// Every record as the simulator holds it.
std::vector<std::vector<uint8_t>> snapshot()
{
    std::vector<std::vector<uint8_t>> s;
    for (unsigned r = 0; r < QZ_SIM_RECORD_COUNT; ++r) {
        const auto *p = static_cast<const uint8_t *>(qz_sim_record_data(static_cast<qz_sim_record>(r)));
        s.emplace_back(p, p + qz_sim_record_size(static_cast<qz_sim_record>(r)));
    }
    return s;
}

void check_untouched(int op, const std::vector<std::vector<uint8_t>> &before)
{
    const std::vector<std::vector<uint8_t>> after = snapshot();
    for (unsigned r = 0; r < QZ_SIM_RECORD_COUNT; ++r) {
        std::vector<bool> mine(before[r].size(), false);
        uint32_t n = 0;
        const qz_sim_field *fields = qz_sim_record_fields(static_cast<qz_sim_record>(r), &n);
        for (const Owned &o : owned_by(op)) {
            if (o.record != r)
                continue;
            for (const char *name : o.fields)
                for (uint32_t i = 0; i < n; ++i)
                    if (strcmp(fields[i].name, name) == 0)
                        for (uint32_t b = 0; b < fields[i].size * fields[i].count; ++b)
                            mine[fields[i].offset + b] = true;
        }
        for (size_t b = 0; b < before[r].size(); ++b)
            CHECK(mine[b] || before[r][b] == after[r][b]);
    }
}

bool is_isp_call(qz_sim_call c) { return c <= QZ_SIM_SET_MIRROR_FLIP_EX; }

void check_journal(bool goes_on_after_failure, bool frozen_before)
{
    bool unfreeze_failed = false, failed = false;
    for (uint32_t i = 0; i < qz_sim_journal_count(); ++i) {
        const qz_sim_entry *e = qz_sim_journal_at(i);
        if (e->call == QZ_SIM_UNFREEZE_VIDEO && e->result != 0)
            unfreeze_failed = true;
        if (!goes_on_after_failure && failed)
            CHECK(!qz_sim_call_is_write(e->call));
        if (is_isp_call(e->call) && e->result != 0)
            failed = true;
    }
    if (goes_on_after_failure) // it freezes the video: it must release it
        CHECK(unfreeze_failed || !qz_sim_video_frozen());
    else
        CHECK(qz_sim_video_frozen() == frozen_before);
}

void check_gains(uint32_t mode, uint32_t level, int32_t rc)
{
    if (rc != 0 || mode > 3)
        return;
    const AeDefaultCfg &ae = *static_cast<const AeDefaultCfg *>(qz_sim_record_data(QZ_SIM_AE_DEFAULT));
    const uint32_t again = mode < 2 ? ae.max_again : ae.manual_again;
    const uint32_t dgain = mode < 2 ? ae.max_dgain : ae.manual_dgain;
    const uint32_t amax = qzadv::aeAgainMax, dmax = qzadv::aeDgainMax;
    if (level == 100) {
        CHECK(again == (amax & 0xFFFFu) && dgain == (dmax & 0xFFFFu));
        return;
    }
    CHECK(again >= 64 && again <= (amax > 64 ? amax : 64));
    CHECK(dgain >= 64 && dgain <= (dmax > 64 ? dmax : 64));
}

// The library's state as at load, so that an input replays the same alone or
// after others.
void reset_library_state()
{
    using namespace qzadv;
    sensor_if = nullptr;
    baselines = Baselines{};
    aeAgainMax = aeDgainMax = 0;
    aeLog2GainMax = 0;
    ltm_level = 0;
}

void setup(FuzzedDataProvider &in)
{
    reset_library_state();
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
    SensorIf *sensor = qz_sim_sensor(&p);

    // Start-up records: some owned fields take arbitrary values.
    const uint8_t changes = in.ConsumeIntegral<uint8_t>() & 31;
    for (uint8_t c = 0; c < changes; ++c) {
        const auto rec = static_cast<qz_sim_record>(in.ConsumeIntegralInRange<unsigned>(0, QZ_SIM_RECORD_COUNT - 1));
        uint32_t n = 0;
        const qz_sim_field *fields = qz_sim_record_fields(rec, &n);
        const qz_sim_field &f = fields[in.ConsumeIntegralInRange<uint32_t>(0, n - 1)];
        const uint32_t index = in.ConsumeIntegralInRange<uint32_t>(0, f.count - 1);
        const uint32_t v = in.ConsumeIntegral<uint32_t>();
        memcpy(static_cast<uint8_t *>(qz_sim_record_data(rec)) + f.offset + index * f.size, &v, f.size);
    }

    const bool registered = in.ConsumeBool();
    if (registered)
        QZAdv_Isp_SensorInit(sensor);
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

struct Op {
    const char *name;
    bool is_get;
};

constexpr Op kOps[] = {
    {"QZ_ADV_ISP_Version", false},      {"QZAdv_Isp_SensorInit", false},       {"_get_sensor_info", false},
    {"QZAdv_Isp_Init", false},          {"QZAdv_Isp_SetContrast", false},      {"QZAdv_Isp_GetContrast", true},
    {"QZAdv_Isp_SetSaturation", false}, {"QZAdv_Isp_GetSaturation", true},     {"QZAdv_Isp_SetSharpeness", false},
    {"QZAdv_Isp_GetSharpeness", true},  {"QZAdv_Isp_SetBrightness", false},    {"QZAdv_Isp_GetBrightness", true},
    {"QZAdv_Isp_SetColorMode", false},  {"QZAdv_Isp_GetColorMode", true},      {"QZAdv_Isp_SetChroma", false},
    {"QZAdv_Isp_GetChroma", true},      {"QZAdv_Isp_SetAEMode", false},        {"QZAdv_Isp_GetAEMode", true},
    {"QZAdv_Isp_SetAwbGain", false},    {"QZAdv_Isp_GetAwbGain", true},        {"QZAdv_Isp_SetLtmCfg", false},
    {"QZAdv_Isp_GetLtmCfg", true},      {"QZAdv_Isp_SetMirrorAndflip", false}, {"QZAdv_Isp_GetMirrorAndflip", true},
};
constexpr int kOpCount = sizeof kOps / sizeof kOps[0];

std::vector<Owned> owned_by(int op)
{
    switch (op) {
    case 4:
        return {{QZ_SIM_CONTRAST, {"mode", "value", "map"}}};
    case 6:
    case 12:
        return {{QZ_SIM_SATURATION, {"mode", "value", "map"}}};
    case 8:
        return {{QZ_SIM_APC, {"mode", "p_value", "n_value", "p_map", "n_map"}}};
    case 10:
        return {{QZ_SIM_AE_DEFAULT, {"luma_ref_high", "luma_ref_low", "luma_ref"}}};
    case 16:
        return {{QZ_SIM_AE_DEFAULT,
                 {"ae_mode", "time_limit_en", "time_manual_en", "gain_limit_en", "gain_manual_en", "manual_time",
                  "manual_again", "manual_dgain", "max_time", "max_again", "max_dgain"}}};
    case 18:
        return {{QZ_SIM_AWB_DEFAULT, {"auto_enable"}}, {QZ_SIM_AWB_GAIN, {"gain"}}};
    case 20:
        return {{QZ_SIM_LTM, {"curve_mode", "curve", "enable"}}};
    default:
        return {};
    }
}

void run_op(int op, FuzzedDataProvider &in)
{
    g_call = kOps[op].name;
    uint32_t out[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    // A Get's outputs: the buffer, or null.
    uint32_t *p0 = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &out[0];
    uint32_t *p1 = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &out[1];
    const uint32_t a = arg(in), b = arg(in), c = arg(in);
    const auto before = snapshot();
    const bool frozen_before = qz_sim_video_frozen() != 0;
    qz_sim_journal_clear();
    int32_t rc = 0;
    switch (op) {
    case 0:
        QZ_ADV_ISP_Version(static_cast<int>(a & 1));
        break;
    case 1:
        rc = QZAdv_Isp_SensorInit(a & 1 ? qz_sim_sensor(nullptr) : nullptr);
        break;
    case 2:
        _get_sensor_info();
        break;
    case 3:
        rc = QZAdv_Isp_Init();
        break;
    case 4:
        rc = QZAdv_Isp_SetContrast(a, b);
        break;
    case 5:
        rc = QZAdv_Isp_GetContrast(p0, p1);
        break;
    case 6:
        rc = QZAdv_Isp_SetSaturation(a, b);
        break;
    case 7:
        rc = QZAdv_Isp_GetSaturation(p0, p1);
        break;
    case 8:
        rc = QZAdv_Isp_SetSharpeness(a, b);
        break;
    case 9:
        rc = QZAdv_Isp_GetSharpeness(p0, p1);
        break;
    case 10:
        rc = QZAdv_Isp_SetBrightness(a);
        break;
    case 11:
        rc = QZAdv_Isp_GetBrightness(p0);
        break;
    case 12:
        rc = QZAdv_Isp_SetColorMode(a);
        break;
    case 13:
        rc = QZAdv_Isp_GetColorMode(p0);
        break;
    case 14:
        rc = QZAdv_Isp_SetChroma(a, b);
        break;
    case 15:
        rc = QZAdv_Isp_GetChroma(p0, p1);
        break;
    case 16:
        rc = QZAdv_Isp_SetAEMode(a, b, c);
        check_gains(a, c, rc);
        break;
    case 17:
        rc = QZAdv_Isp_GetAEMode(p0, p1);
        break;
    case 18:
        rc = QZAdv_Isp_SetAwbGain(a);
        break;
    case 19:
        rc = QZAdv_Isp_GetAwbGain(p0 != nullptr ? out : nullptr);
        break;
    case 20:
        rc = QZAdv_Isp_SetLtmCfg(a, static_cast<int32_t>(b));
        break;
    case 21:
        rc = QZAdv_Isp_GetLtmCfg(p0, p1 != nullptr ? reinterpret_cast<int32_t *>(p1) : nullptr);
        break;
    case 22:
        rc = QZAdv_Isp_SetMirrorAndflip(a, b);
        break;
    case 23:
        rc = QZAdv_Isp_GetMirrorAndflip(p0, p1);
        break;
    }
    if (kOps[op].is_get && rc != 0)
        for (uint32_t v : out)
            CHECK(v == kSentinel);
    check_untouched(op, before);
    check_journal(op == 22, frozen_before);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The library's error lines would only slow the run down; if /dev/null
    // cannot be opened they are printed, which changes nothing else.
    (void)freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    setup(in);
    const uint8_t calls = in.ConsumeIntegral<uint8_t>() & 63;
    for (uint8_t i = 0; i < calls && in.remaining_bytes() > 0; ++i)
        run_op(in.ConsumeIntegralInRange<int>(0, kOpCount - 1), in);
    return 0;
}
