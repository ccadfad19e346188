// SPDX-License-Identifier: MIT
// Device, Media and Imaging: the operations, their access classes, faults.
#include "service.h"

#include <arpa/inet.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <set>
#include <utility>

#include "clock.h"
#include "discovery.h"
#include "namespaces.h"
#include "system.h"
#include "words.h"
#include "xml.h"

namespace onvif {

namespace {

// Turns a SOAP request into a SoapResult. handle_soap picks the service by the path, finds the
// operation in a table, checks the credentials and the caller's role, and runs the handler with a
// Call. Handlers answer from the configuration or from the settings that refresh_state keeps in
// Daemon. A Set that is to last waits in Daemon's batch after it is applied, until persist writes
// it and save_outcome gives its result; PullMessages waits through pull_outcome. These functions
// share Daemon without a lock, so they must run on one thread, as the poll loop does.
constexpr char kSourceToken[] = "video0";
constexpr char kEncoderToken[] = "vec0";
constexpr char kProfileToken[] = "profile0";
constexpr int64_t kStateTtlMs = 1000; // what the layer said, at most this old
constexpr int64_t kBatchMs = 1000;    // the Sets of a second are written together

// A response or fault's whole document; `events`: with the Event service's
// namespaces too (its topics name them in text).
std::string envelope(const std::string &body, bool events = false)
{
    // The body goes in verbatim, so it must already be XML, and it may use only the prefixes
    // declared here. One that writes tev:, wsnt: or tns1: names needs `events`, or must declare
    // the prefix itself as event_capabilities does.
    std::string e = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope xmlns:env=\"") + ns::kEnv +
                    "\" xmlns:tt=\"" + ns::kTt + "\" xmlns:tds=\"" + ns::kTds + "\" xmlns:trt=\"" + ns::kTrt +
                    "\" xmlns:timg=\"" + ns::kTimg + "\" xmlns:ter=\"" + ns::kTer + "\"";
    if (events)
        e = e + " xmlns:tev=\"" + ns::kTev + "\" xmlns:wsnt=\"" + ns::kWsnt + "\" xmlns:wstop=\"" + ns::kWstop +
            "\" xmlns:wsa=\"" + ns::kWsa10 + "\" xmlns:tns1=\"" + ns::kTns1 + "\" xmlns:qz=\"" + ns::kQz + "\"";
    return e + "><env:Body>" + body + "</env:Body></env:Envelope>\n";
}

struct Fault {
    int status;
    std::string body;
};

// A SOAP 1.2 fault: Code env:Sender or env:Receiver, ONVIF subcodes nested.
SoapResult fault(bool sender, std::initializer_list<const char *> subcodes, const std::string &reason, int status = 0)
{
    Writer w;
    w.open("env:Fault").open("env:Code").leaf("env:Value", sender ? "env:Sender" : "env:Receiver");
    // Each Subcode is opened inside the one before and closed only in the loop below.
    // {"ter:InvalidArgVal", "ter:NoSource"} gives an InvalidArgVal subcode that holds a NoSource
    // subcode, so the order runs from general to particular.
    for (const char *s : subcodes)
        w.open("env:Subcode").leaf("env:Value", s);
    for (size_t i = 0; i < subcodes.size(); ++i)
        w.close("env:Subcode");
    w.close("env:Code").open("env:Reason").open("env:Text").attr("xml:lang", "en").text(reason).close("env:Text");
    w.close("env:Reason").close("env:Fault");
    SoapResult r;
    // A status of 0 means the usual one for the side at fault: 400 for a Sender, 500 for a
    // Receiver. http_fault passes its own, such as 404.
    r.status = status != 0 ? status : sender ? 400 : 500;
    r.body = envelope(w.str());
    return r;
}

// Written out by hand because fault() can only say env:Sender or env:Receiver, while this code
// stands alone and has no subcode.
SoapResult version_mismatch()
{
    Writer w;
    w.open("env:Fault").open("env:Code").leaf("env:Value", "env:VersionMismatch").close("env:Code");
    w.open("env:Reason").open("env:Text").attr("xml:lang", "en").text("only SOAP 1.2 is spoken here");
    w.close("env:Text").close("env:Reason").close("env:Fault");
    SoapResult r;
    r.status = 400;
    r.body = envelope(w.str());
    return r;
}

// Leaves the status and the waiting fields at SoapResult's defaults; hold_for_save then adds to
// such a result when the answer must wait for a write.
SoapResult ok(const std::string &body_xml, bool events = false)
{
    SoapResult r;
    r.body = envelope(body_xml, events);
    return r;
}

// Blames the receiver, hence status 500: the request was in order, but the camera application did
// not answer it.
SoapResult away(const std::string &why) { return fault(false, {"ter:Action"}, why); }

// ONVIF Core's reason for ter:ActionNotSupported, then which operation (the
// words clients such as Home Assistant look for: "not implemented").
SoapResult not_implemented(const std::string &op, const std::string &detail = "")
{
    return fault(false, {"ter:ActionNotSupported"},
                 "Optional Action Not Implemented: " + op + " is not implemented" + (detail.empty() ? "" : ": ") +
                     detail);
}

// What a handler gets for one request. The references point at handle_soap's arguments and at its
// parsed document, so a Call must not outlive the handler; a result that waits carries ids and
// times instead.
struct Call {
    Daemon &d;
    const Node &op;
    const std::string &host; // "http://ADDR:PORT"
    int64_t now;             // the wall clock, s since the epoch
    int64_t now_ms, mono_ms; // the wall clock in ms, the monotonic clock
    const User *user;        // who asks, null for an operation before sign-in
    const std::string &path; // the service's: a pull point's names it
    const std::string &source;
    std::vector<const Node *> scopes; // the envelope, its Body and the operation: their namespace declarations
};

using Handler = SoapResult (*)(Call &);

// Where a pull point's operations are sent: /onvif/pullpoint/ID.
constexpr char kPullPointPath[] = "/onvif/pullpoint/";

// One row of the dispatch tables. `ns` must be one of the ns:: constants themselves, because
// handle_soap compares it by address with what service_ns returns; `name` is compared as text with
// the request's element.
struct Operation {
    const char *ns;
    const char *name;
    Access access;
    Handler run; // null: ActionNotSupported
};

std::string xaddr(const Call &c, const char *service) { return c.host + "/onvif/" + service; }

// A VideoSourceToken of the request, checked.
bool source_ok(const Call &c, const char *ns, SoapResult &r)
{
    // A missing token is refused like a wrong one. On false, `r` holds the whole fault and the
    // caller returns it as it is; on true, `r` is untouched.
    const Node *t = c.op.child(ns, "VideoSourceToken");
    if (t == nullptr || t->text != kSourceToken) {
        r = fault(true, {"ter:InvalidArgVal", "ter:NoSource"}, "no video source of that token; it is video0");
        return false;
    }
    return true;
}

// ---- Device ---------------------------------------------------------------------

SoapResult get_system_date_and_time(Call &c)
{
    // c.now is cut to whole seconds, so the time told is never later than the camera's clock. The
    // start on a whole second relies on this: a token dated with this answer is not older than the
    // start.
    const time_t t = static_cast<time_t>(c.now);
    struct tm tm;
    gmtime_r(&t, &tm);
    Writer w;
    w.open("tds:GetSystemDateAndTimeResponse").open("tds:SystemDateAndTime");
    // NTP while the kernel keeps the clock synchronised: a client then leaves it alone.
    w.leaf("tt:DateTimeType", clock_synchronised() ? "NTP" : "Manual").leaf("tt:DaylightSavings", "false");
    w.open("tt:TimeZone").leaf("tt:TZ", "UTC0").close("tt:TimeZone");
    w.open("tt:UTCDateTime").open("tt:Time");
    w.leaf("tt:Hour", std::to_string(tm.tm_hour)).leaf("tt:Minute", std::to_string(tm.tm_min));
    w.leaf("tt:Second", std::to_string(tm.tm_sec)).close("tt:Time").open("tt:Date");
    // struct tm counts years from 1900 and months from 0: tm_year 125 and tm_mon 0 are written as
    // 2025 and 1. The day of the month already starts at 1.
    w.leaf("tt:Year", std::to_string(tm.tm_year + 1900)).leaf("tt:Month", std::to_string(tm.tm_mon + 1));
    w.leaf("tt:Day", std::to_string(tm.tm_mday)).close("tt:Date").close("tt:UTCDateTime");
    w.close("tds:SystemDateAndTime").close("tds:GetSystemDateAndTimeResponse");
    return ok(w.str());
}

// Shared by GetServices and the Device service's GetServiceCapabilities, so the two agree.
// UsernameToken and HttpDigest describe the checks in handle_soap and must change together with
// them.
void device_capabilities(Writer &w, const char *prefix)
{
    const std::string p(prefix);
    w.open((p + ":Network").c_str())
        .attr("IPFilter", "false")
        .attr("ZeroConfiguration", "false")
        .attr("IPVersion6", "false")
        .attr("DynDNS", "false")
        .close((p + ":Network").c_str());
    w.open((p + ":Security").c_str())
        .attr("TLS1.0", "false")
        .attr("TLS1.1", "false")
        .attr("TLS1.2", "false")
        .attr("OnboardKeyGeneration", "false")
        .attr("AccessPolicyConfig", "false")
        .attr("DefaultAccessPolicy", "true")
        .attr("UsernameToken", "true")
        .attr("HttpDigest", "true")
        .close((p + ":Security").c_str());
    w.open((p + ":System").c_str())
        .attr("DiscoveryResolve", "true")
        .attr("DiscoveryBye", "true")
        .attr("RemoteDiscovery", "false")
        .attr("SystemBackup", "false")
        .attr("SystemLogging", "false")
        .attr("FirmwareUpgrade", "false")
        .close((p + ":System").c_str());
}

void media_capabilities(const Config &cfg, Writer &w)
{
    // SnapshotUri follows the option, as GetSnapshotUri does: with no URI named, media_uri answers
    // that the operation is not implemented.
    w.open("trt:Capabilities").attr("SnapshotUri", cfg.snapshot_uri.empty() ? "false" : "true");
    w.attr("Rotation", "true").attr("VideoSourceMode", "false");
    w.attr("OSD", "false").open("trt:ProfileCapabilities").attr("MaximumNumberOfProfiles", "1");
    w.close("trt:ProfileCapabilities").open("trt:StreamingCapabilities").attr("RTPMulticast", "false");
    w.attr("RTP_TCP", "true").attr("RTP_RTSP_TCP", "true").close("trt:StreamingCapabilities");
    w.close("trt:Capabilities");
}

// Declares its prefix: GetServices's envelope has not the Event service's.
void event_capabilities(Writer &w)
{
    w.open("tev:Capabilities").attr("xmlns:tev", ns::kTev).attr("WSSubscriptionPolicySupport", "false");
    w.attr("WSPullPointSupport", "true").attr("WSPausableSubscriptionManagerInterfaceSupport", "false");
    w.attr("MaxNotificationProducers", "0").attr("MaxPullPoints", std::to_string(Events::kMaxPullPoints));
    w.attr("PersistentNotificationStorage", "false").close("tev:Capabilities");
}

void imaging_capabilities(Call &c, Writer &w)
{
    std::string why;
    // A camera that cannot be read is no fault here, it only makes Presets false. This also runs
    // for GetServices, which can thus answer while the application is away.
    const bool presets = refresh_state(c.d, why) && !c.d.state.profiles.empty();
    w.open("timg:Capabilities").attr("ImageStabilization", "false").attr("Presets", presets ? "true" : "false");
    w.attr("AdaptablePreset", "false").close("timg:Capabilities");
}

// Reads neither the request nor the camera's settings, so the answer is the same for each caller
// apart from the address it reached, and it works while the application is away.
SoapResult get_capabilities(Call &c)
{
    Writer w;
    w.open("tds:GetCapabilitiesResponse").open("tds:Capabilities");
    w.open("tt:Device").leaf("tt:XAddr", xaddr(c, "device_service")).close("tt:Device");
    w.open("tt:Events").leaf("tt:XAddr", xaddr(c, "events_service")).leaf("tt:WSSubscriptionPolicySupport", "false");
    w.leaf("tt:WSPullPointSupport", "true").leaf("tt:WSPausableSubscriptionManagerInterfaceSupport", "false");
    w.close("tt:Events");
    w.open("tt:Imaging").leaf("tt:XAddr", xaddr(c, "imaging_service")).close("tt:Imaging");
    w.open("tt:Media").leaf("tt:XAddr", xaddr(c, "media_service")).open("tt:StreamingCapabilities");
    w.leaf("tt:RTPMulticast", "false").leaf("tt:RTP_TCP", "true").leaf("tt:RTP_RTSP_TCP", "true");
    w.close("tt:StreamingCapabilities").close("tt:Media");
    w.close("tds:Capabilities").close("tds:GetCapabilitiesResponse");
    return ok(w.str());
}

SoapResult get_services(Call &c)
{
    const Node *include = c.op.child(ns::kTds, "IncludeCapability");
    // xs:boolean has two spellings of true, "true" and "1"; anything else, or no element, leaves
    // the capabilities out.
    const bool with = include != nullptr && (include->text == "true" || include->text == "1");
    Writer w;
    w.open("tds:GetServicesResponse");
    const struct {
        const char *ns, *path;
        int minor;
    } services[] = {{ns::kTds, "device_service", 12},
                    {ns::kTrt, "media_service", 12},
                    {ns::kTimg, "imaging_service", 12},
                    {ns::kTev, "events_service", 12}};
    for (const auto &s : services) {
        w.open("tds:Service").leaf("tds:Namespace", s.ns).leaf("tds:XAddr", xaddr(c, s.path));
        if (with) {
            w.open("tds:Capabilities");
            // The addresses are compared, not the texts. This holds because the table above is
            // filled from the same ns:: constants.
            if (s.ns == ns::kTds) {
                // The outer tds:Capabilities is the slot each service has, the inner one the
                // Device service's own element of the same name. The other services fill the slot
                // with an element in their own namespace.
                w.open("tds:Capabilities");
                device_capabilities(w, "tds");
                w.close("tds:Capabilities");
            } else if (s.ns == ns::kTrt) {
                media_capabilities(c.d.cfg, w);
            } else if (s.ns == ns::kTev) {
                event_capabilities(w);
            } else {
                imaging_capabilities(c, w);
            }
            w.close("tds:Capabilities");
        }
        w.open("tds:Version").leaf("tt:Major", "2").leaf("tt:Minor", std::to_string(s.minor)).close("tds:Version");
        w.close("tds:Service");
    }
    w.close("tds:GetServicesResponse");
    return ok(w.str());
}

SoapResult device_service_capabilities(Call &)
{
    Writer w;
    w.open("tds:GetServiceCapabilitiesResponse").open("tds:Capabilities");
    device_capabilities(w, "tds");
    w.close("tds:Capabilities").close("tds:GetServiceCapabilitiesResponse");
    return ok(w.str());
}

SoapResult get_device_information(Call &c)
{
    Writer w;
    w.open("tds:GetDeviceInformationResponse").leaf("tds:Manufacturer", "qzadv_isp");
    w.leaf("tds:Model", c.d.cfg.hardware).leaf("tds:FirmwareVersion", c.d.version);
    // The serial number is the last 12 characters of the uuid, so the uuid must have at least 12.
    // A uuid of 36 characters is cut from position 24, which is its last group.
    w.leaf("tds:SerialNumber", c.d.uuid.substr(c.d.uuid.size() - 12)).leaf("tds:HardwareId", c.d.cfg.hardware);
    w.close("tds:GetDeviceInformationResponse");
    return ok(w.str());
}

// The interfaces isp-onvif serves on: the --interface ones, or the one
// holding the listen address, or, listening on every address, the one the
// request reached.
bool served_interfaces(const Call &c, std::vector<NetInterface> &out, std::string &why)
{
    std::string address = c.d.cfg.listen.substr(0, c.d.cfg.listen.rfind(':'));
    if (address == "0.0.0.0") {
        const size_t from = c.host.find("//") + 2;
        address = c.host.substr(from, c.host.rfind(':') - from);
    }
    return read_interfaces(c.d.cfg.interfaces, address, out, why);
}

SoapResult get_scopes(Call &c)
{
    Writer w;
    w.open("tds:GetScopesResponse");
    std::vector<NetInterface> served;
    std::string why;
    // If the interfaces cannot be read, the scopes are still told, with an empty MAC in place of
    // the first interface's. served[0] relies on read_interfaces giving at least one entry when it
    // returns true.
    const std::string mac = served_interfaces(c, served, why) ? served[0].mac : "";
    for (const Scope &sc : device_scopes(c.d.cfg, mac))
        w.open("tds:Scopes")
            .leaf("tt:ScopeDef", sc.fixed ? "Fixed" : "Configurable")
            .leaf("tt:ScopeItem", sc.uri)
            .close("tds:Scopes");
    w.close("tds:GetScopesResponse");
    return ok(w.str());
}

// An address as tt:IPAddress or tt:NetworkHost wants it: its type, then the
// address or (a host only) the name. What is neither (an IPv6 address with a
// zone, as resolv.conf may hold) is left out.
void write_host(Writer &w, const char *qname, const std::string &host, bool names_allowed)
{
    in_addr v4;
    in6_addr v6;
    // The numeric forms are tried first, so a host name is assumed only for what neither inet_pton
    // accepts, and only where names are allowed.
    const char *type = inet_pton(AF_INET, host.c_str(), &v4) == 1    ? "IPv4"
                       : inet_pton(AF_INET6, host.c_str(), &v6) == 1 ? "IPv6"
                       : names_allowed                               ? "DNS"
                                                                     : nullptr;
    if (type == nullptr)
        return;
    // The element's name follows from the type: "IPv4" gives tt:IPv4Address, "IPv6" gives
    // tt:IPv6Address, and "DNS", the only type that starts with D, gives tt:DNSname.
    const std::string field = std::string("tt:") + (type[0] == 'D' ? "DNSname" : std::string(type) + "Address");
    w.open(qname).leaf("tt:Type", type).leaf(field.c_str(), host).close(qname);
}

SoapResult get_network_interfaces(Call &c)
{
    std::vector<NetInterface> served;
    std::string why;
    // Without the interfaces there is nothing to answer with, so here, unlike in get_scopes,
    // failing to read them is a fault.
    if (!served_interfaces(c, served, why))
        return fault(false, {"ter:Action"}, why);
    Writer w;
    w.open("tds:GetNetworkInterfacesResponse");
    for (const NetInterface &i : served) {
        w.open("tds:NetworkInterfaces").attr("token", i.name).leaf("tt:Enabled", i.up ? "true" : "false");
        if (!i.mac.empty()) { // Info needs a hardware address: a tunnel has none
            w.open("tt:Info").leaf("tt:Name", i.name).leaf("tt:HwAddress", i.mac);
            if (i.mtu != 0)
                w.leaf("tt:MTU", std::to_string(i.mtu));
            w.close("tt:Info");
        }
        // An interface without an IPv4 address is still listed, only without its tt:IPv4 part.
        if (!i.address.empty()) {
            // The same address is written under FromDHCP or Manual, depending on how it was got.
            // The one variable opens and closes the element, so the tags match.
            const char *kind = i.dhcp ? "tt:FromDHCP" : "tt:Manual";
            w.open("tt:IPv4").leaf("tt:Enabled", "true").open("tt:Config").open(kind);
            w.leaf("tt:Address", i.address).leaf("tt:PrefixLength", std::to_string(i.prefix)).close(kind);
            w.leaf("tt:DHCP", i.dhcp ? "true" : "false").close("tt:Config").close("tt:IPv4");
        }
        w.close("tds:NetworkInterfaces");
    }
    w.close("tds:GetNetworkInterfacesResponse");
    return ok(w.str());
}

SoapResult get_hostname(Call &)
{
    Writer w;
    w.open("tds:GetHostnameResponse").open("tds:HostnameInformation").leaf("tt:FromDHCP", "false");
    const std::string name = host_name();
    // An empty name leaves the element out; the answer then tells only that the name does not come
    // from DHCP.
    if (!name.empty())
        w.leaf("tt:Name", name);
    w.close("tds:HostnameInformation").close("tds:GetHostnameResponse");
    return ok(w.str());
}

SoapResult get_dns(Call &)
{
    // Read anew for each request, so a change the system makes to the file shows without a
    // restart.
    const Resolver r = read_resolver("/etc/resolv.conf");
    Writer w;
    w.open("tds:GetDNSResponse").open("tds:DNSInformation").leaf("tt:FromDHCP", "false");
    for (const std::string &d : r.search)
        w.leaf("tt:SearchDomain", d);
    for (const std::string &server : r.servers)
        write_host(w, "tt:DNSManual", server, false);
    w.close("tds:DNSInformation").close("tds:GetDNSResponse");
    return ok(w.str());
}

// The servers are those of the options, not what the system's time service uses. They may be
// names, so write_host is told to allow them; with none configured the answer holds only FromDHCP.
SoapResult get_ntp(Call &c)
{
    Writer w;
    w.open("tds:GetNTPResponse").open("tds:NTPInformation").leaf("tt:FromDHCP", "false");
    for (const std::string &server : c.d.cfg.ntp_servers)
        write_host(w, "tt:NTPManual", server, true);
    w.close("tds:NTPInformation").close("tds:GetNTPResponse");
    return ok(w.str());
}

SoapResult get_network_default_gateway(Call &)
{
    Writer w;
    w.open("tds:GetNetworkDefaultGatewayResponse").open("tds:NetworkGateway");
    // The kernel's IPv4 routing table, read anew for each request, so a route changed since the
    // start is told as it is now.
    for (const std::string &g : read_default_gateways("/proc/net/route"))
        w.leaf("tt:IPv4Address", g);
    w.close("tds:NetworkGateway").close("tds:GetNetworkDefaultGatewayResponse");
    return ok(w.str());
}

// The port of a URI's authority, or the scheme's own (RTSP's 554).
std::string uri_port(const std::string &uri, const char *default_port)
{
    const size_t from = uri.find("//");
    if (from == std::string::npos)
        return default_port;
    const std::string authority = uri.substr(from + 2, uri.find('/', from + 2) - from - 2);
    const size_t colon = authority.rfind(':');
    // A "]" after the last colon means that the colon belongs to an IPv6 address: "[::1]" has no
    // port and gets the default, while "[::1]:8554" gives "8554". A colon with nothing after it
    // gets the default too.
    if (colon == std::string::npos || authority.find(']', colon) != std::string::npos || colon + 1 == authority.size())
        return default_port;
    return authority.substr(colon + 1);
}

SoapResult get_network_protocols(Call &c)
{
    Writer w;
    w.open("tds:GetNetworkProtocolsResponse");
    w.open("tds:NetworkProtocols").leaf("tt:Name", "HTTP").leaf("tt:Enabled", "true");
    // The port the client used to get here, taken from the request's host and not from the listen
    // option, which may have been port 0.
    w.leaf("tt:Port", c.host.substr(c.host.rfind(':') + 1)).close("tds:NetworkProtocols");
    if (c.d.cfg.stream_uri.compare(0, 7, "rtsp://") == 0) {
        w.open("tds:NetworkProtocols").leaf("tt:Name", "RTSP").leaf("tt:Enabled", "true");
        w.leaf("tt:Port", uri_port(c.d.cfg.stream_uri, "554")).close("tds:NetworkProtocols");
    }
    w.close("tds:GetNetworkProtocolsResponse");
    return ok(w.str());
}

SoapResult get_discovery_mode(Call &c)
{
    Writer w;
    w.open("tds:GetDiscoveryModeResponse");
    // Discovery is on only for the --interface options, so their absence is what makes the device
    // not discoverable. The mode cannot be set through the service.
    w.leaf("tds:DiscoveryMode", c.d.cfg.interfaces.empty() ? "NonDiscoverable" : "Discoverable");
    w.close("tds:GetDiscoveryModeResponse");
    return ok(w.str());
}

// Names and levels; a password never leaves the users file.
SoapResult get_users(Call &c)
{
    Writer w;
    w.open("tds:GetUsersResponse");
    for (const User &u : c.d.users)
        w.open("tds:User").leaf("tt:Username", u.name).leaf("tt:UserLevel", role_name(u.role)).close("tds:User");
    w.close("tds:GetUsersResponse");
    return ok(w.str());
}

// ---- Media ------------------------------------------------------------------------

void write_video_source_configuration(Call &c, Writer &w, const char *qname)
{
    // Writes the rotation from c.d.offers and c.d.state, so the caller must have had media_state
    // succeed first; otherwise it would tell old or empty settings.
    w.open(qname).attr("token", kConfigToken).leaf("tt:Name", "video source").leaf("tt:UseCount", "1");
    w.leaf("tt:SourceToken", kSourceToken);
    w.open("tt:Bounds")
        .attr("x", "0")
        .attr("y", "0")
        .attr("width", std::to_string(c.d.cfg.width))
        .attr("height", std::to_string(c.d.cfg.height))
        .close("tt:Bounds");
    w.open("tt:Extension");
    write_rotate(orientation(c.d.offers, c.d.state), w);
    w.close("tt:Extension").close(qname);
}

void write_video_encoder_configuration(Call &c, Writer &w, const char *qname)
{
    // Needs only the configuration, so the encoder operations answer even while the camera
    // application is away. The fixed values, Quality 5, EncodingInterval 1 and profile Main, are
    // told again by GetVideoEncoderConfigurationOptions and must change in both places.
    const Config &cfg = c.d.cfg;
    w.open(qname).attr("token", kEncoderToken).leaf("tt:Name", "the camera's stream").leaf("tt:UseCount", "1");
    w.leaf("tt:Encoding", cfg.encoding).open("tt:Resolution").leaf("tt:Width", std::to_string(cfg.width));
    w.leaf("tt:Height", std::to_string(cfg.height)).close("tt:Resolution").leaf("tt:Quality", "5");
    w.open("tt:RateControl").leaf("tt:FrameRateLimit", std::to_string(cfg.fps)).leaf("tt:EncodingInterval", "1");
    w.leaf("tt:BitrateLimit", "4096").close("tt:RateControl");
    // Two seconds of frames: 25 frames a second give a GovLength of 50. Any other encoding has no
    // block of its own here.
    if (cfg.encoding == "H264")
        w.open("tt:H264")
            .leaf("tt:GovLength", std::to_string(cfg.fps * 2))
            .leaf("tt:H264Profile", "Main")
            .close("tt:H264");
    w.open("tt:Multicast").open("tt:Address").leaf("tt:Type", "IPv4").leaf("tt:IPv4Address", "0.0.0.0");
    w.close("tt:Address").leaf("tt:Port", "0").leaf("tt:TTL", "1").leaf("tt:AutoStart", "false").close("tt:Multicast");
    w.leaf("tt:SessionTimeout", "PT60S").close(qname);
}

// The gate for handlers that use c.d.offers or c.d.state. On true both are filled and recent; on
// false `r` is a complete fault, which the handler returns as it is.
bool media_state(Call &c, SoapResult &r)
{
    std::string why;
    if (!refresh_state(c.d, why)) {
        r = away(why);
        return false;
    }
    return true;
}

void write_profile(Call &c, Writer &w, const char *qname)
{
    // The profile is marked fixed, in line with delete_profile, which refuses to remove it. As the
    // video source part reads the camera's state, media_state must have succeeded before.
    w.open(qname).attr("token", kProfileToken).attr("fixed", "true").leaf("tt:Name", c.d.cfg.name);
    write_video_source_configuration(c, w, "tt:VideoSourceConfiguration");
    write_video_encoder_configuration(c, w, "tt:VideoEncoderConfiguration");
    w.close(qname);
}

SoapResult get_profiles(Call &c)
{
    SoapResult r;
    if (!media_state(c, r))
        return r;
    Writer w;
    w.open("trt:GetProfilesResponse");
    write_profile(c, w, "trt:Profiles");
    w.close("trt:GetProfilesResponse");
    return ok(w.str());
}

SoapResult get_profile(Call &c)
{
    SoapResult r;
    const Node *t = c.op.child(ns::kTrt, "ProfileToken");
    // The token is checked before the camera is asked, so a wrong one is told as such even while
    // the application is away.
    if (t == nullptr || t->text != kProfileToken)
        return fault(true, {"ter:InvalidArgVal", "ter:NoProfile"}, "no profile of that token; it is profile0");
    if (!media_state(c, r))
        return r;
    Writer w;
    w.open("trt:GetProfileResponse");
    write_profile(c, w, "trt:Profile");
    w.close("trt:GetProfileResponse");
    return ok(w.str());
}

SoapResult get_video_sources(Call &c)
{
    SoapResult r;
    if (!media_state(c, r))
        return r;
    Writer w;
    w.open("trt:GetVideoSourcesResponse").open("trt:VideoSources").attr("token", kSourceToken);
    w.leaf("tt:Framerate", std::to_string(c.d.cfg.fps)).open("tt:Resolution");
    w.leaf("tt:Width", std::to_string(c.d.cfg.width)).leaf("tt:Height", std::to_string(c.d.cfg.height));
    w.close("tt:Resolution").open("tt:Imaging");
    // The settings are written twice. The last argument selects the form for tt:Imaging; the
    // Extension's tt:Imaging gets the form that GetImagingSettings answers with.
    write_imaging_settings(c.d.offers, c.d.state, w, "tt", true);
    w.close("tt:Imaging").open("tt:Extension").open("tt:Imaging");
    write_imaging_settings(c.d.offers, c.d.state, w, "tt");
    w.close("tt:Imaging").close("tt:Extension").close("trt:VideoSources").close("trt:GetVideoSourcesResponse");
    return ok(w.str());
}

SoapResult get_video_source_configurations(Call &c)
{
    SoapResult r;
    if (!media_state(c, r))
        return r;
    Writer w;
    w.open("trt:GetVideoSourceConfigurationsResponse");
    write_video_source_configuration(c, w, "trt:Configurations");
    w.close("trt:GetVideoSourceConfigurationsResponse");
    return ok(w.str());
}

bool config_token(Call &c, const char *field, const char *token, SoapResult &r)
{
    // The configuration's token is compared as text, and a missing element is refused like a wrong
    // one. The fault names the one token that works. On false the caller returns `r`.
    const Node *t = c.op.child(ns::kTrt, field);
    if (t == nullptr || t->text != token) {
        r = fault(true, {"ter:InvalidArgVal", "ter:NoConfig"},
                  std::string("no configuration of that token; it is ") + token);
        return false;
    }
    return true;
}

SoapResult get_video_source_configuration(Call &c)
{
    SoapResult r;
    // The order matters: || stops at the first check that fails, so `r` holds that check's fault
    // and a wrong token costs no round trip to the camera.
    if (!config_token(c, "ConfigurationToken", kConfigToken, r) || !media_state(c, r))
        return r;
    Writer w;
    w.open("trt:GetVideoSourceConfigurationResponse");
    write_video_source_configuration(c, w, "trt:Configuration");
    w.close("trt:GetVideoSourceConfigurationResponse");
    return ok(w.str());
}

SoapResult get_video_source_configuration_options(Call &c)
{
    const Config &cfg = c.d.cfg;
    auto range = [](Writer &w, const char *q, uint32_t lo, uint32_t hi) {
        w.open(q).leaf("tt:Min", std::to_string(lo)).leaf("tt:Max", std::to_string(hi)).close(q);
    };
    Writer w;
    w.open("trt:GetVideoSourceConfigurationOptionsResponse").open("trt:Options").attr("MaximumNumberOfProfiles", "1");
    w.open("tt:BoundsRange");
    // Position and size have ranges of a single value, 0 and the configured size.
    // set_video_source_configuration refuses other sizes, so the two must stay in step.
    range(w, "tt:XRange", 0, 0);
    range(w, "tt:YRange", 0, 0);
    range(w, "tt:WidthRange", cfg.width, cfg.width);
    range(w, "tt:HeightRange", cfg.height, cfg.height);
    w.close("tt:BoundsRange").leaf("tt:VideoSourceTokensAvailable", kSourceToken).open("tt:Extension");
    // Turning means 180 degrees only. Mirror is offered as well, since the camera's orient control
    // takes a mirror and a flip flag.
    w.open("tt:Rotate").attr("Reboot", "false").attr("Mirror", "true").leaf("tt:Mode", "OFF").leaf("tt:Mode", "ON");
    w.open("tt:DegreeList").leaf("tt:Items", "180").close("tt:DegreeList").close("tt:Rotate");
    w.close("tt:Extension").close("trt:Options").close("trt:GetVideoSourceConfigurationOptionsResponse");
    return ok(w.str());
}

bool persist_asked(const Node &op, const char *ns)
{
    const Node *f = op.child(ns, "ForcePersistence");
    // No element means yes. Only "false" and "0", the two spellings of xs:boolean's false, keep a
    // Set from being written to the file.
    return f == nullptr || (f->text != "false" && f->text != "0");
}

// A transaction of the operate policy; its refusal a fault of `subcodes`.
SoapResult apply(Call &c, const std::vector<std::string> &lines, std::initializer_list<const char *> subcodes)
{
    const Reply r = c.d.backend->transact(Link::kOperate, lines, false);
    // Called whatever the outcome, so the next read asks the camera again and does not trust the
    // settings from before the attempt. It marks them stale but leaves the contents of c.d.state,
    // which hold_for_save still needs.
    c.d.changed();
    if (r.away)
        return away(r.text);
    // A refusal is about the values the client sent, so it is a Sender fault with the caller's
    // subcodes. Any other failure is the camera's and becomes a Receiver fault.
    if (r.status == QZCTL_REFUSED)
        return fault(true, subcodes, r.text);
    if (r.status != QZCTL_OK)
        return fault(false, {"ter:Action"}, "the ISP failed: " + r.text);
    // An empty body is the sign of success: callers test r.body.empty() and then write the answer
    // themselves.
    return SoapResult{};
}

// The lines that put back, from `s` as it was before a Set, what the Set's
// `lines` changed: the controls they name as `show` gave them, and for
// day/night its settings from a day held by hand, then the mode.
std::vector<std::string> undo_lines(const State &s, const std::vector<std::string> &lines)
{
    std::set<std::string> named;
    // The first word of a line is the control's name. A line without a space is taken whole, as
    // find then gives npos: "orient 1 0" names "orient".
    for (const std::string &l : lines)
        named.insert(l.substr(0, l.find(' ')));
    // A change to either is undone for both, so naming one adds the other before the lines are
    // picked.
    if (named.count("color") != 0 || named.count("saturation") != 0)
        named.insert({"color", "saturation"}); // one record
    std::vector<std::string> undo;
    const bool daynight = named.count("daynight") != 0;
    if (daynight)
        undo.push_back("daynight day");
    // Keeps the order in which `show` gave the lines. With "orient 0 0" shown and a Set of "orient
    // 1 0", the undo is "orient 0 0". A control that was not shown adds nothing, so the undo may
    // be empty; persist allows for that.
    for (const std::string &l : s.shown) {
        const std::string word = l.substr(0, l.find(' '));
        if (named.count(word) != 0)
            undo.push_back(l);
    }
    // Last of all, because the lines before it start from "daynight day" and would otherwise leave
    // day/night on.
    if (daynight && s.mode == "off")
        undo.push_back("daynight off");
    return undo;
}

// A Set to be made lasting: it joins the batch of Sets written together
// (opened by the first, written kBatchMs after it) and is answered once the
// write is done. `profile` the profile to put back too, if the write fails.
SoapResult hold_for_save(Call &c, SoapResult r, const std::vector<std::string> &lines, const std::string &profile = "")
{
    Daemon::Batch &b = c.d.batch;
    // Only the first Set fixes the due time; later ones do not push it back. A Set at 5000 ms
    // opens a batch due at 6000, and one at 5800 joins it and is written at 6000 as well.
    if (b.sets.empty())
        b.due_ms = monotonic_ms() + kBatchMs;
    // Only the names are collected here: the save writes the values in force at that moment, so
    // two Sets of one control need one entry.
    for (const std::string &l : lines)
        b.names.insert(l.substr(0, l.find(' ')));
    // c.d.state is still what the Set was made against: applying it marked the
    // state stale, and nothing has read it again.
    b.sets.push_back({c.d.next_save_id, undo_lines(c.d.state, lines), profile});
    // The id just stored with the Set goes to the waiting answer too, and the counter moves on
    // only now. persist files the outcome under this id and save_outcome looks it up there.
    r.save_id = c.d.next_save_id++;
    r.save_due_ms = b.due_ms;
    return r;
}

SoapResult set_video_source_configuration(Call &c)
{
    SoapResult r;
    const Node *conf = c.op.child(ns::kTrt, "Configuration");
    // A missing Configuration leaves the token null, so one test covers both a missing element and
    // a wrong token.
    const std::string *token = conf != nullptr ? conf->attr("token") : nullptr;
    if (token == nullptr || *token != kConfigToken)
        return fault(true, {"ter:InvalidArgVal", "ter:NoConfig"}, "no configuration of that token; it is vsc0");
    if (!media_state(c, r))
        return r;
    const Node *source = conf->child(ns::kTt, "SourceToken");
    const Node *bounds = conf->child(ns::kTt, "Bounds");
    const std::string *bw = bounds != nullptr ? bounds->attr("width") : nullptr;
    const std::string *bh = bounds != nullptr ? bounds->attr("height") : nullptr;
    // SourceToken and Bounds may be left out, but what is sent must equal the configuration. A
    // client that sends back what it read, changed only in its rotation, therefore passes.
    if ((source != nullptr && source->text != kSourceToken) ||
        (bw != nullptr && *bw != std::to_string(c.d.cfg.width)) ||
        (bh != nullptr && *bh != std::to_string(c.d.cfg.height)))
        return fault(true, {"ter:InvalidArgVal", "ter:ConfigModify"}, "only the orientation can be changed");
    const Node *ext = conf->child(ns::kTt, "Extension");
    // Starts from the orientation now in force, which parse_rotate then alters in place; it gets
    // null when the request has no Rotate element.
    Orientation o = orientation(c.d.offers, c.d.state);
    std::string why;
    if (!parse_rotate(ext != nullptr ? ext->child(ns::kTt, "Rotate") : nullptr, o, why))
        return fault(true, {"ter:InvalidArgVal", "ter:ConfigModify"}, why);
    // The order is mirror, then flip: mirrored but not flipped gives "orient 1 0".
    const std::vector<std::string> lines = {std::string("orient ") + (o.mirror ? "1" : "0") + (o.flip ? " 1" : " 0")};
    r = apply(c, lines, {"ter:InvalidArgVal", "ter:ConfigModify"});
    // A body means that apply returned a fault. Nothing is held for saving then, as the Set did
    // not take effect.
    if (!r.body.empty())
        return r;
    r = ok("<trt:SetVideoSourceConfigurationResponse/>");
    // Media: ForcePersistence "should always be assumed to be true".
    return hold_for_save(c, r, lines);
}

SoapResult get_video_encoder_configurations(Call &c)
{
    Writer w;
    w.open("trt:GetVideoEncoderConfigurationsResponse");
    write_video_encoder_configuration(c, w, "trt:Configurations");
    w.close("trt:GetVideoEncoderConfigurationsResponse");
    return ok(w.str());
}

SoapResult get_video_encoder_configuration(Call &c)
{
    SoapResult r;
    if (!config_token(c, "ConfigurationToken", kEncoderToken, r))
        return r;
    Writer w;
    w.open("trt:GetVideoEncoderConfigurationResponse");
    write_video_encoder_configuration(c, w, "trt:Configuration");
    w.close("trt:GetVideoEncoderConfigurationResponse");
    return ok(w.str());
}

// A URI of the camera's streamer, passed through as configured (it holds
// no credentials: the options refuse one that does).
SoapResult media_uri(Call &c, const std::string &uri, const char *what)
{
    // The response element is made from the request's name: GetStreamUri gives
    // trt:GetStreamUriResponse. This is sound because only a name found in the table leads here.
    const std::string op = c.op.name, response = std::string("trt:") + op + "Response";
    if (uri.empty())
        return not_implemented(op, std::string("the ") + what + " belongs to the camera's streamer: none is named");
    Writer w;
    w.open(response.c_str()).open("trt:MediaUri").leaf("tt:Uri", uri);
    w.leaf("tt:InvalidAfterConnect", "false").leaf("tt:InvalidAfterReboot", "false").leaf("tt:Timeout", "PT0S");
    w.close("trt:MediaUri").close(response.c_str());
    return ok(w.str());
}

SoapResult get_stream_uri(Call &c) { return media_uri(c, c.d.cfg.stream_uri, "stream"); }
SoapResult get_snapshot_uri(Call &c) { return media_uri(c, c.d.cfg.snapshot_uri, "snapshot"); }

// The one encoding as configured: what GetVideoEncoderConfiguration says,
// as ranges of one value each. Nothing of it can be set here.
SoapResult get_video_encoder_configuration_options(Call &c)
{
    const Config &cfg = c.d.cfg;
    auto range = [](Writer &w, const char *q, uint32_t lo, uint32_t hi) {
        w.open(q).leaf("tt:Min", std::to_string(lo)).leaf("tt:Max", std::to_string(hi)).close(q);
    };
    Writer w;
    w.open("trt:GetVideoEncoderConfigurationOptionsResponse").open("trt:Options");
    // Must match the Quality that write_video_encoder_configuration tells.
    range(w, "tt:QualityRange", 5, 5);
    // An encoding other than H264 and JPEG has no element of its own here; the answer then holds
    // the quality range alone.
    const char *kind = cfg.encoding == "H264" ? "tt:H264" : cfg.encoding == "JPEG" ? "tt:JPEG" : nullptr;
    if (kind != nullptr) {
        w.open(kind).open("tt:ResolutionsAvailable").leaf("tt:Width", std::to_string(cfg.width));
        w.leaf("tt:Height", std::to_string(cfg.height)).close("tt:ResolutionsAvailable");
        if (cfg.encoding == "H264")
            range(w, "tt:GovLengthRange", cfg.fps * 2, cfg.fps * 2);
        range(w, "tt:FrameRateRange", cfg.fps, cfg.fps);
        range(w, "tt:EncodingIntervalRange", 1, 1);
        if (cfg.encoding == "H264")
            w.leaf("tt:H264ProfilesSupported", "Main");
        w.close(kind);
    }
    w.close("trt:Options").close("trt:GetVideoEncoderConfigurationOptionsResponse");
    return ok(w.str());
}

// The one profile is fixed: none is made, it is not deleted.
SoapResult create_profile(Call &)
{
    return fault(false, {"ter:Action", "ter:MaxNVTProfiles"}, "the device has one profile, fixed: no other is made");
}

SoapResult delete_profile(Call &c)
{
    // An unknown token and the real one get different faults: the first says there is no such
    // profile, the second that it is fixed.
    const Node *t = c.op.child(ns::kTrt, "ProfileToken");
    if (t == nullptr || t->text != kProfileToken)
        return fault(true, {"ter:InvalidArgVal", "ter:NoProfile"}, "no profile of that token; it is profile0");
    return fault(true, {"ter:Action", "ter:DeletionOfFixedProfile"}, "profile0 is fixed: it is not deleted");
}

SoapResult media_service_capabilities(Call &c)
{
    Writer w;
    w.open("trt:GetServiceCapabilitiesResponse");
    media_capabilities(c.d.cfg, w);
    w.close("trt:GetServiceCapabilitiesResponse");
    return ok(w.str());
}

// ---- Imaging ----------------------------------------------------------------------

SoapResult imaging_service_capabilities(Call &c)
{
    Writer w;
    w.open("timg:GetServiceCapabilitiesResponse");
    imaging_capabilities(c, w);
    w.close("timg:GetServiceCapabilitiesResponse");
    return ok(w.str());
}

SoapResult get_imaging_settings(Call &c)
{
    SoapResult r;
    if (!source_ok(c, ns::kTimg, r) || !media_state(c, r))
        return r;
    Writer w;
    w.open("timg:GetImagingSettingsResponse").open("timg:ImagingSettings");
    write_imaging_settings(c.d.offers, c.d.state, w, "tt");
    w.close("timg:ImagingSettings").close("timg:GetImagingSettingsResponse");
    return ok(w.str());
}

SoapResult set_imaging_settings(Call &c)
{
    SoapResult r;
    if (!source_ok(c, ns::kTimg, r) || !media_state(c, r))
        return r;
    // The element is looked up in the Imaging namespace, after the camera's state was read; the
    // lines below are worked out against that state.
    const Node *settings = c.op.child(ns::kTimg, "ImagingSettings");
    if (settings == nullptr)
        return fault(true, {"ter:InvalidArgVal", "ter:SettingsInvalid"}, "no ImagingSettings");
    std::vector<std::string> lines;
    std::string why;
    // Turns the request into control lines, checked against what the camera offers. A value it
    // does not accept fails the Set as a whole here, before anything is sent.
    if (!imaging_lines(c.d.offers, c.d.state, *settings, lines, why))
        return fault(true, {"ter:InvalidArgVal", "ter:SettingsInvalid"}, why);
    // A request that changes nothing gives no lines; it is answered as done, with no transaction
    // and nothing to save.
    if (!lines.empty()) {
        r = apply(c, lines, {"ter:InvalidArgVal", "ter:SettingsInvalid"});
        if (!r.body.empty())
            return r;
    }
    r = ok("<timg:SetImagingSettingsResponse/>");
    // With ForcePersistence false the Set is in force and answered at once, but no save is asked
    // for. Otherwise the answer waits for the batch, so that a failed write can still be told.
    return !lines.empty() && persist_asked(c.op, ns::kTimg) ? hold_for_save(c, r, lines) : r;
}

SoapResult get_options(Call &c)
{
    SoapResult r;
    if (!source_ok(c, ns::kTimg, r) || !media_state(c, r))
        return r;
    Writer w;
    w.open("timg:GetOptionsResponse").open("timg:ImagingOptions");
    // Needs the state as well as the offers, hence the media_state call above although only
    // options are told.
    write_imaging_options(c.d.offers, c.d.state, w);
    w.close("timg:ImagingOptions").close("timg:GetOptionsResponse");
    return ok(w.str());
}

// No focus to tell of: a status without FocusStatus20, as the schema allows.
SoapResult get_status(Call &c)
{
    SoapResult r;
    // Only the token is checked. The camera is not asked, so this answers while the application is
    // away.
    if (!source_ok(c, ns::kTimg, r))
        return r;
    return ok("<timg:GetStatusResponse><timg:Status/></timg:GetStatusResponse>");
}

SoapResult get_move_options(Call &c)
{
    SoapResult r;
    if (!source_ok(c, ns::kTimg, r))
        return r;
    // No focus: an empty answer, as the standard asks.
    return ok("<timg:GetMoveOptionsResponse><timg:MoveOptions/></timg:GetMoveOptionsResponse>");
}

void write_preset(Writer &w, const char *qname, const std::string &profile)
{
    // The profile's name serves as token and as Name, and set_current_preset looks the token up
    // among the profiles again. Only the profile called "night" gets the type Night.
    w.open(qname).attr("token", profile).attr("type", profile == "night" ? "Night" : "Custom");
    w.leaf("timg:Name", profile).close(qname);
}

SoapResult get_presets(Call &c)
{
    SoapResult r;
    if (!source_ok(c, ns::kTimg, r) || !media_state(c, r))
        return r;
    // The counterpart of Presets="false" in the capabilities: both follow from an empty list of
    // profiles.
    if (c.d.state.profiles.empty())
        return fault(false, {"ter:ActionNotSupported", "ter:NoImagingForSource"}, "the settings have no profiles");
    Writer w;
    w.open("timg:GetPresetsResponse");
    for (const std::string &p : c.d.state.profiles)
        write_preset(w, "timg:Preset", p);
    w.close("timg:GetPresetsResponse");
    return ok(w.str());
}

SoapResult get_current_preset(Call &c)
{
    SoapResult r;
    if (!source_ok(c, ns::kTimg, r) || !media_state(c, r))
        return r;
    Writer w;
    w.open("timg:GetCurrentPresetResponse");
    // A preset is told only while the profile in force is still the one chosen. Otherwise the
    // response is empty, which means that no preset applies; it is not a fault.
    if (!c.d.preset.empty() && c.d.state.profile == c.d.preset)
        write_preset(w, "timg:Preset", c.d.preset);
    w.close("timg:GetCurrentPresetResponse");
    return ok(w.str());
}

SoapResult set_current_preset(Call &c)
{
    SoapResult r;
    if (!source_ok(c, ns::kTimg, r) || !media_state(c, r))
        return r;
    const Node *token = c.op.child(ns::kTimg, "PresetToken");
    // Only a profile that the camera lists gets past this point, so the command below is built
    // from a known name and not from free text.
    if (token == nullptr || !c.d.state.has_profile(token->text))
        return fault(true, {"ter:InvalidArgVal", "ter:NoImagingPreset"}, "no preset of that token");
    // A preset chosen by hand: automatic day/night would switch it away.
    const std::string was = c.d.state.profile;
    if (c.d.state.mode == "auto") {
        const Reply off = c.d.backend->exec(Link::kOperate, "daynight off");
        if (off.away)
            return away(off.text);
    }
    const Reply p = c.d.backend->exec(Link::kOperate, "profile " + token->text);
    // Marks the settings stale once both commands are sent, before the outcome is judged; even a
    // failed profile command may follow a day/night mode that did change.
    c.d.changed();
    if (p.away)
        return away(p.text);
    if (p.status != QZCTL_OK)
        return fault(false, {"ter:Action"}, p.text);
    // Recorded now, so GetCurrentPreset is right before the camera's own event arrives. The hold
    // below names only day/night for the file, and passes the former profile so that a failed
    // write can restore it too.
    c.d.preset = token->text;
    // The file keeps the day/night mode; the profile in force is no setting of it.
    return hold_for_save(c, ok("<timg:SetCurrentPresetResponse/>"), {"daynight off"}, was);
}

// ---- Events ------------------------------------------------------------------------

SoapResult event_service_capabilities(Call &)
{
    Writer w;
    w.open("tev:GetServiceCapabilitiesResponse");
    event_capabilities(w);
    w.close("tev:GetServiceCapabilitiesResponse");
    return ok(w.str(), true);
}

// The topic set as WS-Topics writes it: a tree of the topics' segments,
// each topic's leaf holding its message description.
void write_topic_set(Writer &w)
{
    w.open("wstop:TopicSet");
    std::vector<std::string> open; // the qnames of the segments open
    for (const TopicDef &t : kTopics) {
        std::vector<std::string> path;
        // A topic has at most three segments, and a null name ends a shorter one. The prefix is
        // qz: for the project's own namespace and tns1: for any other.
        for (int i = 0; i < 3 && t.name[i] != nullptr; ++i)
            path.push_back(std::string(strcmp(t.ns[i], ns::kQz) == 0 ? "qz:" : "tns1:") + t.name[i]);
        size_t shared = 0;
        // Counts the leading segments that are already open. The last segment is never counted, so
        // each topic gets a leaf of its own: with a and b open, a/b/d shares two and opens only d.
        // Topics with a common start must be neighbours in kTopics, or the parent would be written
        // twice.
        while (shared < open.size() && shared + 1 < path.size() && open[shared] == path[shared])
            ++shared;
        // Closes the segments that the next topic does not share, the deepest first, as XML
        // nesting requires.
        while (open.size() > shared) {
            w.close(open.back().c_str());
            open.pop_back();
        }
        for (size_t i = shared; i < path.size(); ++i) {
            w.open(path[i].c_str());
            open.push_back(path[i]);
        }
        // The attribute lands on the leaf opened last in the loop above, so nothing may be written
        // between the two.
        w.attr("wstop:topic", "true").open("tt:MessageDescription").attr("IsProperty", t.property ? "true" : "false");
        if (t.source_name != nullptr) {
            w.open("tt:Source").open("tt:SimpleItemDescription").attr("Name", t.source_name);
            w.attr("Type", "tt:ReferenceToken").close("tt:SimpleItemDescription").close("tt:Source");
        }
        w.open("tt:Data").open("tt:SimpleItemDescription").attr("Name", t.data_name).attr("Type", t.data_type);
        w.close("tt:SimpleItemDescription");
        if (t.reason_name != nullptr)
            w.open("tt:SimpleItemDescription")
                .attr("Name", t.reason_name)
                .attr("Type", "xs:string")
                .close("tt:SimpleItemDescription");
        w.close("tt:Data").close("tt:MessageDescription");
        // The leaf is closed at once, so between topics `open` holds only parents that the next
        // topic may share.
        w.close(open.back().c_str());
        open.pop_back();
    }
    // The parents of the last topic are still open here.
    while (!open.empty()) {
        w.close(open.back().c_str());
        open.pop_back();
    }
    w.close("wstop:TopicSet");
}

SoapResult get_event_properties(Call &)
{
    Writer w;
    w.open("tev:GetEventPropertiesResponse");
    w.leaf("tev:TopicNamespaceLocation", "http://www.onvif.org/onvif/ver10/topics/topicns.xml");
    // True because kTopics is a fixed table: the set of topics does not change while the daemon
    // runs.
    w.leaf("wsnt:FixedTopicSet", "true");
    write_topic_set(w);
    w.leaf("wsnt:TopicExpressionDialect", "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet");
    w.leaf("wsnt:TopicExpressionDialect", "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete");
    w.leaf("tev:MessageContentFilterDialect", ""); // none: a single empty URI
    w.leaf("tev:MessageContentSchemaLocation", "http://www.onvif.org/onvif/ver10/schema/onvif.xsd");
    w.close("tev:GetEventPropertiesResponse");
    return ok(w.str(), true);
}

// What the pull points follow, from what the layer holds: by day or by
// night, and dark: the exposure in use at the longest time and the largest
// gain level the exposure setting lets the camera take ("ae auto TIME
// LEVEL" and the forms with one of them fixed; the layer's longest time and
// level 100 while ae is as at start-up). A manual exposure is never judged
// dark: it does not follow the light. Where the ISP's unit of time is not
// known to be µs, the gain alone judges.
Events::Values event_values(const Daemon &d)
{
    Events::Values v;
    v.known = true;
    v.day = !d.state.night;
    v.reason = d.state.switched_reason;
    // The limits used when the camera shows no ae line, or one that is not three words long.
    uint32_t time = d.offers.time_max, level = 100;
    const auto ae = d.state.lines.find("ae");
    const std::vector<std::string> w =
        ae != d.state.lines.end() && !ae->second.empty() ? words(ae->second.back()) : std::vector<std::string>();
    // Three words are the form with two limits: "auto 20000 50" gives time 20000 and level 50.
    // With both in use the scene is dark; at time 10000 it is not, provided the unit is known to
    // be µs.
    if (w.size() == 3) {
        time = static_cast<uint32_t>(strtoul(w[1].c_str(), nullptr, 10));
        level = static_cast<uint32_t>(strtoul(w[2].c_str(), nullptr, 10));
    }
    const bool time_at_most = !d.offers.time_in_us || d.state.time_in_use >= time;
    // No ae line counts as automatic. The limits are reached at "equal or more", as an exposure at
    // its limit cannot follow the light further.
    v.dark = (w.empty() || w[0] != "manual") && time_at_most && d.state.level_in_use >= level;
    return v;
}

// A termination time asked (InitialTerminationTime, Renew's): now plus the
// default when there is none, shortened to the longest; false with why.
bool termination(const Node *asked, int64_t now_ms, int64_t &at, std::string &why)
{
    // Set first, so a missing or blank time returns the default lifetime. When the function
    // returns false, `at` must not be used.
    at = now_ms + Events::kDefaultLifeMs;
    if (asked == nullptr || trimmed(asked->text).empty())
        return true;
    if (!parse_time(asked->text, now_ms, at)) {
        why = "a termination time is an xs:dateTime or an xs:duration of days, hours, minutes and seconds";
        return false;
    }
    // A time equal to now is refused as well, since such a pull point would be gone at once.
    if (at <= now_ms) {
        why = "the termination time has passed";
        return false;
    }
    // Too long a time is shortened without a fault; the client learns the real one from the
    // TerminationTime in the answer.
    at = std::min(at, now_ms + Events::kMaxLifeMs);
    return true;
}

SoapResult create_pull_point(Call &c)
{
    if (c.op.child(ns::kTev, "SubscriptionPolicy") != nullptr)
        return fault(true, {"ter:InvalidArgVal"}, "no subscription policy is taken");
    uint32_t topics = 0;
    std::string why;
    // c.scopes holds the Envelope and the Body. The operation is added to a copy, so that topic
    // prefixes declared on it can be resolved as well.
    std::vector<const Node *> scopes = c.scopes;
    scopes.push_back(&c.op);
    if (!topics_of_filter(c.op.child(ns::kTev, "Filter"), scopes, topics, why))
        return fault(true, {"ter:InvalidArgVal"}, why);
    int64_t expires = 0;
    if (!termination(c.op.child(ns::kTev, "InitialTerminationTime"), c.now_ms, expires, why))
        return fault(true, {"ter:InvalidArgVal"}, why);
    // Requests that are wrong in themselves were refused above; the camera is asked only for one
    // that could succeed.
    if (!refresh_state(c.d, why))
        return away(why);
    // Gives Events the current values before the pull point is made, so that it does not work from
    // those of an earlier tick, or from none when no one was subscribed.
    c.d.events.on_values(event_values(c.d), c.now_ms);
    // c.user may be dereferenced because this operation is not in the kPreAuth class: handle_soap
    // has set the caller.
    const Events::PullPoint *p = c.d.events.create(*c.user, c.source, topics, expires, c.now_ms, why);
    if (p == nullptr)
        return fault(false, {"ter:Action"}, why, 503);
    Writer w;
    w.open("tev:CreatePullPointSubscriptionResponse").open("tev:SubscriptionReference");
    // The id ends the address, and own_pull_point cuts it off again, so both must use
    // kPullPointPath.
    w.leaf("wsa:Address", c.host + kPullPointPath + p->id).close("tev:SubscriptionReference");
    w.leaf("wsnt:CurrentTime", utc_time(c.now_ms)).leaf("wsnt:TerminationTime", utc_time(p->expires_ms));
    w.close("tev:CreatePullPointSubscriptionResponse");
    return ok(w.str(), true);
}

SoapResult subscribe(Call &c)
{
    return not_implemented(c.op.name, "isp-onvif never connects out to an address a client names; "
                                      "CreatePullPointSubscription makes a pull point");
}

// The pull point the request's address names, if it is the caller's.
bool own_pull_point(Call &c, Events::PullPoint *&p, SoapResult &r)
{
    // sizeof counts the closing zero, so 17 characters are cut: "/onvif/pullpoint/ab12" leaves
    // "ab12". The path is known to start with the prefix, as the pull point table is used only for
    // such paths.
    p = c.d.events.find(c.path.substr(sizeof kPullPointPath - 1), c.now_ms);
    if (p == nullptr) {
        r = fault(true, {"ter:InvalidArgVal"}, "no pull point at this address: it expired or was unsubscribed");
        return false;
    }
    // Compared by name and not by pointer: a SIGHUP replaces the list of users, while pull points
    // live on.
    if (p->user != c.user->name) {
        r = fault(true, {"ter:NotAuthorized"}, "this pull point is another user's", 400);
        return false;
    }
    return true;
}

// A pull point's operation, run once the address names a pull point of the caller's.
template <SoapResult (*Run)(Call &, Events::PullPoint &)> SoapResult on_pull_point(Call &c)
{
    Events::PullPoint *p = nullptr;
    SoapResult r;
    return own_pull_point(c, p, r) ? Run(c, *p) : r;
}

SoapResult pull_messages_fault()
{
    // Written out here because fault() has no env:Detail, which is where the client finds the
    // longest Timeout and the largest limit it may ask for.
    Writer w;
    w.open("env:Fault").open("env:Code").leaf("env:Value", "env:Sender").open("env:Subcode");
    w.leaf("env:Value", "ter:InvalidArgVal").close("env:Subcode").close("env:Code");
    w.open("env:Reason").open("env:Text").attr("xml:lang", "en");
    w.text("the Timeout is longer than the longest a PullMessages waits").close("env:Text").close("env:Reason");
    w.open("env:Detail").open("tev:PullMessagesFaultResponse");
    w.leaf("tev:MaxTimeout", duration(static_cast<uint32_t>(Events::kMaxTimeoutMs / 1000)));
    w.leaf("tev:MaxMessageLimit", std::to_string(Events::kMaxMessages));
    w.close("tev:PullMessagesFaultResponse").close("env:Detail").close("env:Fault");
    SoapResult r;
    r.status = 400;
    r.body = envelope(w.str(), true);
    return r;
}

SoapResult pull_messages(Call &c, Events::PullPoint &p)
{
    SoapResult r;
    const Node *timeout = c.op.child(ns::kTev, "Timeout"), *limit = c.op.child(ns::kTev, "MessageLimit");
    double seconds = 0;
    // A Timeout is required: a missing one is refused with the same words as one that cannot be
    // read.
    if (timeout == nullptr || !parse_duration_s(timeout->text, seconds))
        return fault(true, {"ter:InvalidArgVal"}, "a Timeout is an xs:duration of days, hours, minutes and seconds");
    const std::string count = limit != nullptr ? trimmed(limit->text) : std::string();
    // A missing limit counts as empty and is refused too. Ten digits may still exceed the maximum,
    // and a larger number is cut to kMaxMessages below without a fault.
    if (count.empty() || count.size() > 10 || count.find_first_not_of("0123456789") != std::string::npos)
        return fault(true, {"ter:InvalidArgVal"}, "a MessageLimit is a whole number of messages, 0 or more");
    // Compared as floating point before the conversion to int64_t below, so a huge duration is
    // refused here and cannot overflow there.
    if (seconds * 1000 > static_cast<double>(Events::kMaxTimeoutMs))
        return pull_messages_fault();
    r.pull_id = p.id;
    // The new number is stored with the pull point and in the result. An earlier PullMessages
    // still holds its old number, and pull_outcome ends it when the two differ.
    r.pull_waiter = p.waiter = c.d.events.next_waiter(); // one waiting PullMessages: a later one ends it
    r.pull_limit =
        static_cast<uint32_t>(std::min<unsigned long>(strtoul(count.c_str(), nullptr, 10), Events::kMaxMessages));
    // The wait is measured on the monotonic clock, so setting the camera's time neither shortens
    // nor lengthens it. A Timeout of 0 is due at once.
    r.pull_until_ms = c.mono_ms + static_cast<int64_t>(seconds * 1000);
    // If there is something to tell, this replaces `r` with the finished answer. If not, `r` goes
    // back with pull_id and its deadline set, to be tried again later; the return value is not
    // needed here.
    pull_outcome(c.d, r, c.mono_ms, c.now_ms);
    return r;
}

SoapResult renew(Call &c, Events::PullPoint &p)
{
    std::string why;
    int64_t expires = 0;
    // A time that is refused returns before the assignment below, so the pull point keeps its
    // former expiry.
    if (!termination(c.op.child(ns::kWsnt, "TerminationTime"), c.now_ms, expires, why))
        return fault(true, {"ter:InvalidArgVal"}, why);
    // The new time replaces the old one and is not added to it, so a Renew can also shorten a
    // life.
    p.expires_ms = expires;
    Writer w;
    w.open("wsnt:RenewResponse").leaf("wsnt:TerminationTime", utc_time(expires));
    w.leaf("wsnt:CurrentTime", utc_time(c.now_ms)).close("wsnt:RenewResponse");
    return ok(w.str(), true);
}

SoapResult unsubscribe(Call &c, Events::PullPoint &p)
{
    // `p` belongs to Events and must not be used after this call.
    c.d.events.remove(p.id);
    return ok("<wsnt:UnsubscribeResponse/>", true);
}

SoapResult set_synchronization_point(Call &c, Events::PullPoint &p)
{
    c.d.events.initialize(p, c.now_ms);
    return ok("<tev:SetSynchronizationPointResponse/>", true);
}

// The operations of the service addresses, matched by namespace and name together. The search
// keeps the last match, so a pair must be listed only once. The access class decides who may call,
// and applies to rows with a null handler too; a handler in the kPreAuth class gets a null c.user.
const Operation kOperations[] = {
    {ns::kTds, "GetSystemDateAndTime", Access::kPreAuth, get_system_date_and_time},
    {ns::kTds, "GetCapabilities", Access::kPreAuth, get_capabilities},
    {ns::kTds, "GetServices", Access::kPreAuth, get_services},
    {ns::kTds, "GetServiceCapabilities", Access::kPreAuth, device_service_capabilities},
    {ns::kTds, "GetDeviceInformation", Access::kReadSystem, get_device_information},
    {ns::kTds, "GetScopes", Access::kReadSystem, get_scopes},
    {ns::kTds, "GetNetworkInterfaces", Access::kReadSystem, get_network_interfaces},
    {ns::kTds, "GetHostname", Access::kReadSystem, get_hostname},
    {ns::kTds, "GetDNS", Access::kReadSystem, get_dns},
    {ns::kTds, "GetNTP", Access::kReadSystem, get_ntp},
    {ns::kTds, "GetNetworkDefaultGateway", Access::kReadSystem, get_network_default_gateway},
    {ns::kTds, "GetNetworkProtocols", Access::kReadSystem, get_network_protocols},
    {ns::kTds, "GetDiscoveryMode", Access::kReadSystem, get_discovery_mode},
    {ns::kTds, "GetUsers", Access::kReadSystemSecret, get_users},
    // The system owns these, and isp-onvif runs unprivileged: not implemented.
    {ns::kTds, "SetHostname", Access::kWriteSystem, nullptr},
    {ns::kTds, "SetHostnameFromDHCP", Access::kWriteSystem, nullptr},
    {ns::kTds, "SetDNS", Access::kWriteSystem, nullptr},
    {ns::kTds, "SetNTP", Access::kWriteSystem, nullptr},
    {ns::kTds, "SetNetworkInterfaces", Access::kWriteSystem, nullptr},
    {ns::kTds, "SetNetworkDefaultGateway", Access::kWriteSystem, nullptr},
    {ns::kTds, "SetNetworkProtocols", Access::kWriteSystem, nullptr},
    {ns::kTds, "SetDiscoveryMode", Access::kWriteSystem, nullptr},
    {ns::kTds, "SetSystemDateAndTime", Access::kWriteSystem, nullptr},
    {ns::kTds, "SetScopes", Access::kWriteSystem, nullptr},
    {ns::kTds, "AddScopes", Access::kWriteSystem, nullptr},
    {ns::kTds, "RemoveScopes", Access::kWriteSystem, nullptr},
    {ns::kTds, "CreateUsers", Access::kWriteSystem, nullptr},
    {ns::kTds, "DeleteUsers", Access::kWriteSystem, nullptr},
    {ns::kTds, "SetUser", Access::kWriteSystem, nullptr},
    {ns::kTrt, "GetServiceCapabilities", Access::kPreAuth, media_service_capabilities},
    {ns::kTrt, "GetProfiles", Access::kReadMedia, get_profiles},
    {ns::kTrt, "GetProfile", Access::kReadMedia, get_profile},
    {ns::kTrt, "GetVideoSources", Access::kReadMedia, get_video_sources},
    {ns::kTrt, "GetVideoSourceConfigurations", Access::kReadMedia, get_video_source_configurations},
    {ns::kTrt, "GetVideoSourceConfiguration", Access::kReadMedia, get_video_source_configuration},
    {ns::kTrt, "GetVideoSourceConfigurationOptions", Access::kReadMedia, get_video_source_configuration_options},
    {ns::kTrt, "SetVideoSourceConfiguration", Access::kActuate, set_video_source_configuration},
    {ns::kTrt, "GetVideoEncoderConfigurations", Access::kReadMedia, get_video_encoder_configurations},
    {ns::kTrt, "GetVideoEncoderConfiguration", Access::kReadMedia, get_video_encoder_configuration},
    {ns::kTrt, "SetVideoEncoderConfiguration", Access::kActuate, nullptr},
    {ns::kTrt, "GetStreamUri", Access::kReadMedia, get_stream_uri},
    {ns::kTrt, "GetSnapshotUri", Access::kReadMedia, get_snapshot_uri},
    {ns::kTrt, "GetVideoEncoderConfigurationOptions", Access::kReadMedia, get_video_encoder_configuration_options},
    {ns::kTrt, "CreateProfile", Access::kActuate, create_profile},
    {ns::kTrt, "DeleteProfile", Access::kActuate, delete_profile},
    {ns::kTimg, "GetServiceCapabilities", Access::kPreAuth, imaging_service_capabilities},
    {ns::kTimg, "GetImagingSettings", Access::kReadMedia, get_imaging_settings},
    {ns::kTimg, "SetImagingSettings", Access::kActuate, set_imaging_settings},
    {ns::kTimg, "GetOptions", Access::kReadMedia, get_options},
    {ns::kTimg, "GetMoveOptions", Access::kReadMedia, get_move_options},
    {ns::kTimg, "GetPresets", Access::kReadMedia, get_presets},
    {ns::kTimg, "GetCurrentPreset", Access::kReadMedia, get_current_preset},
    {ns::kTimg, "SetCurrentPreset", Access::kActuate, set_current_preset},
    {ns::kTimg, "Move", Access::kActuate, nullptr},
    {ns::kTimg, "Stop", Access::kActuate, nullptr},
    {ns::kTimg, "GetStatus", Access::kReadMedia, get_status},
    {ns::kTev, "GetServiceCapabilities", Access::kPreAuth, event_service_capabilities},
    {ns::kTev, "GetEventProperties", Access::kReadMedia, get_event_properties},
    {ns::kTev, "CreatePullPointSubscription", Access::kReadMedia, create_pull_point},
    {ns::kTev, "AddEventBroker", Access::kWriteSystem, nullptr},
    {ns::kTev, "DeleteEventBroker", Access::kWriteSystem, nullptr},
    {ns::kTev, "GetEventBrokers", Access::kReadSystem, nullptr},
    {ns::kWsnt, "Subscribe", Access::kReadMedia, subscribe},
};

// Sent to a pull point's own address.
const Operation kPullPointOperations[] = {
    {ns::kTev, "PullMessages", Access::kReadMedia, on_pull_point<pull_messages>},
    {ns::kTev, "SetSynchronizationPoint", Access::kReadMedia, on_pull_point<set_synchronization_point>},
    {ns::kTev, "Seek", Access::kReadMedia, nullptr},
    {ns::kWsnt, "Renew", Access::kReadMedia, on_pull_point<renew>},
    {ns::kWsnt, "Unsubscribe", Access::kReadMedia, on_pull_point<unsubscribe>},
};

// Paths are matched exactly, except that anything below the pull point prefix belongs to the Event
// service. The pointer returned is one of the ns:: constants, which handle_soap compares by
// address. Null means that there is no such service.
const char *service_ns(const std::string &path)
{
    if (path == "/onvif/device_service")
        return ns::kTds;
    if (path == "/onvif/media_service")
        return ns::kTrt;
    if (path == "/onvif/imaging_service")
        return ns::kTimg;
    if (path == "/onvif/events_service" || path.compare(0, sizeof kPullPointPath - 1, kPullPointPath) == 0)
        return ns::kTev;
    return nullptr;
}

// The start in wall-clock ms, from the monotonic time since: a clock set
// later does not move it. isp-onvif starts on a whole second, so that a
// client that takes the camera's time from GetSystemDateAndTime (whole
// seconds) never dates a token before it; the second is rounded to.
int64_t started_ms(const Daemon &d, int64_t now_ms, int64_t mono_ms)
{
    // Before the start is recorded there is no earliest time, and no token counts as dated before
    // it.
    if (d.started_mono_ms < 0)
        return INT64_MIN;
    // The 500 turns the cut below into rounding. Started at 20000 on the wall clock and 5000
    // monotonic, asked at 22000 and 7003: 22000 - 2003 + 500 is 20497, cut to 20000. Without it, 3
    // ms of drift would give 19000.
    const int64_t at = now_ms - (mono_ms - d.started_mono_ms) + 500;
    // The second modulus keeps the remainder positive for a time before the epoch, where % alone
    // gives a negative one: -300 goes down to -1000.
    return at - (at % 1000 + 1000) % 1000;
}

SoapResult not_authorized(const std::string &why)
{
    // Status 400 and no challenge, since new HTTP credentials are not being asked for. failed_auth
    // marks the result as a failed sign-in; handle_soap uses it for a bad token and for a role
    // that is not allowed.
    SoapResult r = fault(true, {"ter:NotAuthorized"}, why, 400);
    r.failed_auth = true;
    return r;
}

} // namespace

