// SPDX-License-Identifier: MIT
#include "board.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace qzio {

namespace {

// Longest accepted line in bytes, its newline counted.
constexpr unsigned kLineMax = 256;
constexpr unsigned kWordsMax = 8;
constexpr int64_t kFeedMs = 1000;

// The pointers lead into the line that split() cut up, so they hold only until the next line is
// read into that buffer.
struct Words {
    const char *w[kWordsMax];
    unsigned n;
};

// Splits `line` in place at blanks; a '#' starts a comment. False for more than kWordsMax words.
bool split(char *line, Words &out)
{
    out.n = 0;
    for (char *p = line; *p != '\0';) {
        p += strspn(p, " \t\r");
        if (*p == '\0' || *p == '#')
            break;
        // Tested after the '#' check, so eight words followed by a comment still pass.
        if (out.n == kWordsMax)
            return false;
        out.w[out.n++] = p;
        // A '#' also ends a word: "17#door" gives the word 17 and drops the rest.
        p += strcspn(p, " \t\r#");
        if (*p == '#') {
            *p = '\0';
            break;
        }
        if (*p != '\0')
            *p++ = '\0';
    }
    return true;
}

// Accepts a word only if all of it is a decimal number in min..max. strtoll reports overflow
// through errno alone, hence the reset first; end == s catches a word without digits, and *end a
// tail as in "12x". v is written even on failure.
bool number(const char *s, long long min, long long max, long long &v)
{
    char *end = nullptr;
    errno = 0;
    v = strtoll(s, &end, 10);
    return errno == 0 && end != s && *end == '\0' && v >= min && v <= max;
}

// Goes through long long so that "-1" is seen as negative and refused instead of wrapping to a
// large unsigned value. v stays untouched on failure.
bool unsigned_arg(const char *s, uint32_t max, uint32_t &v)
{
    long long n = 0;
    if (!number(s, 0, max, n))
        return false;
    v = static_cast<uint32_t>(n);
    return true;
}

// Works as number() does, for fractions. A "nan", which strtod accepts, fails the range
// comparisons and is refused.
bool decimal(const char *s, double min, double max, double &v)
{
    char *end = nullptr;
    errno = 0;
    v = strtod(s, &end);
    return errno == 0 && end != s && *end == '\0' && v >= min && v <= max;
}

// "HH:MM" as minutes of the day.
bool clock_time(const char *s, uint32_t &min)
{
    unsigned h = 0, m = 0;
    char tail = 0;
    // The %c has to find nothing: "07:300" makes three conversions and is refused, and the length
    // test refuses "7:30". "07:30" passes and gives 450.
    if (sscanf(s, "%2u:%2u%c", &h, &m, &tail) != 2 || h > 23 || m > 59 || strlen(s) != 5)
        return false;
    min = h * 60 + m;
    return true;
}

// An overlong path is refused whole, because a shortened one would name a different file. out is
// untouched on failure.
bool copy_path(const char *s, char *out, size_t size)
{
    if (s[0] != '/' || strlen(s) >= size)
        return false;
    memcpy(out, s, strlen(s) + 1);
    return true;
}

// A line ("17" or "gpiochip0:17") and an optional "active-low" after it, from word `at`.
bool gpio_line(const Words &w, unsigned at, Line &line)
{
    if (at >= w.n || !parse_line(w.w[at], line))
        return false;
    if (at + 1 == w.n)
        return true;
    // Exactly one more word may follow and it has to be active-low, so the flag doubles as the
    // result.
    line.active_low = at + 2 == w.n && strcmp(w.w[at + 1], "active-low") == 0;
    return line.active_low;
}

// One line of the wiring into `w`; the form expected in `expected` when it fails.
bool wiring_line(const Words &l, Wiring &w, const char *&expected)
{
    // Needs at least one word, which read_wiring ensures by skipping empty lines. Each form sets
    // expected before it parses, so a false return has its text ready.
    const char *k = l.w[0];
    if (strcmp(k, "root") == 0 || strcmp(k, "lock") == 0) {
        expected = "'root DIR' or 'lock PATH': one absolute path";
        char *to = strcmp(k, "root") == 0 ? w.root : w.lock;
        return l.n == 2 && copy_path(l.w[1], to, sizeof w.root);
    }
    if (strcmp(k, "sensor") == 0) {
        expected = "'sensor PATH [average N]': an absolute path, N 1..16";
        uint32_t n = 1;
        if (!(l.n == 2 ||
              (l.n == 4 && strcmp(l.w[2], "average") == 0 && unsigned_arg(l.w[3], Average::kMax, n) && n > 0)))
            return false;
        w.has_sensor = copy_path(l.w[1], w.sensor, sizeof w.sensor);
        w.average = n;
        return w.has_sensor;
    }
    if (strcmp(k, "contact") == 0) {
        expected = "'contact LINE [active-low]': LINE a sysfs GPIO 0..4095 or CHIP:OFFSET";
        w.has_contact = gpio_line(l, 1, w.contact);
        return w.has_contact;
    }
    if (strcmp(k, "schedule") == 0) {
        expected = "'schedule fixed HH:MM HH:MM' (day from, night from) or 'schedule sun LATITUDE LONGITUDE "
                   "[RISE_OFFSET_MIN SET_OFFSET_MIN]' (degrees north and east, offsets -180..180)";
        if (l.n == 4 && strcmp(l.w[1], "fixed") == 0) {
            w.schedule_sun = false;
            // "07:00 19:00" becomes 420 and 1140. Equal times are refused, since they would leave
            // no span for one of the two states.
            w.has_schedule = clock_time(l.w[2], w.day_at_min) && clock_time(l.w[3], w.night_at_min) &&
                             w.day_at_min != w.night_at_min;
            return w.has_schedule;
        }
        // Both offsets stay 0 in the four-word form; with "-30 15" at the end, sunrise is shifted
        // by -30 minutes and sunset by 15.
        long long rise = 0, set = 0;
        if ((l.n == 4 || l.n == 6) && strcmp(l.w[1], "sun") == 0 && decimal(l.w[2], -90, 90, w.lat) &&
            decimal(l.w[3], -180, 180, w.lon) &&
            (l.n == 4 || (number(l.w[4], -180, 180, rise) && number(l.w[5], -180, 180, set)))) {
            w.has_schedule = w.schedule_sun = true;
            w.rise_off_min = static_cast<int32_t>(rise);
            w.set_off_min = static_cast<int32_t>(set);
            return true;
        }
        return false;
    }
    if (strcmp(k, "ircut") == 0) {
        expected = "'ircut pulse OUT_LINE IN_LINE [MS] [active-low]' (MS 10..1000) or 'ircut hold LINE [active-low]'";
        IrCut::Config &c = w.ircut;
        // Starting from a fresh configuration keeps a second ircut line from inheriting settings
        // of the first.
        c = IrCut::Config{};
        c.pulse_ms = IrCut::kPulseDefaultMs;
        if (l.n >= 3 && strcmp(l.w[1], "hold") == 0) {
            w.has_ircut = gpio_line(l, 2, c.out_line);
            return w.has_ircut;
        }
        if (l.n < 4 || l.n > 6 || strcmp(l.w[1], "pulse") != 0)
            return false;
        Line out{}, in{};
        // Both directions need a line of their own: the same number on the same chip is refused,
        // while equal offsets on different chips pass.
        if (!parse_line(l.w[2], out) || !parse_line(l.w[3], in) ||
            (out.gpio == in.gpio && strcmp(out.chip, in.chip) == 0))
            return false;
        // [MS] then [active-low].
        unsigned at = 4;
        // In "ircut pulse 5 6 200 active-low", 200 is taken here and at moves to 5, where
        // active-low is the sixth and last word. Without a time the default pulse stays and at
        // remains 4.
        if (at < l.n && strcmp(l.w[at], "active-low") != 0) {
            if (!unsigned_arg(l.w[at], IrCut::kPulseMaxMs, c.pulse_ms) || c.pulse_ms < IrCut::kPulseMinMs)
                return false;
            ++at;
        }
        const bool low = at < l.n;
        if (low && (strcmp(l.w[at], "active-low") != 0 || at + 1 != l.n))
            return false;
        c.pulsed = true;
        out.active_low = in.active_low = low;
        c.out_line = out;
        c.in_line = in;
        w.has_ircut = true;
        return true;
    }
    if (strcmp(k, "lamp") == 0) {
        expected = "'lamp gpio LINE [active-low]' or 'lamp pwm CHIP CHANNEL PERIOD_NS PERMILLE' (1..1000), at most 3 "
                   "lamps";
        // Tested before the slot is taken, which keeps the index within 0..2.
        if (w.lamps == 3)
            return false;
        Lamp::Config &c = w.lamp[w.lamps];
        c = Lamp::Config{};
        bool good = false;
        if (l.n >= 3 && strcmp(l.w[1], "gpio") == 0) {
            good = gpio_line(l, 2, c.line);
        } else if (l.n == 6 && strcmp(l.w[1], "pwm") == 0) {
            uint32_t chip = 0, channel = 0;
            // The largest period, 4000000000, still fits 32 bits. A period or a duty of zero is
            // refused.
            good = unsigned_arg(l.w[2], 255, chip) && unsigned_arg(l.w[3], 255, channel) &&
                   unsigned_arg(l.w[4], 4000000000u, c.period_ns) && c.period_ns > 0 &&
                   unsigned_arg(l.w[5], 1000, c.on_permille) && c.on_permille > 0;
            c.pwm = true;
            c.chip = chip;
            c.channel = channel;
        }
        // The slot counts only once its line has parsed.
        w.lamps += good ? 1 : 0;
        return good;
    }
    if (strcmp(k, "hook") == 0) {
        expected = "'hook PATH [LIMIT_MS]': an absolute path, LIMIT_MS 100..60000";
        w.hook_limit_ms = 2000;
        if (l.n != 2 && !(l.n == 3 && unsigned_arg(l.w[2], 60000, w.hook_limit_ms) && w.hook_limit_ms >= 100))
            return false;
        w.has_hook = copy_path(l.w[1], w.hook, sizeof w.hook);
        return w.has_hook;
    }
    if (strcmp(k, "probe") == 0) {
        expected = "'probe [EVERY_S [OFF_MS]]': EVERY_S 60..3600, OFF_MS 20..200";
        w.probe_every_s = 600;
        w.probe_off_ms = 200;
        // The word count decides what is parsed: "probe" keeps 600 s and 200 ms, "probe 120"
        // changes only the interval, and a fourth word fails.
        w.has_probe = l.n <= 3 && (l.n < 2 || (unsigned_arg(l.w[1], 3600, w.probe_every_s) && w.probe_every_s >= 60)) &&
                      (l.n < 3 || (unsigned_arg(l.w[2], 200, w.probe_off_ms) && w.probe_off_ms >= 20));
        return w.has_probe;
    }
    expected = "a line of root, lock, sensor, contact, schedule, ircut, lamp, hook or probe";
    return false;
}

// show in-use's lines: "ae time ..." and "daynight ..." come first, so a
// reply cut short by many profiles still holds them.
bool read_in_use(qzctl *ctx, char (&out)[2048])
{
    // The array is taken by reference, so sizeof out is its full 2048 bytes. With no layer
    // attached the result is false and callers use nothing from the buffer.
    const qzctl_status s = ctx != nullptr ? qzctl_exec(ctx, "show in-use", out, sizeof out, nullptr) : QZCTL_REFUSED;
    return s == QZCTL_OK || s == QZCTL_TRUNCATED;
}

} // namespace

