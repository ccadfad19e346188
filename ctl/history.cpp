// SPDX-License-Identifier: MIT
// The history of commands and the profiles over it.
#include <string.h>

#include "context.h"

namespace qzctl_impl {

// Every group the public calls can put back, then the exposure, the white
// balance and the tone curve: a failure among the first leaves the others
// untouched, so that what cannot be put back changes only when the rest held.
const uint8_t kApplyOrder[] = {kContrast, kSaturation, kSharpness, kBrightness, kOrient, kAe, kAwb, kLtm};
const size_t kApplyOrderCount = sizeof kApplyOrder;
// Every group once; colour is saturation's group, chroma is never remembered.
static_assert(sizeof kApplyOrder == kControlCount - 2, "every group that is remembered, once");

void drop_entry(Settings &s, uint32_t at)
{
    for (uint32_t i = at; i + 1 < s.count; ++i) {
        s.entries[i] = s.entries[i + 1];
        s.line[i] = s.line[i + 1];
    }
    --s.count;
}

void remember_plain(Settings &s, const Command &c, uint32_t seq, uint32_t line)
{
    for (uint32_t i = 0; i < s.count;) {
        const Command &old = s.entries[i].cmd;
        if (old.control == c.control && old.form == c.form)
            drop_entry(s, i);
        else
            ++i;
    }
    s.entries[s.count] = Entry{c, seq};
    s.line[s.count] = line;
    ++s.count;
}

void remember(Settings &s, const Command &c, uint32_t seq, uint32_t line)
{
    const auto own = control_def(c.control).ops->remember;
    (own != nullptr ? own : remember_plain)(s, c, seq, line);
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

const Entry *last_of(const Settings &s, uint8_t control)
{
    const Entry *last = nullptr;
    for (uint32_t i = 0; i < s.count; ++i)
        if (s.entries[i].cmd.control == control)
            last = &s.entries[i];
    return last;
}

bool has_control(const Settings &s, uint8_t control) { return last_of(s, control) != nullptr; }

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

void copy_used(Settings &to, const Settings &from)
{
    memcpy(to.name, from.name, sizeof to.name);
    to.count = from.count;
    memcpy(to.entries, from.entries, from.count * sizeof from.entries[0]);
    memcpy(to.line, from.line, from.count * sizeof from.line[0]);
}

void copy_used(Profiles &to, const Profiles &from)
{
    for (uint32_t s = 0; s <= from.count; ++s)
        copy_used(to.sets[s], from.sets[s]);
    to.count = from.count;
    to.active = from.active;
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

const Settings &settings_for(const Profiles &p, int active, uint8_t control)
{
    if (active >= 0 && has_group(p.sets[1 + active], group_of(control)))
        return p.sets[1 + active];
    return p.sets[0];
}

Settings &settings_for(Profiles &p, uint8_t control)
{
    return const_cast<Settings &>(settings_for(p, p.active, control));
}

int find_profile(const Profiles &p, const char *name)
{
    for (uint32_t i = 0; i < p.count; ++i)
        if (strcmp(p.sets[1 + i].name, name) == 0)
            return static_cast<int>(i);
    return -1;
}

Result apply_command(qzctl &ctx, const Command &c, Out &out, uint32_t before)
{
    const Result r = control_def(c.control).ops->apply(ctx, c, out, before);
    if (r.status == QZCTL_OK && remembered(c.control) && !restorable(c.control))
        remember_plain(ctx.applied, c, ++ctx.seq, 0);
    return r;
}

namespace {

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

} // namespace

Result switch_to(qzctl &ctx, const Profiles &sets, int active, Out &out, uint32_t *failed_line)
{
    // Which groups differ, judged before anything changes: the forms to put
    // back first, and the forms of what cannot be put back that stay in force.
    bool differs[kControlCount] = {}, drop[kControlCount] = {};
    Settings &left = ctx.staged_left; // entries of ae, awb and ltm the ISP keeps
    left = Settings{};
    const bool same_sets = &sets == &ctx.profiles;
    for (uint8_t c = 0; c < kControlCount; ++c) {
        if (!remembered(c))
            continue;
        const Settings &from = settings_for(ctx.profiles, c), &to = settings_for(sets, active, c);
        const uint8_t g = group_of(c);
        differs[g] = differs[g] || !same_group_entries(from, to, g);
        drop[c] = restorable(c) && drops_a_form(from, to, c);
        if (restorable(c))
            continue;
        // From the base to a profile over it, the base's forms stay the base's:
        // loading the file and switching again gives them back.
        if (same_sets && &from == &ctx.profiles.sets[0] && &to != &ctx.profiles.sets[0])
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
    if (!same_sets)
        ctx.profiles = sets;
    ctx.profiles.active = active;
    for (uint32_t i = left.count; i > 0; --i)
        prepend(settings_for(ctx.profiles, left.entries[i - 1].cmd.control), left.entries[i - 1]);
    for (size_t k = 0; k < kApplyOrderCount; ++k) {
        const uint8_t g = kApplyOrder[k];
        if (!differs[g])
            continue;
        // Forms the target does not set go back to start-up first. The
        // saturation record goes back whole, colour before saturation: what
        // it holds while monochrome depends on its history, the target's
        // settings alone must decide it.
        if (g == kSaturation) {
            const Result r = control_def(kColor).ops->restore(ctx, out);
            if (r.status != QZCTL_OK)
                return r;
        }
        if (drop[g] || g == kSaturation) {
            const Result r = control_def(g).ops->restore(ctx, out);
            if (r.status != QZCTL_OK)
                return r;
        }
        const Settings &now = settings_for(ctx.profiles, g);
        for (uint32_t i = 0; i < now.count; ++i) {
            const Command &c = now.entries[i].cmd;
            if (group_of(c.control) != g)
                continue;
            const Result r = apply_command(ctx, c, out, now.entries[i].seq);
            if (r.status != QZCTL_OK) {
                if (failed_line != nullptr)
                    *failed_line = now.line[i];
                return r;
            }
        }
    }
    return ok();
}

} // namespace qzctl_impl
