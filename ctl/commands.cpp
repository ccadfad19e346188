// SPDX-License-Identifier: MIT
// The text form's commands: a control alone reads it, a control with
// arguments sets it, and the built-in commands below, each with the least
// policy that may run it.
#include "commands.h"

#include <stdio.h>
#include <string.h>

#include "context.h"
#include "events.h"
#include "files.h"
#include "state.h"
#include "transaction.h"

namespace qzctl_impl {

namespace {

// One line being run: the context under its lock, the line's words, who asks.
struct Call {
    qzctl &ctx;
    // The words are ctx's own buffer, which the next line run on this context overwrites. They
    // hold only while the lock does, so a command that unlocks must first copy what it still
    // needs.
    const Words &w;
    // run_words has already compared this with the command's row. It is carried along because
    // saving and loading take the caller's policy too.
    qzctl_policy policy;
    Lock &lock; // a command whose I/O runs outside the lock releases it
};

// One row of kCommands. A row starts from command(...) and is adjusted by chained calls, each of
// which returns a changed copy, so the whole table stays a constant. run_words enforces the
// policies and argument counts before it calls run, so a run function may rely on them.
struct CommandDef {
    const char *name;
    // Also quoted to the caller after "expected" when the words do not fit, so it has to agree
    // with what run accepts.
    const char *form;              // as help lists it
    const char *summary;           // help's line
    const char *detail;            // help NAME
    qzctl_policy alone, with_args; // the least policy without arguments, and with
    int min_args, max_args;
    bool changes; // its changes are told as events once it has run
    Result (*run)(Call &c, Out &out);

