// The control layer's insides: C++11 without the C++ runtime (no exceptions,
// no RTTI, no new, no standard library beyond what libc gives), fixed-size
// data in one context allocated at open.
#ifndef QZADV_CTL_INTERNAL_H
#define QZADV_CTL_INTERNAL_H

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "qzadv_isp.h"
#include "qzadv_isp_ctl.h"

namespace qzctl_impl {

// ---- Text ----------------------------------------------------------------------

// A reply or message being written: appends never overflow, the text always
// ends in NUL, and an append that did not fit is remembered.
struct Out {
    char *buf;
    size_t size;
    size_t len;
    bool truncated;

    Out(char *b, size_t n);
    void add(const char *s);
    void add(const char *s, size_t n);
    [[gnu::format(printf, 2, 3)]] void addf(const char *fmt, ...);
    // A word from the request, with every byte outside printable ASCII as \xNN
    // (and the backslash doubled), so that it cannot forge a line of a reply.
    void add_escaped(const char *s);
    void clear();
};

constexpr int kMaxWords = 8;

// The words of one command, split at blanks, with a comment ('#' to the end)
// left out. `text` holds the copy the words point into.
struct Words {
    char text[QZCTL_LINE_MAX];
    const char *word[kMaxWords];
    int count;
    bool too_many;
};
// False when the line is longer than QZCTL_LINE_MAX or holds a NUL before its end.
bool split_words(const char *line, size_t len, Words &w);

enum class Number { kOk, kMalformed, kOutOfRange };
// A whole word of decimal digits without a leading zero, or 0x and hex digits, within [lo, hi].
Number parse_number(const char *word, uint32_t lo, uint32_t hi, uint32_t &value);

bool is_profile_name(const char *s); // [A-Za-z0-9_-]{1,32}

// The numbers whose bit is set in `mask` ("0 1 3"), or "none".
void write_mask(Out &out, uint32_t mask);

// ---- Controls --------------------------------------------------------------------

enum Control : uint8_t {
    kContrast,
    kSaturation,
    kSharpness,
    kBrightness,
    kColor,
    kAe,
    kAwb,
    kLtm,
    kOrient,
    kChroma,
    kControlCount
};

enum class Offered : uint8_t { kAny, kAwbPresets, kLtmLevels };

struct ArgDef {
    const char *name;
    const char *words; // '|'-separated, or null for a number
    uint32_t min, max;
    Offered offered;
};

struct FormDef {
    const char *word; // null: the control has one form, without a word
    uint8_t argc;
    ArgDef args[QZCTL_MAX_ARGS];
};

struct ControlDef {
    const char *name;
    const char *description;
    const char *syntax;
    uint8_t form_count;
    FormDef forms[QZCTL_MAX_FORMS];
    bool saved; // false: accepted for compatibility and never remembered (chroma)
};

extern const ControlDef kControls[kControlCount];
int find_control(const char *name);

// One parsed control command that sets: the control, its form and arguments
// (a word argument as the index of its word).
struct Command {
    uint8_t control;
    uint8_t form;
    uint32_t args[QZCTL_MAX_ARGS];
};
bool same_command(const Command &a, const Command &b);
void write_command(Out &out, const Command &c);

// ---- Settings -------------------------------------------------------------------

// At most one per form of every control (colour's two words apart), and
// saturation's two again while monochrome: 21 in all.
constexpr int kMaxEntries = 24;

// The last command of each form, with the order in which they were applied.
struct Entry {
    Command cmd;
    uint32_t seq;
};

struct Settings {
    char name[QZCTL_PROFILE_NAME_MAX + 1]; // "" for the base settings
    uint32_t count;
    Entry entries[kMaxEntries]; // in the order applied
    uint32_t line[kMaxEntries]; // the file line each came from, 0 if none
};
// Records `c` as the last command of its form, after every other.
void remember(Settings &s, const Command &c, uint32_t seq, uint32_t line = 0);
bool has_control(const Settings &s, uint8_t control);
void forget_control(Settings &s, uint8_t control);
// Saturation and colour shape one record: a profile sets them as one group,
// named kSaturation. Every other control is a group of its own.
inline uint8_t group_of(uint8_t control) { return control == kColor ? static_cast<uint8_t>(kSaturation) : control; }
bool has_group(const Settings &s, uint8_t group);
// The entries of one group, in order.
bool same_group_entries(const Settings &a, const Settings &b, uint8_t group);
// Puts `e` before every other entry (a setting older than them all).
void prepend(Settings &s, const Entry &e);
// The settings among `sets` (a base and its profiles) that shape `control`
// with profile `active` (-1: the base alone) in force.
const Settings &settings_for(const Settings *sets, int active, uint8_t control);

// ---- The context -------------------------------------------------------------------

// The start-up setting of each control, read at open.
struct Startup {
    char text[kControlCount][48];     // as list and qzctl_control_at show it
    char reported[kControlCount][48]; // ae and awb: what their Gets reported
    uint32_t picture_mode[3];         // contrast, saturation, sharpness: 0 value, 1 table, 2 neither
    bool colour;
    bool ltm_on;
    uint32_t mirror, flip;
};

// Day and night (daynight.cpp): the rule from the settings file and its state.
enum : uint8_t { kDnOff, kDnAuto, kDnDay, kDnNight };
struct DayNight {
    // Settings: "daynight rule NIGHT_AT DAY_AT HOLD_S" and "daynight off|auto|day|night".
    bool has_rule;
    uint32_t night_at, day_at, hold_s; // gain levels 0..100, seconds
    uint8_t mode;
    // State.
    bool night;                // the night profile is in force
    uint32_t to_night, to_day; // the thresholds as read: to_day less the night's drop
    bool pending;              // the level is past the threshold, since `since`
    uint64_t since;
    bool settling; // after going to night, until settle_until: the drop is measured then
    uint64_t settle_until;
    uint32_t level_before; // the reading at the switch to night
    int32_t fed;           // a light reading the application fed, or -1: the gain level
    bool notify;           // a switch the callback has not been told of
    qzctl_daynight_fn callback;
    void *callback_arg;
    char why[192]; // why the last step did not run
};

// The control socket (socket.cpp): its clients' buffers live in the context.
struct Client {
    int fd;                   // -1: a free slot
    size_t in_len;            // bytes of `in` received, not yet run
    size_t out_len, out_sent; // the reply going out
    uint64_t last;            // monotonic ms of the last byte in or out
    bool closing;             // closed once its reply is out
    char in[QZCTL_LINE_MAX];
    char out[QZCTL_REPLY_MAX];
};
struct Server {
    pthread_mutex_t lock; // one thread serves at a time; never the context's lock
    int listen_fd, epoll_fd, timer_fd, stop_fd, lock_fd;
    bool owns_path; // the socket file is ours, to remove at close
    char path[108];
    ino_t ino;
    dev_t dev;
    bool has_group;
    gid_t gid;
    uint32_t max_clients, line_timeout_ms, idle_timeout_ms;
    bool stopped;
    Client clients[QZCTL_CLIENTS_MAX];
    char reply[QZCTL_REPLY_MAX - 64]; // one line's reply before framing
};
void init_server(Server &sv);
void close_server(Server &sv);

} // namespace qzctl_impl

