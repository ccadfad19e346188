/* SPDX-License-Identifier: MIT */
// isp-onvif's options: from the command line, or a config file of the same
// options one a line ("connect /run/camera/isp.sock"), read by the same code.
#ifndef QZADV_ONVIF_CONFIG_H
#define QZADV_ONVIF_CONFIG_H

#include <stdint.h>

#include <string>
#include <vector>

namespace onvif {

struct Config {
    std::string connect;                  // the control socket
    std::string listen = "0.0.0.0:80";    // ADDR:PORT; port 0 picks one, printed
    std::string users;                    // the users file
    std::string name = "camera";          // the device's name, in its scopes
    std::string hardware = "qzadv-isp";   // the hardware, in its scopes and information
    std::string location;                 // a location scope, when given
    std::string stream_uri;               // GetStreamUri's answer, when given
    std::string snapshot_uri;             // GetSnapshotUri's answer, when given
    std::vector<std::string> ntp_servers; // GetNTP's answer: the servers the system is set to use
    bool streaming_scope = true;          // announce the Streaming profile scope when a stream URI is given
    std::string user;                     // NAME or UID:GID to run as once bound
    std::vector<std::string> interfaces;  // WS-Discovery only on these; none: no discovery
    std::vector<std::string> scopes;      // further scopes (a Profile scope, when the device meets one)
    uint32_t width = 1920, height = 1080, fps = 25;
    std::string encoding = "H264";
    bool digest_md5 = true;          // HTTP Digest with MD5 (every client's); SHA-256 alone otherwise
    uint32_t nonce_lifetime_s = 300; // how long a Digest nonce is good for
    std::string web_root;            // the tuning page's files; empty: the ones built in
    // The origins the page is reached by besides the addresses isp-onvif
    // serves on (a name: "http://camera.local"), for its changes' Origin check.
    std::vector<std::string> origins;
    bool check_only = false; // --check-config: say what would be done, and exit
};

// Reads argv (or, with --config FILE, that file too): false with the message
// ("--video: ...", "FILE:LINE: ...").
bool parse_config(int argc, char **argv, Config &c, std::string &why);
const char *usage();
// "http://HOST:PORT" of an http or https URI whose host and port hold only
// letters, digits and ".-:[]", or empty: what may go into a page's header.
std::string origin_of(const std::string &uri);

} // namespace onvif

#endif // QZADV_ONVIF_CONFIG_H
