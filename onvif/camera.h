/* SPDX-License-Identifier: MIT */
// What the camera holds, read from the control layer's machine forms (list
// machine, show, show in-use), and its mapping onto ONVIF's imaging
// settings: the one place that knows both sides.
#ifndef QZADV_ONVIF_CAMERA_H
#define QZADV_ONVIF_CAMERA_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "xml.h"

namespace onvif {

// The one video source configuration's token: Media's, and the Source of
// the Event service's messages.
constexpr char kConfigToken[] = "vsc0";

// A control, or day/night's settings, as "list machine" describes it: its
// forms and arguments with their ranges and the labels for people.
struct Described {
    struct Arg {
        std::string name, role, unit;         // "TIME_US", "limit", "us"
        std::string label, shown_unit;        // "Exposure time limit", "µs" (empty: none)
        std::string kind;                     // "range", "words" or "offered"
        uint64_t min = 0, max = 0;            // a range
        std::vector<std::string> words;       // a word argument's words ...
        std::vector<std::string> word_labels; // ... and their labels, in the same order
        std::vector<uint32_t> offered;        // the numbers the sensor offers
        std::string default_value;            // what holds while no line sets it, or empty
    };
    struct Form {
        std::string word, label; // "-" for a control of one form; label empty then
        std::vector<Arg> args;
    };
    std::string name, group, label, card, description;
    std::vector<Form> forms;
    bool startup_known = false;
    std::string startup; // the start-up line less the name
};

// The layer's controls and their offers, from "list machine".
struct Offers {
    std::vector<Described> controls;            // in the layer's order
    Described daynight;                         // day/night's settings, described the same way
    uint32_t ltm_levels = 0;                    // bit N: a tone curve for level N
    uint32_t awb_presets = 0;                   // bit N: preset N
    std::map<std::string, std::string> startup; // control -> its start-up line less the name, or "unknown"
    bool gains_known = false;
    uint32_t again = 0, dgain = 0, total = 0;    // 1/64 steps; total: the largest the library reaches
    bool time_known = false, time_in_us = false; // the ISP reports the exposure time in microseconds
    uint32_t time_max = 0;                       // the longest exposure time ae takes, microseconds
};

// The settings as the layer holds them ("show") and what is in force
// ("show in-use").
struct State {
    std::map<std::string, std::vector<std::string>> lines; // control -> its lines less the name, in order
    std::vector<std::string> shown;                        // show's lines as they came
    bool has_rule = false;
    uint32_t night_at = 0, day_at = 0, hold_s = 0;
    bool has_sensor = false; // "daynight sensor NIGHT DAY"
    uint32_t sensor_night_at = 0, sensor_day_at = 0;
    std::string return_by = "measured"; // "daynight return measured|probe"
    std::string mode = "off";           // day/night mode, as show in-use tells it
    bool night = false;
    std::string profile = "base";
    std::vector<std::string> profiles; // the loaded ones, "base" apart
    uint32_t time_in_use = 0, level_in_use = 0;
    uint32_t awb_gains[3] = {0, 0, 0};
    int return_at = -1;                 // at night, the measured level that returns to day; else -1
    int next_at = -1;                   // while switching by the rule: the level that switches next; else -1
    uint32_t flips_hour = 0, flips = 0; // switches in the last hour, and since start
    uint32_t limit = 0, hold_now = 0;   // automatic switches an hour at most; the hold in force, s
    bool holding = false;               // the limit holds the switching
    // The sources in the order of preference, where the settings name them:
    // "used", "unreadable" or "standby", and the value used or why it cannot be read.
    struct Source {
        std::string name, status, detail;
    };
    std::vector<Source> sources;
    std::string switched_reason;           // why the last switch was made, as the layer tells it
    std::vector<std::string> in_use_lines; // show in-use's lines as they came
    bool has_profile(const std::string &name) const;
};

bool parse_offers(const std::string &list_machine, Offers &o);
// The control named, or day/night's settings ("daynight"), or null.
const Described *described(const Offers &o, const std::string &name);
// A line of the text form as its control's form and arguments, by the
// control's description ("ae auto 33000 60": ae, auto, 33000 60; "daynight
// auto": daynight, -, auto); false for a line of nothing described.
struct SettingLine {
    std::string name, form;
    std::vector<std::string> args;
};
bool split_setting(const Offers &o, const std::string &line, SettingLine &out);
bool parse_state(const std::string &show, const std::string &in_use, State &s);
// "show file": whether a file is configured and differs, what a save would
// write, and what the file holds now.
struct FileState {
    bool configured = false, differs = false;
    std::vector<std::string> save, saved;
};
FileState parse_file(const std::string &show_file);
// show in-use's part alone, the rest of `s` kept: false without a profile line.
bool parse_in_use(const std::string &in_use, State &s);

// The gain level (0..100, linear in the logarithm of the total gain) in dB:
// level L below 100 asks 2^(L * floor(Lmax / 100) / 256), as the library
// computes it, Lmax the largest total gain's log2 in 1/256; 100 is the
// largest total gain. Back: the level whose dB is nearest.
double level_to_db(const Offers &o, uint32_t level);
uint32_t db_to_level(const Offers &o, double db);

// xs:duration: whole seconds, or false for one that is not, or out of range.
bool parse_duration_s(const std::string &text, double &seconds);
std::string duration(uint32_t seconds); // "PT10S"

// tt:ImagingSettings20's children, as the layer holds them (what GetOptions
// does not offer is left out). `v10`: the ver10 ImagingSettings of a
// VideoSource, the optional plain fields only.
void write_imaging_settings(const Offers &o, const State &s, Writer &w, const char *prefix, bool v10 = false);
void write_imaging_options(const Offers &o, const State &s, Writer &w);

// SetImagingSettings: the lines of one transaction that give `settings`
// merged with what the layer holds; false with why for a field out of range
// or not offered.
bool imaging_lines(const Offers &o, const State &s, const Node &settings, std::vector<std::string> &lines,
                   std::string &why);

// The orientation through Media's Rotate and its Mirror attribute.
struct Orientation {
    bool mirror = false, flip = false;
};
Orientation orientation(const Offers &o, const State &s);
void write_rotate(const Orientation &or_, Writer &w);
// From a VideoSourceConfiguration's Extension/Rotate; false with why.
bool parse_rotate(const Node *rotate, Orientation &out, std::string &why);

} // namespace onvif

#endif // QZADV_ONVIF_CAMERA_H
