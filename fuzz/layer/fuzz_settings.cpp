// SPDX-License-Identifier: MIT
// Settings files: an input is a file. It is loaded into a fresh layer; a
// refused one changes nothing (show is as at start-up). A loaded one is
// saved, loaded in a new layer at the same start-up and saved again: the two
// saves are the same bytes. Files live on a RAM disk where there is one.
#include <sys/stat.h>
#include <unistd.h>

#include "layer_fuzz.h"

namespace {

std::string g_dir;

std::string read_all(const std::string &path)
{
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

qzctl_status load(qzctl *ctx, const std::string &path)
{
    char msg[2048];
    return qzctl_load(ctx, path.c_str(), msg, sizeof msg, nullptr);
}

void save(qzctl *ctx, const std::string &path)
{
    char msg[2048];
    const qzctl_status s = qzctl_save(ctx, path.c_str(), msg, sizeof msg, nullptr);
    if (s != QZCTL_OK)
        fprintf(stderr, "save: %s\n", msg);
    LAYER_CHECK(s == QZCTL_OK);
}

std::string show(qzctl *ctx)
{
    static char text[QZCTL_REPLY_MAX];
    LAYER_CHECK(qzctl_exec(ctx, "show", text, sizeof text, nullptr) == QZCTL_OK);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    g_dir = layer_fuzz::make_dir("settings");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool minimal = (data[0] & 1) != 0;
    const std::string a = g_dir + "/a.isp", b = g_dir + "/b.isp", c = g_dir + "/c.isp";
    if (FILE *f = fopen(a.c_str(), "wb")) {
        fwrite(data + 1, 1, size - 1, f);
        fclose(f);
    }
    unlink(b.c_str());
    unlink(c.c_str());
    qzctl *ctx = layer_fuzz::open_fresh(minimal);
    const std::string at_start = show(ctx);
    const qzctl_status s = load(ctx, a);
    LAYER_CHECK(s == QZCTL_OK || s == QZCTL_REFUSED || s == QZCTL_FAILED);
    if (s != QZCTL_OK) {
        LAYER_CHECK(show(ctx) == at_start); // refused: nothing of it applied
        qzctl_close(ctx);
        return 0;
    }
    layer_fuzz::check_show(ctx);
    save(ctx, b);
    qzctl_close(ctx);
    ctx = layer_fuzz::open_fresh(minimal);
    LAYER_CHECK(load(ctx, b) == QZCTL_OK);
    save(ctx, c);
    qzctl_close(ctx);
    const std::string first = read_all(b), second = read_all(c);
    if (first != second)
        fprintf(stderr, "first save:\n%s\nsecond save:\n%s\n", first.c_str(), second.c_str());
    LAYER_CHECK(first == second);
    return 0;
}
