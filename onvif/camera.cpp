// SPDX-License-Identifier: MIT
// The layer's machine forms read, and mapped onto ONVIF imaging.
#include "camera.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "namespaces.h"
#include "words.h"

namespace onvif {

namespace {

// Each line of `text`, split into words.
std::vector<std::vector<std::string>> lines_of(const std::string &text)
{
    std::vector<std::vector<std::string>> out;
    // A line without words may give an empty list, so the readers check a line's word count before
    // they index into it.
    for (const std::string &line : lines(text))
        out.push_back(words(line));
    return out;
}

// Reports no error: a word that does not start with digits gives 0, and whatever follows the
// digits is ignored. Lines are therefore told apart by their words and word count, not by a failed
// number.
uint32_t number(const std::string &w) { return static_cast<uint32_t>(strtoul(w.c_str(), nullptr, 10)); }

// The end of a number of xs:float's grammar at `p` (a sign, digits with a
// fraction, an exponent when `exponent`), or null: no hexadecimal, no INF
// or NaN (which no field takes), nothing strtod adds.
const char *float_end(const char *p, bool exponent)
{
    // The flag covers the leading sign as well as the exponent. parse_duration_s passes false, so
    // that its numbers are bare digits with at most a fraction.
    if (exponent && (*p == '+' || *p == '-'))
        ++p;
    const char *digits = p;
    while (*p >= '0' && *p <= '9')
        ++p;
    // One digit on either side of the point is enough: "5." and ".5" both pass, a lone "." does
    // not.
    bool any = p != digits;
    if (*p == '.') {
        const char *fraction = ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        any = any || p != fraction;
    }
    if (!any)
        return nullptr;
    if (exponent && (*p == 'e' || *p == 'E')) {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        const char *power = p;
        while (*p >= '0' && *p <= '9')
            ++p;
        // An "e" without digits spoils the whole number. strtod would instead read "1e" as 1 and
        // stop before the letter.
        if (p == power)
            return nullptr;
    }
    return p;
}

// A float of the request: xs:float's grammar, finite, the whole text (white
// space around it collapsed, as the schema does).
bool parse_float(const std::string &text, double &v)
{
    const char *s = text.c_str();
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r')
        ++s;
    // The grammar is checked before strtod converts, because strtod alone also reads hexadecimal.
    // In "0x10" the grammar ends at the "x", which then fails the end-of-text test below.
    const char *end = float_end(s, true);
    if (end == nullptr)
        return false;
    // v is written before the rest of the text is checked, so it has a meaning only when the
    // result is true.
    v = strtod(s, nullptr);
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
        ++end;
    // The finite test catches numbers of correct grammar that overflow a double, such as 1e999.
    return *end == '\0' && isfinite(v);
}

std::string num(double v)
{
    char buf[48];
    // Whole values lose their fraction, others keep two digits: 12 gives "12", 0.4 gives "0.40". A
    // gain reported this way can be off by up to 0.005, which is the slack exposure_lines allows
    // when the value comes back.
    if (v == floor(v) && fabs(v) < 1e15)
        snprintf(buf, sizeof buf, "%.0f", v);
    else
        snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// The words of the last line of a control in the settings (its form in
// force), or none.
std::vector<std::string> last_line(const State &s, const char *control)
{
    const auto it = s.lines.find(control);
    // parse_state stores each line without its control's name, so the first word here is the form
    // (or the bare value), not the control. A control with several lines counts by its last.
    return it == s.lines.end() || it->second.empty() ? std::vector<std::string>() : words(it->second.back());
}

// Both answers rest on the profile list that parse_in_use fills. The options written and the
// checks on a request use the same two tests, so what is offered and what is accepted stay in
// step.
bool night_offered(const State &s) { return s.has_profile("night"); }
bool auto_offered(const State &s) { return s.has_rule && night_offered(s); }

// The picture values: the last form's value, or brightness's one.
bool picture_value(const State &s, const char *control, uint32_t &v)
{
    const std::vector<std::string> w = last_line(s, control);
    if (w.empty())
        return false;
    // The value is the last word whether or not a form precedes it: "value 128" and "128" both
    // give 128.
    v = number(w.back());
    return true;
}

// The boundary offset of a level: -1 darkest (100) .. +1 brightest (0).
double offset_of(uint32_t level) { return 1.0 - level / 50.0; }
// The inverse of offset_of, rounded to a whole level: an offset of 0.25 gives 50 * 0.75 = 37.5, so
// level 38. The range test comes first and keeps the result within 0..100.
bool level_of_offset(double o, uint32_t &level)
{
    if (o < -1.0 || o > 1.0)
        return false;
    level = static_cast<uint32_t>(lround(50.0 * (1.0 - o)));
    return true;
}

const char *ir_cut(const State &s)
{
    // AUTO is reported only where write_imaging_options lists it too. A mode of "auto" without a
    // rule or a night profile falls through to the state in force, where night means the filter is
    // out of the path.
    if (s.mode == "auto" && auto_offered(s))
        return "AUTO";
    return s.night ? "OFF" : "ON";
}

void range(Writer &w, const char *qname, double lo, double hi)
{
    w.open(qname).leaf("tt:Min", num(lo)).leaf("tt:Max", num(hi)).close(qname);
}

} // namespace

bool State::has_profile(const std::string &name) const
{
    // The match is exact, case included.
    for (const std::string &p : profiles)
        if (p == name)
            return true;
    return false;
}

namespace {

// The rest of a line from its word `from` on, as it came.
std::string rest_of(const std::vector<std::string> &w, size_t from)
{
    // The words are joined by single spaces, so runs of white space in the source line are not
    // kept. A `from` past the end gives an empty string.
    std::string out;
    for (size_t i = from; i < w.size(); ++i)
        out += (i > from ? " " : "") + w[i];
    return out;
}

// The pointer leads into d.forms and holds only until another form is added, so callers use it at
// once instead of keeping it from line to line.
Described::Form *find_form(Described &d, const std::string &word)
{
    for (Described::Form &f : d.forms)
        if (f.word == word)
            return &f;
    return nullptr;
}

// Null when either the form or the argument in it is missing, so one test covers both. The pointer
// holds only until the form's list of arguments grows.
Described::Arg *find_arg(Described &d, const std::string &word, const std::string &name)
{
    Described::Form *f = find_form(d, word);
    if (f != nullptr)
        for (Described::Arg &a : f->args)
            if (a.name == name)
                return &a;
    return nullptr;
}

} // namespace

// Reads the list as a sequence of blocks: a "control" or "setting daynight" line opens one, and
// the lines after it fill it in as long as they repeat its name. The result is false when no
// control was found, even if other lines were read.
bool parse_offers(const std::string &list_machine, Offers &o)
{
    o = Offers{};
    Described *current = nullptr; // the control (or day/night) the lines describe
    for (const auto &w : lines_of(list_machine)) {
        if (w.size() >= 3 && w[0] == "control") {
            o.controls.emplace_back();
            // Growing the vector can move its elements, so `current` is taken anew after each
            // addition. Nothing else may add to o.controls while `current` is in use.
            current = &o.controls.back();
            current->name = w[1];
            current->group = w[2];
        } else if (w.size() == 2 && w[0] == "setting" && w[1] == "daynight") {
            // Day/night is kept out of o.controls, so it neither counts for the result nor takes
            // part in the mapping loop at the end.
            current = &o.daynight;
            current->name = w[1];
        } else if (w.size() == 5 && w[0] == "isp" && w[1] == "gains") {
            o.gains_known = true;
            o.again = number(w[2]);
            o.dgain = number(w[3]);
            o.total = number(w[4]);
        } else if (w.size() == 3 && w[0] == "isp" && w[1] == "time") {
            o.time_known = true;
            o.time_in_us = w[2] == "us";
        } else if (current == nullptr || w.size() < 2 || w[1] != current->name) {
            continue; // a line of no control, or one this reader does not know
        } else if (w.size() >= 3 && w[0] == "describe") {
            // The branch above has dropped every line that does not name the open block, so from
            // here on w[1] is the current control's name. A "describe awb ..." line inside the
            // block of "ae" never gets this far.
            current->description = rest_of(w, 2);
        } else if (w.size() >= 3 && w[0] == "card") {
            current->card = rest_of(w, 2);
        } else if (w.size() == 3 && w[0] == "form") {
            // The form starts without label or arguments. Its "arg", "label", "default" and
            // "choice" lines must come after it, since they are looked up by its name and dropped
            // when it is not found.
            current->forms.push_back(Described::Form{w[2], "", {}});
        } else if (w.size() >= 7 && w[0] == "arg" && find_form(*current, w[2]) != nullptr) {
            Described::Arg a;
            a.name = w[3];
            a.role = w[4];
            a.unit = w[5];
            a.kind = w[6];
            // Bounds are taken only when both are there. They are read as 64-bit values, and the
            // one the mapping needs is cut to 32 bits at the end.
            if (a.kind == "range" && w.size() == 9) {
                a.min = strtoull(w[7].c_str(), nullptr, 10);
                a.max = strtoull(w[8].c_str(), nullptr, 10);
            }
            // What follows the kind depends on it: the allowed words for "words", level numbers
            // for "offered". Numbers of 32 and up are left out because each one later becomes a
            // bit of a 32-bit mask, and a shift that wide is undefined.
            for (size_t i = 7; i < w.size(); ++i) {
                if (a.kind == "words")
                    a.words.push_back(w[i]);
                else if (a.kind == "offered" && number(w[i]) < 32)
                    a.offered.push_back(number(w[i]));
            }
            find_form(*current, w[2])->args.push_back(a);
        } else if (w.size() >= 6 && w[0] == "label") {
            // Words 2 and 3 say what is labelled, with "-" for not given. "label ae - - - TEXT"
            // labels the control, "label ae manual - - TEXT" its form, and a name in word 3 an
            // argument, whose unit to show is word 4.
            const std::string text = rest_of(w, 5);
            if (w[2] == "-" && w[3] == "-")
                current->label = text;
            else if (w[3] == "-" && find_form(*current, w[2]) != nullptr)
                find_form(*current, w[2])->label = text;
            else if (Described::Arg *a = find_arg(*current, w[2], w[3])) {
                a->label = text;
                a->shown_unit = w[4] == "-" ? "" : w[4];
            }
        } else if (w.size() == 5 && w[0] == "default" && find_arg(*current, w[2], w[3]) != nullptr) {
            // The default is kept as text, since an argument may take words as well as numbers.
            find_arg(*current, w[2], w[3])->default_value = w[4];
        } else if (w.size() >= 6 && w[0] == "choice") {
            Described::Arg *a = find_arg(*current, w[2], w[3]);
            // word_labels runs in step with words, so entry i of one belongs to entry i of the
            // other. A label is taken only when it names the next word still without one; out of
            // order or surplus it is dropped, which keeps the two lists aligned. The size test
            // must come before the index.
            if (a != nullptr && a->word_labels.size() < a->words.size() && a->words[a->word_labels.size()] == w[4])
                a->word_labels.push_back(rest_of(w, 5));
        } else if (w.size() >= 3 && w[0] == "startup") {
            // Only the single word "unknown" marks the start-up value as not known. The text is
            // stored in either case, so readers of o.startup must be ready to meet "unknown"
            // there.
            current->startup_known = w.size() != 3 || w[2] != "unknown";
            current->startup = rest_of(w, 2);
            o.startup[w[1]] = current->startup;
        }
    }
    // What the ONVIF mapping asks of them: the sensor's offers, the longest time.
    for (Described &c : o.controls) {
        for (Described::Form &f : c.forms) {
            for (const Described::Arg &a : f.args) {
                // Each offered number becomes one bit: levels 0, 1 and 3 give binary 1011, that is
                // 11. The mask is built afresh per argument, so a later "offered" argument of the
                // same control replaces the earlier mask and does not add to it.
                uint32_t mask = 0;
                for (uint32_t n : a.offered)
                    mask |= 1u << n;
                // The conditional picks the variable to assign to. For controls other than ltm and
                // awb that is `mask` itself, so nothing is stored.
                if (a.kind == "offered")
                    (c.name == "ltm" ? o.ltm_levels : c.name == "awb" ? o.awb_presets : mask) = mask;
                if (c.name == "ae" && a.name == "TIME_US" && a.kind == "range")
                    o.time_max = static_cast<uint32_t>(a.max > UINT32_MAX ? UINT32_MAX : a.max);
            }
        }
    }
    return !o.controls.empty();
}

const Described *described(const Offers &o, const std::string &name)
{
    // Without a day/night block in the list its name is empty, and the second test stops an empty
    // name from matching it. The pointer returned leads into `o` and must not outlive it.
    if (name == o.daynight.name && !name.empty())
        return &o.daynight;
    for (const Described &c : o.controls)
        if (c.name == name)
            return &c;
    return nullptr;
}

// Splits "ltm on 3" into control ltm, form on and argument 3. When the second word is not a form
// the list describes, the form stays "-" and that word counts as the first argument: "brightness
// 128" gives "-" and 128. `out` is left alone when the control is not known.
bool split_setting(const Offers &o, const std::string &line, SettingLine &out)
{
    const std::vector<std::string> w = words(line);
    const Described *d = w.empty() ? nullptr : described(o, w[0]);
    if (d == nullptr)
        return false;
    out = SettingLine{w[0], "-", {}};
    size_t first = 1;
    for (const Described::Form &f : d->forms) {
        if (w.size() > 1 && f.word == w[1]) {
            out.form = f.word;
            first = 2;
        }
    }
    // The start is held to the word count, so that a line of the control's name alone gives an
    // empty list and not a range past the end.
    out.args.assign(w.begin() + static_cast<std::ptrdiff_t>(std::min(first, w.size())), w.end());
    return true;
}

FileState parse_file(const std::string &show_file)
{
    FileState f;
    for (const std::string &l : lines(show_file)) {
        // The space at the end of each prefix matters: without it "save" would also match the
        // "saved" lines.
        if (l.compare(0, 5, "save ") == 0) {
            f.save.push_back(l.substr(5));
        } else if (l.compare(0, 6, "saved ") == 0) {
            f.saved.push_back(l.substr(6));
        } else if (l.compare(0, 5, "file ") == 0) {
            // The marker is looked for at the end of the line, so a path with spaces in it does no
            // harm. The length is tested first because the subtraction is unsigned and would wrap
            // on a shorter line.
            f.differs = l.size() >= 8 && l.compare(l.size() - 8, 8, " differs") == 0;
            f.configured = l != "file none";
        }
    }
    return f;
}

// Everything in `s` is replaced. The settings are read first and the state in use second, because
// the latter may override the mode; the result is that of parse_in_use.
bool parse_state(const std::string &show, const std::string &in_use, State &s)
{
    s = State{};
    for (const auto &w : lines_of(show)) {
        if (w.empty())
            continue;
        // The line is put together again with single spaces, which lets the control's name be cut
        // off below by its length plus one.
        std::string line = w[0];
        for (size_t i = 1; i < w.size(); ++i)
            line += " " + w[i];
        s.shown.push_back(line);
        if (w[0] == "daynight") {
            // The word count is part of the match. A day/night line with another count for its
            // kind sets no field, but it is still kept in s.shown.
            if (w.size() == 5 && w[1] == "rule") {
                s.has_rule = true;
                s.night_at = number(w[2]);
                s.day_at = number(w[3]);
                s.hold_s = number(w[4]);
            } else if (w.size() == 4 && w[1] == "sensor") {
                s.has_sensor = true;
                s.sensor_night_at = number(w[2]);
                s.sensor_day_at = number(w[3]);
            } else if (w.size() == 3 && w[1] == "return") {
                s.return_by = w[2];
            } else if (w.size() == 2) {
                s.mode = w[1]; // show in-use's own, below, where it tells it
            }
            // Day/night lines do not enter s.lines, so last_line finds nothing under "daynight";
            // the fields above hold that state instead.
            continue;
        }
        // For a line of one word the length plus one would lie past the end, where substr throws.
        // The smaller of the two gives an empty string instead.
        s.lines[w[0]].push_back(line.substr(std::min(line.size(), w[0].size() + 1)));
    }
    return parse_in_use(in_use, s);
}

// Can also be run alone on a state already parsed, to refresh it. It first resets what it reads,
// so a line that has gone leaves no old value behind. The mode, the rule and the settings' lines
// are not reset; the mode changes only when the text tells it. The result says whether a "profile
// NAME" line was seen.
bool parse_in_use(const std::string &in_use, State &s)
{
    s.in_use_lines = lines(in_use);
    s.time_in_use = s.level_in_use = 0;
    s.awb_gains[0] = s.awb_gains[1] = s.awb_gains[2] = 0;
    s.night = false;
    s.profile = "base";
    s.profiles.clear();
    s.return_at = s.next_at = -1;
    s.flips_hour = s.flips = s.limit = s.hold_now = 0;
    s.holding = false;
    s.sources.clear();
    s.switched_reason.clear();
    bool profile = false;
    for (const auto &w : lines_of(in_use)) {
        if (w.size() >= 6 && w[0] == "ae" && w[1] == "time") {
            s.time_in_use = number(w[2]);
            // The level is the sixth word; the two between it and the time are passed over.
            s.level_in_use = number(w[5]);
        } else if (w.size() == 5 && w[0] == "awb" && w[1] == "gains") {
            for (int i = 0; i < 3; ++i)
                s.awb_gains[i] = number(w[2 + static_cast<size_t>(i)]);
        } else if (w.size() >= 2 && w[0] == "daynight") {
            s.night = w[1] == "night";
            // "daynight night" in show is also night held under off or auto.
            if (w.size() >= 4 && w[2] == "mode")
                s.mode = w[3];
            // "next day N" at night: the measured level that returns to day.
            for (size_t i = 2; i + 2 < w.size(); ++i)
                if (w[i] == "next") {
                    // next_at takes the level of either direction, return_at only that of "next
                    // day". Both stay at -1 when the line tells no such level, which keeps that
                    // case apart from a level of 0.
                    s.next_at = static_cast<int>(number(w[i + 2]));
                    if (w[i + 1] == "day")
                        s.return_at = s.next_at;
                }
            for (size_t i = 2; i < w.size(); ++i) {
                // "flips" takes two numbers, the first for flips_hour and the second for flips.
                // The words may stand anywhere after the state, so each is found by name, with a
                // check that its numbers are there.
                if (w[i] == "flips" && i + 2 < w.size()) {
                    s.flips_hour = number(w[i + 1]);
                    s.flips = number(w[i + 2]);
                } else if ((w[i] == "limit" || w[i] == "hold") && i + 1 < w.size()) {
                    (w[i] == "limit" ? s.limit : s.hold_now) = number(w[i + 1]);
                }
                s.holding = s.holding || w[i] == "holding";
            }
        } else if (w.size() >= 3 && w[0] == "source") {
            // "source NAME used VALUE|unreadable WHY...|standby"
            State::Source src{w[1], w[2], ""};
            // The rest of the line is kept as one text, be it a value or a reason of several
            // words; it is empty for a source on standby.
            for (size_t i = 3; i < w.size(); ++i)
                src.detail += (i > 3 ? " " : "") + w[i];
            s.sources.push_back(src);
        } else if (w.size() >= 3 && w[0] == "switched" && (w[1] == "night" || w[1] == "day")) {
            for (size_t i = 2; i < w.size(); ++i)
                s.switched_reason += (i > 2 ? " " : "") + w[i];
        } else if (w.size() == 2 && w[0] == "profile") {
            s.profile = w[1];
            profile = true;
        } else if (!w.empty() && w[0] == "profiles") {
            // The names start at the third word. A line of one or two words gives an empty list:
            // the start then equals the end and does not pass it.
            s.profiles.assign(w.begin() + (w.size() > 1 ? 2 : 1), w.end());
        }
    }
    return profile;
}

double level_to_db(const Offers &o, uint32_t level)
{
    if (!o.gains_known)
        return 0;
    // The product of the two gains has 4096 as its unity, as the division by 4096 below shows. It
    // is formed in 64 bits because two 32-bit factors can overflow 32.
    const uint64_t product = uint64_t{o.again} * o.dgain;
    // The top level is the full gain, taken directly. By the steps below it would fall short,
    // since the division by 100 drops its remainder.
    if (level >= 100)
        return 20.0 * log10(static_cast<double>(product) / 4096.0);
    // As the library: the product rounded to a whole multiple of unity, its
    // log2 in 1/512 truncated, rounded to 1/256; the step a hundredth of it.
    const uint64_t whole = (product + 2048) >> 12;
    // The logarithm of 0 is minus infinity, and casting that to an integer is undefined.
    if (whole == 0)
        return 0;
    // With a product of 65536, `whole` is 16 and its log2 is 4, so l9 is 2048, lmax 1024 and step
    // 10. Level 50 is then 500/256 doublings of about 6.02 dB each, 11.76 dB. Level 99 gives 23.28
    // dB and level 100, from the branch above, 24.08 dB.
    const int64_t l9 = static_cast<int64_t>(floor(log2(static_cast<double>(whole)) * 512.0));
    const int64_t lmax = (l9 + 1) >> 1;
    const int64_t step = lmax / 100;
    return 20.0 * log10(2.0) * static_cast<double>(level * step) / 256.0;
}

uint32_t db_to_level(const Offers &o, double db)
{
    // Tries every level, so that the answer follows level_to_db with all its rounding and needs no
    // inverse formula. With a product of 65536, 12 dB gives level 51 (11.99 dB).
    uint32_t best = 0;
    double gap = INFINITY;
    for (uint32_t l = 0; l <= 100; ++l) {
        const double d = fabs(level_to_db(o, l) - db);
        // Strictly smaller, so the lowest of several equally near levels wins. With the gains
        // unknown each level is 0 dB, and the result is 0.
        if (d < gap) {
            gap = d;
            best = l;
        }
    }
    return best;
}

bool parse_duration_s(const std::string &text, double &seconds)
{
    // [-]P[nY][nM][nD][T[nH][nM][n[.n]S]]: only days and smaller are a fixed length.
    const char *p = text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        ++p;
    // Only positive durations pass. `seconds` is written on success alone, so a caller's value
    // survives a refusal.
    if (*p == '-' || *p != 'P')
        return false;
    ++p;
    double total = 0;
    bool in_time = false, any = false;
    for (;;) {
        // Switches from the date part to the time part, once: a second "T" is not a digit and is
        // refused below. A "T" at the very end, as in "PT", is refused here.
        if (*p == 'T' && !in_time) {
            in_time = true;
            ++p;
            if (*p == '\0')
                return false;
            continue;
        }
        if (*p == '\0' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            break;
        if (*p < '0' || *p > '9')
            return false;
        char *end = nullptr;
        const double v = strtod(p, &end);
        // The two ends differ where strtod reads more than digits and a fraction, as in "1e3" or
        // "0x1F". The limit of 1e9 per number keeps the total small enough for exact whole
        // seconds.
        if (end != float_end(p, false) || v > 1e9)
            return false;
        const bool fraction = memchr(p, '.', static_cast<size_t>(end - p)) != nullptr;
        const char unit = *end;
        // A fraction is allowed in seconds alone: "PT1.5S" passes, "PT1.5H" does not.
        if (fraction && unit != 'S')
            return false;
        // The same letter means different things on each side of the "T": "PT1M" is 60 seconds,
        // "P1M" a month and refused. "P1DT2H30M" adds up to 86400 + 7200 + 1800 = 95400.
        if (!in_time && unit == 'D')
            total += v * 86400;
        else if (in_time && unit == 'H')
            total += v * 3600;
        else if (in_time && unit == 'M')
            total += v * 60;
        else if (in_time && unit == 'S')
            total += v;
        else
            return false; // years and months have no fixed length; or a misplaced unit
        any = true;
        p = end + 1;
    }
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        ++p;
    // Nothing but white space may follow, and at least one number with its unit must have been
    // read, so a bare "P" fails.
    if (*p != '\0' || !any)
        return false;
    seconds = total;
    return true;
}

// The time is not split into hours and minutes: 3600 gives "PT3600S", which parse_duration_s reads
// back as the same number.
std::string duration(uint32_t seconds) { return "PT" + std::to_string(seconds) + "S"; }

// Writes the elements in a fixed order, as an XML schema sequence wants it. `p` is the prefix of
// the outer elements, while those inside them are in tt. With v10 set, Exposure and all that
// follows Sharpness are left out.
void write_imaging_settings(const Offers &o, const State &s, Writer &w, const char *p, bool v10)
{
    auto q = [p](const char *local) {
        // The name must outlive the lambda for the returned pointer to stay good, hence the
        // static. Each call overwrites it, so a pointer must not be kept across the next call on
        // the same thread.
        static thread_local std::string name;
        name = std::string(p) + ":" + local;
        return name.c_str();
    };
    const struct {
        const char *control, *field;
    } pictures[] = {{"brightness", "Brightness"}, {"saturation", "ColorSaturation"}, {"contrast", "Contrast"}};
    for (const auto &pic : pictures) {
        uint32_t v = 0;
        // A control without a line in the settings is left out; its value is not known here and
        // none is made up.
        if (picture_value(s, pic.control, v))
            w.leaf(q(pic.field), std::to_string(v));
    }
    const std::vector<std::string> ae = last_line(s, "ae");
    // Exposure needs the form, time and level together, so an "ae" line with another word count is
    // not reported at all.
    if (!v10 && ae.size() == 3) {
        const std::string &form = ae[0];
        const uint32_t t = number(ae[1]), level = number(ae[2]);
        const std::string db = num(level_to_db(o, level));
        w.open(q("Exposure")).leaf("tt:Mode", form == "manual" ? "MANUAL" : "AUTO");
        if (form != "manual") {
            // A value fixed within AUTO is reported as a Min equal to its Max. "ae time 10000 50"
            // gives both exposure times as 10000 and a MinGain of 0, from which exposure_lines
            // gets the form "time" again.
            w.leaf("tt:MinExposureTime", form == "time" ? std::to_string(t) : "0");
            w.leaf("tt:MaxExposureTime", std::to_string(t));
            if (o.gains_known)
                w.leaf("tt:MinGain", form == "gain" ? db : "0").leaf("tt:MaxGain", db);
        } else {
            w.leaf("tt:ExposureTime", std::to_string(t));
            if (o.gains_known)
                w.leaf("tt:Gain", db);
        }
        w.close(q("Exposure"));
    }
    w.leaf(q("IrCutFilter"), ir_cut(s));
    uint32_t sharpness = 0;
    if (picture_value(s, "sharpness", sharpness))
        w.leaf(q("Sharpness"), std::to_string(sharpness));
    if (v10)
        return;
    const std::vector<std::string> ltm = last_line(s, "ltm");
    if (o.ltm_levels != 0 && !ltm.empty()) {
        w.open(q("WideDynamicRange")).leaf("tt:Mode", ltm[0] == "on" ? "ON" : "OFF");
        // The level is known only from a line such as "on 3"; with "off" the element has its Mode
        // alone.
        if (ltm[0] == "on" && ltm.size() == 2)
            w.leaf("tt:Level", ltm[1]);
        w.close(q("WideDynamicRange"));
    }
    const std::vector<std::string> awb = last_line(s, "awb");
    if (!awb.empty())
        w.open(q("WhiteBalance")).leaf("tt:Mode", awb[0] == "auto" ? "AUTO" : "MANUAL").close(q("WhiteBalance"));
    // Our own element first, where the schema puts ##other; the IR-cut
    // filter's boundaries where ONVIF puts them.
    const std::vector<std::string> color = last_line(s, "color");
    const auto startup = o.startup.find("color");
    // The line in force comes first, then the start-up value. Anything but "color" or "mono",
    // "unknown" included, writes no ColorMode.
    const std::string colour = !color.empty() ? color[0] : startup != o.startup.end() ? startup->second : "unknown";
    w.open(q("Extension"));
    if (colour == "color" || colour == "mono")
        w.open("qz:ColorMode")
            .attr("xmlns:qz", ns::kQz)
            .text(colour == "color" ? "Color" : "Monochrome")
            .close("qz:ColorMode");
    if (auto_offered(s)) {
        w.open("tt:Extension");
        // ToOn carries the level for day and ToOff the one for night; daynight_lines must keep the
        // same pairing. With day at 30 and night at 60 the offsets are 0.40 and -0.20. The one
        // hold is written as the ResponseTime of both.
        const struct {
            const char *type;
            uint32_t level;
        } bounds[] = {{"ToOn", s.day_at}, {"ToOff", s.night_at}};
        for (const auto &b : bounds)
            w.open("tt:IrCutFilterAutoAdjustment")
                .leaf("tt:BoundaryType", b.type)
                .leaf("tt:BoundaryOffset", num(offset_of(b.level)))
                .leaf("tt:ResponseTime", duration(s.hold_s))
                .close("tt:IrCutFilterAutoAdjustment");
        w.close("tt:Extension");
    }
    w.close(q("Extension"));
}

void write_imaging_options(const Offers &o, const State &s, Writer &w)
{
    range(w, "tt:Brightness", 0, 255);
    range(w, "tt:ColorSaturation", 0, 255);
    range(w, "tt:Contrast", 0, 255);
    // The times up to the layer's bound. In AUTO the library has no lower
    // limit, so the minimums are 0 alone and every value offered is one the
    // Set takes; a time or gain fixed in AUTO (its Min equal to its Max)
    // keeps the whole range, so that the value reported lies within it.
    const std::vector<std::string> ae = last_line(s, "ae");
    // With no complete "ae" line the exposure counts as automatic here.
    const bool automatic = ae.size() != 3 || ae[0] == "auto";
    const double top_time = static_cast<double>(o.time_max), top_gain = level_to_db(o, 100);
    w.open("tt:Exposure").leaf("tt:Mode", "AUTO").leaf("tt:Mode", "MANUAL");
    range(w, "tt:MinExposureTime", 0, automatic ? 0 : top_time);
    range(w, "tt:MaxExposureTime", 0, top_time);
    // Without known gains level_to_db gives 0, which would read as a real limit, so the gain
    // ranges are left out and exposure_lines refuses the gain fields.
    if (o.gains_known) {
        range(w, "tt:MinGain", 0, automatic ? 0 : top_gain);
        range(w, "tt:MaxGain", 0, top_gain);
    }
    range(w, "tt:ExposureTime", 0, top_time);
    if (o.gains_known)
        range(w, "tt:Gain", 0, top_gain);
    w.close("tt:Exposure");
    // ON is always listed; the others depend on the same tests that daynight_lines applies to a
    // request.
    w.leaf("tt:IrCutFilterModes", "ON");
    if (night_offered(s))
        w.leaf("tt:IrCutFilterModes", "OFF");
    if (auto_offered(s))
        w.leaf("tt:IrCutFilterModes", "AUTO");
    range(w, "tt:Sharpness", 0, 255);
    if (o.ltm_levels != 0) {
        // Finds the lowest and highest bit set. Both loops end only because the mask is not 0, as
        // checked above. A mask of binary 1011 gives 0 to 3; level 2 lies in that range but is not
        // offered, and imaging_lines refuses it by its bit.
        uint32_t lo = 0, hi = 31;
        while ((o.ltm_levels >> lo & 1u) == 0)
            ++lo;
        while ((o.ltm_levels >> hi & 1u) == 0)
            --hi;
        w.open("tt:WideDynamicRange").leaf("tt:Mode", "OFF").leaf("tt:Mode", "ON");
        range(w, "tt:Level", lo, hi);
        w.close("tt:WideDynamicRange");
    }
    w.open("tt:WhiteBalance").leaf("tt:Mode", "AUTO").leaf("tt:Mode", "MANUAL").close("tt:WhiteBalance");
    w.open("tt:Extension");
    w.open("qz:ColorModes").attr("xmlns:qz", ns::kQz).leaf("qz:Mode", "Color").leaf("qz:Mode", "Monochrome");
    w.close("qz:ColorModes");
    if (auto_offered(s)) {
        w.open("tt:Extension").open("tt:IrCutFilterAutoAdjustment");
        w.leaf("tt:BoundaryType", "Common").leaf("tt:BoundaryType", "ToOn").leaf("tt:BoundaryType", "ToOff");
        // A flag in the options, not an offset: it says that a boundary may carry one.
        w.leaf("tt:BoundaryOffset", "true");
        // The same 1 to 3600 seconds that daynight_lines accepts; change both together.
        w.open("tt:ResponseTimeRange").leaf("tt:Min", duration(1)).leaf("tt:Max", duration(3600));
        w.close("tt:ResponseTimeRange").close("tt:IrCutFilterAutoAdjustment").close("tt:Extension");
    }
    w.close("tt:Extension");
}

namespace {

// A picture value of the request: rounded to a whole number, 0..255.
bool picture(const Node &n, const char *field, uint32_t &v, std::string &why)
{
    double d = 0;
    // The range checked before rounding: -0.4 and 255.4 are outside 0..255.
    if (!parse_float(n.text, d) || d < 0 || d > 255) {
        why = std::string(field) + " is 0 to 255";
        return false;
    }
    // Cannot leave 0..255, since the range was checked on the unrounded value; 127.5 becomes 128.
    v = static_cast<uint32_t>(lround(d));
    return true;
}

// The form in force of a picture control ("value" when neither is).
std::string form_in_force(const State &s, const char *control)
{
    // Two words are a form and its value. Keeping that form means that a new value from a request
    // does not change how the control works.
    const std::vector<std::string> w = last_line(s, control);
    return w.size() == 2 ? w[0] : "value";
}

// Merges the request into what is held: the fields start with the values write_imaging_settings
// would report, those given overwrite them, and one "ae" line comes out. With "auto 20000 40"
// held, an AUTO request of just MaxExposureTime 10000 changes the time and keeps the gain.
bool exposure_lines(const Offers &o, const State &s, const Node &e, std::vector<std::string> &lines, std::string &why)
{
    const Node *mode = e.child(ns::kTt, "Mode");
    if (mode == nullptr || (mode->text != "AUTO" && mode->text != "MANUAL")) {
        why = "Exposure's Mode is AUTO or MANUAL";
        return false;
    }
    // A field that cannot be honoured is refused, not skipped, so the client does not take it as
    // set. Without known gains that goes for every field with "Gain" in its name.
    for (const Node &c : e.children) {
        static const char *const kOffered[] = {
            "Mode", "MinExposureTime", "MaxExposureTime", "MinGain", "MaxGain", "ExposureTime", "Gain"};
        bool known = false;
        for (const char *k : kOffered)
            known = known || (c.ns == ns::kTt && c.name == k);
        if (!known || (!o.gains_known && c.name.find("Gain") != std::string::npos)) {
            why = "Exposure's " + c.name + " is not offered";
            return false;
        }
    }
    // What the layer holds, as the fields it reports: the defaults of a merge.
    const std::vector<std::string> cur = last_line(s, "ae");
    const bool held = cur.size() == 3;
    const std::string form = held ? cur[0] : "";
    // -1 stands for not known. A request cannot bring it in, as negative numbers are refused
    // below, so a value under 0 later on means neither held nor given.
    const double t = held ? static_cast<double>(number(cur[1])) : -1.0,
                 g = held ? level_to_db(o, number(cur[2])) : -1.0;
    // A Min starts above 0 only where the form in force fixes that value, mirroring the report.
    double min_t = form == "time" || form == "manual" ? t : 0, max_t = t,
           min_g = form == "gain" || form == "manual" ? g : 0, max_g = g, fixed_t = t, fixed_g = g;
    if (!held) {
        min_t = min_g = max_t = max_g = fixed_t = fixed_g = -1;
    }
    const struct {
        const char *name;
        double *to;
    } fields[] = {{"MinExposureTime", &min_t}, {"MaxExposureTime", &max_t}, {"MinGain", &min_g},
                  {"MaxGain", &max_g},         {"ExposureTime", &fixed_t},  {"Gain", &fixed_g}};
    for (const auto &f : fields) {
        const Node *n = e.child(ns::kTt, f.name);
        if (n == nullptr)
            continue;
        if (!parse_float(n->text, *f.to) || *f.to < 0) {
            why = std::string("Exposure's ") + f.name + " is not a number of 0 or more";
            return false;
        }
    }
    const bool manual = mode->text == "MANUAL";
    // All fields given are checked, but MANUAL uses only ExposureTime and Gain, and AUTO only the
    // Min and Max fields.
    const double time = manual ? fixed_t : max_t, gain = manual ? fixed_g : max_g;
    // Without known gains a request cannot name a gain, so the level must come from the line held.
    // This test is what makes reading cur[2] below valid.
    if (time < 0 || (o.gains_known && gain < 0) || (!o.gains_known && !held)) {
        why = "the exposure is as at start-up: a setting of it gives every field";
        return false;
    }
    // With a bound of 40000, 40000.4 still rounds to 40000 and passes, while 40000.5 would become
    // 40001 and is refused.
    if (time >= static_cast<double>(o.time_max) + 0.5) { // rounds to more than the bound
        why = "an exposure time is at most " + std::to_string(o.time_max) + " us";
        return false;
    }
    const double top = level_to_db(o, 100);
    // The slack lets the top gain come back as it was reported: two decimals may have rounded it
    // up by as much as 0.005.
    if (o.gains_known && gain > top + 0.005) {
        why = "a gain is at most " + num(top) + " dB";
        return false;
    }
    const uint32_t us = static_cast<uint32_t>(llround(time));
    const uint32_t level = o.gains_known ? db_to_level(o, gain) : number(cur[2]);
    std::string as;
    if (manual) {
        as = "manual";
    } else {
        // The library has no lower limit: a Min is 0, or equal to its Max (a fixed value).
        const bool time_fixed = min_t > 0 && fabs(min_t - max_t) < 0.5;
        const bool gain_fixed = o.gains_known && min_g > 0.005 && fabs(min_g - max_g) < 0.005;
        // A Min above 0 that differs from its Max asks for a true lower limit, which no form of
        // the line can express.
        if ((min_t > 0 && !time_fixed) || (o.gains_known && min_g > 0.005 && !gain_fixed)) {
            why = "a MinExposureTime or MinGain is 0, or equal to its Max: the camera has no lower limit";
            return false;
        }
        as = time_fixed && gain_fixed ? "manual" : time_fixed ? "time" : gain_fixed ? "gain" : "auto";
    }
    // MinExposureTime and MaxExposureTime both 10000 with a MinGain of 0 give "ae time 10000
    // LEVEL". With both values fixed the form is "manual", so an AUTO request is then reported as
    // MANUAL.
    lines.push_back("ae " + as + " " + std::to_string(us) + " " + std::to_string(level));
    return true;
}

bool daynight_lines(const State &s, const Node *ir, const std::vector<const Node *> &bounds,
                    std::vector<std::string> &lines, std::string &why)
{
    // Without an IrCutFilter no mode line is written and the mode stays as it is. The mode line
    // may already be in `lines` when a boundary is refused further down, so the list has a meaning
    // only when the result is true.
    if (ir != nullptr) {
        const std::string &m = ir->text;
        if ((m == "OFF" && !night_offered(s)) || (m == "AUTO" && !auto_offered(s)) ||
            (m != "ON" && m != "OFF" && m != "AUTO")) {
            why = "IrCutFilter " + m + " is not offered";
            return false;
        }
        lines.push_back(m == "ON" ? "daynight day" : m == "OFF" ? "daynight night" : "daynight auto");
    }
    if (bounds.empty())
        return true;
    if (!auto_offered(s)) {
        why = "IrCutFilterAutoAdjustment is not offered: the camera has no day/night rule and [night] profile";
        return false;
    }
    // Starts from the rule held, so a request with one boundary keeps the other. The values are
    // signed because moving the band can take one below 0, which the last check must be able to
    // see.
    int day = static_cast<int>(s.day_at), night = static_cast<int>(s.night_at);
    double hold = -1;
    for (const Node *b : bounds) {
        const Node *type = b->child(ns::kTt, "BoundaryType");
        const Node *offset = b->child(ns::kTt, "BoundaryOffset");
        const Node *response = b->child(ns::kTt, "ResponseTime");
        if (type == nullptr || (type->text != "Common" && type->text != "ToOn" && type->text != "ToOff")) {
            why = "a BoundaryType is Common, ToOn or ToOff";
            return false;
        }
        if (offset != nullptr) {
            double o = 0;
            uint32_t level = 0;
            if (!parse_float(offset->text, o) || !level_of_offset(o, level)) {
                why = "a BoundaryOffset is -1 to +1";
                return false;
            }
            if (type->text == "ToOn") {
                day = static_cast<int>(level);
            } else if (type->text == "ToOff") {
                night = static_cast<int>(level);
            } else { // both, the band around the new middle
                // With day at 30 and night at 60 the middle is 45; an offset of 0 is level 50, so
                // both move by 5, to 35 and 65. Boundaries apply in the order given, each on the
                // result of those before it.
                const int middle = (day + night) / 2, move = static_cast<int>(level) - middle;
                day += move;
                night += move;
            }
        }
        if (response != nullptr) {
            double secs = 0;
            if (!parse_duration_s(response->text, secs) || secs != floor(secs) || secs < 1 || secs > 3600) {
                why = "a ResponseTime is a whole number of seconds, 1 to 3600";
                return false;
            }
            // -1 means that no ResponseTime has been seen. Comparing doubles for equality is sound
            // here, as both are whole numbers of at most 3600.
            if (hold >= 0 && hold != secs) {
                why = "the ResponseTimes differ: the camera has one hold for both";
                return false;
            }
            hold = secs;
        }
    }
    // Checked once all boundaries are in, so a pair may pass through a crossed state on the way.
    // Equal levels are refused too, as they leave no band between day and night.
    if (day < 0 || night > 100 || day >= night) {
        why = "the day boundary must lie below the night boundary, within the level scale";
        return false;
    }
    // Night comes before day, the order in which parse_state reads the rule. Without a
    // ResponseTime the held time is written back.
    lines.push_back("daynight rule " + std::to_string(night) + " " + std::to_string(day) + " " +
                    std::to_string(hold >= 0 ? static_cast<uint32_t>(hold) : s.hold_s));
    return true;
}

} // namespace

// Turns the whole request into setting lines or refuses it with a reason in `why`. Use `lines`
// only when the result is true; nothing is applied here.
bool imaging_lines(const Offers &o, const State &s, const Node &settings, std::vector<std::string> &lines,
                   std::string &why)
{
    // Collected apart from `lines`, because the day/night lines must go in front wherever
    // IrCutFilter stands in the request.
    std::vector<std::string> controls;
    const Node *ir = nullptr, *colour = nullptr;
    std::vector<const Node *> bounds;
    for (const Node &c : settings.children) {
        if (c.ns != ns::kTt) {
            why = c.name + " is not an imaging setting";
            return false;
        }
        const struct {
            const char *field, *control;
        } pictures[] = {{"Brightness", "brightness"},
                        {"ColorSaturation", "saturation"},
                        {"Contrast", "contrast"},
                        {"Sharpness", "sharpness"}};
        // The `continue` inside the inner loop goes on to its next entry only; this flag carries
        // the match out to the loop over the children.
        bool done = false;
        for (const auto &p : pictures) {
            if (c.name != p.field)
                continue;
            uint32_t v = 0;
            if (!picture(c, p.field, v, why))
                return false;
            // Brightness has no forms, so its line is "brightness 128", where contrast needs a
            // form word, as in "contrast value 128".
            const bool single = strcmp(p.control, "brightness") == 0;
            controls.push_back(std::string(p.control) + " " + (single ? "" : form_in_force(s, p.control) + " ") +
                               std::to_string(v));
            done = true;
        }
        if (done)
            continue;
        if (c.name == "Exposure") {
            if (!exposure_lines(o, s, c, controls, why))
                return false;
        } else if (c.name == "IrCutFilter") {
            // Only remembered here: the mode and the boundaries in Extension are checked together
            // after the loop.
            ir = &c;
        } else if (c.name == "WideDynamicRange") {
            const Node *mode = c.child(ns::kTt, "Mode"), *level = c.child(ns::kTt, "Level");
            if (o.ltm_levels == 0 || mode == nullptr || (mode->text != "ON" && mode->text != "OFF")) {
                why = o.ltm_levels == 0 ? "WideDynamicRange is not offered" : "WideDynamicRange's Mode is ON or OFF";
                return false;
            }
            // With OFF a Level in the request is neither read nor checked.
            if (mode->text == "OFF") {
                controls.push_back("ltm off");
                continue;
            }
            double l = -1;
            if (level != nullptr && !parse_float(level->text, l)) {
                why = "WideDynamicRange's Level is a number";
                return false;
            }
            if (level == nullptr) { // on at the level last set, or the first offered
                const std::vector<std::string> cur = last_line(s, "ltm");
                l = cur.size() == 2 ? static_cast<double>(number(cur[1])) : -1.0;
                // Runs until l is no longer negative. A mask of binary 1010 gives -1 for bit 0 and
                // then 1, the lowest level offered.
                for (uint32_t n = 0; l < 0 && n < 32; ++n)
                    l = (o.ltm_levels >> n & 1u) != 0 ? static_cast<double>(n) : -1.0;
            }
            const long n = lround(l);
            // The range is tested before the shift, which is undefined for a negative count or one
            // of 32 and more.
            if (n < 0 || n > 31 || (o.ltm_levels >> n & 1u) == 0) {
                why = "WideDynamicRange's Level " + num(l) + " is not one the sensor offers";
                return false;
            }
            controls.push_back("ltm on " + std::to_string(n));
        } else if (c.name == "WhiteBalance") {
            const Node *mode = c.child(ns::kTt, "Mode");
            // A gain given makes the whole element fail, even with a valid Mode, so that it is not
            // silently dropped. MANUAL then means holding the balance as it is.
            if (mode == nullptr || (mode->text != "AUTO" && mode->text != "MANUAL") ||
                c.child(ns::kTt, "CrGain") != nullptr || c.child(ns::kTt, "CbGain") != nullptr) {
                why = "WhiteBalance's Mode is AUTO or MANUAL, and its gains cannot be set";
                return false;
            }
            controls.push_back(mode->text == "AUTO" ? "awb auto" : "awb hold");
        } else if (c.name == "Extension") {
            for (const Node &x : c.children) {
                // A second ColorMode fails the null test and ends in the refusal below.
                if (x.ns == ns::kQz && x.name == "ColorMode" && colour == nullptr) {
                    colour = &x;
                } else if (x.ns == ns::kTt && x.name == "Extension") {
                    for (const Node &y : x.children) {
                        if (y.ns == ns::kTt && y.name == "IrCutFilterAutoAdjustment") {
                            // The pointers lead into `settings`, which outlives this call, so the
                            // nodes need no copy.
                            bounds.push_back(&y);
                        } else {
                            why = y.name + " is not offered";
                            return false;
                        }
                    }
                } else {
                    why = x.name + " is not offered";
                    return false;
                }
            }
        } else {
            why = c.name + " is not offered";
            return false;
        }
    }
    if (colour != nullptr) {
        if (colour->text != "Color" && colour->text != "Monochrome") {
            why = "ColorMode is Color or Monochrome";
            return false;
        }
        controls.push_back(colour->text == "Color" ? "color color" : "color mono");
    }
    // Day or night first: what follows lands in the profile it puts in force.
    if (!daynight_lines(s, ir, bounds, lines, why))
        return false;
    // Added only after the day/night lines have passed. A refusal anywhere before that leaves the
    // controls' lines out.
    lines.insert(lines.end(), controls.begin(), controls.end());
    return true;
}

Orientation orientation(const Offers &o, const State &s)
{
    Orientation r;
    std::vector<std::string> w = last_line(s, "orient");
    // The start-up value steps in only when the settings have no line for it. A text that is not
    // two words, such as "unknown", leaves the default orientation.
    if (w.empty() && o.startup.count("orient") != 0)
        w = words(o.startup.at("orient"));
    if (w.size() == 2) {
        r.mirror = w[0] == "1";
        r.flip = w[1] == "1";
    }
    return r;
}

void write_rotate(const Orientation &r, Writer &w)
{
    // Mirror alone is Mirror; flip alone is Rotate 180 and Mirror; both, Rotate 180.
    w.open("tt:Rotate").attr("Mirror", r.mirror != r.flip ? "true" : "false");
    // The Mode follows the flip alone, because a picture turned by 180 degrees is one both
    // mirrored and flipped. Mirror then says whether the mirroring differs from what the rotation
    // already brings.
    w.leaf("tt:Mode", r.flip ? "ON" : "OFF");
    if (r.flip)
        w.leaf("tt:Degree", "180");
    w.close("tt:Rotate");
}

bool parse_rotate(const Node *rotate, Orientation &out, std::string &why)
{
    // Without the element `out` keeps what the caller put there. It is also untouched on a
    // refusal, as it is written only at the end.
    if (rotate == nullptr)
        return true;
    const Node *mode = rotate->child(ns::kTt, "Mode");
    const Node *degree = rotate->child(ns::kTt, "Degree");
    const std::string *mirror = rotate->attr("Mirror");
    const bool mirrored = mirror != nullptr && (*mirror == "true" || *mirror == "1");
    // Both spellings of an XML boolean are taken, and a missing attribute counts as false.
    if (mirror != nullptr && !mirrored && *mirror != "false" && *mirror != "0") {
        why = "Rotate's Mirror is true or false";
        return false;
    }
    if (mode == nullptr || (mode->text != "ON" && mode->text != "OFF")) {
        why = "Rotate's Mode is ON or OFF (180 degrees)";
        return false;
    }
    const bool on = mode->text == "ON";
    // With ON the Degree may be 180, empty or missing, all meaning 180; with OFF it is 0 or
    // missing.
    if (degree != nullptr && degree->text != (on ? "180" : "0") && !(on && degree->text.empty())) {
        why = "the camera rotates by 180 degrees only";
        return false;
    }
    out.flip = on;
    // Undoes write_rotate: ON with Mirror true is the flip alone, ON with Mirror false is flip and
    // mirror both.
    out.mirror = on ? !mirrored : mirrored;
    return true;
}

} // namespace onvif
