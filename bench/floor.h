/* SPDX-License-Identifier: MIT */
// The floor of each exported call: the same platform and driver calls with the
// same zero-filled records, and no logic of its own. Built as a shared object
// of its own, so a call into it costs what a call into the library costs.
// floor_<short name> has the type of the call it stands for.
#ifndef QZADV_BENCH_FLOOR_H
#define QZADV_BENCH_FLOOR_H

#include "exported_calls.h"
#include "qzadv_isp.h"

#define QZADV_FLOOR_DECLARE(fn, short_name, kind, args, v0, v1, v2) extern "C" decltype(fn) floor_##short_name;
QZADV_EXPORTED_CALLS(QZADV_FLOOR_DECLARE)
#undef QZADV_FLOOR_DECLARE

// Cases whose platform calls differ from the call's typical ones.
extern "C" decltype(QZAdv_Isp_SetAEMode) floor_SetAEMode_units;              // time in sensor units: the driver asked
extern "C" decltype(QZAdv_Isp_SetAwbGain) floor_SetAwbGain_auto;             // automatic or hold: no preset
extern "C" decltype(QZAdv_Isp_SetLtmCfg) floor_SetLtmCfg_off;                // off: no curve
extern "C" decltype(QZAdv_Isp_SetMirrorAndflip) floor_SetMirrorAndflip_1fps; // one frame a second: its sleeps

#endif // QZADV_BENCH_FLOOR_H
