// SPDX-License-Identifier: MIT
// The settings file's promise, as a property over random command sequences:
// apply a sequence, save, start again as a new process would (the library's
// state as at load, the simulator at the same start-up), open, load. Every
// field the library owns in every record, every Get and the orientation are
// then as before the save, and saving again writes the same bytes.
//
// And show's promise: its lines, applied as one transaction in a new process
// with the same settings file, give the same state, day or night and the
// profile in force, with profiles and day/night switches in the sequences.
//
// QZADV_PROPERTY_SEQUENCES sets how many sequences run (default 4000);
// QZADV_PROPERTY_SEED the first seed, to replay one that failed;
// QZADV_PROPERTY_ALL reports every failing sequence, not the first three.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ctl_fixture.h"
#include "test_hook.h"

namespace {

// A start-up the simulator is put in before the layer opens: the sensor's
// offers and some of the records' fields, drawn from a seed.
struct Startup {
    qz_sim_sensor_profile profile;
    struct Field {
        qz_sim_record record;
        const char *name;
        uint32_t index;
        uint32_t value;
    };
    std::vector<Field> fields;
};

Startup draw_startup(std::mt19937 &rng)
{
    Startup s;
    s.profile = *qz_sim_profile_full();
    const uint32_t preset_masks[] = {0xF, 0x3, 0x1, 0x0};
    const uint32_t curve_masks[] = {0xFF, 0x0F, 0x81, 0x80000001u};
    s.profile.preset_mask = preset_masks[rng() % 4];
    s.profile.curve_mask = curve_masks[rng() % 4];
    const struct {
        qz_sim_record record;
        const char *name;
        std::vector<uint32_t> values;
    } choices[] = {
        {QZ_SIM_CONTRAST, "mode", {0, 1}},
        {QZ_SIM_CONTRAST, "value", {0, 100, 128, 255}},
        {QZ_SIM_SATURATION, "mode", {0, 1}},
        {QZ_SIM_SATURATION, "value", {0, 64, 128, 200}},
        {QZ_SIM_APC, "mode", {0, 1}},
        {QZ_SIM_APC, "p_value", {0, 128, 255}},
        {QZ_SIM_AE_DEFAULT, "luma_ref", {50, 100, 150}},
        {QZ_SIM_AE_DEFAULT, "ae_mode", {0, 1}},
        {QZ_SIM_AE_STATUS, "exposure_time", {1000, 20000, 40000}},
        {QZ_SIM_AE_STATUS, "total_gain", {64, 256, 4096}},
        {QZ_SIM_AWB_DEFAULT, "auto_enable", {0, 1}},
        {QZ_SIM_LTM, "enable", {0, 1}},
        {QZ_SIM_LTM, "curve_mode", {0, 1}},
    };
    for (const auto &c : choices)
        if (rng() % 2 == 0)
            s.fields.push_back({c.record, c.name, 0, c.values[rng() % c.values.size()]});
    return s;
}

// A new process: the library as at load, the simulator at `s`, a context open.
qzctl *start(const Startup &s)
{
    qzadv_test::reset_library();
    qz_sim_reset();
    SensorIf *sensor = qz_sim_sensor(&s.profile);
    for (const Startup::Field &f : s.fields)
        qz_sim_field_set(qz_sim_record_data(f.record), qz_sim_field_find(f.record, f.name), f.index, f.value);
    qzctl *ctx = nullptr;
    StdoutCapture quiet; // the version line
    const qzctl_status st = qzctl_open(sensor, &ctx, nullptr);
    quiet.take();
    EXPECT_EQ(st, QZCTL_OK);
    return ctx;
}

// A random setting of a random control, built from the layer's own table:
// words from their lists, offered numbers from what the sensor offers, other
// numbers at and near the ends of their ranges or anywhere in them.
std::string draw_command(const qzctl *ctx, std::mt19937 &rng)
{
    qzctl_control_info info;
    qzctl_control_at(ctx, static_cast<uint32_t>(rng() % qzctl_control_count()), &info);
    const qzctl_form_info &form = info.forms[rng() % info.form_count];
    std::string cmd = info.name;
    if (form.word != nullptr)
        cmd += std::string(" ") + form.word;
    for (uint32_t i = 0; i < form.arg_count; ++i) {
        const qzctl_arg_info &arg = form.args[i];
        uint32_t v = 0;
        if (arg.words != nullptr) {
            const std::string words = arg.words;
            const size_t bar = words.find('|');
            cmd += ' '; // (appended apart: GCC 12 at -O3 warns falsely of " " + std::string)
            cmd += rng() % 2 == 0 ? words.substr(0, bar) : words.substr(bar + 1);
            continue;
        }
        if (arg.offered != 0) {
            std::vector<uint32_t> offered;
            for (uint32_t n = 0; n < 32; ++n)
                if ((arg.offered >> n) & 1u)
                    offered.push_back(n);
            v = offered.empty() ? 0 : offered[rng() % offered.size()];
        } else {
            const uint64_t span = uint64_t{arg.max} - arg.min + 1;
            switch (rng() % 6) {
            case 0:
                v = arg.min;
                break;
            case 1:
                v = arg.max;
                break;
            case 2:
                v = arg.min + 1 <= arg.max ? arg.min + 1 : arg.min;
                break;
            case 3:
                v = arg.max - 1 >= arg.min ? arg.max - 1 : arg.max;
                break;
            default:
                v = static_cast<uint32_t>(arg.min + std::uniform_int_distribution<uint64_t>(0, span - 1)(rng));
            }
        }
        cmd += ' ';
        cmd += std::to_string(v);
    }
    return cmd;
}

struct Run {
    std::string file;                  // the settings file as the first process saved it
    std::vector<std::string> commands; // what the sequence ran
};

class CtlProperty : public testing::Test {
  protected:
    void TearDown() override { qzctl_close(ctx); }
    Reply exec(const std::string &line)
    {
        char out[8192];
        int32_t code = 0;
        StdoutCapture library;
        const qzctl_status st = qzctl_exec(ctx, line.c_str(), out, sizeof out, &code);
        library.take();
        return {st, out, code};
    }
    qzctl *ctx = nullptr;
};

// One sequence from a start-up drawn from `seed`: a third of them start from
// a file with profiles and switch between them. `ran` lists what it ran;
// `active` is the profile in force at its end.
struct Sequence {
    Startup startup;
    std::vector<std::string> ran;
    std::string active = "base";
    std::string profiles_file; // loaded before the sequence, if any
    bool chosen = false;       // the profile in force was put there by 'profile NAME', which no show line can say
};

bool run_sequence(qzctl *&ctx, uint32_t seed, const std::string &dir, Sequence &q, std::string &why,
                  const std::function<Reply(const std::string &)> &exec, bool daynight = false)
{
    std::mt19937 rng(seed);
    q.startup = draw_startup(rng);
    qzctl_close(ctx);
    ctx = start(q.startup);
    if (ctx == nullptr) {
        why = "open failed";
        return false;
    }
    auto run = [&](const std::string &line) {
        const Reply r = exec(line);
        q.ran.push_back(line + "  -> " + qzctl_status_name(r.status));
        return r;
    };
    std::vector<std::string> profiles;
    const std::string base_file = dir + "/profiles.isp";
    if (rng() % 3 == 0) {
        std::string text = "# profiles\n";
        for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i)
            text += draw_command(ctx, rng) + "\n";
        for (const char *name : {"day", "night"}) {
            if (rng() % 4 == 0)
                continue;
            profiles.push_back(name);
            text += std::string("[") + name + "]\n";
            for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i)
                text += draw_command(ctx, rng) + "\n";
        }
        write_text(base_file, text);
        char msg[1024];
        StdoutCapture quiet;
        const qzctl_status st = qzctl_load(ctx, base_file.c_str(), msg, sizeof msg, nullptr);
        quiet.take();
        q.ran.push_back("load of:\n" + text + "  -> " + qzctl_status_name(st) + " " + msg);
        if (st == QZCTL_OK)
            q.profiles_file = base_file;
        else
            profiles.clear();
    }
    const bool night = daynight && std::find(profiles.begin(), profiles.end(), "night") != profiles.end();
    for (int i = 0, n = 1 + static_cast<int>(rng() % 12); i < n; ++i) {
        const uint32_t pick = rng() % 16;
        if (pick == 0) {
            run("defaults");
            q.chosen = true; // the base put in force, as 'profile base' would
        } else if (pick <= 2 && !profiles.empty()) {
            const size_t p = rng() % (profiles.size() + 1);
            run("profile " + (p == profiles.size() ? std::string("base") : profiles[p]));
            q.chosen = true;
        } else if (pick <= 5 && night) {
            // Day/night by hand, off, automatic, or a rule: a switch puts a profile in force.
            static const char *const kModes[] = {"daynight day", "daynight night", "daynight off", "daynight auto"};
            const uint32_t night_at = 1 + rng() % 100, day_at = rng() % night_at;
            const std::string line =
                rng() % 5 == 0 ? "daynight rule " + std::to_string(night_at) + " " + std::to_string(day_at) + " 10"
                               : kModes[rng() % 4];
            if (run(line).status == QZCTL_OK && (line == kModes[0] || line == kModes[1]))
                q.chosen = false;
        } else {
            run(draw_command(ctx, rng));
        }
    }
    const std::string in_use = exec("show in-use").text;
    const size_t at = in_use.find("\nprofile ");
    q.active = at == std::string::npos ? "?" : in_use.substr(at + 9, in_use.find('\n', at + 1) - at - 9);
    return true;
}

