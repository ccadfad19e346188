// SPDX-License-Identifier: MIT
// The state as text, for a person and for a program.
#include "state.h"

#include <string.h>

#include "daynight.h"

namespace qzctl_impl {

Result read_back(qzctl &ctx, uint8_t control, Out &out)
{
    const ControlDef &def = control_def(control);
    Report rep;
    const Result r = report(ctx, control, rep, out);
    if (r.status != QZCTL_OK)
        return r;
    const Entry *asked = last_of(settings_for(ctx.profiles, control), control);
    char asked_text[96];
    Out as(asked_text, sizeof asked_text);
    if (asked != nullptr)
        write_command(as, asked->cmd);
    // The command less its control name: "table 200".
    const char *asked_form = asked != nullptr ? asked_text + strlen(def.name) + 1 : "";
    out.add(def.name);
    out.add(": ");
    if (!rep.is_setting && remembered(control)) {
        // No Get reads this mode back (ae, awb): what the layer set is the answer.
        if (asked != nullptr)
            out.addf("%s (as set); in use: %s", asked_form, rep.text);
        else
            out.addf("as at start-up; in use: %s", rep.text);
        return ok();
    }
    out.add(rep.text);
    Command want = asked != nullptr ? asked->cmd : rep.cmd;
    if (control == kLtm && want.form == 0)
        want.args[0] = 0; // off: the level is the curve last loaded, whatever was asked
    const bool differs = asked != nullptr && rep.is_setting && !same_command(want, rep.cmd);
    const bool mono = control == kSaturation && !ctx.colour;
    if (differs || mono) {
        out.add(" (");
        if (differs)
            out.addf("asked %s%s", asked_form, mono ? "; " : "");
        if (mono)
            out.add("the picture is monochrome");
        out.add(")");
    }
    return ok();
}

void write_list(qzctl &ctx, Out &out)
{
    out.addf("%-11s %-38s %-16s %s\n", "control", "accepts", "start-up", "now");
    for (uint8_t c = 0; c < kControlCount; ++c) {
        const ControlDef &def = control_def(c);
        char accepts[96];
        Out a(accepts, sizeof accepts);
        // The syntax less the control's name, each number argument as its range.
        for (unsigned f = 0; f < def.form_count; ++f)
            if (def.forms[f].word != nullptr)
                a.addf(f == 0 ? "%s" : "|%s", def.forms[f].word);
        const FormDef &last = def.forms[def.form_count - 1];
        for (unsigned i = 0; i < last.argc; ++i) {
            const ArgDef &arg = last.args[i];
            if (a.len > 0)
                a.add(" ");
            if (arg.words != nullptr) {
                a.add(arg.words);
            } else if (arg.max == UINT32_MAX) {
                a.add(arg.name);
            } else if (arg.max == 1) {
                a.add("0|1");
            } else if (arg.offered != Offered::kAny) {
                const uint32_t mask = ctx.offers.mask(arg);
                uint32_t lo = 0, hi = 0;
                while (lo < 32 && ((mask >> lo) & 1u) == 0)
                    ++lo;
                for (uint32_t n = 0; n < 32; ++n)
                    if ((mask >> n) & 1u)
                        hi = n;
                if (mask == 0)
                    a.add("(none offered)");
                else
                    a.addf("%u..%u", static_cast<unsigned>(lo), static_cast<unsigned>(hi));
            } else {
                a.addf("%u..%u", static_cast<unsigned>(arg.min), static_cast<unsigned>(ctx.offers.max(arg)));
            }
        }
        char now[160];
        Out n(now, sizeof now);
        Report rep;
        if (report(ctx, c, rep, n).status == QZCTL_OK)
            n.add(rep.text);
        else
            n.add(" (unreadable)");
        out.addf("%-11s %-38s %-16s %s\n", def.name, accepts, ctx.startup->text[c], now);
    }
    out.add("(value 128 is the setting the ISP had at init)");
}

namespace {

// The start-up setting of a control as a line of the text form, where one
// gives it back without changing a field; false where none can: ae and awb,
// whose modes have no Get, a tone curve the ISP had on, a colour record that
// started monochrome (monochrome zeroes what the start-up kept), chroma.
bool is_picture(uint8_t c) { return c == kContrast || c == kSaturation || c == kSharpness; }

// `forms` (a bit per form, value 0 and table 1) says which of a picture
// control's forms to give.
bool startup_line(const qzctl &ctx, uint8_t control, Out &out, uint32_t forms = 3)
{
    const Startup &s = *ctx.startup;
    if (!s.read[control])
        return false;
    const char *name = control_def(control).name;
    switch (control) {
    case kContrast:
    case kSaturation:
    case kSharpness: {
        // 128 in both forms writes the baselines, the form in force at
        // start-up last, as defaults does: the start-up record, over
        // whatever a settings file set before.
        if (s.picture_mode[control] == 2 || (control == kSaturation && !s.colour))
            return false;
        static const char *const kForms[] = {"value", "table"};
        const uint32_t last = s.picture_mode[control];
        if ((forms >> (1 - last) & 1u) != 0)
            out.addf("%s %s 128\n", name, kForms[1 - last]);
        if ((forms >> last & 1u) != 0)
            out.addf("%s %s 128\n", name, kForms[last]);
        return true;
    }
    case kBrightness:
        out.addf("%s 128\n", name);
        return true;
    case kColor:
        if (!s.colour)
            return false;
        out.addf("%s color\n", name);
        return true;
    case kLtm:
        if (s.ltm_on)
            return false;
        out.addf("%s off\n", name);
        return true;
    case kOrient:
        out.addf("%s %u %u\n", name, static_cast<unsigned>(s.mirror), static_cast<unsigned>(s.flip));
        return true;
    default:
        return false;
    }
}

} // namespace

const Settings &group_settings(const Profiles &p, const Settings &applied, uint8_t group)
{
    return restorable(group) ? settings_for(p, group) : applied;
}

void write_group_lines(const qzctl &ctx, const Settings &s, uint8_t group, Out &out)
{
    // A control of the group that has no setting yet stands at start-up,
    // and so does a picture control's form that has none: their lines
    // first, then the group's settings in the order applied.
    char startup[256];
    Out lines(startup, sizeof startup);
    for (uint8_t c = 0; c < kControlCount; ++c) {
        if (group_of(c) != group || !remembered(c) || c == kColor)
            continue;
        if (!is_picture(c)) {
            if (!has_control(s, c))
                startup_line(ctx, c, lines);
            continue;
        }
        uint32_t forms = 3;                                       // a bit per form without a setting
        const uint32_t first_form = ctx.startup->picture_mode[c]; // the start-up form (2: neither)
        bool mono_first = false; // a "color mono" before any setting of the start-up form
        for (uint32_t i = 0; i < s.count; ++i) {
            const Command &e = s.entries[i].cmd;
            mono_first = mono_first || (is_mono(e) && (forms >> first_form & 1u) != 0);
            if (e.control == c)
                forms &= ~(1u << e.form);
        }
        // A saturation set while monochrome is kept, not applied: after a
        // "color mono", the start-up form's 128 comes first, so that the
        // record keeps the form it had.
        if (c == kSaturation && mono_first)
            forms |= 1u << first_form;
        if (forms != 0)
            startup_line(ctx, c, lines, forms);
    }
    // Colour: at start-up, its line comes first. Saturation is kept while
    // monochrome, so where the settings turn the picture monochrome and
    // never back, the start-up colour comes first too: the saturation lines
    // after it apply over a settings file that made the picture monochrome.
    if (group == group_of(kColor)) {
        bool colour = false;
        for (uint32_t i = 0; i < s.count; ++i)
            colour = colour || (s.entries[i].cmd.control == kColor && !is_mono(s.entries[i].cmd));
        if (!colour)
            startup_line(ctx, kColor, out);
    }
    out.add(startup, lines.len);
    for (uint32_t i = 0; i < s.count; ++i) {
        if (group_of(s.entries[i].cmd.control) != group)
            continue;
        write_command(out, s.entries[i].cmd);
        out.add("\n");
    }
}

void write_show(const qzctl &ctx, Out &out)
{
    // Day/night first: a mode held by hand switches the profile, and the
    // settings after it then land in the profile they came from, as they
    // did when they were made. The [night] or [day] profile in force under
    // auto or off is told as night or day held, then the mode (off too,
    // which a settings file leaves unsaid).
    const DayNight &d = ctx.daynight;
    const Profiles &p = ctx.profiles;
    const int held = find_profile(p, d.night ? "night" : "day");
    const bool told = (d.mode == kDnOff || d.mode == kDnAuto) && held >= 0 && p.active == held;
    if (told)
        out.addf("daynight %s\n", d.night ? "night" : "day");
    write_daynight_settings(d, out);
    if (told && d.mode == kDnOff)
        out.add("daynight off\n");
    for (size_t k = 0; k < kApplyOrderCount; ++k)
        write_group_lines(ctx, group_settings(ctx.profiles, ctx.applied, kApplyOrder[k]), kApplyOrder[k], out);
}

Result write_in_use(qzctl &ctx, Out &out)
{
    const uint8_t read[] = {kAe, kAwb};
    for (uint8_t c : read) {
        Report rep;
        const Result r = report(ctx, c, rep, out);
        if (r.status != QZCTL_OK)
            return r;
        if (c == kAe) {
            // The time as the ISP counts it: microseconds only where the application said so.
            const char *unit = ctx.facts.time_unit == QZCTL_TIME_US ? "us" : "isp";
            out.addf("ae time %u %s level %u\n", static_cast<unsigned>(rep.cmd.args[0]), unit,
                     static_cast<unsigned>(rep.cmd.args[1]));
        } else {
            out.addf("awb %s\n", rep.text);
        }
    }
    write_daynight_in_use(ctx.daynight, out);
    out.add("\n");
    const Profiles &p = ctx.profiles;
    out.addf("profile %s\nprofiles base", p.active >= 0 ? p.sets[1 + p.active].name : "base");
    for (uint32_t i = 0; i < p.count; ++i)
        out.addf(" %s", p.sets[1 + i].name);
    out.add("\n");
    return ok();
}

bool parse_isp_facts(const Words &w, IspFacts &f)
{
    uint32_t a = 0, d = 0;
    if (w.count == 4 && strcmp(w.word[1], "gains") == 0 && parse_number(w.word[2], 64, 65535, a) == Number::kOk &&
        parse_number(w.word[3], 64, 65535, d) == Number::kOk) {
        f.again_max = a;
        f.dgain_max = d;
        return true;
    }
    if (w.count == 3 && strcmp(w.word[1], "time") == 0 &&
        (strcmp(w.word[2], "us") == 0 || strcmp(w.word[2], "sensor") == 0)) {
        f.time_unit = w.word[2][0] == 'u' ? QZCTL_TIME_US : QZCTL_TIME_SENSOR;
        return true;
    }
    return false;
}

void write_isp_facts(const IspFacts &f, Out &out)
{
    if (f.again_max != 0)
        out.addf("isp gains %u %u\n", static_cast<unsigned>(f.again_max), static_cast<unsigned>(f.dgain_max));
    if (f.time_unit >= 0)
        out.addf("isp time %s\n", f.time_unit == QZCTL_TIME_US ? "us" : "sensor");
}

namespace {

// "- " for a word absent, else the word and a space.
void add_word(Out &out, const char *w)
{
    out.add(w != nullptr && w[0] != '\0' ? w : "-");
    out.add(" ");
}

// One argument of a form of `owner` (a control, or daynight): its range and
// what it is called, with a label for each of its words.
void write_arg(const qzctl &ctx, const char *owner, const char *word, const ArgDef &arg, Out &out)
{
    static const char *const kRoles[] = {"value", "fixed", "limit"};
    out.addf("arg %s %s %s %s %s ", owner, word, arg.name, kRoles[static_cast<int>(arg.role)], arg.unit);
    if (arg.words != nullptr) {
        out.add("words ");
        for (const char *w = arg.words; *w != '\0'; ++w)
            out.add(*w == '|' ? " " : w, 1);
    } else if (arg.offered != Offered::kAny) {
        out.add("offered");
        const uint32_t mask = ctx.offers.mask(arg);
        for (uint32_t n = 0; n < 32; ++n)
            if ((mask >> n) & 1u)
                out.addf(" %u", static_cast<unsigned>(n));
    } else {
        out.addf("range %u %u", static_cast<unsigned>(arg.min), static_cast<unsigned>(ctx.offers.max(arg)));
    }
    out.addf("\nlabel %s %s %s ", owner, word, arg.name);
    add_word(out, arg.shown_unit);
    out.addf("%s\n", arg.label);
    for (WordLabels wl(arg); wl.more(); wl.next()) {
        out.addf("choice %s %s %s ", owner, word, arg.name);
        out.add(wl.w, wl.wlen);
        out.add(" ");
        out.add(wl.l, wl.llen);
        out.add("\n");
    }
}

// A form's line, its label where it has a word, and its arguments.
void write_form(const char *owner, const char *word, const char *label, Out &out)
{
    out.addf("form %s %s\n", owner, word);
    if (label != nullptr)
        out.addf("label %s %s - - %s\n", owner, word, label);
}

} // namespace

void write_list_machine(const qzctl &ctx, Out &out)
{
    for (uint8_t c = 0; c < kControlCount; ++c) {
        const ControlDef &def = control_def(c);
        out.addf("control %s %s\n", def.name, control_def(def.group).name);
        out.addf("describe %s %s\n", def.name, def.description);
        out.addf("label %s - - - %s\n", def.name, def.label);
        if (def.card != nullptr)
            out.addf("card %s %s\n", def.name, def.card);
        for (unsigned f = 0; f < def.form_count; ++f) {
            const FormDef &form = def.forms[f];
            const char *word = form.word != nullptr ? form.word : "-";
            write_form(def.name, word, form.label, out);
            for (unsigned a = 0; a < form.argc; ++a)
                write_arg(ctx, def.name, word, form.args[a], out);
        }
        char line[96];
        Out start(line, sizeof line);
        out.addf("startup %s ", def.name);
        // One line: a picture control's start-up form alone.
        const uint32_t form = is_picture(c) ? 1u << ctx.startup->picture_mode[c] : 3u;
        if (startup_line(ctx, c, start, form) && start.len > strlen(def.name) + 1) {
            start.buf[start.len - 1] = '\0'; // its newline
            out.add(line + strlen(def.name) + 1);
        } else {
            out.add("unknown");
        }
        out.add("\n");
        if (ctx.startup->reported[c][0] != '\0')
            out.addf("reported %s %s\n", def.name, ctx.startup->reported[c]);
    }
    // Day/night's settings, described as a control's forms are.
    out.addf("setting daynight\nlabel daynight - - - %s\n", kDayNightLabel);
    const char *last = "";
    for (const SettingArg &s : kDayNightArgs) {
        const char *word = s.form != nullptr ? s.form : "-";
        if (strcmp(word, last) != 0)
            write_form("daynight", word, nullptr, out);
        last = word;
        write_arg(ctx, "daynight", word, s.arg, out);
        if (s.has_default && s.arg.words != nullptr) {
            size_t n = 0;
            const char *w = word_at(s.arg.words, s.default_value, n);
            out.addf("default daynight %s %s ", word, s.arg.name);
            out.add(w, n);
            out.add("\n");
        } else if (s.has_default) {
            out.addf("default daynight %s %s %u\n", word, s.arg.name, static_cast<unsigned>(s.default_value));
        }
    }
    const IspFacts &f = ctx.facts;
    if (f.again_max != 0) {
        // The largest gains the library reaches, in 1/64 steps: the smaller of
        // the ISP's and the sensor's analog gain, the digital one held below
        // 1024, and their product.
        const uint32_t analog =
            f.sensor_again_max != 0 && f.sensor_again_max < f.again_max ? f.sensor_again_max : f.again_max;
        const uint32_t digital = f.dgain_max > 1023 ? 1023 : f.dgain_max;
        const uint64_t total = uint64_t{analog} * digital / 64u;
        out.addf("isp gains %u %u %llu\n", static_cast<unsigned>(analog), static_cast<unsigned>(digital),
                 static_cast<unsigned long long>(total));
    }
    if (f.time_unit >= 0)
        out.addf("isp time %s\n", f.time_unit == QZCTL_TIME_US ? "us" : "sensor");
}

} // namespace qzctl_impl
