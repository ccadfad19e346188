// SPDX-License-Identifier: MIT
// The GPIO character device backend through the same interface as the
// sysfs one, on a stand-in for libgpiod's chip: lines named, requested for
// the owner, driven with their polarity, refused when another program holds
// them, and let go.
#include <string>

#include "board.h"
#include "fake_gpiod.h"
#include "tree.h"

namespace {

// Takes GPIO lines from their written form to use on a fake chip: parse_line turns a word into a
// Line, line_claim requests it, and line_set and line_get work on it after that. The last test
// goes through the whole board, which claims the lines of a wiring file on attach and lets them go
// on detach. The fake's state and the requests live outside the fixture, so SetUp resets the one
// and TearDown releases the other before counting open chips.
class Gpiod : public Tree {
  protected:
    void SetUp() override
    {
        Tree::SetUp();
        fake_gpiod::reset();
    }
    void TearDown() override
    {
        qzio::lines_release();
        EXPECT_EQ(fake_gpiod::open_chips(), 0) << "a chip left open";
        Tree::TearDown();
    }
};

TEST_F(Gpiod, ALineIsNamedByItsNumberOrItsChipAndOffset)
{
    // An empty chip means a plain sysfs number. The two label rows mark the length limit: 23 bytes
    // are taken, 24 are refused.
    const struct {
        const char *word;
        bool good;
        const char *chip;
        unsigned offset;
    } cases[] = {
        {"17", true, "", 17},
        {"gpiochip0:17", true, "gpiochip0", 17},
        {"/dev/gpiochip1:0", true, "/dev/gpiochip1", 0},
        {"4095", true, "", 4095},
        {"4096", false, "", 0},
        {"", false, "", 0},
        {":3", false, "", 0},
        {"gpiochip0:", false, "", 0},
        {"gpiochip0:-1", false, "", 0},
        {"gpiochip0:1x", false, "", 0},
        {"a-chip-label-of-24-bytes:1", false, "", 0},
        {"a-chip-label-of-23-byte:1", true, "a-chip-label-of-23-byte", 1},
    };
    for (const auto &c : cases) {
        qzio::Line l{};
        EXPECT_EQ(qzio::parse_line(c.word, l), c.good) << c.word;
        // Refused rows have only filler in `chip` and `offset`, so those are compared for good
        // words alone.
        if (c.good) {
            EXPECT_STREQ(l.chip, c.chip) << c.word;
            EXPECT_EQ(l.gpio, c.offset) << c.word;
        }
    }
}

TEST_F(Gpiod, ALineIsDrivenAndReadWithItsPolarityOnceRequested)
{
    qzio::Line out{20, true, "gpiochip0"}, in{5, false, "gpiochip0"};
    // A well-formed Line is not enough: until it is claimed, setting it fails.
    EXPECT_FALSE(qzio::line_set(root.c_str(), out, true, why));
    EXPECT_STREQ(why.text, "gpiochip0:20: not requested");
    ASSERT_TRUE(qzio::line_claim(out, true, "camera_daemon", why)) << why.text;
    EXPECT_EQ(fake_gpiod::level(20), 1) << "an active-low output starts off: high";
    // level() is the electrical level, so turning an active-low line on takes it from 1 to 0.
    ASSERT_TRUE(qzio::line_set(root.c_str(), out, true, why));
    EXPECT_EQ(fake_gpiod::level(20), 0);
    ASSERT_TRUE(qzio::line_claim(in, false, "camera_daemon", why)) << why.text;
    bool on = false;
    fake_gpiod::set_level(5, 1);
    ASSERT_TRUE(qzio::line_get(root.c_str(), in, on, why));
    EXPECT_TRUE(on);
    EXPECT_TRUE(qzio::line_claim(out, true, "camera_daemon", why)) << "the same line twice is one request";
    // A chip that cannot be opened is named alone; a bad offset on a chip that exists is named as
    // CHIP:OFFSET.
    qzio::Line none{3, false, "gpiochip9"}, far{64, false, "gpiochip0"};
    EXPECT_FALSE(qzio::line_claim(none, true, "camera_daemon", why));
    EXPECT_STREQ(why.text, "gpiochip9: No such file or directory");
    EXPECT_FALSE(qzio::line_claim(far, true, "camera_daemon", why));
    EXPECT_STREQ(why.text, "gpiochip0:64: no such line");
}

TEST_F(Gpiod, ASecondProgramIsRefusedWithTheOwnerNamedAndNothingHeld)
{
    put("wiring", "root " + root + "\ncontact gpiochip0:5\nircut pulse gpiochip0:20 gpiochip0:21\nlamp gpio 22\n");
    put("sys/class/gpio/gpio22/value", "0\n");
    put("run/.keep", "");
    qzio::Wiring w{};
    ASSERT_TRUE(qzio::read_wiring((root + "/wiring").c_str(), w, why)) << why.text;
    fake_gpiod::hold(21, "vendor-ircutd");
    qzio::Board board; // with no layer to feed: the lines alone
    EXPECT_FALSE(board.attach(nullptr, w, "camera_daemon", 0, nullptr, nullptr, why));
    EXPECT_STREQ(why.text, "gpiochip0:21: the line is held by vendor-ircutd");
    EXPECT_EQ(fake_gpiod::open_chips(), 0) << "the lines it had taken are let go";
    // Drops the other program's hold; the same board must then attach, so a refused attach leaves
    // it usable.
    fake_gpiod::reset();
    ASSERT_TRUE(board.attach(nullptr, w, "camera_daemon", 0, nullptr, nullptr, why)) << why.text;
    EXPECT_EQ(fake_gpiod::open_chips(), 3);
    board.detach();
    EXPECT_EQ(fake_gpiod::open_chips(), 0);
}

} // namespace
