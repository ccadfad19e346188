/* SPDX-License-Identifier: MIT */
// The tuning page and its JSON API, on isp-onvif's HTTP server at "/": the
// page's files (built in, gzip-served), /api/ over the control socket with
// the users file's roles, the change events as Server-Sent Events, and the
// dusk history (the gain level once a second for an hour).
#ifndef QZADV_ONVIF_WEB_H
#define QZADV_ONVIF_WEB_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

struct MHD_Connection;

namespace onvif {

struct Daemon;
struct HttpAuth;
class Web;

// What the HTTP layer does for the page: check the request's Digest, and
// answer with a challenge.
struct WebHttp {
    HttpAuth *auth;
    std::string source; // the client's address, for the back-off
    std::string served; // "http://ADDR:PORT", the address the client reached: a change's Origin
    std::function<bool(const std::string &body, bool stale)> challenge; // 401
};

Web *web_create(Daemon &d);
void web_destroy(Web *web);
// A request outside /onvif/: false when the connection is to be closed.
bool web_request(Web &web, MHD_Connection *conn, const std::string &url, const std::string &method,
                 const std::string &body, WebHttp &http);
// The layer's change events, for the event streams.
void web_event(Web &web, const std::string &event);
// Ends the event streams, before the HTTP server stops.
void web_close_streams(Web &web);
int64_t web_timeout_ms(Web &web, int64_t now_ms);
// Once a second: the dusk history's sample; the values in use for open pages.
void web_tick(Web &web, int64_t now_ms);

// {"message": TEXT}, as every refusal of the API answers.
std::string json_message(const std::string &text);

// An /api/ request's body, checked and turned into the layer's lines (for
// the fuzz harness too): false with the status and JSON answer of a refusal.
struct ApiLines {
    std::vector<std::string> lines;
    bool try_only = false;
    std::string name; // /api/profile's
};
bool parse_api_body(const std::string &path, const std::string &body, ApiLines &out, int &status, std::string &json);

} // namespace onvif

#endif // QZADV_ONVIF_WEB_H