// Parses into a local Wiring and copies it out only after the last check, so a failed read leaves
// the caller's wiring as it was. The first bad line ends the reading, and why gives its number.
bool read_wiring(const char *path, Wiring &out, Why &why)
{
    FILE *f = fopen(path, "re");
    if (f == nullptr) {
        snprintf(why.text, sizeof why.text, "%s: %s", path, strerror(errno));
        return false;
    }
    Wiring w{};
    snprintf(w.root, sizeof w.root, "/");
    snprintf(w.lock, sizeof w.lock, "/run/qzadv_isp-daynight.lock");
    char line[kLineMax + 2];
    unsigned number_of = 0;
    bool good = true;
    while (good && fgets(line, sizeof line, f) != nullptr) {
        ++number_of;
        const size_t len = strlen(line);
        // fgets can return up to 257 characters here, so an overlong line shows as that length and
        // is not taken for two lines.
        if (len > kLineMax || (len == kLineMax + 1 && line[len - 1] != '\n')) {
            snprintf(why.text, sizeof why.text, "%s:%u: a line is at most %u bytes", path, number_of, kLineMax);
            good = false;
            break;
        }
        line[strcspn(line, "\n")] = '\0';
        Words words{};
        const char *expected = "";
        if (!split(line, words))
            snprintf(why.text, sizeof why.text, "%s:%u: a line holds at most %u words", path, number_of, kWordsMax);
        else if (words.n == 0 || wiring_line(words, w, expected))
            continue;
        else
            snprintf(why.text, sizeof why.text, "%s:%u: %s: expected %s", path, number_of, words.w[0], expected);
        good = false;
    }
    // fgets returns null at the end of the file and on a read error alike; without ferror a partly
    // read file would pass as complete.
    if (good && ferror(f)) {
        snprintf(why.text, sizeof why.text, "%s: %s", path, strerror(errno));
        good = false;
    }
    fclose(f);
    // Checks that span several lines wait until the whole file is read, because its lines may come
    // in any order.
    if (good && w.has_hook && w.has_ircut) {
        snprintf(why.text, sizeof why.text, "%s: a hook moves the filter in place of 'ircut' lines: give one", path);
        good = false;
    }
    bool pwm = false;
    for (unsigned i = 0; i < w.lamps; ++i)
        pwm = pwm || w.lamp[i].pwm;
    if (good && w.has_probe && !pwm) {
        snprintf(why.text, sizeof why.text, "%s: a probe turns a PWM lamp off for a frame: it needs a 'lamp pwm' line",
                 path);
        good = false;
    }
    if (good)
        out = w;
    return good;
}

