// SPDX-License-Identifier: MIT
// The control socket: a server object on the layer's public interface. One
// epoll descriptor gathers the listening socket, the clients, a timer for
// their deadlines, a stop event and a wake event for the change events, so
// the application polls a single fd. Socket reads and writes happen outside
// every lock of the layer; each line runs through qzctl_exec_as with the
// connection's policy.
//
// Protocol (protocol.h): one line in (at most QZCTL_LINE_MAX bytes with its
// newline), one reply out: its lines, each after two spaces, then the status
// line. The server itself answers "policy", "begin", "commit", "try" and
// "watch"; after "watch" the connection carries only event lines.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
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

#include "protocol.h"
#include "qzadv_isp_ctl.h"
#include "text.h"

using qzctl_impl::io_error;
using qzctl_impl::ok;
using qzctl_impl::Out;
using qzctl_impl::refused;
using qzctl_impl::Result;

namespace {

constexpr uint32_t kLineTimeoutMs = 2000;  // a partial line from its first byte, or a reply not taken
constexpr uint32_t kIdleTimeoutMs = 60000; // a connection with nothing sent
constexpr uint32_t kTxnTimeoutMs = 10000;  // a transaction from its begin to its commit
constexpr uint32_t kMaxPerUid = 4;         // connections of one peer user
constexpr char kTmpSuffix[] = ".tmp";      // the socket's name before it is renamed into place
// The longest usable path: a socket address holds 107 bytes and a NUL, less the suffix.
constexpr size_t kPathMax = sizeof(sockaddr_un::sun_path) - 1 - (sizeof kTmpSuffix - 1);

// Event ids above every client's index.
constexpr uint32_t kIdListen = QZCTL_CLIENTS_MAX, kIdTimer = kIdListen + 1, kIdStop = kIdListen + 2,
                   kIdWake = kIdListen + 3, kIdCount = kIdListen + 4;

uint64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

struct Client {
    int fd; // -1: a free slot
    uid_t uid;
    qzctl_policy policy;
    bool closing;  // closed once its reply is out
    bool watching; // carries change events only
    bool overflow; // a watcher whose events passed its buffer: dropped
    size_t in_len; // bytes of `in` received, not yet run
    uint64_t line_since, last;
    size_t out_len, out_sent; // the reply going out
    uint64_t out_since;
    // An open transaction: its lines, each NUL-terminated, and the first
    // line refused on arrival (its index, or -1) with why.
    bool in_txn;
    uint64_t txn_since;
    uint32_t txn_lines;
    size_t txn_len;
    int txn_bad;
    char txn_why[96];
    const char *txn_line[QZCTL_TXN_LINES_MAX];
    char txn[QZCTL_TXN_BYTES_MAX + QZCTL_TXN_LINES_MAX];
    char in[QZCTL_LINE_MAX];
    char out[QZCTL_REPLY_MAX];
};

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

struct qzctl_server {
    qzctl *ctx;
    pthread_mutex_t serve_lock; // one thread serves at a time; never held while an event is told
    pthread_mutex_t feed_lock;  // the watchers' buffers, which events from other threads fill
    int listen_fd, epoll_fd, timer_fd, stop_fd, wake_fd, lock_fd;
    bool owns_path; // the socket file is ours, to remove at close
    char path[sizeof(sockaddr_un::sun_path)];
    ino_t ino;
    dev_t dev;
    bool has_group;
    gid_t gid;
    qzctl_policy policy;
    uint32_t max_clients, max_per_uid, line_timeout_ms, idle_timeout_ms;
    int subscription;
    bool stopped;
    char reply[QZCTL_REPLY_MAX - 64]; // one line's reply before framing
    Client *clients;                  // max_clients of them, in the same allocation
};

namespace {

// ---- Setting up --------------------------------------------------------------------

Result configure(qzctl_server &sv, const qzctl_server_options *opts, Out &out)
{
    qzctl_server_options o{};
    if (opts != nullptr)
        o = *opts;
    // A C caller may store any int in the enum: it is read as the int it is.
    int policy = 0;
    static_assert(sizeof policy == sizeof o.policy, "the enum is an int");
    memcpy(&policy, &o.policy, sizeof policy);
    sv.max_clients = o.max_clients > 0 && o.max_clients < QZCTL_CLIENTS_MAX ? o.max_clients : QZCTL_CLIENTS_MAX;
    sv.max_per_uid = o.max_per_uid > 0 ? o.max_per_uid : kMaxPerUid;
    sv.line_timeout_ms = o.line_timeout_ms > 0 ? o.line_timeout_ms : kLineTimeoutMs;
    sv.idle_timeout_ms = o.idle_timeout_ms > 0 ? o.idle_timeout_ms : kIdleTimeoutMs;
    if (policy < QZCTL_POLICY_READ_ONLY || policy > QZCTL_POLICY_LOCAL) {
        out.add("listen: the policy is not one of the four");
        return refused();
    }
    sv.policy = static_cast<qzctl_policy>(policy);
    if (o.group != nullptr) {
        struct group gr, *found = nullptr;
        char buf[4096];
        // A name first; digits that name no group are the number itself, so
        // a group needs no entry in the database.
        char *end = nullptr;
        errno = 0;
        const unsigned long number = strtoul(o.group, &end, 10);
        const bool numeric = o.group[0] >= '0' && o.group[0] <= '9' && *end == '\0' && errno == 0 &&
                             number < static_cast<unsigned long>(static_cast<gid_t>(-1));
        if (getgrnam_r(o.group, &gr, buf, sizeof buf, &found) == 0 && found != nullptr) {
            sv.gid = gr.gr_gid;
        } else if (numeric) {
            sv.gid = static_cast<gid_t>(number);
        } else {
            out.add("listen: no group '");
            out.add_escaped(o.group);
            out.add("'");
            return refused();
        }
        sv.has_group = true;
    }
    return ok();
}

void on_event(void *arg, const char *event);

// The epoll set: the listener, the deadline timer, the stop and wake events.
Result start_events(qzctl_server &sv, Out &out)
{
    sv.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    sv.timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    sv.stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    sv.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (sv.epoll_fd < 0 || sv.timer_fd < 0 || sv.stop_fd < 0 || sv.wake_fd < 0)
        return io_error(out, "listen", "cannot create its events", errno);
    const int fds[] = {sv.listen_fd, sv.timer_fd, sv.stop_fd, sv.wake_fd};
    for (uint32_t i = 0; i < 4; ++i) {
        struct epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.u32 = kIdListen + i;
        if (epoll_ctl(sv.epoll_fd, EPOLL_CTL_ADD, fds[i], &ev) != 0)
            return io_error(out, "listen", "cannot watch its events", errno);
    }
    if (qzctl_subscribe(sv.ctx, on_event, &sv, &sv.subscription) != QZCTL_OK) {
        sv.subscription = -1;
        out.add("listen: every change-event subscriber of the context is taken");
        return {QZCTL_BUSY, 0};
    }
    return ok();
}

// Makes room at `path`: nothing there, or a stale socket of a crashed run,
// removed under the lock. Anything else stays, with an error. The probe never
// waits: a socket whose owner does not accept is as busy as one that answers.
Result clear_path(const char *path, Out &out)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno == ENOENT ? ok() : io_error(out, path, "cannot examine it", errno);
    if (S_ISLNK(st.st_mode)) {
        out.addf("%s: a symbolic link stands there; it is left alone", path);
        return refused();
    }
    if (!S_ISSOCK(st.st_mode)) {
        out.addf("%s: %s stands there, not a socket; it is left alone", path,
                 S_ISREG(st.st_mode)   ? "a regular file"
                 : S_ISDIR(st.st_mode) ? "a directory"
                                       : "a file");
        return refused();
    }
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return io_error(out, path, "cannot probe it", errno);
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
    if (err == EAGAIN || err == EINPROGRESS) {
        out.addf("%s: another process holds it and does not answer (its queue of connections is full)", path);
        return {QZCTL_BUSY, 0};
    }
    if (err != ECONNREFUSED)
        return io_error(out, path, "cannot probe it", err);
    if (unlink(path) != 0 && errno != ENOENT)
        return io_error(out, path, "cannot remove the stale socket", errno);
    return ok();
}

Result listen_path(qzctl_server &sv, const char *path, Out &out)
{
    if (strlen(path) > kPathMax) {
        out.addf("listen: the path is longer than %u bytes, the most a socket address holds with the suffix '%s' "
                 "its temporary name takes",
                 static_cast<unsigned>(kPathMax), kTmpSuffix);
        return refused();
    }
    snprintf(sv.path, sizeof sv.path, "%s", path);
    char tmp[sizeof sv.path];
    snprintf(tmp, sizeof tmp, "%s%s", path, kTmpSuffix);
    // A directory others may write lets them swap the socket (not sticky) or
    // hold its lock file first and keep the application from starting (sticky).
    char dir[sizeof sv.path];
    snprintf(dir, sizeof dir, "%s", path);
    char *slash = strrchr(dir, '/');
    if (slash == nullptr)
        snprintf(dir, sizeof dir, ".");
    else if (slash == dir)
        dir[1] = '\0';
    else
        *slash = '\0';
    struct stat st;
    if (stat(dir, &st) != 0)
        return io_error(out, dir, "cannot examine the directory", errno);
    if ((st.st_mode & S_IWOTH) != 0) {
        out.addf("%s: others may write this directory: %s; a socket belongs in a directory of its own, such as "
                 "/run/NAME/",
                 dir,
                 (st.st_mode & S_ISVTX) != 0 ? "another user can take its lock file first"
                                             : "another user can replace the socket");
        return refused();
    }
    // Two instances starting together: the one holding PATH.lock goes on.
    char lock_path[sizeof sv.path + 8];
    snprintf(lock_path, sizeof lock_path, "%s.lock", path);
    sv.lock_fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (sv.lock_fd < 0)
        return io_error(out, lock_path, "cannot open the lock file", errno);
    if (flock(sv.lock_fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            out.addf("%s: another instance holds it", lock_path);
            return {QZCTL_BUSY, 0};
        }
        return io_error(out, lock_path, "cannot lock", err);
    }
    const Result r = clear_path(path, out);
    if (r.status != QZCTL_OK)
        return r;
    // Bound under the temporary name, given its owner group and mode, then
    // renamed into place: the umask plays no part, and PATH never exists with
    // the wrong mode. A leftover of a crashed start is ours, under the lock.
    unlink(tmp);
    sv.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sv.listen_fd < 0)
        return io_error(out, path, "cannot create a socket", errno);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, tmp, strlen(tmp) + 1);
    if (bind(sv.listen_fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0)
        return io_error(out, tmp, "cannot bind", errno);
    if (sv.has_group && chown(tmp, static_cast<uid_t>(-1), sv.gid) != 0) {
        const int err = errno;
        unlink(tmp);
        out.addf("%s: cannot give the socket group %u: %s (the application's user must be a member of the group, or "
                 "root)",
                 path, static_cast<unsigned>(sv.gid), strerror(err));
        return {QZCTL_IO, err};
    }
    if (chmod(tmp, sv.has_group ? 0660 : 0600) != 0 || listen(sv.listen_fd, 16) != 0 || rename(tmp, path) != 0) {
        const Result e = io_error(out, path, "cannot set up", errno);
        unlink(tmp);
        return e;
    }
    if (lstat(path, &st) != 0)
        return io_error(out, path, "cannot examine it", errno);
    sv.owns_path = true;
    sv.ino = st.st_ino;
    sv.dev = st.st_dev;
    return ok();
}

