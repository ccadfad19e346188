// SPDX-License-Identifier: MIT
// The outputs against a sysfs-like tree, driven by a clock the test keeps:
// the order of a switch, the pulse's length, the lamps.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "outputs.h"
#include "tree.h"

namespace {

// Runs the filter, the lamp and the step order together on plain files, with time passed in as a
// number so that no test waits. SetUp creates the GPIO and PWM files, and each test configures the
// outputs it uses before moving them. run() then plays the application's loop: Sequence names the
// next step, the loop carries it out, and the step is reported finished on a later turn once the
// filter has come to rest. The other tests call the filter and the lamp directly and read the
// files back.
class Outputs : public Tree {
  protected:
    void SetUp() override
    {
        Tree::SetUp();
        for (unsigned g : {20u, 21u, 22u})
            put("sys/class/gpio/gpio" + std::to_string(g) + "/value", "0\n");
        for (const char *a : {"period", "duty_cycle", "enable"})
            put(std::string("sys/class/pwm/pwmchip0/pwm0/") + a, "0\n");
    }
    std::string gpio(unsigned g) { return get("sys/class/gpio/gpio" + std::to_string(g) + "/value"); }

    // A switch run as the application's loop runs it, a millisecond a turn:
    // what each step did, and when.
    std::vector<std::string> run(bool night, int64_t &now)
    {
        std::vector<std::string> done;
        qzio::Sequence seq;
        seq.begin(night);
        // Five seconds of test time bound the loop, so a sequence that never ends fails on its
        // list of steps instead of hanging.
        for (int64_t end = now + 5000; now < end; ++now) {
            // The filter is stepped first on each turn, because a pulse ends only inside step().
            EXPECT_TRUE(filter.step(now, why)) << why.text;
            // While a pulse runs no step is finished or begun, which is what keeps the colour
            // behind the filter.
            if (!filter.done())
                continue;
            // A step begun on one turn is reported here on a later one, so even a step that takes
            // no time puts 1 ms before the next.
            if (pending != qzio::Sequence::kNone) {
                seq.finished();
                pending = qzio::Sequence::kNone;
            }
            const qzio::Sequence::Step s = seq.next();
            if (s == qzio::Sequence::kNone)
                break;
            const std::string t = " at " + std::to_string(now);
            if (s == qzio::Sequence::kFilter) {
                EXPECT_TRUE(filter.move(night, now, why)) << why.text;
                done.push_back((night ? "filter out" : "filter in") + t);
            } else if (s == qzio::Sequence::kColour) {
                done.push_back((night ? "colour mono" : "colour") + t);
            } else {
                EXPECT_TRUE(lamp.set(night, why)) << why.text;
                done.push_back((night ? "lamp on" : "lamp off") + t);
            }
            // Remembered for the next turn. It is cleared again before the loop can see kNone and
            // leave, so a second run starts clean.
            pending = s;
        }
        return done;
    }

