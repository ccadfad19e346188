/* SPDX-License-Identifier: MIT */
// What the control layer's fuzz harnesses share: a layer opened afresh over
// the simulator for each input, lines made from the text form's own words
// (and now and then raw bytes), and checks that abort on a broken promise.
#ifndef QZADV_FUZZ_LAYER_FUZZ_H
#define QZADV_FUZZ_LAYER_FUZZ_H

#include <dirent.h>
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qzadv_isp_ctl.h"
#include "qzadv_isp_sim.h"
#include "test_hook.h"

#define LAYER_CHECK(cond)                                                                                              \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "broken: %s (line %d)\n", #cond, __LINE__);                                                \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)

namespace layer_fuzz {

// The library as at load, the simulator at start-up, a layer open over the
// full or the minimal simulated driver; null when it cannot open.
inline qzctl *open_fresh(bool minimal)
{
    qzadv_test::reset_library();
    qz_sim_reset();
    qzctl *ctx = nullptr;
    fflush(stdout);
    const qzctl_status s =
        qzctl_open(qz_sim_sensor(minimal ? qz_sim_profile_minimal() : qz_sim_profile_full()), &ctx, nullptr);
    LAYER_CHECK(s == QZCTL_OK);
    return ctx;
}

// The words lines are made of: every command, control, form and word the
// text form knows, numbers at and past their ends, and a few that break it.
inline const std::vector<std::string> &words()
{
    static const std::vector<std::string> w = {
        "contrast", "saturation", "sharpness", "brightness", "color",   "ae",         "awb",        "ltm",
        "orient",   "chroma",     "value",     "table",      "mono",    "auto",       "time",       "gain",
        "manual",   "hold",       "preset",    "off",        "on",      "list",       "machine",    "show",
        "in-use",   "file",       "help",      "defaults",   "init",    "save",       "load",       "profile",
        "base",     "night",      "day",       "daynight",   "rule",    "limit",      "isp",        "gains",
        "us",       "sensor",     "begin",     "commit",     "try",     "watch",      "policy",     "read-only",
        "operate",  "remote",     "local",     "[night]",    "[day]",   "#",          ";",          "0",
        "1",        "2",          "3",         "7",          "31",      "32",         "60",         "61",
        "64",       "99",         "100",       "101",        "127",     "128",        "255",        "256",
        "1000",     "3600",       "20000",     "65535",      "65536",   "4294967295", "4294967296", "0x",
        "0xff",     "0XFF",       "08",        "-1",         "sources", "contact",    "schedule",   "return",
        "measured", "probe",      "1000000000"};
    return w;
}

// A line: words from the list with blanks between, or raw bytes.
inline std::string line(FuzzedDataProvider &in)
{
    if (in.ConsumeIntegralInRange(0, 15) == 0)
        return in.ConsumeRandomLengthString(300);
    std::string out;
    const int n = in.ConsumeIntegralInRange(1, 6);
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            out += in.ConsumeBool() ? " " : "\t";
        out += words()[in.ConsumeIntegralInRange<size_t>(0, words().size() - 1)];
    }
    return out;
}

// An event as the layer's grammar has it.
inline bool is_event(const char *e)
{
    return strncmp(e, "changed ", 8) == 0 || strncmp(e, "switched night ", 15) == 0 ||
           strncmp(e, "switched day ", 13) == 0 || strcmp(e, "switching night") == 0 ||
           strcmp(e, "switching day") == 0 || strcmp(e, "lost") == 0;
}

// The settings of day/night switching and its profiles, for the harnesses
// whose lines switch them: a rule, a [night] with a gain ceiling above its
// day level, and a [day].
constexpr char kProfiles[] = "daynight rule 80 50 10\n"
                             "contrast value 60\n"
                             "[night]\n"
                             "ae auto 66000 90\n"
                             "color mono\n"
                             "sharpness value 90\n"
                             "[day]\n"
                             "brightness 140\n";

// Loads kProfiles from a file made once under `dir`.
inline void load_profiles(qzctl *ctx, const std::string &dir)
{
    const std::string path = dir + "/profiles.isp";
    static bool written = false;
    if (!written) {
        FILE *f = fopen(path.c_str(), "wb");
        LAYER_CHECK(f != nullptr && fputs(kProfiles, f) >= 0 && fclose(f) == 0);
        written = true;
    }
    char msg[1024];
    LAYER_CHECK(qzctl_load(ctx, path.c_str(), msg, sizeof msg, nullptr) == QZCTL_OK);
}

// A layer opened afresh over a driver the input picks, with the day/night
// profiles loaded when the input says so.
inline qzctl *open_drawn(FuzzedDataProvider &in, const std::string &dir)
{
    qzctl *ctx = open_fresh(in.ConsumeBool());
    if (in.ConsumeBool())
        load_profiles(ctx, dir);
    return ctx;
}

// The text of a read-only command ("show", "show in-use").
inline std::string read(qzctl *ctx, const char *line)
{
    static char text[QZCTL_REPLY_MAX];
    LAYER_CHECK(qzctl_exec(ctx, line, text, sizeof text, nullptr) == QZCTL_OK);
    return text;
}

// The ISP writes journaled since the last clear.
inline uint32_t isp_writes()
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < qz_sim_journal_count(); ++i)
        n += qz_sim_call_describe(qz_sim_journal_at(i)->call)->writes;
    return n;
}

// A temporary directory for the harness's files, on a RAM disk where there
// is one; it goes, with what it holds, when the process exits.
inline std::string make_dir(const char *name)
{
    static char dir[96];
    const char *tmp = getenv("TMPDIR"); // CI's empty folder, checked for leftovers
    snprintf(dir, sizeof dir, "%s/qzadv_fuzz_%s_XXXXXX",
             tmp != nullptr && tmp[0] != '\0' ? tmp
             : access("/dev/shm", W_OK) == 0  ? "/dev/shm"
                                              : "/tmp",
             name);
    LAYER_CHECK(mkdtemp(dir) != nullptr);
    atexit([] {
        // The names first, then the unlinks: a directory read while its
        // entries go may skip some.
        std::vector<std::string> names;
        if (DIR *d = opendir(dir)) {
            while (const struct dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    names.push_back(e->d_name);
            closedir(d);
        }
        for (const std::string &n : names)
            unlink((std::string(dir) + "/" + n).c_str());
        rmdir(dir);
    });
    return dir;
}

// The present settings, as show gives them, still pass as one transaction's try.
inline void check_show(qzctl *ctx)
{
    static char text[QZCTL_REPLY_MAX];
    LAYER_CHECK(qzctl_exec(ctx, "show", text, sizeof text, nullptr) == QZCTL_OK);
    std::vector<std::string> lines;
    for (const char *p = text; *p != '\0';) {
        const char *nl = strchr(p, '\n');
        lines.emplace_back(p, nl != nullptr ? static_cast<size_t>(nl - p) : strlen(p));
        p += lines.back().size() + (nl != nullptr ? 1 : 0);
    }
    std::vector<const char *> ptrs;
    for (const std::string &l : lines)
        ptrs.push_back(l.c_str());
    char msg[1024];
    const qzctl_status s = qzctl_transact(ctx, QZCTL_POLICY_OPERATE, ptrs.data(), ptrs.size(), QZCTL_TRY, nullptr, msg,
                                          sizeof msg, nullptr);
    if (s != QZCTL_OK)
        fprintf(stderr, "show:\n%s\nrefused: %s\n", text, msg);
    LAYER_CHECK(s == QZCTL_OK);
}

} // namespace layer_fuzz

#endif // QZADV_FUZZ_LAYER_FUZZ_H