void Daemon::on_event(const std::string &event)
{
    // Done for each event, whatever it says: the settings held may be old and are read again when
    // next needed.
    changed();
    events.on_layer_event(event, wall_ms());
    // While no one was watching, the application may have been restarted with other controls, so
    // the list of what it offers is dropped too.
    if (event == "lost") {
        offers_valid = false;
        preset.clear();
    } else if (event.compare(0, 16, "changed profile ") == 0) {
        // The 16 characters are "changed profile ", so "changed profile night" makes night the
        // preset. "base" is not a preset and clears it.
        preset = event.substr(16) == "base" ? "" : event.substr(16);
    } else if (event.compare(0, 8, "changed ") == 0 && event.compare(0, 17, "changed daynight ") != 0) {
        preset.clear(); // a setting changed since: the preset no longer matches
    }
}

SoapResult handle_soap(Daemon &d, const std::string &path, const std::string &body, const std::string &host,
                       HttpAuth &http, int64_t now_ms)
{
    const int64_t now = now_ms / 1000;
    const char *ns = service_ns(path);
    // Told before the body is looked at, so a wrong path gives 404 whatever was sent.
    if (ns == nullptr)
        return http_fault(404, "no ONVIF service at " + path +
                                   ": device_service, media_service, imaging_service, events_service");
    if (body.empty()) {
        // A Digest client's first try (curl's) sends no body, awaiting the
        // challenge before it sends one: with no credentials, that is what it gets.
        const User *user = nullptr;
        // Only an empty body without credentials is challenged here. With credentials it goes on
        // to the parser, like any other body.
        if (http.check(user) == HttpCredentials::kNone) {
            SoapResult r = fault(true, {"ter:NotAuthorized"}, "credentials are needed", 401);
            r.challenge = true;
            return r;
        }
    }
    Node doc;
    std::string why;
    const ParseError e = parse(body.data(), body.size(), doc, why);
    if (e != ParseError::kNone)
        return fault(true, {"ter:WellFormed"}, "the request is not well-formed XML: " + why);
    // The parser succeeded, so there is a root element at index 0. SOAP 1.1 is told apart from
    // other wrong roots to give its clients the VersionMismatch code.
    const Node &root = doc.children[0];
    if (root.name == "Envelope" && root.ns == ns::kEnv11)
        return version_mismatch();
    if (root.name != "Envelope" || root.ns != ns::kEnv)
        return fault(true, {"ter:Namespace"}, "not a SOAP 1.2 envelope (" + root.ns + ")");
    const Node *header = root.child(ns::kEnv, "Header");
    const Node *soap_body = root.child(ns::kEnv, "Body");
    if (soap_body == nullptr || soap_body->children.empty())
        return fault(true, {"ter:WellFormed"}, "the envelope has no operation in its Body");
    // Only the first element of the Body is run; any further ones are ignored.
    const Node &op = soap_body->children[0];
    const Operation *found = nullptr;
    bool of_onvif = false;
    const bool pull_point = path.compare(0, sizeof kPullPointPath - 1, kPullPointPath) == 0;
    // Both tables are walked to the end, because of_onvif must learn whether the namespace is
    // known anywhere, while `found` takes only an operation that this address serves.
    for (const Operation &o : kOperations) {
        of_onvif = of_onvif || op.ns == o.ns;
        // WS-BaseNotification's Subscribe is sent to the Event service.
        const bool here = o.ns == ns || (o.ns == ns::kWsnt && ns == ns::kTev);
        if (!pull_point && op.ns == o.ns && op.name == o.name && here)
            found = &o;
    }
    for (const Operation &o : kPullPointOperations) {
        of_onvif = of_onvif || op.ns == o.ns;
        if (pull_point && op.ns == o.ns && op.name == o.name)
            found = &o;
    }
    // Three cases: a namespace in neither table is a Namespace fault, one of another service an
    // UnknownAction. An unknown name in this service's own namespace goes on with `found` null and
    // is told as not implemented after the credentials are checked.
    if (found == nullptr) {
        if (!of_onvif && op.ns != ns::kTt)
            return fault(true, {"ter:Namespace"}, "the namespace " + op.ns + " is not one of this service");
        if (op.ns != ns)
            return fault(true, {"ter:UnknownAction"}, op.name + " is no operation of this service");
    }
    // Every operation but the few ONVIF lets anyone call checks the
    // credentials first, those it does not implement too: a wrong password
    // is told as such wherever it is sent.
    const Access access = found != nullptr ? found->access : Access::kReadSystem;
    const User *caller = nullptr;
    if (access != Access::kPreAuth) {
        // HTTP first, then WS-Security; with neither, a challenge.
        const User *user = nullptr;
        const HttpCredentials hc = http.check(user);
        // Wrong HTTP credentials end the matter, even if a good token came with them. A stale
        // nonce is challenged again but not counted as a failed sign-in, as the password may well
        // be right.
        if (hc == HttpCredentials::kWrong || hc == HttpCredentials::kStale) {
            SoapResult r = fault(true, {"ter:NotAuthorized"}, "the HTTP credentials are not right", 401);
            r.challenge = true;
            r.stale = hc == HttpCredentials::kStale;
            r.failed_auth = hc == HttpCredentials::kWrong;
            return r;
        }
        const User *ws_user = nullptr;
        std::string ws_why;
        // Gathers what the token check needs: the users, the replay and guess records that outlast
        // the request, both clocks, and the start time before which a token is refused.
        TokenCheckIn in(d.users, d.replay, d.guesses, now_ms, http.mono_ms, started_ms(d, now_ms, http.mono_ms),
                        http.turn_held);
        const TokenCheck tc = check_username_token(header, in, ws_user, ws_why);
        // Not an answer yet: only wait_ms is set. The request is to be handled again after that
        // time, so nothing may have been changed before this point.
        if (tc == TokenCheck::kWait) {
            SoapResult r;
            r.wait_ms = in.wait_ms;
            return r;
        }
        if (tc == TokenCheck::kBusy || tc == TokenCheck::kRate) {
            SoapResult r = fault(false, {"ter:NotAuthorized"}, ws_why, 503);
            // The client is told when to try again: after 5 seconds if the check was busy, after 1
            // second if it came too fast.
            r.retry_after_s = tc == TokenCheck::kBusy ? 5 : 1;
            return r;
        }
        if (tc == TokenCheck::kBad)
            return not_authorized(ws_why);
        // Reached only when nothing was wrong, so this is the case of no credentials of either
        // kind.
        if (hc == HttpCredentials::kNone && tc == TokenCheck::kNone) {
            SoapResult r = fault(true, {"ter:NotAuthorized"}, "credentials are needed", 401);
            r.challenge = true;
            return r;
        }
        // If both kinds were good, the HTTP user is the one who acts. Otherwise the token's user
        // does, and one of the two is set here, since having neither was answered above.
        if (user == nullptr)
            user = ws_user;
        // The role is judged only after the sign-in, so the name of the role is told only to
        // someone who proved to hold it.
        if (!allowed(user->role, access))
            return not_authorized(std::string("the ") + role_name(user->role) + " role may not " + op.name);
        caller = user;
    }
    // An unknown name and a row without a handler end alike, and both only after the credentials
    // were accepted.
    if (found == nullptr || found->run == nullptr)
        return not_implemented(op.name);
    // The values must follow the order of Call's fields. `op` and the scopes point into `doc`,
    // which lives until this function returns, long enough for the handler.
    Call c{d, op, host, now, now_ms, http.mono_ms, caller, path, http.source, {&root, soap_body}};
    return found->run(c);
}

