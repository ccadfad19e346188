// SPDX-License-Identifier: MIT
// WS-Discovery over UDP.
#include "discovery.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "config.h"
#include "crypto.h"
#include "namespaces.h"
#include "system.h"
#include "words.h"
#include "xml.h"

namespace onvif {

namespace {

// Makes the device findable over IPv4 multicast: it announces itself on the named interfaces and
// answers Probe and Resolve requests. start opens one receiving socket, joined to the group on
// each interface, and one sending socket per interface; run then drains what has arrived, and stop
// says Bye and closes. A datagram goes through answer_datagram, which touches no socket, then
// within_caps, then out by the interface it came in on. Messages are built by head, the body's
// elements and done in turn, and are numbered from message_.
constexpr char kGroup[] = "239.255.255.250";
constexpr uint16_t kPort = 3702;
constexpr size_t kMaxDatagram = 8192;

std::string uuid_from(const std::string &bytes16)
{
    const std::string h = hex(bytes16);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20, 12);
}

std::string message_id()
{
    unsigned char b[16];
    random_bytes(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    // The two top bits become 10, the RFC 4122 variant: 0xFF turns into 0xBF.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    return "urn:uuid:" + uuid_from(std::string(reinterpret_cast<char *>(b), sizeof b));
}

int64_t instance_id()
{
    // Fixed at first use. Receivers order messages by InstanceId and then MessageNumber, so a
    // restarted process, which numbers from the start again, needs the larger id that a later
    // clock time gives.
    static const int64_t id = static_cast<int64_t>(time(nullptr));
    return id;
}

// Leaves Envelope and Body open for the caller's elements; done closes them, so each head needs
// its done on the same Writer. An empty relates_to, as in Hello and Bye, leaves RelatesTo out.
std::string head(Writer &w, const char *action, const std::string &relates_to, const char *to, uint64_t message)
{
    w.open("s:Envelope")
        .attr("xmlns:s", ns::kEnv)
        .attr("xmlns:a", ns::kWsa)
        .attr("xmlns:d", ns::kWsd)
        .attr("xmlns:tds", ns::kTds)
        .attr("xmlns:dn", ns::kDn);
    w.open("s:Header").leaf("a:MessageID", message_id());
    if (!relates_to.empty())
        w.leaf("a:RelatesTo", relates_to);
    w.leaf("a:To", to).leaf("a:Action", std::string(ns::kWsd) + "/" + action);
    w.open("d:AppSequence")
        .attr("InstanceId", std::to_string(instance_id()))
        .attr("MessageNumber", std::to_string(message))
        .close("d:AppSequence");
    w.close("s:Header").open("s:Body");
    return std::string();
}

void describe(Writer &w, const Endpoint &e, const std::string &xaddrs)
{
    w.open("a:EndpointReference").leaf("a:Address", e.address).close("a:EndpointReference");
    // These names are text, not elements, so their prefixes hold only because head declares tds
    // and dn on the Envelope; change them together.
    w.leaf("d:Types", "tds:Device dn:NetworkVideoTransmitter");
    std::string scopes;
    for (const std::string &s : e.scopes)
        scopes += (scopes.empty() ? "" : " ") + s;
    w.leaf("d:Scopes", scopes).leaf("d:XAddrs", xaddrs).leaf("d:MetadataVersion", "1");
}

std::string done(Writer &w)
{
    w.close("s:Body").close("s:Envelope");
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + w.str();
}

// A QName of the text form resolved against the declarations in scope.
bool resolve(const std::vector<const Node *> &path, const std::string &qname, std::string &ns, std::string &local)
{
    const size_t colon = qname.find(':');
    const std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
    local = colon == std::string::npos ? qname : qname.substr(colon + 1);
    // From the innermost element outwards, so a prefix declared again nearer the text wins. A name
    // without a colon looks for an empty prefix.
    for (size_t i = path.size(); i > 0; --i)
        for (const auto &d : path[i - 1]->ns_decls)
            if (d.first == prefix) {
                ns = d.second;
                return true;
            }
    return false;
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

// RFC 3986 matching as WS-Discovery has it: scheme and authority equal
// (case-blind), the probe's path segments a prefix of the scope's.
bool scope_matches(const std::string &probe, const std::string &scope)
{
    // Splits a URI into its lower-cased scheme and authority and the segments of its path. Text
    // without "://" fails, so such a scope cannot match by this rule even when both are equal.
    auto parts = [](const std::string &u, std::string &authority, std::vector<std::string> &segments) {
        const size_t colon = u.find("://");
        if (colon == std::string::npos)
            return false;
        const size_t path = u.find('/', colon + 3);
        authority = lower(u.substr(0, path == std::string::npos ? u.size() : path));
        std::string rest = path == std::string::npos ? "" : u.substr(path + 1);
        segments.clear();
        for (size_t at = 0; at < rest.size();) {
            const size_t slash = rest.find('/', at);
            const std::string seg = rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
            if (!seg.empty())
                segments.push_back(seg);
            at = slash == std::string::npos ? rest.size() : slash + 1;
        }
        return true;
    };
    std::string pa, sa;
    std::vector<std::string> ps, ss;
    // Whole segments are compared, case and all: under one authority the probe path type matches
    // type/video_encoder, while typ does not. A probe with no path has no segments and matches
    // every scope of that authority.
    if (!parts(probe, pa, ps) || !parts(scope, sa, ss) || pa != sa || ps.size() > ss.size())
        return false;
    for (size_t i = 0; i < ps.size(); ++i)
        if (ps[i] != ss[i])
            return false;
    return true;
}

std::string mac_scope(const std::string &mac) { return "onvif://www.onvif.org/mac/" + mac; }

} // namespace

// The same machine id and name give the same address after each restart, so a client can recognise
// the device; a new name or another namespace value makes it a different one. The newline keeps
// "ab" + "c" apart from "a" + "bc".
std::string endpoint_uuid(const std::string &machine_id, const std::string &name)
{
    // RFC 4122 version 5 under a namespace of our own.
    static const unsigned char kNamespace[16] = {0x6b, 0x0e, 0x2d, 0x41, 0x93, 0x7a, 0x4c, 0x52,
                                                 0x8f, 0x1d, 0x27, 0x5b, 0xa3, 0x60, 0x0c, 0x9e};
    std::string h = sha1(std::string(reinterpret_cast<const char *>(kNamespace), 16) + machine_id + "\n" + name);
    h.resize(16);
    h[6] = static_cast<char>((h[6] & 0x0F) | 0x50);
    h[8] = static_cast<char>((h[8] & 0x3F) | 0x80);
    return "urn:uuid:" + uuid_from(h);
}

// Works out the reply to one datagram; sending and counting are left to the caller. reply is set
// at the very end, once the whole message is built, so the returns before it mean silence to run.
Answer answer_datagram(const Endpoint &e, const char *data, size_t len, const std::string &xaddrs, uint64_t message)
{
    Answer a;
    Node doc;
    std::string why;
    if (len > kMaxDatagram || parse(data, len, doc, why) != ParseError::kNone)
        return a;
    const Node &env = doc.children[0];
    if (env.ns != ns::kEnv || env.name != "Envelope")
        return a;
    const Node *header = env.child(ns::kEnv, "Header");
    const Node *body = env.child(ns::kEnv, "Body");
    const Node *id = header != nullptr ? header->child(ns::kWsa, "MessageID") : nullptr;
    // The MessageID becomes the reply's RelatesTo, so a request without one cannot be answered.
    if (body == nullptr || body->children.empty() || id == nullptr)
        return a;
    const Node &op = body->children[0];
    if (op.ns != ns::kWsd)
        return a;
    Writer w;
    if (op.name == "Probe") {
        // Types as QNames: each asked must be one the device has.
        if (const Node *types = op.child(ns::kWsd, "Types")) {
            const std::vector<const Node *> path = {&env, body, &op, types};
            for (const std::string &t : words(types->text)) {
                std::string ns, local;
                if (!resolve(path, t, ns, local))
                    return a;
                if (!(ns == ns::kTds && local == "Device") && !(ns == ns::kDn && local == "NetworkVideoTransmitter"))
                    return a;
            }
        }
        if (const Node *scopes = op.child(ns::kWsd, "Scopes")) {
            const std::string *by = scopes->attr("MatchBy");
            // No MatchBy means the rfc3986 rule, WS-Discovery's default. A rule not known here
            // gets no answer rather than a guess.
            const bool rfc3986 = by == nullptr || *by == std::string(ns::kWsd) + "/rfc3986";
            const bool exact = by != nullptr && *by == std::string(ns::kWsd) + "/strcmp0";
            if (!rfc3986 && !exact)
                return a;
            // Every scope asked for must be met by at least one of the device's. A Probe without
            // Types or Scopes skips that test, so one with neither is answered.
            for (const std::string &asked : words(scopes->text)) {
                bool found = false;
                for (const std::string &s : e.scopes)
                    found = found || (exact ? asked == s : scope_matches(asked, s));
                if (!found)
                    return a;
            }
        }
        head(w, "ProbeMatches", id->text, ns::kWsaAnonymous, message);
        w.open("d:ProbeMatches").open("d:ProbeMatch");
        describe(w, e, xaddrs);
        w.close("d:ProbeMatch").close("d:ProbeMatches");
    } else if (op.name == "Resolve") {
        const Node *epr = op.child(ns::kWsa, "EndpointReference");
        const Node *address = epr != nullptr ? epr->child(ns::kWsa, "Address") : nullptr;
        if (address == nullptr || address->text != e.address)
            return a;
        head(w, "ResolveMatches", id->text, ns::kWsaAnonymous, message);
        w.open("d:ResolveMatches").open("d:ResolveMatch");
        describe(w, e, xaddrs);
        w.close("d:ResolveMatch").close("d:ResolveMatches");
    } else {
        return a; // a Hello or Bye of another device, or anything else: no answer
    }
    a.reply = true;
    a.xml = done(w);
    return a;
}

std::vector<Scope> device_scopes(const Config &cfg, const std::string &mac)
{
    std::vector<Scope> s = {{"onvif://www.onvif.org/type/video_encoder", true},
                            {"onvif://www.onvif.org/name/" + cfg.name, false},
                            {"onvif://www.onvif.org/hardware/" + cfg.hardware, true}};
    if (!cfg.location.empty())
        s.push_back({"onvif://www.onvif.org/location/" + cfg.location, false});
    if (!mac.empty())
        s.push_back({mac_scope(mac), true});
    const std::string streaming = "onvif://www.onvif.org/Profile/Streaming";
    bool named = false;
    for (const std::string &x : cfg.scopes) {
        s.push_back({x, true});
        named = named || x == streaming;
    }
    // What Home Assistant probes for: a stream to show is what it means.
    if (cfg.streaming_scope && !cfg.stream_uri.empty() && !named)
        s.push_back({streaming, true});
    return s;
}

bool Discovery::start(const Endpoint &e, const std::vector<std::string> &interfaces, std::string &why)
{
    e_ = e;
    if (interfaces.empty())
        return true; // no multicast at all unless interfaces are named
    std::vector<NetInterface> found;
    if (!read_interfaces(interfaces, "", found, why))
        return false;
    for (const NetInterface &n : found) {
        // Each interface carries its own copy of the endpoint, to which its MAC scope is added, so
        // a reply shows the MAC of the network it was asked on. The -1 marks a sending socket not
        // yet opened, which stop skips.
        Interface i{n.name, static_cast<int>(if_nametoindex(n.name.c_str())), n.address, -1, e};
        if (i.index == 0 || i.address.empty()) {
            why = "--interface " + n.name + ": no such interface with an IPv4 address";
            return false;
        }
        if (!n.mac.empty())
            i.e.scopes.push_back(mac_scope(n.mac));
        interfaces_.push_back(i);
    }
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kPort);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // SO_REUSEADDR is set before bind, where it takes effect, so that the port can be shared with
    // another program that sets it too. IP_PKTINFO has the kernel report each datagram's
    // interface; without it run would find no index and drop everything.
    if (fd_ < 0 || setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0 ||
        bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        why = std::string("cannot bind UDP port 3702 for WS-Discovery: ") + strerror(errno);
        return false;
    }
    // The interfaces by their addresses (struct ip_mreq): the form every
    // kernel and emulator takes. What is sent goes out through a socket bound
    // to the interface's address, which is what picks the interface for a
    // multicast (no IP_MULTICAST_IF, which qemu-user does not pass on).
    const unsigned char loop = 0;
    for (Interface &i : interfaces_) {
        struct ip_mreq m = {};
        inet_pton(AF_INET, kGroup, &m.imr_multiaddr);
        inet_pton(AF_INET, i.address.c_str(), &m.imr_interface);
        struct sockaddr_in own = {};
        own.sin_family = AF_INET;
        own.sin_addr = m.imr_interface;
        i.send_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Membership belongs to the receiving socket, the loop setting to the sending one: at 0 it
        // keeps our Hello and Bye from being delivered back to this host.
        if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0 || i.send_fd < 0 ||
            bind(i.send_fd, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0 ||
            setsockopt(i.send_fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
            why = "--interface " + i.name + ": cannot join the WS-Discovery group: " + strerror(errno);
            return false;
        }
    }
    announce(true);
    return true;
}

std::string Discovery::xaddrs_for(const Interface &i) const
{
    // An empty or wildcard host is nothing a client could connect to, so the interface's own
    // address stands in and each network is told a different one.
    const std::string host = e_.http_host.empty() || e_.http_host == "0.0.0.0" ? i.address : e_.http_host;
    return "http://" + host + ":" + std::to_string(e_.http_port) + "/onvif/device_service";
}

void Discovery::announce(bool hello)
{
    for (const Interface &i : interfaces_) {
        Writer w;
        // message_ goes up for each interface, not once a round: three interfaces take three
        // numbers. Each gets its own text, as the MAC scope and the XAddrs can differ.
        head(w, hello ? "Hello" : "Bye", "", "urn:schemas-xmlsoap-org:ws:2005:04:discovery", ++message_);
        if (hello) {
            w.open("d:Hello");
            describe(w, i.e, xaddrs_for(i));
            w.close("d:Hello");
        } else {
            w.open("d:Bye").open("a:EndpointReference").leaf("a:Address", e_.address).close("a:EndpointReference");
            w.close("d:Bye");
        }
        const std::string xml = done(w);
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(kPort);
        inet_pton(AF_INET, kGroup, &to.sin_addr);
        (void)!sendto(i.send_fd, xml.data(), xml.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
}

void Discovery::stop()
{
    // Bye goes out first, while the sending sockets are still open. The cleared list and fd_ at -1
    // make a second stop do nothing.
    if (fd_ >= 0)
        announce(false);
    for (Interface &i : interfaces_)
        if (i.send_fd >= 0)
            close(i.send_fd);
    interfaces_.clear();
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

bool Discovery::within_caps(const std::string &source, int64_t now_ms)
{
    // Counts run by whole seconds: 1999 ms is in second 1, 2000 ms in second 2, where they start
    // from 0 again.
    const int64_t second = now_ms / 1000;
    if (all_.second != second)
        all_ = Bucket{second, 0};
    // The global cap first: a table entry is made only for an answer that
    // may go, so at most kAllPerSecond sources a second are added.
    if (all_.count >= kAllPerSecond)
        return false;
    auto it = per_source_.find(source);
    if (it == per_source_.end()) {
        if (per_source_.size() >= 1024) // a bounded table: forget the quiet ones
            for (auto q = per_source_.begin(); q != per_source_.end();)
                q = q->second.second != second ? per_source_.erase(q) : std::next(q);
        it = per_source_.emplace(source, Bucket{second, 0}).first;
    }
    Bucket &b = it->second;
    if (b.second != second)
        b = Bucket{second, 0};
    if (b.count >= kPerSourcePerSecond)
        return false;
    // Both counts go up only when the answer may go, so a source over its own cap uses up nothing
    // of the others' share.
    ++b.count;
    ++all_.count;
    return true;
}

void Discovery::run(int64_t now_ms)
{
    if (fd_ < 0)
        return;
    // Takes datagrams until recvmsg fails, which on an empty queue it does at once instead of
    // waiting. The message header is made anew each time because recvmsg overwrites its lengths.
    for (;;) {
        // One byte over the limit: a datagram that is too long fills it, so n is 8193 and the
        // check below drops it instead of parsing a cut text.
        char data[kMaxDatagram + 1];
        struct sockaddr_in from = {};
        char control[256];
        struct iovec iov = {data, sizeof data};
        struct msghdr msg = {};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT);
        if (n < 0)
            return;
        // The interface it came in on: one named, or it is not heard.
        int index = -1;
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                index = reinterpret_cast<struct in_pktinfo *>(CMSG_DATA(c))->ipi_ifindex;
        const Interface *in = nullptr;
        for (const Interface &i : interfaces_)
            if (i.index == index)
                in = &i;
        if (in == nullptr || static_cast<size_t>(n) > kMaxDatagram)
            continue;
        char source[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
        // Numbered message_ + 1 on trial: the counter moves on only when the answer passes the
        // caps, so dropped ones leave no gaps. The caps are asked last, so datagrams that get no
        // answer do not count towards them.
        const Answer a = answer_datagram(in->e, data, static_cast<size_t>(n), xaddrs_for(*in), message_ + 1);
        if (!a.reply || !within_caps(source, now_ms))
            continue;
        ++message_;
        (void)!sendto(in->send_fd, a.xml.data(), a.xml.size(), 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
    }
}

} // namespace onvif
