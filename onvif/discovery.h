/* SPDX-License-Identifier: MIT */
// WS-Discovery (2005/04, WS-Addressing 2004/08, SOAP 1.2), as ONVIF clients
// speak it: Probe and ProbeMatch, Resolve and ResolveMatch, Hello at start
// and Bye at stop, on UDP 3702 and the group 239.255.255.250, only on the
// interfaces named, and never more answers than a source or all sources
// together are allowed.
#ifndef QZADV_ONVIF_DISCOVERY_H
#define QZADV_ONVIF_DISCOVERY_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace onvif {

struct Config;

// What a device says of itself.
struct Endpoint {
    std::string address;             // "urn:uuid:..."
    std::vector<std::string> scopes; // on each interface, with its MAC's (Discovery adds it)
    uint16_t http_port = 0;
    std::string http_host; // the address HTTP listens on, or empty for each interface's own
};

// The device's scopes, announced and answered: its type, name, hardware,
// location, the MAC of the interface (`mac`, when it has one), the
// configured ones, and the Streaming profile where a stream is named.
struct Scope {
    std::string uri;
    bool fixed;
};
std::vector<Scope> device_scopes(const Config &cfg, const std::string &mac);

// The name-based UUID (version 5) of the machine and the device's name: the
// same across restarts, with no state kept.
std::string endpoint_uuid(const std::string &machine_id, const std::string &name);

// What a datagram asks, and the answer: the parse is apart from the socket,
// for the fuzz harness.
struct Answer {
    bool reply = false;
    std::string xml;
};
Answer answer_datagram(const Endpoint &e, const char *data, size_t len, const std::string &xaddrs, uint64_t message);

class Discovery {
  public:
    static constexpr unsigned kPerSourcePerSecond = 2; // answers to one source
    static constexpr unsigned kAllPerSecond = 20;      // answers in all

    // Binds UDP 3702 and joins the group on each interface; false with why.
    bool start(const Endpoint &e, const std::vector<std::string> &interfaces, std::string &why);
    void stop(); // says Bye
    int fd() const { return fd_; }
    void run(int64_t now_ms); // answers what arrived

  private:
    struct Interface {
        std::string name;
        int index;
        std::string address;
        int send_fd; // bound to `address`: what goes out on this interface
        Endpoint e;  // the device as told on this interface: with its MAC's scope
    };
    void announce(bool hello);
    bool within_caps(const std::string &source, int64_t now_ms);
    std::string xaddrs_for(const Interface &i) const;

    Endpoint e_;
    std::vector<Interface> interfaces_;
    int fd_ = -1;
    uint64_t message_ = 0;
    struct Bucket {
        int64_t second;
        unsigned count;
    };
    std::map<std::string, Bucket> per_source_;
    Bucket all_{0, 0};
};

} // namespace onvif

#endif // QZADV_ONVIF_DISCOVERY_H
