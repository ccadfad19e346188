// SPDX-License-Identifier: MIT
// isp-shell: the control layer's commands by hand or by script, against the
// simulator on a development host, or sent to a running application's
// control socket (--connect), which is all the board's build does.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell.h"
#ifdef QZADV_SHELL_SIM
#include "shell_sim.h"
#endif

namespace {

// Turns the command line into one run of the shell. main reads the arguments, fills a single
// Shell, attaches it to either the control socket or the simulator, and then runs the demo, the -c
// text, a file or standard input. The simulator's close hook runs before finish() flushes the
// output and settles the exit status. That status is 0 for success, 1 for a failed command or lost
// output, and 2 for bad arguments or a set-up that could not be made.
void usage(FILE *to)
{
    fputs("usage: isp-shell [--connect SOCKET] [--keep-going] [-c \"CMD; CMD ...\" | -f FILE | --demo]\n"
          "       isp-shell --version | --help\n"
          "  With neither -c nor -f, reads commands from standard input (a prompt when it is a\n"
          "  terminal); -f - reads them from standard input too. 'help' lists the commands.\n"
          "  --connect sends them to the application serving SOCKET"
#ifdef QZADV_SHELL_SIM
          "; without it they drive the simulator"
#else
          " (this build has no simulator)"
#endif
          ".\n",
          to);
}

// The exit status, once standard output has been written out whole.
int finish(int status)
{
    // Output is buffered, so a full disk may not show before this flush; ferror() catches a write
    // that failed earlier. A failure already in `status` is kept, and 0 becomes 1.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "isp-shell: writing standard output: %s\n", strerror(errno));
        return status != 0 ? status : 1;
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    bool keep_going = false, demo = false, version = false, help = false;
    const char *command = nullptr, *file = nullptr, *socket_path = nullptr;
    int modes = 0;
    // Every argument is read before any is acted on: a bad one anywhere is refused.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // The next argument is taken as the value whatever it looks like: '-c --demo' runs the
        // text '--demo' as a command.
        const bool takes_value = strcmp(arg, "-c") == 0 || strcmp(arg, "-f") == 0 || strcmp(arg, "--connect") == 0;
        if (takes_value && i + 1 >= argc) {
            fprintf(stderr, "isp-shell: %s needs a value (%s)\n", arg,
                    arg[1] == 'c'   ? "\"CMD; CMD ...\""
                    : arg[1] == 'f' ? "FILE"
                                    : "SOCKET");
            usage(stderr);
            return 2;
        }
        if (strcmp(arg, "--keep-going") == 0) {
            keep_going = true;
        } else if (strcmp(arg, "--demo") == 0) {
            demo = true;
            ++modes;
        } else if (strcmp(arg, "-c") == 0 || strcmp(arg, "-f") == 0) {
            (arg[1] == 'c' ? command : file) = argv[++i];
            ++modes;
        } else if (strcmp(arg, "--connect") == 0 && socket_path == nullptr) {
            // A second --connect finds socket_path set, fails the test above and is refused as an
            // unknown argument.
            socket_path = argv[++i];
        } else if (strcmp(arg, "--version") == 0) {
            version = true;
        } else if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            help = true;
        } else {
            fprintf(stderr, "isp-shell: unknown argument '%s'\n", arg);
            usage(stderr);
            return 2;
        }
    }
    if (help) {
        usage(stdout);
        return finish(0);
    }
    if (version) {
        printf("isp-shell %s (libqzadv_isp_ctl %s)\n", QZADV_ISP_VERSION, QZADV_ISP_CTL_VERSION);
        return finish(0);
    }
    // Repeats count too: '-c a -c b' gives modes 2 and is refused rather than letting the last one
    // win.
    if (modes > 1) {
        fprintf(stderr, "isp-shell: one of -c, -f and --demo, once\n");
        usage(stderr);
        return 2;
    }

    // Zeroed, so that no backend is set, sim is null and line is 0 until something below fills
    // them in.
    isp_shell::Shell shell{};
    if (socket_path != nullptr) {
        if (demo) {
            fprintf(stderr, "isp-shell: --demo tours the simulator, not an application\n");
            return 2;
        }
        if (!isp_shell::attach_connection(shell, socket_path))
            return 2;
    } else {
#ifdef QZADV_SHELL_SIM
        isp_shell::attach_simulator(shell);
#else
        fprintf(stderr, "isp-shell: this build has no simulator: --connect SOCKET names the application to talk to\n");
        usage(stderr);
        return 2;
#endif
    }
    int status = 0;
    if (demo) {
        status = isp_shell::run_demo(shell);
    } else if (command != nullptr) {
        shell.source = "-c";
        status = isp_shell::run_line(shell, command, keep_going, true) ? 0 : 1;
    } else if (file != nullptr && strcmp(file, "-") != 0) {
        FILE *in = fopen(file, "r");
        struct stat st;
        // fopen() can open a directory for reading and leave the failure to the first read; this
        // test reports it up front with status 2. errno is set after fclose(), which may change
        // it.
        if (in != nullptr && fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
            fclose(in);
            in = nullptr;
            errno = EISDIR;
        }
        if (in == nullptr) {
            fprintf(stderr, "isp-shell: %s: %s\n", file, strerror(errno));
            return 2;
        }
        status = isp_shell::run_stream(shell, in, file, false, keep_going);
        fclose(in);
    } else {
        // '-f -' reads standard input without a prompt even on a terminal, and so stops at the
        // first failure unless --keep-going is given.
        const bool interactive = file == nullptr && isatty(STDIN_FILENO) != 0;
        status = isp_shell::run_stream(shell, stdin, "stdin", interactive, keep_going);
    }
    if (shell.sim != nullptr)
        shell.sim->close(shell);
    return finish(status);
}
