// SPDX-License-Identifier: MIT
// The system's own view of itself, read: getifaddrs, the kernel's address
// flags by rtnetlink, resolv.conf, /proc/net/route, adjtimex.
#include "system.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/timex.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace onvif {

namespace {

uint32_t prefix_of(const sockaddr *mask)
{
    if (mask == nullptr || mask->sa_family != AF_INET)
        return 0;
    uint32_t m = ntohl(reinterpret_cast<const sockaddr_in *>(mask)->sin_addr.s_addr);
    uint32_t n = 0;
    for (; (m & 0x80000000u) != 0; m <<= 1)
        ++n;
    return n;
}

// The cast is unchecked: the caller must have seen AF_PACKET in the address first.
std::string mac_of(const sockaddr *a)
{
    const auto *ll = reinterpret_cast<const sockaddr_ll *>(a);
    if (ll->sll_halen != 6)
        return ""; // a tunnel, or a link without an Ethernet address
    bool zero = true;
    for (int i = 0; i < 6; ++i)
        zero = zero && ll->sll_addr[i] == 0;
    if (zero)
        return ""; // the loopback's: no hardware at all
    // Six pairs of digits, five colons and the closing NUL: 12 + 5 + 1 = 18.
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0], ll->sll_addr[1], ll->sll_addr[2],
             ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
    return text;
}

// The socket sends nothing; the ioctl only needs a descriptor to ask through. Any failure gives 0,
// which NetInterface reads as "the kernel did not say".
uint32_t mtu_of(const std::string &name)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    struct ifreq r = {};
    snprintf(r.ifr_name, sizeof r.ifr_name, "%s", name.c_str());
    const int rc = ioctl(fd, SIOCGIFMTU, &r);
    close(fd);
    return rc == 0 && r.ifr_mtu > 0 ? static_cast<uint32_t>(r.ifr_mtu) : 0;
}

// The kernel's flags of each IPv4 address (rtnetlink's dump): whether
// `address` on interface `index` is permanent. An address a DHCP client
// put there has a lease's lifetime, and no IFA_F_PERMANENT.
bool address_is_permanent(unsigned index, const std::string &address)
{
    in_addr want;
    // Every failure here answers true, so read_interfaces reports a lease only when the kernel
    // itself described the address as not permanent.
    if (inet_pton(AF_INET, address.c_str(), &want) != 1)
        return true;
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return true;
    struct {
        nlmsghdr h;
        ifaddrmsg m;
    } req = {};
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = RTM_GETADDR;
    // A dump returns the addresses of all the interfaces, hence the filter on `index` below.
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.h.nlmsg_seq = 1;
    req.m.ifa_family = AF_INET;
    bool permanent = true, done = false;
    if (send(fd, &req, sizeof req, 0) != static_cast<ssize_t>(sizeof req))
        done = true;
    alignas(nlmsghdr) char buf[16384];
    // A dump may take several datagrams, each with several messages, so reading goes on until
    // NLMSG_DONE. The flag is needed because the break inside leaves only the inner loop.
    while (!done) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        size_t left = static_cast<size_t>(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (h->nlmsg_type != RTM_NEWADDR)
                continue;
            const auto *m = static_cast<const ifaddrmsg *>(NLMSG_DATA(h));
            if (m->ifa_index != index)
                continue;
            // A starting value: the header's field has room for the low 8 flag bits only, and an
            // IFA_FLAGS attribute replaces it.
            uint32_t flags = m->ifa_flags;
            bool same = false;
            size_t attr_left = IFA_PAYLOAD(h);
            for (auto *a = IFA_RTA(m); RTA_OK(a, attr_left); a = RTA_NEXT(a, attr_left)) {
                // IFA_LOCAL is the interface's own address; on a point-to-point link IFA_ADDRESS
                // is the peer's.
                if (a->rta_type == IFA_LOCAL && RTA_PAYLOAD(a) == sizeof want)
                    same = memcmp(RTA_DATA(a), &want, sizeof want) == 0;
                else if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) == sizeof flags)
                    memcpy(&flags, RTA_DATA(a), sizeof flags); // the whole 32 bits
            }
            // Judged only after all the attributes, since the flags may come after the address or
            // before it.
            if (same)
                permanent = (flags & IFA_F_PERMANENT) != 0;
        }
    }
    close(fd);
    return permanent;
}

} // namespace

