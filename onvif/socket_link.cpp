// SPDX-License-Identifier: MIT
// The control socket's client side.
#include "socket_link.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "clock.h"
#include "protocol.h"

namespace onvif {

namespace {

int connect_to(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        close(fd);
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string &s)
{
    size_t at = 0;
    while (at < s.size()) {
        const ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

enum class Read { kAll, kClosedAfterStatus, kFailed };

// Reads until `replies` status lines arrived, or the deadline; the text.
// kClosedAfterStatus: the application answered, then closed (as it does a
// connection whose line passed its limit): an answer, not an absence.
Read read_replies(int fd, size_t replies, int64_t deadline, std::string &got)
{
    size_t seen = 0, scanned = 0;
    char buf[4096];
    while (seen < replies) {
        const int64_t left = deadline - monotonic_ms();
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1)
            return Read::kFailed;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return seen > 0 ? Read::kClosedAfterStatus : Read::kFailed;
        got.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = got.find('\n', scanned)) != std::string::npos; scanned = nl + 1)
            if (got[scanned] == '=')
                ++seen;
    }
    return Read::kAll;
}

// The refusal of a request with a line the socket would close the
// connection for, before it is sent; empty when every line fits. In a
// transaction ("begin" first) it names the line as the layer does.
std::string too_long(const std::string &request)
{
    const bool transaction = request.compare(0, 6, "begin\n") == 0;
    for (size_t at = 0, line = 0; at < request.size(); ++line) {
        const size_t nl = request.find('\n', at);
        const size_t len = (nl == std::string::npos ? request.size() : nl) - at;
        if (len > QZCTL_LINE_MAX - 1)
            return (transaction ? "line " + std::to_string(line) + ": " : std::string()) + "a line is longer than " +
                   std::to_string(QZCTL_LINE_MAX - 1) + " bytes, the control socket's limit";
        at += len + 1;
    }
    return std::string();
}

} // namespace

Link::~Link()
{
    for (int &fd : fd_)
        if (fd >= 0)
            close(fd);
    if (watch_fd_ >= 0)
        close(watch_fd_);
}

void Link::drop(Channel ch)
{
    if (fd_[ch] >= 0)
        close(fd_[ch]);
    fd_[ch] = -1;
}

int Link::connect_channel(Channel ch, std::string &why)
{
    if (fd_[ch] >= 0)
        return fd_[ch];
    const int fd = connect_to(path_);
    if (fd < 0) {
        why = std::string("the camera application is not answering on ") + path_ + ": " + strerror(errno);
        return -1;
    }
    fd_[ch] = fd;
    if (ch == kOperate) {
        // What a network peer may do at most: the socket holds it to that too.
        std::string got;
        const bool answered = send_all(fd, "policy operate\n") &&
                              read_replies(fd, 1, monotonic_ms() + kReplyTimeoutMs, got) == Read::kAll;
        const size_t status = got.rfind("\n= ", got.size() - 1);
        const bool ok = answered && (got.compare(0, 5, "= ok\n") == 0 ||
                                     (status != std::string::npos && got.compare(status + 1, 5, "= ok\n") == 0));
        if (!ok) {
            drop(ch);
            // The socket says why it refused a connection (a full table, a
            // user with too many): its first line, less the indent.
            const size_t nl = got.find('\n');
            why = !answered ? "the camera application did not answer in time"
                  : got.compare(0, 2, qzctl_protocol::kIndent) == 0 && nl != std::string::npos
                      ? "the camera application refused the connection: " + got.substr(2, nl - 2)
                      : "the camera application refused the operate policy";
            return -1;
        }
    }
    return fd;
}

