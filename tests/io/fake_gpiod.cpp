// SPDX-License-Identifier: MIT
// libgpiod's calls the backend makes, on a chip of this file's own.
#include "fake_gpiod.h"

#include <errno.h>
#include <gpiod.h>
#include <string.h>

#include <string>

// Answers the gpiod calls from two static arrays, eight chip handles and 64 lines, touching no
// hardware. Lines are not tied to a handle: every open handle reaches the same 64, and closing one
// leaves requests in place. A request claims a line until release or reset, while level and
// set_level bypass that claim.
struct gpiod_chip {
    bool open;
};
struct gpiod_line {
    bool requested, output;
    std::string consumer;
    int value;
};

namespace {
constexpr unsigned kLines = 64;
gpiod_chip chips[8];
gpiod_line lines[kLines];

// A second request fails with EBUSY even under the same consumer name, and leaves the line
// unchanged.
int request(gpiod_line *line, const char *consumer, bool output, int value)
{
    if (line->requested) {
        errno = EBUSY;
        return -1;
    }
    line->requested = true;
    line->output = output;
    line->consumer = consumer != nullptr ? consumer : "";
    // An input request keeps the level already there, so a set_level made beforehand is what the
    // next read returns.
    if (output)
        line->value = value;
    return 0;
}
} // namespace

namespace fake_gpiod {
void reset()
{
    for (gpiod_chip &c : chips)
        c.open = false;
    for (gpiod_line &l : lines)
        l = gpiod_line{};
}
void hold(unsigned offset, const char *consumer) { request(&lines[offset], consumer, false, 0); }
int level(unsigned offset) { return lines[offset].value; }
void set_level(unsigned offset, int v) { lines[offset].value = v; }
int open_chips()
{
    int n = 0;
    for (const gpiod_chip &c : chips)
        n += c.open ? 1 : 0;
    return n;
}
} // namespace fake_gpiod

extern "C" {

struct gpiod_chip *gpiod_chip_open_lookup(const char *descr)
{
    if (strcmp(descr, "gpiochip0") != 0 && strcmp(descr, "/dev/gpiochip0") != 0) {
        errno = ENOENT;
        return nullptr;
    }
    // Hands out the first free slot; with all eight open, the call fails with EMFILE.
    for (gpiod_chip &c : chips)
        if (!c.open) {
            c.open = true;
            return &c;
        }
    errno = EMFILE;
    return nullptr;
}

void gpiod_chip_close(struct gpiod_chip *chip) { chip->open = false; }

struct gpiod_line *gpiod_chip_get_line(struct gpiod_chip *, unsigned int offset)
{
    if (offset >= kLines) {
        errno = EINVAL;
        return nullptr;
    }
    return &lines[offset];
}

int gpiod_line_request_input(struct gpiod_line *line, const char *consumer)
{
    return request(line, consumer, false, 0);
}

int gpiod_line_request_output(struct gpiod_line *line, const char *consumer, int default_val)
{
    return request(line, consumer, true, default_val);
}

int gpiod_line_update(struct gpiod_line *) { return 0; }

const char *gpiod_line_consumer(struct gpiod_line *line) { return line->requested ? line->consumer.c_str() : nullptr; }

// Drops the claim but carries the level over, so a released output still shows its last value
// through level.
void gpiod_line_release(struct gpiod_line *line) { *line = gpiod_line{false, false, "", line->value}; }

int gpiod_line_get_value(struct gpiod_line *line)
{
    if (!line->requested) {
        errno = EPERM;
        return -1;
    }
    return line->value;
}

int gpiod_line_set_value(struct gpiod_line *line, int value)
{
    // A line requested as input refuses writes just as an unrequested one does.
    if (!line->requested || !line->output) {
        errno = EPERM;
        return -1;
    }
    line->value = value;
    return 0;
}

} // extern "C"