// Ownership is claimed first, so no output is configured or requested without it. The callbacks
// are registered after the last step that can fail; until then ctx_ is null, and step() and
// due_ms() treat the board as unattached.
bool Board::attach(qzctl *ctx, const Wiring &w, const char *owner, int64_t now_s, LogFn log, void *log_arg, Why &why)
{
    detach();
    if (!owner_.claim(w.root, w.lock, owner, why))
        return false;
    w_ = w; // the outputs keep a pointer to the root: this copy's
    bool good = !w_.has_ircut || ircut_.configure(w_.root, w_.ircut, why);
    for (unsigned i = 0; good && i < w_.lamps; ++i)
        good = lamps_[i].configure(w_.root, w_.lamp[i], why);
    if (good && w_.has_hook)
        good = hook_.configure(w_.hook, w_.hook_limit_ms, why);
    if (good && w_.has_schedule)
        good = w_.schedule_sun ? schedule_.sun(w_.lat, w_.lon, w_.rise_off_min, w_.set_off_min, why)
                               : schedule_.fixed(w_.day_at_min, w_.night_at_min, why);
    // The character device's lines, requested under the owner's name: the
    // contact as an input, the outputs driven off.
    if (good && w_.has_contact)
        good = line_claim(w_.contact, false, owner, why);
    if (good && w_.has_ircut)
        good = line_claim(w_.ircut.out_line, true, owner, why) &&
               (!w_.ircut.pulsed || line_claim(w_.ircut.in_line, true, owner, why));
    // A PWM lamp has no GPIO line to claim and passes directly.
    for (unsigned i = 0; good && i < w_.lamps; ++i)
        good = w_.lamp[i].pwm || line_claim(w_.lamp[i].line, true, owner, why);
    // Undoes whatever part was reached, so a failed attach keeps neither lines nor ownership.
    if (!good) {
        lines_release();
        owner_.release();
        return false;
    }
    average_ = Average(w_.average);
    ctx_ = ctx;
    log_ = log;
    log_arg_ = log_arg;
    qzctl_set_daynight_staging(ctx, &Board::on_staging, this);
    qzctl_set_daynight_callback(ctx, &Board::on_switched, this);
    feed(now_s); // before the settings load: a boot in the dark starts at night
    return true;
}

