// SPDX-License-Identifier: MIT
// Change events: queued under the lock, told with no lock held.
#include "events.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "context.h"
#include "state.h"

namespace qzctl_impl {

namespace {

// Queues "HEAD" then TEXT's first n bytes as one event.
void queue(Events &e, const char *head, size_t head_len, const char *text, size_t n)
{
    const size_t size = head_len + n + 1;
    if (size > kEventMax || e.len + size > sizeof e.queue) {
        e.lost = true; // told as "lost": a subscriber reads the state afresh
        return;
    }
    memcpy(e.queue + e.len, head, head_len);
    memcpy(e.queue + e.len + head_len, text, n);
    e.queue[e.len + size - 1] = '\0';
    e.len += size;
}

} // namespace

void post(qzctl &ctx, const char *fmt, ...)
{
    char line[kEventMax + 1]; // one more: a line too long for an event is lost
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= kEventMax) {
        ctx.events.lost = true;
        return;
    }
    queue(ctx.events, "", 0, line, static_cast<size_t>(n));
}

namespace {

void take_snapshot(const qzctl &ctx, Snapshot &s)
{
    copy_used(s.profiles, ctx.profiles);
    copy_used(s.applied, ctx.applied);
    const DayNight &d = ctx.daynight;
    s.mode = d.mode;
    s.rule = d.rule;
    s.limit = d.limit;
    s.sources = d.sources;
    s.night = d.night;
}

const char *profile_name(const Profiles &p) { return p.active >= 0 ? p.sets[1 + p.active].name : "base"; }

// Each line of the `len` bytes of `text` as "changed LINE".
void post_lines(qzctl &ctx, const char *text, size_t len)
{
    for (const char *p = text, *end = text + len; p < end;) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const size_t n = static_cast<size_t>((nl != nullptr ? nl : end) - p);
        queue(ctx.events, "changed ", 8, p, n);
        p += n + 1;
    }
}

// The events of one group whose settings were `before` and are `after`. Its
// lines follow from its settings alone: the same settings, the same lines,
// and nothing to format. Without `before`, the lines the last set of the
// group kept are the old ones. A set (`keep`) keeps its own.
void post_group(qzctl &ctx, uint8_t group, const Settings *before, const Settings &after, bool keep)
{
    if (before != nullptr && same_group_entries(*before, after, group))
        return;
    // A group's lines: at most its settings and its start-up lines, each a short line.
    char was[2048], now[2048];
    Out b(now, sizeof now);
    write_group_lines(ctx, after, group, b);
    Events &e = ctx.events;
    const char *old = e.told;
    size_t old_len = e.told_len;
    if (before != nullptr) {
        Out a(was, sizeof was);
        write_group_lines(ctx, *before, group, a);
        old = was;
        old_len = a.len;
    }
    const bool same = old_len == b.len && memcmp(old, now, b.len) == 0;
    if (keep) {
        e.told_valid = b.len < sizeof e.told;
        e.told_group = group;
        e.told_len = b.len;
        if (e.told_valid)
            memcpy(e.told, now, b.len + 1);
    }
    if (same)
        return;
    if (b.len > 0)
        post_lines(ctx, now, b.len);
    else
        post(ctx, "changed %s", control_def(group).name); // back at a start-up no line gives
}

void post_changes(qzctl &ctx, const Snapshot &before)
{
    for (size_t k = 0; k < kApplyOrderCount; ++k) {
        const uint8_t g = kApplyOrder[k];
        post_group(ctx, g, &group_settings(before.profiles, before.applied, g),
                   group_settings(ctx.profiles, ctx.applied, g), false);
    }
    const DayNight &d = ctx.daynight;
    if (!same_rule(d.rule, before.rule)) {
        if (d.rule.set)
            post(ctx, "changed daynight rule %u %u %u", static_cast<unsigned>(d.rule.night_at),
                 static_cast<unsigned>(d.rule.day_at), static_cast<unsigned>(d.rule.hold_s));
        else
            post(ctx, "changed daynight rule");
    }
    if (d.limit != before.limit)
        post(ctx, "changed daynight limit %u", static_cast<unsigned>(d.limit));
    const Sources &now = d.sources, &was = before.sources;
    if (now.count != was.count || memcmp(now.order, was.order, now.count) != 0) {
        char order[64];
        Out o(order, sizeof order);
        for (uint8_t i = 0; i < now.count; ++i)
            o.addf(" %s", source_name(now.order[i]));
        post(ctx, "changed daynight sources%s", order); // alone: the gain, as no line says
    }
    if (now.sensor_set != was.sensor_set ||
        (now.sensor_set && (now.sensor_night_at != was.sensor_night_at || now.sensor_day_at != was.sensor_day_at))) {
        if (now.sensor_set)
            post(ctx, "changed daynight sensor %u %u", static_cast<unsigned>(now.sensor_night_at),
                 static_cast<unsigned>(now.sensor_day_at));
        else
            post(ctx, "changed daynight sensor");
    }
    if (now.return_by != was.return_by)
        post(ctx, "changed daynight return %s", return_name(now.return_by));
    if (d.mode != before.mode)
        post(ctx, "changed daynight %s", daynight_mode_name(d.mode));
    if (strcmp(profile_name(ctx.profiles), profile_name(before.profiles)) != 0)
        post(ctx, "changed profile %s", profile_name(ctx.profiles));
    if (d.night != before.night || d.resync) {
        // A switch, or a staged one given up: the outputs follow the state told.
        Reason given_up = {};
        struct timespec wall;
        clock_gettime(CLOCK_REALTIME, &wall);
        given_up.at_s = static_cast<int64_t>(wall.tv_sec);
        char reason[128];
        Out o(reason, sizeof reason);
        write_reason(d.night != before.night ? d.reason : given_up, o);
        post(ctx, "switched %s %s", d.night ? "night" : "day", reason);
    }
    ctx.daynight.resync = false;
}

