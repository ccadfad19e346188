/* SPDX-License-Identifier: MIT */
/*
 * libqzadv_isp_io: day/night on a real camera, beside the control layer.
 * It reads the board's wiring file (docs/daynight.md), takes the lines for
 * one program, reads the light sensor, the illuminator's contact and the
 * schedule and feeds them to the layer, and moves the IR-cut filter and the
 * lamps around the layer's switch: to night the filter out, the picture to
 * monochrome, the lamps on; to day the lamps off, the filter in, colour.
 * Nothing blocks: a pulse or a hook program runs to a deadline that the
 * application's loop keeps with qzio_due() and qzio_step().
 *
 * C89 and C++98 callers; one object per camera, from one thread.
 */
#ifndef QZADV_ISP_IO_H
#define QZADV_ISP_IO_H

#include <stddef.h>

#include "qzadv_isp_ctl.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QZIO_API __attribute__((visibility("default")))
#else
#define QZIO_API
#endif

typedef struct qzio_ctx qzio_ctx;

/* Told what went wrong with a source or an output, one line ("day/night: a
 * lamp: /sys/class/gpio/gpio22/value: Permission denied"), outside any lock
 * of the layer. */
typedef void (*qzio_log_fn)(void *arg, const char *line);

/*
 * Reads the wiring file at `path` and takes its lines for `owner` (a second
 * program is refused with the owner's name and PID), reads the sources once
 * and feeds them, and hooks the layer's day/night callbacks (it replaces the
 * application's own qzctl_set_daynight_callback). Load the settings after
 * it, so that a camera booting in the dark starts at night, then call
 * qzio_sync(). QZCTL_OK; QZCTL_REFUSED with "PATH:LINE: why" in `msg` for a
 * wiring file refused or unreadable, or why the lines cannot be taken;
 * QZCTL_NOMEM.
 */
QZIO_API qzctl_status qzio_open(const char *path, qzctl *ctx, const char *owner, qzio_log_fn log, void *log_arg,
                                qzio_ctx **out, char *msg, size_t msg_size);
/* Lets the lines go (a hook still running is ended) and unhooks the layer. */
QZIO_API void qzio_close(qzio_ctx *io);
/* The outputs to the layer's state at `now_ms` (the application's monotonic
 * milliseconds): at start, a latching filter's position is not known. */
QZIO_API void qzio_sync(qzio_ctx *io, uint64_t now_ms);
/* Reads the sources (once a second) and moves what a switch has due. */
QZIO_API void qzio_step(qzio_ctx *io, uint64_t now_ms);
/* The milliseconds until qzio_step is due: 0 now, at most 1000. */
QZIO_API int64_t qzio_due(const qzio_ctx *io, uint64_t now_ms);

#ifdef __cplusplus
}
#endif

#endif /* QZADV_ISP_IO_H */