SoapResult http_fault(int status, const std::string &reason)
{
    // Status codes below 500 blame the client, the others the device: 404 gives a Sender fault,
    // 503 a Receiver fault.
    return status < 500 ? fault(true, {"ter:InvalidArgs"}, reason, status)
                        : fault(false, {"ter:Action"}, reason, status);
}

int64_t save_due_in(const Daemon &d, int64_t now)
{
    // -1 says that nothing waits, 0 that the write is due, and a positive number the ms left: due
    // at 6000 and asked at 5800 gives 200. persist relies on 0 meaning due.
    if (d.batch.sets.empty())
        return -1;
    return d.batch.due_ms > now ? d.batch.due_ms - now : 0;
}

void persist(Daemon &d, int64_t now)
{
    // Covers both an empty batch (-1) and one not yet due. With INT64_MAX as the time any waiting
    // batch is due, which is how the stop writes it early.
    if (save_due_in(d, now) != 0)
        return;
    Daemon::Batch b;
    // Takes the batch out and leaves an empty one, so the next Set opens a new batch with its own
    // due time.
    std::swap(b, d.batch);
    std::string names;
    for (const std::string &n : b.names)
        names += (names.empty() ? "" : ",") + n;
    // One command writes the named controls of the whole batch, such as "save only
    // daynight,orient"; they succeed or fail together.
    const Reply r = d.backend->exec(Link::kRemote, "save only " + names);
    std::string why;
    if (r.status != QZCTL_OK) {
        // Not in the file: not done. Each Set is undone, the last first.
        why = "the settings could not be saved, so the Set was undone: " + r.text;
        // Each undo restores what held just before its own Set, so the order must be reversed. For
        // a control set from A to B and then to C, the last undo puts back B and the first one A.
        for (auto set = b.sets.rbegin(); set != b.sets.rend(); ++set) {
            Reply u;
            u.status = QZCTL_OK;
            // With no lines to undo the step counts as done, and the profile is still put back. If
            // the lines fail, the profile is left alone and the failure is logged.
            if (!set->undo.empty())
                u = d.backend->transact(Link::kOperate, set->undo, false);
            if (u.status == QZCTL_OK && !set->profile.empty())
                u = d.backend->exec(Link::kOperate, "profile " + set->profile);
            if (u.status != QZCTL_OK)
                fprintf(stderr, "isp-onvif: a Set not saved could not be undone whole: %s\n", u.text.c_str());
        }
        // The undo changed the camera again, so the settings held are stale, and no preset can be
        // said to hold.
        d.changed();
        d.preset.clear();
        fprintf(stderr, "isp-onvif: %s\n", why.c_str());
    }
    // Each Set of the batch gets the same outcome under its id; an empty text means that it was
    // saved.
    for (const Daemon::Batch::Set &set : b.sets)
        d.saved[set.id] = why;
}

