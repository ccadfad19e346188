// SPDX-License-Identifier: MIT
// The board's wiring file: each form read, each refusal naming the file
// and the line, and nothing taken from a file refused.
#include <string>

#include "board.h"
#include "tree.h"

namespace {

// Writes small wiring texts to a file and passes them through qzio::read_wiring, checking the
// filled fields on success and the exact words left in `why` on refusal. The fixture's read() uses
// the same file name under `root` for each text, so one test can try many in turn, and it reports
// through the inherited `why`. The first test follows accepted forms into the struct and then
// reuses that struct to see defaults come back. The second runs a table of refused texts and
// checks that the caller's struct keeps what it held.
class WiringTest : public Tree {
  protected:
    // The wiring read from `text`; false with why.
    bool read(const std::string &text, qzio::Wiring &w)
    {
        // Each text has to replace the one before it, or later reads in the same test would see
        // old lines.
        put("wiring", text);
        return qzio::read_wiring((root + "/wiring").c_str(), w, why);
    }
};

TEST_F(WiringTest, EachFormIsRead)
{
    qzio::Wiring w{};
    // The text also has a comment on its own line, one after a value and a blank line. None of
    // them may end up in a field, so `lock` must come out without its trailing words.
    ASSERT_TRUE(read("# the board's lines\n"
                     "root /srv/tree\n"
                     "lock /run/x.lock   # its own\n"
                     "\n"
                     "sensor /sys/bus/iio/devices/iio:device0/in_voltage1_raw average 8\n"
                     "contact 17 active-low\n"
                     "schedule sun 60.17 24.94 -20 30\n"
                     "ircut pulse 20 21 250 active-low\n"
                     "lamp pwm 0 1 1000000 800\n"
                     "lamp gpio 22\n"
                     "probe 300 100\n",
                     w))
        << why.text;
    EXPECT_STREQ(w.root, "/srv/tree");
    EXPECT_STREQ(w.lock, "/run/x.lock");
    // The colon in "iio:device0" is part of the path, unlike the one in a CHIP:OFFSET line.
    EXPECT_STREQ(w.sensor, "/sys/bus/iio/devices/iio:device0/in_voltage1_raw");
    EXPECT_EQ(w.average, 8u);
    EXPECT_TRUE(w.has_contact && w.contact.gpio == 17 && w.contact.active_low);
    EXPECT_TRUE(w.has_schedule && w.schedule_sun);
    EXPECT_DOUBLE_EQ(w.lat, 60.17);
    EXPECT_DOUBLE_EQ(w.lon, 24.94);
    EXPECT_EQ(w.rise_off_min, -20);
    EXPECT_EQ(w.set_off_min, 30);
    // A single active-low at the end of the line applies to both sides of the bridge.
    EXPECT_TRUE(w.ircut.pulsed && w.ircut.out_line.gpio == 20 && w.ircut.in_line.gpio == 21 &&
                w.ircut.pulse_ms == 250 && w.ircut.out_line.active_low && w.ircut.in_line.active_low);
    // An ASSERT, since the checks below index lamp[0] and lamp[1]. Lamps keep the order of their
    // lines in the file.
    ASSERT_EQ(w.lamps, 2u);
    EXPECT_TRUE(w.lamp[0].pwm && w.lamp[0].chip == 0 && w.lamp[0].channel == 1 && w.lamp[0].period_ns == 1000000 &&
                w.lamp[0].on_permille == 800);
    EXPECT_TRUE(!w.lamp[1].pwm && w.lamp[1].line.gpio == 22 && !w.lamp[1].line.active_low);
    EXPECT_TRUE(w.has_probe && w.probe_every_s == 300 && w.probe_off_ms == 100);
    // The defaults, and the other forms.
    ASSERT_TRUE(read("ircut pulse 20 21\nschedule fixed 06:30 19:45\n", w)) << why.text;
    // `w` still held "/srv/tree" from the first text, so this also shows that a successful read
    // starts again from the defaults.
    EXPECT_STREQ(w.root, "/");
    EXPECT_STREQ(w.lock, "/run/qzadv_isp-daynight.lock");
    EXPECT_EQ(w.ircut.pulse_ms, 100u);
    // Times of day are kept as minutes after midnight: 06:30 is 390 and 19:45 is 1185.
    EXPECT_EQ(w.day_at_min, 6u * 60 + 30);
    EXPECT_EQ(w.night_at_min, 19u * 60 + 45);
    ASSERT_TRUE(read("ircut hold 7\nhook /usr/libexec/ircut\n", w) == false);
    // Each line is good alone and only the pair conflicts, so the message names the file without a
    // line number.
    EXPECT_EQ(std::string(why.text), root + "/wiring: a hook moves the filter in place of 'ircut' lines: give one");
    ASSERT_TRUE(read("hook /usr/libexec/ircut\n", w)) << why.text;
    // The last successful read into `w` had an 'ircut' line, so has_ircut must have been cleared,
    // not just left unset.
    EXPECT_TRUE(w.has_hook && !w.has_ircut);
    EXPECT_EQ(w.hook_limit_ms, 2000u);
}

TEST_F(WiringTest, ARefusalNamesTheLineAndTakesNothing)
{
    const std::string pulse = "expected 'ircut pulse OUT_LINE IN_LINE [MS] [active-low]' (MS 10..1000) or 'ircut hold "
                              "LINE [active-low]'";
    // A line's refusal follows "FILE:" with its number, as in "2: bogus"; one about the file as a
    // whole follows it with a space. A null `why` means the full text for the 'ircut' rows, and
    // for the others just that some expected form is given. Many numbers sit one step outside
    // their range, such as 9 and 1001 for a pulse of 10..1000 ms.
    const struct {
        const char *text, *why; // why after "FILE:"
    } cases[] = {
        {"lamp gpio 3\nbogus 1\n", "2: bogus: expected a line of root, lock, sensor, contact, schedule, ircut, lamp, "
                                   "hook or probe"},
        {"ircut pulse 20 20\n", nullptr},
        {"ircut pulse 20 21 9\n", nullptr},
        {"ircut pulse 20 21 1001\n", nullptr},
        {"ircut pulse 20 21 100 active-high\n", nullptr},
        {"ircut pulse 20 21 active-low 100\n", nullptr},
        {"sensor relative/path\n", "1: sensor: expected 'sensor PATH [average N]': an absolute path, N 1..16"},
        {"sensor /a average 17\n", "1: sensor: expected 'sensor PATH [average N]': an absolute path, N 1..16"},
        {"contact 4096\n",
         "1: contact: expected 'contact LINE [active-low]': LINE a sysfs GPIO 0..4095 or CHIP:OFFSET"},
        {"contact 5 low\n",
         "1: contact: expected 'contact LINE [active-low]': LINE a sysfs GPIO 0..4095 or CHIP:OFFSET"},
        {"ircut pulse gpiochip0:20 gpiochip0:20\n", nullptr},
        {"schedule fixed 6:30 19:45\n", nullptr},
        {"schedule fixed 06:30 06:30\n", nullptr},
        {"schedule sun 91 0\n", nullptr},
        {"schedule sun 60 25 -181 0\n", nullptr},
        {"lamp pwm 0 0 1000000 0\n", nullptr},
        {"lamp gpio 1\nlamp gpio 2\nlamp gpio 3\nlamp gpio 4\n",
         "4: lamp: expected 'lamp gpio LINE [active-low]' or "
         "'lamp pwm CHIP CHANNEL PERIOD_NS PERMILLE' (1..1000), at "
         "most 3 lamps"},
        {"hook /bin/x 99\n", "1: hook: expected 'hook PATH [LIMIT_MS]': an absolute path, LIMIT_MS 100..60000"},
        {"a b c d e f g h i\n", "1: a line holds at most 8 words"},
        {"lamp pwm 0 0 1000000 800\nprobe 59\n", "2: probe: expected 'probe [EVERY_S [OFF_MS]]': EVERY_S 60..3600, "
                                                 "OFF_MS 20..200"},
        {"lamp pwm 0 0 1000000 800\nprobe 600 201\n", "2: probe: expected 'probe [EVERY_S [OFF_MS]]': EVERY_S "
                                                      "60..3600, OFF_MS 20..200"},
        {"lamp gpio 3\nprobe\n", " a probe turns a PWM lamp off for a frame: it needs a 'lamp pwm' line"},
    };
    for (const auto &c : cases) {
        qzio::Wiring w{};
        // No accepted file can give 9, as the limit is 3 lamps, so finding it afterwards cannot be
        // chance.
        w.lamps = 9; // untouched by a refusal
        EXPECT_FALSE(read(c.text, w)) << c.text;
        EXPECT_EQ(w.lamps, 9u) << c.text;
        const std::string text = why.text, file = root + "/wiring:";
        // Stops the test on a wrong prefix, because substr below throws if the text is shorter
        // than `file`.
        ASSERT_EQ(text.compare(0, file.size(), file), 0) << text;
        if (c.why != nullptr)
            EXPECT_EQ(text.substr(file.size()), c.why) << c.text;
        else if (c.text[0] == 'i')
            EXPECT_EQ(text.substr(file.size()), "1: ircut: " + pulse) << c.text;
        else
            EXPECT_NE(text.find(": expected "), std::string::npos) << text;
    }
    // A line longer than 256 bytes, and a file that is not there.
    qzio::Wiring w{};
    // "sensor /" and 300 letters make 308 bytes, well past the limit.
    EXPECT_FALSE(read("sensor /" + std::string(300, 'a') + "\n", w));
    EXPECT_EQ(std::string(why.text), root + "/wiring:1: a line is at most 256 bytes");
    // Called directly, since read() would create the file. Nothing was opened, so the refusal has
    // the system's reason and no line number.
    EXPECT_FALSE(qzio::read_wiring((root + "/none").c_str(), w, why));
    EXPECT_EQ(std::string(why.text), root + "/none: No such file or directory");
}

} // namespace
