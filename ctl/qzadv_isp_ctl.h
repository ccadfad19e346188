/* SPDX-License-Identifier: MIT */
/*
 * libqzadv_isp_ctl: the control layer applications build on, above qzadv_isp.
 *
 * - Named controls with their arguments, ranges and the setting at start-up,
 *   enumerable for a web page or an ONVIF GetOptions answer.
 * - One text form for everything: the shell's command language, the settings
 *   file and the control socket ("contrast table 200", "ae manual 20000 50").
 * - One context, one lock: every call on it is serialised, so several threads
 *   may use it at once (the library underneath is unguarded).
 * - Settings that survive a reboot: files written atomically, loaded only
 *   once every line is checked; named profiles ("[night]") over the base.
 * - Several settings as one transaction, all or nothing, with a try.
 * - The state as text a program reads (show, list machine), and an event
 *   for every change, whoever made it.
 * - Who asks decides what may be done: a caller policy, from read-only to
 *   local.
 * - The control socket, a server object on this interface alone.
 *
 * It uses only the library's 24 calls and the sensor driver's entries. One
 * context per process, allocated once by qzctl_open (at most 64 KiB; a
 * server allocates its clients' buffers when it listens); no thread of its
 * own. C interface; compiles as C99 and later, and as C++.
 */
#ifndef QZADV_ISP_CTL_H
#define QZADV_ISP_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "qzadv_isp.h"

#if defined(__GNUC__)
#define QZCTL_API __attribute__((visibility("default")))
#else
#define QZCTL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qzctl qzctl;

typedef enum qzctl_status {
    QZCTL_OK = 0,
    QZCTL_REFUSED = 1,   /* bad input: nothing was called; the message names what is wrong and the accepted form */
    QZCTL_FAILED = 2,    /* a library call returned nonzero: *code holds its result, the message names the call */
    QZCTL_TRUNCATED = 3, /* it ran, but the reply did not fit: out holds its start */
    QZCTL_BUSY = 4,      /* qzctl_open: a context is already open in this process */
    QZCTL_NOMEM = 5,     /* qzctl_open: the context could not be allocated */
    QZCTL_IO = 6         /* a file or socket could not be used: *code holds errno */
} qzctl_status;

/* "ok", "refused", "failed", "truncated", "busy", "nomem", "io". */
QZCTL_API const char *qzctl_status_name(qzctl_status status);

/*
 * Opens the one context of the process: registers the driver with
 * QZAdv_Isp_SensorInit, initialises the library once with QZAdv_Isp_Init,
 * asks the driver which white-balance presets and tone-mapping levels it
 * offers, and records the start-up setting of every control. The driver
 * record must outlive the context. QZCTL_FAILED with *code when registration
 * or initialisation failed (nothing is left open); QZCTL_BUSY while another
 * context is open. `code` may be NULL.
 */
QZCTL_API qzctl_status qzctl_open(SensorIf *sensor, qzctl **ctx, int32_t *code);

/* The most change-event subscribers a context takes (qzctl_subscribe). */
#define QZCTL_SUBSCRIBERS_MAX 16

typedef struct qzctl_open_options {
    uint32_t subscribers; /* the change-event subscribers it takes, 1 to QZCTL_SUBSCRIBERS_MAX; 0: 4 */
} qzctl_open_options;

/* qzctl_open with options (NULL: as qzctl_open). */
QZCTL_API qzctl_status qzctl_open_with(SensorIf *sensor, const qzctl_open_options *opts, qzctl **ctx, int32_t *code);

/* Closes the context (NULL is ignored), and the server qzctl_listen made. A
 * server made by qzctl_server_open must be closed before. The ISP keeps its
 * settings. */
QZCTL_API void qzctl_close(qzctl *ctx);

/* ---- The control table ----------------------------------------------------- */

#define QZCTL_MAX_FORMS 4
#define QZCTL_MAX_ARGS 2

