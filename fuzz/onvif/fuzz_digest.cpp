// SPDX-License-Identifier: MIT
// An HTTP Digest Authorization header, checked again after libmicrohttpd
// refused it: the check reads only the header, and an answer right for one
// password is wrong for another.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "auth.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool md5 = data[0] % 2 == 0;
    const std::string header(reinterpret_cast<const char *>(data) + 1, size - 1);
    const bool right = onvif::digest_answer_right(header, "POST", "/onvif/imaging_service", "isp-onvif", "secret", md5);
    if (right && onvif::digest_answer_right(header, "POST", "/onvif/imaging_service", "isp-onvif", "secreT", md5))
        abort();
    return 0;
}
