/* SPDX-License-Identifier: MIT */
// All or nothing: lines of the text form checked whole against the state the
// earlier ones produce, then applied; on an ISP failure part-way, the
// previous settings put back as far as the public calls allow. Settings
// files, transactions and profile switches go through this code.
#ifndef QZADV_CTL_TRANSACTION_H
#define QZADV_CTL_TRANSACTION_H

#include <stddef.h>
#include <stdint.h>

#include "context.h"
#include "control.h"
#include "text.h"

namespace qzctl_impl {

// Lines being checked into ctx.staged and ctx.staged_daynight.
struct Stage {
    bool file;        // a settings file: sections, and its lines replace the settings
    const char *path; // a file's, for "path:line: " (null in a transaction)
    int section;      // a file's section the lines go into; -1 the base
    uint32_t lines;   // checked so far
    // A transaction's settings, in line order, to apply as they came.
    Command cmds[QZCTL_TXN_LINES_MAX];
    uint32_t cmd_line[QZCTL_TXN_LINES_MAX]; // each one's index among the lines
    uint32_t cmd_count;
    uint32_t switch_line; // the index of the line that put another profile in force
    IspFacts facts;       // a file's isp lines
};

// Starts checking: a file from nothing (the day/night state goes on, its
// settings come from the file); a transaction from the settings in force.
void begin_stage(qzctl &ctx, Stage &st, const char *path);
// Checks one line; `number` names it in a file's messages.
Result stage_line(qzctl &ctx, Stage &st, uint32_t number, const char *line, size_t len, Out &out);
// Checks what only the whole can tell (the [night] ceiling against the rule).
Result finish_stage(qzctl &ctx, const Stage &st, Out &out);

// Under the lock: makes the staged settings the layer's. A transaction's
// settings are applied as they came, the groups that can be put back first;
// a file's, or a change of profile, by a switch. On a failure, the previous
// settings are put back and `out` says what could not be; `failed` (may be
// null) names the staged line that failed: its file line, or its index.
Result commit_stage(qzctl &ctx, const Stage &st, Out &out, uint32_t *failed);

} // namespace qzctl_impl

#endif // QZADV_CTL_TRANSACTION_H
