// SPDX-License-Identifier: MIT
// xs:duration: a parse either refuses or gives a finite count of seconds of
// 0 or more.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "camera.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    double s = -1;
    if (onvif::parse_duration_s(std::string(reinterpret_cast<const char *>(data), size), s) && !(s >= 0 && isfinite(s)))
        abort();
    return 0;
}
