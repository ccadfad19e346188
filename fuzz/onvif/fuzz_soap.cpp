// SPDX-License-Identifier: MIT
// SOAP requests through the services and the mapping, against a stand-in for
// the camera that answers as the layer does. The first byte picks the
// service, what the HTTP layer says of the request's credentials and whether
// a Set's write fails; the rest is the body. Every answer must be a
// well-formed document, a held Set's too.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "camera_replies.h"
#include "service.h"
#include "xml.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static onvif_fuzz::Camera camera;
    static onvif::Daemon d;
    if (d.backend == nullptr) {
        d.backend = &camera;
        d.users = {{"admin", onvif::Role::kAdministrator, "adm1n"}, {"viewer", onvif::Role::kUser, "v1ew"}};
        d.uuid = "urn:uuid:6b0e2d41-937a-5c52-8f1d-275ba3600c9e";
        d.version = "1";
    }
    if (size == 0)
        return 0;
    static const char *const kPaths[] = {"/onvif/device_service", "/onvif/media_service", "/onvif/imaging_service"};
    const unsigned pick = data[0];
    onvif::HttpAuth http;
    http.check = [&](const onvif::User *&user) {
        switch (pick / 3 % 4) {
        case 0:
            return onvif::HttpCredentials::kNone;
        case 1:
            user = &d.users[0];
            return onvif::HttpCredentials::kOk;
        case 2:
            user = &d.users[1];
            return onvif::HttpCredentials::kOk;
        default:
            return onvif::HttpCredentials::kWrong;
        }
    };
    const std::string body(reinterpret_cast<const char *>(data) + 1, size - 1);
    onvif::SoapResult r = onvif::handle_soap(d, kPaths[pick % 3], body, "http://127.0.0.1:80", http, 1797840000000);
    if (r.wait_ms > 0) {
        // A wrong password waits its name's turn of the guess bound: the
        // server asks again then, as here, and that answer is checked.
        http.turn_held = true;
        http.mono_ms = r.wait_ms;
        r = onvif::handle_soap(d, kPaths[pick % 3], body, "http://127.0.0.1:80", http, 1797840000000);
        if (r.wait_ms > 0)
            abort(); // a turn held is taken
    }
    if (r.save_id != 0) {
        camera.save_fails = (pick & 0x80) != 0;
        onvif::persist(d, r.save_due_ms);
        if (!onvif::save_outcome(d, r.save_id, r))
            abort(); // written when due
    }
    onvif::Node doc;
    std::string why;
    if (onvif::parse(r.body.data(), r.body.size(), doc, why) != onvif::ParseError::kNone)
        abort();
    d.changed(); // the next request reads the camera afresh
    return 0;
}