std::vector<Reply> Link::round_trip(Channel ch, const std::string &request, size_t replies)
{
    Reply r;
    r.text = too_long(request);
    if (!r.text.empty()) {
        r.status = QZCTL_REFUSED;
        return {r};
    }
    // Just timed out: the application is taken as away for a moment, so that
    // the requests queued behind that wait are answered at once, not each
    // after a wait of its own.
    if (monotonic_ms() < away_until_) {
        r.away = true;
        r.text = "the camera application did not answer in time";
        return {r};
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string why;
        const bool fresh = fd_[ch] < 0;
        const int fd = connect_channel(ch, why);
        if (fd < 0) {
            if (why.find("in time") != std::string::npos)
                away_until_ = monotonic_ms() + kAwayMs;
            r.away = true;
            r.text = why;
            return {r};
        }
        if (!send_all(fd, request)) {
            drop(ch);
            if (fresh)
                break;
            continue; // a connection the application closed when it restarted: once more, afresh
        }
        std::string got;
        const Read read = read_replies(fd, replies, monotonic_ms() + kReplyTimeoutMs, got);
        if (read == Read::kClosedAfterStatus)
            drop(ch); // answered, then closed: the answer stands, the next request connects afresh
        if (read == Read::kFailed) {
            drop(ch);
            away_until_ = monotonic_ms() + kAwayMs;
            r.away = true;
            r.text = "the camera application did not answer in time";
            return {r};
        }
        // Each reply: its lines, then its status line (after a close, the
        // last that came is the refusal the close followed).
        std::vector<Reply> out(1);
        for (size_t at = 0; at < got.size();) {
            const size_t nl = got.find('\n', at);
            const std::string line = got.substr(at, nl - at);
            at = nl + 1;
            Reply &cur = out.back();
            if (line.compare(0, 2, qzctl_protocol::kIndent) == 0) {
                cur.text += (cur.text.empty() ? "" : "\n") + line.substr(2);
            } else if (qzctl_protocol::parse_status(line.data(), line.size(), cur.status, cur.code)) {
                out.emplace_back();
            } else {
                drop(ch);
                r.status = QZCTL_IO;
                r.text = "the camera application's reply is not framed";
                return {r};
            }
        }
        out.pop_back(); // begun for a reply that did not come
        if (out.empty())
            out.push_back(Reply{});
        return out;
    }
    r.away = true;
    r.text = "the camera application closed the connection";
    return {r};
}

Reply Link::exec(Channel ch, const std::string &line) { return round_trip(ch, line + "\n", 1).back(); }

Reply Link::transact(Channel ch, const std::vector<std::string> &lines, bool try_only)
{
    std::string request = "begin\n";
    for (const std::string &l : lines)
        request += l + "\n";
    request += try_only ? "try\n" : "commit\n";
    return round_trip(ch, request, lines.size() + 2).back();
}

std::vector<Reply> Link::exec_each(Channel ch, const std::vector<std::string> &lines)
{
    std::string request;
    for (const std::string &l : lines)
        request += l + "\n";
    std::vector<Reply> got = round_trip(ch, request, lines.size());
    // Fewer than asked (the connection closed part-way): the rest as the last says.
    while (got.size() < lines.size())
        got.push_back(got.back());
    return got;
}

bool Link::watch()
{
    if (watch_fd_ >= 0)
        return true;
    const int fd = connect_to(path_);
    if (fd < 0)
        return false;
    std::string got;
    if (!send_all(fd, "watch\n") || read_replies(fd, 1, monotonic_ms() + kReplyTimeoutMs, got) != Read::kAll ||
        got.compare(0, 5, "= ok\n") != 0) {
        close(fd);
        return false;
    }
    watch_fd_ = fd;
    watch_buf_ = got.substr(5);
    return true;
}

bool Link::read_events(std::vector<std::string> &events)
{
    if (watch_fd_ < 0)
        return false;
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(watch_fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            watch_buf_.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0 && errno == EINTR)
            continue;
        close(watch_fd_); // the application went, or dropped a watcher that fell behind
        watch_fd_ = -1;
        watch_buf_.clear();
        return false;
    }
    for (size_t nl; (nl = watch_buf_.find('\n')) != std::string::npos;) {
        events.push_back(watch_buf_.substr(0, nl));
        watch_buf_.erase(0, nl + 1);
    }
    return true;
}

} // namespace onvif
