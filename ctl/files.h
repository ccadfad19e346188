/* SPDX-License-Identifier: MIT */
// Settings files: written atomically, read and checked whole before any line
// applies. Their I/O runs outside the context's lock, under the file lock.
#ifndef QZADV_CTL_FILES_H
#define QZADV_CTL_FILES_H

#include <stdint.h>

#include "context.h"
#include "qzadv_isp_ctl.h"
#include "text.h"

namespace qzctl_impl {

// The settings as a file's text: the base, the day/night settings, what the
// application told of its ISP, then each profile.
void render_settings(const qzctl &ctx, Out &out);

// With no lock of the layer held. `path` null: the configured file. A caller
// below the local policy names no file, and a load's refusal withholds the
// file's text from it.
Result save_settings(qzctl &ctx, const char *path, qzctl_policy policy, Out &out);
Result load_settings(qzctl &ctx, const char *path, qzctl_policy policy, Out &out);
// "save only": the configured file as it stands, checked as a load checks
// it, with the settings of the groups whose bits `groups` holds (a bit per
// group_of) and, with `daynight`, the day/night settings, put in place of its
// own; the rest of the file kept as it is.
Result save_named(qzctl &ctx, uint32_t groups, bool daynight, qzctl_policy policy, Out &out);
// Whether `path` is within the limits of a settings path.
bool settings_path_fits(const char *path);

// "show file": the configured file, whether the settings differ from it, and
// the lines a save would write.
Result describe_file(qzctl &ctx, Out &out);

} // namespace qzctl_impl

#endif // QZADV_CTL_FILES_H