typedef struct qzctl_arg_info {
    const char *name;  /* "VALUE", "TIME_US", "LEVEL", "N", "MIRROR", "FLIP", "MODE" */
    const char *words; /* a word argument: its words, '|'-separated ("color|mono"); NULL for a number */
    uint32_t min, max; /* a number's range */
    uint32_t offered;  /* nonzero: only the numbers 0..31 whose bit is set (what the sensor offers) */
} qzctl_arg_info;

typedef struct qzctl_form_info {
    const char *word; /* the form's first word ("value", "table", "auto" ...), or NULL for a control of one form */
    uint32_t arg_count;
    qzctl_arg_info args[QZCTL_MAX_ARGS];
} qzctl_form_info;

typedef struct qzctl_control_info {
    const char *name;        /* "contrast" */
    const char *description; /* one line */
    const char *syntax;      /* the accepted form: "contrast value|table VALUE" */
    uint32_t form_count;
    qzctl_form_info forms[QZCTL_MAX_FORMS];
    /* The setting at start-up, as the layer read it at open ("value 128"); for
     * ae and awb, whose modes cannot be read, "as at start-up". */
    const char *startup;
    /* For ae and awb: what their Gets reported at open ("time 20000 level 25"); else NULL. */
    const char *startup_reported;
} qzctl_control_info;

/* How many controls the table has; every one from 0 to that less one has an entry. */
QZCTL_API uint32_t qzctl_control_count(void);
/* The control's description; the ranges the sensor restricts and the start-up
 * settings are this context's (with a NULL context, the description alone:
 * `offered` 0, `startup` NULL). Strings stay valid until qzctl_close. The
 * start-up strings are a published copy that is never written again: an
 * "init" writes the other copy and switches to it, so strings taken before
 * it keep their text until the init after it. */
QZCTL_API qzctl_status qzctl_control_at(const qzctl *ctx, uint32_t index, qzctl_control_info *info);
/* The index of the control of that name, or -1. */
QZCTL_API int qzctl_control_find(const char *name);

/* ---- The text form ------------------------------------------------------------ */

/*
 * Runs one command of the text form: a control with its arguments sets it
 * ("contrast table 200"); a control alone reads it back, as asked and as the
 * ISP reports it; and "list", "help [WORD]", "defaults", "init",
 * "save [FILE]", "load [FILE]", "profile NAME" and "daynight [...]" (below). A
 * day/night switch it makes calls the day/night callback once the lock is
 * released, before qzctl_exec returns. A comment runs from '#' to
 * the end of the line; one command per line. Numbers are decimal (no leading
 * zero) or 0x hex. `out` always receives a NUL-terminated reply or message
 * (it may be empty); `code` (may be NULL) the failing call's result or errno.
 * With a NULL context only "help [WORD]" runs, less what the sensor offers.
 */
QZCTL_API qzctl_status qzctl_exec(qzctl *ctx, const char *line, char *out, size_t outsize, int32_t *code);

/*
 * Who is asking. Each policy allows what the one before it does, and more:
 * - read-only: control reads, list, show, help, watch, and daynight alone;
 * - operate: control settings, transactions, daynight modes and rules, profile;
 * - remote: save and load of the configured file, defaults, init, isp;
 * - local: everything, files named included. qzctl_exec is local.
 * A server facing a network gives its peers operate, or remote to its
 * administrators: never local, which lets a peer name any file the
 * application may read or write.
 */
typedef enum qzctl_policy {
    QZCTL_POLICY_READ_ONLY = 0,
    QZCTL_POLICY_OPERATE = 1,
    QZCTL_POLICY_REMOTE = 2,
    QZCTL_POLICY_LOCAL = 3
} qzctl_policy;

/* "read-only", "operate", "remote", "local": the names the text form and the
 * socket's "policy" command use; "?" for another value. */
QZCTL_API const char *qzctl_policy_name(qzctl_policy policy);

/* qzctl_exec for a caller of `policy`, on `len` bytes of `line` (a NUL among
 * them is refused, with its offset). A command the policy does not allow is
 * refused and nothing is called. */
QZCTL_API qzctl_status qzctl_exec_as(qzctl *ctx, qzctl_policy policy, const char *line, size_t len, char *out,
                                     size_t outsize, int32_t *code);

/* ---- Transactions ------------------------------------------------------------- */

