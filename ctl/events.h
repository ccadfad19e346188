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
#include "history.h"
#include "qzadv_isp_ctl.h"

namespace qzctl_impl {

struct Lock;

// The longest event: "changed " and a line of the text form (a control's
// name, its form and two numbers), or a profile's name.
constexpr size_t kEventMax = 128;
// The group lines a set keeps to compare the next set's with: one control's
// few lines; longer ones are formatted again.
constexpr size_t kToldMax = 512;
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
    bool lost;    // a line did not fit: "lost" goes out after the queue
    bool compare; // before_change (before_set) kept the settings for after_change's events
    Settings was; // before_set's: the group's settings before the set
    // The lines of the group the last set told of, which the next set of
    // that group compares with instead of formatting them again (a slider
    // sets one control many times); any other change forgets them.
    char told[kToldMax];
    size_t told_len;
    uint8_t told_group;
    bool told_valid;
    bool delivering;
    pthread_t deliverer;
    pthread_cond_t done;    // delivering went false
    pthread_cond_t drained; // the deliverer took an event from the queue
};

// Under the lock: queues one event.
[[gnu::format(printf, 2, 3)]] void post(qzctl &ctx, const char *fmt, ...);

// What the events compare, and a failed change puts back: the settings in
// force and the day/night settings.
struct Snapshot {
    Profiles profiles;
    Settings applied;
    uint8_t mode;
    Rule rule;
    uint32_t limit;
    Sources sources;
    bool night;
};

// Under the lock, around a change. before_change keeps the settings in force
// in ctx.previous when someone is told the events (a subscriber, or the
// day/night callback, which hears "switched"), and always with Keep::undo,
// for a change that puts them back when it fails; after_change queues the
// events of what changed. With no one to tell, a change costs nothing here.
enum class Keep { events, undo };
void before_change(qzctl &ctx, Keep keep = Keep::events);
void after_change(qzctl &ctx);
// The same around the set of one control, which changes its group alone:
// only that group's settings are kept and compared.
void before_set(qzctl &ctx, uint8_t control);
void after_set(qzctl &ctx, uint8_t control);

// With no lock of the layer held: tells the queued events, unless another
// thread is telling them already (it will tell these too).
void deliver(qzctl &ctx);
// Releases `l` (the context's lock, if still held), then tells the queued
// events; with none queued, a call that changed nothing locks no more.
void unlock_and_deliver(qzctl &ctx, Lock &l);

// Under the lock, before a change: waits while another thread tells events
// and the queue is more than half full, so that a change from one thread is
// never lost behind a slow subscriber. The change then fits: one change
// queues at most a load's worth. Inside a subscriber it does not wait (the
// thread telling is this one), and a flood from there is told as "lost".
void make_room(qzctl &ctx);

} // namespace qzctl_impl

#endif // QZADV_CTL_EVENTS_H
