// SPDX-License-Identifier: MIT
// The C interface: each entry point checks its arguments, takes the locks
// its part needs and tells the change events once they are released.
#include <stdio.h>
#include <string.h>

#include "commands.h"
#include "context.h"
#include "events.h"
#include "files.h"
#include "transaction.h"

using namespace qzctl_impl;

namespace {

// Splits an internal Result into the two channels of the C interface: the code through the
// pointer, the status as the return value.
qzctl_status finish(const Result &r, int32_t *code)
{
    set_code(code, r.code);
    return r.status;
}

} // namespace

extern "C" {

// The switch has no default, so compilers that check enum switches can point out a status added
// without a name. A number outside the enum falls through to "?". The strings are literals and
// need no freeing.
const char *qzctl_status_name(qzctl_status status)
{
    switch (status) {
    case QZCTL_OK:
        return "ok";
    case QZCTL_REFUSED:
        return "refused";
    case QZCTL_FAILED:
        return "failed";
    case QZCTL_TRUNCATED:
        return "truncated";
    case QZCTL_BUSY:
        return "busy";
    case QZCTL_NOMEM:
        return "nomem";
    case QZCTL_IO:
        return "io";
    }
    return "?";
}

const char *qzctl_policy_name(qzctl_policy policy)
{
    switch (policy) {
    case QZCTL_POLICY_READ_ONLY:
        return "read-only";
    case QZCTL_POLICY_OPERATE:
        return "operate";
    case QZCTL_POLICY_REMOTE:
        return "remote";
    case QZCTL_POLICY_LOCAL:
        return "local";
    }
    return "?";
}

// The same path as qzctl_open_with, with the default number of subscriber slots.
qzctl_status qzctl_open(SensorIf *sensor, qzctl **ctx, int32_t *code)
{
    return open_context(sensor, kDefaultSubscribers, ctx, code);
}

qzctl_status qzctl_open_with(SensorIf *sensor, const qzctl_open_options *opts, qzctl **ctx, int32_t *code)
{
    // Null options and a zero count both mean the default, so a caller may pass a zero-filled
    // structure.
    const uint32_t subscribers = opts != nullptr && opts->subscribers != 0 ? opts->subscribers : kDefaultSubscribers;
    return open_context(sensor, subscribers, ctx, code);
}

void qzctl_close(qzctl *ctx)
{
    if (ctx == nullptr)
        return;
    // The server was opened on this context, so it is closed while the context still exists.
    qzctl_server_close(ctx->server);
    close_context(ctx);
}

uint32_t qzctl_control_count(void) { return kControlCount; }

// The index found here is the one qzctl_control_at takes; -1 stands for no such name, a null one
// included.
int qzctl_control_find(const char *name) { return name != nullptr ? find_control(name) : -1; }

// Works without a context too: the names, forms and limits are then filled from the static tables,
// and the startup fields stay null. With a context, the maxima and the offered words are those of
// its sensor.
qzctl_status qzctl_control_at(const qzctl *ctx, uint32_t index, qzctl_control_info *info)
{
    if (info == nullptr || index >= kControlCount)
        return QZCTL_REFUSED;
    const ControlDef &def = control_def(static_cast<uint8_t>(index));
    // Fields set only on some paths, such as offered and startup, thereby read as null or zero
    // instead of what the caller's memory held.
    memset(info, 0, sizeof *info);
    info->name = def.name;
    info->description = def.description;
    info->syntax = def.syntax;
    info->form_count = def.form_count;
    for (unsigned f = 0; f < def.form_count; ++f) {
        info->forms[f].word = def.forms[f].word;
        info->forms[f].arg_count = def.forms[f].argc;
        for (unsigned a = 0; a < def.forms[f].argc; ++a) {
            const ArgDef &arg = def.forms[f].args[a];
            qzctl_arg_info &i = info->forms[f].args[a];
            i.name = arg.name;
            i.words = arg.words;
            i.min = arg.min;
            i.max = (ctx != nullptr ? ctx->offers : kNoOffers).max(arg);
            if (ctx != nullptr)
                i.offered = ctx->offers.mask(arg);
        }
    }
    if (ctx == nullptr)
        return QZCTL_OK;
    // The published copy, taken under the lock: an init may publish another.
    Lock l(const_cast<qzctl *>(ctx)->lock);
    const Startup &s = *ctx->startup;
    info->startup = s.text[index];
    // Null, not an empty string, tells the caller that no separate reported text exists.
    info->startup_reported = s.reported[index][0] != '\0' ? s.reported[index] : nullptr;
    return QZCTL_OK;
}

// Runs a line with the local policy, the last in the policy range. Callers acting for someone else
// choose one through qzctl_exec_as.
qzctl_status qzctl_exec(qzctl *ctx, const char *line, char *out, size_t outsize, int32_t *code)
{
    return exec_line(ctx, QZCTL_POLICY_LOCAL, line, line != nullptr ? strlen(line) : 0, out, outsize, code);
}

// The length is passed along with the pointer, so the text can be a slice of a larger buffer.
qzctl_status qzctl_exec_as(qzctl *ctx, qzctl_policy policy, const char *line, size_t len, char *out, size_t outsize,
                           int32_t *code)
{
    return exec_line(ctx, policy, line, len, out, outsize, code);
}

// Takes the lines as one unit: they are staged in order, the stage is finished as a whole, and
// only then is it committed. An error before the commit leaves nothing of the batch applied by
// this function. *failed receives the index of the line held responsible.
qzctl_status qzctl_transact(qzctl *ctx, qzctl_policy policy, const char *const *lines, size_t count, unsigned flags,
                            size_t *failed, char *msg, size_t msgsize, int32_t *code)
{
    Out out(msg, msgsize);
    set_code(code, 0);
    if (failed != nullptr)
        *failed = 0;
    // QZCTL_TRY is the one flag known; other bits are refused, not ignored. A null list is
    // accepted when count is 0.
    if (ctx == nullptr || (lines == nullptr && count > 0) || (flags & ~QZCTL_TRY) != 0)
        return QZCTL_REFUSED;
    // A range test that relies on the order of the enumerators: operate, remote and local pass,
    // read-only does not.
    if (policy < QZCTL_POLICY_OPERATE || policy > QZCTL_POLICY_LOCAL) {
        out.add("a transaction needs the operate policy");
        return QZCTL_REFUSED;
    }
    if (count > QZCTL_TXN_LINES_MAX) {
        out.addf("a transaction holds at most %d lines", QZCTL_TXN_LINES_MAX);
        return QZCTL_REFUSED;
    }
    // Counts text without terminators, and stops at the line that crosses the limit. Were the
    // limit 10, three lines of 4 bytes would reach 12 at i = 2, and *failed would be 2.
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i) {
        if (lines[i] == nullptr)
            return QZCTL_REFUSED;
        bytes += strlen(lines[i]);
        if (bytes > QZCTL_TXN_BYTES_MAX) {
            if (failed != nullptr)
                *failed = i;
            out.addf("a transaction holds at most %d bytes", QZCTL_TXN_BYTES_MAX);
            return QZCTL_REFUSED;
        }
    }
    Result r = ok();
    {
        // Held from the first staged line to the commit, so no other call that takes this lock can
        // change the context in between. The braces end it before deliver.
        Lock l(ctx->lock);
        make_room(*ctx);
        Stage st;
        begin_stage(*ctx, st, nullptr);
        uint32_t at = 0;
        // The loop stops at the first line that fails, and at then holds that line's index.
        for (size_t i = 0; i < count && r.status == QZCTL_OK; ++i) {
            r = stage_line(*ctx, st, static_cast<uint32_t>(i), lines[i], strlen(lines[i]), out);
            at = static_cast<uint32_t>(i);
        }
        if (r.status == QZCTL_OK) {
            r = finish_stage(*ctx, st, out);
            // A failure of the finished whole belongs to no single line, so the last one is named:
            // 2 for three lines, 0 for none.
            at = count > 0 ? static_cast<uint32_t>(count - 1) : 0;
        }
        // With QZCTL_TRY the work ends here: the lines have been checked but not committed.
        // commit_stage gets the address of at, so it can name another line.
        if (r.status == QZCTL_OK && (flags & QZCTL_TRY) == 0)
            r = commit_stage(*ctx, st, out, &at);
        if (r.status != QZCTL_OK && failed != nullptr)
            *failed = at;
    }
    // Runs after a failure as well, and outside the lock.
    deliver(*ctx);
    // Concerns the message alone: unless QZCTL_TRY was given, the settings are already committed,
    // so a caller must not take this status for a refusal. The code stays at the 0 set at the top.
    if (r.status == QZCTL_OK && out.truncated)
        return QZCTL_TRUNCATED;
    return finish(r, code);
}

