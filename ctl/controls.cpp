// SPDX-License-Identifier: MIT
// The control table, and the operations of every control but saturation and
// colour (colour.cpp). Contrast, saturation and sharpness are one family.
#include <stdio.h>
#include <string.h>

#include "context.h"

namespace qzctl_impl {

namespace {

// A number argument of a picture control, 0..255 on the scale of its start-up.
constexpr ArgDef picture_value(const char *label)
{
    // Offers::max looks only at the first letter of the unit. With "-" here it returns this 255,
    // whatever exposure bound the application has set.
    return ArgDef{"VALUE", nullptr, 0, 255, Offered::kAny, Role::kValue, "-", label, "", nullptr};
}
// Two checks apply to a level: parse_number holds it to 0..31, then parse_setting looks up its bit
// in Offers::ltm. The range has to come first, because it keeps that shift inside 32 bits.
constexpr ArgDef kLevelValue{"LEVEL", nullptr, 0, 31, Offered::kLtmLevels, Role::kValue, "-", "Tone mapping strength",
                             "",      nullptr};
constexpr ArgDef kPreset{"N", nullptr, 0, 3, Offered::kAwbPresets, Role::kValue, "-", "White balance preset",
                         "",  nullptr};
constexpr ArgDef kMirror{"MIRROR", nullptr, 0, 1, Offered::kAny, Role::kValue, "-", "Mirror", "", nullptr};
constexpr ArgDef kFlip{"FLIP", nullptr, 0, 1, Offered::kAny, Role::kValue, "-", "Flip", "", nullptr};
// The full 32-bit range means parsing refuses only what is not a 32-bit number. The Role and unit
// are placeholders of the common kind, as neither number changes the picture.
constexpr ArgDef kAnyMode{"MODE", nullptr, 0, UINT32_MAX, Offered::kAny, Role::kValue, "-", "Mode", "", nullptr};
constexpr ArgDef kAnyValue{"VALUE", nullptr, 0, UINT32_MAX, Offered::kAny, Role::kValue, "-", "Value", "", nullptr};
// Word 0 colour, 1 monochrome (colour.cpp maps them to the library's modes).
constexpr ArgDef kColour{"MODE", "color|mono",       0, 1, Offered::kAny, Role::kValue, "-", "Colour or monochrome",
                         "",     "Colour|Monochrome"};
// The exposure's two numbers: a limit the ISP's automatic exposure stays
// within, or a value it keeps, by form.
constexpr ArgDef ae_time(Role r)
{
    // UINT32_MAX is not the bound in force. The unit "us" starts with 'u', so Offers::max answers
    // with time_max instead. Another unit text here would silently lift the application's exposure
    // limit, and a new argument whose unit starts with 'u' would come under it.
    return ArgDef{"TIME_US",
                  nullptr,
                  0,
                  UINT32_MAX,
                  Offered::kAny,
                  r,
                  "us",
                  r == Role::kLimit ? "Exposure time limit" : "Exposure time",
                  "\xc2\xb5s" /* µs in UTF-8 */,
                  nullptr};
}
constexpr ArgDef ae_level(Role r)
{
    // The unit "level" does not start with 'u', so 100 stays the bound and time_max plays no part.
    return ArgDef{"LEVEL", nullptr, 0, 100, Offered::kAny, r, "level", r == Role::kLimit ? "Gain limit" : "Gain",
                  "",      nullptr};
}

// Indexed directly by the Control value, so the rows must follow the enum: kContrast 0,
// kSaturation 1, kSharpness 2. Reordering either one alone would send a setting to the wrong
// library call.
const Picture kPictures[3] = {
    {QZAdv_Isp_SetContrast, QZAdv_Isp_GetContrast, "QZAdv_Isp_SetContrast", "QZAdv_Isp_GetContrast"},
    {QZAdv_Isp_SetSaturation, QZAdv_Isp_GetSaturation, "QZAdv_Isp_SetSaturation", "QZAdv_Isp_GetSaturation"},
    {QZAdv_Isp_SetSharpeness, QZAdv_Isp_GetSharpeness, "QZAdv_Isp_SetSharpeness", "QZAdv_Isp_GetSharpeness"},
};

// Needs a control and a form that exist, as neither index is checked. Commands from parse_setting
// meet this whenever it returned ok().
const FormDef &form_of(const Command &c) { return control_def(c.control).forms[c.form]; }

// ---- Contrast and sharpness (saturation: colour.cpp) --------------------------------

Result apply_picture(qzctl &ctx, const Command &c, Out &out, uint32_t)
{
    // One function serves both picture controls in this file: the command's control picks the
    // library pair and its form picks the mode, 0 for "value" and 1 for "table".
    const Picture &p = picture(c.control);
    // The setter runs while the arguments are evaluated. call() sees only its return code, and
    // writes to `out` only when that is not 0.
    return call(ctx, c.control, p.set_name, p.set(form_of(c).mode, c.args[0]), out);
}
// The report operation gets no control number, so each picture control needs a thin wrapper that
// fixes it for the shared function.
Result report_contrast(qzctl &ctx, Report &rep, Out &err) { return report_picture(ctx, kContrast, rep, err); }
Result report_sharpness(qzctl &ctx, Report &rep, Out &err) { return report_picture(ctx, kSharpness, rep, err); }
Result restore_contrast(qzctl &ctx, Out &out) { return restore_picture(ctx, kContrast, out); }
Result restore_sharpness(qzctl &ctx, Out &out) { return restore_picture(ctx, kSharpness, out); }

// ---- Brightness ---------------------------------------------------------------------

Result apply_brightness(qzctl &ctx, const Command &c, Out &out, uint32_t)
{
    return call(ctx, kBrightness, "QZAdv_Isp_SetBrightness", QZAdv_Isp_SetBrightness(c.args[0]), out);
}
Result report_brightness(qzctl &ctx, Report &rep, Out &err)
{
    uint32_t v = 0;
    const int32_t rc = QZAdv_Isp_GetBrightness(&v);
    if (rc != 0)
        return failed(ctx, kBrightness, "QZAdv_Isp_GetBrightness", rc, err);
    // The form needs no assignment: brightness has one form, and report() has already cleared cmd
    // to form 0.
    rep.cmd.args[0] = v;
    rep.is_setting = true;
    Out(rep.text, sizeof rep.text).add_uint(v);
    return ok();
}
Result restore_brightness(qzctl &ctx, Out &out)
{
    // Writes the fixed number 128, the middle of the control's scale, and not the reading that
    // record_startup stored as text.
    return call(ctx, kBrightness, "QZAdv_Isp_SetBrightness", QZAdv_Isp_SetBrightness(128), out);
}

// ---- Exposure -------------------------------------------------------------------------

Result apply_ae(qzctl &ctx, const Command &c, Out &out, uint32_t)
{
    // All four exposure forms take TIME_US and then LEVEL, so both arguments are filled whatever
    // the form. Whether each is a limit or a fixed value follows from the mode alone.
    const int32_t rc = QZAdv_Isp_SetAEMode(form_of(c).mode, c.args[0], c.args[1]);
    return call(ctx, kAe, "QZAdv_Isp_SetAEMode", rc, out);
}
Result report_ae(qzctl &ctx, Report &rep, Out &err)
{
    uint32_t time = 0, level = 0;
    const int32_t rc = QZAdv_Isp_GetAEMode(&time, &level);
    if (rc != 0)
        return failed(ctx, kAe, "QZAdv_Isp_GetAEMode", rc, err);
    rep.cmd.args[0] = time; // what is in use, not a setting
    rep.cmd.args[1] = level;
    // is_setting stays false as report() left it. The Get returns a time and a level but no mode,
    // so no "ae" command can be rebuilt from them.
    Out(rep.text, sizeof rep.text).addf("time %u level %u", static_cast<unsigned>(time), static_cast<unsigned>(level));
    return ok();
}
void describe_ae(const qzctl *, Out &out)
{
    // Each line starts with a newline because the text is appended to help's syntax line, which is
    // still open.
    out.add("\n  auto: TIME_US is the longest exposure and LEVEL the largest gain it may choose"
            "\n  time: TIME_US is the exposure, fixed; LEVEL the largest gain"
            "\n  gain: LEVEL is the gain, fixed; TIME_US the longest exposure"
            "\n  manual: both fixed"
            "\n  LEVEL runs 0 (unity) to 100 (the largest analog and digital gains), linear in log2 of the gain");
}
void cause_ae(const qzctl &ctx, Out &out)
{
    // failed() calls this only for a result of -1. The missing driver hook is the one cause that
    // can be told from here; for the rest the reader is sent to the library's own message.
    if (ctx.sensor->get_sns_ae_info == nullptr)
        out.add(": the ISP counts exposure in sensor units and the driver has no get_sns_ae_info");
    else
        out.add(": the library's line says why");
}

// ---- White balance ------------------------------------------------------------------

Result apply_awb(qzctl &ctx, const Command &c, Out &out, uint32_t)
{
    const FormDef &f = form_of(c);
    // The form's mode is a base to which the preset number is added: "preset 2" gives 2 + 2 = 4,
    // while "auto" and "hold" have no argument and pass 0 and 1 as they are. Without the argc test
    // they would depend on what args[0] happens to hold.
    const int32_t rc = QZAdv_Isp_SetAwbGain(f.mode + (f.argc > 0 ? c.args[0] : 0));
    return call(ctx, kAwb, "QZAdv_Isp_SetAwbGain", rc, out);
}
Result report_awb(qzctl &ctx, Report &rep, Out &err)
{
    uint32_t g[3] = {0, 0, 0};
    const int32_t rc = QZAdv_Isp_GetAwbGain(g);
    if (rc != 0)
        return failed(ctx, kAwb, "QZAdv_Isp_GetAwbGain", rc, err);
    // Three gains do not tell whether they came from automatic mode, a hold or a preset, so
    // is_setting stays false and the report is text only.
    Out(rep.text, sizeof rep.text)
        .addf("gains %u %u %u", static_cast<unsigned>(g[0]), static_cast<unsigned>(g[1]), static_cast<unsigned>(g[2]));
    return ok();
}
void describe_awb(const qzctl *ctx, Out &out)
{
    if (ctx == nullptr)
        return; // what the sensor offers needs a context
    out.add("\n  preset N: the sensor offers ");
    write_mask(out, ctx->offers.awb);
}
void cause_awb(const qzctl &ctx, Out &out)
{
    // The missing hook is tested first because the list of presets would then be empty and explain
    // nothing.
    if (ctx.sensor->GetUserSensorAwbGain == nullptr) {
        out.add(": the driver has no GetUserSensorAwbGain");
        return;
    }
    out.add(": the sensor offers presets ");
    write_mask(out, ctx.offers.awb);
}

// ---- Tone mapping ---------------------------------------------------------------------

Result apply_ltm(qzctl &ctx, const Command &c, Out &out, uint32_t)
{
    const FormDef &f = form_of(c);
    // "off" has no argument, so a fixed level of 0 goes with it. For "on", parse_setting has
    // already held the level to 0..31, so the cast to a signed number keeps its value.
    const int32_t rc = QZAdv_Isp_SetLtmCfg(f.mode, f.argc > 0 ? static_cast<int32_t>(c.args[0]) : 0);
    return call(ctx, kLtm, "QZAdv_Isp_SetLtmCfg", rc, out);
}
Result report_ltm(qzctl &ctx, Report &rep, Out &err)
{
    uint32_t m = 0;
    int32_t level = 0;
    const int32_t rc = QZAdv_Isp_GetLtmCfg(&m, &level);
    if (rc != 0)
        return failed(ctx, kLtm, "QZAdv_Isp_GetLtmCfg", rc, err);
    // Any mode word but 0 counts as "on". The value is a form index, and record_startup compares
    // it with 1 to fill ltm_on.
    rep.cmd.form = m != 0 ? 1 : 0;
    // The command drops the level when the mode is off, but the text below still shows it: mode 0
    // with level 5 reads "off level 5" and yields the command "ltm off".
    rep.cmd.args[0] = m != 0 ? static_cast<uint32_t>(level) : 0;
    rep.is_setting = true;
    Out(rep.text, sizeof rep.text).addf("%s level %d", m != 0 ? "on" : "off", static_cast<int>(level));
    return ok();
}
void describe_ltm(const qzctl *ctx, Out &out)
{
    // Help also runs without a context, and then there are no offers to list.
    if (ctx == nullptr)
        return;
    out.add("\n  on LEVEL: the sensor offers ");
    write_mask(out, ctx->offers.ltm);
}
void cause_ltm(const qzctl &ctx, Out &out)
{
    if (ctx.sensor->get_user_ltm_curve == nullptr) {
        out.add(": the driver has no get_user_ltm_curve");
        return;
    }
    out.add(": the sensor offers levels ");
    write_mask(out, ctx.offers.ltm);
}

// ---- Orientation ------------------------------------------------------------------------

Result apply_orient(qzctl &ctx, const Command &c, Out &out, uint32_t)
{
    // The argument order is that of the row in kControls, MIRROR and then FLIP. Swapping them
    // there would swap them here without any error.
    const int32_t rc = QZAdv_Isp_SetMirrorAndflip(c.args[0], c.args[1]);
    return call(ctx, kOrient, "QZAdv_Isp_SetMirrorAndflip", rc, out);
}
Result report_orient(qzctl &ctx, Report &rep, Out &err)
{
    uint32_t m = 0, f = 0;
    const int32_t rc = QZAdv_Isp_GetMirrorAndflip(&m, &f);
    if (rc != 0)
        return failed(ctx, kOrient, "QZAdv_Isp_GetMirrorAndflip", rc, err);
    rep.cmd.args[0] = m;
    rep.cmd.args[1] = f;
    rep.is_setting = true;
    Out(rep.text, sizeof rep.text).addf("mirror %u flip %u", static_cast<unsigned>(m), static_cast<unsigned>(f));
    return ok();
}
Result restore_orient(qzctl &ctx, Out &out)
{
    // Uses the pair read by record_startup from the published copy. If that Get failed, the copy
    // holds 0 and 0, so a restore then turns both mirror and flip off.
    const int32_t rc = QZAdv_Isp_SetMirrorAndflip(ctx.startup->mirror, ctx.startup->flip);
    return call(ctx, kOrient, "QZAdv_Isp_SetMirrorAndflip", rc, out);
}

// ---- Chroma: accepted for compatibility ---------------------------------------------

Result apply_chroma(qzctl &ctx, const Command &c, Out &out, uint32_t)
{
    return call(ctx, kChroma, "QZAdv_Isp_SetChroma", QZAdv_Isp_SetChroma(c.args[0], c.args[1]), out);
}
Result report_chroma(qzctl &ctx, Report &rep, Out &err)
{
    uint32_t m = 0, v = 0;
    // The two words are fetched because the call needs somewhere to put them. Only its return code
    // matters, which tells whether the Get answers at all.
    const int32_t rc = QZAdv_Isp_GetChroma(&m, &v);
    if (rc != 0)
        return failed(ctx, kChroma, "QZAdv_Isp_GetChroma", rc, err);
    Out(rep.text, sizeof rep.text).add("no setting");
    return ok();
}

// The table stores the address of these objects, since control() takes its operations by reference
// and keeps &ops. They must therefore live as long as kControls; a temporary in a row would leave
// a dangling pointer.
constexpr ControlOps kContrastOps = ops(apply_picture, report_contrast).restoring(restore_contrast);
constexpr ControlOps kSharpnessOps = ops(apply_picture, report_sharpness).restoring(restore_sharpness);
constexpr ControlOps kBrightnessOps = ops(apply_brightness, report_brightness).restoring(restore_brightness);
// Exposure, white balance and tone mapping name no restore operation, so restorable() is false for
// these three and calling ops->restore would go through a null pointer.
constexpr ControlOps kAeOps = ops(apply_ae, report_ae).describing(describe_ae).explaining(cause_ae);
constexpr ControlOps kAwbOps = ops(apply_awb, report_awb).describing(describe_awb).explaining(cause_awb);
constexpr ControlOps kLtmOps = ops(apply_ltm, report_ltm).describing(describe_ltm).explaining(cause_ltm);
constexpr ControlOps kOrientOps = ops(apply_orient, report_orient).restoring(restore_orient);
// With no cause given, a -1 from either chroma call ends in failed()'s general sentence about the
// library's line.
constexpr ControlOps kChromaOps = ops(apply_chroma, report_chroma);

} // namespace

// The row number is the Control value, and control_def() indexes with it unchecked. The builders
// after a row, such as on_card and remembering, return changed copies, so their order within a row
// does not matter.
constexpr ControlDef kControls[kControlCount] = {
    control(kContrast, "contrast", "Contrast", "contrast, single value or 12-entry table", "contrast value|table VALUE",
            kContrastOps, form("value", "Single value", 0, picture_value("Contrast")),
            form("table", "12-entry table", 1, picture_value("Contrast")))
        .on_card("Picture"),
    // Saturation's history keeps a form twice where "color mono" lies between them.
    control(kSaturation, "saturation", "Saturation",
            "saturation, single value or 12-entry table (kept while monochrome)", "saturation value|table VALUE",
            kSaturationOps, form("value", "Single value", 0, picture_value("Saturation")),
            form("table", "12-entry table", 1, picture_value("Saturation")))
        .remembering(4)
        .on_card("Picture"),
    control(kSharpness, "sharpness", "Sharpness", "sharpness (P and N channels), single value or 12-entry table",
            "sharpness value|table VALUE", kSharpnessOps, form("value", "Single value", 0, picture_value("Sharpness")),
            form("table", "12-entry table", 1, picture_value("Sharpness")))
        .on_card("Picture"),
    control(kBrightness, "brightness", "Brightness", "the exposure's luma target and its window", "brightness VALUE",
            kBrightnessOps, form(nullptr, nullptr, 0, picture_value("Brightness")))
        .on_card("Picture"),
    // Colour and saturation shape one record; each of colour's two words is remembered.
    control(kColor, "color", "Colour", "colour or monochrome picture", "color color|mono", kColourOps,
            form(nullptr, nullptr, 0, kColour))
        .remembering(2)
        .in_group(kSaturation)
        .on_card("Picture"),
    control(kAe, "ae", "Exposure",
            "exposure: mode, time in microseconds, gain level from unity (0) to the largest (100)",
            "ae auto|time|gain|manual TIME_US LEVEL", kAeOps,
            form("auto", "Automatic", 0, ae_time(Role::kLimit), ae_level(Role::kLimit)),
            form("time", "Fixed time", 1, ae_time(Role::kFixed), ae_level(Role::kLimit)),
            form("gain", "Fixed gain", 2, ae_time(Role::kLimit), ae_level(Role::kFixed)),
            form("manual", "Manual", 3, ae_time(Role::kFixed), ae_level(Role::kFixed))),
    // Presets: the library's modes 2 to 5 are presets 0 to 3.
    control(kAwb, "awb", "White balance", "white balance: automatic, the gains in use held, or a sensor preset",
            "awb auto|hold|preset N", kAwbOps, form("auto", "Automatic", 0), form("hold", "Hold the gains in use", 1),
            form("preset", "Sensor preset", 2, kPreset)),
    control(kLtm, "ltm", "Tone mapping", "local tone mapping with the sensor's curve for a level", "ltm off|on LEVEL",
            kLtmOps, form("off", "Off", 0), form("on", "On", 1, kLevelValue)),
    control(kOrient, "orient", "Orientation",
            "mirror and flip, each 0 or 1; the video is held still for four frame periods", "orient MIRROR FLIP",
            kOrientOps, form(nullptr, nullptr, 0, kMirror, kFlip)),
    // Accepted and remembered by no one: it changes nothing.
    control(kChroma, "chroma", "Chroma (changes nothing)", "accepted for compatibility; changes nothing",
            "chroma MODE VALUE", kChromaOps, form(nullptr, nullptr, 0, kAnyMode, kAnyValue))
        .remembering(0)
        .on_card("-"), // on none: it changes nothing
};

namespace {

// Written as one recursive return because C++11 allows a constexpr function no loop. The test for
// kControlCount comes first, so the row past the end is not read.
constexpr bool in_order(int i)
{
    return i == kControlCount || (kControls[i].id == i && kControls[i].form_count >= 1 &&
                                  kControls[i].form_count <= QZCTL_MAX_FORMS && in_order(i + 1));
}
// Sums max_entries over the rows: 2 + 4 + 2 + 1 + 2 + 4 + 3 + 2 + 1 + 0 = 21.
constexpr int entries_from(int i) { return i == kControlCount ? 0 : kControls[i].max_entries + entries_from(i + 1); }
static_assert(in_order(0), "a row for every control, in the enum's order, each with 1 to QZCTL_MAX_FORMS forms");
static_assert(entries_from(0) == kMaxEntries, "a history holds every control's most");
// The sensor's offers are masks of 0..31: the ranges must fit them.
static_assert(kPreset.max < 32 && kLevelValue.max < 32, "offered numbers fit a 32-bit mask");

} // namespace

Result report(qzctl &ctx, uint8_t control, Report &rep, Out &err)
{
    // Clearing the report first lets each operation set only what it knows. What it leaves alone
    // reads as form 0, arguments 0 and not a setting, also after a failed Get.
    rep = Report{};
    rep.cmd.control = control;
    return kControls[control].ops->report(ctx, rep, err);
}

// Valid only for kContrast, kSaturation and kSharpness. kBrightness is the next number and has no
// row in kPictures.
const Picture &picture(uint8_t control) { return kPictures[control]; }

Result report_picture(qzctl &ctx, uint8_t control, Report &rep, Out &err)
{
    const Picture &p = picture(control);
    uint32_t m = UINT32_MAX, v = 0; // the saturation Get writes nothing for a mode word of 2
    const int32_t rc = p.get(&m, &v);
    if (rc != 0)
        return failed(ctx, control, p.get_name, rc, err);
    Out text(rep.text, sizeof rep.text);
    // The Get succeeded but left the sentinel in place, so there is text and no command.
    // record_startup turns this into picture_mode 2.
    if (m == UINT32_MAX) {
        text.add("neither form in force");
        return ok();
    }
    // The library's mode can serve as the form index because the picture rows list mode 0 as form
    // 0 and mode 1 as form 1. Reordering those forms would break this.
    rep.cmd.form = static_cast<uint8_t>(m);
    rep.cmd.args[0] = v;
    rep.is_setting = true;
    text.add(m != 0 ? "table " : "value ");
    text.add_uint(v);
    return ok();
}

Result restore_picture(qzctl &ctx, uint8_t control, Out &out)
{
    // 128 in both forms writes the baselines; the form in force at start-up last.
    const Picture &p = picture(control);
    // Only a recorded 1 means table. A 2, for neither form or a failed Get, is treated like 0, so
    // the restore then ends in the value form.
    const uint32_t last = ctx.startup->picture_mode[control] == 1 ? 1u : 0u;
    Result r = call(ctx, control, p.set_name, p.set(1u - last, 128), out);
    // The second write is skipped when the first fails, and the caller gets the first failure. For
    // a start-up in table form the calls are set(0, 128) and then set(1, 128).
    if (r.status == QZCTL_OK)
        r = call(ctx, control, p.set_name, p.set(last, 128), out);
    return r;
}

int find_control(const char *name)
{
    // The index found is also the Control value, as in_order() proves at compile time. An empty
    // name matches no row and gives -1.
    for (int i = 0; i < kControlCount; ++i) // the first letter first: most differ there
        if (kControls[i].name[0] == name[0] && strcmp(kControls[i].name, name) == 0)
            return i;
    return -1;
}

Result failed(const qzctl &ctx, uint8_t control, const char *name, int32_t rc, Out &out)
{
    out.addf("%s returned %d", name, static_cast<int>(rc));
    const auto cause = control_def(control).ops->cause;
    // Only -1 leads to the control's own explanation. Other codes did not come from the checks
    // that the cause functions describe, so naming a missing hook or preset for them would
    // mislead.
    if (rc != -1)
        out.add(": a failure code of the ISP service");
    else if (cause != nullptr)
        cause(ctx, out);
    else
        out.add(": the library's line says why");
    // The library's code goes back beside QZCTL_FAILED, so a caller can return this Result as it
    // is and still have the number.
    return {QZCTL_FAILED, rc};
}

const char *word_at(const char *words, uint32_t index, size_t &len)
{
    // `index` must be below the number of words, since each step expects another '|'. The result
    // points into the list and is not terminated there, so `len` is needed: index 0 of
    // "color|mono" gives length 5, index 1 points at "mono" with length 4.
    const char *p = words;
    for (uint32_t i = 0; i < index; ++i)
        p = strchr(p, '|') + 1;
    const char *end = strchr(p, '|');
    len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    return p;
}

namespace {

int find_word(const char *words, const char *w)
{
    const size_t n = strlen(w);
    int index = 0;
    for (const char *p = words;; ++index) {
        const char *end = strchr(p, '|');
        const size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        // Comparing lengths first makes this a whole-word match: "col" does not match "color", and
        // "colors" does not either.
        if (len == n && strncmp(p, w, n) == 0)
            return index;
        // Tested after the comparison, so the last word, which has no '|' behind it, is still
        // looked at.
        if (end == nullptr)
            return -1;
        p = end + 1;
    }
}

Result refuse(const Offers &offers, const ControlDef &def, Out &out)
{
    // The caller has already written what was wrong, and this completes the same line. For
    // brightness it adds "; expected 'brightness VALUE' (VALUE 0..255)".
    out.addf("; expected '%s'", def.syntax);
    write_ranges(offers, def, out);
    return refused();
}

} // namespace

void write_ranges(const Offers &offers, const ControlDef &def, Out &out)
{
    // Tells whether a range has been written yet. It chooses between the opening bracket and a
    // comma, and decides at the end whether there is a bracket to close.
    bool any = false;
    for (unsigned f = 0; f < def.form_count; ++f) {
        for (unsigned a = 0; a < def.forms[f].argc; ++a) {
            const ArgDef &arg = def.forms[f].args[a];
            if (arg.words != nullptr)
                continue;
            // Arguments are matched by name alone, so two forms of one control must give the same
            // range to the same name. The four exposure forms then print TIME_US and LEVEL once
            // each, not four times.
            bool repeated = false; // the same argument of an earlier form
            for (unsigned g = 0; g < f && !repeated; ++g)
                for (unsigned b = 0; b < def.forms[g].argc; ++b)
                    repeated = repeated || strcmp(def.forms[g].args[b].name, arg.name) == 0;
            if (repeated)
                continue;
            out.add(any ? ", " : " (");
            any = true;
            // A plain range would promise numbers the sensor lacks, so these arguments list the
            // bits of the mask instead.
            if (arg.offered != Offered::kAny) {
                out.addf("%s: the sensor offers ", arg.name);
                write_mask(out, offers.mask(arg));
            } else {
                out.addf("%s %u..%u", arg.name, static_cast<unsigned>(arg.min), static_cast<unsigned>(offers.max(arg)));
            }
        }
    }
    // A control with word arguments only, such as color, has written nothing, and its syntax
    // already names the words.
    if (any)
        out.add(")");
}

bool same_command(const Command &a, const Command &b)
{
    // The control must be compared before the form is looked up, as a form index means something
    // only within its control.
    if (a.control != b.control || a.form != b.form)
        return false;
    // Only the arguments the form uses are compared. Two "ltm off" commands are equal even if
    // their unused args differ.
    for (unsigned i = 0; i < control_def(a.control).forms[a.form].argc; ++i)
        if (a.args[i] != b.args[i])
            return false;
    return true;
}

void write_command(Out &out, const Command &c)
{
    // Writes the setting in the syntax that parse_setting reads: exposure form 3 with arguments
    // 10000 and 50 becomes "ae manual 10000 50".
    const ControlDef &def = control_def(c.control);
    const FormDef &form = def.forms[c.form];
    out.add(def.name);
    if (form.word != nullptr) {
        out.add(" ");
        out.add(form.word);
    }
    for (unsigned i = 0; i < form.argc; ++i) {
        out.add(" ");
        if (form.args[i].words != nullptr) {
            size_t len = 0;
            // The argument is an index into the words, so it is turned back into text: 1 for color
            // gives "mono".
            const char *w = word_at(form.args[i].words, c.args[i], len);
            out.add(w, len);
        } else {
            out.add_uint(c.args[i]);
        }
    }
}

Result parse_setting(const Offers &offers, const Words &w, int first, Command &c, Out &out)
{
    // The caller must already know that this word names a control, because the index is used
    // without a test for -1.
    const int index = find_control(w.word[first]);
    const ControlDef &def = kControls[index];
    // `c` is filled step by step and keeps what was parsed when a later word is refused, so it may
    // be used only after ok(). Arguments the form does not have stay 0.
    c = Command{};
    c.control = static_cast<uint8_t>(index);
    int at = first + 1;
    // A control without form words, such as brightness, keeps form 0, and its first argument
    // follows the name directly.
    if (def.forms[0].word != nullptr) {
        int form = -1;
        for (unsigned f = 0; f < def.form_count && form < 0; ++f)
            if (strcmp(def.forms[f].word, w.word[at]) == 0)
                form = static_cast<int>(f);
        if (form < 0) {
            out.addf("%s: ", def.name);
            out.add_quoted(w.word[at]);
            out.add(" is not a form of it");
            return refuse(offers, def, out);
        }
        c.form = static_cast<uint8_t>(form);
        ++at;
    }
    const FormDef &form = def.forms[c.form];
    // `at` advances in the loop header together with `a`, so the `continue` after a word argument
    // also moves on to the next word.
    for (unsigned a = 0; a < form.argc; ++a, ++at) {
        const ArgDef &arg = form.args[a];
        if (at >= w.count) {
            // Names the form where there is one: "ae manual 10000" gives "ae: manual needs LEVEL".
            out.addf("%s: %s needs %s", def.name, form.word != nullptr ? form.word : def.name, arg.name);
            return refuse(offers, def, out);
        }
        const char *word = w.word[at];
        if (arg.words != nullptr) {
            const int found = find_word(arg.words, word);
            if (found < 0) {
                out.addf("%s: ", def.name);
                out.add_quoted(word);
                out.addf(" is not one of %s", arg.words);
                return refuse(offers, def, out);
            }
            // The word is kept as its position in the list, so "mono" is stored as 1.
            c.args[a] = static_cast<uint32_t>(found);
            continue;
        }
        uint32_t v = 0;
        // The upper bound comes from `offers`, so an exposure time above the application's limit
        // is refused here, before any library call.
        const Number n = parse_number(word, arg.min, offers.max(arg), v);
        if (n != Number::kOk) {
            out.addf("%s: %s ", def.name, arg.name);
            out.add_quoted(word);
            if (n == Number::kOutOfRange)
                out.addf(" is out of range %u..%u", static_cast<unsigned>(arg.min),
                         static_cast<unsigned>(offers.max(arg)));
            else if (word[0] == '0' && word[1] >= '0' && word[1] <= '9')
                out.add(" is not a number: no leading zeros (decimal, or 0x hex)");
            else
                out.add(" is not a number");
            return refuse(offers, def, out);
        }
        // `v` is at most 31 here, so the shift is defined. With presets 0 and 1 offered the mask
        // is 3, and "preset 2" fails because 3 >> 2 is 0. Under kNoOffers the masks are empty and
        // every preset and level is refused.
        if (arg.offered != Offered::kAny && ((offers.mask(arg) >> v) & 1u) == 0) {
            out.addf("%s: %s %u is not one the sensor offers", def.name, arg.name, static_cast<unsigned>(v));
            return refuse(offers, def, out);
        }
        c.args[a] = v;
    }
    // Words left over refuse the whole line instead of being ignored, so "brightness 10 20" sets
    // nothing.
    if (at < w.count) {
        out.addf("%s: ", def.name);
        out.add_quoted(w.word[at]);
        out.add(" is one argument too many");
        return refuse(offers, def, out);
    }
    return ok();
}

} // namespace qzctl_impl
