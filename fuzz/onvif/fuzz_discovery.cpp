// SPDX-License-Identifier: MIT
// WS-Discovery datagrams: an answer, when there is one, is well-formed.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "discovery.h"
#include "xml.h"

// Hands each input, as one datagram, to the discovery code with a fixed endpoint, and aborts if a
// reply it gives does not parse as XML.
extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static onvif::Endpoint e;
    // The endpoint is static, so it is filled on the first input and reused afterwards.
    if (e.address.empty()) {
        e.address = "urn:uuid:6b0e2d41-937a-5c52-8f1d-275ba3600c9e";
        e.scopes = {"onvif://www.onvif.org/name/camera", "onvif://www.onvif.org/hardware/qz1234"};
    }
    const onvif::Answer a =
        onvif::answer_datagram(e, reinterpret_cast<const char *>(data), size, "http://10.0.0.1:80/onvif", 1);
    onvif::Node doc;
    std::string why;
    if (a.reply && onvif::parse(a.xml.data(), a.xml.size(), doc, why) != onvif::ParseError::kNone)
        abort();
    return 0;
}