struct qzctl {
    pthread_mutex_t lock;      // every call on the context, and every library call
    pthread_mutex_t save_lock; // file I/O, outside the lock
    SensorIf *sensor;
    uint32_t awb_offered; // bit N: preset N (0..3) exists
    uint32_t ltm_offered; // bit N: a tone curve exists for level N (0..31)
    qzctl_impl::Startup startup;
    bool colour; // the picture as the layer set it: colour, or monochrome
    // The base settings, then each profile's: the settings changed since
    // start-up and the sections of the file loaded.
    qzctl_impl::Settings sets[1 + QZCTL_PROFILES_MAX];
    uint32_t profile_count;
    int active; // the profile in force, sets[1 + active], or -1: the base alone
    uint32_t seq;
    char settings_path[1024];
    // A settings file being loaded, before it replaces base and profiles; and
    // the settings it replaces, to put back when applying fails.
    qzctl_impl::Settings staged[1 + QZCTL_PROFILES_MAX];
    uint32_t staged_count;
    qzctl_impl::Settings previous[1 + QZCTL_PROFILES_MAX];
    qzctl_impl::Settings staged_left; // a switch's forms that the ISP keeps
    qzctl_impl::DayNight daynight;
    qzctl_impl::Server server;
    qzctl_impl::DayNight staged_daynight; // a settings file's, being loaded
    qzctl_impl::Words words;
    char file[QZCTL_FILE_MAX + 1];   // a settings file as read
    char render[QZCTL_FILE_MAX + 1]; // a settings file as written
    char old[QZCTL_FILE_MAX + 1];    // the file being replaced, to compare
    char scratch[QZCTL_LINE_MAX];    // a message being composed
};