// Takes the lowest free slot and hands back its index as the id. A slot is free when its fn is
// null, which is why a null fn is refused. The same function can be subscribed twice and then
// holds two ids; an id given up can go to a later subscriber.
qzctl_status qzctl_subscribe(qzctl *ctx, qzctl_event_fn fn, void *arg, int *id)
{
    if (ctx == nullptr || fn == nullptr)
        return QZCTL_REFUSED;
    Lock l(ctx->lock);
    Events &e = ctx->events;
    for (uint32_t i = 0; i < e.limit; ++i) {
        if (e.subs[i].fn == nullptr) {
            e.subs[i] = Subscriber{fn, arg};
            if (id != nullptr)
                *id = static_cast<int>(i);
            return QZCTL_OK;
        }
    }
    return QZCTL_BUSY;
}

// Once this returns on a thread other than the delivering one, the subscriber is no longer being
// called, so what arg points to may be released. A callback may unsubscribe from within its own
// delivery: the thread comparison keeps it from waiting for itself.
qzctl_status qzctl_unsubscribe(qzctl *ctx, int id)
{
    // Checked against the size limit of the table, not the number in use, so clearing an empty
    // slot also succeeds.
    if (ctx == nullptr || id < 0 || id >= QZCTL_SUBSCRIBERS_MAX)
        return QZCTL_REFUSED;
    Lock l(ctx->lock);
    Events &e = ctx->events;
    // Emptied before the wait, so that a delivery starting later finds nobody here.
    e.subs[id] = Subscriber{nullptr, nullptr};
    // An event being told on another thread may still reach it: wait for that.
    while (e.delivering && pthread_equal(e.deliverer, pthread_self()) == 0)
        pthread_cond_wait(&e.done, &ctx->lock);
    return QZCTL_OK;
}

