// The control table and what each control does: parse a setting, apply it,
// read it back. Contrast, saturation and sharpness are one family.
#include <stdio.h>
#include <string.h>

#include "ctl_internal.h"

namespace qzctl_impl {

namespace {

constexpr ArgDef kValue{"VALUE", nullptr, 0, 255, Offered::kAny};
constexpr ArgDef kTime{"TIME_US", nullptr, 0, UINT32_MAX, Offered::kAny};
constexpr ArgDef kLevel{"LEVEL", nullptr, 0, 100, Offered::kAny};
constexpr ArgDef kBit0{"MIRROR", nullptr, 0, 1, Offered::kAny};
constexpr ArgDef kBit1{"FLIP", nullptr, 0, 1, Offered::kAny};
constexpr ArgDef kAnyMode{"MODE", nullptr, 0, UINT32_MAX, Offered::kAny};
constexpr ArgDef kAnyValue{"VALUE", nullptr, 0, UINT32_MAX, Offered::kAny};
constexpr ArgDef kPreset{"N", nullptr, 0, 3, Offered::kAwbPresets};
constexpr ArgDef kLtmLevel{"LEVEL", nullptr, 0, 31, Offered::kLtmLevels};
constexpr ArgDef kColour{"MODE", "color|mono", 0, 1, Offered::kAny}; // word 0 colour, 1 monochrome

// The picture family: each control's Set and Get, with their names for messages.
struct Picture {
    int32_t (*set)(uint32_t mode, uint32_t value);
    int32_t (*get)(uint32_t *mode, uint32_t *value);
    const char *set_name;
    const char *get_name;
};
const Picture kPicture[3] = {
    {QZAdv_Isp_SetContrast, QZAdv_Isp_GetContrast, "QZAdv_Isp_SetContrast", "QZAdv_Isp_GetContrast"},
    {QZAdv_Isp_SetSaturation, QZAdv_Isp_GetSaturation, "QZAdv_Isp_SetSaturation", "QZAdv_Isp_GetSaturation"},
    {QZAdv_Isp_SetSharpeness, QZAdv_Isp_GetSharpeness, "QZAdv_Isp_SetSharpeness", "QZAdv_Isp_GetSharpeness"},
};
bool is_picture(uint8_t control) { return control <= kSharpness; }

// The offered numbers of an argument: a mask of 0..31, or 0 for its whole range.
uint32_t offered_mask(const qzctl &ctx, const ArgDef &a)
{
    return a.offered == Offered::kAwbPresets ? ctx.awb_offered : a.offered == Offered::kLtmLevels ? ctx.ltm_offered : 0;
}

// "(VALUE 0..255)", "(N: the sensor offers 0 1 2 3)"; nothing for a form without numbers.
void write_ranges(const qzctl &ctx, const ControlDef &def, Out &out)
{
    bool any = false;
    for (unsigned f = 0; f < def.form_count; ++f) {
        for (unsigned a = 0; a < def.forms[f].argc; ++a) {
            const ArgDef &arg = def.forms[f].args[a];
            if (arg.words != nullptr)
                continue;
            bool repeated = false; // the same argument of an earlier form
            for (unsigned g = 0; g < f && !repeated; ++g)
                for (unsigned b = 0; b < def.forms[g].argc; ++b)
                    repeated = repeated || strcmp(def.forms[g].args[b].name, arg.name) == 0;
            if (repeated)
                continue;
            out.add(any ? ", " : " (");
            any = true;
            const uint32_t mask = offered_mask(ctx, arg);
            if (arg.offered != Offered::kAny) {
                out.addf("%s: the sensor offers ", arg.name);
                write_mask(out, mask);
            } else {
                out.addf("%s %u..%u", arg.name, static_cast<unsigned>(arg.min), static_cast<unsigned>(arg.max));
            }
        }
    }
    if (any)
        out.add(")");
}

Result refuse(const qzctl &ctx, const ControlDef &def, Out &out)
{
    out.addf("; expected '%s'", def.syntax);
    write_ranges(ctx, def, out);
    return {QZCTL_REFUSED, 0};
}

const char *word_at(const char *words, uint32_t index, size_t &len)
{
    const char *p = words;
    for (uint32_t i = 0; i < index; ++i)
        p = strchr(p, '|') + 1;
    const char *end = strchr(p, '|');
    len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    return p;
}

int find_word(const char *words, const char *w)
{
    const size_t n = strlen(w);
    int index = 0;
    for (const char *p = words;; ++index) {
        const char *end = strchr(p, '|');
        const size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        if (len == n && strncmp(p, w, n) == 0)
            return index;
        if (end == nullptr)
            return -1;
        p = end + 1;
    }
}

// A failed library call: its name, its result and, where the layer knows it, the likely cause.
Result failed(const qzctl &ctx, const char *call, int32_t rc, Out &out)
{
    out.addf("%s returned %d", call, static_cast<int>(rc));
    const SensorIf *s = ctx.sensor;
    if (rc != -1)
        out.add(": a failure code of the ISP service");
    else if (strcmp(call, "QZAdv_Isp_SetAEMode") == 0 && s->get_sns_ae_info == nullptr)
        out.add(": the ISP counts exposure in sensor units and the driver has no get_sns_ae_info");
    else if (strcmp(call, "QZAdv_Isp_SetAwbGain") == 0 && s->GetUserSensorAwbGain == nullptr)
        out.add(": the driver has no GetUserSensorAwbGain");
    else if (strcmp(call, "QZAdv_Isp_SetAwbGain") == 0) {
        out.add(": the sensor offers presets ");
        write_mask(out, ctx.awb_offered);
    } else if (strcmp(call, "QZAdv_Isp_SetLtmCfg") == 0 && s->get_user_ltm_curve == nullptr)
        out.add(": the driver has no get_user_ltm_curve");
    else if (strcmp(call, "QZAdv_Isp_SetLtmCfg") == 0) {
        out.add(": the sensor offers levels ");
        write_mask(out, ctx.ltm_offered);
    } else
        out.add(": the library's line says why");
    return {QZCTL_FAILED, rc};
}

Result call(const qzctl &ctx, const char *name, int32_t rc, Out &out)
{
    return rc == 0 ? ok() : failed(ctx, name, rc, out);
}

// The last command of a control in `s`, or null.
const Entry *last_of(const Settings &s, uint8_t control)
{
    const Entry *last = nullptr;
    for (uint32_t i = 0; i < s.count; ++i)
        if (s.entries[i].cmd.control == control)
            last = &s.entries[i];
    return last;
}

} // namespace

void write_mask(Out &out, uint32_t mask)
{
    if (mask == 0) {
        out.add("none");
        return;
    }
    bool first = true;
    for (uint32_t n = 0; n < 32; ++n) {
        if ((mask >> n) & 1u) {
            out.addf(first ? "%u" : " %u", static_cast<unsigned>(n));
            first = false;
        }
    }
}

// clang-format off
const ControlDef kControls[kControlCount] = {
    {"contrast", "contrast, single value or 12-entry table", "contrast value|table VALUE",
     2, {{"value", 1, {kValue}}, {"table", 1, {kValue}}}, true},
    {"saturation", "saturation, single value or 12-entry table (kept while monochrome)", "saturation value|table VALUE",
     2, {{"value", 1, {kValue}}, {"table", 1, {kValue}}}, true},
    {"sharpness", "sharpness (P and N channels), single value or 12-entry table", "sharpness value|table VALUE",
     2, {{"value", 1, {kValue}}, {"table", 1, {kValue}}}, true},
    {"brightness", "the exposure's luma target and its window", "brightness VALUE",
     1, {{nullptr, 1, {kValue}}}, true},
    {"color", "colour or monochrome picture", "color color|mono",
     1, {{nullptr, 1, {kColour}}}, true},
    {"ae", "exposure: mode, time in microseconds, gain level from unity (0) to the largest (100)",
     "ae auto|time|gain|manual TIME_US LEVEL",
     4, {{"auto", 2, {kTime, kLevel}}, {"time", 2, {kTime, kLevel}}, {"gain", 2, {kTime, kLevel}},
         {"manual", 2, {kTime, kLevel}}}, true},
    {"awb", "white balance: automatic, the gains in use held, or a sensor preset", "awb auto|hold|preset N",
     3, {{"auto", 0, {}}, {"hold", 0, {}}, {"preset", 1, {kPreset}}}, true},
    {"ltm", "local tone mapping with the sensor's curve for a level", "ltm off|on LEVEL",
     2, {{"off", 0, {}}, {"on", 1, {kLtmLevel}}}, true},
    {"orient", "mirror and flip, each 0 or 1; the video is held still for four frame periods", "orient MIRROR FLIP",
     1, {{nullptr, 2, {kBit0, kBit1}}}, true},
    {"chroma", "accepted for compatibility; changes nothing", "chroma MODE VALUE",
     1, {{nullptr, 2, {kAnyMode, kAnyValue}}}, false},
};
// clang-format on

int find_control(const char *name)
{
    for (int i = 0; i < kControlCount; ++i)
        if (strcmp(kControls[i].name, name) == 0)
            return i;
    return -1;
}

bool same_command(const Command &a, const Command &b)
{
    if (a.control != b.control || a.form != b.form)
        return false;
    for (unsigned i = 0; i < kControls[a.control].forms[a.form].argc; ++i)
        if (a.args[i] != b.args[i])
            return false;
    return true;
}

void write_command(Out &out, const Command &c)
{
    const ControlDef &def = kControls[c.control];
    const FormDef &form = def.forms[c.form];
    out.add(def.name);
    if (form.word != nullptr)
        out.addf(" %s", form.word);
    for (unsigned i = 0; i < form.argc; ++i) {
        if (form.args[i].words != nullptr) {
            size_t len = 0;
            const char *w = word_at(form.args[i].words, c.args[i], len);
            out.add(" ");
            out.add(w, len);
        } else {
            out.addf(" %u", static_cast<unsigned>(c.args[i]));
        }
    }
}

Result parse_setting(const qzctl &ctx, const Words &w, int first, Command &c, Out &out)
{
    const int index = find_control(w.word[first]);
    const ControlDef &def = kControls[index];
    c = Command{};
    c.control = static_cast<uint8_t>(index);
    int at = first + 1;
    if (def.forms[0].word != nullptr) {
        int form = -1;
        for (unsigned f = 0; f < def.form_count && form < 0; ++f)
            if (strcmp(def.forms[f].word, w.word[at]) == 0)
                form = static_cast<int>(f);
        if (form < 0) {
            out.addf("%s: '", def.name);
            out.add_escaped(w.word[at]);
            out.add("' is not a form of it");
            return refuse(ctx, def, out);
        }
        c.form = static_cast<uint8_t>(form);
        ++at;
    }
    const FormDef &form = def.forms[c.form];
    for (unsigned a = 0; a < form.argc; ++a, ++at) {
        const ArgDef &arg = form.args[a];
        if (at >= w.count) {
            out.addf("%s: %s needs %s", def.name, form.word != nullptr ? form.word : def.name, arg.name);
            return refuse(ctx, def, out);
        }
        const char *word = w.word[at];
        if (arg.words != nullptr) {
            const int found = find_word(arg.words, word);
            if (found < 0) {
                out.addf("%s: '", def.name);
                out.add_escaped(word);
                out.addf("' is not one of %s", arg.words);
                return refuse(ctx, def, out);
            }
            c.args[a] = static_cast<uint32_t>(found);
            continue;
        }
        uint32_t v = 0;
        const Number n = parse_number(word, arg.min, arg.max, v);
        if (n != Number::kOk) {
            out.addf("%s: %s '", def.name, arg.name);
            out.add_escaped(word);
            if (n == Number::kOutOfRange)
                out.addf("' is out of range %u..%u", static_cast<unsigned>(arg.min), static_cast<unsigned>(arg.max));
            else if (word[0] == '0' && word[1] >= '0' && word[1] <= '9')
                out.add("' is not a number: no leading zeros (decimal, or 0x hex)");
            else
                out.add("' is not a number");
            return refuse(ctx, def, out);
        }
        const uint32_t mask = offered_mask(ctx, arg);
        if (arg.offered != Offered::kAny && ((mask >> v) & 1u) == 0) {
            out.addf("%s: %s %u is not one the sensor offers", def.name, arg.name, static_cast<unsigned>(v));
            return refuse(ctx, def, out);
        }
        c.args[a] = v;
    }
    if (at < w.count) {
        out.addf("%s: '", def.name);
        out.add_escaped(w.word[at]);
        out.add("' is one argument too many");
        return refuse(ctx, def, out);
    }
    return ok();
}

Result apply(qzctl &ctx, const Command &c, Out &out, uint32_t before)
{
    const uint32_t *a = c.args;
    switch (c.control) {
    case kContrast:
    case kSaturation:
    case kSharpness: {
        // Saturation while the picture is monochrome is remembered, and the ISP stays monochrome.
        if (c.control == kSaturation && !ctx.colour)
            return ok();
        const Picture &p = kPicture[c.control];
        return call(ctx, p.set_name, p.set(c.form, a[0]), out);
    }
    case kBrightness:
        return call(ctx, "QZAdv_Isp_SetBrightness", QZAdv_Isp_SetBrightness(a[0]), out);
    case kColor: {
        if (a[0] == 1) { // mono
            const Result r = call(ctx, "QZAdv_Isp_SetColorMode", QZAdv_Isp_SetColorMode(0), out);
            if (r.status == QZCTL_OK)
                ctx.colour = false;
            return r;
        }
        // Colour brings back the saturation baselines; the saturation the layer
        // remembers then goes back on top of them.
        Result r = call(ctx, "QZAdv_Isp_SetColorMode", QZAdv_Isp_SetColorMode(1), out);
        if (r.status != QZCTL_OK)
            return r;
        ctx.colour = true;
        const Settings &sat = effective_for(ctx, kSaturation);
        for (uint32_t i = 0; i < sat.count && r.status == QZCTL_OK; ++i)
            if (sat.entries[i].cmd.control == kSaturation && sat.entries[i].seq < before)
                r = apply(ctx, sat.entries[i].cmd, out);
        return r;
    }
    case kAe:
        return call(ctx, "QZAdv_Isp_SetAEMode", QZAdv_Isp_SetAEMode(c.form, a[0], a[1]), out);
    case kAwb:
        return call(ctx, "QZAdv_Isp_SetAwbGain", QZAdv_Isp_SetAwbGain(c.form == 2 ? 2 + a[0] : c.form), out);
    case kLtm:
        return call(ctx, "QZAdv_Isp_SetLtmCfg",
                    QZAdv_Isp_SetLtmCfg(c.form, c.form == 1 ? static_cast<int32_t>(a[0]) : 0), out);
    case kOrient:
        return call(ctx, "QZAdv_Isp_SetMirrorAndflip", QZAdv_Isp_SetMirrorAndflip(a[0], a[1]), out);
    default:
        return call(ctx, "QZAdv_Isp_SetChroma", QZAdv_Isp_SetChroma(a[0], a[1]), out);
    }
}

Result reported(qzctl &ctx, uint8_t control, Report &rep, Out &err)
{
    Out out(rep.text, sizeof rep.text);
    rep.is_setting = false;
    rep.cmd = Command{};
    rep.cmd.control = control;
    uint32_t m = 0, v = 0;
    int32_t rc = 0;
    const char *name = nullptr;
    switch (control) {
    case kContrast:
    case kSaturation:
    case kSharpness: {
        const Picture &p = kPicture[control];
        name = p.get_name;
        m = UINT32_MAX; // the saturation Get writes nothing for a mode word of 2
        rc = p.get(&m, &v);
        if (rc == 0 && m == UINT32_MAX) {
            out.add("neither form in force");
        } else if (rc == 0) {
            rep.cmd.form = static_cast<uint8_t>(m);
            rep.cmd.args[0] = v;
            rep.is_setting = true;
            out.addf("%s %u", m != 0 ? "table" : "value", static_cast<unsigned>(v));
        }
        break;
    }
    case kBrightness:
        name = "QZAdv_Isp_GetBrightness";
        rc = QZAdv_Isp_GetBrightness(&v);
        rep.cmd.args[0] = v;
        rep.is_setting = true;
        out.addf("%u", static_cast<unsigned>(v));
        break;
    case kColor:
        name = "QZAdv_Isp_GetColorMode";
        rc = QZAdv_Isp_GetColorMode(&m);
        rep.cmd.args[0] = m != 0 ? 0 : 1; // the word: colour, or monochrome
        rep.is_setting = true;
        out.add(m != 0 ? "color" : "mono");
        break;
    case kAe:
        name = "QZAdv_Isp_GetAEMode";
        rc = QZAdv_Isp_GetAEMode(&m, &v);
        out.addf("time %u level %u", static_cast<unsigned>(m), static_cast<unsigned>(v));
        break;
    case kAwb: {
        uint32_t g[3] = {0, 0, 0};
        name = "QZAdv_Isp_GetAwbGain";
        rc = QZAdv_Isp_GetAwbGain(g);
        out.addf("gains %u %u %u", static_cast<unsigned>(g[0]), static_cast<unsigned>(g[1]),
                 static_cast<unsigned>(g[2]));
        break;
    }
    case kLtm: {
        int32_t level = 0;
        name = "QZAdv_Isp_GetLtmCfg";
        rc = QZAdv_Isp_GetLtmCfg(&m, &level);
        rep.cmd.form = m != 0 ? 1 : 0;
        rep.cmd.args[0] = m != 0 ? static_cast<uint32_t>(level) : 0;
        rep.is_setting = true;
        out.addf("%s level %d", m != 0 ? "on" : "off", static_cast<int>(level));
        break;
    }
    case kOrient:
        name = "QZAdv_Isp_GetMirrorAndflip";
        rc = QZAdv_Isp_GetMirrorAndflip(&m, &v);
        rep.cmd.args[0] = m;
        rep.cmd.args[1] = v;
        rep.is_setting = true;
        out.addf("mirror %u flip %u", static_cast<unsigned>(m), static_cast<unsigned>(v));
        break;
    default:
        name = "QZAdv_Isp_GetChroma";
        rc = QZAdv_Isp_GetChroma(&m, &v);
        out.add("no setting");
        break;
    }
    if (rc != 0)
        return failed(ctx, name, rc, err);
    return ok();
}

Result read_back(qzctl &ctx, uint8_t control, Out &out)
{
    const ControlDef &def = kControls[control];
    Report rep;
    const Result r = reported(ctx, control, rep, out);
    if (r.status != QZCTL_OK)
        return r;
    const Entry *asked = last_of(effective_for(ctx, control), control);
    char asked_text[96];
    Out as(asked_text, sizeof asked_text);
    if (asked != nullptr)
        write_command(as, asked->cmd);
    // The command less its control name: "table 200".
    const char *asked_form = asked != nullptr ? asked_text + strlen(def.name) + 1 : "";
    out.addf("%s: ", def.name);
    if (control == kAe || control == kAwb) {
        // No Get reads these modes back: what the layer set is the answer.
        if (asked != nullptr)
            out.addf("%s (as set); in use: %s", asked_form, rep.text);
        else
            out.addf("as at start-up; in use: %s", rep.text);
        return ok();
    }
    out.add(rep.text);
    Command want = asked != nullptr ? asked->cmd : rep.cmd;
    if (control == kLtm && want.form == 0)
        want.args[0] = 0; // off: the level is the curve last loaded, whatever was asked
    const bool differs = asked != nullptr && rep.is_setting && !same_command(want, rep.cmd);
    const bool mono = control == kSaturation && !ctx.colour;
    if (differs || mono) {
        out.add(" (");
        if (differs)
            out.addf("asked %s%s", asked_form, mono ? "; " : "");
        if (mono)
            out.add("the picture is monochrome");
        out.add(")");
    }
    return ok();
}

bool restorable(uint8_t control)
{
    return is_picture(control) || control == kBrightness || control == kColor || control == kOrient;
}

Result restore_control(qzctl &ctx, uint8_t control, Out &out)
{
    if (is_picture(control)) {
        // 128 in both forms writes the baselines; the form in force at start-up last.
        const Picture &p = kPicture[control];
        const uint32_t last = ctx.startup.picture_mode[control] == 1 ? 1u : 0u;
        if (control == kSaturation && !ctx.colour) {
            if (ctx.startup.colour)
                return ok(); // monochrome by a setting: colour's return brings the baselines
            // Monochrome since start-up: its form at 128 is monochrome, and colour's
            // baselines are the start-up record; the picture stays monochrome throughout.
            const Result r = call(ctx, p.set_name, p.set(last, 128), out);
            return r.status != QZCTL_OK ? r : call(ctx, "QZAdv_Isp_SetColorMode", QZAdv_Isp_SetColorMode(1), out);
        }
        Result r = call(ctx, p.set_name, p.set(1u - last, 128), out);
        if (r.status == QZCTL_OK)
            r = call(ctx, p.set_name, p.set(last, 128), out);
        return r;
    }
    switch (control) {
    case kBrightness:
        return call(ctx, "QZAdv_Isp_SetBrightness", QZAdv_Isp_SetBrightness(128), out);
    case kColor: {
        // Colour writes the saturation baselines, which are the start-up
        // record's value and table: the start-up picture, monochrome or not.
        // (Monochrome would zero both, and a start-up monochrome by its value
        // alone keeps a table.)
        const Result r = call(ctx, "QZAdv_Isp_SetColorMode", QZAdv_Isp_SetColorMode(1), out);
        if (r.status == QZCTL_OK)
            ctx.colour = ctx.startup.colour;
        return r;
    }
    case kOrient:
        return call(ctx, "QZAdv_Isp_SetMirrorAndflip", QZAdv_Isp_SetMirrorAndflip(ctx.startup.mirror, ctx.startup.flip),
                    out);
    default:
        return ok();
    }
}

} // namespace qzctl_impl
