/* SPDX-License-Identifier: MIT */
// What the system says about itself, for the Device service's read-only
// operations: the network interfaces, the host's name, its DNS servers,
// its default gateways and whether its clock is synchronised. Everything is
// read, nothing is changed, nothing is guessed: what the system does not
// say is left out.
#ifndef QZADV_ONVIF_SYSTEM_H
#define QZADV_ONVIF_SYSTEM_H

#include <stdint.h>

#include <string>
#include <vector>

namespace onvif {

struct NetInterface {
    std::string name;    // the kernel's, also the ONVIF token
    std::string mac;     // "02:00:00:00:00:01"; empty when it has none (a tunnel)
    uint32_t mtu = 0;    // 0: the kernel did not say
    bool up = false;     // IFF_UP
    std::string address; // IPv4, dotted; empty: none
    uint32_t prefix = 0; // the address's prefix length
    bool dhcp = false;   // the kernel gives the address a finite lifetime: a lease
};

// The interfaces named (`names`, in their order), or, with none named, the
// one holding `address` (an IPv4 address, dotted). False with why when one
// named does not exist, or none holds the address.
bool read_interfaces(const std::vector<std::string> &names, const std::string &address, std::vector<NetInterface> &out,
                     std::string &why);

// The host's name (gethostname).
std::string host_name();

struct Resolver {
    std::vector<std::string> servers; // IPv4 and IPv6, as written
    std::vector<std::string> search;  // the search domains, in order
};
// A resolv.conf's "nameserver" and "search"/"domain" lines; a missing file
// is no server at all.
Resolver read_resolver(const std::string &path);

// The IPv4 default gateways of the main routing table (/proc/net/route's
// form: `path`), dotted, in the table's order.
std::vector<std::string> read_default_gateways(const std::string &path);

// Whether the kernel's clock is kept synchronised (adjtimex: not
// TIME_ERROR, STA_UNSYNC clear).
bool clock_synchronised();

} // namespace onvif

#endif // QZADV_ONVIF_SYSTEM_H
