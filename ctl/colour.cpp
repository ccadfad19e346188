// SPDX-License-Identifier: MIT
// Saturation and colour: two controls over one record, the layer's hardest
// rule. Monochrome is the saturation record zeroed; colour writes the
// saturation baselines back, and the saturation the layer remembers then goes
// on top of them. A saturation set while monochrome is remembered only: the
// ISP stays monochrome until colour returns.
#include "context.h"

namespace qzctl_impl {

namespace {

// The colour argument's words, "color|mono", as the library's modes.
constexpr uint32_t kColourWord = 0;
constexpr uint32_t kMonoWord = 1;
uint32_t library_mode(uint32_t word) { return word == kMonoWord ? 0u : 1u; }

} // namespace

bool is_mono(const Command &c) { return c.control == kColor && c.args[0] == kMonoWord; }

namespace {

Result apply_saturation(qzctl &ctx, const Command &c, Out &out, uint32_t)
{
    if (!ctx.colour)
        return ok(); // remembered; the ISP stays monochrome
    const Picture &p = picture(kSaturation);
    return call(ctx, kSaturation, p.set_name, p.set(control_def(kSaturation).forms[c.form].mode, c.args[0]), out);
}

Result set_colour_mode(qzctl &ctx, uint32_t word, Out &out)
{
    return call(ctx, kColor, "QZAdv_Isp_SetColorMode", QZAdv_Isp_SetColorMode(library_mode(word)), out);
}

Result apply_colour(qzctl &ctx, const Command &c, Out &out, uint32_t before)
{
    if (is_mono(c)) {
        const Result r = set_colour_mode(ctx, kMonoWord, out);
        if (r.status == QZCTL_OK)
            ctx.colour = false;
        return r;
    }
    Result r = set_colour_mode(ctx, kColourWord, out);
    if (r.status != QZCTL_OK)
        return r;
    ctx.colour = true;
    const Settings &sat = settings_for(ctx.profiles, kSaturation);
    for (uint32_t i = 0; i < sat.count && r.status == QZCTL_OK; ++i)
        if (sat.entries[i].cmd.control == kSaturation && sat.entries[i].seq < before)
            r = apply_saturation(ctx, sat.entries[i].cmd, out, 0);
    return r;
}

Result report_saturation(qzctl &ctx, Report &rep, Out &err) { return report_picture(ctx, kSaturation, rep, err); }

Result report_colour(qzctl &ctx, Report &rep, Out &err)
{
    uint32_t m = 0;
    const int32_t rc = QZAdv_Isp_GetColorMode(&m);
    if (rc != 0)
        return failed(ctx, kColor, "QZAdv_Isp_GetColorMode", rc, err);
    rep.cmd.args[0] = m != 0 ? kColourWord : kMonoWord;
    rep.is_setting = true;
    Out(rep.text, sizeof rep.text).add(m != 0 ? "color" : "mono");
    return ok();
}

Result restore_saturation(qzctl &ctx, Out &out)
{
    if (ctx.colour)
        return restore_picture(ctx, kSaturation, out);
    if (ctx.startup->colour)
        return ok(); // monochrome by a setting: colour's return brings the baselines
    // Monochrome since start-up: its form at 128 is monochrome, and colour's
    // baselines are the start-up record; the picture stays monochrome throughout.
    const Picture &p = picture(kSaturation);
    const uint32_t last = ctx.startup->picture_mode[kSaturation] == 1 ? 1u : 0u;
    const Result r = call(ctx, kSaturation, p.set_name, p.set(last, 128), out);
    return r.status != QZCTL_OK ? r : set_colour_mode(ctx, kColourWord, out);
}

Result restore_colour(qzctl &ctx, Out &out)
{
    // Colour writes the saturation baselines, which are the start-up record's
    // value and table: the start-up picture, monochrome or not. (Monochrome
    // would zero both, and a start-up monochrome by its value alone keeps a
    // table.)
    const Result r = set_colour_mode(ctx, kColourWord, out);
    if (r.status == QZCTL_OK)
        ctx.colour = ctx.startup->colour;
    return r;
}

// The saturation record's history, kept as short as replaying it allows. A
// saturation set while monochrome waits for colour, and the ISP's mode word
// stays that of the last one applied; so an earlier setting of the same form
// goes only where no "color mono" lies between the two. Colour writes the
// baselines and replays every saturation before it: a "color mono" before the
// last "color color" shapes nothing.
void compact(Settings &s)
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

void remember_saturation(Settings &s, const Command &c, uint32_t seq, uint32_t line)
{
    s.entries[s.count] = Entry{c, seq};
    s.line[s.count] = line;
    ++s.count;
    compact(s);
}

void remember_colour(Settings &s, const Command &c, uint32_t seq, uint32_t line)
{
    // The same word again changes nothing: it keeps its place. The two words
    // are kept apart: each is the last of its own.
    const Entry *last = last_of(s, kColor);
    if (last != nullptr && last->cmd.args[0] == c.args[0])
        return;
    for (uint32_t i = 0; i < s.count;) {
        if (s.entries[i].cmd.control == kColor && s.entries[i].cmd.args[0] == c.args[0])
            drop_entry(s, i);
        else
            ++i;
    }
    remember_saturation(s, c, seq, line);
}

} // namespace

constexpr ControlOps kSaturationOps =
    ops(apply_saturation, report_saturation).restoring(restore_saturation).remembering(remember_saturation);
constexpr ControlOps kColourOps =
    ops(apply_colour, report_colour).restoring(restore_colour).remembering(remember_colour);

} // namespace qzctl_impl
