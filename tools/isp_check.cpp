// SPDX-License-Identifier: MIT
// isp-check: a sensor driver's conformance, in the manner of v4l2-compliance.
// The tool itself never runs the driver's code: loading it and each group of
// checks run in a child process, under a time limit, with the child's stdout
// and stderr in pipes of their own. A driver that crashes, exits or hangs
// fails the test under way, named by the entry being called, and the group's
// other tests count as failed, so the total is the same on every run.
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "isp_check.h"
#include "isp_check_elf.h"

namespace {

struct Options {
    const char *library = nullptr, *symbol = nullptr, *sim = nullptr;
    bool function = false, verbose = false, exit_on_fail = false, warnings_fail = false, trace = false;
    qzctl_check::Settings settings = {32, 256};
    int timeout_s = 5;
};

struct Totals {
    unsigned tests, succeeded, failed, warnings;
    char hung[200];   // an entry that did not return within the limit: a later child calling it is stopped at once
    char slow[8][40]; // the entries reported slow: once in a report
    unsigned slow_count;
};

// How long one call of the driver may take: the library calls its entries
// under the control layer's lock, so every other caller waits meanwhile.
constexpr uint64_t kSlowNoteUs = 5000;  // worth knowing
constexpr uint64_t kSlowWarnUs = 33333; // a frame at 30 fps

void usage(FILE *to)
{
    fputs("usage: isp-check --driver LIBRARY:SYMBOL [--object | --function] [options]\n"
#ifdef QZADV_CHECK_SIM
          "       isp-check --sim full|minimal [options]\n"
#endif
          "  --object               SYMBOL is a SensorIf (the default)\n"
          "  --function             SYMBOL is a function returning a SensorIf *\n"
          "  -v, --verbose          information lines, and the first lines the driver printed\n"
          "  -E, --exit-on-fail     stop at the first group that fails\n"
          "  -W, --warnings-fail    count warnings as failures in the exit status\n"
          "  -L, --ltm-levels N     probe tone-curve levels 0 to N-1 (default 32)\n"
          "  -T, --trace            name every call to the driver\n"
          "      --timeout S        how long loading or a group may take (default 5)\n"
          "      --awb-unity N      the white-balance gain that means 1x (default 256)\n"
          "  -h, --help             this text\n"
          "      --version          the versions\n",
          to);
}

// ---- The child: the driver loaded, one group run, its events down a pipe -----------------

struct ChildFds {
    int events, driver, library;
};
ChildFds child_fds;

void put(const char *text)
{
    size_t len = strlen(text);
    while (len > 0) {
        const ssize_t n = write(child_fds.events, text, len);
        if (n <= 0 && errno != EINTR)
            _exit(111);
        if (n > 0) {
            text += n;
            len -= static_cast<size_t>(n);
        }
    }
}

[[gnu::format(printf, 1, 2)]] void putf(const char *fmt, ...)
{
    char line[700];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    put(line);
}

void send_event(void *, const qzctl_check_event *ev)
{
    switch (ev->kind) {
    case QZCTL_CHECK_GROUP:
        break; // the parent prints the plan's title
    case QZCTL_CHECK_CALL:
        putf("C\t%s\n", ev->text);
        break;
    case QZCTL_CHECK_FINDING:
        putf("F\t%d\t%s\t%u\t%s\n", static_cast<int>(ev->tier), ev->file, ev->line, ev->text);
        break;
    case QZCTL_CHECK_TEST:
        putf("T\t%d\t%s\n", static_cast<int>(ev->result), ev->text);
        break;
    }
}

} // namespace

void isp_check::output_to(Speaker who)
{
    fflush(stdout);
    fflush(stderr);
    const int fd = who == Speaker::driver ? child_fds.driver : child_fds.library;
    dup2(fd, 1);
    dup2(fd, 2);
}