#define QZCTL_TXN_LINES_MAX 64    /* lines in one transaction */
#define QZCTL_TXN_BYTES_MAX 16384 /* bytes of its lines together */
#define QZCTL_TRY 1u              /* check every line, apply none */

/*
 * Several lines of the text form as one: control settings, and daynight
 * modes and rules (an IR-cut change belongs in the same set); not profile,
 * defaults, init, save or load. Every line is checked against the state the
 * earlier lines produce; only when all pass are they applied, the controls
 * the public calls can put back first, ae, awb and ltm last. A line that
 * changes nothing is not applied. QZCTL_REFUSED: *failed (may be NULL) is the
 * index of the refused line, `msg` says why, and nothing was called. With
 * QZCTL_TRY, that is all it does. QZCTL_FAILED: the ISP failed at line
 * *failed (its result in *code); the previous settings are put back as far
 * as the public calls allow, and `msg` names any that could not be. The
 * change events go out once, for the net change. Needs the operate policy.
 */
QZCTL_API qzctl_status qzctl_transact(qzctl *ctx, qzctl_policy policy, const char *const *lines, size_t count,
                                      unsigned flags, size_t *failed, char *msg, size_t msgsize, int32_t *code);

/* ---- Change events ------------------------------------------------------------ */

/*
 * `event` is one line (docs/layer.md, "Change events"): "changed LINE" for a
 * setting, LINE as show prints it; "changed NAME" for a control back at a
 * start-up no line gives; "changed daynight rule N D H" (or "changed
 * daynight rule" for none), "changed daynight MODE", "changed profile NAME",
 * "switched night" or "switched day"; "lost" when events did not fit the
 * queue (read show again). Told once every lock of the layer is released,
 * in the order the changes were made, from the thread that made them or one
 * telling earlier events. A subscriber may call the layer.
 */
typedef void (*qzctl_event_fn)(void *arg, const char *event);
/* *id receives the subscription's number. QZCTL_BUSY when the slots the
 * context was opened with are taken. */
QZCTL_API qzctl_status qzctl_subscribe(qzctl *ctx, qzctl_event_fn fn, void *arg, int *id);
/* After it returns, the subscriber is not called again (it waits for another
 * thread that is telling an event; from a subscriber it does not wait). */
QZCTL_API qzctl_status qzctl_unsubscribe(qzctl *ctx, int id);

/* ---- What the application knows of its ISP ------------------------------------- */

typedef enum qzctl_time_unit {
    QZCTL_TIME_SENSOR = 0, /* the ISP reports the exposure time in sensor units */
    QZCTL_TIME_US = 1      /* in microseconds */
} qzctl_time_unit;

/* The ISP's largest analog and digital gains, in 1/64 steps (64..65535), for
 * the clients that show the gain in dB: list's machine form then gives the
 * largest total gain. The settings line "isp gains ANALOG DIGITAL" is the same. */
QZCTL_API qzctl_status qzctl_set_gain_max(qzctl *ctx, uint32_t again_max, uint32_t dgain_max);
/* The unit of the exposure time the ISP reports ("isp time us|sensor"). */
QZCTL_API qzctl_status qzctl_set_time_unit(qzctl *ctx, qzctl_time_unit unit);
/* The longest exposure time `ae` takes, in microseconds (1..4294967295;
 * QZCTL_EXPOSURE_MAX_DEFAULT, one second, at open): what list's machine form
 * and the ranges give, and what a client offers as a slider. A night
 * profile's longer times need it raised before the settings are loaded;
 * settings in force stay as they are. */
#define QZCTL_EXPOSURE_MAX_DEFAULT 1000000u
QZCTL_API qzctl_status qzctl_set_exposure_max(qzctl *ctx, uint32_t max_us);