// One allocation: the server and its clients.
qzctl_server *make_server(qzctl *ctx)
{
    const size_t size = sizeof(qzctl_server) + QZCTL_CLIENTS_MAX * sizeof(Client);
    auto *sv = static_cast<qzctl_server *>(calloc(1, size));
    if (sv == nullptr)
        return nullptr;
    sv->ctx = ctx;
    pthread_mutex_init(&sv->serve_lock, nullptr);
    pthread_mutex_init(&sv->feed_lock, nullptr);
    sv->listen_fd = sv->epoll_fd = sv->timer_fd = sv->stop_fd = sv->wake_fd = sv->lock_fd = -1;
    sv->subscription = -1;
    sv->clients = reinterpret_cast<Client *>(reinterpret_cast<char *>(sv) + sizeof(qzctl_server));
    for (uint32_t i = 0; i < QZCTL_CLIENTS_MAX; ++i)
        sv->clients[i].fd = -1;
    return sv;
}
static_assert(sizeof(qzctl_server) % alignof(Client) == 0, "the clients follow the server, aligned");

// ---- Clients ----------------------------------------------------------------------

bool admitted(const qzctl_server &sv, int fd, uid_t &uid)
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

void watch_fd(qzctl_server &sv, uint32_t index)
{
    Client &c = sv.clients[index];
    struct epoll_event ev = {};
    // A reply going out holds the client's next lines back: then only writable matters.
    pthread_mutex_lock(&sv.feed_lock); // a watcher's buffer fills from other threads
    const bool sending = c.out_sent < c.out_len;
    pthread_mutex_unlock(&sv.feed_lock);
    const uint32_t in = EPOLLIN | EPOLLRDHUP, out = EPOLLOUT;
    ev.events = sending && !c.watching ? out : in | (sending ? out : 0u);
    ev.data.u32 = index;
    epoll_ctl(sv.epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
}

void drop(qzctl_server &sv, uint32_t index)
{
    Client &c = sv.clients[index];
    pthread_mutex_lock(&sv.feed_lock);
    epoll_ctl(sv.epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
    close_fd(c.fd);
    c.watching = false;
    pthread_mutex_unlock(&sv.feed_lock);
}

// Sends what the reply has left, without waiting; false when the client is
// gone. Under the feed lock: a watcher's buffer fills from other threads.
bool flush(qzctl_server &sv, Client &c, uint64_t now)
{
    pthread_mutex_lock(&sv.feed_lock);
    bool alive = true;
    while (c.out_sent < c.out_len) {
        const ssize_t n = send(c.fd, c.out + c.out_sent, c.out_len - c.out_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            alive = false;
            break;
        }
        c.out_sent += static_cast<size_t>(n);
        c.last = now;
    }
    if (c.out_sent == c.out_len)
        c.out_sent = c.out_len = 0;
    pthread_mutex_unlock(&sv.feed_lock);
    return alive;
}

// The reply to one line, framed: each line of `text` indented, then the
// status line; `cut` when the text filled its buffer.
void frame(Client &c, const char *text, qzctl_status status, int32_t code, uint64_t now, bool cut = false)
{
    char status_line[48];
    qzctl_protocol::write_status(status_line, sizeof status_line, status, code);
    Out out(c.out, sizeof c.out - 48); // room kept for the status line
    for (const char *p = text; *p != '\0';) {
        const char *nl = strchr(p, '\n');
        const size_t n = nl != nullptr ? static_cast<size_t>(nl - p) : strlen(p);
        out.add(qzctl_protocol::kIndent);
        out.add(p, n);
        out.add("\n");
        p += n + (nl != nullptr ? 1 : 0);
    }
    if (out.truncated) // back to the last whole line
        while (out.len > 0 && c.out[out.len - 1] != '\n')
            --out.len;
    Out tail(c.out + out.len, sizeof c.out - out.len);
    if (cut || out.truncated || status == QZCTL_TRUNCATED)
        tail.add("  (the reply was cut short)\n");
    tail.addf("%s\n", status_line);
    c.out_len = out.len + tail.len;
    c.out_sent = 0;
    c.out_since = now;
}

[[gnu::format(printf, 4, 5)]] void frame_text(Client &c, qzctl_status status, uint64_t now, const char *fmt, ...);
void frame_text(Client &c, qzctl_status status, uint64_t now, const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    frame(c, text, status, 0, now);
}

void refuse_and_close(Client &c, const char *why, uint64_t now)
{
    frame(c, why, QZCTL_REFUSED, 0, now);
    c.closing = true;
}

// The first word of a line, when it is a word the server answers itself and
// the line holds nothing else but blanks, a comment or one more word.
bool is_word(const char *line, const char *word, const char **rest)
{
    while (*line == ' ' || *line == '\t')
        ++line;
    const size_t n = strlen(word);
    if (strncmp(line, word, n) != 0 || (line[n] != '\0' && line[n] != ' ' && line[n] != '\t' && line[n] != '#'))
        return false;
    const char *r = line + n;
    while (*r == ' ' || *r == '\t')
        ++r;
    if (*r == '#')
        r += strlen(r);
    *rest = r;
    return true;
}

void run_policy(Client &c, const char *rest, uint64_t now)
{
    if (*rest == '\0') {
        frame_text(c, QZCTL_OK, now, "policy %s", qzctl_policy_name(c.policy));
        return;
    }
    int asked = -1;
    for (int p = QZCTL_POLICY_READ_ONLY; p < QZCTL_POLICY_LOCAL; ++p) { // a connection never asks for local
        const char *name = qzctl_policy_name(static_cast<qzctl_policy>(p));
        const size_t n = strlen(name);
        if (strncmp(rest, name, n) == 0 && (rest[n] == '\0' || rest[n] == ' ' || rest[n] == '#'))
            asked = p;
    }
    if (asked < 0) {
        frame_text(c, QZCTL_REFUSED, now, "policy: expected 'policy [read-only|operate|remote]'");
        return;
    }
    if (asked > c.policy) {
        frame_text(c, QZCTL_REFUSED, now, "policy: a connection may lower its policy, never raise it; policy %s",
                   qzctl_policy_name(c.policy));
        return;
    }
    c.policy = static_cast<qzctl_policy>(asked);
    frame_text(c, QZCTL_OK, now, "policy %s", qzctl_policy_name(c.policy));
}

// Runs the open transaction: a try, or the commit. "line N: " names the line.
void run_transaction(qzctl_server &sv, Client &c, bool try_only, uint64_t now)
{
    c.in_txn = false;
    if (c.txn_bad >= 0) {
        frame_text(c, QZCTL_REFUSED, now, "line %d: %s", c.txn_bad + 1, c.txn_why);
        return;
    }
    size_t failed = 0;
    int32_t code = 0;
    char msg[2048]; // a transaction answers in a line or two
    const qzctl_status s = qzctl_transact(sv.ctx, c.policy, c.txn_line, c.txn_lines, try_only ? QZCTL_TRY : 0u, &failed,
                                          msg, sizeof msg, &code);
    if (s == QZCTL_OK || s == QZCTL_TRUNCATED) {
        frame(c, msg, s, code, now);
        return;
    }
    snprintf(sv.reply, sizeof sv.reply, "line %u: %s", static_cast<unsigned>(failed + 1), msg);
    frame(c, sv.reply, s, code, now);
}

// A line inside begin ... commit: kept, and answered by a try of the lines so far.
void add_to_transaction(qzctl_server &sv, Client &c, const char *line, size_t len, uint64_t now)
{
    const uint32_t index = c.txn_lines;
    if (c.txn_bad >= 0) {
        frame_text(c, QZCTL_REFUSED, now, "line %d: %s", c.txn_bad + 1, c.txn_why);
        return;
    }
    const char *nul = static_cast<const char *>(memchr(line, '\0', len));
    if (nul != nullptr || index == QZCTL_TXN_LINES_MAX || c.txn_len + len + 1 > QZCTL_TXN_BYTES_MAX + index + 1) {
        c.txn_bad = static_cast<int>(index);
        if (nul != nullptr)
            snprintf(c.txn_why, sizeof c.txn_why, "the line holds a NUL byte at offset %u",
                     static_cast<unsigned>(nul - line));
        else if (index == QZCTL_TXN_LINES_MAX)
            snprintf(c.txn_why, sizeof c.txn_why, "a transaction holds at most %d lines", QZCTL_TXN_LINES_MAX);
        else
            snprintf(c.txn_why, sizeof c.txn_why, "a transaction holds at most %d bytes", QZCTL_TXN_BYTES_MAX);
        frame_text(c, QZCTL_REFUSED, now, "line %u: %s", index + 1, c.txn_why);
        return;
    }
    char *at = c.txn + c.txn_len;
    memcpy(at, line, len);
    at[len] = '\0';
    c.txn_line[c.txn_lines++] = at;
    c.txn_len += len + 1;
    size_t failed = 0;
    int32_t code = 0;
    char msg[1024];
    const qzctl_status s =
        qzctl_transact(sv.ctx, c.policy, c.txn_line, c.txn_lines, QZCTL_TRY, &failed, msg, sizeof msg, &code);
    if (s == QZCTL_OK)
        frame(c, "", s, 0, now);
    else
        frame_text(c, s, now, "line %u: %s", static_cast<unsigned>(failed + 1), msg);
}

// One line the client sent, of `len` bytes.
void run_line(qzctl_server &sv, Client &c, char *line, size_t len, uint64_t now)
{
    if (len > 0 && line[len - 1] == '\r')
        line[--len] = '\0';
    const bool has_nul = memchr(line, '\0', len) != nullptr;
    const char *rest = nullptr;
    if (c.in_txn) {
        if (!has_nul && (is_word(line, "commit", &rest) || is_word(line, "try", &rest)) && *rest == '\0') {
            run_transaction(sv, c, line[strspn(line, " \t")] == 't', now);
        } else if (!has_nul && is_word(line, "begin", &rest)) {
            c.in_txn = false;
            frame_text(c, QZCTL_REFUSED, now, "begin: a transaction was open; it is discarded, and none is open now");
        } else {
            add_to_transaction(sv, c, line, len, now);
        }
        return;
    }
    if (!has_nul && is_word(line, "policy", &rest)) {
        run_policy(c, rest, now);
        return;
    }
    if (!has_nul && (is_word(line, "commit", &rest) || is_word(line, "try", &rest))) {
        const char *word = line + strspn(line, " \t");
        frame_text(c, QZCTL_REFUSED, now, "%s: no transaction is open; 'begin' starts one",
                   word[0] == 't' ? "try" : "commit");
        return;
    }
    const bool begin = !has_nul && is_word(line, "begin", &rest);
    const bool watch = !has_nul && !begin && is_word(line, "watch", &rest);
    if ((begin || watch) && *rest != '\0') {
        frame_text(c, QZCTL_REFUSED, now, "%s: expected '%s'", begin ? "begin" : "watch", begin ? "begin" : "watch");
        return;
    }
    if (begin && c.policy >= QZCTL_POLICY_OPERATE) {
        c.in_txn = true;
        c.txn_since = now;
        c.txn_lines = 0;
        c.txn_len = 0;
        c.txn_bad = -1;
        frame(c, "", QZCTL_OK, 0, now);
        return;
    }
    if (watch) {
        frame(c, "", QZCTL_OK, 0, now);
        pthread_mutex_lock(&sv.feed_lock);
        c.watching = true;
        pthread_mutex_unlock(&sv.feed_lock);
        return;
    }
    int32_t code = 0;
    // A begin the policy does not allow is the layer's to refuse, in its words.
    const qzctl_status s = qzctl_exec_as(sv.ctx, c.policy, line, len, sv.reply, sizeof sv.reply, &code);
    // A refusal or a failure cut short says so too, as an ok one does.
    frame(c, sv.reply, s, code, now, strlen(sv.reply) + 1 >= sizeof sv.reply);
}

// Runs the complete lines the client has sent, while its replies go out.
void run_lines(qzctl_server &sv, uint32_t index, uint64_t now)
{
    Client &c = sv.clients[index];
    while (!c.closing && !c.watching && c.out_len == 0) {
        char *nl = static_cast<char *>(memchr(c.in, '\n', c.in_len));
        if (nl == nullptr) {
            if (c.in_len >= sizeof c.in) {
                char why[96];
                snprintf(why, sizeof why, "a line is longer than %d bytes", QZCTL_LINE_MAX - 1);
                refuse_and_close(c, why, now);
            }
            break;
        }
        *nl = '\0';
        run_line(sv, c, c.in, static_cast<size_t>(nl - c.in), now);
        const size_t used = static_cast<size_t>(nl - c.in) + 1;
        memmove(c.in, c.in + used, c.in_len - used);
        c.in_len -= used;
        c.line_since = now; // what is left is the next line's start
        c.last = now;
        if (!flush(sv, c, now))
            c.closing = true;
    }
}

// True when the client at `index` has hung up (a zero-timeout poll).
bool hung_up(const Client &c)
{
    struct pollfd p = {c.fd, POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

void accept_clients(qzctl_server &sv, uint64_t now)
{
    for (;;) {
        const int fd = accept4(sv.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // EAGAIN, or a client gone before it was taken
        uid_t uid = 0;
        const bool ok_peer = admitted(sv, fd, uid);
        // A peer that has hung up frees its slot now, before it is counted.
        uint32_t index = QZCTL_CLIENTS_MAX, same_uid = 0;
        for (uint32_t i = 0; i < sv.max_clients; ++i) {
            Client &c = sv.clients[i];
            if (c.fd >= 0 && hung_up(c))
                drop(sv, i);
            if (c.fd < 0 && index == QZCTL_CLIENTS_MAX)
                index = i;
            else if (c.fd >= 0 && c.uid == uid)
                ++same_uid;
        }
        const bool exempt = uid == 0 || uid == geteuid();
        char text[192];
        text[0] = '\0';
        if (!ok_peer)
            snprintf(text, sizeof text, "  user %u is not admitted\n%s\n", static_cast<unsigned>(uid),
                     qzctl_protocol::kRefused);
        else if (index == QZCTL_CLIENTS_MAX)
            snprintf(text, sizeof text, "  %u clients are connected already\n%s\n",
                     static_cast<unsigned>(sv.max_clients), qzctl_protocol::kRefused);
        else if (!exempt && same_uid >= sv.max_per_uid)
            snprintf(text, sizeof text, "  user %u has %u connections already, the most one user may have\n%s\n",
                     static_cast<unsigned>(uid), static_cast<unsigned>(same_uid), qzctl_protocol::kRefused);
        if (text[0] != '\0') {
            (void)!send(fd, text, strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            continue;
        }
        Client &c = sv.clients[index];
        pthread_mutex_lock(&sv.feed_lock); // the slot is one the event feed reads
        c.fd = fd;
        c.uid = uid;
        c.policy = sv.policy;
        c.in_len = c.out_len = c.out_sent = 0;
        c.closing = c.watching = c.overflow = c.in_txn = false;
        c.last = c.line_since = now;
        pthread_mutex_unlock(&sv.feed_lock);
        struct epoll_event ev = {};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u32 = index;
        if (epoll_ctl(sv.epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0)
            close_fd(c.fd);
    }
}

void serve_client(qzctl_server &sv, uint32_t index, uint32_t events, uint64_t now)
{
    Client &c = sv.clients[index];
    if ((events & EPOLLOUT) != 0 && !flush(sv, c, now)) {
        drop(sv, index);
        return;
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0 && (c.watching || c.out_len == 0)) {
        // Reads up to a full line buffer; a reply still going out holds the rest
        // back. A watcher's input is read and dropped: it only shows a hang-up.
        char *to = c.watching ? c.in : c.in + c.in_len;
        const size_t room = c.watching ? sizeof c.in : sizeof c.in - c.in_len;
        const ssize_t n = recv(c.fd, to, room, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            drop(sv, index);
            return;
        }
        if (n > 0 && !c.watching) {
            if (c.in_len == 0)
                c.line_since = now;
            c.in_len += static_cast<size_t>(n);
            c.last = now;
        }
    }
    run_lines(sv, index, now);
    if (c.closing && c.out_len == 0) {
        drop(sv, index);
        return;
    }
    watch_fd(sv, index);
}

// The watchers after events came: each one's events sent, or it is dropped.
void feed_watchers(qzctl_server &sv, uint64_t now)
{
    for (uint32_t i = 0; i < sv.max_clients; ++i) {
        Client &c = sv.clients[i];
        if (c.fd < 0 || !c.watching)
            continue;
        pthread_mutex_lock(&sv.feed_lock);
        const bool overflow = c.overflow;
        pthread_mutex_unlock(&sv.feed_lock);
        if (overflow || !flush(sv, c, now)) {
            drop(sv, i);
            continue;
        }
        watch_fd(sv, i);
    }
}

// Drops the clients past their deadlines; arms the timer for the next one.
void expire(qzctl_server &sv, uint64_t now)
{
    uint64_t next = 0;
    for (uint32_t i = 0; i < sv.max_clients; ++i) {
        Client &c = sv.clients[i];
        if (c.fd < 0 || c.watching)
            continue; // a watcher waits for events as long as they take
        uint64_t deadline = c.last + sv.idle_timeout_ms;
        if (c.in_len > 0 && c.line_since + sv.line_timeout_ms < deadline)
            deadline = c.line_since + sv.line_timeout_ms; // a partial line, from its first byte
        if (c.out_len > 0 && c.out_since + sv.line_timeout_ms < deadline)
            deadline = c.out_since + sv.line_timeout_ms; // a reply not taken
        if (c.in_txn && c.txn_since + kTxnTimeoutMs < deadline)
            deadline = c.txn_since + kTxnTimeoutMs; // a transaction never committed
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

// A change event, from whichever thread made the change: appended to every
// watcher's buffer, and the loop woken to send it.
void on_event(void *arg, const char *event)
{
    auto &sv = *static_cast<qzctl_server *>(arg);
    const size_t n = strlen(event);
    bool any = false;
    pthread_mutex_lock(&sv.feed_lock);
    for (uint32_t i = 0; i < sv.max_clients; ++i) {
        Client &c = sv.clients[i];
        if (c.fd < 0 || !c.watching || c.overflow)
            continue;
        if (c.out_len + n + 1 > sizeof c.out) {
            c.overflow = true; // never waited for: dropped by the loop
        } else {
            memcpy(c.out + c.out_len, event, n);
            c.out[c.out_len + n] = '\n';
            c.out_len += n + 1;
        }
        any = true;
    }
    pthread_mutex_unlock(&sv.feed_lock);
    if (any) {
        const uint64_t one = 1;
        (void)!write(sv.wake_fd, &one, sizeof one);
    }
}

void stop_server(qzctl_server &sv)
{
    if (sv.subscription >= 0)
        qzctl_unsubscribe(sv.ctx, sv.subscription); // no event reaches the server after this
    sv.subscription = -1;
    for (uint32_t i = 0; i < QZCTL_CLIENTS_MAX; ++i)
        close_fd(sv.clients[i].fd);
    close_fd(sv.epoll_fd);
    close_fd(sv.timer_fd);
    close_fd(sv.stop_fd);
    close_fd(sv.wake_fd);
    close_fd(sv.listen_fd);
    // Our socket file goes, if it is still ours; the lock file stays (removing it would race).
    struct stat st;
    if (sv.owns_path && lstat(sv.path, &st) == 0 && st.st_ino == sv.ino && st.st_dev == sv.dev)
        unlink(sv.path);
    sv.owns_path = false;
    close_fd(sv.lock_fd);
}

qzctl_status finish_open(qzctl_server *sv, const Result &r, qzctl_server **out, int32_t *code)
{
    if (code != nullptr)
        *code = r.code;
    if (r.status != QZCTL_OK) {
        qzctl_server_close(sv);
        return r.status;
    }
    *out = sv;
    return QZCTL_OK;
}

} // namespace

extern "C" {

qzctl_status qzctl_server_open(qzctl *ctx, const char *path, const qzctl_server_options *opts, qzctl_server **server,
                               char *msg, size_t msgsize, int32_t *code)
{
    Out out(msg, msgsize);
    if (code != nullptr)
        *code = 0;
    if (ctx == nullptr || path == nullptr || path[0] == '\0' || server == nullptr)
        return QZCTL_REFUSED;
    *server = nullptr;
    qzctl_server *sv = make_server(ctx);
    if (sv == nullptr)
        return QZCTL_NOMEM;
    Result r = configure(*sv, opts, out);
    if (r.status == QZCTL_OK)
        r = listen_path(*sv, path, out);
    if (r.status == QZCTL_OK)
        r = start_events(*sv, out);
    if (r.status == QZCTL_OK)
        out.addf("listening on %s", path);
    return finish_open(sv, r, server, code);
}

qzctl_status qzctl_server_adopt(qzctl *ctx, int fd, const qzctl_server_options *opts, qzctl_server **server, char *msg,
                                size_t msgsize)
{
    Out out(msg, msgsize);
    if (ctx == nullptr || fd < 0 || server == nullptr)
        return QZCTL_REFUSED;
    *server = nullptr;
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
        out.addf("listen: descriptor %d is not a stream socket", fd);
        return QZCTL_REFUSED;
    }
    qzctl_server *sv = make_server(ctx);
    if (sv == nullptr)
        return QZCTL_NOMEM;
    Result r = configure(*sv, opts, out);
    if (r.status == QZCTL_OK) {
        sv->listen_fd = fd;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        r = start_events(*sv, out);
    }
    return finish_open(sv, r, server, nullptr);
}

int qzctl_server_fd(const qzctl_server *server) { return server != nullptr ? server->epoll_fd : -1; }

qzctl_status qzctl_server_handle(qzctl_server *server, int timeout_ms)
{
    if (server == nullptr)
        return QZCTL_REFUSED;
    qzctl_server &sv = *server;
    pthread_mutex_lock(&sv.serve_lock);
    struct epoll_event events[kIdCount];
    const int n = epoll_wait(sv.epoll_fd, events, kIdCount, timeout_ms);
    if (n < 0 && errno != EINTR) {
        pthread_mutex_unlock(&sv.serve_lock);
        return QZCTL_IO;
    }
    const uint64_t now = now_ms();
    // The clients first, so that one that has hung up frees its slot before
    // the listener's new connections are counted.
    bool accept = false, wake = false;
    for (int i = 0; i < n; ++i) {
        const uint32_t id = events[i].data.u32;
        if (id < QZCTL_CLIENTS_MAX) {
            if (sv.clients[id].fd >= 0)
                serve_client(sv, id, events[i].events, now);
        } else if (id == kIdListen) {
            accept = true;
        } else {
            uint64_t count = 0;
            const int fd = id == kIdTimer ? sv.timer_fd : id == kIdStop ? sv.stop_fd : sv.wake_fd;
            if (read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
                sv.stopped = sv.stopped || id == kIdStop;
                wake = wake || id == kIdWake;
            }
        }
    }
    if (wake)
        feed_watchers(sv, now);
    if (accept)
        accept_clients(sv, now);
    expire(sv, now);
    pthread_mutex_unlock(&sv.serve_lock);
    return QZCTL_OK;
}

qzctl_status qzctl_server_serve(qzctl_server *server)
{
    if (server == nullptr)
        return QZCTL_REFUSED;
    for (;;) {
        const qzctl_status s = qzctl_server_handle(server, -1);
        if (s != QZCTL_OK)
            return s;
        pthread_mutex_lock(&server->serve_lock);
        const bool stopped = server->stopped;
        server->stopped = false;
        pthread_mutex_unlock(&server->serve_lock);
        if (stopped)
            return QZCTL_OK;
    }
}

void qzctl_server_stop(qzctl_server *server)
{
    // Async-signal-safe: one write to the stop event.
    if (server == nullptr || server->stop_fd < 0)
        return;
    const uint64_t one = 1;
    (void)!write(server->stop_fd, &one, sizeof one);
}

void qzctl_server_close(qzctl_server *server)
{
    if (server == nullptr)
        return;
    pthread_mutex_lock(&server->serve_lock);
    stop_server(*server);
    pthread_mutex_unlock(&server->serve_lock);
    pthread_mutex_destroy(&server->serve_lock);
    pthread_mutex_destroy(&server->feed_lock);
    free(server);
}

} // extern "C"
