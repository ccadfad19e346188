// SPDX-License-Identifier: MIT
#include "hook.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace qzio {

Hook::~Hook()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool Hook::configure(const char *program, uint32_t limit_ms, Why &why)
{
    if (program == nullptr || program[0] != '/' || strlen(program) >= sizeof program_) {
        snprintf(why.text, sizeof why.text, "hook: '%s' is not an absolute path shorter than %u bytes",
                 program != nullptr ? program : "", static_cast<unsigned>(sizeof program_));
        return false;
    }
    if (limit_ms == 0) {
        snprintf(why.text, sizeof why.text, "hook: %s needs a time to run, in ms", program);
        return false;
    }
    snprintf(program_, sizeof program_, "%s", program);
    limit_ms_ = limit_ms;
    return true;
}

bool Hook::start(bool night, int64_t now_ms, Why &why)
{
    if (pid_ > 0) {
        snprintf(why.text, sizeof why.text, "hook: %s is still running (pid %ld)", program_, static_cast<long>(pid_));
        return false;
    }
    // Looked for first: where exec's failure cannot come back from the
    // child (qemu-user runs posix_spawn's vfork as a fork), it would be
    // told only as an exit status of 127.
    if (access(program_, X_OK) != 0) {
        snprintf(why.text, sizeof why.text, "hook: %s: %s", program_, strerror(errno));
        return false;
    }
    // Its argument is one of two fixed words: nothing of a setting reaches a shell.
    char word[8];
    snprintf(word, sizeof word, "%s", night ? "night" : "day");
    char *const argv[] = {program_, word, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program_, nullptr, nullptr, argv, environ);
    if (rc != 0) {
        snprintf(why.text, sizeof why.text, "hook: %s: %s", program_, strerror(rc));
        return false;
    }
    pid_ = pid;
    started_ms_ = now_ms;
    termed_ = false;
    night_ = night;
    return true;
}

int64_t Hook::due_ms() const
{
    if (pid_ <= 0)
        return -1;
    return started_ms_ + limit_ms_ + (termed_ ? kKillAfterMs : 0);
}

bool Hook::step(int64_t now_ms, Why &why)
{
    if (pid_ <= 0)
        return true;
    int status = 0;
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
        pid_ = -1;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return true;
        if (WIFEXITED(status))
            snprintf(why.text, sizeof why.text, "hook: %s %s exited with %d", program_, night_ ? "night" : "day",
                     WEXITSTATUS(status));
        else
            snprintf(why.text, sizeof why.text, "hook: %s %s was ended by signal %d%s", program_,
                     night_ ? "night" : "day", WTERMSIG(status), termed_ ? ", past its time" : "");
        return false;
    }
    if (now_ms >= due_ms()) {
        // Past its time: asked to end, then made to.
        kill(pid_, termed_ ? SIGKILL : SIGTERM);
        termed_ = true;
    }
    return true;
}

} // namespace qzio
