/* SPDX-License-Identifier: MIT */
// One descriptor per control: its forms, their arguments and ranges, the
// library's mode number of each form, and the operations that parse, apply,
// read back, restore and describe it. The table (controls.cpp) is the one
// place a control is defined; everything else reads it.
#ifndef QZADV_CTL_CONTROL_H
#define QZADV_CTL_CONTROL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "qzadv_isp_ctl.h"
#include "text.h"

struct qzctl;

namespace qzctl_impl {

// The controls, in the table's order (a static_assert in controls.cpp holds
// the two equal).
enum Control : uint8_t {
    kContrast,
    kSaturation,
    kSharpness,
    kBrightness,
    kColor,
    kAe,
    kAwb,
    kLtm,
    kOrient,
    kChroma,
    kControlCount
};

// Where an argument's numbers are restricted to what the sensor offers.
enum class Offered : uint8_t { kAny, kAwbPresets, kLtmLevels };

// What an argument means in its form, for a client that labels it.
enum class Role : uint8_t {
    kValue, // the setting itself
    kFixed, // a fixed value the ISP keeps
    kLimit  // the most the ISP may choose
};

struct ArgDef {
    const char *name;
    const char *words; // '|'-separated, or null for a number
    uint32_t min, max;
    Offered offered;
    Role role;
    const char *unit; // "us", "level", or "-"
    // For people: what it is ("Exposure time limit"), its unit as shown
    // ("µs", UTF-8; "" for none) and, for a word argument, a label for each
    // word, '|'-separated in the words' order.
    const char *label;
    const char *shown_unit;
    const char *word_labels;
};

// The words of a word argument beside their labels:
// for (WordLabels wl(arg); wl.more(); wl.next()) ... wl.w, wl.wlen, wl.l, wl.llen.
struct WordLabels {
    const char *w, *l;
    size_t wlen = 0, llen = 0;
    explicit WordLabels(const ArgDef &a) : w(a.words), l(a.word_labels) { measure(); }
    bool more() const { return w != nullptr && l != nullptr && *w != '\0' && *l != '\0'; }
    void next()
    {
        w += wlen + (w[wlen] == '|' ? 1 : 0);
        l += llen + (l[llen] == '|' ? 1 : 0);
        measure();
    }
    void measure()
    {
        wlen = w != nullptr ? strcspn(w, "|") : 0;
        llen = l != nullptr ? strcspn(l, "|") : 0;
    }
};

struct FormDef {
    const char *word;  // null: the control has one form, without a word
    const char *label; // for people ("Automatic"); null with the word
    uint32_t mode;     // the library's mode number for this form
    uint8_t argc;
    ArgDef args[QZCTL_MAX_ARGS];
};

// One parsed setting: the control, its form and arguments (a word argument
// as the index of its word).
struct Command {
    uint8_t control;
    uint8_t form;
    uint32_t args[QZCTL_MAX_ARGS];
};

// Whether `c` is "color mono".
bool is_mono(const Command &c);

// What the Gets report for a control: as text ("table 200") and, where it is
// a setting, as the command that sets it.
struct Report {
    char text[96];
    bool is_setting;
    Command cmd;
};

struct Settings;
struct ControlDef;

// A control's operations. Each runs under the context's lock.
struct ControlOps {
    // Makes the ISP hold `c`; remembers nothing. Colour replays the
    // saturation settings remembered with a sequence number below `before`.
    Result (*apply)(qzctl &ctx, const Command &c, Out &out, uint32_t before);
    // What the Gets report; a failed Get's message goes to `err`.
    Result (*report)(qzctl &ctx, Report &rep, Out &err);
    // Puts the control back at its start-up setting; null where the public
    // calls cannot (the exposure and white-balance modes have no Get, and a
    // loaded tone curve cannot be read back).
    Result (*restore)(qzctl &ctx, Out &out);
    // Records `c` in a history; null for the plain rule: the last command of
    // each form replaces the one before.
    void (*remember)(Settings &s, const Command &c, uint32_t seq, uint32_t line);
    // Help's lines beyond the syntax ("\n  ..."); null for none.
    void (*describe)(const qzctl *ctx, Out &out);
    // Why its library call returned -1, where the layer knows ("the sensor
    // offers presets 0 1"); null: the library's own line says why.
    void (*cause)(const qzctl &ctx, Out &out);