// The layer's machine forms, fetched again when the events said they
// changed: show and show in-use (and what the caller adds) in one round trip.
bool refresh_state_with(Daemon &d, std::string &why, const std::string &also, Reply &also_reply)
{
    // The control list is read once and kept until the application is lost or a read of the
    // settings fails. It must come before the state, whose use depends on it.
    if (!d.offers_valid) {
        const Reply list = d.backend->exec(Link::kOperate, "list machine");
        if (list.status != QZCTL_OK || !parse_offers(list.text, d.offers)) {
            why = list.away ? list.text : "the camera application's control list could not be read";
            d.away = list.away;
            return false;
        }
        d.offers_valid = true;
    }
    // Within a second of the last read nothing is fetched, except for the caller's own extra
    // command. An event that marks the state stale ends this at once.
    if (d.state_valid && monotonic_ms() - d.state_time <= kStateTtlMs) {
        if (!also.empty())
            also_reply = d.backend->exec(Link::kOperate, also);
        return true;
    }
    std::vector<std::string> asked = {"show", "show in-use"};
    if (!also.empty())
        asked.push_back(also);
    // The replies stand in the order asked: 0 for show, 1 for show in-use, 2 for the extra command
    // if there is one.
    const std::vector<Reply> got = d.backend->exec_each(Link::kOperate, asked);
    const Reply &show = got[0], &in_use = got[1];
    if (show.status != QZCTL_OK || in_use.status != QZCTL_OK || !parse_state(show.text, in_use.text, d.state)) {
        why = show.away || in_use.away ? (show.away ? show.text : in_use.text)
                                       : "the camera application's settings could not be read";
        d.away = show.away || in_use.away;
        // The control list is dropped as well, so the next call starts over from the beginning in
        // case the application was replaced.
        d.offers_valid = false;
        return false;
    }
    if (!also.empty())
        also_reply = got[2];
    d.state_valid = true;
    d.state_time = d.in_use_time = monotonic_ms();
    return true;
}

