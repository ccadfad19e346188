/* SPDX-License-Identifier: MIT */
// The library's process-wide state: one object, zero at load, unguarded (the
// application calls from one thread at a time). Hidden: the shared object
// exports only the names of its version script. Apart from the library's own
// source, only the internal test hook (test_hook.cpp, linked into the
// internal target alone) includes this header.
#ifndef QZADV_ISP_STATE_H
#define QZADV_ISP_STATE_H

#include <stdint.h>

#include "fixed_point.h"
#include "qzadv_isp.h"

namespace qzadv {

// Baselines captured by QZAdv_Isp_Init: the register values user value 128
// stands for. Kept together so that Init can stage a whole new set and commit
// it at once.
struct Baselines {
    uint8_t CrtVal;
    uint8_t CrtMap[12];
    uint8_t SatVal;
    uint8_t SatMap[12];
    uint8_t SharpnessPVal;
    uint8_t SharpnessNVal;
    uint8_t SharpnessPMap[12];
    uint8_t SharpnessNMap[12];
    uint8_t LumaRef;
    uint8_t LumaRefLow;
    uint8_t LumaRefHigh;
};

// The read-back reciprocals of the baselines the Gets report against (the
// value and the table's first entry; sharpness reports its P channel). Init
// sets them to 0 as it commits the baselines (see UserScale).
struct Scales {
    UserScale CrtVal, CrtMap, SatVal, SatMap, SharpnessPVal, SharpnessPMap, LumaRef;
};

struct State {
    SensorIf *sensor_if; // the registered driver; null until registration
    Baselines baselines;
    Scales scales; // of the baselines
    // Gain limits in 1/64 steps (64 = unity); aeDgainMax is at most 1023.
    uint32_t aeAgainMax;
    uint32_t aeDgainMax;
    // log2 of the largest total gain (Q.8), the length of the gain-level scale;
    // set with the limits. 0 until then: like any value of 0 or below, no scale
    // (every level below 100 gives unity gains, every gain reads as level 0).
    int32_t aeLog2GainMax;
    // Its hundredth, truncated toward zero: the step of one gain level (Q.8).
    // Set with it, so 0 until then as well.
    int32_t aeLevelStep;
    int32_t ltm_level; // the tone-mapping level last loaded
};

extern State state;

} // namespace qzadv

#endif // QZADV_ISP_STATE_H
