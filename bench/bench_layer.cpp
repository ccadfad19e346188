// SPDX-License-Identifier: MIT
// The control layer's set and get (qzctl_exec) beside the raw calls they
// make, against the simulator: what the layer adds to a call, with no
// subscriber to its change events and with one (scripts/bench.sh --layer).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include "qzadv_isp.h"
#include "qzadv_isp_ctl.h"
#include "qzadv_isp_sim.h"

namespace {

qzctl *g_ctx;

// Alternates between two values, so that every set changes the setting.
void raw_set(benchmark::State &state)
{
    uint32_t v = 140;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QZAdv_Isp_SetBrightness(v));
        v ^= 1u;
    }
}

void raw_get(benchmark::State &state)
{
    uint32_t v = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(QZAdv_Isp_GetBrightness(&v));
}

void layer_set(benchmark::State &state)
{
    char out[256];
    int32_t code = 0;
    const char *lines[2] = {"brightness 140", "brightness 141"};
    unsigned i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qzctl_exec(g_ctx, lines[i], out, sizeof out, &code));
        i ^= 1u;
    }
}

void layer_get(benchmark::State &state)
{
    char out[256];
    int32_t code = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(qzctl_exec(g_ctx, "brightness", out, sizeof out, &code));
}

unsigned long g_events;
void count_event(void *, const char *) { ++g_events; }

// The same with one subscriber, which counts what it is told.
template <void (*Bench)(benchmark::State &)> void subscribed(benchmark::State &state)
{
    int id = -1;
    if (qzctl_subscribe(g_ctx, count_event, nullptr, &id) != QZCTL_OK) {
        state.SkipWithError("qzctl_subscribe failed");
        return;
    }
    Bench(state);
    qzctl_unsubscribe(g_ctx, id);
}

} // namespace

int main(int argc, char **argv)
{
    // The library's version line and the layer's messages would time the terminal.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    qz_sim_reset();
    int32_t code = 0;
    if (qzctl_open(qz_sim_sensor(qz_sim_profile_full()), &g_ctx, &code) != QZCTL_OK)
        return 1;
    benchmark::RegisterBenchmark("set/raw", raw_set);
    benchmark::RegisterBenchmark("set/layer", layer_set);
    benchmark::RegisterBenchmark("set/layer+subscriber", subscribed<layer_set>);
    benchmark::RegisterBenchmark("get/raw", raw_get);
    benchmark::RegisterBenchmark("get/layer", layer_get);
    benchmark::RegisterBenchmark("get/layer+subscriber", subscribed<layer_get>);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qzctl_close(g_ctx);
    return 0;
}
