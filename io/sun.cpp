// SPDX-License-Identifier: MIT
// The sun's declination and the equation of time from the Julian century
// (NOAA's solar calculator), then the hour angle of the -0°50' horizon,
// found again at each event's own time until it settles.
#include "sun.h"

#include <math.h>

namespace qzio {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kZenith = 90.0 + 50.0 / 60.0; // degrees: the sun's centre at -0°50'

double rad(double deg) { return deg * kPi / 180.0; }
double deg(double r) { return r * 180.0 / kPi; }

struct SunAt {
    double declination; // radians
    double eot_min;     // the equation of time, minutes
};

// At `t_s` seconds since the epoch.
SunAt sun_at(double t_s)
{
    const double jd = t_s / 86400.0 + 2440587.5;
    const double T = (jd - 2451545.0) / 36525.0; // Julian centuries since J2000
    const double L0 = fmod(280.46646 + T * (36000.76983 + T * 0.0003032), 360.0);
    const double M = 357.52911 + T * (35999.05029 - 0.0001537 * T);
    const double e = 0.016708634 - T * (0.000042037 + 0.0000001267 * T);
    const double C = sin(rad(M)) * (1.914602 - T * (0.004817 + 0.000014 * T)) +
                     sin(rad(2 * M)) * (0.019993 - 0.000101 * T) + sin(rad(3 * M)) * 0.000289;
    const double omega = 125.04 - 1934.136 * T;
    const double lambda = L0 + C - 0.00569 - 0.00478 * sin(rad(omega)); // apparent longitude
    const double eps0 = 23.0 + (26.0 + (21.448 - T * (46.815 + T * (0.00059 - T * 0.001813))) / 60.0) / 60.0;
    const double eps = eps0 + 0.00256 * cos(rad(omega)); // obliquity, corrected
    const double y = tan(rad(eps) / 2) * tan(rad(eps) / 2);
    const double eot =
        4.0 * deg(y * sin(2 * rad(L0)) - 2 * e * sin(rad(M)) + 4 * e * y * sin(rad(M)) * cos(2 * rad(L0)) -
                  0.5 * y * y * sin(4 * rad(L0)) - 1.25 * e * e * sin(2 * rad(M)));
    return SunAt{asin(sin(rad(eps)) * sin(rad(lambda))), eot};
}

// The hour angle of the horizon, degrees: below 0 the sun stays up all day,
// above 180 it stays down.
double hour_angle(double latitude, double declination)
{
    const double c =
        (cos(rad(kZenith)) - sin(rad(latitude)) * sin(declination)) / (cos(rad(latitude)) * cos(declination));
    return c < -1.0 ? -1.0 : c > 1.0 ? 181.0 : deg(acos(c));
}

} // namespace

SunDay sun_day(int64_t date_s, double latitude, double longitude)
{
    SunDay out{SunDay::kAlwaysDown, 0, 0};
    if (!(latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0))
        return out;
    // Four minutes a degree: noon comes earlier to the east.
    const double noon = static_cast<double>(date_s) + 43200.0 - longitude * 240.0;
    const double at_noon = hour_angle(latitude, sun_at(noon).declination);
    if (at_noon < 0.0 || at_noon > 180.0) {
        out.kind = at_noon < 0.0 ? SunDay::kAlwaysUp : SunDay::kAlwaysDown;
        return out;
    }
    double event[2];
    for (int side = 0; side < 2; ++side) {
        // The sun's place at the event's own time: settled within a second
        // after three or four rounds. Near a polar day's edge the hour angle
        // is held at its ends.
        double t = noon;
        for (int i = 0; i < 5; ++i) {
            const SunAt s = sun_at(t);
            const double h = fmin(fmax(hour_angle(latitude, s.declination), 0.0), 180.0);
            t = noon - s.eot_min * 60.0 + (side == 0 ? -h : h) * 240.0;
        }
        event[side] = t;
    }
    out.kind = SunDay::kRisesAndSets;
    out.rise_s = static_cast<int64_t>(llround(event[0]));
    out.set_s = static_cast<int64_t>(llround(event[1]));
    return out;
}

} // namespace qzio
