// isp-shell: a command shell over the public API, with the simulator as its
// platform. The Shell class runs command lines; main.cpp feeds it.
#ifndef QZADV_ISP_SHELL_H
#define QZADV_ISP_SHELL_H

#include <istream>
#include <string>
#include <vector>

namespace isp_shell {

class Shell {
  public:
    // show_changes: after each command, print what it changed in the ISP's records.
    explicit Shell(bool show_changes = false) : show_changes_(show_changes) {}

    // Runs one line of commands separated by ';'. Returns false at the first
    // command that fails (refused by the shell, or a nonzero library result),
    // or after all of them when keep_going is set.
    bool run_line(const std::string &line, bool keep_going = false);

    // Runs lines from `in`; with a prompt when interactive. Returns the exit
    // status: 0, or 1 when a command failed (script mode stops there unless
    // keep_going).
    int run_stream(std::istream &in, bool interactive, bool keep_going);

    // The built-in tour of every control, showing what each command changed.
    int run_demo();

    bool quit_requested() const { return quit_; }

  private:
    bool run_command(const std::vector<std::string> &words);
    bool show_changes_;
    bool quit_ = false;
};

// Splits a command into words at blanks.
std::vector<std::string> split_words(const std::string &command);

} // namespace isp_shell

#endif // QZADV_ISP_SHELL_H