    // A row names where it differs from command(...), which any caller may
    // run without arguments and which changes nothing (C++11 has no
    // designated initialisers).
    constexpr CommandDef allowing(qzctl_policy without, qzctl_policy with) const
    {
        // The members are given by position. A new member needs its place in this list, in the two
        // below and in the one in command().
        return CommandDef{name, form, summary, detail, without, with, min_args, max_args, changes, run};
    }
    constexpr CommandDef allowing(qzctl_policy both) const { return allowing(both, both); }
    constexpr CommandDef taking(int least, int most) const
    {
        return CommandDef{name, form, summary, detail, alone, with_args, least, most, changes, run};
    }
    constexpr CommandDef changing() const
    {
        return CommandDef{name, form, summary, detail, alone, with_args, min_args, max_args, true, run};
    }
};
// The defaults are the narrowest row: no arguments at all and no events. A command that accepts a
// word has to say so with taking(), or run_words refuses the word before run sees it.
constexpr CommandDef command(const char *name, const char *form, const char *summary, const char *detail,
                             Result (*run)(Call &, Out &))
{
    return CommandDef{name, form, summary, detail, QZCTL_POLICY_READ_ONLY, QZCTL_POLICY_READ_ONLY, 0, 0, false, run};
}

// The count includes the command's own word, so a count of 1 means no arguments.
bool alone(const Call &c) { return c.w.count == 1; }

// A run that found its words do not fit the command's form: the caller
// answers with the form. (A refusal's code is otherwise 0.)
Result bad_form() { return {QZCTL_REFUSED, 1}; }
// Both parts are needed: a failed library call also puts its return value in code, and that value
// may be 1, but its status is QZCTL_FAILED. A refusal meant to keep its own text must not carry
// code 1, since run_words would add the form to it.
bool is_bad_form(const Result &r) { return r.status == QZCTL_REFUSED && r.code == 1; }

// Lines for a program end in newlines; a reply does not.
Result without_last_newline(Out &out, const Result &r)
{
    // Two cases lead to the same reply. If all but the final newline fitted, the reply is complete
    // once that newline is unwanted, so the mark is cleared and exec_line does not answer
    // QZCTL_TRUNCATED. If everything fitted, the newline is cut off the end. A reply that lost
    // more than that stays marked.
    if (out.truncated && out.lost == 1 && out.lost_newline_only)
        out.truncated = false; // the newline that did not fit is the one dropped
    else if (!out.truncated && out.len > 0 && out.buf[out.len - 1] == '\n')
        out.buf[--out.len] = '\0';
    // The result passes through unchanged, so a caller can trim and return in one statement,
    // failures included.
    return r;
}

Result run_list(Call &c, Out &out)
{
    if (alone(c)) {
        write_list(c.ctx, out);
        return ok();
    }
    if (strcmp(c.w.word[1], "machine") != 0)
        return bad_form();
    write_list_machine(c.ctx, out);
    return without_last_newline(out, ok());
}

Result run_show(Call &c, Out &out)
{
    if (alone(c)) {
        write_show(c.ctx, out);
        return without_last_newline(out, ok());
    }
    // The argument is evaluated first, so write_in_use has filled the reply by the time its
    // newline is trimmed.
    if (strcmp(c.w.word[1], "in-use") == 0)
        return without_last_newline(out, write_in_use(c.ctx, out));
    if (strcmp(c.w.word[1], "file") != 0)
        return bad_form();
    // The lock goes only after the last look at the words; describe_file works from the context
    // alone.
    c.lock.unlock();
    return describe_file(c.ctx, out);
}

// Declared early to break a circle: write_help reads kCommands, the table names run_help, and
// run_help calls write_help.
Result write_help(const qzctl *ctx, const char *word, Out &out);

Result run_help(Call &c, Out &out) { return write_help(&c.ctx, alone(c) ? nullptr : c.w.word[1], out); }

// Works in three steps: note which controls have a setting in force, fold the active profile into
// the base, then put back each noted control and forget its setting. Controls that were not set
// are left alone, so no library call is made for them. The first failure ends the run with that
// result.
Result run_defaults(Call &c, Out &out)
{
    qzctl &ctx = c.ctx;
    Profiles &p = ctx.profiles;
    // sets[0] is the base and sets[1 + i] is profile i; an active of -1 means no profile. With
    // active at 1, the profile in force is sets[2].
    Settings &base = p.sets[0];
    // What is in force: the base's settings and the active profile's.
    bool in_force[kControlCount];
    // Taken before anything changes, because the steps below drop the active profile and remove
    // entries from the base, after which the question could no longer be answered.
    for (uint8_t k = 0; k < kControlCount; ++k)
        in_force[k] = has_control(base, k) || (p.active >= 0 && has_control(p.sets[1 + p.active], k));
    // The active profile's settings of what cannot be put back stay in force
    // over the base's: they join the base. The profile itself keeps them all.
    if (p.active >= 0) {
        // Only controls that cannot be restored are carried over. The restorable ones are about to
        // return to start-up, so copying them would only add entries to be forgotten again. Each
        // copy gets a fresh sequence number, which makes it newer than what the base already held.
        const Settings &prof = p.sets[1 + p.active];
        for (uint8_t k = 0; k < kControlCount; ++k) {
            if (restorable(k) || !has_control(prof, k))
                continue;
            for (uint32_t i = 0; i < prof.count; ++i)
                if (prof.entries[i].cmd.control == k)
                    remember(base, prof.entries[i].cmd, ++ctx.seq);
        }
        // Cleared only after the copying, which finds the profile through this index.
        p.active = -1;
    }
    // Colour first: it writes the saturation baselines the others then keep.
    static const uint8_t kOrder[] = {kColor, kContrast, kSaturation, kSharpness, kBrightness, kOrient};
    for (uint8_t k : kOrder) {
        if (!in_force[k])
            continue;
        // The setting is forgotten only once its restore has succeeded. After a failure the base
        // therefore still lists its own settings for this control and for those later in the
        // order.
        const Result r = control_def(k).ops->restore(ctx, out);
        if (r.status != QZCTL_OK)
            return r;
        forget_control(base, k);
    }
    // The tone curve is not in the order above: it can be returned only if it was off at start-up,
    // by applying the off command. That command is remembered like a setting, since it is now what
    // the layer last asked for.
    if (in_force[kLtm] && !ctx.startup->ltm_on) {
        Command off{};
        off.control = kLtm;
        const Result r = apply_command(ctx, off, out);
        if (r.status != QZCTL_OK)
            return r;
        remember(base, off, ++ctx.seq);
    }
    // A remark, not an error: the status is still OK, and the text tells the caller what did not
    // return.
    if (has_control(base, kAe) || has_control(base, kAwb) || has_control(base, kLtm))
        out.add("defaults: ae, awb and a loaded tone curve keep their settings: the public calls cannot read or put "
                "back their start-up modes");
    return ok();
}

Result run_init(Call &c, Out &out)
{
    qzctl &ctx = c.ctx;
    // Profiles that are loaded but not active do not block it, since none of their settings is in
    // force. Any entry left in the base does, including those 'defaults' could not put back.
    if (ctx.profiles.sets[0].count > 0 || ctx.profiles.active >= 0) {
        out.add("init: refused: the layer has changed settings since start-up, and a new initialisation would take "
                "them as the baselines of the 0..255 scale and as the gain limits; 'defaults' puts back what it can, "
                "but the exposure limits cannot be put back through the public calls");
        return refused();
    }
    // The start-up record is taken again only after success; if the call fails, the earlier record
    // stays and the library's code goes back to the caller.
    const int32_t rc = QZAdv_Isp_Init();
    if (rc != 0) {
        out.addf("QZAdv_Isp_Init returned %d", static_cast<int>(rc));
        return {QZCTL_FAILED, rc};
    }
    record_startup(ctx);
    return ok();
}

// Switches to the named profile and, if that fails, tries to return to the one before. The table
// demands exactly one argument, so word[1] exists.
Result run_profile(Call &c, Out &out)
{
    qzctl &ctx = c.ctx;
    const char *name = c.w.word[1];
    const bool base = strcmp(name, "base") == 0;
    // -1 stands for the base here as it does in active, so the sign alone cannot tell 'base' from
    // an unknown name; hence the separate flag in the test below.
    const int p = base ? -1 : find_profile(ctx.profiles, name);
    if (p < 0 && !base) {
        out.add("profile: no profile ");
        out.add_quoted(name);
        out.add(" in the settings loaded; they have: base");
        for (uint32_t i = 0; i < ctx.profiles.count; ++i)
            out.addf(" %s", ctx.profiles.sets[1 + i].name);
        return refused();
    }
    // Naming the profile already in force succeeds without applying anything again.
    if (p == ctx.profiles.active)
        return ok();
    // The reason goes to a buffer of its own because the switch back below writes there too; only
    // what the first attempt said is copied to the reply.
    char why[QZCTL_LINE_MAX];
    Out reason(why, sizeof why);
    const Result r = switch_to(ctx, ctx.profiles, p, reason, nullptr);
    if (r.status == QZCTL_OK)
        return r;
    out.add(why);
    // The previous state is there because run_words calls before_change with Keep::undo ahead of a
    // command marked changing(). Without that mark on the profile row, this would go back to
    // something older.
    const Profiles &before = ctx.previous.profiles;
    // The switch back only adds to the text. The status returned is that of the first attempt, so
    // the caller sees a failure even when the previous profile is back in force.
    if (switch_to(ctx, before, before.active, reason, nullptr).status == QZCTL_OK)
        out.add("; the previous profile is back");
    return r;
}

Result run_daynight(Call &c, Out &out) { return daynight_command(c.ctx, c.w, out); }

Result run_isp(Call &c, Out &out)
{
    // Zero in again_max and a negative time_unit mean the application has not told the value. The
    // gains count 64ths: 1024 is a gain of 16 and 64 a gain of 1.
    IspFacts &f = c.ctx.facts;
    if (alone(c)) {
        out.add("isp: largest gains ");
        if (f.again_max != 0)
            out.addf("analog %u digital %u (1/64 steps)", static_cast<unsigned>(f.again_max),
                     static_cast<unsigned>(f.dgain_max));
        else
            out.add("not told");
        out.addf("; exposure time in %s", f.time_unit < 0                ? "a unit not told"
                                          : f.time_unit == QZCTL_TIME_US ? "microseconds"
                                                                         : "sensor units");
        return ok();
    }
    return parse_isp_facts(c.w, f) ? ok() : bad_form();
}

Result run_file(Call &c, Out &out, bool save)
{
    // The path is copied out before the lock goes: the words live in the context.
    char path[QZCTL_PATH_MAX];
    const bool named = !alone(c);
    // snprintf returns the length the whole path needs, so a result equal to the buffer size
    // already means it was cut. The longest path accepted is QZCTL_PATH_MAX - 1 bytes. A cut path
    // is refused, since it would name another file.
    if (named && snprintf(path, sizeof path, "%s", c.w.word[1]) >= static_cast<int>(sizeof path)) {
        out.addf("%s: a settings path is shorter than %d bytes", c.w.word[0], QZCTL_PATH_MAX);
        return refused();
    }
    // From here the words may be another caller's; only the copied path and the policy are used.
    c.lock.unlock();
    return save ? save_settings(c.ctx, named ? path : nullptr, c.policy, out)
                : load_settings(c.ctx, named ? path : nullptr, c.policy, out);
}
// "save only NAME[,NAME...]": the settings of the named controls (and of
// "daynight") written into the configured file as it stands.
bool is_save_only(const Words &w)
{
    // All three words are required. 'save only' with nothing after it does not match and is taken
    // as 'save FILE' with a file called "only", so it needs the policy for naming a file.
    return w.count == 3 && strcmp(w.word[0], "save") == 0 && strcmp(w.word[1], "only") == 0;
}

Result run_save(Call &c, Out &out)
{
    // The table lets save have two arguments for the sake of 'save only NAME'; any other line of
    // three words is turned away here.
    if (!is_save_only(c.w))
        return c.w.count > 2 ? bad_form() : run_file(c, out, true);
    // One bit for each group, so naming a control twice, or two controls of one group, asks for
    // the same thing once.
    uint32_t groups = 0;
    bool daynight = false;
    // Steps through the list in place. For "contrast,daynight", n is 8 and the first name is read;
    // name then moves to the comma, and the loop's ++name steps over it. The second n is also 8
    // and ends at the terminator, which leaves the loop.
    for (const char *name = c.w.word[2];; ++name) {
        const size_t n = strcspn(name, ",");
        char one[16];
        snprintf(one, sizeof one, "%.*s", static_cast<int>(n < sizeof one ? n : sizeof one - 1), name);
        // A name of 16 characters or more is not looked up at all: its first 15 could match a real
        // name. The cut copy serves only for the message.
        const int control = n < sizeof one ? find_control(one) : -1;
        if (n < sizeof one && strcmp(one, "daynight") == 0) {
            daynight = true;
        } else if (control >= 0) {
            groups |= 1u << group_of(static_cast<uint8_t>(control));
        } else {
            out.add("save: ");
            out.add_quoted(one);
            out.add(" is not a control or daynight; expected 'save only NAME[,NAME...]'");
            return refused();
        }
        name += n;
        if (*name == '\0')
            break;
    }
    // Held until the list has been read, because name points into the context's words. The bits
    // and the flag are all that is needed afterwards.
    c.lock.unlock();
    return save_named(c.ctx, groups, daynight, c.policy, out);
}
Result run_load(Call &c, Out &out) { return run_file(c, out, false); }

// These commands have rows so that help lists them and find_command knows them; a line that
// reaches run_words with one of them gets this refusal.
Result run_socket_only(Call &c, Out &out)
{
    out.addf("%s: a command of the control socket", c.w.word[0]);
    return refused();
}

// Help lists the commands in this order. Both run_words and write_help look for a control first,
// so a row with the name of a control would never be reached.
constexpr CommandDef kCommands[] = {
    command("list", "list [machine]", "every control: what it accepts, its start-up setting, its setting now",
            "list: every control: what it accepts, its start-up setting and its setting now; 'list machine': the same "
            "for a program, one fact a line",
            run_list)
        .taking(0, 1),
    command("show", "show [in-use|file]", "the lines that give the present settings from start-up",
            "show: the lines of the text form that give the present settings from start-up; 'show in-use': what the "
            "ISP reports in use, the profile and day or night; 'show file': whether the settings differ from the file "
            "and what save would write",
            run_show)
        .taking(0, 1),
    command("help", "help [WORD]", "the commands, or one in full", "help: help [WORD]: the commands, or one in full",
            run_help)
        .taking(0, 1),
    command(
        "defaults", "defaults", "every control back to its start-up setting where the public calls allow",
        "defaults: every control the public calls can put back returns to its start-up setting; ae, awb and a loaded "
        "tone curve cannot be read back or put back, and keep theirs",
        run_defaults)
        .allowing(QZCTL_POLICY_REMOTE)
        .changing(),
    command(
        "init", "init", "take the ISP's settings as the baselines again (only while nothing changed)",
        "init: QZAdv_Isp_Init again: refused once the layer has changed a setting, which it would take as a baseline",
        run_init)
        .allowing(QZCTL_POLICY_REMOTE)
        .changing(),
    command("save", "save [FILE|only NAME[,NAME...]]", "write the settings changed since start-up, atomically",
            "save: save [FILE]: the settings changed since start-up, the profiles and day/night settings loaded, "
            "written to a temporary file, synced and renamed over FILE; save only NAME[,NAME...]: the configured file "
            "as it stands, checked as a load would, with the settings of the named controls (saturation and color "
            "together) and of daynight put in place of its own",
            run_save)
        .allowing(QZCTL_POLICY_REMOTE, QZCTL_POLICY_LOCAL)
        .taking(0, 2),
    command("load", "load [FILE]", "check a settings file whole, then apply it",
            "load: load [FILE]: every line checked before any applies; a bad line refuses the file", run_load)
        .allowing(QZCTL_POLICY_REMOTE, QZCTL_POLICY_LOCAL)
        .taking(0, 1),
    command("profile", "profile NAME", "switch to a profile of the settings loaded ('base': none)",
            "profile: profile NAME: the settings of a [NAME] section over the base ones; 'base' for none", run_profile)
        .allowing(QZCTL_POLICY_OPERATE)
        .taking(1, 1)
        .changing(),
    command(
        "daynight", "daynight [off|auto|day|night]", "day/night switching: its state, or its mode",
        "daynight: daynight off|auto|day|night, or daynight rule NIGHT_LEVEL DAY_LEVEL HOLD_S: the [night] profile "
        "once the gain level (0..100) has stayed at or above NIGHT_LEVEL for HOLD_S seconds, [day] or the base once "
        "it has stayed at or below DAY_LEVEL; 'day' and 'night' hold one by hand; alone: the state",
        run_daynight)
        .allowing(QZCTL_POLICY_READ_ONLY, QZCTL_POLICY_OPERATE)
        .taking(0, 4)
        .changing(),
    command(
        "isp", "isp [gains ANALOG DIGITAL|time us|sensor]", "what the application told of its ISP",
        "isp: isp gains ANALOG DIGITAL: the ISP's largest analog and digital gains (1/64 steps, 64..65535), for a "
        "client that shows the gain in dB; isp time us|sensor: the unit in which the ISP reports the exposure time; "
        "alone: what it was told",
        run_isp)
        .allowing(QZCTL_POLICY_READ_ONLY, QZCTL_POLICY_REMOTE)
        .taking(0, 3),
    command("begin", "begin", "over the socket: start a transaction",
            "begin: over the control socket: the lines up to 'commit' or 'try' are one transaction, checked whole and "
            "applied whole, or not at all",
            run_socket_only)
        .allowing(QZCTL_POLICY_OPERATE),
    command("commit", "commit", "over the socket: apply the transaction",
            "commit: over the control socket: checks the transaction's lines, then applies them all", run_socket_only)
        .allowing(QZCTL_POLICY_OPERATE),
    command("try", "try", "over the socket: check the transaction, apply nothing",
            "try: over the control socket: checks the transaction's lines and applies none", run_socket_only)
        .allowing(QZCTL_POLICY_OPERATE),
    command("watch", "watch", "over the socket: the change events from now on",
            "watch: over the control socket: from then on the connection carries only change events, one a line",
            run_socket_only),
    command("policy", "policy [read-only|operate|remote]", "over the socket: lower what this connection may do",
            "policy: over the control socket: read-only, operate or remote lowers what the connection may do, never "
            "raises it; alone: the policy in force",
            run_socket_only)
        .taking(0, 1),
};

const CommandDef *find_command(const char *word)
{
    for (const CommandDef &d : kCommands)
        if (strcmp(d.name, word) == 0)
            return &d;
    return nullptr;
}

// Help's names for people: "\n    WORD, LABEL:" for a form with a word, then
// each argument: "NAME Label (unit)", its words' labels after a colon.
void write_form_labels(const char *word, const char *label, Out &out)
{
    // A form without a word gets only the indent, and its arguments then follow directly.
    out.add("\n    ");
    if (word != nullptr)
        out.addf("%s, %s:", word, label);
}
void write_arg_label(const ArgDef &a, const char *sep, Out &out)
{
    out.addf("%s%s %s", sep, a.name, a.label);
    if (a.shown_unit[0] != '\0')
        out.addf(" (%s)", a.shown_unit);
    // The first word is recognised by its pointer being the start of a.words: it follows a colon,
    // the later ones a comma. Words color|mono come out as ": color LABEL, mono LABEL". The
    // lengths are passed because each piece lies inside a longer string.
    for (WordLabels wl(a); wl.more(); wl.next()) {
        out.add(wl.w == a.words ? ": " : ", ");
        out.add(wl.w, wl.wlen);
        out.add(" ");
        out.add(wl.l, wl.llen);
    }
}

void write_control_labels(const ControlDef &def, Out &out)
{
    out.addf("\n  for people: %s", def.label);
    for (unsigned f = 0; f < def.form_count; ++f) {
        const FormDef &form = def.forms[f];
        write_form_labels(form.word, form.label, out);
        // Later arguments are set off by "; ". The first needs a space only where a "WORD, LABEL:"
        // stands before it.
        for (unsigned a = 0; a < form.argc; ++a)
            write_arg_label(form.args[a], a > 0 ? "; " : form.word != nullptr ? " " : "", out);
    }
}

void write_daynight_labels(Out &out)
{
    out.addf("\n  for people: %s", kDayNightLabel);
    const char *last = "";
    for (const SettingArg &s : kDayNightArgs) {
        // Neighbouring rows of one form share a line, so the rows of a form have to stay together
        // in kDayNightArgs. A row without a form opens its own line under "daynight" and resets
        // last, so the row after it opens a new one too.
        const bool new_form = s.form == nullptr || strcmp(s.form, last) != 0;
        if (new_form)
            out.addf("\n    %s:", s.form != nullptr ? s.form : "daynight");
        last = s.form != nullptr ? s.form : "";
        write_arg_label(s.arg, new_form ? " " : "; ", out);
    }
}

Result write_help(const qzctl *ctx, const char *word, Out &out)
{
    if (word == nullptr) {
        for (uint8_t c = 0; c < kControlCount; ++c)
            out.addf("  %-40s %s\n", control_def(c).syntax, control_def(c).description);
        // From here the newline comes before each line instead of after it, so the finished reply
        // does not end in one.
        out.addf("  %-40s %s", "CONTROL", "alone: the setting as asked and as the ISP reports it");
        for (const CommandDef &d : kCommands)
            out.addf("\n  %-40s %s", d.form, d.summary);
        return ok();
    }
    const int c = find_control(word);
    if (c < 0) {
        if (const CommandDef *d = find_command(word)) {
            out.add(d->detail);
            if (d->run == run_daynight)
                write_daynight_labels(out);
            return ok();
        }
        out.add("help: ");
        out.add_quoted(word);
        out.add(" is not a command or control; 'help' lists them");
        return refused();
    }
    const ControlDef &def = control_def(static_cast<uint8_t>(c));
    out.addf("%s: %s\n  %s", def.name, def.description, def.syntax);
    // The hook is optional, and it may be handed a null ctx: exec_line answers help without an
    // open context.
    if (def.ops->describe != nullptr)
        def.ops->describe(ctx, out);
    write_control_labels(def, out);
    if (ctx == nullptr)
        return ok(); // the start-up needs a context
    out.addf("\n  at start-up: %s", ctx->startup->text[c]);
    if (ctx->startup->reported[c][0] != '\0')
        out.addf(" (%s)", ctx->startup->reported[c]);
    return ok();
}

Result refuse_policy(const char *word, qzctl_policy have, qzctl_policy need, Out &out)
{
    out.add_escaped(word);
    out.addf(": refused to a caller of the %s policy: it needs %s", qzctl_policy_name(have), qzctl_policy_name(need));
    return refused();
}

// A control: alone it reads back, with arguments it sets.
Result run_control(qzctl &ctx, const Words &w, qzctl_policy policy, Out &out)
{
    // run_words comes here only after finding the control, so the index is not negative and the
    // casts below hold.
    const int control = find_control(w.word[0]);
    if (w.count == 1)
        return read_back(ctx, static_cast<uint8_t>(control), out);
    // Reading back needs no more than the lowest policy; setting is held to this one check for
    // every control, since controls have no row in kCommands.
    if (policy < QZCTL_POLICY_OPERATE)
        return refuse_policy(w.word[0], policy, QZCTL_POLICY_OPERATE, out);
    Command c;
    Result r = parse_setting(ctx.offers, w, 0, c, out);
    if (r.status != QZCTL_OK)
        return r;
    if (c.control == kAe && remembered(c.control)) {
        // Checked as a transaction of this one line is: the exposure the
        // profile in force would keep, against the day/night rule.
        Stage st;
        begin_stage(ctx, st, nullptr);
        // The trial goes into the staged copy with the number the setting would get, but ctx.seq
        // itself does not advance. If the stage is refused, neither the ISP nor the settings in
        // force have been touched.
        remember(settings_for(ctx.staged, c.control), c, ctx.seq + 1);
        r = finish_stage(ctx, st, out);
        if (r.status != QZCTL_OK)
            return r;
    }
    before_set(ctx, c.control);
    r = apply_command(ctx, c, out);
    // Remembered only after the ISP took it, so a failed call leaves no entry for save or a later
    // replay.
    if (r.status == QZCTL_OK && remembered(c.control)) {
        remember(settings_for(ctx.profiles, c.control), c, ++ctx.seq);
        if (c.control == kSaturation && !ctx.colour)
            out.add("saturation: remembered; the picture stays monochrome until 'color color'");
    }
    // Runs after a failed apply as well, to pair with before_set. The returns above all come
    // before before_set, so none of them leaves the pair open.
    after_set(ctx, c.control);
    return r;
}

// Checks go from the line's shape to the command, then policy, then argument count; only then does
// anything run. An empty line succeeds and does nothing.
Result run_words(qzctl &ctx, const Words &w, qzctl_policy policy, Lock &lock, Out &out)
{
    if (w.too_many) {
        out.addf("more than %d words: one command a line", kMaxWords);
        return refused();
    }
    if (w.count == 0)
        return ok();
    if (w.semicolon) {
        out.add("';' is not part of the text form: one command a line");
        return refused();
    }
    if (find_control(w.word[0]) >= 0)
        return run_control(ctx, w, policy, out);
    const CommandDef *def = find_command(w.word[0]);
    if (def == nullptr) {
        out.add("unknown command ");
        out.add_quoted(w.word[0]);
        out.add("; 'help' lists the commands");
        return refused();
    }
    // 'save only NAME' has arguments but names no file, so it counts as the form without
    // arguments. For save, 'save' and 'save only contrast' need the remote policy, while 'save
    // FILE' needs the local one.
    const qzctl_policy need = w.count == 1 || is_save_only(w) ? def->alone : def->with_args;
    if (policy < need) {
        // A file named by a caller that may only use the configured one.
        if (def->with_args == QZCTL_POLICY_LOCAL && policy >= def->alone) {
            out.addf("%s: a client names no file; '%s' uses the settings file the application configured", def->name,
                     def->name);
            return refused();
        }
        return refuse_policy(def->name, policy, need, out);
    }
    Call call{ctx, w, policy, lock};
    const int args = w.count - 1;
    Result r = args < def->min_args || args > def->max_args ? bad_form() : ok();
    // A wrong number of arguments skips before_change too, so a malformed line does not replace
    // the state kept for undoing.
    if (r.status == QZCTL_OK) {
        if (def->changes)
            before_change(ctx, Keep::undo); // a profile that fails puts the previous one back
        r = def->run(call, out);
        // Called after a failure as well, since a failed run may have changed something on the
        // way. It works on the context, so it is left out when the command has released the lock.
        if (def->changes && lock.held)
            after_change(ctx);
    }
    // The private code 1 ends here: the caller gets the expected form as text and an ordinary
    // refusal.
    if (is_bad_form(r)) {
        out.addf("%s: expected '%s'", def->name, def->form);
        r = refused();
    }
    return r;
}

// Words of a line without a context (help), under their own lock.
pthread_mutex_t g_help_lock = PTHREAD_MUTEX_INITIALIZER;
// Shared by all callers without a context. write_help reads the word straight from it, so the lock
// in exec_line is held until the help is written.
Words g_help_words;

} // namespace

bool is_command(const char *word) { return find_command(word) != nullptr; }

// Runs one line of text and writes the reply to out. With a context the line is split and run
// under its lock; without one only help is answered.
qzctl_status exec_line(qzctl *ctx, qzctl_policy policy, const char *line, size_t len, char *out, size_t outsize,
                       int32_t *code)
{
    // Set first, so the early returns below leave 0 and not a stale value.
    set_code(code, 0);
    Out reply(out, outsize);
    if (line == nullptr || policy < QZCTL_POLICY_READ_ONLY || policy > QZCTL_POLICY_LOCAL)
        return QZCTL_REFUSED;
    size_t nul_at = 0;
    Result r = ok();
    if (ctx == nullptr) {
        // Without a context only the help, less what the sensor offers.
        Lock l(g_help_lock);
        Words &w = g_help_words;
        // The order matters: the words are looked at only once the split has succeeded, and
        // word[0] only once there is one.
        const bool help = split_words(line, len, w, &nul_at) == Split::kOk && !w.too_many && w.count >= 1 &&
                          w.count <= 2 && strcmp(w.word[0], "help") == 0;
        if (!help) {
            reply.add("no context is open: only 'help [WORD]' runs without one");
            return QZCTL_REFUSED;
        }
        r = write_help(nullptr, w.count == 2 ? w.word[1] : nullptr, reply);
    } else {
        Lock l(ctx->lock);
        make_room(*ctx);
        const Split split = split_words(line, len, ctx->words, &nul_at);
        if (split != Split::kOk) {
            write_split_refusal(reply, split, nul_at);
            r = refused();
        } else {
            r = run_words(*ctx, ctx->words, policy, l, reply);
        }
        // Reached for each line run with a context, whether it was refused at the split, failed,
        // or released the lock on its own.
        unlock_and_deliver(*ctx, l);
    }
    set_code(code, r.code);
    // Truncation replaces only a success. A failure or refusal keeps its own status even if its
    // text was cut.
    if (r.status == QZCTL_OK && reply.truncated)
        return QZCTL_TRUNCATED;
    return r.status;
}

} // namespace qzctl_impl
