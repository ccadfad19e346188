/* SPDX-License-Identifier: MIT */
// Sunrise and sunset computed on the camera from its latitude and longitude
// (the standard solar equations: NOAA's, after Meeus), for a schedule that
// switches day and night with the sun. The horizon is -0°50' for the sun's
// centre: 34' of refraction and 16' of its radius, as almanacs give it.
// Accurate to about a minute within the polar circles and close to them.
#ifndef QZADV_IO_SUN_H
#define QZADV_IO_SUN_H

#include <stdint.h>

namespace qzio {

struct SunDay {
    enum Kind : uint8_t { kRisesAndSets, kAlwaysUp, kAlwaysDown };
    Kind kind;
    int64_t rise_s, set_s; // seconds since the epoch, UTC; kRisesAndSets only
};

// The solar day at `longitude` (degrees east) around noon of the UTC date
// that starts at `date_s` (a multiple of 86,400): its sunrise before that
// noon and its sunset after it, at `latitude` (degrees north). Outside
// -90..90 or -180..180 it is kAlwaysDown.
SunDay sun_day(int64_t date_s, double latitude, double longitude);

} // namespace qzio

#endif // QZADV_IO_SUN_H
