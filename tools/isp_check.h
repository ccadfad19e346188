// isp-check's parts: the tool (isp_check.cpp), and with the simulator the
// library round trip (isp_check_sim.cpp), the only part that needs it.
#ifndef QZADV_ISP_CHECK_H
#define QZADV_ISP_CHECK_H

#include "qzadv_isp_ctl.h"

namespace isp_check {

// The simulator's own driver of that profile ("full" or "minimal"), the simulator reset.
SensorIf *sim_driver(const char *profile);

// The library over the simulator with `sensor` registered: every mode, preset,
// curve and orientation set, and what reached the ISP compared with the driver.
void round_trip(SensorIf *sensor, uint32_t ltm_levels, qzctl_check_fn report, void *arg);

} // namespace isp_check

#endif // QZADV_ISP_CHECK_H
