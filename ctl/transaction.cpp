// SPDX-License-Identifier: MIT
// Checking lines whole, applying them, and putting the previous settings back.
#include "transaction.h"

#include <string.h>

#include "commands.h"
#include "events.h"
#include "history.h"
#include "state.h"

namespace qzctl_impl {

namespace {

void add_path(Out &out, const char *path) { out.add_escaped(path); }

// "path:line: " before a file's messages.
void where(const Stage &st, uint32_t number, Out &out)
{
    if (!st.file)
        return;
    add_path(out, st.path);
    out.addf(":%u: ", static_cast<unsigned>(number));
}

Result refuse_line(const Stage &st, uint32_t number, Out &out, const char *what)
{
    where(st, number, out);
    out.add(what);
    return refused();
}

// A section header "[NAME]" of a settings file.
Result stage_section(qzctl &ctx, Stage &st, uint32_t number, const Words &w, Out &out)
{
    const char *first = w.word[0];
    const size_t n = strlen(first);
    char name[QZCTL_PROFILE_NAME_MAX + 2];
    // At least 3 bytes means one character between the brackets, and testing that first keeps n -
    // 2 from wrapping. For "[night]" n is 7 and 5 bytes are copied. Blanks inside the brackets
    // split the header into several words, which is refused.
    const bool shaped = w.count == 1 && n >= 3 && first[n - 1] == ']' && n - 2 <= QZCTL_PROFILE_NAME_MAX;
    if (shaped) {
        memcpy(name, first + 1, n - 2);
        name[n - 2] = '\0';
    }
    // `name` is filled only when the shape is right, so the order of this test matters.
    if (!shaped || !is_profile_name(name)) {
        where(st, number, out);
        out.addf("a section header is [NAME], NAME 1 to %d of A-Z a-z 0-9 _ -", QZCTL_PROFILE_NAME_MAX);
        return refused();
    }
    if (strcmp(name, "base") == 0)
        return refuse_line(st, number, out,
                           "[base] is not a section: the base settings are the lines before the first section");
    Profiles &p = ctx.staged;
    if (find_profile(p, name) >= 0) {
        where(st, number, out);
        out.addf("a second [%s] section", name);
        return refused();
    }
    if (p.count == QZCTL_PROFILES_MAX) {
        where(st, number, out);
        out.addf("more than %d sections", QZCTL_PROFILES_MAX);
        return refused();
    }
    // sets[0] is the base, so profile i lives in sets[1 + i]. The first section takes sets[1],
    // raises the count to 1 and becomes section 0.
    Settings &s = p.sets[1 + p.count++];
    // begin_stage empties only the base and the count, so an earlier stage's entries may still be
    // in this slot.
    s = Settings{};
    memcpy(s.name, name, strlen(name) + 1); // checked: at most QZCTL_PROFILE_NAME_MAX
    st.section = static_cast<int>(p.count) - 1;
    return ok();
}

// "daynight ..." with arguments: a file's settings, or in a transaction also
// a switch by hand, which puts the profile of day or night in force.
Result stage_daynight(qzctl &ctx, Stage &st, uint32_t number, const Words &w, Out &out)
{
    if (st.file && st.section >= 0)
        return refuse_line(st, number, out, "day/night settings belong to the base, before the first section");
    // The parser's message goes to a buffer of its own, because the "path:line: " prefix has to
    // come first in `out`. The withhold flag is carried over so that quoted words stay hidden
    // there too.
    char why[QZCTL_LINE_MAX];
    Out reason(why, sizeof why);
    reason.withhold = out.withhold;
    DayNight &d = ctx.staged_daynight;
    // Taken before parsing, which writes straight into the staged copy. Only a line that changes
    // the mode to day or night is a switch; repeating the mode already staged, or setting a rule,
    // is not.
    const uint8_t mode = d.mode;
    if (parse_daynight(w, d, reason).status != QZCTL_OK)
        return refuse_line(st, number, out, why);
    if (st.file || d.mode == mode || (d.mode != kDnDay && d.mode != kDnNight))
        return ok();
    // Night needs its profile, but day does not: without a [day] profile the negative index stands
    // for no profile in force.
    const int profile = find_profile(ctx.staged, d.mode == kDnNight ? "night" : "day");
    if (d.mode == kDnNight && profile < 0)
        return refuse_line(st, number, out, "daynight: no [night] profile in the settings loaded");
    ctx.staged.active = profile;
    d.night = d.mode == kDnNight;
    // `lines` already counts this line, so the index is from 0: a switch on the third line gives
    // 2. With several switches the last one wins.
    st.switch_line = st.lines - 1;
    return ok();
}

} // namespace

// Prepares the staged copy that stage_line edits, finish_stage checks as a whole and commit_stage
// applies, in that order. The settings in force are not touched before the commit. A transaction
// starts from a copy of them, as its lines change only what they name; a file starts from nothing,
// as it replaces them all.
void begin_stage(qzctl &ctx, Stage &st, const char *path)
{
    st.file = path != nullptr;
    st.path = path;
    st.section = -1;
    st.lines = 0;
    st.cmd_count = 0;
    st.switch_line = 0;
    // These values mean "not told": commit_stage takes the gains only if again_max is not 0, and
    // the time unit only if it is not negative.
    st.facts = IspFacts{0, 0, -1, 0};
    DayNight &d = ctx.staged_daynight;
    d = ctx.daynight;
    if (st.file) {
        ctx.staged.sets[0] = Settings{};
        ctx.staged.count = 0;
        ctx.staged.active = -1;
        // The state goes on; the file's settings replace the rule, the limit and the mode.
        d.rule.set = false;
        d.limit = kDefaultFlipLimit;
        d.mode = kDnOff;
    } else {
        ctx.staged = ctx.profiles;
    }
}

Result stage_line(qzctl &ctx, Stage &st, uint32_t number, const char *line, size_t len, Out &out)
{
    // Blank and comment lines count as well. As a line adds at most one command, this also bounds
    // `cmd_count`. Files have no such limit here.
    if (!st.file && st.lines == QZCTL_TXN_LINES_MAX) {
        out.addf("a transaction holds at most %d lines", QZCTL_TXN_LINES_MAX);
        return refused();
    }
    ++st.lines;
    // The words live in the context and are overwritten by the next line, so whatever must last is
    // parsed into `c` or the staged settings before returning.
    Words &w = ctx.words;
    size_t nul_at = 0;
    const Split split = split_words(line, len, w, &nul_at);
    if (split != Split::kOk) {
        where(st, number, out);
        write_split_refusal(out, split, nul_at);
        return refused();
    }
    if (w.count == 0)
        return ok();
    if (w.too_many) {
        where(st, number, out);
        out.addf("more than %d words: one command a line", kMaxWords);
        return refused();
    }
    const char *first = w.word[0];
    if (first[0] == '[' && st.file)
        return stage_section(ctx, st, number, w, out);
    // "daynight" alone is not taken here; it falls through and is refused below for having a
    // single word.
    if (strcmp(first, "daynight") == 0 && w.count > 1)
        return stage_daynight(ctx, st, number, w, out);
    if (strcmp(first, "isp") == 0 && st.file) {
        if (st.section >= 0)
            return refuse_line(st, number, out, "isp lines belong to the base, before the first section");
        if (!parse_isp_facts(w, st.facts))
            return refuse_line(st, number, out,
                               "isp: expected 'isp gains ANALOG DIGITAL' (64..65535 each) or 'isp time us|sensor'");
        return ok();
    }
    const int control = find_control(first);
    if (control < 0 || w.count == 1) {
        where(st, number, out);
        out.add_quoted(first);
        if (control >= 0)
            out.add(st.file ? " alone reads a setting; a settings file only sets them"
                            : " alone reads a setting; a transaction only sets");
        else if (st.file)
            out.add(" is not a control; a settings file holds control settings, day/night settings and [section] "
                    "headers");
        else if (is_command(first))
            out.add(" is not part of a transaction: it holds control settings and day/night modes and rules");
        else
            out.add(" is not a control or a command; 'help' lists them");
        return refused();
    }
    Command c;
    char why[QZCTL_LINE_MAX];
    Out reason(why, sizeof why);
    reason.withhold = out.withhold;
    if (parse_setting(ctx.offers, w, 0, c, reason).status != QZCTL_OK)
        return refuse_line(st, number, out, why);
    // Such a line is checked for errors but goes no further: it enters neither the staged settings
    // nor the list of commands to apply.
    if (!remembered(c.control))
        return ok();
    Profiles &p = ctx.staged;
    // Before the first header `section` is -1, which selects sets[0], the base. A transaction has
    // no sections, so settings_for picks the set by the control.
    Settings &into = st.file ? p.sets[1 + st.section] : settings_for(p, c.control);
    remember(into, c, ++ctx.seq, number);
    if (!st.file) {
        // Blank and day/night lines take a line number but no command slot, so each command keeps
        // its own line index. If the second and fourth lines are settings, the indexes are 1 and
        // 3.
        st.cmd_line[st.cmd_count] = st.lines - 1;
        st.cmds[st.cmd_count++] = c;
    }
    return ok();
}

// Holds the checks that need all the lines. Day/night lines must come before the first section, so
// when 'daynight night' is read its [night] section cannot have been seen yet.
Result finish_stage(qzctl &ctx, const Stage &st, Out &out)
{
    if (st.file && ctx.staged_daynight.mode == kDnNight && find_profile(ctx.staged, "night") < 0) {
        add_path(out, st.path);
        out.add(": 'daynight night' holds night by hand, and the file has no [night] profile");
        return refused();
    }
    return check_night_ceiling(ctx.staged, ctx.staged_daynight, st.path, out);
}

namespace {

// Applies a transaction's settings as they came, group by group, the groups
// that can be put back first; each remembered once applied.
Result apply_lines(qzctl &ctx, const Stage &st, Out &out, uint32_t *failed)
{
    for (size_t k = 0; k < kApplyOrderCount; ++k) {
        const uint8_t g = kApplyOrder[k];
        // Compares end results, not lines: if the lines leave the group's entries as they are in
        // force, none of its commands is sent.
        if (same_group_entries(settings_for(ctx.staged, g), settings_for(ctx.profiles, g), g))
            continue; // nothing of it changes
        // Within a group the commands keep the order of their lines, but groups follow
        // kApplyOrder, so a later line can be applied before an earlier one of another group.
        for (uint32_t i = 0; i < st.cmd_count; ++i) {
            const Command &c = st.cmds[i];
            if (group_of(c.control) != g)
                continue;
            const Result r = apply_command(ctx, c, out);
            if (r.status != QZCTL_OK) {
                *failed = st.cmd_line[i];
                return r;
            }
            // Done one command at a time, so that after a failure the profiles hold what was
            // applied up to then, without the command that failed.
            remember(settings_for(ctx.profiles, c.control), c, ++ctx.seq);
        }
    }
    return ok();
}

// What the rollback could not put back: the groups still other than before.
void write_not_restored(const qzctl &ctx, Out &out)
{
    bool any = false;
    for (size_t k = 0; k < kApplyOrderCount; ++k) {
        const uint8_t g = kApplyOrder[k];
        if (same_group_entries(settings_for(ctx.profiles, g), settings_for(ctx.previous.profiles, g), g))
            continue;
        // Continues the caller's sentence. With two groups left over it reads "the previous
        // settings are back except A, B: the public calls ...".
        out.addf(any ? ", %s" : " except %s", control_def(g).name);
        any = true;
    }
    if (any)
        out.add(": the public calls cannot put back what they had");
}

} // namespace

// Applies the staged settings and, if a step fails, switches back to the previous ones. The
// day/night state and the ISP facts are adopted only after every setting went through. On failure
// `out` gets the cause first, then how the rollback went.
Result commit_stage(qzctl &ctx, const Stage &st, Out &out, uint32_t *failed)
{
    // Has to run before the first setting is applied: the rollback below works from ctx.previous.
    before_change(ctx, Keep::undo);
    char why[QZCTL_LINE_MAX];
    Out reason(why, sizeof why);
    Result r = ok();
    uint32_t at = 0; // a file's lines count from 1: 0 is no line's failure
    Reason boot = {};
    bool dark_boot = false;
    // With the same profile in force, a transaction only needs its own lines applied. A file, or a
    // switch by hand, changes the set as a whole and goes through switch_to.
    if (!st.file && ctx.staged.active == ctx.profiles.active) {
        r = apply_lines(ctx, st, reason, &at);
    } else {
        // A file's day or night held by hand is in force; otherwise night
        // stays night where the file has a [night] profile for it.
        // Before the first step, a camera that boots in the dark starts at
        // night when the first source the application fed says so.
        const DayNight &d = ctx.staged_daynight;
        int active = ctx.staged.active;
        dark_boot = st.file && d.mode == kDnAuto && !ctx.daynight.stepped && boot_reads_night(d, boot);
        // d.night was copied from the running state by begin_stage. At night, a file in any mode
        // but day therefore selects [night], while 'daynight day' selects [day]. If the file lacks
        // that section the index is negative and the base stands alone.
        if (st.file && (d.mode == kDnNight || (d.mode != kDnDay && (d.night || dark_boot))))
            active = find_profile(ctx.staged, "night");
        else if (st.file && d.mode == kDnDay)
            active = find_profile(ctx.staged, "day");
        r = switch_to(ctx, ctx.staged, active, reason, &at);
        // Night is recorded only if a [night] profile was really selected. The test for a negative
        // index matters: without it, no active profile and no [night] profile would compare equal.
        if (st.file)
            ctx.staged_daynight.night = active >= 0 && active == find_profile(ctx.staged, "night");
        if (!st.file)
            at = st.switch_line; // a transaction's switch is the line that asked for it
    }
    if (r.status == QZCTL_OK) {
        adopt_daynight(ctx, ctx.staged_daynight, st.file);
        if (dark_boot && ctx.daynight.night) { // the switch's reason is the source's, at its time
            boot.set = boot.automatic = boot.night = true;
            // The time is copied out first, because the next statement replaces the whole reason.
            boot.at_s = ctx.daynight.reason.at_s;
            ctx.daynight.reason = boot;
        }
        // The two gains are told together on one line, so again_max alone shows whether both are
        // present.
        if (st.facts.again_max != 0) {
            ctx.facts.again_max = st.facts.again_max;
            ctx.facts.dgain_max = st.facts.dgain_max;
        }
        if (st.facts.time_unit >= 0)
            ctx.facts.time_unit = st.facts.time_unit;
        after_change(ctx);
        return r;
    }
    if (failed != nullptr)
        *failed = at;
    if (st.file) {
        add_path(out, st.path);
        // Without a line number only the path is printed: "PATH: ..." instead of "PATH:12: ...".
        if (at > 0)
            out.addf(":%u", static_cast<unsigned>(at));
        out.add(": ");
    }
    out.add(why);
    char back[QZCTL_LINE_MAX];
    Out restored(back, sizeof back);
    const Snapshot &p = ctx.previous;
    // The rollback's failing line is of no use to the caller, so none is asked for; its message is
    // kept in `back` and shown only if it fails.
    const Result undo = switch_to(ctx, p.profiles, p.profiles.active, restored, nullptr);
    if (undo.status == QZCTL_OK) {
        out.add("; the previous settings are back");
        // A successful switch can still leave groups that differ from before, so they are compared
        // and named.
        write_not_restored(ctx, out);
    } else {
        out.addf("; putting the previous settings back failed too: %s", back);
    }
    // What could not be put back has changed: its events go out.
    after_change(ctx);
    // The first failure is returned even if the rollback failed too; that one appears only in the
    // text.
    return r;
}

} // namespace qzctl_impl