namespace {

// The driver's record, loaded in this child; null after a fail event.
SensorIf *load(const Options &o)
{
#ifdef QZADV_CHECK_SIM
    if (o.sim != nullptr)
        return isp_check::sim_driver(o.sim);
#endif
    putf("C\tdlopen(%s), the driver's constructors\n", o.library);
    // The loader's refusals (a missing library, an unresolved symbol) mean
    // the file is wrong before anything of it ran: "R", not a finding.
    void *handle = dlopen(o.library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        putf("R\t%s\n", dlerror());
        return nullptr;
    }
    dlerror();
    void *symbol = dlsym(handle, o.symbol);
    if (symbol == nullptr) {
        const char *err = dlerror();
        putf("R\t%s\n", err != nullptr ? err : "the symbol is null");
        return nullptr;
    }
    if (!o.function)
        return static_cast<SensorIf *>(symbol);
    putf("C\t%s()\n", o.symbol);
    SensorIf *(*get)(void) = nullptr;
    memcpy(&get, &symbol, sizeof get); // a data pointer to a function pointer: POSIX dlsym's contract
    SensorIf *sensor = get();
    if (sensor == nullptr)
        putf("F\t3\tisp_check.cpp\t%d\t%s() returned a null SensorIf: no entry can be checked\n", __LINE__, o.symbol);
    return sensor;
}

// One AE entry's field, its record zero-filled with room after it (the Info
// block is no check: the groups judge what the driver writes).
template <typename Record> uint32_t ask_ae(const char *entry, int32_t (*fn)(Record *), uint32_t Record::*field)
{
    struct {
        Record record;
        uint8_t room[256];
    } g;
    memset(&g, 0, sizeof g);
    putf("C\t%s\n", entry);
    fn(&g.record);
    return g.record.*field;
}

// What the driver says of itself, for the report's Driver Info block.
void driver_info(const Options &o, const SensorIf *s)
{
    if (s->get_sns_ae_default != nullptr) {
        const uint32_t a = ask_ae("get_sns_ae_default", s->get_sns_ae_default, &SensorAeDefault::again_max);
        putf("I\tagain_max\t%u (%u.%02ux)\n", static_cast<unsigned>(a), static_cast<unsigned>(a / 64),
             static_cast<unsigned>(a % 64 * 100 / 64));
    }
    if (s->get_sns_ae_info != nullptr)
        putf("I\tunits_per_sec\t%u\n",
             static_cast<unsigned>(ask_ae("get_sns_ae_info", s->get_sns_ae_info, &SensorAeInfo::units_per_sec)));
    char list[256] = "";
    size_t len = 0;
    for (int i = 0; i < 4 && s->GetUserSensorAwbGain != nullptr; ++i) {
        putf("C\tGetUserSensorAwbGain(%d)\n", i);
        if (s->GetUserSensorAwbGain(i) != nullptr)
            len += static_cast<size_t>(snprintf(list + len, sizeof list - len, " %d", i));
    }
    putf("I\tpresets\t%s\n", len > 0 ? list + 1 : "none");
    len = 0;
    for (uint32_t l = 0; l < o.settings.ltm_levels && s->get_user_ltm_curve != nullptr && len + 12 < sizeof list; ++l) {
        putf("C\tget_user_ltm_curve(%u)\n", static_cast<unsigned>(l));
        if (s->get_user_ltm_curve(static_cast<int>(l)) != nullptr)
            len += static_cast<size_t>(snprintf(list + len, sizeof list - len, " %u", static_cast<unsigned>(l)));
    }
    putf("I\tlevels\t%s\n", len > 0 ? list + 1 : "none");
    const uint32_t *w = nullptr;
    if (s->get_mirror_flip_table != nullptr) {
        put("C\tget_mirror_flip_table\n");
        w = s->get_mirror_flip_table();
    }
    if (w != nullptr)
        putf("I\torientation\t0x%x 0x%x 0x%x 0x%x\n", static_cast<unsigned>(w[0]), static_cast<unsigned>(w[1]),
             static_cast<unsigned>(w[2]), static_cast<unsigned>(w[3]));
    else
        put("I\torientation\tnone\n");
}

// ---- The groups: the layer's check, the probes that may crash, the round trip -------------

enum class Kind { check, curve_memory, levels, round_trip };

struct Group {
    Kind kind;
    uint32_t index; // Kind::check: the layer's group
    qzctl_check::GroupPlan plan;
    const char *on_death; // why a death in this group matters, or null
};

const char *const kCurveMemoryTests[] = {"curve writes", "curve size"};
const char *const kLevelTests[] = {"levels past the range"};
const char *const kRoundTripTests[] = {"QZAdv_Isp_Init",      "QZAdv_Isp_SetAEMode",        "QZAdv_Isp_SetAwbGain",
                                       "QZAdv_Isp_SetLtmCfg", "QZAdv_Isp_SetMirrorAndflip", "second QZAdv_Isp_Init"};
const qzctl_check::GroupPlan kLoadPlan = {"Loading the driver", nullptr, 1};

unsigned collect_groups(Group *out, unsigned room)
{
    unsigned n = 0;
    for (uint32_t g = 0; g < qzctl_check::groups() && n < room; ++g)
        out[n++] = Group{Kind::check, g, qzctl_check::plan(g), nullptr};
    out[n++] = Group{Kind::curve_memory, 0, {"Curve memory (get_user_ltm_curve)", kCurveMemoryTests, 2}, nullptr};
    out[n++] = Group{Kind::levels,
                     0,
                     {"Levels past the range (get_user_ltm_curve)", kLevelTests, 1},
                     "the driver has no bound on the level: the library passes the user's level through"};
#ifdef QZADV_CHECK_SIM
    out[n++] = Group{Kind::round_trip, 0, {"Library round trip (the simulator)", kRoundTripTests, 6}, nullptr};
#endif
    return n;
}

[[noreturn]] void run_child(const Options &o, const Group *group)
{
    SensorIf *sensor = load(o);
    if (group == nullptr) { // the load test: loaded, then what the driver says of itself
        if (sensor != nullptr) {
            put("L\n");
            driver_info(o, sensor);
        }
    } else if (sensor != nullptr) {
        switch (group->kind) {
        case Kind::check:
            qzctl_check::run(sensor, static_cast<int>(group->index), o.settings, send_event, nullptr, nullptr);
            break;
        case Kind::curve_memory:
            isp_check::curve_memory(sensor, o.settings, send_event, nullptr);
            break;
        case Kind::levels:
            isp_check::levels_past_range(sensor, o.settings, send_event, nullptr);
            break;
        case Kind::round_trip:
#ifdef QZADV_CHECK_SIM
            isp_check::round_trip(sensor, o.settings, send_event, nullptr);
#endif
            break;
        }
    }
    fflush(nullptr);
    put("D\n");
    _exit(0);
}

// ---- The parent: the child's pipes read, the report printed ---------------------------------

const char *const kTiers[] = {"info", "note", "warn", "fail"};
constexpr unsigned kShownLines = 5; // of the driver's own output, with -v

// Lines of one of the child's output pipes: counted, the first few kept.
struct Output {
    unsigned lines;
    char first[kShownLines][160];
    char partial[160];
    size_t partial_len;

