// The context: open, the lock, the text form's commands, profiles.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ctl_internal.h"

using namespace qzctl_impl;

namespace {

pthread_mutex_t g_open_lock = PTHREAD_MUTEX_INITIALIZER;
bool g_open;   // the library's state is the process's: one context at a time
Words g_words; // a line without a context (help), under g_open_lock

// Reads every control's setting as the ISP holds it now, as its start-up setting.
void record_startup(qzctl &ctx)
{
    Startup &s = ctx.startup;
    for (uint8_t c = 0; c < kControlCount; ++c) {
        char err[160];
        Out errors(err, sizeof err);
        Report rep;
        const bool read = reported(ctx, c, rep, errors).status == QZCTL_OK;
        Out text(s.text[c], sizeof s.text[c]);
        Out also(s.reported[c], sizeof s.reported[c]);
        if (c == kAe || c == kAwb) {
            text.add("as at start-up");
            also.add(read ? rep.text : "unreadable");
        } else if (c == kChroma) {
            text.add("-");
        } else {
            text.add(read ? rep.text : "unreadable");
        }
        if (c <= kSharpness)
            s.picture_mode[c] = read && rep.is_setting ? rep.cmd.form : 2;
        if (c == kColor)
            s.colour = !read || rep.cmd.args[0] == 0;
        if (c == kLtm)
            s.ltm_on = read && rep.cmd.form == 1;
        if (c == kOrient) {
            s.mirror = read ? rep.cmd.args[0] : 0;
            s.flip = read ? rep.cmd.args[1] : 0;
        }
    }
    ctx.colour = s.colour;
}

// Forms of `control` that `from` sets and `to` does not.
bool drops_a_form(const Settings &from, const Settings &to, uint8_t control)
{
    for (uint32_t i = 0; i < from.count; ++i) {
        const Command &c = from.entries[i].cmd;
        if (c.control != control)
            continue;
        bool kept = false;
        for (uint32_t j = 0; j < to.count && !kept; ++j)
            kept = to.entries[j].cmd.control == control && to.entries[j].cmd.form == c.form;
        if (!kept)
            return true;
    }
    return false;
}

void drop_entry(Settings &s, uint32_t at)
{
    for (uint32_t i = at; i + 1 < s.count; ++i) {
        s.entries[i] = s.entries[i + 1];
        s.line[i] = s.line[i + 1];
    }
    --s.count;
}

bool is_mono(const Command &c) { return c.control == kColor && c.args[0] == 1; }

// The saturation record's history, kept as short as replaying it allows. A
// saturation set while monochrome waits for colour, and the ISP's mode word
// stays that of the last one applied; so an earlier setting of the same form
// goes only where no "color mono" lies between the two. Colour writes the
// baselines and replays every saturation before it: a "color mono" before the
// last "color color" shapes nothing.
void compact_saturation(Settings &s)
{
    uint32_t last_colour = 0; // one past the last "color color"
    for (uint32_t i = 0; i < s.count; ++i)
        if (s.entries[i].cmd.control == kColor && !is_mono(s.entries[i].cmd))
            last_colour = i + 1;
    for (uint32_t i = 0; i < s.count;) {
        if (is_mono(s.entries[i].cmd) && i < last_colour) {
            drop_entry(s, i);
            --last_colour;
        } else {
            ++i;
        }
    }
    for (uint32_t i = 0; i < s.count;) {
        const Command &c = s.entries[i].cmd;
        bool gone = false;
        for (uint32_t j = i + 1; j < s.count && !gone && c.control == kSaturation; ++j) {
            const Command &later = s.entries[j].cmd;
            if (is_mono(later))
                break;
            gone = later.control == kSaturation && later.form == c.form;
        }
        if (gone)
            drop_entry(s, i);
        else
            ++i;
    }
}

Result run_defaults(qzctl &ctx, Out &out)
{
    // What is in force: the base's settings and the active profile's.
    bool in_force[kControlCount];
    for (uint8_t c = 0; c < kControlCount; ++c)
        in_force[c] = has_control(ctx.sets[0], c) || (ctx.active >= 0 && has_control(ctx.sets[1 + ctx.active], c));
    // The active profile's settings of what cannot be put back stay in force
    // over the base's: they join the base. The profile itself keeps them all.
    if (ctx.active >= 0) {
        const Settings &p = ctx.sets[1 + ctx.active];
        for (uint8_t c = 0; c < kControlCount; ++c) {
            if (restorable(c) || !has_control(p, c))
                continue;
            for (uint32_t i = 0; i < p.count; ++i)
                if (p.entries[i].cmd.control == c)
                    remember(ctx.sets[0], p.entries[i].cmd, ++ctx.seq);
        }
        ctx.active = -1;
    }
    static const uint8_t kOrder[] = {kColor, kContrast, kSaturation, kSharpness, kBrightness, kOrient};
    for (uint8_t c : kOrder) {
        if (!in_force[c])
            continue;
        const Result r = restore_control(ctx, c, out);
        if (r.status != QZCTL_OK)
            return r;
        forget_control(ctx.sets[0], c);
    }
    if (in_force[kLtm] && !ctx.startup.ltm_on) {
        Command off{};
        off.control = kLtm;
        const Result r = apply(ctx, off, out);
        if (r.status != QZCTL_OK)
            return r;
        remember(ctx.sets[0], off, ++ctx.seq);
    }
    const bool kept = has_control(ctx.sets[0], kAe) || has_control(ctx.sets[0], kAwb) || has_control(ctx.sets[0], kLtm);
    if (kept)
        out.add("defaults: ae, awb and a loaded tone curve keep their settings: the public calls cannot read or put "
                "back their start-up modes");
    return ok();
}

Result run_init(qzctl &ctx, Out &out)
{
    if (ctx.sets[0].count > 0 || ctx.active >= 0) {
        out.add("init: refused: the layer has changed settings since start-up, and a new initialisation would take "
                "them as the baselines of the 0..255 scale and as the gain limits; 'defaults' puts back what it can, "
                "but the exposure limits cannot be put back through the public calls");
        return {QZCTL_REFUSED, 0};
    }
    const int32_t rc = QZAdv_Isp_Init();
    if (rc != 0) {
        out.addf("QZAdv_Isp_Init returned %d", static_cast<int>(rc));
        return {QZCTL_FAILED, rc};
    }
    record_startup(ctx);
    return ok();
}

} // namespace

