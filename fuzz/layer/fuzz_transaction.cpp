// SPDX-License-Identifier: MIT
// Transactions: an input is a run of transactions of lines from the text
// form's words, over the base settings or with day/night profiles loaded. A
// try changes nothing, nor does a refused transaction: not a setting, not a
// record written. A setting line alone and the same line as a transaction of
// one are refused alike. After each committed one, show still passes as a
// transaction.
#include "layer_fuzz.h"

namespace {

std::string g_dir;

// Whether `line` is one a transaction holds: a control's setting, or a
// day/night mode or rule.
bool is_setting(const std::string &line)
{
    char first[32] = "";
    char second[2] = "";
    if (sscanf(line.c_str(), " %31s %1s", first, second) != 2 || second[0] == '#')
        return false; // a read, or a comment after it
    return qzctl_control_find(first) >= 0 || strcmp(first, "daynight") == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    g_dir = layer_fuzz::make_dir("transaction");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    qzctl *ctx = layer_fuzz::open_drawn(in, g_dir);
    char msg[2048];
    while (in.remaining_bytes() > 0) {
        std::vector<std::string> lines(in.ConsumeIntegralInRange(1, 6));
        for (std::string &l : lines)
            l = layer_fuzz::line(in);
        std::vector<const char *> ptrs;
        for (const std::string &l : lines)
            ptrs.push_back(l.c_str());
        const int mode = in.ConsumeIntegralInRange(0, 2); // try, commit, a line alone against itself as one
        const std::string show = layer_fuzz::read(ctx, "show"), in_use = layer_fuzz::read(ctx, "show in-use");
        qz_sim_journal_clear();
        const qzctl_status s = qzctl_transact(ctx, QZCTL_POLICY_OPERATE, ptrs.data(), mode == 1 ? ptrs.size() : 1,
                                              mode == 1 ? 0u : QZCTL_TRY, nullptr, msg, sizeof msg, nullptr);
        LAYER_CHECK(s == QZCTL_OK || s == QZCTL_REFUSED || s == QZCTL_FAILED || s == QZCTL_TRUNCATED);
        if (mode != 1 || s == QZCTL_REFUSED) {
            const bool same = layer_fuzz::read(ctx, "show") == show && layer_fuzz::read(ctx, "show in-use") == in_use;
            if (!same || layer_fuzz::isp_writes() != 0)
                fprintf(stderr, "%s changed something: %s\n", mode != 1 ? "a try" : "a refused transaction", msg);
            LAYER_CHECK(same && layer_fuzz::isp_writes() == 0);
        }
        if (mode == 2 && is_setting(lines[0])) {
            char alone[2048];
            const qzctl_status a = qzctl_exec_as(ctx, QZCTL_POLICY_OPERATE, lines[0].c_str(), lines[0].size(), alone,
                                                 sizeof alone, nullptr);
            if ((a == QZCTL_REFUSED) != (s == QZCTL_REFUSED))
                fprintf(stderr, "'%s': alone %d (%s), as a transaction %d (%s)\n", lines[0].c_str(), a, alone, s, msg);
            LAYER_CHECK((a == QZCTL_REFUSED) == (s == QZCTL_REFUSED));
        }
        if (mode != 0 && s == QZCTL_OK)
            layer_fuzz::check_show(ctx);
    }
    qzctl_close(ctx);
    return 0;
}
