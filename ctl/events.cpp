// SPDX-License-Identifier: MIT
// Change events: queued under the lock, told with no lock held.
#include "events.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "context.h"
#include "state.h"

namespace qzctl_impl {

void post(qzctl &ctx, const char *fmt, ...)
{
    char line[kEventMax];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    Events &e = ctx.events;
    const size_t size = n < 0 ? 0 : static_cast<size_t>(n) + 1;
    if (size == 0 || size > sizeof line || e.len + size > sizeof e.queue) {
        e.lost = true; // told as "lost": a subscriber reads the state afresh
        return;
    }
    memcpy(e.queue + e.len, line, size);
    e.len += size;
}

void take_snapshot(const qzctl &ctx, Snapshot &s)
{
    s.profiles = ctx.profiles;
    s.applied = ctx.applied;
    const DayNight &d = ctx.daynight;
    s.mode = d.mode;
    s.has_rule = d.has_rule;
    s.night_at = d.night_at;
    s.day_at = d.day_at;
    s.hold_s = d.hold_s;
    s.limit = d.limit;
    s.night = d.night;
}

namespace {

const char *profile_name(const Profiles &p) { return p.active >= 0 ? p.sets[1 + p.active].name : "base"; }

// Each line of `text` as "changed LINE".
void post_lines(qzctl &ctx, const char *text)
{
    for (const char *p = text; *p != '\0';) {
        const char *nl = strchr(p, '\n');
        const int n = static_cast<int>(nl != nullptr ? nl - p : static_cast<ptrdiff_t>(strlen(p)));
        post(ctx, "changed %.*s", n, p);
        p += n + (nl != nullptr ? 1 : 0);
    }
}

} // namespace

void post_changes(qzctl &ctx, const Snapshot &before)
{
    for (size_t k = 0; k < kApplyOrderCount; ++k) {
        const uint8_t g = kApplyOrder[k];
        // A group's lines: at most its settings and its start-up lines, each a short line.
        char was[2048], now[2048];
        Out a(was, sizeof was), b(now, sizeof now);
        write_group_lines(ctx, before.profiles, before.applied, g, a);
        write_group_lines(ctx, ctx.profiles, ctx.applied, g, b);
        if (strcmp(was, now) == 0)
            continue;
        if (b.len > 0)
            post_lines(ctx, now);
        else
            post(ctx, "changed %s", control_def(g).name); // back at a start-up no line gives
    }
    const DayNight &d = ctx.daynight;
    if (d.has_rule != before.has_rule || d.night_at != before.night_at || d.day_at != before.day_at ||
        d.hold_s != before.hold_s) {
        if (d.has_rule)
            post(ctx, "changed daynight rule %u %u %u", static_cast<unsigned>(d.night_at),
                 static_cast<unsigned>(d.day_at), static_cast<unsigned>(d.hold_s));
        else
            post(ctx, "changed daynight rule");
    }
    if (d.limit != before.limit)
        post(ctx, "changed daynight limit %u", static_cast<unsigned>(d.limit));
    if (d.mode != before.mode)
        post(ctx, "changed daynight %s", daynight_mode_name(d.mode));
    if (strcmp(profile_name(ctx.profiles), profile_name(before.profiles)) != 0)
        post(ctx, "changed profile %s", profile_name(ctx.profiles));
    if (d.night != before.night)
        post(ctx, "switched %s", d.night ? "night" : "day");
}

void make_room(qzctl &ctx)
{
    Events &e = ctx.events;
    while (e.len > sizeof e.queue / 2 && e.delivering && pthread_equal(e.deliverer, pthread_self()) == 0)
        pthread_cond_wait(&e.drained, &ctx.lock);
}

void deliver(qzctl &ctx)
{
    Events &e = ctx.events;
    pthread_mutex_lock(&ctx.lock);
    if (e.delivering) {
        pthread_mutex_unlock(&ctx.lock); // the thread telling them tells ours too, in order
        return;
    }
    e.delivering = true;
    e.deliverer = pthread_self();
    while (e.len > 0 || e.lost) {
        char line[kEventMax];
        if (e.len > 0) {
            const size_t n = strlen(e.queue) + 1;
            memcpy(line, e.queue, n);
            memmove(e.queue, e.queue + n, e.len - n);
            e.len -= n;
            pthread_cond_broadcast(&e.drained);
        } else {
            snprintf(line, sizeof line, "lost");
            e.lost = false;
        }
        Subscriber subs[QZCTL_SUBSCRIBERS_MAX];
        memcpy(subs, e.subs, sizeof subs);
        const qzctl_daynight_fn daynight = ctx.daynight.callback;
        void *daynight_arg = ctx.daynight.callback_arg;
        pthread_mutex_unlock(&ctx.lock);
        for (const Subscriber &s : subs)
            if (s.fn != nullptr)
                s.fn(s.arg, line);
        if (daynight != nullptr && strncmp(line, "switched ", 9) == 0)
            daynight(daynight_arg, strcmp(line + 9, "night") == 0 ? 1 : 0);
        pthread_mutex_lock(&ctx.lock);
    }
    e.delivering = false;
    pthread_cond_broadcast(&e.done);
    pthread_mutex_unlock(&ctx.lock);
}

} // namespace qzctl_impl
