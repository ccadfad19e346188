/* SPDX-License-Identifier: MIT */
// The simulator's side of isp-shell (shell_sim.cpp), on a development host.
#ifndef QZADV_ISP_SHELL_SIM_H
#define QZADV_ISP_SHELL_SIM_H

#include "shell.h"

namespace isp_shell {

// Gives the shell the simulator's commands and a control layer over a
// simulated driver, opened by 'sensor'.
void attach_simulator(Shell &sh);

// Before and after a command that calls the library: the journal cleared,
// and with show_changes what the command changed.
void before(Shell &sh);
void after(Shell &sh);

} // namespace isp_shell

#endif // QZADV_ISP_SHELL_SIM_H