// Works in three steps: getifaddrs' entries, one per interface and address, are merged by name;
// the wanted interfaces are picked; then the MTU and the lease are asked for those alone. On a
// false return with `names` given, `out` may already hold the interfaces found before the missing
// one.
bool read_interfaces(const std::vector<std::string> &names, const std::string &address, std::vector<NetInterface> &out,
                     std::string &why)
{
    out.clear();
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        why = "cannot list the network interfaces";
        return false;
    }
    std::vector<NetInterface> all; // in the kernel's order, each once
    // The reference points into `all` and lasts only until the next new name grows the vector, so
    // it is fetched again for each entry.
    auto entry = [&all](const char *name) -> NetInterface & {
        for (NetInterface &i : all)
            if (i.name == name)
                return i;
        all.emplace_back();
        all.back().name = name;
        return all.back();
    };
    for (const ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
        NetInterface &i = entry(a->ifa_name);
        i.up = (a->ifa_flags & IFF_UP) != 0;
        // An interface without an address still gets its entry and its up flag, so it can be found
        // by name.
        if (a->ifa_addr == nullptr)
            continue;
        if (a->ifa_addr->sa_family == AF_PACKET) {
            i.mac = mac_of(a->ifa_addr);
        } else if (a->ifa_addr->sa_family == AF_INET && i.address.empty()) {
            // Only the first IPv4 address listed is kept, with the prefix from the same entry, so
            // the two belong together.
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof text);
            i.address = text;
            i.prefix = prefix_of(a->ifa_netmask);
        }
    }
    // Everything wanted has been copied into strings by now; nothing in `all` points into the
    // list.
    freeifaddrs(list);
    if (names.empty()) {
        for (const NetInterface &i : all)
            if (i.address == address)
                out.push_back(i);
        if (out.empty()) {
            why = "no interface holds the address " + address;
            return false;
        }
    } else {
        for (const std::string &n : names) {
            bool found = false;
            for (const NetInterface &i : all)
                if (i.name == n) {
                    out.push_back(i);
                    found = true;
                }
            if (!found) {
                why = "--interface " + n + ": no such interface";
                return false;
            }
        }
    }
    for (NetInterface &i : out) {
        i.mtu = mtu_of(i.name);
        if (!i.address.empty())
            i.dhcp = !address_is_permanent(if_nametoindex(i.name.c_str()), i.address);
    }
    return true;
}

std::string host_name()
{
    char name[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the name even if it
    // was cut.
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

Resolver read_resolver(const std::string &path)
{
    Resolver r;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "nameserver") {
            // Only the first word after the key is taken; a line without one adds nothing.
            std::string server;
            if (words >> server)
                r.servers.push_back(server);
        } else if (key == "search" || key == "domain") {
            r.search.clear(); // the last of them counts, as for the resolver
            for (std::string d; words >> d;)
                r.search.push_back(d);
        }
    }
    return r;
}

std::vector<std::string> read_default_gateways(const std::string &path)
{
    // "Iface Destination Gateway Flags ...", the addresses in hexadecimal in
    // the kernel's byte order.
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string iface;
        unsigned long dest = 0, gateway = 0, flags = 0;
        words >> iface >> std::hex >> dest >> gateway >> flags;
        unsigned long mask = 0;
        // These three columns are decimal while their neighbours are hexadecimal. The base stays
        // set on the stream, so it is switched here and back again for the mask.
        for (int skip = 0; skip < 3; ++skip) { // RefCnt Use Metric
            unsigned long ignored;
            words >> std::dec >> ignored;
        }
        words >> std::hex >> mask;
        if (!words || dest != 0 || mask != 0 || (flags & 0x3u) != 0x3u) // RTF_UP | RTF_GATEWAY
            continue;
        in_addr a;
        // No byte swap: the number read is already s_addr as the kernel holds it. On a
        // little-endian machine 0101A8C0 lies in memory as C0 A8 01 01, which is 192.168.1.1.
        a.s_addr = static_cast<in_addr_t>(gateway);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof text);
        out.push_back(text);
    }
    return out;
}

bool clock_synchronised()
{
    // With `modes` left at zero adjtimex only reads and changes nothing. A failed call counts as
    // not synchronised.
    struct timex t = {};
    const int state = adjtimex(&t);
    return state != -1 && state != TIME_ERROR && (t.status & STA_UNSYNC) == 0;
}

} // namespace onvif
