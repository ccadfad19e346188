// SPDX-License-Identifier: MIT
// The hook program: its one argument, its exit status, and its time limit,
// with a few small scripts the test writes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <sstream>
#include <string>

#include "hook.h"
#include "tree.h"

namespace {

int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class HookTest : public Tree {
  protected:
    std::string script(const std::string &name, const std::string &body)
    {
        const std::string path = root + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }
    // Runs the hook to its end, as a loop stepping it every 10 ms would.
    bool run(qzio::Hook &h, bool night)
    {
        EXPECT_TRUE(h.start(night, now_ms(), why)) << why.text;
        bool ok = true;
        for (int i = 0; i < 1000 && h.running(); ++i) {
            ok = h.step(now_ms(), why) && ok;
            struct timespec t = {0, 10 * 1000 * 1000};
            nanosleep(&t, nullptr);
        }
        EXPECT_FALSE(h.running());
        return ok;
    }
};

TEST_F(HookTest, ItsOneArgumentIsDayOrNightAndNoShellReadsAnything)
{
    const std::string log = root + "/said";
    qzio::Hook h;
    // "$@" as it came, each argument on its line.
    ASSERT_TRUE(
        h.configure(script("move", "for a in \"$@\"; do echo \"[$a]\" >> '" + log + "'; done\n").c_str(), 5000, why));
    EXPECT_TRUE(run(h, true)) << why.text;
    EXPECT_TRUE(run(h, false)) << why.text;
    std::stringstream s;
    s << std::ifstream(log).rdbuf();
    EXPECT_EQ(s.str(), "[night]\n[day]\n");
}

TEST_F(HookTest, AFailureAndAHookPastItsTimeAreTold)
{
    qzio::Hook h;
    ASSERT_TRUE(h.configure(script("fails", "exit 3\n").c_str(), 5000, why));
    EXPECT_FALSE(run(h, true));
    EXPECT_EQ(std::string(why.text), "hook: " + root + "/fails night exited with 3");
    ASSERT_TRUE(h.configure(script("hangs", "trap '' TERM\nwhile :; do sleep 1; done\n").c_str(), 100, why));
    const int64_t t0 = now_ms();
    EXPECT_FALSE(run(h, false));
    EXPECT_EQ(std::string(why.text), "hook: " + root + "/hangs day was ended by signal 9, past its time");
    EXPECT_LT(now_ms() - t0, 5000) << "SIGKILL a second after SIGTERM";
    {
        qzio::Hook left; // still running when it goes: ended and reaped
        ASSERT_TRUE(left.configure((root + "/hangs").c_str(), 60000, why));
        ASSERT_TRUE(left.start(true, now_ms(), why));
    }
    for (const char *bad : {"relative/path", ""})
        EXPECT_FALSE(h.configure(bad, 100, why)) << bad;
    EXPECT_FALSE(h.configure("/bin/true", 0, why));
    ASSERT_TRUE(h.configure((root + "/missing").c_str(), 100, why));
    EXPECT_FALSE(h.start(true, now_ms(), why));
    EXPECT_EQ(std::string(why.text), "hook: " + root + "/missing: No such file or directory");
}

} // namespace