    // A row names what it adds to ops(apply, report), as designated
    // initialisers would (C++11 has none): ops(a, r).restoring(f)...
    constexpr ControlOps restoring(Result (*f)(qzctl &, Out &)) const
    {
        return ControlOps{apply, report, f, remember, describe, cause};
    }
    constexpr ControlOps remembering(void (*f)(Settings &, const Command &, uint32_t, uint32_t)) const
    {
        return ControlOps{apply, report, restore, f, describe, cause};
    }
    constexpr ControlOps describing(void (*f)(const qzctl *, Out &)) const
    {
        return ControlOps{apply, report, restore, remember, f, cause};
    }
    constexpr ControlOps explaining(void (*f)(const qzctl &, Out &)) const
    {
        return ControlOps{apply, report, restore, remember, describe, f};
    }
};
constexpr ControlOps ops(Result (*apply)(qzctl &, const Command &, Out &, uint32_t),
                         Result (*report)(qzctl &, Report &, Out &))
{
    return ControlOps{apply, report, nullptr, nullptr, nullptr, nullptr};
}

// A form: its word (null for a control's one form, without a word), the
// library's mode number, and its arguments, counted by the overload.
constexpr FormDef form(const char *word, const char *label, uint32_t mode) { return FormDef{word, label, mode, 0, {}}; }
constexpr FormDef form(const char *word, const char *label, uint32_t mode, ArgDef a)
{
    return FormDef{word, label, mode, 1, {a}};
}
constexpr FormDef form(const char *word, const char *label, uint32_t mode, ArgDef a, ArgDef b)
{
    return FormDef{word, label, mode, 2, {a, b}};
}

struct ControlDef {
    Control id;
    const char *name;
    const char *label; // for people ("Exposure")
    // For a page: the card it shares with others ("Picture"), "-" for none
    // (it changes nothing), or null for a card of its own under its label.
    const char *card;
    const char *description;
    const char *syntax;
    uint8_t form_count;
    FormDef forms[QZCTL_MAX_FORMS];
    // Settings it remembers at most: one per form (colour's two words apart),
    // more where a history holds one form twice (saturation while monochrome).
    uint8_t max_entries;
    // The group whose settings a profile switch treats as one: saturation
    // and colour shape one record. Every other control is a group of its own.
    Control group;
    const ControlOps *ops;