namespace qzctl_impl {

int find_profile(const qzctl &ctx, const char *name)
{
    for (uint32_t i = 0; i < ctx.profile_count; ++i)
        if (strcmp(ctx.sets[1 + i].name, name) == 0)
            return static_cast<int>(i);
    return -1;
}

void remember(Settings &s, const Command &c, uint32_t seq, uint32_t line)
{
    if (c.control == kColor) {
        // The same word again changes nothing: it keeps its place.
        const Entry *last = nullptr;
        for (uint32_t i = 0; i < s.count; ++i)
            if (s.entries[i].cmd.control == kColor)
                last = &s.entries[i];
        if (last != nullptr && last->cmd.args[0] == c.args[0])
            return;
    }
    // The new command of a form replaces the old; saturation's history is
    // compacted as a whole, and colour's two words are kept apart.
    for (uint32_t i = 0; i < s.count;) {
        const Command &old = s.entries[i].cmd;
        const bool replaced = old.control == c.control && c.control != kSaturation &&
                              (c.control == kColor ? old.args[0] == c.args[0] : old.form == c.form);
        if (replaced)
            drop_entry(s, i);
        else
            ++i;
    }
    s.entries[s.count] = Entry{c, seq};
    s.line[s.count] = line;
    ++s.count;
    if (group_of(c.control) == kSaturation)
        compact_saturation(s);
}

void prepend(Settings &s, const Entry &e)
{
    for (uint32_t i = s.count; i > 0; --i) {
        s.entries[i] = s.entries[i - 1];
        s.line[i] = s.line[i - 1];
    }
    s.entries[0] = e;
    s.line[0] = 0;
    ++s.count;
}

bool has_control(const Settings &s, uint8_t control)
{
    for (uint32_t i = 0; i < s.count; ++i)
        if (s.entries[i].cmd.control == control)
            return true;
    return false;
}

bool has_group(const Settings &s, uint8_t group)
{
    for (uint32_t i = 0; i < s.count; ++i)
        if (group_of(s.entries[i].cmd.control) == group)
            return true;
    return false;
}

void forget_control(Settings &s, uint8_t control)
{
    for (uint32_t i = 0; i < s.count;) {
        if (s.entries[i].cmd.control == control)
            drop_entry(s, i);
        else
            ++i;
    }
}

bool same_group_entries(const Settings &a, const Settings &b, uint8_t group)
{
    uint32_t i = 0, j = 0;
    for (;;) {
        while (i < a.count && group_of(a.entries[i].cmd.control) != group)
            ++i;
        while (j < b.count && group_of(b.entries[j].cmd.control) != group)
            ++j;
        if (i == a.count || j == b.count)
            return i == a.count && j == b.count;
        if (!same_command(a.entries[i].cmd, b.entries[j].cmd))
            return false;
        ++i;
        ++j;
    }
}

const Settings &settings_for(const Settings *sets, int active, uint8_t control)
{
    if (active >= 0 && has_group(sets[1 + active], group_of(control)))
        return sets[1 + active];
    return sets[0];
}

const Settings &effective_for(const qzctl &ctx, uint8_t control) { return settings_for(ctx.sets, ctx.active, control); }

Settings &remembered_for(qzctl &ctx, uint8_t control)
{
    return const_cast<Settings &>(settings_for(ctx.sets, ctx.active, control));
}

Result switch_to(qzctl &ctx, const Settings *target, uint32_t target_count, int target_active, Out &out,
                 uint32_t *failed_line)
{
    // Which groups differ, judged before anything changes: the forms to put
    // back first, and the forms of what cannot be put back that stay in force.
    bool differs[kControlCount] = {}, drop[kControlCount] = {};
    Settings &left = ctx.staged_left; // entries of ae, awb and ltm the ISP keeps
    left = Settings{};
    for (uint8_t c = 0; c < kControlCount; ++c) {
        const Settings &from = effective_for(ctx, c), &to = settings_for(target, target_active, c);
        const uint8_t g = group_of(c);
        differs[g] = differs[g] || !same_group_entries(from, to, g);
        drop[c] = restorable(c) && drops_a_form(from, to, c);
        if (restorable(c) || !kControls[c].saved)
            continue;
        // From the base to a profile over it, the base's forms stay the base's:
        // loading the file and switching again gives them back.
        if (target == ctx.sets && &from == &ctx.sets[0] && &to != &ctx.sets[0])
            continue;
        for (uint32_t i = 0; i < from.count; ++i) {
            const Command &e = from.entries[i].cmd;
            bool kept = e.control != c;
            for (uint32_t j = 0; j < to.count && !kept; ++j)
                kept = to.entries[j].cmd.control == c && to.entries[j].cmd.form == e.form;
            if (!kept)
                left.entries[left.count++] = from.entries[i];
        }
    }
    // The target becomes the layer's, with what the ISP keeps before the
    // target's own settings of each control; then the ISP follows, group by group.
    if (target != ctx.sets) {
        for (uint32_t i = 0; i <= target_count; ++i)
            ctx.sets[i] = target[i];
        ctx.profile_count = target_count;
    }
    ctx.active = target_active;
    for (uint32_t i = left.count; i > 0; --i)
        prepend(remembered_for(ctx, left.entries[i - 1].cmd.control), left.entries[i - 1]);
    for (uint8_t g = 0; g < kControlCount; ++g) {
        if (!differs[g])
            continue;
        // Forms the target does not set go back to start-up first. The
        // saturation record goes back whole, colour before saturation: what
        // it holds while monochrome depends on its history, the target's
        // settings alone must decide it.
        if (g == kSaturation) {
            const Result r = restore_control(ctx, kColor, out);
            if (r.status != QZCTL_OK)
                return r;
        }
        if (drop[g] || g == kSaturation) {
            const Result r = restore_control(ctx, g, out);
            if (r.status != QZCTL_OK)
                return r;
        }
        const Settings &from = effective_for(ctx, g);
        for (uint32_t i = 0; i < from.count; ++i) {
            if (group_of(from.entries[i].cmd.control) != g)
                continue;
            const Result r = apply(ctx, from.entries[i].cmd, out, from.entries[i].seq);
            if (r.status != QZCTL_OK) {
                if (failed_line != nullptr)
                    *failed_line = from.line[i];
                return r;
            }
        }
    }
    return ok();
}

void write_list(qzctl &ctx, Out &out)
{
    out.addf("%-11s %-38s %-16s %s\n", "control", "accepts", "start-up", "now");
    for (uint8_t c = 0; c < kControlCount; ++c) {
        const ControlDef &def = kControls[c];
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
            if (arg.words != nullptr)
                a.add(arg.words);
            else if (arg.max == UINT32_MAX)
                a.add(arg.name);
            else if (arg.max == 1)
                a.add("0|1");
            else if (arg.offered != Offered::kAny) {
                const uint32_t mask = arg.offered == Offered::kAwbPresets ? ctx.awb_offered : ctx.ltm_offered;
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
            } else
                a.addf("%u..%u", static_cast<unsigned>(arg.min), static_cast<unsigned>(arg.max));
        }
        char now[160];
        Out n(now, sizeof now);
        Report rep;
        if (reported(ctx, c, rep, n).status == QZCTL_OK)
            n.add(rep.text);
        else
            n.add(" (unreadable)");
        out.addf("%-11s %-38s %-16s %s\n", def.name, accepts, ctx.startup.text[c], now);
    }
    out.add("(value 128 is the setting the ISP had at init)");
}