    void take(const char *data, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            if (data[i] != '\n') {
                if (partial_len + 1 < sizeof partial)
                    partial[partial_len++] = data[i];
                continue;
            }
            end_line();
        }
    }
    void end_line()
    {
        partial[partial_len] = '\0';
        // Shown in the report: no control character of the driver's reaches the terminal.
        for (size_t i = 0; i < partial_len; ++i)
            if ((static_cast<unsigned char>(partial[i]) < 0x20 && partial[i] != '\t') || partial[i] == 0x7f)
                partial[i] = '?';
        if (lines < kShownLines)
            snprintf(first[lines], sizeof first[lines], "%s", partial);
        ++lines;
        partial_len = 0;
    }
    void finish()
    {
        if (partial_len > 0)
            end_line();
    }
};

// One child's run as the report sees it.
struct Run {
    const Options &o;
    Totals &t;
    const qzctl_check::GroupPlan &plan;
    bool buffered;     // the load child: its findings are printed after the Driver Info block
    char call[200];    // the entry last called
    uint32_t reported; // tests of the plan reported so far
    bool pending_fail; // a fail finding since the last test
    bool loaded, done;
    char info[8][160]; // Driver Info lines, "key\tvalue"
    unsigned info_count;
    char findings[2048]; // the load child's findings, printed later
    size_t findings_len;
    char death[96]; // how the child ended without its report, or empty
    Output driver, library;
    char refused[600];   // the loader refused the file: why
    uint64_t call_start; // when the entry in `call` was called (us), 0 once it returned
    // The quickest call of each entry and argument ("get_user_ltm_curve(2)"):
    // a slow call is slow every time, where a busy machine delays one call
    // now and then.
    struct Timing {
        char call[48];
        uint64_t fastest_us;
    } timings[64];
    unsigned timing_count;
    bool cut; // the child calls an entry that hung before: stopped at once

    // Everything but what it is given starts empty.
    Run(const Options &opts, Totals &totals, const qzctl_check::GroupPlan &p, bool buffer)
        : o(opts), t(totals), plan(p), buffered(buffer), call(), reported(), pending_fail(), loaded(), done(), info(),
          info_count(), findings(), findings_len(), death(), driver(), library(), refused(), call_start(), timings(),
          timing_count(), cut()
    {
    }
};

