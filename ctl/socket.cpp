// The control socket: the text form served to local clients from the
// application's own loop. One epoll descriptor gathers the listening socket,
// the clients, a timer for their deadlines and a stop event, so the
// application polls a single fd. Socket reads and writes happen outside the
// context's lock; each line runs under it, through the same path as
// qzctl_exec, with no file named by the client.
//
// Protocol: one line in (at most QZCTL_LINE_MAX bytes with its newline), one
// reply out: its lines, each after two spaces, then the status line "= ok",
// "= refused" or "= failed CODE". Reply text never holds a raw byte of the
// request (the layer escapes what it echoes) and is indented, so a client
// cannot forge a status line.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "ctl_internal.h"

using namespace qzctl_impl;

namespace {

constexpr uint32_t kLineTimeoutMs = 2000;  // a partial line, or a reply not taken
constexpr uint32_t kIdleTimeoutMs = 60000; // a connection with nothing sent

uint64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

Result io_error(Out &out, const char *what, const char *path, int err)
{
    out.addf("%s: %s: %s", path, what, strerror(err));
    return {QZCTL_IO, err};
}

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

bool parent_dir(const char *path, char *dir, size_t size)
{
    if (snprintf(dir, size, "%s", path) >= static_cast<int>(size))
        return false;
    char *slash = strrchr(dir, '/');
    if (slash == nullptr)
        snprintf(dir, size, ".");
    else if (slash == dir)
        dir[1] = '\0';
    else
        *slash = '\0';
    return true;
}

// The options, with their defaults; the group's id.
Result configure(Server &sv, const qzctl_socket_options *opts, Out &out)
{
    sv.max_clients = QZCTL_CLIENTS_MAX;
    sv.line_timeout_ms = kLineTimeoutMs;
    sv.idle_timeout_ms = kIdleTimeoutMs;
    sv.has_group = false;
    if (opts == nullptr)
        return ok();
    if (opts->max_clients > 0)
        sv.max_clients = opts->max_clients < QZCTL_CLIENTS_MAX ? opts->max_clients : QZCTL_CLIENTS_MAX;
    if (opts->line_timeout_ms > 0)
        sv.line_timeout_ms = opts->line_timeout_ms;
    if (opts->idle_timeout_ms > 0)
        sv.idle_timeout_ms = opts->idle_timeout_ms;
    if (opts->group != nullptr) {
        struct group gr, *found = nullptr;
        char buf[4096];
        if (getgrnam_r(opts->group, &gr, buf, sizeof buf, &found) != 0 || found == nullptr) {
            out.add("listen: no group '");
            out.add_escaped(opts->group);
            out.add("'");
            return {QZCTL_REFUSED, 0};
        }
        sv.has_group = true;
        sv.gid = gr.gr_gid;
    }
    return ok();
}

// The epoll set: the listener, the deadline timer and the stop event.
Result start_events(Server &sv, Out &out)
{
    sv.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    sv.timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    sv.stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (sv.epoll_fd < 0 || sv.timer_fd < 0 || sv.stop_fd < 0)
        return io_error(out, "cannot create its events", "listen", errno);
    const int fds[3] = {sv.listen_fd, sv.timer_fd, sv.stop_fd};
    for (int i = 0; i < 3; ++i) {
        struct epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.u32 = QZCTL_CLIENTS_MAX + static_cast<uint32_t>(i); // above every client's index
        if (epoll_ctl(sv.epoll_fd, EPOLL_CTL_ADD, fds[i], &ev) != 0)
            return io_error(out, "cannot watch its events", "listen", errno);
    }
    return ok();
}

void stop_server(Server &sv)
{
    for (Client &c : sv.clients)
        close_fd(c.fd);
    close_fd(sv.epoll_fd);
    close_fd(sv.timer_fd);
    close_fd(sv.stop_fd);
    close_fd(sv.listen_fd);
    // Our socket file goes, if it is still ours; the lock file stays (removing it would race).
    struct stat st;
    if (sv.owns_path && lstat(sv.path, &st) == 0 && st.st_ino == sv.ino && st.st_dev == sv.dev)
        unlink(sv.path);
    sv.owns_path = false;
    close_fd(sv.lock_fd);
}

// Makes room at `path`: nothing there, or a stale socket of a crashed run,
// removed under the lock. Anything else stays, with an error.
Result clear_path(const char *path, Out &out)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno == ENOENT ? ok() : io_error(out, "cannot examine it", path, errno);
    if (S_ISLNK(st.st_mode)) {
        out.addf("%s: a symbolic link stands there; it is left alone", path);
        return {QZCTL_REFUSED, 0};
    }
    if (!S_ISSOCK(st.st_mode)) {
        out.addf("%s: %s stands there, not a socket; it is left alone", path,
                 S_ISREG(st.st_mode)   ? "a regular file"
                 : S_ISDIR(st.st_mode) ? "a directory"
                                       : "a file");
        return {QZCTL_REFUSED, 0};
    }
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return io_error(out, "cannot probe it", path, errno);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
    const int rc = connect(probe, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    const int err = errno;
    close(probe);
    if (rc == 0) {
        out.addf("%s: another process answers on it", path);
        return {QZCTL_BUSY, 0};
    }
    if (err != ECONNREFUSED)
        return io_error(out, "cannot probe it", path, err);
    if (unlink(path) != 0 && errno != ENOENT)
        return io_error(out, "cannot remove the stale socket", path, errno);
    return ok();
}

Result listen_path(qzctl &ctx, const char *path, Out &out)
{
    Server &sv = ctx.server;
    struct sockaddr_un addr = {};
    char tmp[sizeof addr.sun_path];
    if (snprintf(sv.path, sizeof sv.path, "%s", path) >= static_cast<int>(sizeof sv.path) ||
        snprintf(tmp, sizeof tmp, "%s.new%d", path, static_cast<int>(getpid())) >= static_cast<int>(sizeof tmp)) {
        out.addf("listen: the path is longer than a socket address holds (%u bytes with a suffix)",
                 static_cast<unsigned>(sizeof tmp - 1));
        return {QZCTL_REFUSED, 0};
    }
    // A directory others may write and that is not sticky lets them swap the socket.
    char dir[sizeof sv.path];
    parent_dir(path, dir, sizeof dir);
    struct stat st;
    if (stat(dir, &st) != 0)
        return io_error(out, "cannot examine the directory", dir, errno);
    if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0) {
        out.addf("%s: others may write this directory and it is not sticky: a socket there is not safe", dir);
        return {QZCTL_REFUSED, 0};
    }
    // Two instances starting together: the one holding PATH.lock goes on.
    char lock_path[sizeof sv.path + 8];
    snprintf(lock_path, sizeof lock_path, "%s.lock", path);
    sv.lock_fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (sv.lock_fd < 0)
        return io_error(out, "cannot open the lock file", lock_path, errno);
    if (flock(sv.lock_fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            out.addf("%s: another instance holds it", lock_path);
            return {QZCTL_BUSY, 0};
        }
        return io_error(out, "cannot lock", lock_path, err);
    }
    Result r = clear_path(path, out);
    if (r.status != QZCTL_OK)
        return r;
    // Bound under a temporary name, given its owner group and mode, then
    // renamed into place: the umask plays no part, and PATH never exists with
    // the wrong mode.
    unlink(tmp); // a leftover of a crashed start of this pid: ours, under the lock
    sv.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sv.listen_fd < 0)
        return io_error(out, "cannot create a socket", path, errno);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, tmp, strlen(tmp) + 1);
    if (bind(sv.listen_fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0)
        return io_error(out, "cannot bind", tmp, errno);
    if ((sv.has_group && chown(tmp, static_cast<uid_t>(-1), sv.gid) != 0) ||
        chmod(tmp, sv.has_group ? 0660 : 0600) != 0 || listen(sv.listen_fd, 16) != 0 || rename(tmp, path) != 0) {
        r = io_error(out, "cannot set up", path, errno);
        unlink(tmp);
        return r;
    }
    if (lstat(path, &st) != 0)
        return io_error(out, "cannot examine it", path, errno);
    sv.owns_path = true;
    sv.ino = st.st_ino;
    sv.dev = st.st_dev;
    return ok();
}