/*
 * Writes the settings changed since initialisation, the profiles and the
 * day/night settings loaded, as lines of the text form, atomically, as git's
 * lockfile does: symlinks followed to the final target, which must be a
 * regular file or nothing yet; under an flock of FILE.lock beside it (a
 * directory others may write is refused), FILE.tmp created anew with the old
 * file's mode (less setuid, setgid and sticky) and owner, written, fsync,
 * rename over FILE, fsync of the directory; a FILE.tmp left by a crash is
 * removed first. A save that would not change the file writes nothing. A
 * failure before the rename leaves the old file as it was. Once renamed the
 * new file is in place: a directory that cannot be synced is said in `msg`,
 * and the save returns QZCTL_OK (a power cut then may bring the old file
 * back). NULL `path`: the file given to qzctl_set_settings_path; when that
 * file was refused at its last load, it is first kept as FILE.refused, and
 * `msg` says so.
 */
QZCTL_API qzctl_status qzctl_save(qzctl *ctx, const char *path, char *msg, size_t msgsize, int32_t *code);

/*
 * Checks every line of a settings file, then applies it: the settings of the
 * file's base replace the layer's, controls that differ are set. A bad line
 * refuses the whole file ("path:line: what") and changes nothing; an ISP
 * failure while applying stops there ("path:line: ... returned CODE") and
 * puts the previous settings back as far as the public calls allow. NULL
 * `path`: the file given to qzctl_set_settings_path.
 */
QZCTL_API qzctl_status qzctl_load(qzctl *ctx, const char *path, char *msg, size_t msgsize, int32_t *code);

/* Switches to a profile of the settings loaded ("base" for none): only the
 * controls whose settings differ are set. */
QZCTL_API qzctl_status qzctl_profile(qzctl *ctx, const char *name, char *msg, size_t msgsize, int32_t *code);

/* The settings file that save and load use without a path (over the control
 * socket, the only one). NULL forgets it. A path of QZCTL_PATH_MAX bytes or
 * more, or whose file name is longer than its limit, is refused. */
QZCTL_API qzctl_status qzctl_set_settings_path(qzctl *ctx, const char *path);

/* ---- Day and night ------------------------------------------------------------ */

/*
 * The settings file's "daynight rule NIGHT_LEVEL DAY_LEVEL HOLD_S" and
 * "daynight auto" (or "day", "night", "off" to hold one by hand) choose the
 * [night] profile when the gain level (0..100: the share of the sensor's gain
 * range in use, the logarithm of the total gain) has stayed at or above
 * NIGHT_LEVEL for HOLD_S seconds, and [day] (or the base) when it has stayed
 * at or below DAY_LEVEL as long. After going to night the level settles for
 * HOLD_S and the threshold back to day moves down by the drop the night made
 * (monochrome, a longer exposure, the illuminator), so the switch does not
 * undo itself. "daynight limit N" (0 to 60, 6 unless said) bounds the
 * automatic switches in any 60 minutes, so that the IR-cut filter does not
 * wear out: past it the state holds, and each further switch needs the level
 * held twice as long as the one before, up to 8 times HOLD_S, until an hour
 * passes without one. Switches by hand are counted and never refused.
 */

/* Called after a switch, once every lock of the layer is released, as the
 * change events are: night 1 for night, 0 for day. It may call the layer.
 * The application moves its IR-cut filter and illuminator here. */
typedef void (*qzctl_daynight_fn)(void *arg, int night);
QZCTL_API qzctl_status qzctl_set_daynight_callback(qzctl *ctx, qzctl_daynight_fn callback, void *arg);

/*
 * One step of the rule at the application's monotonic time `now_ms`, from its
 * own loop (once a second is plenty). QZCTL_OK when it ran or had nothing to
 * do (mode off, day or night); QZCTL_REFUSED when automatic switching cannot
 * run: no rule, no [night] profile, or an exposure mode that fixes the gain
 * ("ae gain", "ae manual"); "daynight" through qzctl_exec says why.
 */
QZCTL_API qzctl_status qzctl_daynight_step(qzctl *ctx, uint64_t now_ms);

/* The milliseconds until the next qzctl_daynight_step is due at `now_ms`:
 * 0 when it is due, -1 while none is (no rule, no [night] profile, or a mode
 * other than auto); a command that changes that is heard by the layer, and
 * the application asks again after it. For the timeout of its poll. */
QZCTL_API int64_t qzctl_daynight_due(qzctl *ctx, uint64_t now_ms);

