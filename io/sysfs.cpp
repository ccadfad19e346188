// SPDX-License-Identifier: MIT
// sysfs attributes are small and read or written in one call each; a path
// is the root joined to the attribute's place.
#include "sysfs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

namespace qzio {

namespace {

// Reads and writes small kernel attributes as text under a caller's root, and holds the lock file
// of the program that drives them. The GPIO and PWM calls build a relative path and go through
// read_number or write_text, which join it to the root, open the file, transfer once and close it.
// A failing call leaves its reason in the caller's Why, cut to fit. The setters do not look at
// Owner, so a caller has to claim before it drives the lines.
void say(Why &why, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(why.text, sizeof why.text, fmt, ap);
    va_end(ap);
}

// ROOT/PATH, with one slash between; false when it does not fit.
bool join(const char *root, const char *path, char (&out)[192], Why &why)
{
    // A root of "/" with "/run/x" gives "/run/x", and "/t" with "sys/x" gives "/t/sys/x". The r >
    // 0 test keeps an empty root from being indexed at -1.
    const size_t r = strlen(root);
    const bool slash = r > 0 && root[r - 1] == '/';
    const int n = snprintf(out, sizeof out, "%s%s%s", root, slash || path[0] == '/' ? "" : "/",
                           slash && path[0] == '/' ? path + 1 : path);
    // snprintf returns the length it wanted, so 191 characters fit and 192 do not; a cut path
    // could name another file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof out) {
        say(why, "%s%s: the path is longer than %u bytes", root, path, static_cast<unsigned>(sizeof out - 1));
        return false;
    }
    return true;
}

} // namespace

bool read_number(const char *root, const char *path, int64_t &value, Why &why)
{
    char full[192];
    if (!join(root, path, full, why))
        return false;
    const int fd = open(full, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        say(why, "%s: %s", full, strerror(errno));
        return false;
    }
    char buf[32];
    ssize_t n;
    do
        n = read(fd, buf, sizeof buf - 1);
    while (n < 0 && errno == EINTR);
    // close may change errno, so the read's error is kept first.
    const int err = errno;
    close(fd);
    if (n < 0) {
        say(why, "%s: %s", full, strerror(err));
        return false;
    }
    buf[n] = '\0';
    char *end = nullptr;
    errno = 0;
    const long long v = strtoll(buf, &end, 10);
    // "-5\n" and "7" pass; an empty file, "7 lux" and a number beyond 64 bits do not, and value is
    // then left as it was.
    if (end == buf || errno != 0 || (*end != '\0' && strcmp(end, "\n") != 0)) {
        say(why, "%s: not a number alone on its line", full);
        return false;
    }
    value = v;
    return true;
}

bool write_text(const char *root, const char *path, const char *text, Why &why)
{
    char full[192];
    if (!join(root, path, full, why))
        return false;
    const int fd = open(full, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY); // as a shell's "echo 1 > value"
    if (fd < 0) {
        say(why, "%s: %s", full, strerror(errno));
        return false;
    }
    const size_t len = strlen(text);
    ssize_t n;
    do
        n = write(fd, text, len);
    while (n < 0 && errno == EINTR);
    const int err = errno;
    close(fd);
    // A short write is a failure and is not continued: an attribute takes each write as a new
    // value.
    if (n < 0 || static_cast<size_t>(n) != len) {
        say(why, "%s: %s", full, n < 0 ? strerror(err) : "written in part");
        return false;
    }
    return true;
}

void Average::add(int64_t v)
{
    // With n_ at 3, adding 10, 20, 30 and 40 leaves 40, 20, 30 and a mean of 30: once full, next_
    // points at the oldest reading.
    held_[next_] = v;
    next_ = (next_ + 1) % n_;
    count_ = count_ < n_ ? count_ + 1 : n_;
}

int64_t Average::mean() const
{
    if (count_ == 0)
        return 0;
    int64_t sum = 0; // 16 readings of a 32-bit ADC at most: no overflow
    for (unsigned i = 0; i < count_; ++i)
        sum += held_[i];
    return sum / static_cast<int64_t>(count_);
}

bool gpio_get(const char *root, unsigned gpio, bool active_low, bool &on, Why &why)
{
    char path[64];
    snprintf(path, sizeof path, "sys/class/gpio/gpio%u/value", gpio);
    int64_t v = 0;
    if (!read_number(root, path, v, why))
        return false;
    if (v != 0 && v != 1) {
        say(why, "%s/%s: %lld is not 0 or 1", root, path, static_cast<long long>(v));
        return false;
    }
    // A raw 1 with active_low reads as off and a raw 0 as on; gpio_set applies the same inversion.
    on = (v == 1) != active_low;
    return true;
}

bool gpio_set(const char *root, unsigned gpio, bool active_low, bool on, Why &why)
{
    char path[64];
    snprintf(path, sizeof path, "sys/class/gpio/gpio%u/value", gpio);
    return write_text(root, path, on != active_low ? "1" : "0", why);
}

bool pwm_set(const char *root, unsigned chip, unsigned channel, uint32_t period_ns, uint32_t permille, Why &why)
{
    if (permille > 1000) {
        say(why, "pwmchip%u/pwm%u: a duty cycle of %u per mille is more than the whole period", chip, channel,
            static_cast<unsigned>(permille));
        return false;
    }
    char dir[64], path[96], number[24];
    snprintf(dir, sizeof dir, "sys/class/pwm/pwmchip%u/pwm%u", chip, channel);
    const auto put = [&](const char *attr, uint64_t v) {
        snprintf(path, sizeof path, "%s/%s", dir, attr);
        snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(v));
        return write_text(root, path, number, why);
    };
    // The duty cycle may never exceed the period: down to 0 first.
    const uint64_t duty = uint64_t{period_ns} * permille / 1000u;
    // 1,000,000 ns at 250 per mille is a duty of 250,000 ns, computed in 64 bits because the
    // product can pass 32. The && stops at the first refusal, so a rejected period leaves the duty
    // cycle at 0.
    return put("duty_cycle", 0) && put("period", period_ns) && put("duty_cycle", duty) &&
           put("enable", permille > 0 ? 1 : 0);
}

bool Owner::claim(const char *root, const char *lock_path, const char *name, Why &why)
{
    // A flock belongs to the open file, so claiming the same path twice would collide with this
    // object's own lock. A claim that then fails leaves nothing held.
    release();
    char full[192];
    if (!join(root, lock_path, full, why))
        return false;
    // There is no O_TRUNC here: the holder's name must survive until the lock is won.
    const int fd = open(full, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0644);
    if (fd < 0) {
        say(why, "%s: %s", full, strerror(errno));
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Held: its owner's name and PID, as it wrote them.
        char owner[96] = "";
        const ssize_t n = pread(fd, owner, sizeof owner - 1, 0);
        owner[n > 0 ? n : 0] = '\0';
        owner[strcspn(owner, "\n")] = '\0';
        close(fd);
        say(why, "%s: the day/night lines are held by %s", full, owner[0] != '\0' ? owner : "another program");
        return false;
    }
    char text[96];
    const int len = snprintf(text, sizeof text, "%s (pid %ld)\n", name, static_cast<long>(getpid()));
    // Emptied first, so that a longer former name leaves no tail.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(len), 0) != len) {
        say(why, "%s: %s", full, strerror(errno));
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void Owner::release()
{
    // The file stays behind with its old text; the lock alone tells whether it is held.
    if (fd_ >= 0)
        close(fd_); // the flock goes with it
    fd_ = -1;
}

} // namespace qzio