Result write_help(const qzctl *ctx, const char *word, Out &out)
{
    if (word == nullptr) {
        for (uint8_t c = 0; c < kControlCount; ++c)
            out.addf("  %-40s %s\n", kControls[c].syntax, kControls[c].description);
        out.addf("  %-40s %s\n", "CONTROL", "alone: the setting as asked and as the ISP reports it");
        out.addf("  %-40s %s\n", "list", "every control: what it accepts, its start-up setting, its setting now");
        out.addf("  %-40s %s\n", "help [WORD]", "the commands, or one in full");
        out.addf("  %-40s %s\n", "defaults", "every control back to its start-up setting where the public calls allow");
        out.addf("  %-40s %s\n", "init", "take the ISP's settings as the baselines again (only while nothing changed)");
        out.addf("  %-40s %s\n", "save [FILE]", "write the settings changed since start-up, atomically");
        out.addf("  %-40s %s\n", "load [FILE]", "check a settings file whole, then apply it");
        out.addf("  %-40s %s\n", "profile NAME", "switch to a profile of the settings loaded ('base': none)");
        out.addf("  %-40s %s", "daynight [off|auto|day|night]", "day/night switching: its state, or its mode");
        return ok();
    }
    const int c = find_control(word);
    if (c < 0) {
        static const char *const kCommands[][2] = {
            {"list", "every control: what it accepts, its start-up setting and its setting now"},
            {"help", "help [WORD]: the commands, or one in full"},
            {"defaults", "every control the public calls can put back returns to its start-up setting; ae, awb and "
                         "a loaded tone curve cannot be read back or put back, and keep theirs"},
            {"init", "QZAdv_Isp_Init again: refused once the layer has changed a setting, which it would take as a "
                     "baseline"},
            {"save", "save [FILE]: the settings changed since start-up, the profiles and day/night settings loaded, "
                     "written to a temporary file, synced and renamed over FILE"},
            {"load", "load [FILE]: every line checked before any applies; a bad line refuses the file"},
            {"profile", "profile NAME: the settings of a [NAME] section over the base ones; 'base' for none"},
            {"daynight", "daynight off|auto|day|night, or daynight rule NIGHT_LEVEL DAY_LEVEL HOLD_S: the [night] "
                         "profile once the gain level (0..100) has stayed at or above NIGHT_LEVEL for HOLD_S seconds, "
                         "[day] or the base once it has stayed at or below DAY_LEVEL; 'day' and 'night' hold one "
                         "by hand; alone: the state"},
        };
        for (const auto &cmd : kCommands) {
            if (strcmp(cmd[0], word) == 0) {
                out.addf("%s: %s", cmd[0], cmd[1]);
                return ok();
            }
        }
        out.add("help: '");
        out.add_escaped(word);
        out.add("' is not a command or control; 'help' lists them");
        return {QZCTL_REFUSED, 0};
    }
    const ControlDef &def = kControls[c];
    out.addf("%s: %s\n  %s", def.name, def.description, def.syntax);
    if (c == kAe)
        out.add("\n  auto: TIME_US is the longest exposure and LEVEL the largest gain it may choose"
                "\n  time: TIME_US is the exposure, fixed; LEVEL the largest gain"
                "\n  gain: LEVEL is the gain, fixed; TIME_US the longest exposure"
                "\n  manual: both fixed"
                "\n  LEVEL runs 0 (unity) to 100 (the largest analog and digital gains), linear in log2 of the gain");
    if (ctx == nullptr)
        return ok(); // what the sensor offers, and the start-up, need a context
    if (c == kAwb || c == kLtm) {
        out.add(c == kAwb ? "\n  preset N: the sensor offers " : "\n  on LEVEL: the sensor offers ");
        write_mask(out, c == kAwb ? ctx->awb_offered : ctx->ltm_offered);
    }
    out.addf("\n  at start-up: %s", ctx->startup.text[c]);
    if (ctx->startup.reported[c][0] != '\0')
        out.addf(" (%s)", ctx->startup.reported[c]);
    return ok();
}

