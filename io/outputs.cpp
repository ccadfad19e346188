// SPDX-License-Identifier: MIT
#include "outputs.h"

#include <stdio.h>

namespace qzio {

// A refused configuration leaves the earlier one in force. `root` is kept as a pointer, so its
// text must outlive this object.
bool IrCut::configure(const char *root, const Config &c, Why &why)
{
    if (c.pulsed && (c.pulse_ms < kPulseMinMs || c.pulse_ms > kPulseMaxMs)) {
        snprintf(why.text, sizeof why.text, "IR-cut pulse: %u ms is outside %u..%u ms",
                 static_cast<unsigned>(c.pulse_ms), static_cast<unsigned>(kPulseMinMs),
                 static_cast<unsigned>(kPulseMaxMs));
        return false;
    }
    root_ = root;
    c_ = c;
    pulse_end_ms_ = -1;
    return true;
}

// A held line is finished when this returns, with no deadline set; a pulsed one needs step() to
// end it.
bool IrCut::move(bool out, int64_t now_ms, Why &why)
{
    if (!c_.pulsed)
        return line_set(root_, c_.out_line, out, why);
    // The other side off first: an H-bridge never drives both.
    const Line &on = out ? c_.out_line : c_.in_line, &off = out ? c_.in_line : c_.out_line;
    // If the opposite side cannot be turned off, the wanted side is not driven at all.
    if (!line_set(root_, off, false, why) || !line_set(root_, on, true, why))
        return false;
    // A move at 5000 with a 100 ms pulse is due at 5100. It is set only once both writes succeed.
    pulse_end_ms_ = now_ms + c_.pulse_ms;
    return true;
}

bool IrCut::step(int64_t now_ms, Why &why)
{
    if (pulse_end_ms_ < 0 || now_ms < pulse_end_ms_)
        return true;
    // Cleared before the writes, so a failing line is reported once and done() still becomes true.
    pulse_end_ms_ = -1;
    return line_set(root_, c_.out_line, false, why) && line_set(root_, c_.in_line, false, why);
}

bool Lamp::configure(const char *root, const Config &c, Why &why)
{
    if (c.pwm && (c.on_permille == 0 || c.on_permille > 1000 || c.period_ns == 0)) {
        snprintf(why.text, sizeof why.text, "lamp: a PWM lamp needs a period and a duty cycle of 1..1000 per mille");
        return false;
    }
    root_ = root;
    c_ = c;
    return true;
}

bool Lamp::set(bool lit, Why &why)
{
    if (!c_.pwm)
        return line_set(root_, c_.line, lit, why);
    return pwm_set(root_, c_.chip, c_.channel, c_.period_ns, lit ? c_.on_permille : 0, why);
}

// The configured duty cycle is not touched, which is how set(true) can restore it. A GPIO lamp has
// no middle: 1 per mille lights it fully.
bool Lamp::dim(uint32_t permille, Why &why)
{
    if (!c_.pwm)
        return line_set(root_, c_.line, permille > 0, why);
    return pwm_set(root_, c_.chip, c_.channel, c_.period_ns, permille, why);
}

// Starts from the first step even if an earlier switch was midway; its remaining steps are
// dropped.
void Sequence::begin(bool night)
{
    night_ = night;
    at_ = 0;
    waiting_ = false;
}

Sequence::Step Sequence::next()
{
    // To night the filter leaves before the picture turns grey and the lamp
    // lights what it lets through; to day the lamp goes out first.
    static const Step kToNight[3] = {kFilter, kColour, kLamp}, kToDay[3] = {kLamp, kFilter, kColour};
    // `at_` is 3 before the first begin() and after the last step, so both give kNone.
    if (waiting_ || at_ >= 3)
        return kNone;
    // Holds back the following step until finished() is called.
    waiting_ = true;
    return (night_ ? kToNight : kToDay)[at_++];
}

} // namespace qzio