qzctl_status qzctl_set_gain_max(qzctl *ctx, uint32_t again_max, uint32_t dgain_max)
{
    // Both bounds are inclusive and both values are tested before either is stored, so a refusal
    // leaves the old pair in place.
    if (ctx == nullptr || again_max < 64 || again_max > 65535 || dgain_max < 64 || dgain_max > 65535)
        return QZCTL_REFUSED;
    Lock l(ctx->lock);
    ctx->facts.again_max = again_max;
    ctx->facts.dgain_max = dgain_max;
    return QZCTL_OK;
}

qzctl_status qzctl_set_exposure_max(qzctl *ctx, uint32_t max_us)
{
    if (ctx == nullptr || max_us == 0)
        return QZCTL_REFUSED;
    Lock l(ctx->lock);
    // Kept in offers, the object qzctl_control_at asks for an argument's maximum; the gains and
    // the time unit go to facts.
    ctx->offers.time_max = max_us;
    return QZCTL_OK;
}

qzctl_status qzctl_set_time_unit(qzctl *ctx, qzctl_time_unit unit)
{
    // A C caller can pass any integer as the enum, so the two values are tested by name.
    if (ctx == nullptr || (unit != QZCTL_TIME_US && unit != QZCTL_TIME_SENSOR))
        return QZCTL_REFUSED;
    Lock l(ctx->lock);
    ctx->facts.time_unit = unit;
    return QZCTL_OK;
}

qzctl_status qzctl_save(qzctl *ctx, const char *path, char *msg, size_t msgsize, int32_t *code)
{
    Out out(msg, msgsize);
    set_code(code, 0);
    if (ctx == nullptr)
        return QZCTL_REFUSED;
    // Called without the lock, unlike the plain setters here; the local policy goes with it, as
    // for qzctl_exec.
    return finish(save_settings(*ctx, path, QZCTL_POLICY_LOCAL, out), code);
}

qzctl_status qzctl_load(qzctl *ctx, const char *path, char *msg, size_t msgsize, int32_t *code)
{
    Out out(msg, msgsize);
    set_code(code, 0);
    if (ctx == nullptr)
        return QZCTL_REFUSED;
    return finish(load_settings(*ctx, path, QZCTL_POLICY_LOCAL, out), code);
}