[[gnu::format(printf, 2, 3)]] void out(Run &r, const char *fmt, ...)
{
    char line[800];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (!r.buffered) {
        fputs(line, stdout);
        return;
    }
    const size_t n = strlen(line);
    if (r.findings_len + n < sizeof r.findings) {
        memcpy(r.findings + r.findings_len, line, n + 1);
        r.findings_len += n;
    }
}

void count_test(Run &r, const char *name, bool failed, const char *how)
{
    ++r.t.tests;
    if (failed)
        ++r.t.failed;
    else
        ++r.t.succeeded;
    out(r, "\ttest %s: %s\n", name, how);
    ++r.reported;
    r.pending_fail = false;
}

// Splits an event line into its tab-separated fields, at most `max`.
int split(char *line, char **fields, int max)
{
    int n = 0;
    for (char *p = line; n < max;) {
        fields[n++] = p;
        char *tab = n < max ? strchr(p, '\t') : nullptr;
        if (tab == nullptr)
            break;
        *tab = '\0';
        p = tab + 1;
    }
    return n;
}

uint64_t now_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The entry last called has returned (the child said something after it):
// its time, kept as its entry's quickest.
void returned(Run &r)
{
    if (r.call_start == 0)
        return;
    const uint64_t us = now_us() - r.call_start;
    r.call_start = 0;
    char call[48]; // the entry and its argument, less ", call 2": the same call again
    const char *again = strstr(r.call, ", call ");
    const size_t n = again != nullptr ? static_cast<size_t>(again - r.call) : strlen(r.call);
    snprintf(call, sizeof call, "%.*s", static_cast<int>(n), r.call);
    unsigned i = 0;
    while (i < r.timing_count && strcmp(r.timings[i].call, call) != 0)
        ++i;
    if (i == r.timing_count) {
        if (i == sizeof r.timings / sizeof r.timings[0])
            return;
        ++r.timing_count;
        memcpy(r.timings[i].call, call, sizeof call);
        r.timings[i].fastest_us = us;
    } else if (us < r.timings[i].fastest_us) {
        r.timings[i].fastest_us = us;
    }
}

// After a group's tests: each entry whose calls took long every time, by its
// slowest argument, a note above a few milliseconds, a warn above a frame at
// 30 fps.
void report_slow(Run &r)
{
    bool told[sizeof r.timings / sizeof r.timings[0]] = {};
    for (unsigned i = 0; i < r.timing_count; ++i) {
        // Loading runs the driver's constructors once, not under the layer's
        // lock: it is no callback, and its time (an emulator's above all) says
        // nothing of the layer's callers.
        if (told[i] || strncmp(r.timings[i].call, "dlopen(", 7) == 0)
            continue;
        const size_t name_len = strcspn(r.timings[i].call, "('");
        unsigned worst = i;
        for (unsigned j = i; j < r.timing_count; ++j) {
            if (strncmp(r.timings[j].call, r.timings[i].call, name_len) != 0 ||
                strcspn(r.timings[j].call, "('") != name_len)
                continue;
            told[j] = true;
            if (r.timings[j].fastest_us > r.timings[worst].fastest_us)
                worst = j;
        }
        const uint64_t us = r.timings[worst].fastest_us;
        if (us <= kSlowNoteUs)
            continue;
        Totals &t = r.t;
        bool before = false;
        for (unsigned k = 0; k < t.slow_count && !before; ++k)
            before = strncmp(t.slow[k], r.timings[i].call, name_len) == 0 && t.slow[k][name_len] == '\0';
        if (before || t.slow_count == sizeof t.slow / sizeof t.slow[0])
            continue;
        snprintf(t.slow[t.slow_count++], sizeof t.slow[0], "%.*s", static_cast<int>(name_len), r.timings[i].call);
        const unsigned ms = static_cast<unsigned>(us / 1000), tenths = static_cast<unsigned>(us / 100 % 10);
        if (us > kSlowWarnUs) {
            ++r.t.warnings;
            out(r,
                "\t\twarn: isp_check.cpp(%d): %s takes %u.%u ms a call, more than a frame at 30 fps (33 ms): the "
                "library calls it under the control layer's lock, so every other caller of the layer waits as long\n",
                __LINE__, r.timings[worst].call, ms, tenths);
        } else {
            out(r, "\t\tnote: %s takes %u.%u ms a call: the control layer's other callers wait as long\n",
                r.timings[worst].call, ms, tenths);
        }
    }
}

