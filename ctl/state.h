/* SPDX-License-Identifier: MIT */
// The state as text: for a person (a control's read-back, list) and for a
// program (show, show in-use, list machine), whose grammar docs/layer.md gives.
#ifndef QZADV_CTL_STATE_H
#define QZADV_CTL_STATE_H

#include <stdint.h>

#include "context.h"
#include "history.h"
#include "text.h"

namespace qzctl_impl {

// Under the lock, for a person.
Result read_back(qzctl &ctx, uint8_t control, Out &out);
void write_list(qzctl &ctx, Out &out);

// The settings a group's lines come from, with `p` in force and `applied`
// what the ISP holds of those that cannot be put back: what the public calls
// put back follows the settings in force; the rest is what was applied, on
// top of one another.
const Settings &group_settings(const Profiles &p, const Settings &applied, uint8_t group);
// The lines of the text form that reproduce, from start-up, the settings of
// one group, from its entries in `s` alone; each ends in a newline.
void write_group_lines(const qzctl &ctx, const Settings &s, uint8_t group, Out &out);
// show: every group's lines, then the day/night settings.
void write_show(const qzctl &ctx, Out &out);
// show in-use: what the ISP reports, and the profile and day/night in force.
Result write_in_use(qzctl &ctx, Out &out);
// list machine: every control's forms, arguments, offers and start-up.
void write_list_machine(const qzctl &ctx, Out &out);

// What the application told of its ISP: "isp gains A D", "isp time us|sensor".
// parse: false when the words are no such line.
bool parse_isp_facts(const Words &w, IspFacts &f);
void write_isp_facts(const IspFacts &f, Out &out); // as lines, each with its newline

} // namespace qzctl_impl

#endif // QZADV_CTL_STATE_H
