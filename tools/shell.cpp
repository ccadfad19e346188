// SPDX-License-Identifier: MIT
// isp-shell's command loop and dispatch.
#include "shell.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

#include "demo_script.h"

namespace isp_shell {

namespace {

// Lines reach run_line from run_stream, from run_demo or straight from -c; it cuts them at ';' and
// hands the pieces to run_command. That tries the shell's own words first, then the simulator's
// hooks, and sends what is left through layer() to the backend's exec. Success or failure travels
// back up as a bool, which run_line and run_stream weigh against keep_going, while sh.quit ends
// the loops of both. sh.source and sh.line must be set before a line runs, since complain() builds
// its prefix from them.
constexpr int kMaxArgs = 8;

// The shell's own commands; everything else is the text form's.
struct OwnCommand {
    const char *name;
    const char *form;
    const char *summary;
};
const OwnCommand kOwn[] = {
    {"quit", "quit", "leave the shell"},
};

// Splits a copy of `command` into words at blanks.
int split(char *command, char **argv)
{
    int argc = 0;
    for (char *p = strtok(command, " \t\r\n"); p != nullptr; p = strtok(nullptr, " \t\r\n")) {
        // The ninth word is counted but not stored: the caller gets 9 with just argv[0] to argv[7]
        // set, so argc has to be checked before argv is indexed.
        if (argc == kMaxArgs)
            return kMaxArgs + 1;
        argv[argc++] = p;
    }
    return argc;
}

// Runs a command of the text form; `help`: one the layer answers without a backend too.
bool layer(Shell &sh, const char *command, bool help = false)
{
    static char reply[64 * 1024];
    int32_t code = 0;
    // Help falls back to the offline backend when no layer is open; other commands keep the empty
    // backend and are refused below with sh.no_backend.
    const Backend &to = sh.backend.exec != nullptr || !help ? sh.backend : sh.offline;
    if (to.exec == nullptr) {
        complain(sh, "%s", sh.no_backend);
        return false;
    }
    const qzctl_status s = to.exec(to.self, command, reply, sizeof reply, &code);
    if (s == QZCTL_OK || s == QZCTL_TRUNCATED) {
        if (reply[0] != '\0')
            printf("%s\n", reply);
        if (s == QZCTL_TRUNCATED)
            complain(sh, "the reply was cut short");
        return true;
    }
    complain(sh, "%s", reply[0] != '\0' ? reply : status_word(s));
    return false;
}

void help(Shell &sh, const char *word)
{
    if (word == nullptr) {
        printf("Commands, one a line or separated by ';'; '#' starts a comment:\n");
        layer(sh, "help", true);
        for (const OwnCommand &c : kOwn)
            printf("  %-40s %s\n", c.form, c.summary);
        if (sh.sim != nullptr)
            sh.sim->help(stdout, nullptr);
    }
}

bool run_command(Shell &sh, char *command)
{
    // split() writes NULs into what it parses, so it works on a copy; layer() needs `command`
    // whole. argv points into this copy and is good until run_command returns.
    char copy[QZCTL_LINE_MAX];
    snprintf(copy, sizeof copy, "%s", command);
    char *argv[kMaxArgs + 1];
    const int argc = split(copy, argv);
    if (argc == 0)
        return true;
    if (strcmp(argv[0], "quit") == 0) {
        if (argc != 1) {
            complain(sh, "quit: expected 'quit'");
            return false;
        }
        sh.quit = true;
        return true;
    }
    // help returns before the hooks further down, so asking for it leaves the simulator's journal
    // as it was. With more than two words it is passed on like a command of the text form.
    if (strcmp(argv[0], "help") == 0 && argc <= 2) {
        if (argc == 1) {
            help(sh, nullptr);
            return true;
        }
        for (const OwnCommand &c : kOwn) {
            if (strcmp(argv[1], c.name) == 0) {
                printf("%s: %s\n", c.form, c.summary);
                return true;
            }
        }
        if (sh.sim != nullptr && sh.sim->help(stdout, argv[1]))
            return true;
        return layer(sh, command, true);
    }
    if (sh.sim != nullptr) {
        bool ok = false;
        if (sh.sim->command(sh, argc, argv, ok))
            return ok;
    } else {
        for (const char *const *c = kSimulatorCommands; *c != nullptr; ++c) {
            if (strcmp(argv[0], *c) == 0) {
                complain(sh,
                         "%s: a simulator command; with --connect the shell talks to a running application, "
                         "which has none",
                         argv[0]);
                return false;
            }
        }
    }
    // The hooks bracket the call: before() clears the journal and, in the demo, records the state
    // that after() compares with. after() runs for a failed command too.
    if (sh.sim != nullptr)
        sh.sim->before(sh);
    const bool ok = layer(sh, command);
    if (sh.sim != nullptr)
        sh.sim->after(sh);
    return ok;
}

} // namespace

// The null ends the walk in run_command. A name missing here would be sent to the application
// under --connect instead of being refused with the reason.
const char *const kSimulatorCommands[] = {"sensor", "version", "dump",  "journal", "fault",
                                          "sim",    "clock",   "reset", "step",    nullptr};

const char *status_word(qzctl_status s)
{
    static const char *const kWords[] = {"ok", "refused", "failed", "truncated", "busy", "nomem", "io"};
    // The status is the index, so the words must stand in the enum's order; the unsigned cast
    // turns a negative value into a large one, which gives "?".
    return static_cast<unsigned>(s) < sizeof kWords / sizeof kWords[0] ? kWords[s] : "?";
}

void complain(const Shell &sh, const char *fmt, ...)
{
    fflush(stdout); // the lines keep their order on a terminal
    if (sh.line > 0)
        fprintf(stderr, "%s:%u: ", sh.source, sh.line);
    else
        fprintf(stderr, "isp-shell: ");
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
}

bool run_line(Shell &sh, const char *line, bool keep_going, bool c_option)
{
    char text[QZCTL_LINE_MAX];
    if (strlen(line) >= sizeof text) {
        complain(sh, "the line is longer than %u bytes", static_cast<unsigned>(sizeof text - 1));
        return false;
    }
    snprintf(text, sizeof text, "%s", line);
    // In a script 'a # b; c' runs a alone, so the comment goes before the line is split. With -c
    // the cut is made per command below, and the same text runs a and c.
    if (!c_option) // a comment runs to the end of the line
        if (char *hash = strchr(text, '#'))
            *hash = '\0';
    bool all_ok = true;
    for (char *command = text; command != nullptr && !sh.quit;) {
        char *semicolon = strchr(command, ';');
        if (semicolon != nullptr)
            *semicolon = '\0';
        if (c_option) // with -c, to the next ';'
            if (char *hash = strchr(command, '#'))
                *hash = '\0';
        const bool ok = run_command(sh, command);
        fflush(stdout);
        all_ok = all_ok && ok;
        if (!ok && !keep_going)
            return false;
        command = semicolon != nullptr ? semicolon + 1 : nullptr;
    }
    return all_ok;
}

namespace {

enum class Got { kLine, kEnd, kTooLong };

// One line of `in` without its newline, into `line` (QZCTL_LINE_MAX bytes
// with its NUL); `len` its length, which may hold NUL bytes.
Got get_line(FILE *in, char (&line)[QZCTL_LINE_MAX], size_t &len)
{
    len = 0;
    for (int c; (c = getc(in)) != EOF;) {
        if (c == '\n') {
            line[len] = '\0';
            return Got::kLine;
        }
        // The newline is tested first, so a line of exactly QZCTL_LINE_MAX - 1 bytes still fits.
        // One byte more is read and dropped, and `line` is left without its NUL.
        if (len == sizeof line - 1)
            return Got::kTooLong;
        line[len++] = static_cast<char>(c);
    }
    line[len] = '\0';
    // A last line without a newline is still a line. A read error ends here as the end of the file
    // does; run_stream tells them apart with ferror().
    return len > 0 ? Got::kLine : Got::kEnd;
}

} // namespace

int run_stream(Shell &sh, FILE *in, const char *name, bool interactive, bool keep_going)
{
    sh.source = name;
    sh.line = 0;
    char line[QZCTL_LINE_MAX];
    bool failed = false;
    for (;;) {
        if (interactive) {
            printf("isp> ");
            fflush(stdout);
        }
        size_t len = 0;
        const Got got = get_line(in, line, len);
        if (got == Got::kEnd)
            break;
        ++sh.line;
        if (got == Got::kTooLong) {
            // The rest of it cannot be told from the next line's start: the script stops here.
            complain(sh, "the line is longer than %d bytes; the rest of %s is not run", QZCTL_LINE_MAX - 1, name);
            failed = true;
            break;
        }
        bool ok = false;
        // The string functions would stop at the NUL and run half a line, so the line is refused
        // whole.
        if (const void *nul = memchr(line, '\0', len))
            complain(sh, "the line holds a NUL byte at offset %u",
                     static_cast<unsigned>(static_cast<const char *>(nul) - line));
        else
            ok = run_line(sh, line, keep_going || interactive, false);
        if (!ok) {
            failed = true;
            if (!keep_going && !interactive)
                break;
        }
        if (sh.quit)
            break;
    }
    if (ferror(in)) {
        complain(sh, "cannot read %s: %s", name, strerror(errno));
        failed = true;
    }
    if (interactive)
        printf("\n");
    return failed && !interactive ? 1 : 0;
}

int run_demo(Shell &sh)
{
    sh.show_changes = true;
    sh.source = "demo.isp";
    printf("A tour of every control against the simulator. After each command, the fields it\n"
           "changed in the ISP's records.\n");
    char line[QZCTL_LINE_MAX];
    sh.line = 0;
    for (const char *p = kDemoScript; *p != '\0';) {
        const char *nl = strchr(p, '\n');
        const size_t n = nl != nullptr ? static_cast<size_t>(nl - p) : strlen(p);
        snprintf(line, sizeof line, "%.*s", static_cast<int>(n), p);
        p += n + (nl != nullptr ? 1 : 0);
        ++sh.line;
        // Skipped lines are counted all the same, so that sh.line matches the script in messages.
        if (line[0] == '#' || line[0] == '\0')
            continue;
        printf("\nisp> %s\n", line);
        fflush(stdout);
        run_line(sh, line, true, false);
    }
    return 0;
}

} // namespace isp_shell