void event(Run &r, char *line)
{
    char *f[5] = {};
    const int n = split(line, f, 5);
    returned(r);
    switch (line[0]) {
    case 'C':
        snprintf(r.call, sizeof r.call, "%s", n > 1 ? f[1] : "");
        if (r.o.trace)
            out(r, "\t\ttrace: %s\n", r.call);
        r.call_start = now_us();
        r.cut = r.t.hung[0] != '\0' && strcmp(r.call, r.t.hung) == 0;
        break;
    case 'R':
        snprintf(r.refused, sizeof r.refused, "%s", n > 1 ? f[1] : "");
        break;
    case 'F': {
        if (n < 5)
            break;
        const int tier = atoi(f[1]) & 3;
        if (tier == QZCTL_CHECK_WARN)
            ++r.t.warnings;
        if (tier == QZCTL_CHECK_FAIL)
            r.pending_fail = true;
        // Failures and warnings say where the check is made, as v4l2-compliance does.
        if (tier >= QZCTL_CHECK_WARN)
            out(r, "\t\t%s: %s(%s): %s\n", kTiers[tier], f[2], f[3], f[4]);
        else if (tier == QZCTL_CHECK_NOTE || r.o.verbose)
            out(r, "\t\t%s: %s\n", kTiers[tier], f[4]);
        break;
    }
    case 'T': {
        if (n < 3)
            break;
        const int result = atoi(f[1]);
        const bool failed = result == QZCTL_CHECK_FAILED || r.pending_fail;
        count_test(r, f[2], failed,
                   failed                                ? "FAIL"
                   : result == QZCTL_CHECK_NOT_SUPPORTED ? "OK (Not Supported)"
                                                         : "OK");
        break;
    }
    case 'L':
        r.loaded = true;
        break;
    case 'I':
        if (n >= 3 && r.info_count < 8)
            snprintf(r.info[r.info_count++], sizeof r.info[0], "%s\t%s", f[1], f[2]);
        break;
    case 'D':
        r.done = true;
        break;
    default:
        break;
    }
}