    // control(...) remembers one setting per form and is a group of its
    // own; a row names where it differs.
    constexpr ControlDef remembering(uint8_t entries) const
    {
        return ControlDef{id,          name,   label,      card,
                          description, syntax, form_count, {forms[0], forms[1], forms[2], forms[3]},
                          entries,     group,  ops};
    }
    constexpr ControlDef on_card(const char *c) const
    {
        return ControlDef{id,          name,   label,      c,
                          description, syntax, form_count, {forms[0], forms[1], forms[2], forms[3]},
                          max_entries, group,  ops};
    }
    constexpr ControlDef in_group(Control g) const
    {
        return ControlDef{id,          name,   label,      card,
                          description, syntax, form_count, {forms[0], forms[1], forms[2], forms[3]},
                          max_entries, g,      ops};
    }
};
static_assert(QZCTL_MAX_FORMS == 4, "ControlDef's builders copy four forms");
// A control's row: what it is, its operations and its forms, counted by the overload.
constexpr ControlDef control(Control id, const char *name, const char *label, const char *description,
                             const char *syntax, const ControlOps &ops, FormDef a)
{
    return ControlDef{id, name, label, nullptr, description, syntax, 1, {a}, 1, id, &ops};
}
constexpr ControlDef control(Control id, const char *name, const char *label, const char *description,
                             const char *syntax, const ControlOps &ops, FormDef a, FormDef b)
{
    return ControlDef{id, name, label, nullptr, description, syntax, 2, {a, b}, 2, id, &ops};
}
constexpr ControlDef control(Control id, const char *name, const char *label, const char *description,
                             const char *syntax, const ControlOps &ops, FormDef a, FormDef b, FormDef c)
{
    return ControlDef{id, name, label, nullptr, description, syntax, 3, {a, b, c}, 3, id, &ops};
}
constexpr ControlDef control(Control id, const char *name, const char *label, const char *description,
                             const char *syntax, const ControlOps &ops, FormDef a, FormDef b, FormDef c, FormDef d)
{
    return ControlDef{id, name, label, nullptr, description, syntax, 4, {a, b, c, d}, 4, id, &ops};
}

// The table of controls (controls.cpp), constant-initialised.
extern const ControlDef kControls[kControlCount];
inline const ControlDef &control_def(uint8_t control) { return kControls[control]; }
// What the Gets report for `control` (its report operation, on a fresh Report).
Result report(qzctl &ctx, uint8_t control, Report &rep, Out &err);
int find_control(const char *name);
inline uint8_t group_of(uint8_t control) { return control_def(control).group; }
inline bool restorable(uint8_t control) { return control_def(control).ops->restore != nullptr; }
// Chroma changes nothing: accepted, never remembered.
inline bool remembered(uint8_t control) { return control_def(control).max_entries > 0; }

// The bound of a history: every control's most, summed (21).
constexpr int kMaxEntries = 21;

// The numbers the sensor offers, as masks of 0..31, and the longest
// exposure time the application allows.
struct Offers {
    uint32_t awb;      // bit N: preset N (0..3) exists
    uint32_t ltm;      // bit N: a tone curve exists for level N (0..31)
    uint32_t time_max; // microseconds: the largest TIME_US
    uint32_t mask(const ArgDef &a) const
    {
        return a.offered == Offered::kAwbPresets ? awb : a.offered == Offered::kLtmLevels ? ltm : 0;
    }
    // The largest value of a number argument: an exposure time's is the application's.
    uint32_t max(const ArgDef &a) const { return a.unit[0] == 'u' ? time_max : a.max; }
};
// What is offered without a context: no preset, no curve, the default exposure bound.
constexpr Offers kNoOffers = {0, 0, QZCTL_EXPOSURE_MAX_DEFAULT};

// Parses words[first..] of `w` as a setting of the control named by w.word[first].
Result parse_setting(const Offers &offers, const Words &w, int first, Command &c, Out &out);
bool same_command(const Command &a, const Command &b);
void write_command(Out &out, const Command &c);
// "(VALUE 0..255)", "(N: the sensor offers 0 1 2 3)": a control's ranges.
void write_ranges(const Offers &offers, const ControlDef &def, Out &out);
// The word at `index` of a '|'-separated list, and its length.
const char *word_at(const char *words, uint32_t index, size_t &len);

// A failed library call of `control`'s: its name, its result and, where the
// layer knows it, the likely cause. `call(...)` is that or ok().
Result failed(const qzctl &ctx, uint8_t control, const char *name, int32_t rc, Out &out);
inline Result call(const qzctl &ctx, uint8_t control, const char *name, int32_t rc, Out &out)
{
    return rc == 0 ? ok() : failed(ctx, control, name, rc, out);
}

// The operations of saturation and colour (colour.cpp), for the table.
extern const ControlOps kSaturationOps;
extern const ControlOps kColourOps;
// The picture family's Set and Get (controls.cpp), which colour.cpp uses too.
struct Picture {
    int32_t (*set)(uint32_t mode, uint32_t value);
    int32_t (*get)(uint32_t *mode, uint32_t *value);
    const char *set_name;
    const char *get_name;
};
const Picture &picture(uint8_t control); // contrast, saturation, sharpness
Result report_picture(qzctl &ctx, uint8_t control, Report &rep, Out &err);
Result restore_picture(qzctl &ctx, uint8_t control, Out &out);

} // namespace qzctl_impl

#endif // QZADV_CTL_CONTROL_H
