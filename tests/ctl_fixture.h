// A control-layer context over the simulator, for the layer's tests.
#ifndef QZADV_TEST_CTL_FIXTURE_H
#define QZADV_TEST_CTL_FIXTURE_H

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "qzadv_isp_ctl.h"
#include "sim_fixture.h"

struct Reply {
    qzctl_status status;
    std::string text;
    int32_t code;
};

// A scratch directory, removed with what it holds.
class TempDir {
  public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so the template must be a writable array. On
        // failure the path stays empty, which the destructor takes to mean nothing to remove.
        char tmpl[] = "/tmp/qzadv_ctl_XXXXXX";
        path_ = mkdtemp(tmpl) != nullptr ? tmpl : "";
    }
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

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::string &path, const std::string &text)
{
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

class CtlTest : public SimTest {
  protected:
    void SetUp() override
    {
        SimTest::SetUp();
        open_layer(qz_sim_profile_full());
    }
    void TearDown() override { qzctl_close(ctx); }
    // A test may call this again to switch profiles: the old context is closed first, and ctx is
    // nulled so that TearDown cannot close it twice.
    void open_layer(const qz_sim_sensor_profile *profile)
    {
        qzctl_close(ctx);
        ctx = nullptr;
        StdoutCapture quiet; // the version line
        int32_t code = 0;
        const qzctl_status s = qzctl_open(qz_sim_sensor(profile), &ctx, &code);
        quiet.take();
        // A failed assertion returns from this function only, so SetUp's caller still proceeds to
        // its own next step.
        ASSERT_EQ(s, QZCTL_OK) << code;
        qz_sim_journal_clear();
    }
    Reply exec(const std::string &line)
    {
        char out[16384];
        int32_t code = 0;
        StdoutCapture library; // the library's own lines, where it prints any
        const qzctl_status s = qzctl_exec(ctx, line.c_str(), out, sizeof out, &code);
        // Replaced on every command, so read it before the next exec or ok.
        library_lines = library.take();
        return {s, out, code};
    }
    // A command that must succeed: its reply.
    std::string ok(const std::string &line)
    {
        const Reply r = exec(line);
        // Non-fatal: after a failure the test continues with whatever text came back.
        EXPECT_EQ(r.status, QZCTL_OK) << line << ": " << r.text;
        return r.text;
    }
    qzctl *ctx = nullptr;
    std::string library_lines;
};

#endif // QZADV_TEST_CTL_FIXTURE_H