// Runs the load test (group null) or one group in a child, reading its three
// pipes until it ends or the limit passes.
void run_child_and_read(Run &r, const Group *group)
{
    int ev[2], drv[2], lib[2];
    if (pipe(ev) != 0 || pipe(drv) != 0 || pipe(lib) != 0) {
        perror("isp-check: pipe");
        exit(2);
    }
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        perror("isp-check: fork");
        exit(2);
    }
    if (pid == 0) {
        close(ev[0]);
        close(drv[0]);
        close(lib[0]);
        child_fds = ChildFds{ev[1], drv[1], lib[1]};
        isp_check::output_to(isp_check::Speaker::driver);
        setvbuf(stdout, nullptr, _IOLBF, 0); // a line at a time: nothing held back when the driver dies
        run_child(r.o, group);
    }
    close(ev[1]);
    close(drv[1]);
    close(lib[1]);
    char buf[8192], output[4096];
    size_t len = 0;
    bool timed_out = false;
    const uint64_t deadline = now_us() / 1000u + static_cast<uint64_t>(r.o.timeout_s) * 1000u;
    struct pollfd pfd[3] = {{ev[0], POLLIN, 0}, {drv[0], POLLIN, 0}, {lib[0], POLLIN, 0}};
    for (int open = 3; open > 0;) {
        const uint64_t now = now_us() / 1000u;
        if (now >= deadline) {
            timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(pfd, 3, static_cast<int>(deadline - now)) <= 0)
            continue;
        for (int i = 0; i < 3; ++i) {
            if (pfd[i].fd < 0 || pfd[i].revents == 0)
                continue;
            // The events keep a partial line in `buf`; the output pipes are read apart.
            char *into = i == 0 ? buf + len : output;
            const size_t room = i == 0 ? sizeof buf - 1 - len : sizeof output;
            const ssize_t n = read(pfd[i].fd, into, room);
            if (n <= 0) {
                close(pfd[i].fd);
                pfd[i].fd = -1;
                --open;
                continue;
            }
            if (i > 0) {
                (i == 1 ? r.driver : r.library).take(output, static_cast<size_t>(n));
                continue;
            }
            len += static_cast<size_t>(n);
            buf[len] = '\0';
            char *start = buf;
            for (char *nl; (nl = strchr(start, '\n')) != nullptr; start = nl + 1) {
                *nl = '\0';
                event(r, start);
            }
            len = strlen(start);
            memmove(buf, start, len + 1);
        }
        if (r.cut) { // it hung before: no second wait for it
            kill(pid, SIGKILL);
            break;
        }
    }
    for (const pollfd &p : pfd)
        if (p.fd >= 0)
            close(p.fd);
    r.driver.finish();
    r.library.finish();
    int status = 0;
    waitpid(pid, &status, 0);
    if (r.done)
        return;
    // The child ended without its report: the entry last called is the culprit.
    if (r.cut) {
        snprintf(r.death, sizeof r.death, "did not return (it hung for %d s before: not waited for again)",
                 r.o.timeout_s);
    } else if (timed_out) {
        snprintf(r.death, sizeof r.death, "did not return within %d s", r.o.timeout_s);
        if (r.call[0] != '\0')
            snprintf(r.t.hung, sizeof r.t.hung, "%s", r.call);
    } else if (WIFSIGNALED(status))
        snprintf(r.death, sizeof r.death, "died of signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    else
        snprintf(r.death, sizeof r.death, "exited with status %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// The fail line of a child that ended without its report.
void report_death(Run &r, const char *hint)
{
    out(r, "\t\tfail: isp_check.cpp(%d): the check %s while calling %s%s%s\n", __LINE__, r.death,
        r.call[0] != '\0' ? r.call : "the driver", hint != nullptr ? ": " : "", hint != nullptr ? hint : "");
    r.pending_fail = true;
}

// The plan's tests the child did not report: the one under way failed, the
// others were not run; both count as failed.
void count_unreported(Run &r)
{
    for (bool first = true; r.reported < r.plan.count; first = false)
        count_test(r, r.plan.tests[r.reported], true, first && r.pending_fail ? "FAIL" : "FAIL (not run)");
}

// What the driver (and, with -v, the library) printed, after the group's tests.
void print_output(const Run &r)
{
    if (r.driver.lines > 0) {
        printf("\t\tnote: the driver printed %u line%s on stdout or stderr%s\n", r.driver.lines,
               r.driver.lines == 1 ? "" : "s", r.o.verbose ? ", the first:" : " (-v shows the first)");
        for (unsigned i = 0; r.o.verbose && i < r.driver.lines && i < kShownLines; ++i)
            printf("\t\t  driver| %s\n", r.driver.first[i]);
    }
    if (r.o.verbose && r.library.lines > 0) {
        printf("\t\tinfo: the library printed %u line%s, the first:\n", r.library.lines,
               r.library.lines == 1 ? "" : "s");
        for (unsigned i = 0; i < r.library.lines && i < kShownLines; ++i)
            printf("\t\t  library| %s\n", r.library.first[i]);
    }
}

// The load test, then the Driver Info block, after the report's first line:
// 1 when the driver loaded, 0 when not, -1 when the loader refused the file
// (one error line, and nothing else is printed).
int load_test(const Options &o, const isp_check::ElfFile *elf, const char *name, Totals &t)
{
    Run r(o, t, kLoadPlan, true);
    // Its entries are called once each: the groups time them.
    run_child_and_read(r, nullptr);
    if (r.refused[0] != '\0') {
        fprintf(stderr, "isp-check: cannot load %s: %s\n", o.library, r.refused);
        return -1;
    }
    printf("isp-check SDK %s (libqzadv_isp %s, libqzadv_isp_ctl %s) for sensor %s%s\n", QZADV_ISP_VERSION,
           QZADV_ISP_VERSION, QZADV_ISP_CTL_VERSION, name, o.sim != nullptr ? " (simulated)" : "");
    printf("\nDriver Info:\n");
    if (o.sim != nullptr) {
        printf("\t%-14s: the simulator's %s driver\n", "Symbol", o.sim);
    } else {
        printf("\t%-14s: %s (%s)\n", "Symbol", o.symbol,
               o.function ? "a function returning a SensorIf *" : "a SensorIf");
        printf("\t%-14s: %s\n", "File", o.library);
        char what[64] = "unread";
        if (elf != nullptr)
            elf->describe(what, sizeof what);
        printf("\t%-14s: %s\n", "ELF", what);
    }
    for (unsigned i = 0; i < r.info_count; ++i) {
        char *tab = strchr(r.info[i], '\t');
        *tab = '\0';
        printf("\t%-14s: %s\n", r.info[i], tab + 1);
    }
    // Loaded, then lost while describing itself: the groups below find why.
    if (r.loaded && r.death[0] != '\0')
        printf("\t(the driver %s while answering %s)\n", r.death, r.call);
    printf("\n%s:\n", kLoadPlan.title);
    r.buffered = false;
    fputs(r.findings, stdout);
    if (!r.loaded && r.death[0] != '\0')
        report_death(r, nullptr);
    count_test(r, "load", !r.loaded, r.loaded ? "OK" : "FAIL");
    print_output(r);
    return r.loaded ? 1 : 0;
}

// One group in its child; false when a test of it failed.
bool run_group(const Options &o, const Group &g, bool loaded, Totals &t)
{
    printf("\n%s:\n", g.plan.title);
    Run r(o, t, g.plan, false);
    const unsigned failed_before = t.failed;
    if (loaded)
        run_child_and_read(r, &g);
    if (r.death[0] != '\0')
        report_death(r, g.on_death);
    count_unreported(r);
    report_slow(r);
    print_output(r);
    return t.failed == failed_before;
}

bool parse_number(const char *s, long lo, long hi, long &v)
{
    char *end = nullptr;
    errno = 0;
    v = strtol(s, &end, 10);
    return errno == 0 && end != s && *end == '\0' && v >= lo && v <= hi;
}

enum LongOnly { kObject = 256, kFunction, kSim, kDriver, kTimeout, kAwbUnity, kVersion };

// Parses the command line; -1 to go on, else the exit status.
int parse(int argc, char **argv, Options &o, const char *&driver)
{
    static const struct option kLong[] = {{"driver", required_argument, nullptr, kDriver},
                                          {"object", no_argument, nullptr, kObject},
                                          {"function", no_argument, nullptr, kFunction},
                                          {"sim", required_argument, nullptr, kSim},
                                          {"verbose", no_argument, nullptr, 'v'},
                                          {"exit-on-fail", no_argument, nullptr, 'E'},
                                          {"warnings-fail", no_argument, nullptr, 'W'},
                                          {"ltm-levels", required_argument, nullptr, 'L'},
                                          {"trace", no_argument, nullptr, 'T'},
                                          {"timeout", required_argument, nullptr, kTimeout},
                                          {"awb-unity", required_argument, nullptr, kAwbUnity},
                                          {"help", no_argument, nullptr, 'h'},
                                          {"version", no_argument, nullptr, kVersion},
                                          {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "+vEWL:Th", kLong, nullptr)) != -1;) {
        long v = 0;
        switch (c) {
        case kDriver:
            driver = optarg;
            break;
        case kObject:
            o.function = false;
            break;
        case kFunction:
            o.function = true;
            break;
        case kSim:
#ifdef QZADV_CHECK_SIM
            if (strcmp(optarg, "full") == 0 || strcmp(optarg, "minimal") == 0) {
                o.sim = optarg;
                break;
            }
            fprintf(stderr, "isp-check: --sim takes full or minimal, not '%s'\n", optarg);
#else
            fprintf(stderr, "isp-check: this build has no simulator; --sim is for the PC's build\n");
#endif
            return 2;
        case 'v':
            o.verbose = true;
            break;
        case 'E':
            o.exit_on_fail = true;
            break;
        case 'W':
            o.warnings_fail = true;
            break;
        case 'T':
            // -T was the time limit before it named every call: a number after it is the old use.
            if (optind < argc && parse_number(argv[optind], 0, 1000000, v)) {
                fprintf(stderr, "isp-check: -T is --trace now; the time limit is --timeout %s\n", argv[optind]);
                return 2;
            }
            o.trace = true;
            break;
        case 'L':
        case kTimeout:
        case kAwbUnity: {
            const long hi = c == 'L' ? 256 : c == kTimeout ? 3600 : 65535;
            if (!parse_number(optarg, 1, hi, v)) {
                fprintf(stderr, "isp-check: %s takes a number from 1 to %ld, not '%s'\n",
                        c == 'L'        ? "-L"
                        : c == kTimeout ? "--timeout"
                                        : "--awb-unity",
                        hi, optarg);
                return 2;
            }
            if (c == 'L')
                o.settings.ltm_levels = static_cast<uint32_t>(v);
            else if (c == kTimeout)
                o.timeout_s = static_cast<int>(v);
            else
                o.settings.awb_unity = static_cast<uint32_t>(v);
            break;
        }
        case kVersion:
            printf("isp-check %s (libqzadv_isp %s, libqzadv_isp_ctl %s)\n", QZADV_ISP_VERSION, QZADV_ISP_VERSION,
                   QZADV_ISP_CTL_VERSION);
            return 0;
        case 'h':
            usage(stdout);
            return 0;
        default:
            fprintf(stderr, "isp-check: unknown or incomplete argument '%s'\n", argv[optind - 1]);
            usage(stderr);
            return 2;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "isp-check: unknown argument '%s'\n", argv[optind]);
        usage(stderr);
        return 2;
    }
    if ((driver == nullptr) == (o.sim == nullptr)) {
        fprintf(stderr, "isp-check: one of --driver LIBRARY:SYMBOL%s\n",
#ifdef QZADV_CHECK_SIM
                " and --sim full|minimal"
#else
                ""
#endif
        );
        usage(stderr);
        return 2;
    }
    return -1;
}

// What the file says before any of it runs: that this process can load it,
// and that SYMBOL is exported and of the kind the options say. Exit status 2 otherwise.
int inspect(const Options &o, isp_check::ElfFile &elf, bool &have_elf)
{
    have_elf = false;
    if (strchr(o.library, '/') == nullptr)
        return -1; // found through the library path by dlopen: the load test says what it finds
    if (!elf.read(o.library)) {
        fprintf(stderr, "isp-check: cannot load %s: %s\n", o.library, elf.why());
        return 2;
    }
    char why[200];
    elf.mismatch(why, sizeof why);
    if (why[0] != '\0') {
        fprintf(stderr, "isp-check: cannot load %s: %s; build the driver with the same toolchain as the tool\n",
                o.library, why);
        return 2;
    }
    have_elf = true;
    isp_check::Symbol sym{};
    if (!elf.find(o.symbol, sym)) {
        fprintf(stderr, "isp-check: %s has no symbol %s\n", o.library, o.symbol);
        return 2;
    }
    if (!sym.exported) {
        fprintf(stderr,
                "isp-check: %s defines %s but does not export it (static, or hidden): the library is given it by "
                "dlsym, so give it external linkage and default visibility\n",
                o.library, o.symbol);
        return 2;
    }
    if (sym.type == STT_FUNC && !o.function) {
        fprintf(stderr, "isp-check: %s is a function: use --function\n", o.symbol);
        return 2;
    }
    if (sym.type == STT_OBJECT && o.function) {
        fprintf(stderr, "isp-check: %s is an object, a SensorIf: use --object\n", o.symbol);
        return 2;
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    const char *driver = nullptr;
    const int parsed = parse(argc, argv, o, driver);
    if (parsed >= 0)
        return parsed;
    char library[4096];
    isp_check::ElfFile elf;
    bool have_elf = false;
    const char *name = o.sim;
    if (driver != nullptr) {
        const char *colon = strrchr(driver, ':');
        if (colon == nullptr || colon == driver || colon[1] == '\0' ||
            static_cast<size_t>(colon - driver) >= sizeof library) {
            fprintf(stderr, "isp-check: --driver takes LIBRARY:SYMBOL, not '%s'\n", driver);
            return 2;
        }
        memcpy(library, driver, static_cast<size_t>(colon - driver));
        library[colon - driver] = '\0';
        o.library = library;
        o.symbol = colon + 1;
        name = o.symbol;
        const int rc = inspect(o, elf, have_elf);
        if (rc >= 0)
            return rc;
    }
    Totals t = {};
    const int load = load_test(o, have_elf ? &elf : nullptr, name, t);
    if (load < 0)
        return 2; // the file is wrong before anything of it runs
    const bool loaded = load > 0;
    Group groups[16];
    const unsigned count = collect_groups(groups, 16);
    // After a failed load no group runs, and every test counts as failed, -E or not.
    for (unsigned g = 0; g < count; ++g)
        if (!run_group(o, groups[g], loaded, t) && o.exit_on_fail && loaded)
            break;
    printf("\nTotal for sensor %s: %u, Succeeded: %u, Failed: %u, Warnings: %u\n", name, t.tests, t.succeeded, t.failed,
           t.warnings);
    return t.failed > 0 || (o.warnings_fail && t.warnings > 0) ? 1 : 0;
}