// The callbacks go first, so that the layer can no longer call into this board once its lines are
// given up. On an attached board the layer must still be open here. With ctx_ null a second call
// skips the layer, which lets attach() start with this.
void Board::detach()
{
    if (ctx_ != nullptr) {
        qzctl_set_daynight_staging(ctx_, nullptr, nullptr);
        qzctl_set_daynight_callback(ctx_, nullptr, nullptr);
    }
    ctx_ = nullptr;
    lines_release();
    owner_.release();
}

void Board::say(const char *what, const Why &why)
{
    if (log_ == nullptr)
        return;
    char line[320];
    snprintf(line, sizeof line, "day/night: %s: %s", what, why.text);
    log_(log_arg_, line);
}

// Hands the layer one value per configured source; -1 marks a source that could not be read, with
// why.text as the reason. The text is cleared between sources so that one fault is not reported
// for the next.
void Board::feed(int64_t now_s)
{
    Why why{};
    if (w_.has_sensor) {
        int64_t v = 0;
        // The upper bound keeps the mean within int32_t for the cast below.
        if (read_number(w_.root, w_.sensor, v, why) && v >= 0 && v <= INT32_MAX) {
            average_.add(v);
            qzctl_daynight_feed_source(ctx_, QZCTL_DN_SENSOR, static_cast<int32_t>(average_.mean()), nullptr);
        } else {
            // A value that was read but is out of range may have no error text yet, so one is made
            // here.
            if (why.text[0] == '\0')
                snprintf(why.text, sizeof why.text, "%s: %lld is no reading", w_.sensor, static_cast<long long>(v));
            average_ = Average(w_.average); // a sensor back after a fault starts afresh
            qzctl_daynight_feed_source(ctx_, QZCTL_DN_SENSOR, -1, why.text);
        }
    }
    if (w_.has_contact) {
        bool on = false;
        why.text[0] = '\0';
        const bool read = line_get(w_.root, w_.contact, on, why);
        qzctl_daynight_feed_source(ctx_, QZCTL_DN_CONTACT, read ? (on ? 1 : 0) : -1, why.text);
    }
    if (w_.has_schedule) {
        bool night = false;
        why.text[0] = '\0';
        const bool read = schedule_.night_at(now_s, night, why);
        qzctl_daynight_feed_source(ctx_, QZCTL_DN_SCHEDULE, read ? (night ? 1 : 0) : -1, why.text);
    }
}

