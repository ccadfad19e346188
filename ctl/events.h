/* SPDX-License-Identifier: MIT */
// Change events: one line of the text form for each setting that changed,
// by any caller, a profile switch, day/night or a load ("changed brightness
// 140", "switched night"). Events are queued under the context's lock in the
// order the changes happened, and told to the subscribers by whichever call
// finds no one telling them, after it has released every lock of the layer;
// a subscriber may call the layer, and what it changes is told after.
#ifndef QZADV_CTL_EVENTS_H
#define QZADV_CTL_EVENTS_H

#include <pthread.h>

#include "daynight.h"

namespace qzctl_impl {

// The longest event: "changed " and a line of the text form (a control's
// name, its form and two numbers), or a profile's name.
constexpr size_t kEventMax = 128;
// Events waiting while a subscriber runs: a load that changes every control
// gives about 30; this holds several such loads from other threads at once.
constexpr size_t kEventQueueBytes = 4096;

struct Subscriber {
    qzctl_event_fn fn; // null: a free slot
    void *arg;
};

struct Events {
    Subscriber subs[QZCTL_SUBSCRIBERS_MAX];
    uint32_t limit; // the slots open allows
    // The queue: NUL-terminated lines, oldest first.
    char queue[kEventQueueBytes];
    size_t len;
    bool lost; // a line did not fit: "lost" goes out after the queue
    bool delivering;
    pthread_t deliverer;
    pthread_cond_t done;    // delivering went false
    pthread_cond_t drained; // the deliverer took an event from the queue
};

// Under the lock: queues one event.
[[gnu::format(printf, 2, 3)]] void post(qzctl &ctx, const char *fmt, ...);

// What the events compare: the settings in force and the day/night settings.
struct Snapshot {
    Profiles profiles;
    Settings applied;
    uint8_t mode;
    bool has_rule;
    uint32_t night_at, day_at, hold_s, limit;
    bool night;
};
void take_snapshot(const qzctl &ctx, Snapshot &s);
// Under the lock: the events of what changed since `before`.
void post_changes(qzctl &ctx, const Snapshot &before);

// With no lock of the layer held: tells the queued events, unless another
// thread is telling them already (it will tell these too).
void deliver(qzctl &ctx);

// Under the lock, before a change: waits while another thread tells events
// and the queue is more than half full, so that a change from one thread is
// never lost behind a slow subscriber. The change then fits: one change
// queues at most a load's worth. Inside a subscriber it does not wait (the
// thread telling is this one), and a flood from there is told as "lost".
void make_room(qzctl &ctx);

} // namespace qzctl_impl

#endif // QZADV_CTL_EVENTS_H
