// The library's process-wide state: zero at load, never reset, unguarded (the
// application calls from one thread at a time). Hidden from the shared
// object's exports; the unit tests read it through the internal library.
#ifndef QZADV_ISP_STATE_H
#define QZADV_ISP_STATE_H

#include <stdint.h>

#include "qzadv_isp.h"

namespace qzadv {

extern SensorIf *sensor_if;

// Baselines captured by QZAdv_Isp_Init: the register values user value 128 stands for.
extern uint8_t CrtVal;
extern uint8_t CrtMap[12];
extern uint8_t SatVal;
extern uint8_t SatMap[12];
extern uint8_t SharpnessPVal;
extern uint8_t SharpnessNVal;
extern uint8_t SharpnessPMap[12];
extern uint8_t SharpnessNMap[12];
extern uint8_t LumaRef;
extern uint8_t LumaRefLow;
extern uint8_t LumaRefHigh;

// Gain limits in 1/64 steps (64 = unity); aeDgainMax is at most 1023.
extern uint32_t aeAgainMax;
extern uint32_t aeDgainMax;

// The tone-mapping level last loaded.
extern int32_t ltm_level;

} // namespace qzadv

#endif // QZADV_ISP_STATE_H