    qzio::IrCut filter;
    qzio::Lamp lamp;
    qzio::Sequence::Step pending = qzio::Sequence::kNone;
};

TEST_F(Outputs, ToNightTheFilterOutThenColourThenTheLampAndBackInTheOtherOrder)
{
    ASSERT_TRUE(filter.configure(root.c_str(), {true, {20, false, ""}, {21, false, ""}, 100}, why)) << why.text;
    ASSERT_TRUE(lamp.configure(root.c_str(), {false, {22, false, ""}, 0, 0, 0, 0}, why)) << why.text;
    // The filter moves at 1000 and its pulse ends at 1100, when the colour follows in the same
    // turn; the lamp comes a turn later, at 1101.
    int64_t now = 1000;
    // The pulse holds the next step back its 100 ms.
    EXPECT_EQ(run(true, now),
              (std::vector<std::string>{"filter out at 1000", "colour mono at 1100", "lamp on at 1101"}));
    EXPECT_EQ(gpio(20) + gpio(21) + gpio(22), "001") << "the bridge off after its pulse; the lamp lit";
    now = 90000;
    // The lamp has no pulse, so the filter follows 1 ms after it, at 90001. Its 100 ms then put
    // the colour at 90101.
    EXPECT_EQ(run(false, now),
              (std::vector<std::string>{"lamp off at 90000", "filter in at 90001", "colour at 90101"}));
    EXPECT_EQ(gpio(20) + gpio(21) + gpio(22), "000");
}

TEST_F(Outputs, APulseDrivesOneSideOfTheBridgeForItsLength)
{
    ASSERT_TRUE(filter.configure(root.c_str(), {true, {20, false, ""}, {21, true, ""}, 250}, why));
    ASSERT_TRUE(filter.move(true, 0, why));
    EXPECT_EQ(gpio(20) + gpio(21), "11") << "out driven; in off (active low: 1)";
    EXPECT_EQ(filter.due_ms(), 250);
    // One millisecond before the end the pulse must still be on; step(250) ends it exactly when
    // due.
    ASSERT_TRUE(filter.step(249, why));
    EXPECT_FALSE(filter.done());
    ASSERT_TRUE(filter.step(250, why));
    EXPECT_TRUE(filter.done());
    // Both sides are off again: 0 for the plain line, 1 for the active-low one.
    EXPECT_EQ(gpio(20) + gpio(21), "01");
    // The nearest values outside the range on either side.
    for (uint32_t ms : {9u, 1001u}) {
        EXPECT_FALSE(filter.configure(root.c_str(), {true, {20, false, ""}, {21, false, ""}, ms}, why)) << ms;
        EXPECT_EQ(std::string(why.text), "IR-cut pulse: " + std::to_string(ms) + " ms is outside 10..1000 ms");
    }
    // One line held: on while the filter is out, done at once.
    ASSERT_TRUE(filter.configure(root.c_str(), {false, {20, false, ""}, {0, false, ""}, 0}, why));
    // With one line there is no pulse to wait for, and the level stays for as long as the filter
    // is out.
    ASSERT_TRUE(filter.move(true, 0, why));
    EXPECT_TRUE(filter.done());
    EXPECT_EQ(gpio(20), "1");
}

TEST_F(Outputs, APwmLampLitDimmedAndOff)
{
    ASSERT_TRUE(lamp.configure(root.c_str(), {true, {0, false, ""}, 0, 0, 1000000, 800}, why)) << why.text;
    ASSERT_TRUE(lamp.set(true, why));
    // The two files read as one string: a duty of 800000 ns, which is 800 per mille of the 1000000
    // ns period, then 1 for enabled.
    EXPECT_EQ(get("sys/class/pwm/pwmchip0/pwm0/duty_cycle") + get("sys/class/pwm/pwmchip0/pwm0/enable"), "8000001");
    ASSERT_TRUE(lamp.dim(0, why)); // a probe's moment without it
    EXPECT_EQ(get("sys/class/pwm/pwmchip0/pwm0/enable"), "0");
    // After dim(0), set() must bring back the full configured duty, not the dimmed one.
    ASSERT_TRUE(lamp.set(true, why));
    EXPECT_EQ(get("sys/class/pwm/pwmchip0/pwm0/duty_cycle"), "800000");
    // A PWM lamp with 0 per mille could never light, so it is refused when configured.
    EXPECT_FALSE(lamp.configure(root.c_str(), {true, {0, false, ""}, 0, 0, 1000000, 0}, why));
    // A line that is not there: the failure says which.
    ASSERT_TRUE(lamp.configure(root.c_str(), {false, {23, false, ""}, 0, 0, 0, 0}, why));
    EXPECT_FALSE(lamp.set(true, why));
    EXPECT_EQ(std::string(why.text), root + "/sys/class/gpio/gpio23/value: No such file or directory");
}

} // namespace