// ---- Clients ----------------------------------------------------------------------

bool admitted(const Server &sv, int fd, uint32_t &uid)
{
    struct ucred cred = {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    uid = cred.uid;
    if (cred.uid == 0 || cred.uid == geteuid())
        return true;
    if (!sv.has_group)
        return false;
    if (cred.gid == sv.gid)
        return true;
    // The peer's groups, supplementary ones included: from the socket where
    // the kernel tells them, else from the group database.
    gid_t groups[256];
    socklen_t glen = sizeof groups;
    int count = -1;
#ifdef SO_PEERGROUPS
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &glen) == 0)
        count = static_cast<int>(glen / sizeof groups[0]);
#endif
    if (count < 0) {
        struct passwd pw, *found = nullptr;
        char buf[4096];
        if (getpwuid_r(cred.uid, &pw, buf, sizeof buf, &found) != 0 || found == nullptr)
            return false;
        count = 256;
        if (getgrouplist(pw.pw_name, pw.pw_gid, groups, &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[i] == sv.gid)
            return true;
    return false;
}

void watch(Server &sv, uint32_t index)
{
    Client &c = sv.clients[index];
    struct epoll_event ev = {};
    // A reply going out holds the client's next lines back: then only writable matters.
    ev.events = c.out_sent < c.out_len ? static_cast<uint32_t>(EPOLLOUT) : static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP);
    ev.data.u32 = index;
    epoll_ctl(sv.epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
}

void drop(Server &sv, uint32_t index)
{
    Client &c = sv.clients[index];
    epoll_ctl(sv.epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
    close_fd(c.fd);
}

// Sends what the reply has left, without waiting; false when the client is gone.
bool flush(Client &c, uint64_t now)
{
    while (c.out_sent < c.out_len) {
        const ssize_t n = send(c.fd, c.out + c.out_sent, c.out_len - c.out_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n <= 0)
            return false;
        c.out_sent += static_cast<size_t>(n);
        c.last = now;
    }
    c.out_sent = c.out_len = 0;
    return true;
}

// The reply to one line, framed: each line of `text` indented, then the status line.
void frame(Client &c, const char *text, qzctl_status status, int32_t code)
{
    Out out(c.out, sizeof c.out - 48); // room kept for the status line
    for (const char *p = text; *p != '\0';) {
        const char *nl = strchr(p, '\n');
        const size_t n = nl != nullptr ? static_cast<size_t>(nl - p) : strlen(p);
        out.add("  ");
        out.add(p, n);
        out.add("\n");
        p += n + (nl != nullptr ? 1 : 0);
    }
    if (out.truncated)
        out.len = strlen(c.out);
    Out tail(c.out + out.len, sizeof c.out - out.len);
    if (out.truncated || status == QZCTL_TRUNCATED)
        tail.add("  (the reply was cut short)\n");
    if (status == QZCTL_OK || status == QZCTL_TRUNCATED)
        tail.add("= ok\n");
    else if (status == QZCTL_REFUSED || status == QZCTL_BUSY)
        tail.add("= refused\n");
    else
        tail.addf("= failed %d\n", static_cast<int>(code));
    c.out_len = out.len + tail.len;
    c.out_sent = 0;
}

void refuse_and_close(Client &c, const char *why)
{
    frame(c, why, QZCTL_REFUSED, 0);
    c.closing = true;
}

// Runs the complete lines the client has sent, while its replies go out.
void run_lines(qzctl &ctx, Client &c, uint64_t now)
{
    Server &sv = ctx.server;
    while (!c.closing && c.out_len == 0) {
        char *nl = static_cast<char *>(memchr(c.in, '\n', c.in_len));
        if (nl == nullptr) {
            if (c.in_len >= sizeof c.in) {
                char why[96];
                snprintf(why, sizeof why, "a line is at most %d bytes with its newline", QZCTL_LINE_MAX);
                refuse_and_close(c, why);
            }
            return;
        }
        *nl = '\0';
        if (nl > c.in && nl[-1] == '\r')
            nl[-1] = '\0';
        int32_t code = 0;
        const qzctl_status s = exec_line(&ctx, c.in, sv.reply, sizeof sv.reply, &code, true);
        frame(c, sv.reply, s, code);
        const size_t used = static_cast<size_t>(nl - c.in) + 1;
        memmove(c.in, c.in + used, c.in_len - used);
        c.in_len -= used;
        c.last = now;
        if (!flush(c, now))
            c.closing = true;
    }
}

void accept_clients(Server &sv, uint64_t now)
{
    for (;;) {
        const int fd = accept4(sv.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // EAGAIN, or a client gone before it was taken
        uint32_t index = QZCTL_CLIENTS_MAX;
        for (uint32_t i = 0; i < sv.max_clients && index == QZCTL_CLIENTS_MAX; ++i)
            if (sv.clients[i].fd < 0)
                index = i;
        uint32_t uid = 0;
        const bool ok_peer = admitted(sv, fd, uid);
        if (!ok_peer || index == QZCTL_CLIENTS_MAX) {
            char text[160];
            if (!ok_peer)
                snprintf(text, sizeof text, "  user %u is not admitted\n= refused\n", static_cast<unsigned>(uid));
            else
                snprintf(text, sizeof text, "  %u clients are connected already\n= refused\n",
                         static_cast<unsigned>(sv.max_clients));
            send(fd, text, strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            continue;
        }
        Client &c = sv.clients[index];
        c.fd = fd;
        c.in_len = c.out_len = c.out_sent = 0;
        c.closing = false;
        c.last = now;
        struct epoll_event ev = {};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u32 = index;
        if (epoll_ctl(sv.epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0)
            close_fd(c.fd);
    }
}

void serve_client(qzctl &ctx, uint32_t index, uint32_t events, uint64_t now)
{
    Server &sv = ctx.server;
    Client &c = sv.clients[index];
    if ((events & EPOLLOUT) != 0 && !flush(c, now)) {
        drop(sv, index);
        return;
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0 && c.out_len == 0) {
        // Reads up to a full line buffer; a reply still going out holds the rest back.
        const ssize_t n = recv(c.fd, c.in + c.in_len, sizeof c.in - c.in_len, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            drop(sv, index);
            return;
        }
        if (n > 0) {
            c.in_len += static_cast<size_t>(n);
            c.last = now;
        }
    }
    run_lines(ctx, c, now);
    if (c.closing && c.out_len == 0) {
        drop(sv, index);
        return;
    }
    watch(sv, index);
}

// Drops the clients past their deadlines; arms the timer for the next one.
void expire(Server &sv, uint64_t now)
{
    uint64_t next = 0;
    for (uint32_t i = 0; i < QZCTL_CLIENTS_MAX; ++i) {
        Client &c = sv.clients[i];
        if (c.fd < 0)
            continue;
        const bool busy = c.in_len > 0 || c.out_len > 0; // a partial line, or a reply not taken
        const uint64_t deadline = c.last + (busy ? sv.line_timeout_ms : sv.idle_timeout_ms);
        if (now >= deadline) {
            drop(sv, i);
            continue;
        }
        if (next == 0 || deadline < next)
            next = deadline;
    }
    struct itimerspec its = {};
    if (next != 0) {
        const uint64_t wait = next - now;
        its.it_value.tv_sec = static_cast<time_t>(wait / 1000u);
        its.it_value.tv_nsec = static_cast<long>((wait % 1000u) * 1000000u);
    }
    timerfd_settime(sv.timer_fd, 0, &its, nullptr);
}

} // namespace

extern "C" {

qzctl_status qzctl_listen(qzctl *ctx, const char *path, const qzctl_socket_options *opts, char *msg, size_t msgsize,
                          int32_t *code)
{
    Out out(msg, msgsize);
    set_code(code, 0);
    if (ctx == nullptr || path == nullptr || path[0] == '\0')
        return QZCTL_REFUSED;
    Server &sv = ctx->server;
    Lock serving(sv.lock);
    if (sv.listen_fd >= 0) {
        out.add("listen: the context serves a socket already");
        return QZCTL_BUSY;
    }
    Result r = configure(sv, opts, out);
    if (r.status == QZCTL_OK)
        r = listen_path(*ctx, path, out);
    if (r.status == QZCTL_OK)
        r = start_events(sv, out);
    if (r.status != QZCTL_OK) {
        stop_server(sv);
        set_code(code, r.code);
        return r.status;
    }
    sv.stopped = false;
    out.addf("listening on %s", path);
    return QZCTL_OK;
}

qzctl_status qzctl_listen_fd(qzctl *ctx, int fd, const qzctl_socket_options *opts, char *msg, size_t msgsize)
{
    Out out(msg, msgsize);
    if (ctx == nullptr || fd < 0)
        return QZCTL_REFUSED;
    Server &sv = ctx->server;
    Lock serving(sv.lock);
    if (sv.listen_fd >= 0) {
        out.add("listen: the context serves a socket already");
        return QZCTL_BUSY;
    }
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
        out.addf("listen: descriptor %d is not a stream socket", fd);
        return QZCTL_REFUSED;
    }
    Result r = configure(sv, opts, out);
    if (r.status == QZCTL_OK) {
        sv.listen_fd = fd;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        r = start_events(sv, out);
    }
    if (r.status != QZCTL_OK) {
        stop_server(sv);
        return r.status;
    }
    sv.stopped = false;
    return QZCTL_OK;
}

int qzctl_fd(const qzctl *ctx) { return ctx != nullptr ? ctx->server.epoll_fd : -1; }

qzctl_status qzctl_handle(qzctl *ctx, int timeout_ms)
{
    if (ctx == nullptr)
        return QZCTL_REFUSED;
    Server &sv = ctx->server;
    Lock serving(sv.lock);
    if (sv.epoll_fd < 0)
        return QZCTL_REFUSED;
    struct epoll_event events[QZCTL_CLIENTS_MAX + 3];
    const int n = epoll_wait(sv.epoll_fd, events, QZCTL_CLIENTS_MAX + 3, timeout_ms);
    if (n < 0 && errno != EINTR)
        return QZCTL_IO;
    const uint64_t now = now_ms();
    for (int i = 0; i < n; ++i) {
        const uint32_t id = events[i].data.u32;
        if (id < QZCTL_CLIENTS_MAX) {
            if (sv.clients[id].fd >= 0)
                serve_client(*ctx, id, events[i].events, now);
        } else if (id == QZCTL_CLIENTS_MAX) {
            accept_clients(sv, now);
        } else {
            uint64_t count = 0;
            const int fd = id == QZCTL_CLIENTS_MAX + 1 ? sv.timer_fd : sv.stop_fd;
            if (read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && fd == sv.stop_fd)
                sv.stopped = true;
        }
    }
    expire(sv, now);
    return QZCTL_OK;
}

qzctl_status qzctl_serve(qzctl *ctx)
{
    if (ctx == nullptr || ctx->server.epoll_fd < 0)
        return QZCTL_REFUSED;
    for (;;) {
        const qzctl_status s = qzctl_handle(ctx, -1);
        if (s != QZCTL_OK)
            return s;
        Lock serving(ctx->server.lock);
        if (ctx->server.stopped) {
            ctx->server.stopped = false;
            return QZCTL_OK;
        }
    }
}

void qzctl_stop(qzctl *ctx)
{
    // Async-signal-safe: one write to the stop event.
    if (ctx == nullptr || ctx->server.stop_fd < 0)
        return;
    const uint64_t one = 1;
    ssize_t ignored = write(ctx->server.stop_fd, &one, sizeof one);
    (void)ignored;
}

} // extern "C"

namespace qzctl_impl {

void init_server(Server &sv)
{
    pthread_mutex_init(&sv.lock, nullptr);
    sv.listen_fd = sv.epoll_fd = sv.timer_fd = sv.stop_fd = sv.lock_fd = -1;
    for (Client &c : sv.clients)
        c.fd = -1;
}

void close_server(Server &sv)
{
    {
        Lock serving(sv.lock);
        stop_server(sv);
    }
    pthread_mutex_destroy(&sv.lock);
}

} // namespace qzctl_impl