// Brings the outputs in line with the state the layer reports, without waiting for a switch. If
// the state can't be read, nothing moves. The sequence starts as unstaged, because the picture
// already has its profile.
void Board::sync(int64_t now_ms)
{
    char in_use[2048];
    if (!read_in_use(ctx_, in_use))
        return;
    const char *d = strstr(in_use, "daynight ");
    // The prefix "daynight " is nine characters, so d + 9 is the state word. Anything but night,
    // or no such line, counts as day.
    begin(d != nullptr && strncmp(d + 9, "night", 5) == 0, false);
    run(now_ms);
}

void Board::on_staging(void *arg, int night) { static_cast<Board *>(arg)->begin(night != 0, true); }

void Board::on_switched(void *arg, int night)
{
    Board &b = *static_cast<Board *>(arg);
    // The staged switch's own profile, applied when the outputs said ready
    // (or after the layer's wait): the sequence goes on from where it is.
    if (b.moving_ && b.staged_ && b.night_ == (night != 0)) {
        // Clearing this keeps run() from calling qzctl_daynight_ready for a profile that is
        // already applied. Calling begin() here instead would restart the filter in the middle of
        // its own switch.
        b.colour_waits_ = false;
        return;
    }
    b.begin(night != 0, false); // by command, or a load: the picture has switched already
}

// Only records the new direction; the outputs move in run(), so the layer's callbacks return
// without touching hardware. A sequence still under way is replaced, and the latest request wins.
void Board::begin(bool night, bool staged)
{
    seq_.begin(night);
    night_ = night;
    moving_ = true;
    staged_ = colour_waits_ = staged;
    filter_moving_ = false;
    // Makes due_ms() return 0, so that the caller steps again at once.
    start_pending_ = true;
}

// Carries the sequence as far as it goes without waiting. It returns early only while the filter
// is moving, and a later step() resumes there; every other stage finishes within the loop. Output
// failures are logged and don't stop the sequence, so a stuck filter still lets colour and lamps
// follow.
void Board::run(int64_t now_ms)
{
    start_pending_ = false;
    while (moving_) {
        Why why{};
        if (filter_moving_) {
            if (!(w_.has_hook ? hook_.step(now_ms, why) : ircut_.step(now_ms, why)))
                say(w_.has_hook ? "the hook" : "the IR-cut filter", why);
            // A hook or pulse that is still going ends this call; the stage is marked finished
            // only once it has stopped.
            if (w_.has_hook ? hook_.running() : !ircut_.done())
                return;
            filter_moving_ = false;
            seq_.finished();
        }
        switch (seq_.next()) {
        case Sequence::kNone:
            moving_ = false;
            return;
        case Sequence::kFilter:
            if (w_.has_hook && !hook_.start(night_, now_ms, why))
                say("the hook", why);
            else if (w_.has_ircut && !ircut_.move(night_, now_ms, why))
                say("the IR-cut filter", why);
            // A pulse or a hook runs on; a held line has moved.
            filter_moving_ = w_.has_hook ? hook_.running() : !ircut_.done();
            // With nothing left to wait for, the stage ends now and the loop goes straight on to
            // the next.
            if (!filter_moving_)
                seq_.finished();
            break;
        case Sequence::kColour:
            // The layer applies the profile; its callback says so.
            if (colour_waits_)
                qzctl_daynight_ready(ctx_);
            // Cleared whether or not the layer was told, so one switch reports ready at most once.
            colour_waits_ = false;
            seq_.finished();
            break;
        case Sequence::kLamp:
            // Each lamp is tried even if an earlier one failed.
            for (unsigned i = 0; i < w_.lamps; ++i)
                if (!lamps_[i].set(night_, why))
                    say("a lamp", why);
            seq_.finished();
            break;
        }
    }
}

