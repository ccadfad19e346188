// SPDX-License-Identifier: MIT
// The Event service driven by a script of requests and layer events against
// one daemon, its pull points kept from request to request. The input is
// records split at NUL: a record's first byte picks where it goes (the
// Event service, the pull point made Nth, an address no pull point has, or
// the layer's event feed), who asks and how far the clocks move; the rest
// is the body or the event line. Every answer must be a well-formed
// document, a waiting PullMessages must be answered by its Timeout, and no
// limit may be passed.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "camera_replies.h"
#include "service.h"
#include "xml.h"

namespace {

void check(const onvif::SoapResult &r)
{
    onvif::Node doc;
    std::string why;
    if (onvif::parse(r.body.data(), r.body.size(), doc, why) != onvif::ParseError::kNone)
        abort();
}

// The pull points' paths, from the answers that made them.
void remember(const onvif::SoapResult &r, std::vector<std::string> &paths)
{
    const size_t at = r.body.find("/onvif/pullpoint/");
    if (at != std::string::npos && r.body.find("CreatePullPointSubscriptionResponse") != std::string::npos)
        paths.push_back(r.body.substr(at, 17 + 16));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    onvif_fuzz::Camera camera;
    onvif::Daemon d;
    d.backend = &camera;
    d.users = {{"admin", onvif::Role::kAdministrator, "adm1n"}, {"viewer", onvif::Role::kUser, "v1ew"}};
    d.uuid = "urn:uuid:6b0e2d41-937a-5c52-8f1d-275ba3600c9e";
    d.version = "1";
    int64_t wall = 1797840000000, mono = 1000000;
    std::vector<std::string> paths;
    for (size_t at = 0; at < size;) {
        const uint8_t *end = static_cast<const uint8_t *>(memchr(data + at, 0, size - at));
        const size_t len = end != nullptr ? static_cast<size_t>(end - (data + at)) : size - at;
        if (len == 0) {
            ++at;
            continue;
        }
        const unsigned pick = data[at];
        const std::string body(reinterpret_cast<const char *>(data) + at + 1, len - 1);
        at += len + 1;
        // The clocks move by 0, 1, 10 or 100 s.
        const int64_t step = (pick >> 6) == 0 ? 0 : (pick >> 6) == 1 ? 1000 : (pick >> 6) == 2 ? 10000 : 100000;
        wall += step;
        mono += step;
        const unsigned where = pick & 7;
        if (where == 7) { // the layer's feed
            d.on_event(body);
            d.events.flush(wall);
            onvif::events_tick(d, mono, wall);
            continue;
        }
        std::string path = "/onvif/events_service";
        if (where >= 1 && where <= 5)
            path = paths.empty() ? "/onvif/pullpoint/0000000000000000" : paths[(where - 1) % paths.size()];
        else if (where == 6)
            path = "/onvif/pullpoint/ffffffffffffffff";
        const unsigned who = pick >> 3 & 3;
        onvif::HttpAuth http;
        http.mono_ms = mono;
        http.source = who == 3 ? "10.0.0.2" : "10.0.0.1";
        http.check = [&](const onvif::User *&user) {
            if (who == 0)
                return onvif::HttpCredentials::kNone;
            user = &d.users[who == 1 ? 0 : 1];
            return onvif::HttpCredentials::kOk;
        };
        onvif::SoapResult r = onvif::handle_soap(d, path, body, "http://127.0.0.1:80", http, wall);
        if (!r.pull_id.empty()) {
            // Held: answered at its Timeout at the latest.
            if (r.pull_until_ms - mono > onvif::Events::kMaxTimeoutMs)
                abort();
            if (!onvif::pull_outcome(d, r, r.pull_until_ms, wall))
                abort();
        }
        check(r);
        remember(r, paths);
        if (d.events.count() > onvif::Events::kMaxPullPoints)
            abort();
        for (const auto &p : d.events.points())
            if (p.queue.size() > onvif::Events::kQueue)
                abort();
        d.changed();
    }
    return 0;
}