namespace qzctl_impl {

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

// The result of one step, with its message in `out`.
struct Result {
    qzctl_status status;
    int32_t code;
};
inline Result ok() { return {QZCTL_OK, 0}; }

// Under the lock: parse one command's words into `c`; QZCTL_REFUSED with the
// reason in `out` when they are not a valid setting.
Result parse_setting(const qzctl &ctx, const Words &w, int first, Command &c, Out &out);
// Under the lock: make the ISP hold `c` (the layer's colour rule included);
// remembers nothing. Colour replays the saturation settings applied before
// it: those remembered with a sequence number below `before`.
Result apply(qzctl &ctx, const Command &c, Out &out, uint32_t before = UINT32_MAX);
// Under the lock: what the ISP reports for a control, with what was asked.
Result read_back(qzctl &ctx, uint8_t control, Out &out);
// What the Gets report for a control: as text ("table 200") and, where it is a
// setting, as the command that sets it.
struct Report {
    char text[96];
    bool is_setting;
    Command cmd;
};
// Under the lock; a failed Get's message goes to `err`.
Result reported(qzctl &ctx, uint8_t control, Report &rep, Out &err);
// Puts the controls the public calls can put back at their start-up setting.
Result restore_control(qzctl &ctx, uint8_t control, Out &out);
bool restorable(uint8_t control);

// The settings that shape the control now: the active profile's when it has
// the control, else the base's.
const Settings &effective_for(const qzctl &ctx, uint8_t control);
Settings &remembered_for(qzctl &ctx, uint8_t control);

// Makes the ISP hold `target`'s settings for every control whose settings
// differ from the effective ones (with the active profile `target_profile`);
// on a failure, `failed_line` names the entry's file line.
// `target` is a base and `target_count` profiles, as in qzctl::sets; it
// becomes the layer's, with `target_active` the profile in force.
Result switch_to(qzctl &ctx, const Settings *target, uint32_t target_count, int target_active, Out &out,
                 uint32_t *failed_line);

Result exec_locked(qzctl &ctx, const char *line, size_t len, Out &out);
// qzctl_exec; from the socket, save and load name no file.
qzctl_status exec_line(qzctl *ctx, const char *line, char *out, size_t outsize, int32_t *code, bool from_socket);
void write_list(qzctl &ctx, Out &out);
// With a null context, the commands and controls less what the sensor offers.
Result write_help(const qzctl *ctx, const char *word, Out &out);

int find_profile(const qzctl &ctx, const char *name); // its index, or -1

// Day and night (daynight.cpp), under the lock.
Result parse_daynight(const Words &w, DayNight &d, Out &out); // "daynight ..." less the reading
void render_daynight(const DayNight &d, Out &out);
// Refuses a rule under which a [night] profile's gain ceiling would end the night at once;
// the message names `path` and the line, or with a null path the command.
Result check_night_ceiling(const Settings *sets, uint32_t count, const DayNight &d, const char *path, Out &out);
Result daynight_command(qzctl &ctx, const Words &w, Out &out);
Result switch_daynight(qzctl &ctx, bool night, Out &out);
// A switch the day/night callback has not been told of: taken under the lock,
// told once it is released (the callback may call the layer).
struct Notice {
    qzctl_daynight_fn callback = nullptr;
    void *arg = nullptr;
    int night = 0;
    void take(qzctl &ctx);
    void tell() const
    {
        if (callback != nullptr)
            callback(arg, night);
    }
};

// Settings files (settings.cpp).
Result save_file(qzctl &ctx, const char *path, Out &out);
Result load_file(qzctl &ctx, const char *path, Out &out);
void render_settings(qzctl &ctx, Out &out);

} // namespace qzctl_impl

#endif // QZADV_CTL_INTERNAL_H
