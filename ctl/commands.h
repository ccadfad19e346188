/* SPDX-License-Identifier: MIT */
// The text form's commands: the controls, and the built-in commands in one
// table with their forms, help and the policy each needs.
#ifndef QZADV_CTL_COMMANDS_H
#define QZADV_CTL_COMMANDS_H

#include <stddef.h>
#include <stdint.h>

#include "qzadv_isp_ctl.h"

namespace qzctl_impl {

// True when `word` names a built-in command (of the layer or of the socket).
bool is_command(const char *word);

// Runs one line of `len` bytes for a caller of `policy`: what qzctl_exec and
// qzctl_exec_as do. With a null context only help runs.
qzctl_status exec_line(qzctl *ctx, qzctl_policy policy, const char *line, size_t len, char *out, size_t outsize,
                       int32_t *code);

} // namespace qzctl_impl

#endif // QZADV_CTL_COMMANDS_H
