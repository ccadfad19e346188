/* SPDX-License-Identifier: MIT */
// A GPIO line, by either of the kernel's interfaces: a number under
// /sys/class/gpio (the value file of older vendor kernels), or a chip and an
// offset of the GPIO character device, through libgpiod (v1) where the
// build has it. A character device line is requested once, for the program
// that owns the lines, under its name (libgpiod's consumer label): another
// program's request is then refused by the kernel, and ours names the owner.
#ifndef QZADV_IO_GPIO_H
#define QZADV_IO_GPIO_H

#include "sysfs.h"

namespace qzio {

struct Line {
    unsigned gpio; // the sysfs number, or the offset on `chip`
    bool active_low;
    char chip[24]; // "gpiochip0" (or a label, or /dev/gpiochip0) for the character device; "" for sysfs
};

// "17" (sysfs) or "gpiochip0:17" (the character device) into `l`, active high.
bool parse_line(const char *word, Line &l);
// Requests a character device line as an input, or an output driven off,
// labelled `consumer`; a sysfs line needs nothing (the lock file guards it).
bool line_claim(const Line &l, bool output, const char *consumer, Why &why);
// Every line claimed, let go.
void lines_release();
bool line_get(const char *root, const Line &l, bool &on, Why &why);
bool line_set(const char *root, const Line &l, bool on, Why &why);

} // namespace qzio

#endif // QZADV_IO_GPIO_H
