/* SPDX-License-Identifier: MIT */
// A control-layer context over the simulator, for the layer's tests.
#ifndef QZADV_TEST_CTL_FIXTURE_H
#define QZADV_TEST_CTL_FIXTURE_H

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qzadv_isp_ctl.h"
#include "scratch.h"
#include "sim_fixture.h"

// Runs control-layer command lines against the simulated ISP and makes the results easy to
// compare. CtlTest resets the library and simulator through SimTest, then opens a context on the
// full sensor profile; exec() sends it one line and returns the status, reply text and code as a
// Reply, while what the library printed lands in library_lines. state_snapshot() renders the ISP's
// records and the library's answers as text, so snapshots taken before and after a command show
// what it changed.
struct Reply {
    qzctl_status status;
    std::string text;
    int32_t code;
};

// A scratch directory, removed with what it holds.
class TempDir {
  public:
    TempDir() : path_(make_scratch_dir("qzadv_ctl")) {}
    ~TempDir()
    {
        const std::string cmd = "rm -rf '" + path_ + "'";
        if (!path_.empty()) {
            EXPECT_EQ(system(cmd.c_str()), 0);
        }
    }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

inline std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened adds no characters, so it reads as an empty string, just like
    // an empty file.
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::string &path, const std::string &text)
{
    // The stream is a temporary, flushed and closed at the end of the statement, so a read_text()
    // that follows sees the whole text.
    std::ofstream(path, std::ios::binary) << text;
}

// Every named field of every record, the orientation and every Get, one line each.
inline std::vector<std::string> state_snapshot()
{
    std::vector<std::string> out;
    char line[160];
    for (unsigned r = 0; r < QZ_SIM_RECORD_COUNT; ++r) {
        const auto record = static_cast<qz_sim_record>(r);
        uint32_t n = 0;
        const qz_sim_field *fields = qz_sim_record_fields(record, &n);
        for (uint32_t f = 0; f < n; ++f) {
            for (uint32_t i = 0; i < fields[f].count; ++i) {
                snprintf(line, sizeof line, "%s.%s[%u] = %u", qz_sim_record_name(record), fields[f].name, i,
                         qz_sim_field_get(qz_sim_record_data(record), &fields[f], i));
                out.push_back(line);
            }
        }
    }
    uint32_t mirror = 0, flip = 0, word = 0;
    qz_sim_orientation(&mirror, &flip, &word);
    // (The sensor word is that of the last call, 0 before any: not a setting.)
    snprintf(line, sizeof line, "orientation %u %u", mirror, flip);
    out.push_back(line);

    uint32_t a = 0, b = 0, gains[3] = {};
    int32_t level = 0;
    int32_t rc = 0;
    const struct {
        const char *name;
        int32_t (*get)(uint32_t *, uint32_t *);
    } pairs[] = {{"GetContrast", QZAdv_Isp_GetContrast},     {"GetSaturation", QZAdv_Isp_GetSaturation},
                 {"GetSharpeness", QZAdv_Isp_GetSharpeness}, {"GetChroma", QZAdv_Isp_GetChroma},
                 {"GetAEMode", QZAdv_Isp_GetAEMode},         {"GetMirrorAndflip", QZAdv_Isp_GetMirrorAndflip}};
    for (const auto &p : pairs) {
        // Zeroed before each call so that a Get which fails without writing shows 0, not the
        // values of the pair before it.
        a = b = 0;
        rc = p.get(&a, &b);
        snprintf(line, sizeof line, "%s -> %d %u %u", p.name, rc, a, b);
        out.push_back(line);
    }
    a = 0;
    rc = QZAdv_Isp_GetBrightness(&a);
    snprintf(line, sizeof line, "GetBrightness -> %d %u", rc, a);
    out.push_back(line);
    a = 0;
    rc = QZAdv_Isp_GetColorMode(&a);
    snprintf(line, sizeof line, "GetColorMode -> %d %u", rc, a);
    out.push_back(line);
    rc = QZAdv_Isp_GetAwbGain(gains);
    snprintf(line, sizeof line, "GetAwbGain -> %d %u %u %u", rc, gains[0], gains[1], gains[2]);
    out.push_back(line);
    a = 0;
    rc = QZAdv_Isp_GetLtmCfg(&a, &level);
    snprintf(line, sizeof line, "GetLtmCfg -> %d %u %d", rc, a, level);
    out.push_back(line);
    return out;
}

class CtlTest : public SimTest {
  protected:
    void SetUp() override
    {
        SimTest::SetUp();
        open_layer(qz_sim_profile_full());
    }
    void TearDown() override { qzctl_close(ctx); }
    void open_layer(const qz_sim_sensor_profile *profile)
    {
        qzctl_close(ctx);
        // Nulled so that TearDown does not close the old context a second time if the open below
        // leaves ctx unwritten.
        ctx = nullptr;
        StdoutCapture quiet; // the version line
        int32_t code = 0;
        const qzctl_status s = qzctl_open(qz_sim_sensor(profile), &ctx, &code);
        // Ends the capture before ASSERT_EQ, which returns at once on failure and would leave
        // stdout captured.
        quiet.take();
        ASSERT_EQ(s, QZCTL_OK) << code;
        qz_sim_journal_clear();
    }
    Reply exec(const std::string &line)
    {
        char out[16384];
        int32_t code = 0;
        // gtest allows one stdout capture at a time, so a test must not hold its own StdoutCapture
        // around exec() or ok().
        StdoutCapture library; // the library's own lines, where it prints any
        const qzctl_status s = qzctl_exec(ctx, line.c_str(), out, sizeof out, &code);
        library_lines = library.take();
        return {s, out, code};
    }
    // A command that must succeed: its reply.
    std::string ok(const std::string &line)
    {
        const Reply r = exec(line);
        // EXPECT, since gtest's ASSERT macros need a function returning void; after a failure the
        // caller still gets the reply text and goes on.
        EXPECT_EQ(r.status, QZCTL_OK) << line << ": " << r.text;
        return r.text;
    }
    qzctl *ctx = nullptr;
    std::string library_lines;
};

#endif // QZADV_TEST_CTL_FIXTURE_H
