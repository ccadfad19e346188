/* SPDX-License-Identifier: MIT */
// The context: everything the layer keeps, in one allocation made at open,
// and the one lock every call takes.
#ifndef QZADV_CTL_CONTEXT_H
#define QZADV_CTL_CONTEXT_H

#include <pthread.h>
#include <stdint.h>

#include "control.h"
#include "daynight.h"
#include "events.h"
#include "history.h"
#include "qzadv_isp_ctl.h"
#include "text.h"

namespace qzctl_impl {

// The start-up setting of each control, read at open and at each init. A
// copy once published is never written again while a caller may hold its
// strings: init writes the other copy and switches to it under the lock.
struct Startup {
    char text[kControlCount][48];     // as list and qzctl_control_at show it
    char reported[kControlCount][48]; // ae and awb: what their Gets reported
    bool read[kControlCount];         // its Get answered
    uint32_t picture_mode[3];         // contrast, saturation, sharpness: 0 value, 1 table, 2 neither
    bool colour;
    bool ltm_on;
    uint32_t mirror, flip;
};

// What only the application knows of its ISP, for the clients above.
struct IspFacts {
    uint32_t again_max, dgain_max; // 1/64 steps; 0: not told
    int time_unit;                 // -1 not told, else a qzctl_time_unit
    uint32_t sensor_again_max;     // the driver's, read at open; 0: not known
};

// Scoped lock; unlock() ends it early.
struct Lock {
    explicit Lock(pthread_mutex_t &m) : mutex(m), held(true) { pthread_mutex_lock(&mutex); }
    ~Lock() { unlock(); }
    void unlock()
    {
        if (held)
            pthread_mutex_unlock(&mutex);
        held = false;
    }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    pthread_mutex_t &mutex;
    bool held;
};

inline void set_code(int32_t *code, int32_t v)
{
    if (code != nullptr)
        *code = v;
}

} // namespace qzctl_impl

struct qzctl {
    pthread_mutex_t lock;      // every call on the context, and every library call
    pthread_mutex_t file_lock; // settings-file I/O, outside the lock; taken before it
    SensorIf *sensor;
    qzctl_impl::Offers offers;
    qzctl_impl::Startup startups[2];
    const qzctl_impl::Startup *startup; // the published copy
    bool colour;                        // the picture as the layer set it: colour, or monochrome
    // The settings changed since start-up, and the sections of the file loaded.
    qzctl_impl::Profiles profiles;
    // The exposure, white balance and tone curve as the ISP holds them: the
    // commands of theirs applied since start-up, the last of each form. No
    // call reads them back, and a profile's settings land on top of the
    // base's, so only this history says what shapes them.
    qzctl_impl::Settings applied;
    uint32_t seq;
    char settings_path[QZCTL_PATH_MAX];
    bool file_refused; // the configured file was refused at its last load
    // A settings file or a transaction being checked, before it becomes the
    // layer's; what was in force before a change, to put back on a failure
    // and to compare for the change events; a switch's forms the ISP keeps.
    qzctl_impl::Profiles staged;
    qzctl_impl::Snapshot previous;
    qzctl_impl::Settings staged_left;
    qzctl_impl::DayNight daynight;
    qzctl_impl::DayNight staged_daynight;
    qzctl_impl::IspFacts facts;
    qzctl_impl::Events events;
    qzctl_server *server; // the one qzctl_listen made, for the calls that take the context
    qzctl_impl::Words words;
    // A settings file as read, or as written: loads and saves take turns
    // (file_lock), and a save compares with the old file in chunks.
    char file[QZCTL_FILE_MAX + 1];
};

namespace qzctl_impl {

// Reads every control's setting as the ISP holds it now, as its start-up
// setting, into the copy not published, and publishes it.
void record_startup(qzctl &ctx);

// qzctl_open: the one context of the process, with room for `subscribers`.
qzctl_status open_context(SensorIf *sensor, uint32_t subscribers, qzctl **out, int32_t *code);
// Frees it; its server, if any, is closed before.
void close_context(qzctl *ctx);

// Who may subscribe at most, by default.
constexpr uint32_t kDefaultSubscribers = 4;

} // namespace qzctl_impl

#endif // QZADV_CTL_CONTEXT_H
