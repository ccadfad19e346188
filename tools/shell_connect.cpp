// SPDX-License-Identifier: MIT
// isp-shell --connect: the text form sent to a running application's control
// socket, one connection a command. libc alone: the board's shell needs no
// simulator, no platform library and no C++ runtime.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "protocol.h"
#include "shell.h"

namespace isp_shell {

namespace {

constexpr int kReplyTimeoutMs = 30000; // the whole reply: a save syncs to flash; orient holds still four frames

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Connection {
    char path[sizeof(sockaddr_un::sun_path)];
    char reply[64 * 1024];
};

qzctl_status fail(char *out, size_t outsize, const char *what, int err)
{
    snprintf(out, outsize, "%s: %s", what, strerror(err));
    return QZCTL_IO;
}

// Sends `line`, reads the framed reply: its lines, unindented, into `out`; the
// status line gives the status and the failing call's code.
qzctl_status remote_exec(void *self, const char *line, char *out, size_t outsize, int32_t *code)
{
    Connection &c = *static_cast<Connection *>(self);
    *code = 0;
    out[0] = '\0';
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(out, outsize, "socket", errno);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, c.path, sizeof addr.sun_path);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        const int err = errno;
        close(fd);
        char what[sizeof c.path + 32];
        snprintf(what, sizeof what, "cannot connect to %s", c.path);
        return fail(out, outsize, what, err);
    }
    // The line and its newline; a peer refused at once may close before it is all sent.
    char request[QZCTL_LINE_MAX + 1];
    const int n = snprintf(request, sizeof request, "%s\n", line);
    (void)!send(fd, request, static_cast<size_t>(n), MSG_NOSIGNAL);
    size_t len = 0;
    const char *status = nullptr;
    const int64_t deadline = now_ms() + kReplyTimeoutMs;
    while (status == nullptr) {
        struct pollfd p = {fd, POLLIN, 0};
        const int64_t left = deadline - now_ms();
        const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
        if (ready <= 0) {
            close(fd);
            return ready == 0 ? fail(out, outsize, "no reply", ETIMEDOUT) : fail(out, outsize, "poll", errno);
        }
        const ssize_t got = recv(fd, c.reply + len, sizeof c.reply - 1 - len, 0);
        if (got <= 0) {
            close(fd);
            return fail(out, outsize, "the application closed the connection", got == 0 ? EPIPE : errno);
        }
        len += static_cast<size_t>(got);
        c.reply[len] = '\0';
        // The status line: at the start or after a newline, complete.
        for (char *at = c.reply; at != nullptr && status == nullptr; at = strchr(at, '\n')) {
            if (*at == '\n')
                ++at;
            if (at[0] == '=' && strchr(at, '\n') != nullptr)
                status = at;
        }
        if (len == sizeof c.reply - 1 && status == nullptr) {
            close(fd);
            return fail(out, outsize, "the reply", EMSGSIZE);
        }
    }
    close(fd);
    // The reply's lines less their indent.
    size_t o = 0;
    for (const char *p = c.reply; p < status && o + 1 < outsize;) {
        const char *nl = strchr(p, '\n');
        const char *text = strncmp(p, "  ", 2) == 0 ? p + 2 : p;
        const size_t take = static_cast<size_t>(nl - text);
        const size_t room = outsize - 1 - o;
        const size_t copied = take < room ? take : room;
        memcpy(out + o, text, copied);
        o += copied;
        if (nl + 1 < status && o + 1 < outsize)
            out[o++] = '\n';
        p = nl + 1;
    }
    out[o] = '\0';
    qzctl_status st = QZCTL_REFUSED;
    if (!qzctl_protocol::parse_status(status, static_cast<size_t>(strchr(status, '\n') - status), st, *code)) {
        snprintf(out, outsize, "the application's reply ends in a line that is no status line");
        return QZCTL_IO;
    }
    return st;
}

} // namespace

bool attach_connection(Shell &sh, const char *path)
{
    static Connection c;
    if (strlen(path) >= sizeof c.path) {
        fprintf(stderr, "isp-shell: %s: longer than a socket address holds (%u bytes)\n", path,
                static_cast<unsigned>(sizeof c.path - 1));
        return false;
    }
    snprintf(c.path, sizeof c.path, "%s", path);
    sh.backend.self = &c;
    sh.backend.exec = remote_exec;
    return true;
}

} // namespace isp_shell
