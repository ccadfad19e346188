/* SPDX-License-Identifier: MIT */
// Day and night by the clock: fixed times of the local day, or sunrise and
// sunset at the camera's place with offsets. It cannot be read while the
// clock is not synchronised (adjtimex says so): a camera that booted with
// its clock at 1970 must not follow it.
#ifndef QZADV_IO_SCHEDULE_H
#define QZADV_IO_SCHEDULE_H

#include <stdint.h>

#include "sysfs.h"

namespace qzio {

class Schedule {
  public:
    // Whether the system clock is synchronised; adjtimex(2) unless a test says.
    using SyncedFn = bool (*)();
    static bool clock_synced();

    // Day from `day_at` to `night_at`, minutes of the local day (0..1439).
    bool fixed(uint32_t day_at, uint32_t night_at, Why &why);
    // Day from sunrise + `rise_offset_min` to sunset + `set_offset_min`.
    bool sun(double latitude, double longitude, int32_t rise_offset_min, int32_t set_offset_min, Why &why);
    // At `now_s` (seconds since the epoch): night or day, or false with why
    // when the schedule cannot be read.
    bool night_at(int64_t now_s, bool &night, Why &why) const;
    void set_synced(SyncedFn f) { synced_ = f; }

  private:
    enum Kind : uint8_t { kNone, kFixed, kSun } kind_ = kNone;
    uint32_t day_at_ = 0, night_at_ = 0;
    double lat_ = 0, lon_ = 0;
    int32_t rise_off_ = 0, set_off_ = 0;
    SyncedFn synced_ = clock_synced;
};

} // namespace qzio

#endif // QZADV_IO_SCHEDULE_H
