// SPDX-License-Identifier: MIT
#include "gpio.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef QZADV_IO_GPIOD
#include <gpiod.h>
#endif

namespace qzio {

namespace {

// A character device line's name in messages: "gpiochip0:17".
void name_of(const Line &l, char (&out)[40]) { snprintf(out, sizeof out, "%s:%u", l.chip, l.gpio); }

#ifdef QZADV_IO_GPIOD
// The lines requested, each with its chip open: a board has a handful.
constexpr unsigned kHeldMax = 8;
// One claimed line, keyed by the chip's name as the wiring spells it plus the offset. Each entry
// has a chip handle of its own, so closing one never disturbs another line on the same chip.
struct Held {
    char chip[24];
    unsigned offset;
    gpiod_chip *c;
    gpiod_line *l;
};
// Shared by the whole process and without a lock; only the first held_count entries are valid.
Held held[kHeldMax];
unsigned held_count = 0;

// Null for a line not claimed. The pointer goes stale at lines_release(), which empties the table.
Held *find(const Line &l)
{
    for (unsigned i = 0; i < held_count; ++i)
        if (held[i].offset == l.gpio && strcmp(held[i].chip, l.chip) == 0)
            return &held[i];
    return nullptr;
}
#endif

} // namespace

bool parse_line(const char *word, Line &l)
{
    // Cleared before any check, so `l` is overwritten even when the word is refused.
    l = Line{};
    // The last colon splits the word: "gpiochip0:17" gives a chip of 9 characters and the number
    // "17"; plain "17" gives a chip length of 0.
    const char *colon = strrchr(word, ':');
    const char *number = colon != nullptr ? colon + 1 : word;
    const size_t chip_len = colon != nullptr ? static_cast<size_t>(colon - word) : 0;
    // strtoul would accept leading blanks or a sign, so the first character must be a digit. A
    // chip name has at most 23 characters, which leaves room for its terminator.
    if ((colon != nullptr && (chip_len == 0 || chip_len >= sizeof l.chip)) || number[0] < '0' || number[0] > '9')
        return false;
    char *end = nullptr;
    // strtoul tells of an overflow through errno and never clears it, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    const unsigned long n = strtoul(number, &end, 10);
    if (errno != 0 || *end != '\0' || n > 4095)
        return false;
    l.gpio = static_cast<unsigned>(n);
    // With no colon nothing is copied and the chip stays "", the mark by which the functions below
    // choose sysfs.
    memcpy(l.chip, word, chip_len);
    l.chip[chip_len] = '\0';
    return true;
}

bool line_claim(const Line &l, bool output, const char *consumer, Why &why)
{
    if (l.chip[0] == '\0')
        return true;
    char name[40];
    name_of(l, name);
#ifdef QZADV_IO_GPIOD
    if (find(l) != nullptr)
        return true; // the same line named twice (two lamps on one line)
    if (held_count == kHeldMax) {
        snprintf(why.text, sizeof why.text, "%s: at most %u character device lines", name, kHeldMax);
        return false;
    }
    gpiod_chip *chip = gpiod_chip_open_lookup(l.chip);
    if (chip == nullptr) {
        snprintf(why.text, sizeof why.text, "%s: %s", l.chip, strerror(errno));
        return false;
    }
    gpiod_line *line = gpiod_chip_get_line(chip, l.gpio);
    // The request carries no polarity, so levels here are electrical: an active-low output starts
    // at 1, which is off, and the output never passes through on.
    const int rc = line == nullptr ? -1
                   : output        ? gpiod_line_request_output(line, consumer, l.active_low ? 1 : 0)
                                   : gpiod_line_request_input(line, consumer);
    if (rc != 0) {
        // Kept at once, because the calls below that look up the holder can change errno.
        const int e = errno;
        // Held by another: the kernel tells who, by the label it requested with.
        const char *owner =
            e == EBUSY && line != nullptr && gpiod_line_update(line) == 0 ? gpiod_line_consumer(line) : nullptr;
        if (e == EBUSY)
            snprintf(why.text, sizeof why.text, "%s: the line is held by %s", name,
                     owner != nullptr && owner[0] != '\0' ? owner : "another program");
        else
            snprintf(why.text, sizeof why.text, "%s: %s", name, line == nullptr ? "no such line" : strerror(e));
        // Closed only after the message is written: the holder's name belongs to the line, and the
        // line goes with its chip.
        gpiod_chip_close(chip);
        return false;
    }
    Held &h = held[held_count++];
    memcpy(h.chip, l.chip, sizeof h.chip);
    h.offset = l.gpio;
    h.c = chip;
    h.l = line;
    return true;
#else
    (void)output;
    (void)consumer;
    snprintf(why.text, sizeof why.text,
             "%s: this build has no libgpiod: name the line by its number under /sys/class/gpio", name);
    return false;
#endif
}

void lines_release()
{
#ifdef QZADV_IO_GPIOD
    for (unsigned i = 0; i < held_count; ++i) {
        // The line goes before its chip, since closing the chip frees the line's handle.
        gpiod_line_release(held[i].l);
        gpiod_chip_close(held[i].c);
    }
    held_count = 0;
#endif
}

bool line_get(const char *root, const Line &l, bool &on, Why &why)
{
    if (l.chip[0] == '\0')
        return gpio_get(root, l.gpio, l.active_low, on, why);
    char name[40];
    name_of(l, name);
#ifdef QZADV_IO_GPIOD
    const Held *h = find(l);
    // -1 stands for both an unclaimed line and a failed read; the message tells them apart by `h`.
    const int v = h != nullptr ? gpiod_line_get_value(h->l) : -1;
    if (v >= 0) {
        // From level to meaning: level 0 on an active-low line reads as on, level 1 as off.
        on = (v == 1) != l.active_low;
        return true;
    }
    snprintf(why.text, sizeof why.text, "%s: %s", name, h == nullptr ? "not requested" : strerror(errno));
#else
    snprintf(why.text, sizeof why.text, "%s: this build has no libgpiod", name);
#endif
    return false;
}

bool line_set(const char *root, const Line &l, bool on, Why &why)
{
    if (l.chip[0] == '\0')
        return gpio_set(root, l.gpio, l.active_low, on, why);
    char name[40];
    name_of(l, name);
#ifdef QZADV_IO_GPIOD
    const Held *h = find(l);
    // The reverse of line_get: on for an active-low line writes 0.
    if (h != nullptr && gpiod_line_set_value(h->l, on != l.active_low ? 1 : 0) == 0)
        return true;
    snprintf(why.text, sizeof why.text, "%s: %s", name, h == nullptr ? "not requested" : strerror(errno));
#else
    (void)on;
    snprintf(why.text, sizeof why.text, "%s: this build has no libgpiod", name);
#endif
    return false;
}

} // namespace qzio
