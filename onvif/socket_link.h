/* SPDX-License-Identifier: MIT */
// The one way isp-onvif reaches the camera: the camera application's control
// socket, as a peer its group admits. Three connections at most: one for the
// operate policy, one for remote (saves, defaults), and one watching the
// change events. Each is made when first needed and made again when the
// application restarts; every read and write has a time limit.
#ifndef QZADV_ONVIF_SOCKET_LINK_H
#define QZADV_ONVIF_SOCKET_LINK_H

#include <stdint.h>

#include <string>
#include <vector>

#include "qzadv_isp_ctl.h"

namespace onvif {

struct Reply {
    qzctl_status status = QZCTL_IO; // QZCTL_IO: the application did not answer
    int32_t code = 0;
    std::string text;  // the reply's lines, unindented
    bool away = false; // no application on the socket, or it did not answer in time
};

class Link {
  public:
    enum Channel { kOperate, kRemote, kChannels };
    static constexpr int kReplyTimeoutMs = 5000; // a save syncs to flash; orient holds still
    static constexpr int kAwayMs = 3000;         // after a timeout, the application is away this long

    explicit Link(std::string path) : path_(std::move(path)) {}
    ~Link();

    // One line of the text form; with `lines`, a transaction (begin, the
    // lines, commit or try) whose reply is the commit's.
    Reply exec(Channel ch, const std::string &line);
    Reply transact(Channel ch, const std::vector<std::string> &lines, bool try_only);
    // Several lines sent together and their replies read together: one
    // round trip, a reply each (all away, or all unframed, as one fails).
    std::vector<Reply> exec_each(Channel ch, const std::vector<std::string> &lines);

    // The change events: a descriptor to poll, or -1 while not watching
    // (watch() tries to start). read_events takes what arrived; false when
    // the feed ended.
    bool watch();
    int watch_fd() const { return watch_fd_; }
    bool read_events(std::vector<std::string> &events);

  private:
    int connect_channel(Channel ch, std::string &why);
    // The replies to `request`'s lines, each its lines and status: all of
    // them, or one that says why none came.
    std::vector<Reply> round_trip(Channel ch, const std::string &request, size_t replies);
    void drop(Channel ch);

    std::string path_;
    int fd_[kChannels] = {-1, -1};
    int watch_fd_ = -1;
    int64_t away_until_ = 0; // monotonic ms
    std::string watch_buf_;
};

} // namespace onvif

#endif // QZADV_ONVIF_SOCKET_LINK_H
