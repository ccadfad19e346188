// Every exported call against the simulator, beside its floor (floor.cpp).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <functional>
#include <string>

#include "floor.h"
#include "qzadv_isp.h"
#include "qzadv_isp_sim.h"

namespace {

uint32_t a, b, g3[3];
int32_t lvl;

struct Pair {
    const char *name;
    std::function<int32_t()> call, floor;
};

const Pair kPairs[] = {
    {"QZ_ADV_ISP_Version", [] { return QZ_ADV_ISP_Version(0) ? 0 : 1; }, [] { return floor_Version() ? 0 : 1; }},
    {"QZAdv_Isp_SensorInit", [] { return QZAdv_Isp_SensorInit(qz_sim_sensor(nullptr)); },
     [] { return floor_SensorInit(qz_sim_sensor(nullptr)); }},
    {"_get_sensor_info", [] { return _get_sensor_info() ? 0 : 1; }, [] { return floor_get_sensor_info() ? 0 : 1; }},
    {"QZAdv_Isp_Init", [] { return QZAdv_Isp_Init(); }, [] { return floor_Init(); }},
    {"QZAdv_Isp_SetContrast", [] { return QZAdv_Isp_SetContrast(1, 200); }, [] { return floor_SetContrast(1, 200); }},
    {"QZAdv_Isp_GetContrast", [] { return QZAdv_Isp_GetContrast(&a, &b); }, [] { return floor_GetContrast(&a, &b); }},
    {"QZAdv_Isp_SetSaturation", [] { return QZAdv_Isp_SetSaturation(0, 90); },
     [] { return floor_SetSaturation(0, 90); }},
    {"QZAdv_Isp_GetSaturation", [] { return QZAdv_Isp_GetSaturation(&a, &b); },
     [] { return floor_GetSaturation(&a, &b); }},
    {"QZAdv_Isp_SetSharpeness", [] { return QZAdv_Isp_SetSharpeness(1, 90); },
     [] { return floor_SetSharpeness(1, 90); }},
    {"QZAdv_Isp_GetSharpeness", [] { return QZAdv_Isp_GetSharpeness(&a, &b); },
     [] { return floor_GetSharpeness(&a, &b); }},
    {"QZAdv_Isp_SetBrightness", [] { return QZAdv_Isp_SetBrightness(150); }, [] { return floor_SetBrightness(150); }},
    {"QZAdv_Isp_GetBrightness", [] { return QZAdv_Isp_GetBrightness(&a); }, [] { return floor_GetBrightness(&a); }},
    {"QZAdv_Isp_SetColorMode", [] { return QZAdv_Isp_SetColorMode(1); }, [] { return floor_SetColorMode(1); }},
    {"QZAdv_Isp_GetColorMode", [] { return QZAdv_Isp_GetColorMode(&a); }, [] { return floor_GetColorMode(&a); }},
    {"QZAdv_Isp_SetChroma", [] { return QZAdv_Isp_SetChroma(1, 2); }, [] { return floor_SetChroma(1, 2); }},
    {"QZAdv_Isp_GetChroma", [] { return QZAdv_Isp_GetChroma(&a, &b); }, [] { return floor_GetChroma(&a, &b); }},
    {"QZAdv_Isp_SetAEMode", [] { return QZAdv_Isp_SetAEMode(3, 20000, 60); },
     [] { return floor_SetAEMode(3, 20000, 60); }},
    {"QZAdv_Isp_GetAEMode", [] { return QZAdv_Isp_GetAEMode(&a, &b); }, [] { return floor_GetAEMode(&a, &b); }},
    {"QZAdv_Isp_SetAwbGain", [] { return QZAdv_Isp_SetAwbGain(3); }, [] { return floor_SetAwbGain(3); }},
    {"QZAdv_Isp_GetAwbGain", [] { return QZAdv_Isp_GetAwbGain(g3); }, [] { return floor_GetAwbGain(g3); }},
    {"QZAdv_Isp_SetLtmCfg", [] { return QZAdv_Isp_SetLtmCfg(1, 2); }, [] { return floor_SetLtmCfg(1, 2); }},
    {"QZAdv_Isp_GetLtmCfg", [] { return QZAdv_Isp_GetLtmCfg(&a, &lvl); }, [] { return floor_GetLtmCfg(&a, &lvl); }},
    {"QZAdv_Isp_SetMirrorAndflip", [] { return QZAdv_Isp_SetMirrorAndflip(1, 0); },
     [] { return floor_SetMirrorAndflip(1, 0); }},
    {"QZAdv_Isp_GetMirrorAndflip", [] { return QZAdv_Isp_GetMirrorAndflip(&a, &b); },
     [] { return floor_GetMirrorAndflip(&a, &b); }},
};

void run(benchmark::State &state, const std::function<int32_t()> &fn)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(fn());
}

} // namespace

int main(int argc, char **argv)
{
    // The version line and error lines would time the terminal, not the call.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    qz_sim_reset();
    QZAdv_Isp_SensorInit(qz_sim_sensor(qz_sim_profile_full()));
    floor_SensorInit(qz_sim_sensor(qz_sim_profile_full()));
    QZAdv_Isp_Init();
    for (const Pair &p : kPairs) {
        benchmark::RegisterBenchmark(p.name, run, p.call);
        benchmark::RegisterBenchmark((std::string(p.name) + "/floor").c_str(), run, p.floor);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
