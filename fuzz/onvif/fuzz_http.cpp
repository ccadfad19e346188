// SPDX-License-Identifier: MIT
// Raw bytes on a connection to isp-onvif's HTTP server (libmicrohttpd, the
// framing checks, the slots), the page's API and the services behind it,
// against the stand-in camera. After the input comes one more request, the
// one a smuggler would hide: when the input's first request head frames its
// body two ways (two Content-Length, Content-Length beside
// Transfer-Encoding, a coding other than chunked, either folded), the only
// answer is one refusal and the connection closes, so that request is never
// answered.
// Every answer starts with a status line.
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "camera_replies.h"
#include "clock.h"
#include "http.h"
#include "web.h"

namespace {

constexpr char kHidden[] = "GET /onvif/device_service HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
constexpr char kHiddenAnswer[] = "SOAP is posted"; // a GET of a service: 405, this text

struct Server {
    onvif_fuzz::Camera camera;
    onvif::Daemon d;
    onvif::Web *web = nullptr;
    onvif::Http http;
    uint16_t port = 0;

    Server()
    {
        d.backend = &camera;
        d.users = {{"admin", onvif::Role::kAdministrator, "adm1n"}, {"viewer", onvif::Role::kUser, "v1ew"}};
        d.uuid = "urn:uuid:6b0e2d41-937a-5c52-8f1d-275ba3600c9e";
        d.version = "1";
        web = onvif::web_create(d);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        std::string why;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 64) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || !http.start(fd, d, web, why))
            abort();
        port = ntohs(a.sin_port);
    }

    // Sends `bytes`, then reads what comes back until the server closes, or
    // nothing has come for a while once everything is sent.
    std::string exchange(const std::string &bytes)
    {
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const struct linger reset = {1, 0}; // closed with a reset: no TIME_WAIT left per input
        setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS)
            abort();
        std::string got;
        size_t sent = 0;
        int idle = 0;
        for (const int64_t end = onvif::monotonic_ms() + 2000; onvif::monotonic_ms() < end && idle < 5;) {
            http.run(onvif::monotonic_ms());
            struct pollfd p = {c, static_cast<short>(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
            poll(&p, 1, 1);
            bool progress = false;
            if ((p.revents & POLLOUT) != 0) {
                const ssize_t n = send(c, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n > 0) {
                    sent += static_cast<size_t>(n);
                    progress = true;
                }
            }
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buf[65536];
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break; // closed by the server
                got.append(buf, static_cast<size_t>(n));
                progress = true;
            }
            idle = progress || sent < bytes.size() ? 0 : idle + 1;
        }
        close(c);
        for (int i = 0; i < 3; ++i) // the server sees the close
            http.run(onvif::monotonic_ms());
        return got;
    }
};

bool is_token(const std::string &s)
{
    static const char kMarks[] = "!#$%&'*+-.^_`|~";
    for (const char c : s)
        if (!isalnum(static_cast<unsigned char>(c)) && strchr(kMarks, c) == nullptr)
            return false;
    return !s.empty();
}

// Whether the first request head of `in` frames its body more than one way.
// Judged only on a clean head (CRLF lines, no control character, token
// names), as a proxy would forward it; a head past that is the server's
// own parser's to refuse, and only the other checks apply.
bool framed_two_ways(const std::string &in)
{
    const size_t from = in.find_first_not_of("\r\n"); // empty lines before the request line are skipped
    const size_t end = from == std::string::npos ? from : in.find("\r\n\r\n", from);
    if (end == std::string::npos)
        return false; // a head never finished is never answered as framed
    int lengths = 0, encodings = 0;
    bool chunked = true, framing = false; // framing: the header line before was Content-Length or Transfer-Encoding
    for (size_t at = in.find("\r\n", from); at < end;) {
        const size_t next = in.find("\r\n", at + 2);
        const std::string line = in.substr(at + 2, next - at - 2);
        at = next;
        for (const char c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                return false;
        if (line[0] == ' ' || line[0] == '\t') {
            // A framing header folded: read one way here, another by a proxy that unfolds it.
            if (framing && line.find_first_not_of(" \t") != std::string::npos)
                return true;
            continue;
        }
        const size_t colon = line.find(':');
        const std::string name = line.substr(0, colon);
        if (colon == std::string::npos || !is_token(name))
            return false;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        framing = strcasecmp(name.c_str(), "Content-Length") == 0 || strcasecmp(name.c_str(), "Transfer-Encoding") == 0;
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            ++lengths;
        } else if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
            ++encodings;
            chunked = chunked && strcasecmp(value.c_str(), "chunked") == 0;
        }
    }
    return lengths > 1 || (lengths > 0 && encodings > 0) || encodings > 1 || (encodings > 0 && !chunked);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Server *server = new Server; // lives to the end: libFuzzer exits without unwinding
    // Each input from a clean slate: no back-off or guess bound carried over.
    server->d.backoff = onvif::Backoff();
    server->d.guesses = onvif::Guesses();
    const std::string in(reinterpret_cast<const char *>(data), size);
    const std::string got = server->exchange(in + kHidden);
    if (!got.empty() && got.compare(0, 7, "HTTP/1.") != 0)
        abort(); // an answer with no status line
    if (framed_two_ways(in) && !got.empty()) {
        // libmicrohttpd's own refusal of a Content-Length it cannot read
        // repeats its head; what matters is that nothing after it is answered.
        const bool refused = got.size() > 12 && got[9] >= '4';
        if (!refused || got.find(kHiddenAnswer) != std::string::npos)
            abort(); // answered as framed one way, or a request after it answered
    }
    return 0;
}
