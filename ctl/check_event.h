/* SPDX-License-Identifier: MIT */
// The sensor-driver check's events and groups, shared by the check
// (check.cpp) and isp-check's own groups.
#ifndef QZADV_CHECK_EVENT_H
#define QZADV_CHECK_EVENT_H

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "qzadv_isp_ctl.h"

namespace qzctl_check {

// Reports the events of one part of the check, each finding with the file and
// line where it is made, as v4l2-compliance does.
class Reporter {
  public:
    Reporter(qzctl_check_fn report, void *arg, const char *file) : report_(report), arg_(arg), file_(file) {}

    void group(const char *title) { emit(QZCTL_CHECK_GROUP, title); }
    // Names the entry (or library call) about to be made: a crash inside it is reported with it.
    void calling(const char *what) { emit(QZCTL_CHECK_CALL, what); }
    [[gnu::format(printf, 4, 5)]] void say(qzctl_check_tier tier, unsigned line, const char *fmt, ...)
    {
        char text[512];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        if (tier == QZCTL_CHECK_FAIL)
            failed_ = true;
        emit(QZCTL_CHECK_FINDING, text, tier, line);
    }
    // The test under way ends: failed if a FAIL was said since the last one.
    void test(const char *name, bool supported = true)
    {
        const qzctl_check_result r = failed_     ? QZCTL_CHECK_FAILED
                                     : supported ? QZCTL_CHECK_OK
                                                 : QZCTL_CHECK_NOT_SUPPORTED;
        if (r == QZCTL_CHECK_FAILED)
            ++failures_;
        emit(QZCTL_CHECK_TEST, name, QZCTL_CHECK_INFO, 0, r);
        failed_ = false;
    }
    bool failed() const { return failed_; }
    uint32_t failures() const { return failures_; }

  private:
    void emit(qzctl_check_kind kind, const char *text, qzctl_check_tier tier = QZCTL_CHECK_INFO, unsigned line = 0,
              qzctl_check_result result = QZCTL_CHECK_OK)
    {
        qzctl_check_event ev;
        memset(&ev, 0, sizeof ev);
        ev.kind = kind;
        ev.text = text;
        ev.tier = tier;
        ev.file = file_;
        ev.line = line;
        ev.result = result;
        report_(arg_, &ev);
    }

    qzctl_check_fn report_;
    void *arg_;
    const char *file_;
    bool failed_ = false;
    uint32_t failures_ = 0;
};
#define QZCTL_FAIL(r, ...) (r).say(QZCTL_CHECK_FAIL, __LINE__, __VA_ARGS__)
#define QZCTL_WARN(r, ...) (r).say(QZCTL_CHECK_WARN, __LINE__, __VA_ARGS__)
#define QZCTL_NOTE(r, ...) (r).say(QZCTL_CHECK_NOTE, __LINE__, __VA_ARGS__)
#define QZCTL_INFO(r, ...) (r).say(QZCTL_CHECK_INFO, __LINE__, __VA_ARGS__)

// The groups and their tests, fixed whatever the driver answers: a report can
// count the tests of a group that died, so the total is the same on every run.
struct GroupPlan {
    const char *title;
    const char *const *tests;
    uint32_t count;
};
uint32_t groups();
const GroupPlan &plan(uint32_t group);

struct Settings {
    uint32_t ltm_levels; // tone-curve levels probed: 0 .. ltm_levels - 1
    uint32_t awb_unity;  // the white-balance gain that means 1x (256 by the template's convention)
};
// qzctl_check_sensor with every setting.
qzctl_status run(const SensorIf *sensor, int group, const Settings &settings, qzctl_check_fn report, void *arg,
                 uint32_t *failures);

} // namespace qzctl_check

#endif // QZADV_CHECK_EVENT_H
