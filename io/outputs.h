/* SPDX-License-Identifier: MIT */
// Day/night's outputs, moved in a safe order and never by blocking: the
// IR-cut filter (two lines of an H-bridge pulsed for a latching filter, or
// one line held), the lamp (a GPIO line, or a PWM channel with a duty cycle
// in per mille), and the sequence that moves them around the layer's own
// colour change. Each runs to a deadline the application's loop keeps:
// due_ms() says when, step() does what is due.
//
//   to night: the filter out, then colour to monochrome, then the lamp on;
//   to day:   the lamp off, then the filter in, then colour.
#ifndef QZADV_IO_OUTPUTS_H
#define QZADV_IO_OUTPUTS_H

#include <stdint.h>

#include "gpio.h"
#include "sysfs.h"

namespace qzio {

class IrCut {
  public:
    static constexpr uint32_t kPulseMinMs = 10, kPulseMaxMs = 1000, kPulseDefaultMs = 100;
    struct Config {
        bool pulsed;       // two lines pulsed (latching, an H-bridge); else `out_line` held
        Line out_line;     // pulsed: driven to move the filter out; held: on while it is out
        Line in_line;      // pulsed: driven to move it in
        uint32_t pulse_ms; // kPulseMinMs..kPulseMaxMs
    };
    // False with why for a pulse out of range.
    bool configure(const char *root, const Config &c, Why &why);
    // Starts moving the filter out (night) or in (day): a pulse's line on,
    // the other off; or the held line set. done() once it has moved.
    bool move(bool out, int64_t now_ms, Why &why);
    int64_t due_ms() const { return pulse_end_ms_; } // -1: nothing due
    // Ends a pulse that is due: both lines off, so the bridge draws nothing.
    bool step(int64_t now_ms, Why &why);
    bool done() const { return pulse_end_ms_ < 0; }

  private:
    const char *root_ = "/";
    Config c_{};
    int64_t pulse_end_ms_ = -1;
};

class Lamp {
  public:
    struct Config {
        bool pwm;  // a PWM channel; else `line`
        Line line; // on while lit
        unsigned chip, channel;
        uint32_t period_ns;   // the PWM's period
        uint32_t on_permille; // its duty cycle when lit, 1..1000
    };
    bool configure(const char *root, const Config &c, Why &why);
    bool set(bool lit, Why &why);
    // A PWM lamp dimmed or off for a while (the probe that judges the
    // scene without it): `permille` 0..1000, the lit duty cycle back with set(true).
    bool dim(uint32_t permille, Why &why);

  private:
    const char *root_ = "/";
    Config c_{};
};

// One switch's steps in order: each is started by the application when
// next() names it, and the next waits for the one before to be done.
class Sequence {
  public:
    enum Step : uint8_t { kNone, kFilter, kColour, kLamp };
    void begin(bool night);
    // The step to run now, or kNone while the one before is not done (or at the end).
    Step next();
    // The step named last has been done.
    void finished() { waiting_ = false; }

  private:
    bool night_ = false, waiting_ = false;
    uint8_t at_ = 3;
};

} // namespace qzio

#endif // QZADV_IO_OUTPUTS_H
