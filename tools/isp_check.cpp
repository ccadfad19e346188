// isp-check: a sensor driver's conformance, in the manner of v4l2-compliance.
// Each group of checks runs in a child process: a driver that crashes, exits
// or hangs in an entry fails that group, named by the entry being called.
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "isp_check.h"

namespace {

struct Options {
    const char *library = nullptr, *symbol = nullptr, *sim = nullptr;
    bool function = false, verbose = false, stop_at_failure = false, warnings_fail = false;
    uint32_t ltm_levels = 32;
    int timeout_s = 5;
};

struct Totals {
    unsigned tests, succeeded, failed, warnings;
};

void usage(FILE *to)
{
    fputs("usage: isp-check --driver LIBRARY:SYMBOL [--object | --function] [options]\n"
#ifdef QZADV_CHECK_SIM
          "       isp-check --sim full|minimal [options]\n"
#endif
          "  --object      SYMBOL is a SensorIf (the default)\n"
          "  --function    SYMBOL is a function returning a SensorIf *\n"
          "  -v            information lines too\n"
          "  -E            stop at the first failure\n"
          "  -W            count warnings as failures\n"
          "  -L N          probe tone-curve levels 0 to N-1 (default 32)\n"
          "  -T SECONDS    how long a group may take (default 5)\n",
          to);
}

// ---- The child: one group, its events down a pipe, a line each -----------------------

struct Child {
    int fd;
};

void put(int fd, const char *text)
{
    size_t len = strlen(text);
    while (len > 0) {
        const ssize_t n = write(fd, text, len);
        if (n <= 0 && errno != EINTR)
            _exit(111);
        if (n > 0) {
            text += n;
            len -= static_cast<size_t>(n);
        }
    }
}

void send_event(void *arg, const qzctl_check_event *ev)
{
    const int fd = static_cast<Child *>(arg)->fd;
    char line[640];
    switch (ev->kind) {
    case QZCTL_CHECK_GROUP:
        snprintf(line, sizeof line, "G\t%s\n", ev->text);
        break;
    case QZCTL_CHECK_CALL:
        snprintf(line, sizeof line, "C\t%s\n", ev->text);
        break;
    case QZCTL_CHECK_FINDING:
        snprintf(line, sizeof line, "F\t%d\t%s\t%u\t%s\n", static_cast<int>(ev->tier), ev->file, ev->line, ev->text);
        break;
    case QZCTL_CHECK_TEST:
        snprintf(line, sizeof line, "T\t%d\t%s\n", static_cast<int>(ev->result), ev->text);
        break;
    }
    put(fd, line);
}

SensorIf *resolve(const Options &o, void *symbol, Child &child)
{
#ifdef QZADV_CHECK_SIM
    if (o.sim != nullptr)
        return isp_check::sim_driver(o.sim);
#endif
    if (!o.function)
        return static_cast<SensorIf *>(symbol);
    char what[160];
    snprintf(what, sizeof what, "C\t%s()\n", o.symbol);
    put(child.fd, what);
    SensorIf *(*get)(void) = nullptr;
    memcpy(&get, &symbol, sizeof get); // a data pointer to a function pointer: POSIX dlsym's contract
    return get();
}

[[noreturn]] void run_child(const Options &o, void *symbol, uint32_t group, int fd)
{
    Child child{fd};
    if (!o.verbose) { // what the driver or the library prints stays out of the report
        FILE *null = freopen("/dev/null", "w", stdout);
        (void)null;
    }
    SensorIf *sensor = resolve(o, symbol, child);
    if (sensor == nullptr) {
        put(fd, "F\t3\tisp_check.cpp\t0\tthe function returned a null SensorIf\n");
    } else if (group < qzctl_check_groups()) {
        qzctl_check_sensor(sensor, static_cast<int>(group), o.ltm_levels, send_event, &child, nullptr);
    } else {
#ifdef QZADV_CHECK_SIM
        isp_check::round_trip(sensor, o.ltm_levels, send_event, &child);
#endif
    }
    put(fd, "D\n");
    _exit(0);
}

// ---- The parent: the report -------------------------------------------------------------

const char *const kTiers[] = {"info", "note", "warn", "fail"};

// Prints one event line of the child's; `test` keeps the entry last called.
void print_event(char *line, const Options &o, Totals &t, char *call, size_t call_size, bool &in_test)
{
    char *fields[5] = {};
    int n = 0;
    for (char *p = line; n < 5;) {
        fields[n++] = p;
        char *tab = n < 5 ? strchr(p, '\t') : nullptr;
        if (tab == nullptr)
            break;
        *tab = '\0';
        p = tab + 1;
    }
    switch (line[0]) {
    case 'G':
        printf("\n%s:\n", fields[1]);
        break;
    case 'C':
        snprintf(call, call_size, "%s", fields[1]);
        in_test = true;
        break;
    case 'F': {
        const int tier = atoi(fields[1]);
        if (tier == QZCTL_CHECK_WARN)
            ++t.warnings;
        // Failures and warnings say where the check is made, as v4l2-compliance does.
        if (tier >= QZCTL_CHECK_WARN)
            printf("\t\t%s: %s(%s): %s\n", kTiers[tier & 3], fields[2], fields[3], fields[4]);
        else if (tier == QZCTL_CHECK_NOTE || o.verbose)
            printf("\t\t%s: %s\n", kTiers[tier & 3], fields[4]);
        break;
    }
    case 'T': {
        const int result = atoi(fields[1]);
        ++t.tests;
        if (result == QZCTL_CHECK_FAILED)
            ++t.failed;
        else
            ++t.succeeded;
        printf("\ttest %s: %s\n", fields[2],
               result == QZCTL_CHECK_OK              ? "OK"
               : result == QZCTL_CHECK_NOT_SUPPORTED ? "OK (Not Supported)"
                                                     : "FAIL");
        in_test = false;
        break;
    }
    default:
        break;
    }
}

uint64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Runs one group in a child; false when it failed.
bool run_group(const Options &o, void *symbol, uint32_t group, Totals &t)
{
    int p[2];
    if (pipe(p) != 0) {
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
        close(p[0]);
        run_child(o, symbol, group, p[1]);
    }
    close(p[1]);
    const unsigned failed_before = t.failed;
    char buf[8192];
    size_t len = 0;
    char call[160] = "the driver";
    bool done = false, in_test = false, timed_out = false;
    const uint64_t deadline = now_ms() + static_cast<uint64_t>(o.timeout_s) * 1000u;
    for (;;) {
        const uint64_t now = now_ms();
        if (now >= deadline) {
            timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd pfd = {p[0], POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(deadline - now)) <= 0)
            continue;
        const ssize_t n = read(p[0], buf + len, sizeof buf - 1 - len);
        if (n <= 0)
            break;
        len += static_cast<size_t>(n);
        buf[len] = '\0';
        char *start = buf;
        for (char *nl; (nl = strchr(start, '\n')) != nullptr; start = nl + 1) {
            *nl = '\0';
            if (start[0] == 'D')
                done = true;
            else
                print_event(start, o, t, call, sizeof call, in_test);
        }
        len = strlen(start);
        memmove(buf, start, len + 1);
    }
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!done) {
        // The child ended without its report: the entry last called is the culprit.
        char why[96];
        if (timed_out)
            snprintf(why, sizeof why, "took more than %d s", o.timeout_s);
        else if (WIFSIGNALED(status))
            snprintf(why, sizeof why, "died of signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
        else
            snprintf(why, sizeof why, "exited with status %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        printf("\t\tfail: isp_check.cpp(%d): the check %s while calling %s\n", __LINE__, why, call);
        char name[160];
        snprintf(name, sizeof name, "%s", call);
        if (char *paren = strchr(name, '('))
            *paren = '\0';
        ++t.tests;
        ++t.failed;
        printf("\ttest %s: FAIL\n", name);
    }
    return t.failed == failed_before;
}

bool parse_number(const char *s, long lo, long hi, long &v)
{
    char *end = nullptr;
    errno = 0;
    v = strtol(s, &end, 10);
    return errno == 0 && end != s && *end == '\0' && v >= lo && v <= hi;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    const char *driver = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        long v = 0;
        if (strcmp(a, "--driver") == 0 && i + 1 < argc) {
            driver = argv[++i];
        } else if (strcmp(a, "--object") == 0) {
            o.function = false;
        } else if (strcmp(a, "--function") == 0) {
            o.function = true;
#ifdef QZADV_CHECK_SIM
        } else if (strcmp(a, "--sim") == 0 && i + 1 < argc) {
            o.sim = argv[++i];
            if (strcmp(o.sim, "full") != 0 && strcmp(o.sim, "minimal") != 0) {
                fprintf(stderr, "isp-check: --sim takes full or minimal, not '%s'\n", o.sim);
                return 2;
            }
#endif
        } else if (strcmp(a, "-v") == 0) {
            o.verbose = true;
        } else if (strcmp(a, "-E") == 0) {
            o.stop_at_failure = true;
        } else if (strcmp(a, "-W") == 0) {
            o.warnings_fail = true;
        } else if (strcmp(a, "-L") == 0 && i + 1 < argc && parse_number(argv[i + 1], 1, 256, v)) {
            o.ltm_levels = static_cast<uint32_t>(v);
            ++i;
        } else if (strcmp(a, "-T") == 0 && i + 1 < argc && parse_number(argv[i + 1], 1, 3600, v)) {
            o.timeout_s = static_cast<int>(v);
            ++i;
        } else if (strcmp(a, "--version") == 0) {
            printf("isp-check %s\n", QZADV_ISP_VERSION);
            return 0;
        } else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
            usage(stdout);
            return 0;
        } else {
            fprintf(stderr, "isp-check: unknown or incomplete argument '%s'\n", a);
            usage(stderr);
            return 2;
        }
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
    void *symbol = nullptr;
    const char *name = o.sim;
    char library[4096];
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
        void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            fprintf(stderr, "isp-check: cannot load %s: %s\n", library, dlerror());
            return 2;
        }
        dlerror();
        symbol = dlsym(handle, o.symbol);
        if (symbol == nullptr) {
            const char *err = dlerror();
            fprintf(stderr, "isp-check: %s has no %s: %s\n", library, o.symbol, err != nullptr ? err : "it is null");
            return 2;
        }
    }
    printf("isp-check %s (libqzadv_isp %s, libqzadv_isp_ctl %s), sensor %s%s%s\n", QZADV_ISP_VERSION, QZADV_ISP_VERSION,
           QZADV_ISP_CTL_VERSION, name, o.library != nullptr ? " in " : " (simulated)",
           o.library != nullptr ? o.library : "");
    Totals t = {};
    uint32_t groups = qzctl_check_groups();
#ifdef QZADV_CHECK_SIM
    ++groups; // the library round trip, over the simulator
#endif
    for (uint32_t g = 0; g < groups; ++g)
        if (!run_group(o, symbol, g, t) && o.stop_at_failure)
            break;
    printf("\nTotal for sensor %s: %u, Succeeded: %u, Failed: %u, Warnings: %u\n", name, t.tests, t.succeeded, t.failed,
           t.warnings);
    return t.failed > 0 || (o.warnings_fail && t.warnings > 0) ? 1 : 0;
}