qzctl_status qzctl_profile(qzctl *ctx, const char *name, char *msg, size_t msgsize, int32_t *code)
{
    set_code(code, 0);
    Out out(msg, msgsize);
    // The name is checked before it becomes part of a command line, so free text cannot bring in
    // further words.
    if (ctx == nullptr || name == nullptr || !is_profile_name(name))
        return QZCTL_REFUSED;
    char line[64];
    // The prefix takes 8 characters, which leaves 55 for the name and one for the terminator.
    snprintf(line, sizeof line, "profile %s", name);
    // Goes through the ordinary command path, so a profile chosen here is handled like the same
    // line given to qzctl_exec.
    return qzctl_exec(ctx, line, msg, msgsize, code);
}

qzctl_status qzctl_set_settings_path(qzctl *ctx, const char *path)
{
    if (ctx == nullptr)
        return QZCTL_REFUSED;
    Lock l(ctx->lock);
    // Null takes the configured path away, and with it the mark that the file was refused.
    if (path == nullptr) {
        ctx->settings_path[0] = '\0';
        ctx->file_refused = false;
        return QZCTL_OK;
    }
    // Tested before anything is written, so a path that does not fit leaves the present one in
    // force.
    if (!settings_path_fits(path))
        return QZCTL_REFUSED;
    // The mark belongs to one file: giving the same path again keeps it, a different path clears
    // it. The comparison has to come before the copy below overwrites the old path.
    if (strcmp(path, ctx->settings_path) != 0)
        ctx->file_refused = false;
    snprintf(ctx->settings_path, sizeof ctx->settings_path, "%s", path);
    return QZCTL_OK;
}

qzctl_status qzctl_set_daynight_callback(qzctl *ctx, qzctl_daynight_fn callback, void *arg)
{
    if (ctx == nullptr)
        return QZCTL_REFUSED;
    Lock l(ctx->lock);
    // Function and argument change under one lock, so a step cannot pair the new function with the
    // old argument.
    ctx->daynight.callback = callback;
    ctx->daynight.callback_arg = arg;
    return QZCTL_OK;
}

// Advances the day/night logic to the caller's time. It follows the same order as qzctl_transact:
// lock, make_room, the work, unlock, then deliver. Result's code is dropped, as there is no
// parameter for it.
qzctl_status qzctl_daynight_step(qzctl *ctx, uint64_t now_ms)
{
    if (ctx == nullptr)
        return QZCTL_REFUSED;
    Result r = ok();
    {
        Lock l(ctx->lock);
        make_room(*ctx);
        r = step_daynight(*ctx, now_ms);
    }
    deliver(*ctx);
    return r.status;
}

int64_t qzctl_daynight_due(qzctl *ctx, uint64_t now_ms)
{
    // The same type carries the due time and this error, so callers must test for a negative
    // number first.
    if (ctx == nullptr)
        return -1;
    Lock l(ctx->lock);
    return daynight_due(*ctx, now_ms);
}

qzctl_status qzctl_daynight_feed(qzctl *ctx, int32_t level)
{
    // -1 is accepted beside the levels 0 to 100.
    if (ctx == nullptr || level < -1 || level > 100)
        return QZCTL_REFUSED;
    Lock l(ctx->lock);
    ctx->daynight.fed = level;
    return QZCTL_OK;
}

qzctl_status qzctl_daynight_feed_source(qzctl *ctx, int source, int32_t value, const char *why)
{
    // The lower bound is exclusive: QZCTL_DN_GAIN itself cannot be fed, while QZCTL_DN_SCHEDULE
    // can. The test also keeps source usable as an index into readings. value has no upper limit
    // here.
    if (ctx == nullptr || source <= QZCTL_DN_GAIN || source > QZCTL_DN_SCHEDULE || value < -1)
        return QZCTL_REFUSED;
    Lock l(ctx->lock);
    Reading &r = ctx->daynight.readings[source];
    r.value = value;
    // Cleared first, so a good reading also removes the reason left by an earlier failure.
    r.why[0] = '\0';
    if (value < 0) {
        // One line for show in-use: control characters become spaces.
        Out o(r.why, sizeof r.why);
        // A null or empty reason becomes "unreadable", so a failed source does not show a blank.
        // In the loop, "no\nanswer" turns into "no answer"; the unsigned cast keeps bytes from
        // 0x80 up, as in UTF-8 text, from counting as control characters.
        o.add(why != nullptr && why[0] != '\0' ? why : "unreadable");
        for (char *p = r.why; *p != '\0'; ++p)
            if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f)
                *p = ' ';
    }
    return QZCTL_OK;
}