Result exec_locked(qzctl &ctx, const char *line, size_t len, Out &out)
{
    Words &w = ctx.words;
    if (!split_words(line, len, w)) {
        out.addf("the line is longer than %u bytes or holds a NUL byte", static_cast<unsigned>(QZCTL_LINE_MAX - 1));
        return {QZCTL_REFUSED, 0};
    }
    if (w.too_many) {
        out.addf("more than %d words: one command a line", kMaxWords);
        return {QZCTL_REFUSED, 0};
    }
    if (w.count == 0)
        return ok();
    for (int i = 0; i < w.count; ++i) {
        if (strchr(w.word[i], ';') != nullptr) {
            out.add("';' is not part of the text form: one command a line");
            return {QZCTL_REFUSED, 0};
        }
    }
    const char *first = w.word[0];
    const int control = find_control(first);
    if (control >= 0) {
        if (w.count == 1)
            return read_back(ctx, static_cast<uint8_t>(control), out);
        Command c;
        Result r = parse_setting(ctx, w, 0, c, out);
        if (r.status != QZCTL_OK)
            return r;
        r = apply(ctx, c, out);
        if (r.status != QZCTL_OK || !kControls[control].saved)
            return r;
        remember(remembered_for(ctx, c.control), c, ++ctx.seq);
        if (c.control == kSaturation && !ctx.colour)
            out.add("saturation: remembered; the picture stays monochrome until 'color color'");
        return ok();
    }
    const bool alone = w.count == 1;
    if (strcmp(first, "daynight") == 0)
        return daynight_command(ctx, w, out);
    if (strcmp(first, "list") == 0 && alone) {
        write_list(ctx, out);
        return ok();
    }
    if (strcmp(first, "help") == 0 && w.count <= 2)
        return write_help(&ctx, w.count == 2 ? w.word[1] : nullptr, out);
    if (strcmp(first, "defaults") == 0 && alone)
        return run_defaults(ctx, out);
    if (strcmp(first, "init") == 0 && alone)
        return run_init(ctx, out);
    if (strcmp(first, "profile") == 0 && w.count == 2) {
        const int p = strcmp(w.word[1], "base") == 0 ? -1 : find_profile(ctx, w.word[1]);
        if (p < 0 && strcmp(w.word[1], "base") != 0) {
            out.add("profile: no profile '");
            out.add_escaped(w.word[1]);
            out.add("' in the settings loaded; they have: base");
            for (uint32_t i = 0; i < ctx.profile_count; ++i)
                out.addf(" %s", ctx.sets[1 + i].name);
            return {QZCTL_REFUSED, 0};
        }
        if (p == ctx.active)
            return ok();
        return switch_to(ctx, ctx.sets, ctx.profile_count, p, out, nullptr);
    }
    static const char *const kForms[][2] = {{"list", "list"},
                                            {"help", "help [WORD]"},
                                            {"defaults", "defaults"},
                                            {"init", "init"},
                                            {"profile", "profile NAME"}};
    for (const auto &f : kForms) {
        if (strcmp(first, f[0]) == 0) {
            out.addf("%s: expected '%s'", f[0], f[1]);
            return {QZCTL_REFUSED, 0};
        }
    }
    out.add("unknown command '");
    out.add_escaped(first);
    out.add("'; 'help' lists the commands");
    return {QZCTL_REFUSED, 0};
}