/* A light reading of the application's own (0 bright .. 100 dark, on the gain
 * level's scale) for the steps to use instead of the gain level; -1 goes back
 * to the gain level. */
QZCTL_API qzctl_status qzctl_daynight_feed(qzctl *ctx, int32_t level);

/*
 * Sources other than the gain level, judged in the order of preference of
 * the settings' "daynight sources SOURCE..." (gain, sensor, contact,
 * schedule; the gain alone unless said): a step judges by the first that
 * can be read, and "show in-use" tells each ("source NAME used VALUE",
 * "source NAME unreadable WHY", "source NAME standby" behind it). The
 * application feeds the readings before each step: a light sensor's raw
 * value in its own units (night at or below the first number of "daynight
 * sensor NIGHT_READING DAY_READING", day at or above the second), a contact
 * or a schedule 1 for night and 0 for day, or -1 with `why` (at most 127
 * bytes are kept) for a source that cannot be read now. The rule's hold
 * applies to each; only the gain's return to day is moved by the drop
 * measured after the switch. QZCTL_REFUSED for QZCTL_DN_GAIN, which the
 * layer reads itself, or a value below -1.
 */
#define QZCTL_DN_GAIN 0
#define QZCTL_DN_SENSOR 1
#define QZCTL_DN_CONTACT 2
#define QZCTL_DN_SCHEDULE 3
QZCTL_API qzctl_status qzctl_daynight_feed_source(qzctl *ctx, int source, int32_t value, const char *why);

/*
 * The gain level read with the lamps off for a frame (a lamp probe), for
 * "daynight return probe": at night the gain's return to day is judged on
 * these alone, each on its own against the rule's DAY_LEVEL (the lamp's
 * light is not in them), so live readings lit by the lamp never end the
 * night; without a probe for 30 minutes the measured return judges again.
 * libqzadv_isp_io probes a PWM lamp every 10 minutes for 200 ms.
 * QZCTL_REFUSED for a level outside 0..100.
 */
QZCTL_API qzctl_status qzctl_daynight_feed_probe(qzctl *ctx, int32_t level);

/*
 * Outputs that move before the picture does. With `staging` set, an
 * automatic switch first tells "switching night|day" and calls staging(arg,
 * night) after every lock is released: the application moves its IR-cut
 * filter (and, going to day, turns its lamp off), from its own loop, and
 * calls qzctl_daynight_ready() once they are in place. The layer then
 * applies the profile (colour or monochrome), tells "switched", and calls
 * the day/night callback, where a lamp goes on at night. Without a call to
 * qzctl_daynight_ready the profile applies at the first step 5 s later. A
 * switch by command ("daynight night", a load) applies its profile at once
 * and only the day/night callback hears it.
 */
QZCTL_API qzctl_status qzctl_set_daynight_staging(qzctl *ctx, qzctl_daynight_fn staging, void *arg);
QZCTL_API qzctl_status qzctl_daynight_ready(qzctl *ctx);

/* ---- The control socket ------------------------------------------------------- */

/*
 * The text form served on a local (AF_UNIX) stream socket by a server object
 * built on this interface alone, from the application's own loop: poll
 * qzctl_server_fd() and call qzctl_server_handle(), or run
 * qzctl_server_serve() in a thread of the application's choosing until
 * qzctl_server_stop(). The server allocates its clients' buffers when it is
 * made, nothing after.
 *
 * One line in (at most QZCTL_LINE_MAX bytes with its newline; a longer one is
 * refused and the connection closed), one reply out: its lines, each after
 * two spaces, then "= ok", "= refused" or "= failed CODE". A peer runs with
 * the server's policy (remote unless told: save and load use the configured
 * file and name none), and may lower it for its connection ("policy
 * operate"). "begin", lines, then "commit" or "try" make a transaction;
 * "watch" turns the connection into a feed of change events (docs/socket.md).
 *
 * Peers are checked with SO_PEERCRED: the application's own user and root,
 * and with `group` the members of that group (supplementary groups included).
 * The socket file is 0600, or 0660 owned by the group. A stale socket of a
 * crashed run is replaced under an flock of PATH.lock, only when nothing
 * answers on it; a symlink or any other file at PATH is left alone. A
 * directory others may write and that is not sticky is refused.
 */
