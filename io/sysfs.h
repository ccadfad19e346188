/* SPDX-License-Identifier: MIT */
// The kernel's attribute files that a day/night source reads and an output
// writes: an IIO reading (in_illuminance_raw, in_voltageN_raw), a GPIO
// line's sysfs value (/sys/class/gpio/gpioN/value, of older vendor kernels),
// a PWM channel (/sys/class/pwm/pwmchipC/pwmN/period, duty_cycle, enable),
// and the lock file in /run that names the program owning the lines. Every
// path is under a root (normally "/", a test's tree otherwise). Each call
// says why it failed as "PATH: reason", one line.
#ifndef QZADV_IO_SYSFS_H
#define QZADV_IO_SYSFS_H

#include <stddef.h>
#include <stdint.h>

namespace qzio {

struct Why {
    char text[256];
};

// A decimal integer alone on its line ("1234\n"), from the file at `path`.
bool read_number(const char *root, const char *path, int64_t &value, Why &why);
// `text` written whole into the file at `path` (an attribute: one write).
bool write_text(const char *root, const char *path, const char *text, Why &why);

// The mean of the last readings of a light sensor: a noisy ADC is judged
// on several (up to kMax).
class Average {
  public:
    static constexpr unsigned kMax = 16;
    explicit Average(unsigned n) : n_(n == 0 ? 1 : n > kMax ? kMax : n) {}
    void add(int64_t v);
    bool full() const { return count_ >= n_; }
    int64_t mean() const; // of those held; 0 with none

  private:
    unsigned n_, count_ = 0, next_ = 0;
    int64_t held_[kMax] = {};
};

// A GPIO line through sysfs: `gpio` the number under /sys/class/gpio, whose
// value file the board exports; `active_low` inverts it.
bool gpio_get(const char *root, unsigned gpio, bool active_low, bool &on, Why &why);
bool gpio_set(const char *root, unsigned gpio, bool active_low, bool on, Why &why);

// A PWM channel through sysfs: its period in nanoseconds and the share of
// it on, in per mille (0 turns the channel off). Written in the order the
// kernel accepts from any state: the duty cycle down first, then the
// period, the duty cycle, and enable.
bool pwm_set(const char *root, unsigned chip, unsigned channel, uint32_t period_ns, uint32_t permille, Why &why);

// The lines belong to one program: a lock file (flock) holding its name and
// PID. A second program's claim fails naming the owner; a lock whose owner
// died is free again, as the kernel drops its flock.
class Owner {
  public:
    Owner() = default;
    Owner(const Owner &) = delete;
    Owner &operator=(const Owner &) = delete;
    ~Owner() { release(); }
    bool claim(const char *root, const char *lock_path, const char *name, Why &why);
    void release();
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

} // namespace qzio

#endif // QZADV_IO_SYSFS_H
