// SPDX-License-Identifier: MIT
// The text form as a caller drives it: lines through qzctl_exec_as with each
// policy and output buffers of every small size, transactions and tries,
// day/night steps and a subscriber. After each call:
//  - the reply ends in NUL within its buffer and no byte past it is touched;
//  - the status is one the call documents, TRUNCATED only for a reply cut;
//  - every event follows the grammar;
// and at the end, show's lines pass as one transaction's try.
#include "layer_fuzz.h"

namespace {

using layer_fuzz::line;

void on_event(void *, const char *event) { LAYER_CHECK(layer_fuzz::is_event(event)); }

// A reply buffer of `size` bytes between guards.
struct Buffer {
    char bytes[520];
    size_t size;
    char *out() { return bytes + 4; }
    void arm(size_t n)
    {
        size = n;
        memset(bytes, 0x5A, sizeof bytes);
    }
    void check(qzctl_status s) const
    {
        for (size_t i = 0; i < 4; ++i)
            LAYER_CHECK(bytes[i] == 0x5A);
        for (size_t i = 4 + size; i < sizeof bytes; ++i)
            LAYER_CHECK(bytes[i] == 0x5A);
        if (size == 0)
            return;
        const size_t len = strnlen(bytes + 4, size);
        LAYER_CHECK(len < size);
        if (s == QZCTL_TRUNCATED)
            LAYER_CHECK(len == size - 1);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    qzctl *ctx = layer_fuzz::open_fresh(in.ConsumeBool());
    int subscription = -1;
    qzctl_subscribe(ctx, on_event, nullptr, &subscription);
    static Buffer buf;
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: { // a transaction of a few lines, or its try
            std::vector<std::string> lines;
            for (int i = in.ConsumeIntegralInRange(0, 6); i > 0; --i)
                lines.push_back(line(in));
            std::vector<const char *> ptrs;
            for (const std::string &l : lines)
                ptrs.push_back(l.c_str());
            buf.arm(in.ConsumeIntegralInRange<size_t>(0, 512));
            size_t failed = 99;
            const auto policy = static_cast<qzctl_policy>(in.ConsumeIntegralInRange(0, 3));
            const qzctl_status s =
                qzctl_transact(ctx, policy, ptrs.data(), ptrs.size(), in.ConsumeBool() ? QZCTL_TRY : 0u, &failed,
                               buf.out(), buf.size, nullptr);
            buf.check(s);
            LAYER_CHECK(s == QZCTL_OK || s == QZCTL_REFUSED || s == QZCTL_FAILED || s == QZCTL_TRUNCATED);
            if (s == QZCTL_REFUSED || s == QZCTL_FAILED)
                LAYER_CHECK(ptrs.empty() ? failed == 0 : failed < ptrs.size());
            break;
        }
        case 1:
            qzctl_daynight_step(ctx, in.ConsumeIntegral<uint32_t>());
            break;
        case 2:
            qzctl_daynight_feed(ctx, in.ConsumeIntegralInRange(-1, 100));
            break;
        default: { // one line, with a policy, into a small buffer
            const std::string l = line(in);
            const auto policy = static_cast<qzctl_policy>(in.ConsumeIntegralInRange(0, 2));
            buf.arm(in.ConsumeIntegralInRange<size_t>(0, 512));
            int32_t code = 0;
            // A file named only by a caller below the local policy: no file is touched.
            const qzctl_status s = qzctl_exec_as(ctx, policy, l.data(), l.size(), buf.out(), buf.size, &code);
            buf.check(s);
            LAYER_CHECK(s == QZCTL_OK || s == QZCTL_REFUSED || s == QZCTL_FAILED || s == QZCTL_TRUNCATED ||
                        s == QZCTL_IO);
            if (s == QZCTL_REFUSED)
                LAYER_CHECK(code == 0);
            break;
        }
        }
    }
    layer_fuzz::check_show(ctx);
    qzctl_close(ctx);
    return 0;
}