qzctl_status exec_line(qzctl *ctx, const char *line, char *out, size_t outsize, int32_t *code, bool from_socket)
{
    set_code(code, 0);
    Out reply(out, outsize);
    if (line == nullptr)
        return QZCTL_REFUSED;
    if (ctx == nullptr) {
        // Without a context only the help, less what the sensor offers.
        Words &w = g_words;
        Lock l(g_open_lock);
        const bool help = split_words(line, strlen(line), w) && !w.too_many && w.count >= 1 && w.count <= 2 &&
                          strcmp(w.word[0], "help") == 0;
        if (!help) {
            reply.add("no context is open: only 'help [WORD]' runs without one");
            return QZCTL_REFUSED;
        }
        const Result r = write_help(nullptr, w.count == 2 ? w.word[1] : nullptr, reply);
        return r.status == QZCTL_OK && reply.truncated ? QZCTL_TRUNCATED : r.status;
    }
    // save and load do their file I/O outside the lock: recognised first.
    char path[sizeof ctx->settings_path];
    int file_op = 0; // 1 save, 2 load
    Result r = ok();
    Notice notice;
    {
        Lock l(ctx->lock);
        Words &w = ctx->words;
        const size_t len = strlen(line);
        if (split_words(line, len, w) && !w.too_many && w.count >= 1 && w.count <= 2 &&
            (strcmp(w.word[0], "save") == 0 || strcmp(w.word[0], "load") == 0)) {
            if (w.count == 2 && from_socket) {
                // A peer never names a file: a daemon running as root would write anywhere.
                reply.addf("%s: a client names no file; '%s' uses the settings file the application configured",
                           w.word[0], w.word[0]);
                return QZCTL_REFUSED;
            }
            file_op = w.word[0][0] == 's' ? 1 : 2;
            snprintf(path, sizeof path, "%s", w.count == 2 ? w.word[1] : "");
        } else {
            r = exec_locked(*ctx, line, len, reply);
            notice.take(*ctx);
        }
    }
    notice.tell();
    if (file_op != 0)
        return file_op == 1 ? qzctl_save(ctx, path[0] != '\0' ? path : nullptr, out, outsize, code)
                            : qzctl_load(ctx, path[0] != '\0' ? path : nullptr, out, outsize, code);
    set_code(code, r.code);
    if (r.status == QZCTL_OK && reply.truncated)
        return QZCTL_TRUNCATED;
    return r.status;
}

} // namespace qzctl_impl

