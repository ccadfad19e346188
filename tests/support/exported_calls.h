/* SPDX-License-Identifier: MIT */
// The library's exported calls, listed once for everything that drives all of
// them: the fault sweep, the fuzz harness, the benchmarks and the at-load
// tests. A test checks that the names equal the version script's.
#ifndef QZADV_TEST_EXPORTED_CALLS_H
#define QZADV_TEST_EXPORTED_CALLS_H

#include <stdint.h>

#include "qzadv_isp.h"

namespace qzadv_test {

// The arguments of one invocation, filled by whoever drives the call.
struct CallArgs {
    uint32_t v[3];    // scalar arguments, in order
    uint32_t *out[2]; // output pointers, in order (null allowed); GetAwbGain's out[0] holds 3 gains
    SensorIf *sensor; // QZAdv_Isp_SensorInit's record
};

enum class CallKind {
    Core, // version, registration, initialisation
    Set,  // changes the ISP
    Get,  // writes only its outputs
};

// A pointer result as a return code: 0 for a pointer, 1 for NULL.
inline int32_t as_result(int32_t rc) { return rc; }
inline int32_t as_result(const void *p) { return p != nullptr ? 0 : 1; }

// X(function, short name, kind, arguments from CallArgs `a`, typical scalar arguments v0, v1, v2)
// The short name is the function's without its prefix: the floor of the benchmarks is floor_<short name>.
#define QZADV_EXPORTED_CALLS(X)                                                                                        \
    X(QZ_ADV_ISP_Version, Version, Core, (static_cast<int>(a.v[0])), 0, 0, 0)                                          \
    X(QZAdv_Isp_SensorInit, SensorInit, Core, (a.sensor), 0, 0, 0)                                                     \
    X(_get_sensor_info, get_sensor_info, Core, (), 0, 0, 0)                                                            \
    X(QZAdv_Isp_Init, Init, Core, (), 0, 0, 0)                                                                         \
    X(QZAdv_Isp_SetContrast, SetContrast, Set, (a.v[0], a.v[1]), 1, 200, 0)                                            \
    X(QZAdv_Isp_GetContrast, GetContrast, Get, (a.out[0], a.out[1]), 0, 0, 0)                                          \
    X(QZAdv_Isp_SetSaturation, SetSaturation, Set, (a.v[0], a.v[1]), 0, 90, 0)                                         \
    X(QZAdv_Isp_GetSaturation, GetSaturation, Get, (a.out[0], a.out[1]), 0, 0, 0)                                      \
    X(QZAdv_Isp_SetSharpeness, SetSharpeness, Set, (a.v[0], a.v[1]), 1, 90, 0)                                         \
    X(QZAdv_Isp_GetSharpeness, GetSharpeness, Get, (a.out[0], a.out[1]), 0, 0, 0)                                      \
    X(QZAdv_Isp_SetBrightness, SetBrightness, Set, (a.v[0]), 150, 0, 0)                                                \
    X(QZAdv_Isp_GetBrightness, GetBrightness, Get, (a.out[0]), 0, 0, 0)                                                \
    X(QZAdv_Isp_SetColorMode, SetColorMode, Set, (a.v[0]), 1, 0, 0)                                                    \
    X(QZAdv_Isp_GetColorMode, GetColorMode, Get, (a.out[0]), 0, 0, 0)                                                  \
    X(QZAdv_Isp_SetChroma, SetChroma, Set, (a.v[0], a.v[1]), 1, 2, 0)                                                  \
    X(QZAdv_Isp_GetChroma, GetChroma, Get, (a.out[0], a.out[1]), 0, 0, 0)                                              \
    X(QZAdv_Isp_SetAEMode, SetAEMode, Set, (a.v[0], a.v[1], a.v[2]), 3, 20000, 60)                                     \
    X(QZAdv_Isp_GetAEMode, GetAEMode, Get, (a.out[0], a.out[1]), 0, 0, 0)                                              \
    X(QZAdv_Isp_SetAwbGain, SetAwbGain, Set, (a.v[0]), 3, 0, 0)                                                        \
    X(QZAdv_Isp_GetAwbGain, GetAwbGain, Get, (a.out[0]), 0, 0, 0)                                                      \
    X(QZAdv_Isp_SetLtmCfg, SetLtmCfg, Set, (a.v[0], static_cast<int32_t>(a.v[1])), 1, 2, 0)                            \
    X(QZAdv_Isp_GetLtmCfg, GetLtmCfg, Get, (a.out[0], reinterpret_cast<int32_t *>(a.out[1])), 0, 0, 0)                 \
    X(QZAdv_Isp_SetMirrorAndflip, SetMirrorAndflip, Set, (a.v[0], a.v[1]), 1, 0, 0)                                    \
    X(QZAdv_Isp_GetMirrorAndflip, GetMirrorAndflip, Get, (a.out[0], a.out[1]), 0, 0, 0)

struct ExportedCall {
    const char *name;
    CallKind kind;
    int32_t (*invoke)(const CallArgs &a); // calls the library's function with a's arguments
    uint32_t typical[3];                  // arguments that make it do its main work
};

#define QZADV_EXPORTED_CALL_ROW(fn, short_name, kind, args, v0, v1, v2)                                                \
    {#fn, CallKind::kind, []([[maybe_unused]] const CallArgs &a) { return as_result(fn args); }, {v0, v1, v2}},
inline constexpr ExportedCall kExportedCalls[] = {QZADV_EXPORTED_CALLS(QZADV_EXPORTED_CALL_ROW)};
#undef QZADV_EXPORTED_CALL_ROW

inline constexpr unsigned kExportedCallCount = sizeof kExportedCalls / sizeof kExportedCalls[0];

} // namespace qzadv_test

#endif // QZADV_TEST_EXPORTED_CALLS_H
