// SPDX-License-Identifier: MIT
// The context: opened once per process, its start-up settings, its events.
#include "context.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace qzctl_impl {

namespace {

pthread_mutex_t g_open_lock = PTHREAD_MUTEX_INITIALIZER;
bool g_open; // the library's state is the process's: one context at a time

} // namespace

void record_startup(qzctl &ctx)
{
    Startup &s = ctx.startup == &ctx.startups[0] ? ctx.startups[1] : ctx.startups[0];
    s = Startup{};
    for (uint8_t c = 0; c < kControlCount; ++c) {
        char err[160];
        Out errors(err, sizeof err);
        Report rep;
        const bool read = report(ctx, c, rep, errors).status == QZCTL_OK;
        s.read[c] = read;
        Out text(s.text[c], sizeof s.text[c]);
        Out also(s.reported[c], sizeof s.reported[c]);
        if (c == kAe || c == kAwb) {
            text.add("as at start-up");
            also.add(read ? rep.text : "unreadable");
        } else if (c == kChroma) {
            text.add("-");
        } else {
            text.add(read ? rep.text : "unreadable");
        }
        if (c <= kSharpness)
            s.picture_mode[c] = read && rep.is_setting ? rep.cmd.form : 2;
        if (c == kColor)
            s.colour = !read || rep.cmd.args[0] == 0;
        if (c == kLtm)
            s.ltm_on = read && rep.cmd.form == 1;
        if (c == kOrient) {
            s.mirror = read ? rep.cmd.args[0] : 0;
            s.flip = read ? rep.cmd.args[1] : 0;
        }
    }
    ctx.startup = &s; // published: the copy a caller may hold stays as it was
    ctx.colour = s.colour;
}

qzctl_status open_context(SensorIf *sensor, uint32_t subscribers, qzctl **out, int32_t *code)
{
    set_code(code, 0);
    if (out == nullptr || sensor == nullptr || subscribers > QZCTL_SUBSCRIBERS_MAX)
        return QZCTL_REFUSED;
    *out = nullptr;
    {
        Lock l(g_open_lock);
        if (g_open)
            return QZCTL_BUSY;
        g_open = true;
    }
    // The context's one allocation: everything it needs later lives in it.
    auto *ctx = static_cast<qzctl *>(calloc(1, sizeof(qzctl)));
    if (ctx == nullptr) {
        Lock l(g_open_lock);
        g_open = false;
        return QZCTL_NOMEM;
    }
    pthread_mutex_init(&ctx->lock, nullptr);
    pthread_mutex_init(&ctx->file_lock, nullptr);
    pthread_cond_init(&ctx->events.done, nullptr);
    pthread_cond_init(&ctx->events.drained, nullptr);
    ctx->events.limit = subscribers;
    ctx->sensor = sensor;
    ctx->profiles.active = -1;
    ctx->daynight.fed = -1;
    for (Reading &r : ctx->daynight.readings) {
        r.value = -1;
        snprintf(r.why, sizeof r.why, "no reading fed yet");
    }
    ctx->daynight.used = kSourceCount;
    ctx->daynight.probe = -1;
    ctx->daynight.judging = kSrcGain;
    ctx->daynight.limit = kDefaultFlipLimit;
    ctx->daynight.backoff = 1;
    ctx->facts.time_unit = -1;
    int32_t rc = QZAdv_Isp_SensorInit(sensor);
    if (rc == 0)
        rc = QZAdv_Isp_Init();
    if (rc != 0) {
        set_code(code, rc);
        close_context(ctx);
        return QZCTL_FAILED;
    }
    ctx->offers.time_max = QZCTL_EXPOSURE_MAX_DEFAULT;
    // What the sensor offers: presets 0..3 (none without preset 0, as the
    // library probes it first) and tone-curve levels 0..31.
    if (sensor->GetUserSensorAwbGain != nullptr && sensor->GetUserSensorAwbGain(0) != nullptr)
        for (int i = 0; i < 4; ++i)
            if (sensor->GetUserSensorAwbGain(i) != nullptr)
                ctx->offers.awb |= 1u << i;
    if (sensor->get_user_ltm_curve != nullptr)
        for (int level = 0; level < 32; ++level)
            if (sensor->get_user_ltm_curve(level) != nullptr)
                ctx->offers.ltm |= 1u << level;
    // The sensor's largest analog gain, which bounds the ISP's as the library
    // takes it (QZAdv_Isp_Init has just asked the same).
    SensorAeDefault defaults{};
    if (sensor->get_sns_ae_default(&defaults) == 0)
        ctx->facts.sensor_again_max = defaults.again_max;
    record_startup(*ctx);
    *out = ctx;
    return QZCTL_OK;
}

void close_context(qzctl *ctx)
{
    pthread_cond_destroy(&ctx->events.done);
    pthread_cond_destroy(&ctx->events.drained);
    pthread_mutex_destroy(&ctx->lock);
    pthread_mutex_destroy(&ctx->file_lock);
    free(ctx);
    Lock l(g_open_lock);
    g_open = false;
}

} // namespace qzctl_impl

// The context without a server: at most 64 KiB, on the host and on 32-bit ARM.
static_assert(sizeof(qzctl) <= 64 * 1024, "the context allocates at most 64 KiB");