typedef struct qzctl_server qzctl_server;

typedef struct qzctl_server_options {
    const char *group;        /* NULL: mode 0600; else 0660 and that group's members admitted
                                 (a name, or a number that names no group) */
    qzctl_policy policy;      /* the most a peer may do; the zero of the struct is read-only */
    uint32_t max_clients;     /* 0: QZCTL_CLIENTS_MAX, the most there can be */
    uint32_t max_per_uid;     /* connections of one peer user, but the own user and root; 0: 4 */
    uint32_t line_timeout_ms; /* a partial line or a reply not taken for longer drops the client; 0: 2000 */
    uint32_t idle_timeout_ms; /* a connection silent for longer is closed; 0: 60000 */
} qzctl_server_options;

/* Creates the socket at `path`, listens, and makes the server (opts may be NULL). */
QZCTL_API qzctl_status qzctl_server_open(qzctl *ctx, const char *path, const qzctl_server_options *opts,
                                         qzctl_server **server, char *msg, size_t msgsize, int32_t *code);
/* The same on a socket already bound and listening (socket activation); it
 * is closed with the server, and no file is removed. */
QZCTL_API qzctl_status qzctl_server_adopt(qzctl *ctx, int fd, const qzctl_server_options *opts, qzctl_server **server,
                                          char *msg, size_t msgsize);
/* The one descriptor to poll for reading. */
QZCTL_API int qzctl_server_fd(const qzctl_server *server);
/* Serves what is ready: new clients, lines, replies, events, deadlines.
 * Waits at most timeout_ms for something (0: not at all, -1: until something). */
QZCTL_API qzctl_status qzctl_server_handle(qzctl_server *server, int timeout_ms);
/* qzctl_server_handle until qzctl_server_stop. */
QZCTL_API qzctl_status qzctl_server_serve(qzctl_server *server);
/* Ends qzctl_server_serve. Async-signal-safe: one write to an event descriptor. */
QZCTL_API void qzctl_server_stop(qzctl_server *server);
/* Closes the clients and the socket, removes the socket file it made, frees it. */
QZCTL_API void qzctl_server_close(qzctl_server *server);

/*
 * The same through the context, as in 1.0: one server per context, made by
 * qzctl_listen with the remote policy and closed by qzctl_close.
 */
typedef struct qzctl_socket_options {
    const char *group;        /* NULL: mode 0600; else 0660 and that group's members admitted
                                 (a name, or a number that names no group) */
    uint32_t max_clients;     /* 0: QZCTL_CLIENTS_MAX, the most there can be */
    uint32_t line_timeout_ms; /* a partial line or a reply not taken for longer drops the client; 0: 2000 */
    uint32_t idle_timeout_ms; /* a connection silent for longer is closed; 0: 60000 */
} qzctl_socket_options;

#define QZCTL_CLIENTS_MAX 8
#define QZCTL_REPLY_MAX 16384 /* bytes of one framed reply; a longer one is cut short, and says so */

/* Creates the socket at `path` and listens (opts may be NULL): qzctl_server_open
 * with the remote policy. */
QZCTL_API qzctl_status qzctl_listen(qzctl *ctx, const char *path, const qzctl_socket_options *opts, char *msg,
                                    size_t msgsize, int32_t *code);
/* Listens on a socket already bound and listening (socket activation); the
 * layer closes it at qzctl_close and removes no file. */
QZCTL_API qzctl_status qzctl_listen_fd(qzctl *ctx, int fd, const qzctl_socket_options *opts, char *msg, size_t msgsize);
/* The one descriptor to poll for reading, or -1 before listening. */
QZCTL_API int qzctl_fd(const qzctl *ctx);
/* Serves what is ready: new clients, lines, replies, deadlines. Waits at most
 * timeout_ms for something (0: not at all, -1: until something). */
QZCTL_API qzctl_status qzctl_handle(qzctl *ctx, int timeout_ms);
/* qzctl_handle until qzctl_stop. */
QZCTL_API qzctl_status qzctl_serve(qzctl *ctx);
/* Ends qzctl_serve. Async-signal-safe: one write to an event descriptor. */
QZCTL_API void qzctl_stop(qzctl *ctx);