// What a failure reports: the sequence, the profile and the start-up.
std::string describe(const Sequence &q)
{
    std::string why = "\nthe sequence:\n";
    for (const std::string &r : q.ran)
        why += "  " + r + "\n";
    why += "active profile: " + q.active + "\nthe start-up:";
    for (const Startup::Field &f : q.startup.fields)
        why += std::string(" ") + qz_sim_record_name(f.record) + "." + f.name + "=" + std::to_string(f.value);
    why += " presets " + std::to_string(q.startup.profile.preset_mask) + " curves " +
           std::to_string(q.startup.profile.curve_mask);
    return why;
}

std::string first_difference(const std::vector<std::string> &before, const std::vector<std::string> &after)
{
    for (size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (before[i] != after[i])
            return "before: " + before[i] + "\nafter:  " + after[i] + "\n";
    return before.size() == after.size() ? "" : "the snapshots differ in length\n";
}

// Save, a new process, load: the same state, and the same file saved again.
bool check_sequence(qzctl *&ctx, uint32_t seed, const std::string &dir, std::string &why,
                    const std::function<Reply(const std::string &)> &exec)
{
    Sequence q;
    if (!run_sequence(ctx, seed, dir, q, why, exec))
        return false;
    const std::string path = dir + "/a.isp", again = dir + "/b.isp";
    unlink(path.c_str());
    unlink(again.c_str());
    const std::vector<std::string> before = state_snapshot();
    char msg[1024];
    if (qzctl_save(ctx, path.c_str(), msg, sizeof msg, nullptr) != QZCTL_OK) {
        why = std::string("save: ") + msg;
        return false;
    }
    const std::string file = read_text(path);

    qzctl_close(ctx);
    ctx = start(q.startup);
    {
        StdoutCapture quiet;
        const qzctl_status st = qzctl_load(ctx, path.c_str(), msg, sizeof msg, nullptr);
        quiet.take();
        if (st != QZCTL_OK)
            why = std::string("load: ") + msg + "\n";
    }
    // The file keeps the day/night mode, not the profile in force: that is put back by hand.
    if (why.empty())
        exec("profile " + q.active);
    if (why.empty())
        why = first_difference(before, state_snapshot());
    if (why.empty() && qzctl_save(ctx, again.c_str(), msg, sizeof msg, nullptr) != QZCTL_OK)
        why = std::string("second save: ") + msg + "\n";
    if (why.empty() && read_text(again) != file)
        why = "the second save differs:\n" + read_text(again);
    if (why.empty())
        return true;
    why += describe(q) + "\nthe file:\n" + file;
    return false;
}

// The profiles' sections of the settings as a save writes them: name -> lines.
std::map<std::string, std::string> saved_sections(qzctl *ctx, const std::string &path)
{
    char msg[1024];
    unlink(path.c_str());
    EXPECT_EQ(qzctl_save(ctx, path.c_str(), msg, sizeof msg, nullptr), QZCTL_OK) << msg;
    std::map<std::string, std::string> out;
    std::string *into = nullptr;
    const std::string text = read_text(path);
    for (size_t at = 0; at < text.size();) {
        const size_t nl = std::min(text.find('\n', at), text.size());
        const std::string l = text.substr(at, nl - at);
        if (l.size() > 2 && l[0] == '[')
            into = &out["profile " + l.substr(1, l.size() - 2)];
        else if (into != nullptr)
            *into += l + "\n";
        at = nl + 1;
    }
    return out;
}

// The lines of show in-use that tell the profile and day or night in force.
std::string profile_in_force(const std::string &in_use)
{
    std::string out;
    for (size_t at = 0; at < in_use.size();) {
        const size_t nl = std::min(in_use.find('\n', at), in_use.size());
        const std::string l = in_use.substr(at, nl - at);
        if (l.compare(0, 8, "profile ") == 0 || l.compare(0, 9, "daynight ") == 0)
            out += l.substr(0, l.find(" flips ")) + "\n"; // the mode, not the count of switches made
        at = nl + 1;
    }
    return out;
}

// show's lines, applied as one transaction in a new process at the same
// start-up with the same settings file: the same show, the same profile and
// day or night in force, every record field and every Get.
bool check_show(qzctl *&ctx, uint32_t seed, const std::string &dir, std::string &why,
                const std::function<Reply(const std::string &)> &exec)
{
    Sequence q;
    if (!run_sequence(ctx, seed, dir, q, why, exec, true))
        return false;
    const Reply shown = exec("show");
    const std::vector<std::string> before = state_snapshot();
    std::vector<std::string> lines;
    for (size_t at = 0; at <= shown.text.size();) {
        const size_t nl = std::min(shown.text.find('\n', at), shown.text.size());
        if (nl > at)
            lines.push_back(shown.text.substr(at, nl - at));
        at = nl + 1;
    }
    std::vector<const char *> ptrs;
    for (const std::string &l : lines)
        ptrs.push_back(l.c_str());

    const std::string in_use = exec("show in-use").text;
    // What show does not give: the settings of a profile not in force that
    // changed while it was (a save keeps them). The sequence's sections, as
    // saved, against the file's, as a load and a save give them.
    const std::string active = profile_in_force(in_use).substr(0, profile_in_force(in_use).find('\n'));
    std::map<std::string, std::string> sections_now;
    if (!q.profiles_file.empty())
        sections_now = saved_sections(ctx, dir + "/now.isp");
    // A record that started monochrome cannot be put back by any line (the
    // layer says so), and while the picture is monochrome the saturation
    // record's form is no part of it (colour's return writes it again).
    qzctl_control_info colour{};
    qzctl_control_at(ctx, static_cast<uint32_t>(qzctl_control_find("color")), &colour);
    const bool started_mono = !q.profiles_file.empty() && strcmp(colour.startup, "mono") == 0;
    const bool mono_now = exec("color").text.find("mono") != std::string::npos;
    const auto comparable = [started_mono, mono_now](std::vector<std::string> snap) {
        snap.erase(std::remove_if(snap.begin(), snap.end(),
                                  [started_mono, mono_now](const std::string &f) {
                                      if (started_mono)
                                          return f.compare(0, 14, "SaturationCfg.") == 0 ||
                                                 f.compare(0, 13, "GetSaturation") == 0 ||
                                                 f.compare(0, 12, "GetColorMode") == 0;
                                      return mono_now && (f.compare(0, 19, "SaturationCfg.mode[") == 0 ||
                                                          f.compare(0, 13, "GetSaturation") == 0);
                                  }),
                   snap.end());
        return snap;
    };

    qzctl_close(ctx);
    ctx = start(q.startup);
    char msg[4096];
    size_t failed = 0;
    // The same settings file as the first process, then show's lines.
    if (!q.profiles_file.empty()) {
        StdoutCapture quiet;
        if (qzctl_load(ctx, q.profiles_file.c_str(), msg, sizeof msg, nullptr) != QZCTL_OK)
            why = std::string("the profiles' load: ") + msg + "\n";
        quiet.take();
        const std::map<std::string, std::string> loaded = saved_sections(ctx, dir + "/loaded.isp");
        for (const auto &section : sections_now)
            if (section.first != active && section.second != loaded.at(section.first))
                return true; // a profile not in force changed: no show gives it
    }
    {
        StdoutCapture quiet;
        const qzctl_status st =
            qzctl_transact(ctx, QZCTL_POLICY_OPERATE, ptrs.data(), ptrs.size(), 0, &failed, msg, sizeof msg, nullptr);
        quiet.take();
        // A profile chosen by hand under day or night held: show's lines land
        // in the held profile, whose check may refuse them.
        if (st == QZCTL_REFUSED && q.chosen)
            return true;
        if (st != QZCTL_OK)
            why = std::string("the transaction: ") + qzctl_status_name(st) + " at line " + std::to_string(failed) +
                  ": " + msg + "\n";
    }
    if (why.empty())
        why = first_difference(comparable(before), comparable(state_snapshot()));
    // Over a file, the file's own lines stay in the history beside show's,
    // so show may give the same state in more lines: the state is what counts.
    if (why.empty() && q.profiles_file.empty() && exec("show").text != shown.text)
        why = "show differs:\n" + exec("show").text + "\n";
    if (why.empty() && !q.chosen && profile_in_force(exec("show in-use").text) != profile_in_force(in_use))
        why = "the profile in force differs:\n" + exec("show in-use").text + "\n";
    if (why.empty())
        return true;
    why += describe(q) + "\nshow:\n" + shown.text;
    return false;
}

uint32_t env_number(const char *name, uint32_t fallback)
{
    const char *v = getenv(name);
    return v != nullptr && *v != '\0' ? static_cast<uint32_t>(strtoul(v, nullptr, 10)) : fallback;
}

// Runs `check` over the sequences QZADV_PROPERTY_SEED and _SEQUENCES choose.
void for_sequences(qzctl *&ctx, const std::function<Reply(const std::string &)> &exec,
                   bool (*check)(qzctl *&, uint32_t, const std::string &, std::string &,
                                 const std::function<Reply(const std::string &)> &))
{
    const std::string dir = make_scratch_dir("qzadv_property", true);
    ASSERT_FALSE(dir.empty());
    const uint32_t first = env_number("QZADV_PROPERTY_SEED", 1);
    const uint32_t count = env_number("QZADV_PROPERTY_SEQUENCES", 4000);
    uint32_t failures = 0;
    for (uint32_t seed = first; seed < first + count && failures < (getenv("QZADV_PROPERTY_ALL") ? 1000u : 3u);
         ++seed) {
        std::string why;
        if (!check(ctx, seed, dir, why, exec)) {
            ADD_FAILURE() << "seed " << seed << ":\n" << why;
            ++failures;
        }
    }
    const std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST_F(CtlProperty, LoadingASavedFileReproducesTheState)
{
    for_sequences(
        ctx, [this](const std::string &l) { return exec(l); }, check_sequence);
}

TEST_F(CtlProperty, ShowAppliedAsOneTransactionReproducesTheState)
{
    for_sequences(
        ctx, [this](const std::string &l) { return exec(l); }, check_show);
}

} // namespace
