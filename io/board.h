/* SPDX-License-Identifier: MIT */
// A camera's day/night wiring, read from its own file (the board's, apart
// from the settings a user tunes): where the light sensor, the contact and
// the schedule come from, and which lines move the IR-cut filter and the
// lamps. Board reads the sources and feeds the layer, and moves the outputs
// around the layer's switch, all to deadlines the application's loop keeps.
//
//   root DIR                      the tree the paths hang from ("/")
//   lock PATH                     the lock naming the lines' owner (/run/qzadv_isp-daynight.lock)
//   sensor PATH [average N]       an IIO reading (in_illuminance_raw, in_voltageN_raw), N readings averaged
// A LINE is a GPIO number under /sys/class/gpio ("17") or a line of the
// GPIO character device ("gpiochip0:17", through libgpiod).
//
//   contact LINE [active-low]     an illuminator's day/night contact: on at night
//   schedule fixed HH:MM HH:MM    day from the first time to the second, local time
//   schedule sun LAT LON [RISE_OFFSET_MIN SET_OFFSET_MIN]
//   ircut pulse OUT_LINE IN_LINE [MS] [active-low]   an H-bridge's two lines pulsed (100 ms)
//   ircut hold LINE [active-low]  one line, on while the filter is out
//   lamp gpio LINE [active-low]   up to 3 lamps, each on at night
//   lamp pwm CHIP CHANNEL PERIOD_NS PERMILLE
//   hook PATH [LIMIT_MS]          a program run with "day" or "night" (2000 ms) in place of the filter's lines
//   probe [EVERY_S [OFF_MS]]      at night, the lamps off for OFF_MS (200, at most 200) every EVERY_S
//                                 (600) and the gain read then, for "daynight return probe"; needs a PWM lamp
#ifndef QZADV_IO_BOARD_H
#define QZADV_IO_BOARD_H

#include <stdint.h>

#include "hook.h"
#include "outputs.h"
#include "qzadv_isp_ctl.h"
#include "schedule.h"
#include "sysfs.h"

namespace qzio {

struct Wiring {
    char root[128];
    char lock[128];
    bool has_sensor;
    char sensor[160];
    unsigned average;
    bool has_contact;
    Line contact;
    bool has_schedule, schedule_sun;
    uint32_t day_at_min, night_at_min;
    double lat, lon;
    int32_t rise_off_min, set_off_min;
    bool has_ircut;
    IrCut::Config ircut;
    unsigned lamps;
    Lamp::Config lamp[3];
    bool has_hook;
    char hook[160];
    uint32_t hook_limit_ms;
    bool has_probe;
    uint32_t probe_every_s, probe_off_ms;
};

// Reads `path` into `w`; false with "PATH:LINE: why" and `w` untouched.
bool read_wiring(const char *path, Wiring &w, Why &why);

class Board {
  public:
    // Says what went wrong with an output or a source, one line, outside any lock of the layer.
    using LogFn = void (*)(void *arg, const char *line);

    Board() : average_(1) {}
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;
    ~Board() { detach(); }

    // Takes the lines (the lock naming `owner`), feeds the sources once as
    // at `now_s` (seconds since 1970) and hooks the layer's day/night
    // callbacks. False with why: nothing held.
    bool attach(qzctl *ctx, const Wiring &w, const char *owner, int64_t now_s, LogFn log, void *log_arg, Why &why);
    void detach();
    // The outputs to the layer's present state, whatever they were: a
    // latching filter's position is unknown at start.
    void sync(int64_t now_ms);
    // Reads the sources and feeds the layer (once a second is plenty), and
    // moves what is due of a switch.
    void step(int64_t now_ms, int64_t now_s);
    // The milliseconds until step() is due at `now_ms`: 0 now, else at most 1000.
    int64_t due_ms(int64_t now_ms) const;
    // Before attach: whether the clock is synchronised, for a test.
    void set_schedule_clock(Schedule::SyncedFn synced) { schedule_.set_synced(synced); }

  private:
    static void on_staging(void *arg, int night);
    static void on_switched(void *arg, int night);
    void begin(bool night, bool staged);
    void run(int64_t now_ms);
    void say(const char *what, const Why &why);
    void feed(int64_t now_s);
    void probe(int64_t now_ms);

    qzctl *ctx_ = nullptr;
    Wiring w_{};
    Owner owner_;
    IrCut ircut_;
    Lamp lamps_[3];
    Hook hook_;
    Schedule schedule_;
    Average average_;
    Sequence seq_;
    bool moving_ = false, staged_ = false, night_ = false;
    bool colour_waits_ = false; // the layer applies its profile when told ready (staged) or has already
    bool filter_moving_ = false;
    bool start_pending_ = false; // a switch heard from a callback, started at the next step
    int64_t last_feed_ms_ = -1;
    int64_t next_probe_ms_ = -1, probe_end_ms_ = -1; // at night: the next probe; the lamps back on
    LogFn log_ = nullptr;
    void *log_arg_ = nullptr;
};

} // namespace qzio

#endif // QZADV_IO_BOARD_H
