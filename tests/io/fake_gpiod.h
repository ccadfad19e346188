/* SPDX-License-Identifier: MIT */
// A stand-in for libgpiod's (v1) chip, for the character device backend's
// tests where no GPIO chip exists (no gpio-sim module here): one chip,
// "gpiochip0", of 64 lines, with the kernel's rule that a line requested
// by one consumer is busy for every other.
#ifndef QZADV_TEST_FAKE_GPIOD_H
#define QZADV_TEST_FAKE_GPIOD_H

namespace fake_gpiod {

void reset();
// Another program's request of `offset`, under its label.
void hold(unsigned offset, const char *consumer);
// The line's level as the chip drives or reads it: 0 or 1.
int level(unsigned offset);
void set_level(unsigned offset, int v);
// Chips opened and not yet closed.
int open_chips();

} // namespace fake_gpiod

#endif
