/* SPDX-License-Identifier: MIT */
// A hook program for boards where only a vendor's tool moves the filter:
// run with one argument, "day" or "night", never through a shell, and given
// a bounded time. It runs beside the application's loop: start() spawns it,
// step() reaps it or, past its time, ends it (SIGTERM, then SIGKILL a
// second later).
#ifndef QZADV_IO_HOOK_H
#define QZADV_IO_HOOK_H

#include <stdint.h>
#include <sys/types.h>

#include "sysfs.h"

namespace qzio {

class Hook {
  public:
    static constexpr uint32_t kKillAfterMs = 1000; // after SIGTERM, before SIGKILL
    Hook() = default;
    Hook(const Hook &) = delete;
    Hook &operator=(const Hook &) = delete;
    ~Hook(); // one still running is ended and reaped: no orphan outlives the application
    // `program`: an absolute path; `limit_ms` its time to run.
    bool configure(const char *program, uint32_t limit_ms, Why &why);
    bool start(bool night, int64_t now_ms, Why &why);
    // -1 while nothing runs; else when step() must look again at the latest.
    int64_t due_ms() const;
    // Reaps the program once it has ended; past its time, ends it. False,
    // with why, for one that failed (its exit status, or its end by force).
    bool step(int64_t now_ms, Why &why);
    bool running() const { return pid_ > 0; }

  private:
    char program_[160] = "";
    uint32_t limit_ms_ = 0;
    pid_t pid_ = -1;
    int64_t started_ms_ = 0;
    bool termed_ = false;
    bool night_ = false;
};

} // namespace qzio

#endif // QZADV_IO_HOOK_H
