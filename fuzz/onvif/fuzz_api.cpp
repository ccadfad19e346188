// SPDX-License-Identifier: MIT
// The tuning page's /api/ request bodies: a refusal is a JSON answer with a
// status of 400 or more; an acceptance holds only lines without control
// characters, and a profile name of letters, digits, '_' and '-'.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "web.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const char *path = data[0] % 2 == 0 ? "/api/set" : "/api/profile";
    const std::string body(reinterpret_cast<const char *>(data) + 1, size - 1);
    onvif::ApiLines in;
    int status = 0;
    std::string json;
    if (!onvif::parse_api_body(path, body, in, status, json)) {
        if (status < 400 || json.empty() || json[0] != '{')
            abort();
        return 0;
    }
    for (const std::string &l : in.lines)
        for (const char c : l)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                abort();
    for (const char c : in.name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            abort();
    return 0;
}