bool refresh_state(Daemon &d, std::string &why)
{
    Reply unused;
    return refresh_state_with(d, why, std::string(), unused);
}

bool refresh_in_use(Daemon &d, std::string &why)
{
    // The values in use are merged into an existing state, so without a valid one the full read
    // has to be done.
    if (!d.offers_valid || !d.state_valid)
        return refresh_state(d, why);
    // Here a read exactly 1000 ms old is already too old, so a tick that comes each 1000 ms does
    // not skip a turn.
    if (monotonic_ms() - d.in_use_time < kStateTtlMs)
        return true; // read this second already
    const Reply in_use = d.backend->exec(Link::kOperate, "show in-use");
    if (in_use.status != QZCTL_OK || !parse_in_use(in_use.text, d.state)) {
        why = in_use.away ? in_use.text : "the camera application's values in use could not be read";
        d.away = in_use.away;
        // Forces a full read the next time, as the parse may have left the state half changed.
        d.state_valid = false;
        return false;
    }
    d.in_use_time = monotonic_ms();
    return true;
}

bool pull_outcome(Daemon &d, SoapResult &held, int64_t mono_ms, int64_t wall_ms)
{
    // Looked up by id at each try and not kept as a pointer, because the pull point may expire or
    // be unsubscribed while the request waits.
    Events::PullPoint *p = d.events.find(held.pull_id, wall_ms);
    if (p == nullptr) {
        held = fault(true, {"ter:InvalidArgVal"}, "no pull point at this address: it expired or was unsubscribed");
        return true;
    }
    // Messages are not taken for a request that was superseded; they stay for the newer one, and
    // this one is answered at once with none.
    const bool superseded = p->waiter != held.pull_waiter;
    std::vector<EventMessage> messages;
    if (!superseded)
        messages = d.events.take(*p, held.pull_limit, wall_ms);
    // Still waiting: nothing to tell and time left. `held` is unchanged, so the same call can be
    // made again later.
    if (messages.empty() && !superseded && mono_ms < held.pull_until_ms)
        return false;
    Writer w;
    w.open("tev:PullMessagesResponse").leaf("tev:CurrentTime", utc_time(wall_ms));
    w.leaf("tev:TerminationTime", utc_time(p->expires_ms));
    for (const EventMessage &m : messages)
        write_notification(w, m);
    w.close("tev:PullMessagesResponse");
    // Replaces the whole result, its waiting fields included, so `held` is no longer a waiting
    // request. Its limit and deadline had to be used before this.
    held = ok(w.str(), true);
    return true;
}

