// SPDX-License-Identifier: MIT
// Every exported call against the simulator with its typical arguments,
// beside its floor (floor.cpp).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>

#include "exported_calls.h"
#include "floor.h"
#include "qzadv_isp_sim.h"

namespace {

using qzadv_test::CallArgs;

uint32_t g_out[4];

// The floor of each listed call, invoked as the list invokes the call.
#define QZADV_FLOOR_INVOKE(fn, short_name, kind, args, v0, v1, v2)                                                     \
    []([[maybe_unused]] const CallArgs &a) { return qzadv_test::as_result(floor_##short_name args); },
constexpr int32_t (*kFloors[])(const CallArgs &) = {QZADV_EXPORTED_CALLS(QZADV_FLOOR_INVOKE)};
#undef QZADV_FLOOR_INVOKE
static_assert(sizeof kFloors / sizeof kFloors[0] == qzadv_test::kExportedCallCount, "a floor per call");

void run(benchmark::State &state, int32_t (*fn)(const CallArgs &), CallArgs args)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(fn(args));
}

} // namespace

int main(int argc, char **argv)
{
    // The version line and error lines would time the terminal, not the call.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    qz_sim_reset();
    SensorIf *sensor = qz_sim_sensor(qz_sim_profile_full());
    QZAdv_Isp_SensorInit(sensor);
    floor_SensorInit(sensor);
    QZAdv_Isp_Init();
    for (unsigned i = 0; i < qzadv_test::kExportedCallCount; ++i) {
        const qzadv_test::ExportedCall &c = qzadv_test::kExportedCalls[i];
        const CallArgs args{{c.typical[0], c.typical[1], c.typical[2]}, {&g_out[0], &g_out[1]}, sensor};
        benchmark::RegisterBenchmark(c.name, run, c.invoke, args);
        benchmark::RegisterBenchmark((std::string(c.name) + "/floor").c_str(), run, kFloors[i], args);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