// ---- The C interface -------------------------------------------------------------

extern "C" {

const char *qzctl_status_name(qzctl_status status)
{
    switch (status) {
    case QZCTL_OK:
        return "ok";
    case QZCTL_REFUSED:
        return "refused";
    case QZCTL_FAILED:
        return "failed";
    case QZCTL_TRUNCATED:
        return "truncated";
    case QZCTL_BUSY:
        return "busy";
    case QZCTL_NOMEM:
        return "nomem";
    case QZCTL_IO:
        return "io";
    }
    return "?";
}

qzctl_status qzctl_open(SensorIf *sensor, qzctl **out, int32_t *code)
{
    set_code(code, 0);
    if (out == nullptr || sensor == nullptr)
        return QZCTL_REFUSED;
    *out = nullptr;
    {
        Lock l(g_open_lock);
        if (g_open)
            return QZCTL_BUSY;
        g_open = true;
    }
    // The context's one allocation: everything it needs later lives in it.
    auto *ctx = static_cast<qzctl *>(calloc(1, sizeof(qzctl)));
    if (ctx == nullptr) {
        Lock l(g_open_lock);
        g_open = false;
        return QZCTL_NOMEM;
    }
    pthread_mutex_init(&ctx->lock, nullptr);
    pthread_mutex_init(&ctx->save_lock, nullptr);
    init_server(ctx->server);
    ctx->sensor = sensor;
    ctx->active = -1;
    ctx->daynight.fed = -1;
    int32_t rc = QZAdv_Isp_SensorInit(sensor);
    if (rc == 0)
        rc = QZAdv_Isp_Init();
    if (rc != 0) {
        set_code(code, rc);
        qzctl_close(ctx);
        return QZCTL_FAILED;
    }
    // What the sensor offers: presets 0..3 (none without preset 0, as the
    // library probes it first) and tone-curve levels 0..31.
    if (sensor->GetUserSensorAwbGain != nullptr && sensor->GetUserSensorAwbGain(0) != nullptr)
        for (int i = 0; i < 4; ++i)
            if (sensor->GetUserSensorAwbGain(i) != nullptr)
                ctx->awb_offered |= 1u << i;
    if (sensor->get_user_ltm_curve != nullptr)
        for (int level = 0; level < 32; ++level)
            if (sensor->get_user_ltm_curve(level) != nullptr)
                ctx->ltm_offered |= 1u << level;
    record_startup(*ctx);
    *out = ctx;
    return QZCTL_OK;
}

void qzctl_close(qzctl *ctx)
{
    if (ctx == nullptr)
        return;
    close_server(ctx->server);
    pthread_mutex_destroy(&ctx->lock);
    pthread_mutex_destroy(&ctx->save_lock);
    free(ctx);
    Lock l(g_open_lock);
    g_open = false;
}

uint32_t qzctl_control_count(void) { return kControlCount; }

int qzctl_control_find(const char *name) { return name != nullptr ? find_control(name) : -1; }

qzctl_status qzctl_control_at(const qzctl *ctx, uint32_t index, qzctl_control_info *info)
{
    if (info == nullptr || index >= kControlCount)
        return QZCTL_REFUSED;
    const ControlDef &def = kControls[index];
    memset(info, 0, sizeof *info);
    info->name = def.name;
    info->description = def.description;
    info->syntax = def.syntax;
    info->form_count = def.form_count;
    for (unsigned f = 0; f < def.form_count; ++f) {
        info->forms[f].word = def.forms[f].word;
        info->forms[f].arg_count = def.forms[f].argc;
        for (unsigned a = 0; a < def.forms[f].argc; ++a) {
            const ArgDef &arg = def.forms[f].args[a];
            qzctl_arg_info &i = info->forms[f].args[a];
            i.name = arg.name;
            i.words = arg.words;
            i.min = arg.min;
            i.max = arg.max;
            if (ctx != nullptr)
                i.offered = arg.offered == Offered::kAwbPresets  ? ctx->awb_offered
                            : arg.offered == Offered::kLtmLevels ? ctx->ltm_offered
                                                                 : 0;
        }
    }
    if (ctx == nullptr)
        return QZCTL_OK;
    info->startup = ctx->startup.text[index];
    info->startup_reported = ctx->startup.reported[index][0] != '\0' ? ctx->startup.reported[index] : nullptr;
    return QZCTL_OK;
}

qzctl_status qzctl_exec(qzctl *ctx, const char *line, char *out, size_t outsize, int32_t *code)
{
    return exec_line(ctx, line, out, outsize, code, false);
}

qzctl_status qzctl_profile(qzctl *ctx, const char *name, char *msg, size_t msgsize, int32_t *code)
{
    set_code(code, 0);
    Out out(msg, msgsize);
    if (ctx == nullptr || name == nullptr || !is_profile_name(name))
        return QZCTL_REFUSED;
    char line[64];
    snprintf(line, sizeof line, "profile %s", name);
    return qzctl_exec(ctx, line, msg, msgsize, code);
}

qzctl_status qzctl_set_settings_path(qzctl *ctx, const char *path)
{
    if (ctx == nullptr)
        return QZCTL_REFUSED;
    Lock l(ctx->lock);
    if (path == nullptr) {
        ctx->settings_path[0] = '\0';
        return QZCTL_OK;
    }
    if (strlen(path) >= sizeof ctx->settings_path || path[0] == '\0')
        return QZCTL_REFUSED;
    snprintf(ctx->settings_path, sizeof ctx->settings_path, "%s", path);
    return QZCTL_OK;
}

} // extern "C"
