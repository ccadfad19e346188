// The tuning page and its JSON API, on isp-onvif's HTTP server at "/".
#ifndef QZADV_ONVIF_WEB_H
#define QZADV_ONVIF_WEB_H

#include <stdint.h>

#include <string>

struct MHD_Connection;
struct MHD_Daemon;

namespace onvif {

struct Daemon;
class Web;

Web *web_create(Daemon &d);
void web_destroy(Web *web);
void web_attach(Web &web, MHD_Daemon *mhd);
// A request outside /onvif/: true when it was answered (or its stream held).
bool web_request(Web &web, MHD_Connection *conn, const std::string &url, const std::string &method,
                 const std::string &body, const std::string &source);
// The layer's change events, for the event streams.
void web_event(Web &web, const std::string &event);
int64_t web_timeout_ms(Web &web, int64_t now_ms);
void web_tick(Web &web, int64_t now_ms);

} // namespace onvif

#endif // QZADV_ONVIF_WEB_H
