// isp-shell: drive the qzadv_isp library by hand or by script against the
// simulator.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

#include "shell.h"

namespace {

// The stream is a parameter because requested help goes to standard output with status 0, and a
// bad argument to standard error with status 2.
void usage(FILE *to)
{
    fputs("usage: isp-shell [--keep-going] [-c \"CMD; CMD ...\" | -f FILE | --demo]\n"
          "  With neither -c nor -f, reads commands from standard input (a prompt when it is a terminal).\n"
          "  Type 'help' for the commands.\n",
          to);
}

} // namespace

int main(int argc, char **argv)
{
    bool keep_going = false, demo = false;
    const char *command = nullptr, *file = nullptr;
    // An option that takes a value needs a word after it; a final "-c" falls through to the
    // unknown-argument branch. If one is repeated, the last value wins.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--keep-going") {
            keep_going = true;
        } else if (arg == "--demo") {
            demo = true;
        } else if ((arg == "-c" || arg == "-f") && i + 1 < argc) {
            (arg == "-c" ? command : file) = argv[++i];
        } else if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        } else {
            fprintf(stderr, "isp-shell: unknown argument '%s'\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }

    isp_shell::Shell shell;
    // The order sets the precedence: --demo beats -c, which beats -f, and standard input comes
    // last.
    if (demo)
        return shell.run_demo();
    if (command != nullptr)
        return shell.run_line(command, keep_going) ? 0 : 1;
    if (file != nullptr) {
        std::ifstream in(file);
        if (!in) {
            fprintf(stderr, "isp-shell: cannot open '%s'\n", file);
            return 2;
        }
        return shell.run_stream(in, false, keep_going);
    }
    // At a terminal a failed command doesn't end the session; piped input stops there unless
    // --keep-going was given.
    const bool interactive = isatty(STDIN_FILENO) != 0;
    return shell.run_stream(std::cin, interactive, keep_going || interactive);
}
