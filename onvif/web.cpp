// The tuning page: not yet served.
#include "web.h"

#include <microhttpd.h>

namespace onvif {

class Web {};

Web *web_create(Daemon &) { return new Web; }
void web_destroy(Web *web) { delete web; }
void web_attach(Web &, MHD_Daemon *) {}
bool web_request(Web &, MHD_Connection *conn, const std::string &, const std::string &, const std::string &,
                 const std::string &)
{
    static const char kBody[] = "not found\n";
    MHD_Response *r =
        MHD_create_response_from_buffer(sizeof kBody - 1, const_cast<char *>(kBody), MHD_RESPMEM_PERSISTENT);
    const MHD_Result ret = MHD_queue_response(conn, MHD_HTTP_NOT_FOUND, r);
    MHD_destroy_response(r);
    return ret == MHD_YES;
}
void web_event(Web &, const std::string &) {}
int64_t web_timeout_ms(Web &, int64_t) { return -1; }
void web_tick(Web &, int64_t) {}

} // namespace onvif
