// SPDX-License-Identifier: MIT
// isp-onvif's clocks, in milliseconds: the monotonic one for every deadline
// and rate, the wall clock for what clients date (tokens, the system time).
#ifndef QZADV_ONVIF_CLOCK_H
#define QZADV_ONVIF_CLOCK_H

#include <stdint.h>
#include <time.h>

namespace onvif {

inline int64_t clock_ms(clockid_t id)
{
    struct timespec ts;
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
inline int64_t monotonic_ms() { return clock_ms(CLOCK_MONOTONIC); }
inline int64_t wall_ms() { return clock_ms(CLOCK_REALTIME); }

} // namespace onvif

#endif // QZADV_ONVIF_CLOCK_H
