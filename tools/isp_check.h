/* SPDX-License-Identifier: MIT */
// isp-check's parts: the tool and its report (isp_check.cpp), the probes that
// may crash and so run only in its children (isp_check_memory.cpp), the ELF
// reader (isp_check_elf.cpp) and, with the simulator, the library round trip
// (isp_check_sim.cpp), the only part that needs it.
#ifndef QZADV_ISP_CHECK_H
#define QZADV_ISP_CHECK_H

#include "check_event.h"
#include "qzadv_isp_ctl.h"

namespace isp_check {

// Where the child's stdout and stderr go: the driver's lines and the
// library's are counted apart.
enum class Speaker { driver, library };
void output_to(Speaker who);

// The tone-curve memory: each level's 512 bytes readable, inside a named
// object big enough, and nothing written past that object's end.
void curve_memory(const SensorIf *sensor, const qzctl_check::Settings &settings, qzctl_check_fn report, void *arg);
// Levels outside 0 .. ltm_levels - 1 asked for: -1, -100000, ltm_levels, 1000000.
void levels_past_range(const SensorIf *sensor, const qzctl_check::Settings &settings, qzctl_check_fn report, void *arg);

// The simulator's own driver of that profile ("full" or "minimal"), the simulator reset.
SensorIf *sim_driver(const char *profile);

// The library over the simulator with `sensor` registered: every mode, preset,
// curve and orientation set, and what reached the ISP compared with what the
// driver answered, then a second QZAdv_Isp_Init and the same again.
void round_trip(SensorIf *sensor, const qzctl_check::Settings &settings, qzctl_check_fn report, void *arg);

} // namespace isp_check

#endif // QZADV_ISP_CHECK_H
