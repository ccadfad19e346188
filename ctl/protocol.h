/* SPDX-License-Identifier: MIT */
// The control socket's framing, written by the server and read by its
// clients (isp-shell --connect, isp-onvif): a reply is its lines, each after
// two spaces, then one status line. Nothing a request holds can reach the
// start of a line, so no request can forge a status line.
#ifndef QZADV_CTL_PROTOCOL_H
#define QZADV_CTL_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "qzadv_isp_ctl.h"

namespace qzctl_protocol {

constexpr char kIndent[] = "  ";
constexpr char kOk[] = "= ok";
constexpr char kRefused[] = "= refused";
constexpr char kFailed[] = "= failed "; // then the failing call's code, in decimal

// The status line of `status` (without its newline): ok for a reply cut
// short too, refused for input the layer would not take, failed otherwise.
inline int write_status(char *buf, size_t size, qzctl_status status, int32_t code)
{
    if (status == QZCTL_OK || status == QZCTL_TRUNCATED)
        return snprintf(buf, size, "%s", kOk);
    if (status == QZCTL_REFUSED || status == QZCTL_BUSY)
        return snprintf(buf, size, "%s", kRefused);
    return snprintf(buf, size, "%s%d", kFailed, static_cast<int>(code));
}

// Reads a status line of `len` bytes (without its newline), exactly one of
// the three forms; false for anything else.
inline bool parse_status(const char *line, size_t len, qzctl_status &status, int32_t &code)
{
    code = 0;
    const size_t ok_len = sizeof kOk - 1, refused_len = sizeof kRefused - 1, failed_len = sizeof kFailed - 1;
    if (len == ok_len && memcmp(line, kOk, len) == 0) {
        status = QZCTL_OK;
        return true;
    }
    if (len == refused_len && memcmp(line, kRefused, len) == 0) {
        status = QZCTL_REFUSED;
        return true;
    }
    if (len <= failed_len || memcmp(line, kFailed, failed_len) != 0)
        return false;
    size_t at = failed_len;
    const bool negative = line[at] == '-';
    at += negative ? 1 : 0;
    if (at == len || len - at > 10)
        return false;
    int64_t v = 0;
    for (; at < len; ++at) {
        if (line[at] < '0' || line[at] > '9')
            return false;
        v = v * 10 + (line[at] - '0');
    }
    v = negative ? -v : v;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    status = QZCTL_FAILED;
    code = static_cast<int32_t>(v);
    return true;
}

} // namespace qzctl_protocol

#endif // QZADV_CTL_PROTOCOL_H
