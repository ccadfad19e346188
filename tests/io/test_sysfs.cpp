// SPDX-License-Identifier: MIT
// The sysfs backends and the owner's lock against a tree the test makes,
// rooted where the test says, as /sys and /run would be on the board.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sysfs.h"
#include "tree.h"

namespace {

// Runs the file-backed inputs and outputs, the running mean and the ownership lock without any
// hardware. A Tree test puts files under its scratch root where the kernel's would stand, passes
// that root to the calls, and reads back with get() what they wrote. Refusals are compared by
// their whole text in why, which begins with the root where a file is at fault. The last test
// forks, because a lock has to hold between processes and end with its owner.
TEST_F(Tree, ANumberAloneOnItsLineIsRead)
{
    // A minus sign and a missing newline are accepted. A unit after the number, an empty file, an
    // empty line and a number of 20 digits, too large for 64 bits, are refused.
    const struct {
        const char *text;
        bool ok;
        int64_t value;
    } cases[] = {{"1234\n", true, 1234},
                 {"0", true, 0},
                 {"-7\n", true, -7},
                 {"12 lux\n", false, 0},
                 {"", false, 0},
                 {"\n", false, 0},
                 {"99999999999999999999\n", false, 0}};
    for (const auto &c : cases) {
        put("sys/bus/iio/devices/iio:device0/in_illuminance_raw", c.text);
        // None of the expected values is -1, so a success that leaves v unwritten shows.
        int64_t v = -1;
        EXPECT_EQ(qzio::read_number(root.c_str(), "/sys/bus/iio/devices/iio:device0/in_illuminance_raw", v, why), c.ok)
            << c.text;
        if (c.ok)
            EXPECT_EQ(v, c.value) << c.text;
        else
            EXPECT_EQ(std::string(why.text), root + "/sys/bus/iio/devices/iio:device0/in_illuminance_raw: not a number "
                                                    "alone on its line")
                << c.text;
    }
    int64_t v = 0;
    // This path has no leading slash, and the message still joins it to the root with one.
    EXPECT_FALSE(qzio::read_number(root.c_str(), "sys/bus/iio/devices/iio:device0/in_voltage3_raw", v, why));
    EXPECT_EQ(std::string(why.text),
              root + "/sys/bus/iio/devices/iio:device0/in_voltage3_raw: No such file or directory");
}

TEST(Average, TheMeanOfTheLastReadingsHeld)
{
    qzio::Average a(4);
    // With no reading held the mean is 0, not a division by zero.
    EXPECT_EQ(a.mean(), 0);
    // The window is four. Adding 50 pushes out 10, so (20+30+40+50)/4 is 35; adding -100 pushes
    // out 20, so (30+40+50-100)/4 is 5.
    const struct {
        int64_t add, mean;
        bool full;
    } steps[] = {{10, 10, false}, {20, 15, false}, {30, 20, false}, {40, 25, true}, {50, 35, true}, {-100, 5, true}};
    for (const auto &s : steps) {
        a.add(s.add);
        EXPECT_EQ(a.mean(), s.mean) << s.add;
        EXPECT_EQ(a.full(), s.full) << s.add;
    }
    qzio::Average many(1000); // held to kMax
    for (int i = 1; i <= 20; ++i)
        many.add(i);
    // Sixteen readings are held, and their sum of 200 gives 12.5, which is reported as 12.
    EXPECT_EQ(many.mean(), 12); // 5..20
}

TEST_F(Tree, AGpioLineThroughSysfsWithItsPolarity)
{
    put("sys/class/gpio/gpio17/value", "0\n");
    bool on = true;
    ASSERT_TRUE(qzio::gpio_get(root.c_str(), 17, false, on, why)) << why.text;
    EXPECT_FALSE(on);
    // The same 0 in the file, now read as active low, means on.
    ASSERT_TRUE(qzio::gpio_get(root.c_str(), 17, true, on, why));
    EXPECT_TRUE(on) << "active low";
    // The third argument is the polarity and the fourth the state asked: on is written as 0 when
    // active low and as 1 otherwise.
    ASSERT_TRUE(qzio::gpio_set(root.c_str(), 17, true, true, why));
    EXPECT_EQ(get("sys/class/gpio/gpio17/value"), "0");
    ASSERT_TRUE(qzio::gpio_set(root.c_str(), 17, false, true, why));
    EXPECT_EQ(get("sys/class/gpio/gpio17/value"), "1");
    put("sys/class/gpio/gpio17/value", "2\n");
    EXPECT_FALSE(qzio::gpio_get(root.c_str(), 17, false, on, why));
    EXPECT_EQ(std::string(why.text), root + "/sys/class/gpio/gpio17/value: 2 is not 0 or 1");
    EXPECT_FALSE(qzio::gpio_set(root.c_str(), 18, false, true, why)) << "not exported";
}

TEST_F(Tree, APwmLampAtADutyCycleInPerMille)
{
    for (const char *attr : {"period", "duty_cycle", "enable"})
        put(std::string("sys/class/pwm/pwmchip0/pwm1/") + attr, "0\n");
    // The period is in nanoseconds, and the duty cycle written is 1000000 * 250 / 1000 = 250000.
    ASSERT_TRUE(qzio::pwm_set(root.c_str(), 0, 1, 1000000, 250, why)) << why.text; // 1 kHz, a quarter on
    EXPECT_EQ(get("sys/class/pwm/pwmchip0/pwm1/period"), "1000000");
    EXPECT_EQ(get("sys/class/pwm/pwmchip0/pwm1/duty_cycle"), "250000");
    EXPECT_EQ(get("sys/class/pwm/pwmchip0/pwm1/enable"), "1");
    // 4294967295 * 1000 does not fit in 32 bits; at 1000 per mille the duty cycle must equal the
    // period.
    ASSERT_TRUE(qzio::pwm_set(root.c_str(), 0, 1, 4294967295u, 1000, why)); // in 64 bits: no wrap
    EXPECT_EQ(get("sys/class/pwm/pwmchip0/pwm1/duty_cycle"), "4294967295");
    ASSERT_TRUE(qzio::pwm_set(root.c_str(), 0, 1, 1000000, 0, why));
    EXPECT_EQ(get("sys/class/pwm/pwmchip0/pwm1/enable"), "0") << "off";
    EXPECT_FALSE(qzio::pwm_set(root.c_str(), 0, 1, 1000000, 1001, why));
    EXPECT_EQ(std::string(why.text), "pwmchip0/pwm1: a duty cycle of 1001 per mille is more than the whole period");
}

TEST_F(Tree, TheLinesBelongToOneProgramAndTheSecondIsToldWhose)
{
    // Only there to make the run folder: a claim does not create a missing one, as the "nowhere"
    // path below shows.
    put("run/.keep", "");
    qzio::Owner first, second;
    ASSERT_TRUE(first.claim(root.c_str(), "run/qzadv-isp-io.lock", "camera_daemon", why)) << why.text;
    // Both owners live in this process, so the lock has to tell two Owner objects apart and not
    // just two processes.
    EXPECT_FALSE(second.claim(root.c_str(), "run/qzadv-isp-io.lock", "other_tool", why));
    EXPECT_EQ(std::string(why.text), root +
                                         "/run/qzadv-isp-io.lock: the day/night lines are held by camera_daemon (pid " +
                                         std::to_string(getpid()) + ")");
    first.release();
    ASSERT_TRUE(second.claim(root.c_str(), "run/qzadv-isp-io.lock", "other_tool", why)) << "free once released";
    EXPECT_EQ(get("run/qzadv-isp-io.lock"), "other_tool (pid " + std::to_string(getpid()) + ")\n");
    EXPECT_FALSE(first.claim(root.c_str(), "nowhere/qzadv-isp-io.lock", "x", why));
}

// Another program: refused while the first holds the lines, and free once
// the first has ended without releasing them (the kernel drops its lock).
TEST_F(Tree, AnotherProgramIsRefusedAndADeadOwnersLockIsFree)
{
    put("run/.keep", "");
    const char *lock = "run/qzadv-isp-io.lock";
    // Claims the lock in a forked child and returns the refusal's text, empty if the claim
    // succeeded. The child exits with 0 for the outcome wanted, 1 for an unexpected refusal, 2 for
    // an unexpected claim and 3 if the pipe failed.
    const auto in_child = [&](bool hold_and_die) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            qzio::Owner o;
            qzio::Why w{};
            const bool got = o.claim(root.c_str(), lock, "second_program", w);
            if (!got && write(out[1], w.text, strlen(w.text)) < 0)
                _exit(3);
            // _exit runs no destructors, so the lock is given up by the process ending and not by
            // o.
            _exit(hold_and_die ? (got ? 0 : 1) : (got ? 2 : 0)); // dies holding it, or reports the refusal
        }
        // The parent's own write end must be closed first, or read would wait forever when the
        // child writes nothing.
        close(out[1]);
        char text[256] = {};
        const ssize_t n = read(out[0], text, sizeof text - 1);
        close(out[0]);
        int status = -1;
        // Waiting for the end of the child also makes sure its lock is gone before the next claim.
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
    };
    qzio::Owner daemon;
    ASSERT_TRUE(daemon.claim(root.c_str(), lock, "camera_daemon", why)) << why.text;
    EXPECT_EQ(in_child(false), root + "/run/qzadv-isp-io.lock: the day/night lines are held by camera_daemon (pid " +
                                   std::to_string(getpid()) + ")");
    daemon.release();
    EXPECT_EQ(in_child(true), "") << "claimed, then ended holding it";
    EXPECT_TRUE(daemon.claim(root.c_str(), lock, "camera_daemon", why)) << why.text;
}

} // namespace