qzctl_status qzctl_daynight_feed_probe(qzctl *ctx, int32_t level)
{
    // Unlike qzctl_daynight_feed, this takes no -1.
    if (ctx == nullptr || level < 0 || level > 100)
        return QZCTL_REFUSED;
    Lock l(ctx->lock);
    ctx->daynight.probe = level;
    // No time is passed in, so the probe is stamped with the last step's time and stays on the
    // clock the steps use.
    ctx->daynight.probe_at = ctx->daynight.last_step;
    return QZCTL_OK;
}

qzctl_status qzctl_set_daynight_staging(qzctl *ctx, qzctl_daynight_fn staging, void *arg)
{
    if (ctx == nullptr)
        return QZCTL_REFUSED;
    Lock l(ctx->lock);
    ctx->daynight.staging = staging;
    ctx->daynight.staging_arg = arg;
    return QZCTL_OK;
}

// Completes a staged day/night change through finish_staged, with the same lock and delivery order
// as qzctl_daynight_step.
qzctl_status qzctl_daynight_ready(qzctl *ctx)
{
    if (ctx == nullptr)
        return QZCTL_REFUSED;
    Result r = ok();
    {
        Lock l(ctx->lock);
        make_room(*ctx);
        r = finish_staged(*ctx);
    }
    deliver(*ctx);
    return r.status;
}

// ---- The context's own server, as in 1.0 ---------------------------------------------

namespace {

qzctl_server_options server_options(const qzctl_socket_options *opts)
{
    // Zero-filled, so null options give the same result as options whose fields are all zero.
    qzctl_server_options o{};
    o.policy = QZCTL_POLICY_REMOTE; // 1.0: save and load of the configured file, defaults, init
    if (opts != nullptr) {
        o.group = opts->group;
        o.max_clients = opts->max_clients;
        o.line_timeout_ms = opts->line_timeout_ms;
        o.idle_timeout_ms = opts->idle_timeout_ms;
    }
    return o;
}

// Shared by both ways of listening. Nothing is closed, so the server already there keeps running.
qzctl_status busy(char *msg, size_t msgsize)
{
    Out(msg, msgsize).add("listen: the context serves a socket already");
    return QZCTL_BUSY;
}

} // namespace

// A context holds one server at a time. The new one is stored in ctx->server, where qzctl_fd,
// qzctl_handle, qzctl_serve, qzctl_stop and qzctl_close find it.
qzctl_status qzctl_listen(qzctl *ctx, const char *path, const qzctl_socket_options *opts, char *msg, size_t msgsize,
                          int32_t *code)
{
    set_code(code, 0);
    if (ctx == nullptr)
        return QZCTL_REFUSED;
    if (ctx->server != nullptr)
        return busy(msg, msgsize);
    const qzctl_server_options o = server_options(opts);
    return qzctl_server_open(ctx, path, &o, &ctx->server, msg, msgsize, code);
}

// As qzctl_listen, but for a descriptor the caller already has.
qzctl_status qzctl_listen_fd(qzctl *ctx, int fd, const qzctl_socket_options *opts, char *msg, size_t msgsize)
{
    if (ctx == nullptr)
        return QZCTL_REFUSED;
    if (ctx->server != nullptr)
        return busy(msg, msgsize);
    const qzctl_server_options o = server_options(opts);
    return qzctl_server_adopt(ctx, fd, &o, &ctx->server, msg, msgsize);
}

int qzctl_fd(const qzctl *ctx) { return ctx != nullptr ? qzctl_server_fd(ctx->server) : -1; }

qzctl_status qzctl_handle(qzctl *ctx, int timeout_ms)
{
    // Refused until one of the listen calls has given the context a server.
    return ctx != nullptr && ctx->server != nullptr ? qzctl_server_handle(ctx->server, timeout_ms) : QZCTL_REFUSED;
}

qzctl_status qzctl_serve(qzctl *ctx)
{
    return ctx != nullptr && ctx->server != nullptr ? qzctl_server_serve(ctx->server) : QZCTL_REFUSED;
}

void qzctl_stop(qzctl *ctx)
{
    if (ctx != nullptr)
        qzctl_server_stop(ctx->server); // async-signal-safe, as that is
}

} // extern "C"
