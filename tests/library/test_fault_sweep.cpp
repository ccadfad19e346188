// SPDX-License-Identifier: MIT
// Every exported call, with each platform or driver call it makes failing in
// turn (the first, the second, ... until the call completes untouched),
// against the error policy: the code returned, no write after the failure
// (unless the call froze the video: then it always releases it), outputs
// untouched when a Get fails, the video never left frozen.
#include <algorithm>

#include "exported_calls.h"
#include "sim_fixture.h"

namespace {

using qzadv_test::CallArgs;
using qzadv_test::CallKind;
using qzadv_test::ExportedCall;

constexpr uint32_t kSentinel = 0xC0FFEE00u;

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

class FaultSweep : public SimTest {
  protected:
    // The simulator and library reset, the ISP counting times in sensor units
    // (so that the exposure call asks the driver for its rate) and the nth
    // call of `failing` armed to fail with `code` (none for nth 0); the call
    // runs with its typical arguments and its outputs preset to a sentinel.
    static int32_t run(const ExportedCall &call, uint32_t out[4], qz_sim_call failing = QZ_SIM_USLEEP, uint32_t nth = 0,
                       int32_t code = 0)
    {
        reset_library_and_simulator();
        isp<AeDefaultCfg>().time_in_sensor_units = 1;
        if (nth != 0)
            qz_sim_fault(failing, nth, code, 0);
        for (unsigned i = 0; i < 4; ++i)
            out[i] = kSentinel;
        const CallArgs args{{call.typical[0], call.typical[1], call.typical[2]},
                            {&out[0], &out[1]},
                            qz_sim_sensor(qz_sim_profile_full())};
        StdoutCapture quiet;
        const int32_t rc = call.invoke(args);
        quiet.take();
        return rc;
    }
};

TEST_F(FaultSweep, EveryCallEveryFailure)
{
    for (const ExportedCall &call : qzadv_test::kExportedCalls) {
        // The calls it makes when nothing fails.
        uint32_t out[4];
        ASSERT_EQ(run(call, out), 0) << call.name;
        std::vector<qz_sim_call> made;
        for (uint32_t i = 0; i < qz_sim_journal_count(); ++i)
            if (qz_sim_call_describe(qz_sim_journal_at(i)->call)->can_fail)
                made.push_back(qz_sim_journal_at(i)->call);
        const bool freezes = std::find(made.begin(), made.end(), QZ_SIM_FREEZE_VIDEO) != made.end();

        for (size_t k = 0; k < made.size(); ++k) {
            const qz_sim_call failing = made[k];
            uint32_t nth = 0;
            for (size_t i = 0; i <= k; ++i)
                nth += made[i] == failing;
            const int32_t code = -100 - static_cast<int32_t>(k);
            const std::string where =
                std::string(call.name) + " with " + qz_sim_call_name(failing) + " #" + std::to_string(nth) + " failing";
            uint32_t o[4];
            const int32_t rc = run(call, o, failing, nth, code);

            const int32_t expected = expected_result(failing, code);
            EXPECT_EQ(rc, expected) << where;
            if (rc != 0 && call.kind == CallKind::Get) {
                for (uint32_t v : o)
                    EXPECT_EQ(v, kSentinel) << where << ": output written";
            }
            // A failed release is reported, not retried.
            EXPECT_TRUE(failing == QZ_SIM_UNFREEZE_VIDEO || qz_sim_video_frozen() == 0) << where << ": left frozen";
            if (freezes) {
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
                    EXPECT_FALSE(qz_sim_call_describe(c)->writes) << where << ": then " << qz_sim_call_name(c);
                }
                after = after || (c == failing && ++seen == nth);
            }
            EXPECT_TRUE(after) << where << ": the failing call was not made";
        }
    }
}

} // namespace
