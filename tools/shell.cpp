#include "shell.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "qzadv_isp.h"
#include "qzadv_isp_sim.h"

namespace isp_shell {

namespace {

using Words = std::vector<std::string>;

// ---- Parsing ---------------------------------------------------------------------

// A whole word of decimal digits (or 0x and hex digits) within [lo, hi].
bool parse_u32(const std::string &s, uint32_t lo, uint32_t hi, uint32_t &out)
{
    if (s.empty() || !isdigit(static_cast<unsigned char>(s[0])))
        return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool parse_i32(const std::string &s, int32_t &out)
{
    const bool negative = !s.empty() && s[0] == '-';
    uint32_t magnitude = 0;
    if (!parse_u32(negative ? s.substr(1) : s, 0, negative ? 2147483648u : 2147483647u, magnitude))
        return false;
    out = negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
    return true;
}

int word_index(const std::string &w, std::initializer_list<const char *> words)
{
    int i = 0;
    for (const char *candidate : words) {
        if (w == candidate)
            return i;
        ++i;
    }
    return -1;
}

// A nonzero library result: one line naming the call, false.
bool check(const char *call, int32_t rc)
{
    if (rc != 0)
        printf("isp-shell: %s returned %d\n", call, rc);
    return rc == 0;
}

// ---- Controls: the one table the shell's Set/Get commands and 'list' read ----------

struct Control {
    const char *name;
    const char *form;    // accepted form, shown on refusal and in help
    const char *accepts; // for 'list'
    const char *initial; // for 'list': the setting at initialisation or load
    const char *summary;
    // The setting now in force, as text; false after printing why it could not be read.
    std::function<bool(std::string &)> now;
    // Applies a Set; false after printing why. Returns true with refused = true on a malformed argument.
    std::function<bool(const Words &, bool &refused)> set;
};

std::string u(uint32_t v) { return std::to_string(v); }

Control picture(const char *name, int32_t (*set)(uint32_t, uint32_t), const char *set_name,
                int32_t (*get)(uint32_t *, uint32_t *), const char *get_name, const char *summary)
{
    return Control{
        name,
        "", // filled below
        "value|table 0..255",
        "value 128",
        summary,
        [=](std::string &out) {
            uint32_t mode = UINT32_MAX, v = 0;
            if (!check(get_name, get(&mode, &v)))
                return false;
            out = mode == UINT32_MAX ? "neither form in force" : std::string(mode ? "table " : "value ") + u(v);
            return true;
        },
        [=](const Words &a, bool &refused) {
            const int form = a.size() == 2 ? word_index(a[0], {"value", "table"}) : -1;
            uint32_t v = 0;
            refused = form < 0 || !parse_u32(a[1], 0, 255, v);
            return refused || check(set_name, set(static_cast<uint32_t>(form), v));
        },
    };
}

std::vector<Control> make_controls()
{
    std::vector<Control> c;
    c.push_back(picture("contrast", QZAdv_Isp_SetContrast, "QZAdv_Isp_SetContrast", QZAdv_Isp_GetContrast,
                        "QZAdv_Isp_GetContrast", "contrast, single value or 12-entry table"));
    c.push_back(picture("saturation", QZAdv_Isp_SetSaturation, "QZAdv_Isp_SetSaturation", QZAdv_Isp_GetSaturation,
                        "QZAdv_Isp_GetSaturation", "saturation, single value or 12-entry table"));
    c.push_back(picture("sharpness", QZAdv_Isp_SetSharpeness, "QZAdv_Isp_SetSharpeness", QZAdv_Isp_GetSharpeness,
                        "QZAdv_Isp_GetSharpeness", "sharpness (P and N channels), single value or table"));
    for (Control &p : c)
        p.form = "[value|table VALUE]";
    c.push_back({"brightness", "[VALUE]", "0..255", "128", "the exposure's luma target and its window",
                 [](std::string &out) {
                     uint32_t v = 0;
                     if (!check("QZAdv_Isp_GetBrightness", QZAdv_Isp_GetBrightness(&v)))
                         return false;
                     out = u(v);
                     return true;
                 },
                 [](const Words &a, bool &refused) {
                     uint32_t v = 0;
                     refused = a.size() != 1 || !parse_u32(a[0], 0, 255, v);
                     return refused || check("QZAdv_Isp_SetBrightness", QZAdv_Isp_SetBrightness(v));
                 }});
    c.push_back({"color", "[color|mono]", "color|mono", "color", "colour or monochrome picture",
                 [](std::string &out) {
                     uint32_t mode = 0;
                     if (!check("QZAdv_Isp_GetColorMode", QZAdv_Isp_GetColorMode(&mode)))
                         return false;
                     out = mode ? "color" : "mono";
                     return true;
                 },
                 [](const Words &a, bool &refused) {
                     const int w = a.size() == 1 ? word_index(a[0], {"mono", "color"}) : -1;
                     refused = w < 0;
                     return refused ||
                            check("QZAdv_Isp_SetColorMode", QZAdv_Isp_SetColorMode(static_cast<uint32_t>(w)));
                 }});
    c.push_back({"ae", "[auto|time|gain|manual TIME_US LEVEL]", "auto|time|gain|manual TIME_US 0..100", "auto",
                 "exposure mode, time in microseconds, gain level from unity (0) to the largest (100)",
                 [](std::string &out) {
                     uint32_t time = 0, level = 0;
                     if (!check("QZAdv_Isp_GetAEMode", QZAdv_Isp_GetAEMode(&time, &level)))
                         return false;
                     out = "time " + u(time) + " level " + u(level);
                     return true;
                 },
                 [](const Words &a, bool &refused) {
                     const int mode = a.size() == 3 ? word_index(a[0], {"auto", "time", "gain", "manual"}) : -1;
                     uint32_t time = 0, level = 0;
                     refused = mode < 0 || !parse_u32(a[1], 0, UINT32_MAX, time) || !parse_u32(a[2], 0, 100, level);
                     return refused ||
                            check("QZAdv_Isp_SetAEMode", QZAdv_Isp_SetAEMode(static_cast<uint32_t>(mode), time, level));
                 }});
    c.push_back({"awb", "[auto|hold|preset N]", "auto|hold|preset 0..3", "auto", "white balance",
                 [](std::string &out) {
                     uint32_t g[3] = {};
                     if (!check("QZAdv_Isp_GetAwbGain", QZAdv_Isp_GetAwbGain(g)))
                         return false;
                     out = "gains " + u(g[0]) + " " + u(g[1]) + " " + u(g[2]);
                     return true;
                 },
                 [](const Words &a, bool &refused) {
                     const int w = a.empty() ? -1 : word_index(a[0], {"auto", "hold", "preset"});
                     uint32_t n = 0;
                     refused =
                         w < 0 || (w < 2 && a.size() != 1) || (w == 2 && (a.size() != 2 || !parse_u32(a[1], 0, 3, n)));
                     const uint32_t mode = w == 2 ? 2 + n : static_cast<uint32_t>(w);
                     return refused || check("QZAdv_Isp_SetAwbGain", QZAdv_Isp_SetAwbGain(mode));
                 }});
    c.push_back(
        {"ltm", "[off|on LEVEL]", "off|on LEVEL", "off", "local tone mapping with the sensor's curve",
         [](std::string &out) {
             uint32_t mode = 0;
             int32_t level = 0;
             if (!check("QZAdv_Isp_GetLtmCfg", QZAdv_Isp_GetLtmCfg(&mode, &level)))
                 return false;
             out = std::string(mode ? "on" : "off") + " level " + std::to_string(level);
             return true;
         },
         [](const Words &a, bool &refused) {
             const int w = a.empty() ? -1 : word_index(a[0], {"off", "on"});
             int32_t level = 0;
             refused = w < 0 || (w == 0 && a.size() != 1) || (w == 1 && (a.size() != 2 || !parse_i32(a[1], level)));
             return refused || check("QZAdv_Isp_SetLtmCfg", QZAdv_Isp_SetLtmCfg(static_cast<uint32_t>(w), level));
         }});
    c.push_back({"orient", "[MIRROR FLIP]", "0|1 0|1", "0 0", "mirror and flip, the video held still meanwhile",
                 [](std::string &out) {
                     uint32_t m = 0, f = 0;
                     if (!check("QZAdv_Isp_GetMirrorAndflip", QZAdv_Isp_GetMirrorAndflip(&m, &f)))
                         return false;
                     out = "mirror " + u(m) + " flip " + u(f);
                     return true;
                 },
                 [](const Words &a, bool &refused) {
                     uint32_t m = 0, f = 0;
                     refused = a.size() != 2 || !parse_u32(a[0], 0, 1, m) || !parse_u32(a[1], 0, 1, f);
                     return refused || check("QZAdv_Isp_SetMirrorAndflip", QZAdv_Isp_SetMirrorAndflip(m, f));
                 }});
    c.push_back({"chroma", "[MODE VALUE]", "any", "-", "accepted for compatibility; changes nothing",
                 [](std::string &out) {
                     uint32_t mode = 0, v = 0;
                     if (!check("QZAdv_Isp_GetChroma", QZAdv_Isp_GetChroma(&mode, &v)))
                         return false;
                     out = "no setting";
                     return true;
                 },
                 [](const Words &a, bool &refused) {
                     uint32_t mode = 0, v = 0;
                     refused =
                         a.size() != 2 || !parse_u32(a[0], 0, UINT32_MAX, mode) || !parse_u32(a[1], 0, UINT32_MAX, v);
                     return refused || check("QZAdv_Isp_SetChroma", QZAdv_Isp_SetChroma(mode, v));
                 }});
    return c;
}

const std::vector<Control> &controls()
{
    static const std::vector<Control> c = make_controls();
    return c;
}

// ---- Simulator helpers --------------------------------------------------------------

const char *registered_profile = nullptr; // which simulated driver the shell registered

std::string field_text(const void *rec, const qz_sim_field &f)
{
    std::string s;
    const uint32_t shown = f.count > 16 ? 16 : f.count;
    for (uint32_t i = 0; i < shown; ++i)
        s += (i ? " " : "") + u(qz_sim_field_get(rec, &f, i));
    if (shown < f.count)
        s += " ... (" + u(f.count) + " entries)";
    return s;
}

// Finds RECORD.FIELD or RECORD.FIELD[INDEX].
bool find_field(const std::string &path, qz_sim_record &rec, const qz_sim_field *&field, uint32_t &index, bool &indexed)
{
    const size_t dot = path.find('.');
    if (dot == std::string::npos || qz_sim_record_find(path.substr(0, dot).c_str(), &rec) != 0)
        return false;
    std::string name = path.substr(dot + 1);
    indexed = false;
    index = 0;
    const size_t bracket = name.find('[');
    if (bracket != std::string::npos) {
        if (name.back() != ']' || !parse_u32(name.substr(bracket + 1, name.size() - bracket - 2), 0, 1023, index))
            return false;
        indexed = true;
        name = name.substr(0, bracket);
    }
    uint32_t n = 0;
    const qz_sim_field *fields = qz_sim_record_fields(rec, &n);
    for (uint32_t i = 0; i < n; ++i) {
        if (name == fields[i].name) {
            field = &fields[i];
            return !indexed || index < field->count;
        }
    }
    return false;
}

// Everything the shell shows changing: the records, the orientation, the clock and the video.
struct Snapshot {
    std::vector<std::vector<uint8_t>> records;
    uint32_t mirror = 0, flip = 0, word = 0;
    uint64_t clock = 0;
    int frozen = 0;

    static Snapshot take()
    {
        Snapshot s;
        for (unsigned r = 0; r < QZ_SIM_RECORD_COUNT; ++r) {
            const auto *p = static_cast<const uint8_t *>(qz_sim_record_data(static_cast<qz_sim_record>(r)));
            s.records.emplace_back(p, p + qz_sim_record_size(static_cast<qz_sim_record>(r)));
        }
        qz_sim_orientation(&s.mirror, &s.flip, &s.word);
        s.clock = qz_sim_clock_us();
        s.frozen = qz_sim_video_frozen();
        return s;
    }
};

void print_changes(const Snapshot &a, const Snapshot &b)
{
    for (unsigned r = 0; r < QZ_SIM_RECORD_COUNT; ++r) {
        const auto rec = static_cast<qz_sim_record>(r);
        uint32_t n = 0;
        const qz_sim_field *fields = qz_sim_record_fields(rec, &n);
        for (uint32_t i = 0; i < n; ++i) {
            const qz_sim_field &f = fields[i];
            if (memcmp(a.records[r].data() + f.offset, b.records[r].data() + f.offset, f.size * f.count) != 0)
                printf("    %s.%s: %s -> %s\n", qz_sim_record_name(rec), f.name,
                       field_text(a.records[r].data(), f).c_str(), field_text(b.records[r].data(), f).c_str());
        }
    }
    if (a.mirror != b.mirror || a.flip != b.flip || a.word != b.word)
        printf("    orientation: mirror %u flip %u word 0x%x -> mirror %u flip %u word 0x%x\n", a.mirror, a.flip,
               a.word, b.mirror, b.flip, b.word);
    if (a.clock != b.clock)
        printf("    clock: +%llu us\n", static_cast<unsigned long long>(b.clock - a.clock));
}

// ---- Commands -------------------------------------------------------------------------

struct Command {
    const char *name;
    const char *form;
    const char *summary;
    const char *accepts; // the values, where the form leaves them open; or null
    bool calls_library;  // its platform calls replace the journal
    std::function<bool(const Words &, bool &refused)> run;
};

std::vector<Command> make_commands();

const std::vector<Command> &commands()
{
    static const std::vector<Command> c = make_commands();
    return c;
}

void print_usage_line(const Command &c) { printf("  %-11s %-42s %s\n", c.name, c.form, c.summary); }

bool run_list()
{
    printf("%-11s %-38s %-10s %s\n", "control", "accepts", "initial", "now");
    bool ok = true;
    for (const Control &c : controls()) {
        std::string now;
        if (!c.now(now)) {
            now = "(unreadable)";
            ok = false;
        }
        printf("%-11s %-38s %-10s %s\n", c.name, c.accepts, c.initial, now.c_str());
    }
    printf("(value 128 is the setting the ISP had at init)\n");
    return ok;
}

bool run_journal()
{
    const uint32_t n = qz_sim_journal_count();
    if (n == 0)
        printf("journal: no platform calls\n");
    for (uint32_t i = 0; i < n; ++i) {
        const qz_sim_entry *e = qz_sim_journal_at(i);
        const qz_sim_call_info *info = qz_sim_call_describe(e->call);
        std::string args;
        for (uint32_t a = 0; a < info->arity; ++a)
            args += (a ? ", " : "") + std::to_string(info->signed_args
                                                         ? static_cast<int64_t>(static_cast<int32_t>(e->arg[a]))
                                                         : int64_t{e->arg[a]});
        const std::string result =
            info->returns_pointer ? (e->result ? "-> table" : "-> NULL") : "= " + std::to_string(e->result);
        printf("%3u  t=%-8llu %s(%s) %s\n", i + 1, static_cast<unsigned long long>(e->time_us),
               qz_sim_call_name(e->call), args.c_str(), result.c_str());
    }
    return true;
}

std::vector<Command> make_commands()
{
    std::vector<Command> c;
    c.push_back({"help", "[COMMAND]", "list the commands, or one command's form", nullptr, false,
                 [](const Words &a, bool &refused) {
                     refused = a.size() > 1;
                     if (refused)
                         return true;
                     for (const Command &cmd : commands())
                         if (a.empty() || a[0] == cmd.name)
                             print_usage_line(cmd);
                     if (a.empty())
                         printf("Commands are separated by ';' or new lines; '#' starts a comment.\n");
                     return true;
                 }});
    c.push_back({"version", "", "print the library's version line", nullptr, true, [](const Words &a, bool &refused) {
                     refused = !a.empty();
                     if (!refused)
                         QZ_ADV_ISP_Version(1);
                     return true;
                 }});
    c.push_back(
        {"sensor", "[full|minimal]", "register a simulated sensor driver (alone: which one is)", nullptr, true,
         [](const Words &a, bool &refused) {
             if (a.empty()) {
                 const SensorIf *s = _get_sensor_info();
                 printf("sensor: %s\n", s == nullptr ? "none" : registered_profile ? registered_profile : "other");
                 return true;
             }
             const int w = a.size() == 1 ? word_index(a[0], {"full", "minimal"}) : -1;
             refused = w < 0;
             if (refused)
                 return true;
             SensorIf *s = qz_sim_sensor(w == 0 ? qz_sim_profile_full() : qz_sim_profile_minimal());
             if (!check("QZAdv_Isp_SensorInit", QZAdv_Isp_SensorInit(s)))
                 return false;
             registered_profile = w == 0 ? "full" : "minimal";
             return true;
         }});
    c.push_back({"init", "", "capture the ISP's settings as baselines, cache the gain limits", nullptr, true,
                 [](const Words &a, bool &refused) {
                     refused = !a.empty();
                     return refused || check("QZAdv_Isp_Init", QZAdv_Isp_Init());
                 }});
    for (const Control &ctl : controls()) {
        c.push_back({ctl.name, ctl.form, ctl.summary, ctl.accepts, true, [&ctl](const Words &a, bool &refused) {
                         if (!a.empty())
                             return ctl.set(a, refused);
                         std::string now;
                         if (!ctl.now(now))
                             return false;
                         printf("%s: %s\n", ctl.name, now.c_str());
                         return true;
                     }});
    }
    c.push_back({"list", "", "every control: accepted values, initial setting, setting now", nullptr, true,
                 [](const Words &a, bool &refused) {
                     refused = !a.empty();
                     return refused || run_list();
                 }});
    c.push_back({"dump", "RECORD", "the named fields of a record",
                 "ContrastCfg, SaturationCfg, ApcCfg, AeDefaultCfg, AeStatus, AwbDefaultCfg, AwbGain, LtmCfg, ViState",
                 false, [](const Words &a, bool &refused) {
                     qz_sim_record rec{};
                     refused = a.size() != 1 || qz_sim_record_find(a[0].c_str(), &rec) != 0;
                     if (refused)
                         return true;
                     uint32_t n = 0;
                     const qz_sim_field *fields = qz_sim_record_fields(rec, &n);
                     const void *data = qz_sim_record_data(rec);
                     printf("%s (%u bytes)\n", qz_sim_record_name(rec), qz_sim_record_size(rec));
                     for (uint32_t i = 0; i < n; ++i)
                         printf("  %-22s @%-4u %s\n", fields[i].name, fields[i].offset,
                                field_text(data, fields[i]).c_str());
                     return true;
                 }});
    c.push_back(
        {"journal", "", "the platform calls the last command made", nullptr, false, [](const Words &a, bool &refused) {
             refused = !a.empty();
             return refused || run_journal();
         }});
    c.push_back({"fault", "CALL N [CODE] | clear", "make the Nth call of CALL from now fail (CODE: -1)",
                 "CALL a platform or driver call name, N 1 or more, CODE nonzero", false,
                 [](const Words &a, bool &refused) {
                     if (a.size() == 1 && a[0] == "clear") {
                         qz_sim_clear_faults();
                         return true;
                     }
                     qz_sim_call call{};
                     uint32_t n = 0;
                     int32_t code = -1;
                     refused = a.size() < 2 || a.size() > 3 || qz_sim_call_find(a[0].c_str(), &call) != 0 ||
                               !qz_sim_call_describe(call)->can_fail || !parse_u32(a[1], 1, UINT32_MAX, n) ||
                               (a.size() == 3 && (!parse_i32(a[2], code) || code == 0));
                     if (!refused)
                         qz_sim_fault(call, n, code, 0);
                     return true;
                 }});
    c.push_back({"sim", "RECORD.FIELD[INDEX] [VALUE]", "read or change what the ISP reports",
                 "e.g. AeStatus.total_gain 512, ViState.frame_rate 30", false, [](const Words &a, bool &refused) {
                     qz_sim_record rec{};
                     const qz_sim_field *f = nullptr;
                     uint32_t index = 0, v = 0;
                     bool indexed = false;
                     refused = a.empty() || a.size() > 2 || !find_field(a[0], rec, f, index, indexed);
                     if (refused)
                         return true;
                     void *data = qz_sim_record_data(rec);
                     if (a.size() == 1) {
                         printf("%s: %s\n", a[0].c_str(),
                                indexed ? u(qz_sim_field_get(data, f, index)).c_str() : field_text(data, *f).c_str());
                         return true;
                     }
                     const uint32_t max = f->size == 4 ? UINT32_MAX : (1u << (8 * f->size)) - 1;
                     refused = (!indexed && f->count != 1) || !parse_u32(a[1], 0, max, v);
                     if (!refused)
                         qz_sim_field_set(data, f, index, v);
                     return true;
                 }});
    c.push_back({"clock", "", "the virtual time, and whether the video is frozen", nullptr, false,
                 [](const Words &a, bool &refused) {
                     refused = !a.empty();
                     if (!refused)
                         printf("clock: %llu us, video %s (last freeze %llu us)\n",
                                static_cast<unsigned long long>(qz_sim_clock_us()),
                                qz_sim_video_frozen() ? "frozen" : "running",
                                static_cast<unsigned long long>(qz_sim_last_freeze_us()));
                     return true;
                 }});
    c.push_back({"reset", "", "put the simulator back to its start (the library keeps its state)", nullptr, false,
                 [](const Words &a, bool &refused) {
                     refused = !a.empty();
                     if (!refused)
                         qz_sim_reset();
                     return true;
                 }});
    c.push_back({"quit", "", "leave the shell", nullptr, false, [](const Words &a, bool &refused) {
                     refused = !a.empty();
                     return true;
                 }});
    return c;
}

const char *kDemo[] = {
    "version",
    "sensor full",
    "init",
    "list",
    "contrast table 200",
    "contrast",
    "saturation value 64",
    "sharpness value 200",
    "brightness 160",
    "color mono",
    "color",
    "color color",
    "ae manual 20000 50",
    "sim AeStatus.total_gain 512",
    "ae",
    "awb preset 1",
    "awb",
    "ltm on 3",
    "ltm",
    "orient 1 0",
    "journal",
    "clock",
    "fault API_ISP_GetContrastCfg 1 -5",
    "contrast value 10",
    "list",
};

} // namespace

std::vector<std::string> split_words(const std::string &command)
{
    std::vector<std::string> words;
    std::string w;
    for (char ch : command) {
        if (isspace(static_cast<unsigned char>(ch))) {
            if (!w.empty())
                words.push_back(w);
            w.clear();
        } else {
            w += ch;
        }
    }
    if (!w.empty())
        words.push_back(w);
    return words;
}

bool Shell::run_command(const Words &words)
{
    for (const Command &c : commands()) {
        if (words[0] != c.name)
            continue;
        const Words args(words.begin() + 1, words.end());
        if (c.calls_library)
            qz_sim_journal_clear();
        const Snapshot before = show_changes_ ? Snapshot::take() : Snapshot{};
        bool refused = false;
        const bool ok = c.run(args, refused);
        fflush(stdout);
        if (refused) {
            printf("isp-shell: %s: expected '%s%s%s'%s%s%s\n", c.name, c.name, *c.form ? " " : "", c.form,
                   c.accepts ? " (" : "", c.accepts ? c.accepts : "", c.accepts ? ")" : "");
            return false;
        }
        if (words[0] == "quit")
            quit_ = true;
        if (show_changes_ && c.calls_library)
            print_changes(before, Snapshot::take());
        return ok;
    }
    printf("isp-shell: unknown command '%s'; 'help' lists the commands\n", words[0].c_str());
    return false;
}

bool Shell::run_line(const std::string &line, bool keep_going)
{
    bool all_ok = true;
    const std::string code = line.substr(0, line.find('#'));
    size_t start = 0;
    while (start <= code.size() && !quit_) {
        size_t end = code.find(';', start);
        if (end == std::string::npos)
            end = code.size();
        const Words words = split_words(code.substr(start, end - start));
        start = end + 1;
        if (words.empty())
            continue;
        const bool ok = run_command(words);
        fflush(stdout);
        all_ok = all_ok && ok;
        if (!ok && !keep_going)
            return false;
    }
    return all_ok;
}

int Shell::run_stream(std::istream &in, bool interactive, bool keep_going)
{
    std::string line;
    bool failed = false;
    for (;;) {
        if (interactive) {
            printf("isp> ");
            fflush(stdout);
        }
        if (!std::getline(in, line))
            break;
        if (!run_line(line, keep_going)) {
            failed = true;
            if (!keep_going)
                break;
        }
        if (quit_)
            break;
    }
    if (interactive)
        printf("\n");
    return failed && !interactive ? 1 : 0;
}

int Shell::run_demo()
{
    show_changes_ = true;
    printf("A tour of every control against the simulator. After each command, the fields it\n"
           "changed in the ISP's records.\n");
    for (const char *cmd : kDemo) {
        printf("\nisp> %s\n", cmd);
        fflush(stdout);
        run_line(cmd, true);
    }
    return 0;
}

} // namespace isp_shell