int64_t events_tick(Daemon &d, int64_t mono_ms, int64_t wall_ms)
{
    // Expired pull points go first, so that the count below does not keep the camera being read
    // for clients that are gone.
    d.events.expire(wall_ms);
    if (d.events.count() == 0)
        return -1; // no one asks: the camera is not read for them
    if (mono_ms >= d.values_due_ms) {
        // Set before the read, so a camera that cannot be read is also tried only once a second.
        // At 7200 the next is due at 8200, and a call at 7900 returns 300.
        d.values_due_ms = mono_ms + 1000;
        std::string why;
        if (refresh_in_use(d, why)) // the page's second reads them too: once for both
            d.events.on_values(event_values(d), wall_ms);
    }
    return d.values_due_ms - mono_ms;
}

bool save_outcome(Daemon &d, uint64_t id, SoapResult &r)
{
    const auto at = d.saved.find(id);
    // No entry means that the batch has not been written yet, so the answer keeps waiting.
    if (at == d.saved.end())
        return false;
    // `r` already holds the success answer, and only a failed write replaces it with a fault.
    if (!at->second.empty())
        r = fault(false, {"ter:Action"}, at->second);
    // An outcome can be taken only once; a second call with the same id would return false.
    d.saved.erase(at);
    return true;
}

} // namespace onvif
