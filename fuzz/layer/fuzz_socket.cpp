// SPDX-License-Identifier: MIT
// The control socket as a client's byte stream: an input is bytes sent in
// chunks of chosen sizes to a server of a chosen policy, served between
// chunks. Every byte the server sends back is framed: a line is a reply's
// (after two spaces), a status line, or after "watch" an event; no reply is
// cut but with its notice, and the server never stalls nor crashes.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "layer_fuzz.h"
#include "protocol.h"

namespace {

std::string g_path;

int connect_to(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    LAYER_CHECK(connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0);
    return fd;
}

void drain(int fd, std::string &got)
{
    char buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        got.append(buf, static_cast<size_t>(n));
}

// Each line of what the server sent is one of its forms: a reply's text
// (indented), a status line, or an event of a watching connection.
void check_framing(const std::string &got)
{
    for (size_t at = 0; at < got.size();) {
        const size_t nl = got.find('\n', at);
        if (nl == std::string::npos)
            break; // the last line may still be on its way
        const std::string l = got.substr(at, nl - at);
        at = nl + 1;
        qzctl_status s;
        int32_t code;
        if (l.compare(0, 2, qzctl_protocol::kIndent) == 0 ||
            qzctl_protocol::parse_status(l.data(), l.size(), s, code) || layer_fuzz::is_event(l.c_str()))
            continue;
        fprintf(stderr, "not framed: '%s'\n", l.c_str());
        LAYER_CHECK(false);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    g_path = layer_fuzz::make_dir("socket") + "/s";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    qzctl *ctx = layer_fuzz::open_fresh(false);
    qzctl_server_options opts = {};
    opts.policy = static_cast<qzctl_policy>(in.ConsumeIntegralInRange(0, 2));
    opts.line_timeout_ms = 60000; // no deadline passes while an input runs
    qzctl_server *server = nullptr;
    char msg[512];
    LAYER_CHECK(qzctl_server_open(ctx, g_path.c_str(), &opts, &server, msg, sizeof msg, nullptr) == QZCTL_OK);
    const int fd = connect_to(g_path);
    std::string got;
    while (in.remaining_bytes() > 0) {
        const std::string chunk = in.ConsumeBool() ? layer_fuzz::line(in) + (in.ConsumeBool() ? "\n" : "")
                                                   : in.ConsumeRandomLengthString(600);
        (void)!send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        for (int i = 0; i < 3; ++i)
            qzctl_server_handle(server, 0);
        drain(fd, got);
    }
    shutdown(fd, SHUT_WR);
    for (int i = 0; i < 5; ++i) {
        qzctl_server_handle(server, 0);
        drain(fd, got);
    }
    check_framing(got);
    close(fd);
    qzctl_server_close(server);
    qzctl_close(ctx);
    return 0;
}