/* ---- The sensor-driver check ---------------------------------------------------- */

/*
 * Calls each of a driver's entries as the library does and reports what the
 * library would make of the answers, in groups: the required entries, AE
 * defaults, AE info, the orientation table, the white-balance presets, the
 * LTM curves. It calls the driver alone (never the ISP, never the library),
 * in the caller's process: an application may run it at start-up and log the
 * report. isp-check runs each group in a child process of its own.
 *
 * Only the probes that are safe in an application's process are made here:
 * each entry asked three times (a stale answer is a finding), records handed
 * over with guard bytes after them (a write past the end is a FAIL naming the
 * bytes), the values judged in the library's units (units_per_sec, again_max,
 * preset gains against a unity of 256), gaps in the presets and levels, and
 * a reserved slot of the record holding the driver's code beside a null
 * entry. Levels are asked for from 0 to ltm_levels - 1 only, and each curve's
 * 512 bytes are read as the library reads them. What may crash runs only in
 * isp-check's children: curves read through a pipe before they are touched,
 * curve sizes from the driver file's symbol tables, writes past a curve's
 * object, levels outside the range, and the library round trip.
 *
 * A driver answers NULL for a level it does not offer, negative levels and
 * levels past its last included: the library hands the user's level to the
 * driver unchanged.
 */
typedef enum qzctl_check_kind {
    QZCTL_CHECK_GROUP,   /* a group begins: text is its title */
    QZCTL_CHECK_CALL,    /* an entry is about to be called: text names it ("get_user_ltm_curve(3)") */
    QZCTL_CHECK_FINDING, /* tier, file, line and text */
    QZCTL_CHECK_TEST     /* a test's result: text is its name */
} qzctl_check_kind;
typedef enum qzctl_check_tier {
    QZCTL_CHECK_INFO, /* what was found */
    QZCTL_CHECK_NOTE, /* harmless, worth knowing */
    QZCTL_CHECK_WARN, /* suspicious */
    QZCTL_CHECK_FAIL  /* the library will misbehave */
} qzctl_check_tier;
typedef enum qzctl_check_result {
    QZCTL_CHECK_OK,
    QZCTL_CHECK_NOT_SUPPORTED, /* a null entry: the calls that need it refuse */
    QZCTL_CHECK_FAILED
} qzctl_check_result;
typedef struct qzctl_check_event {
    qzctl_check_kind kind;
    const char *text;
    qzctl_check_tier tier;     /* FINDING */
    const char *file;          /* FINDING: where the check is made */
    unsigned line;             /* FINDING */
    qzctl_check_result result; /* TEST */
} qzctl_check_event;
typedef void (*qzctl_check_fn)(void *arg, const qzctl_check_event *event);

/* How many groups the check has. */
QZCTL_API uint32_t qzctl_check_groups(void);
/* Runs group `group` (0 .. qzctl_check_groups() - 1), or all with -1, probing
 * tone-curve levels 0 .. ltm_levels - 1 (0: 32); *failures (may be NULL)
 * receives the failed tests. */
QZCTL_API qzctl_status qzctl_check_sensor(const SensorIf *sensor, int group, uint32_t ltm_levels, qzctl_check_fn report,
                                          void *arg, uint32_t *failures);

/* Limits of the text form and of settings files. */
#define QZCTL_LINE_MAX 4096       /* bytes in one line, its newline included */
#define QZCTL_FILE_MAX 32768      /* bytes in a settings file */
#define QZCTL_FILE_LINES_MAX 1024 /* lines in a settings file */
#define QZCTL_PROFILES_MAX 8      /* sections of a settings file */
#define QZCTL_PROFILE_NAME_MAX 32
/* A settings path is shorter than this; its file name at most NAME_MAX less
 * the longest suffix the layer puts beside it (".refused"). */
#define QZCTL_PATH_MAX 1024

#ifdef __cplusplus
}
#endif

#endif /* QZADV_ISP_CTL_H */