bool anyone_told(const qzctl &ctx)
{
    if (ctx.daynight.callback != nullptr || ctx.daynight.staging != nullptr)
        return true;
    for (uint32_t i = 0; i < ctx.events.limit; ++i) // subscribe fills no slot past the limit
        if (ctx.events.subs[i].fn != nullptr)
            return true;
    return false;
}

} // namespace

void before_change(qzctl &ctx, Keep keep)
{
    ctx.events.told_valid = false; // this change may touch any group
    ctx.events.compare = anyone_told(ctx);
    if (ctx.events.compare || keep == Keep::undo)
        take_snapshot(ctx, ctx.previous);
}

void after_change(qzctl &ctx)
{
    if (ctx.events.compare)
        post_changes(ctx, ctx.previous);
}

void before_set(qzctl &ctx, uint8_t control)
{
    Events &e = ctx.events;
    const uint8_t g = group_of(control);
    e.compare = anyone_told(ctx);
    if (!e.compare)
        e.told_valid = false; // a change no one compares
    else if (!e.told_valid || e.told_group != g)
        copy_used(e.was, group_settings(ctx.profiles, ctx.applied, g));
}

void after_set(qzctl &ctx, uint8_t control)
{
    Events &e = ctx.events;
    const uint8_t g = group_of(control);
    if (e.compare)
        post_group(ctx, g, e.told_valid && e.told_group == g ? nullptr : &e.was,
                   group_settings(ctx.profiles, ctx.applied, g), true);
}

// Waits until the queue is at most half full. The delivering thread must not wait here, since only
// it drains the queue. The wait releases ctx.lock, so state read before the call may be stale
// after it.
void make_room(qzctl &ctx)
{
    Events &e = ctx.events;
    while (e.len > sizeof e.queue / 2 && e.delivering && pthread_equal(e.deliverer, pthread_self()) == 0)
        pthread_cond_wait(&e.drained, &ctx.lock);
}

namespace {

// deliver, from the context's lock held; releases it.
void deliver_locked(qzctl &ctx)
{
    Events &e = ctx.events;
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
        // The slots subscribe may fill: those below the limit.
        Subscriber subs[QZCTL_SUBSCRIBERS_MAX];
        const uint32_t slots = e.limit;
        memcpy(subs, e.subs, slots * sizeof subs[0]);
        const qzctl_daynight_fn daynight = ctx.daynight.callback, staging = ctx.daynight.staging;
        void *daynight_arg = ctx.daynight.callback_arg, *staging_arg = ctx.daynight.staging_arg;
        pthread_mutex_unlock(&ctx.lock);
        for (uint32_t i = 0; i < slots; ++i)
            if (subs[i].fn != nullptr)
                subs[i].fn(subs[i].arg, line);
        // "switching night|day" and "switched night|day REASON".
        const bool switching = strncmp(line, "switching ", 10) == 0;
        const qzctl_daynight_fn told = switching ? staging : daynight;
        const char *state = line + (switching ? 10 : 9);
        if (told != nullptr && (switching || strncmp(line, "switched ", 9) == 0))
            told(switching ? staging_arg : daynight_arg, strncmp(state, "night", 5) == 0 ? 1 : 0);
        pthread_mutex_lock(&ctx.lock);
    }
    e.delivering = false;
    pthread_cond_broadcast(&e.done);
    pthread_mutex_unlock(&ctx.lock);
}

} // namespace

void deliver(qzctl &ctx)
{
    pthread_mutex_lock(&ctx.lock);
    deliver_locked(ctx);
}

void unlock_and_deliver(qzctl &ctx, Lock &l)
{
    if (!l.held) {
        deliver(ctx);
    } else if (ctx.events.len == 0 && !ctx.events.lost) {
        l.unlock(); // nothing to tell
    } else {
        l.held = false; // deliver_locked releases it
        deliver_locked(ctx);
    }
}

} // namespace qzctl_impl