// At night, between switches: the lamps off for a frame's worth, the gain
// read then (the scene without the lamp's light), the lamps back on.
void Board::probe(int64_t now_ms)
{
    // Outside a settled night the timetable is dropped, so the next night begins with a full
    // interval. A probe already under way falls through, because its end still has to be handled.
    if (!w_.has_probe || !night_ || moving_) {
        next_probe_ms_ = -1;
        if (probe_end_ms_ < 0)
            return;
    }
    // The first settled step of a night only sets the timetable: at 10000 ms with a 600 s
    // interval, the first probe is due at 610000.
    if (next_probe_ms_ < 0 && probe_end_ms_ < 0) {
        next_probe_ms_ = now_ms + int64_t{w_.probe_every_s} * 1000;
        return;
    }
    Why why{};
    if (probe_end_ms_ < 0 && now_ms >= next_probe_ms_) {
        for (unsigned i = 0; i < w_.lamps; ++i)
            if (!lamps_[i].dim(0, why))
                say("a lamp", why);
        // With 200 ms off, a probe begun at 610000 ends at 610200. The gain is read by the first
        // step at or after that time, so the real dark span depends on how promptly the caller
        // steps.
        probe_end_ms_ = now_ms + w_.probe_off_ms;
        next_probe_ms_ = now_ms + int64_t{w_.probe_every_s} * 1000; // from start to start
        return;
    }
    if (probe_end_ms_ < 0 || now_ms < probe_end_ms_)
        return;
    char in_use[2048];
    unsigned time = 0, level = 0;
    // Room for the seven characters that %7s allows and the terminator.
    char unit[8];
    const char *ae = nullptr;
    // Only the level is used, but all three conversions must succeed, so a cut or different line
    // feeds nothing. The lamps come back on either way.
    if (read_in_use(ctx_, in_use) && (ae = strstr(in_use, "ae time ")) != nullptr &&
        sscanf(ae, "ae time %u %7s level %u", &time, unit, &level) == 3)
        qzctl_daynight_feed_probe(ctx_, static_cast<int32_t>(level));
    // Back on, unless a switch to day came meanwhile and turned them off.
    for (unsigned i = 0; i < w_.lamps && night_ && !moving_; ++i)
        if (!lamps_[i].set(true, why))
            say("a lamp", why);
    probe_end_ms_ = -1;
}

// The probe comes first and sees the state before new readings. The feed precedes run(), so a
// switch that the layer stages during the feed starts moving the outputs in this same call.
void Board::step(int64_t now_ms, int64_t now_s)
{
    if (ctx_ == nullptr)
        return;
    probe(now_ms);
    // A negative time means no feed yet, so the first step feeds at once.
    if (last_feed_ms_ < 0 || now_ms - last_feed_ms_ >= kFeedMs) {
        last_feed_ms_ = now_ms;
        feed(now_s);
    }
    if (moving_ || start_pending_)
        run(now_ms);
}

// Milliseconds until step() has work, 0 for now and -1 when unattached. With the last feed at 5000
// and now at 5400 the answer is 600; a filter deadline at 5450 shortens it to 50.
int64_t Board::due_ms(int64_t now_ms) const
{
    if (ctx_ == nullptr)
        return -1;
    // A moving sequence that isn't waiting for the filter can go on immediately.
    if (start_pending_ || (moving_ && !filter_moving_))
        return 0;
    int64_t due = last_feed_ms_ < 0 ? now_ms : last_feed_ms_ + kFeedMs;
    const int64_t filter = filter_moving_ ? (w_.has_hook ? hook_.due_ms() : ircut_.due_ms()) : -1;
    // Negative entries mean no deadline and are skipped below; the regular feed therefore bounds
    // the wait.
    const int64_t deadlines[] = {filter, probe_end_ms_, next_probe_ms_};
    for (int64_t at : deadlines)
        if (at >= 0 && at < due)
            due = at;
    // A deadline already past gives 0, so a late caller never sees a negative wait that would read
    // as unattached.
    return due <= now_ms ? 0 : due - now_ms;
}

} // namespace qzio
