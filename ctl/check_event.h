// One event of the sensor-driver check, handed to the report callback: shared
// by the check (check.cpp) and isp-check's library round trip.
#ifndef QZADV_CHECK_EVENT_H
#define QZADV_CHECK_EVENT_H

#include <string.h>

#include "qzadv_isp_ctl.h"

namespace qzctl_check {

inline void emit(qzctl_check_fn report, void *arg, const char *file, qzctl_check_kind kind, const char *text,
                 qzctl_check_tier tier = QZCTL_CHECK_INFO, unsigned line = 0,
                 qzctl_check_result result = QZCTL_CHECK_OK)
{
    qzctl_check_event ev;
    memset(&ev, 0, sizeof ev);
    ev.kind = kind;
    ev.text = text;
    ev.tier = tier;
    ev.file = file;
    ev.line = line;
    ev.result = result;
    report(arg, &ev);
}

} // namespace qzctl_check

#endif // QZADV_CHECK_EVENT_H
