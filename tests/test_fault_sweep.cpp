// Every exported call, with each platform or driver call it makes failing in
// turn (the first, the second, ... until the call completes untouched),
// against the error policy: the code returned, no write after the failure
// (mirror and flip aside: it always releases the video), outputs untouched
// when a Get fails, the video never left frozen.
#include <functional>

#include "sim_fixture.h"

namespace {

constexpr uint32_t kSentinel = 0xC0FFEE00u;

struct Call {
    const char *name;
    std::function<int32_t(uint32_t out[4])> run;
    bool writes_outputs;
    bool goes_on_after_failure; // QZAdv_Isp_SetMirrorAndflip
};

std::vector<Call> calls()
{
    SensorIf *sensor = qz_sim_sensor(qz_sim_profile_full());
    return {
        {"QZ_ADV_ISP_Version", [](uint32_t *) { return QZ_ADV_ISP_Version(0) != nullptr ? 0 : 1; }, false, false},
        {"QZAdv_Isp_SensorInit", [sensor](uint32_t *) { return QZAdv_Isp_SensorInit(sensor); }, false, false},
        {"_get_sensor_info", [sensor](uint32_t *) { return _get_sensor_info() == sensor ? 0 : 1; }, false, false},
        {"QZAdv_Isp_Init", [](uint32_t *) { return QZAdv_Isp_Init(); }, false, false},
        {"QZAdv_Isp_SetContrast", [](uint32_t *) { return QZAdv_Isp_SetContrast(1, 99); }, false, false},
        {"QZAdv_Isp_GetContrast", [](uint32_t *o) { return QZAdv_Isp_GetContrast(&o[0], &o[1]); }, true, false},
        {"QZAdv_Isp_SetSaturation", [](uint32_t *) { return QZAdv_Isp_SetSaturation(0, 99); }, false, false},
        {"QZAdv_Isp_GetSaturation", [](uint32_t *o) { return QZAdv_Isp_GetSaturation(&o[0], &o[1]); }, true, false},
        {"QZAdv_Isp_SetSharpeness", [](uint32_t *) { return QZAdv_Isp_SetSharpeness(1, 99); }, false, false},
        {"QZAdv_Isp_GetSharpeness", [](uint32_t *o) { return QZAdv_Isp_GetSharpeness(&o[0], &o[1]); }, true, false},
        {"QZAdv_Isp_SetBrightness", [](uint32_t *) { return QZAdv_Isp_SetBrightness(99); }, false, false},
        {"QZAdv_Isp_GetBrightness", [](uint32_t *o) { return QZAdv_Isp_GetBrightness(&o[0]); }, true, false},
        {"QZAdv_Isp_SetColorMode", [](uint32_t *) { return QZAdv_Isp_SetColorMode(0); }, false, false},
        {"QZAdv_Isp_GetColorMode", [](uint32_t *o) { return QZAdv_Isp_GetColorMode(&o[0]); }, true, false},
        {"QZAdv_Isp_SetChroma", [](uint32_t *) { return QZAdv_Isp_SetChroma(1, 2); }, false, false},
        {"QZAdv_Isp_GetChroma", [](uint32_t *o) { return QZAdv_Isp_GetChroma(&o[0], &o[1]); }, true, false},
        {"QZAdv_Isp_SetAEMode",
         [](uint32_t *) {
             isp<AeDefaultCfg>().time_in_sensor_units = 1; // the driver is asked for its rate
             return QZAdv_Isp_SetAEMode(1, 20000, 40);
         },
         false, false},
        {"QZAdv_Isp_GetAEMode", [](uint32_t *o) { return QZAdv_Isp_GetAEMode(&o[0], &o[1]); }, true, false},
        {"QZAdv_Isp_SetAwbGain", [](uint32_t *) { return QZAdv_Isp_SetAwbGain(3); }, false, false},
        {"QZAdv_Isp_GetAwbGain", [](uint32_t *o) { return QZAdv_Isp_GetAwbGain(o); }, true, false},
        {"QZAdv_Isp_SetLtmCfg", [](uint32_t *) { return QZAdv_Isp_SetLtmCfg(1, 2); }, false, false},
        {"QZAdv_Isp_GetLtmCfg",
         [](uint32_t *o) { return QZAdv_Isp_GetLtmCfg(&o[0], reinterpret_cast<int32_t *>(&o[1])); }, true, false},
        {"QZAdv_Isp_SetMirrorAndflip", [](uint32_t *) { return QZAdv_Isp_SetMirrorAndflip(1, 1); }, false, true},
        {"QZAdv_Isp_GetMirrorAndflip", [](uint32_t *o) { return QZAdv_Isp_GetMirrorAndflip(&o[0], &o[1]); }, true,
         false},
    };
}

// What the policy says the call returns when `failed` fails with `code`.
int32_t expected_result(qz_sim_call failed, int32_t code)
{
    switch (failed) {
    case QZ_SIM_SNS_AE_DEFAULT: // the driver's result is not a record the library acts on
    case QZ_SIM_SNS_AE_INFO:
    case QZ_SIM_FREEZE_VIDEO: // mirror and flip ignores these and goes on
    case QZ_SIM_USLEEP:
    case QZ_SIM_GET_VI_STATE:
    case QZ_SIM_SNS_MIRROR_FLIP_TABLE: // no table: the plain orientation write
        return 0;
    case QZ_SIM_SNS_AWB_GAIN:
    case QZ_SIM_SNS_LTM_CURVE:
        return -1;
    default:
        return code;
    }
}

class FaultSweep : public SimTest {};

TEST_F(FaultSweep, EveryCallEveryFailure)
{
    unsigned swept = 0;
    for (const Call &call : calls()) {
        // The calls it makes when nothing fails.
        qz_sim_reset();
        reinit();
        uint32_t out[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
        StdoutCapture quiet;
        ASSERT_EQ(call.run(out), 0) << call.name;
        quiet.take();
        std::vector<qz_sim_call> made;
        for (uint32_t i = 0; i < qz_sim_journal_count(); ++i)
            if (qz_sim_journal_at(i)->call != QZ_SIM_MEMCPY)
                made.push_back(qz_sim_journal_at(i)->call);
        ++swept;

        for (size_t k = 0; k < made.size(); ++k) {
            qz_sim_reset();
            reinit();
            const qz_sim_call failing = made[k];
            uint32_t nth = 0;
            for (size_t i = 0; i <= k; ++i)
                nth += made[i] == failing;
            const int32_t code = -100 - static_cast<int32_t>(k);
            qz_sim_fault(failing, nth, code, 0);
            uint32_t o[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
            StdoutCapture msg;
            const int32_t rc = call.run(o);
            msg.take();
            const std::string where =
                std::string(call.name) + " with " + qz_sim_call_name(failing) + " #" + std::to_string(nth) + " failing";

            const int32_t expected = expected_result(failing, code);
            EXPECT_EQ(rc, expected) << where;
            if (rc != 0 && call.writes_outputs) {
                for (uint32_t v : o)
                    EXPECT_EQ(v, kSentinel) << where << ": output written";
            }
            // A failed release is reported, not retried.
            EXPECT_TRUE(failing == QZ_SIM_UNFREEZE_VIDEO || qz_sim_video_frozen() == 0) << where << ": left frozen";
            if (call.goes_on_after_failure) {
                EXPECT_EQ(qz_sim_count(QZ_SIM_UNFREEZE_VIDEO), 1u) << where << ": video not released";
                continue;
            }
            if (expected == 0)
                continue; // a failure the policy lets the call go on after
            // Nothing written after the failed call.
            uint32_t seen = 0;
            bool after = false;
            for (uint32_t i = 0; i < qz_sim_journal_count(); ++i) {
                const qz_sim_call c = qz_sim_journal_at(i)->call;
                if (after) {
                    EXPECT_FALSE(qz_sim_call_is_write(c)) << where << ": then " << qz_sim_call_name(c);
                }
                after = after || (c == failing && ++seen == nth);
            }
            EXPECT_TRUE(after) << where << ": the failing call was not made";
        }
    }
    EXPECT_EQ(swept, 24u);
}

} // namespace
