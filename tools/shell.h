/* SPDX-License-Identifier: MIT */
// isp-shell: the control layer's text form by hand or by script. Its state is
// one Shell; the command loop and dispatch are shell.cpp, the simulator's
// commands shell_sim.cpp, the control socket shell_connect.cpp, the options
// shell_main.cpp. No C++ standard library: the board build links libc alone.
#ifndef QZADV_ISP_SHELL_H
#define QZADV_ISP_SHELL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "qzadv_isp_ctl.h"

namespace isp_shell {

struct Shell;

// Where the text form's commands go: the control layer of this process (over
// the simulator), or a running application's control socket.
struct Backend {
    void *self;
    qzctl_status (*exec)(void *self, const char *line, char *out, size_t outsize, int32_t *code);
};

// The simulator's side of the shell, where there is one.
struct SimHooks {
    // Runs a simulator command; false when `word` is none.
    bool (*command)(Shell &sh, int argc, char **argv, bool &ok);
    void (*before)(Shell &sh); // before a command that calls the library
    void (*after)(Shell &sh);  // after it
    // Its commands' help: all with a null word; false when `word` is not one of them.
    bool (*help)(FILE *to, const char *word);
    void (*close)(Shell &sh);
};

struct Shell {
    Backend backend;        // exec null: no layer yet
    Backend offline;        // without a layer: what answers 'help' (exec null: nothing)
    const SimHooks *sim;    // null: no simulator here
    void *sim_state;        // the simulator side's own
    const char *no_backend; // why there is no layer yet, for a refusal
    bool show_changes;      // after each command, the fields it changed (--demo)
    bool quit;
    const char *source; // the script being run: a file name, "-c", "stdin"
    unsigned line;      // its line number, 0 for -c
};

// Sends the text form to the control socket at `path` (isp-shell --connect).
bool attach_connection(Shell &sh, const char *path);

// The simulator's commands, by name: refused with a reason where there is none.
extern const char *const kSimulatorCommands[];

// "ok", "refused", ... as the control layer names its statuses.
const char *status_word(qzctl_status s);

// One line of commands separated by ';'. A comment runs from '#' to the end of
// the line, or with `c_option` (isp-shell -c) to the next ';'. False at the
// first command that fails, or after them all with keep_going.
bool run_line(Shell &sh, const char *line, bool keep_going, bool c_option);

// Lines from `in`, named `name` in messages; a prompt when interactive.
// Returns the exit status: 0, or 1 when a command failed or `in` could not
// be read.
int run_stream(Shell &sh, FILE *in, const char *name, bool interactive, bool keep_going);

// The tour (tools/demo.isp): each command echoed, then what it changed.
int run_demo(Shell &sh);

// A line from the shell itself: an error or a refusal, to standard error,
// with the script's FILE:LINE when there is one.
[[gnu::format(printf, 2, 3)]] void complain(const Shell &sh, const char *fmt, ...);

} // namespace isp_shell

#endif // QZADV_ISP_SHELL_H
