/* SPDX-License-Identifier: MIT */
// HTTP through libmicrohttpd, from the daemon's own poll loop: bodies of at
// most 64 KiB, a connection limit, timeouts, HTTP Digest; a failing source
// is slowed by suspending its connection, never by blocking the loop.
#ifndef QZADV_ONVIF_HTTP_H
#define QZADV_ONVIF_HTTP_H

#include <stdint.h>

#include <string>

namespace onvif {

struct Daemon;
class Web;

class Http {
  public:
    static constexpr size_t kMaxBody = 64 * 1024;
    // Serves on `listen_fd` (bound and listening). `web` may be null.
    bool start(int listen_fd, Daemon &d, Web *web, std::string &why);
    void stop();
    int fd() const;           // to poll for reading
    int64_t timeout_ms();     // until the next thing due, or -1
    void run(int64_t now_ms); // what is ready: connections, suspended ones now due
    ~Http() { stop(); }

    struct Impl;

  private:
    Impl *impl_ = nullptr;
};

} // namespace onvif

#endif // QZADV_ONVIF_HTTP_H
