// SPDX-License-Identifier: MIT
// A save whose directory cannot be synced after the rename: the new file is
// in place, so the save is done and says what was not. The layer is linked
// here with fsync wrapped, to fail it for directories on demand.
#include <sys/stat.h>

#include "ctl_fixture.h"

namespace {
bool g_fail_directories = false;
}

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd)
{
    struct stat st;
    if (g_fail_directories && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}

namespace {

class CtlSync : public CtlTest {
  protected:
    TempDir dir;
};

TEST_F(CtlSync, ADirectorySyncThatFailsAfterTheRenameLeavesTheSaveDone)
{
    const std::string path = dir.file("camera.isp");
    ok("contrast value 60");
    char msg[512];
    ASSERT_EQ(qzctl_save(ctx, path.c_str(), msg, sizeof msg, nullptr), QZCTL_OK) << msg;
    ok("contrast value 70");
    g_fail_directories = true;
    int32_t code = 99;
    const qzctl_status s = qzctl_save(ctx, path.c_str(), msg, sizeof msg, &code);
    g_fail_directories = false;
    EXPECT_EQ(s, QZCTL_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::string(msg), "saved " + path +
                                    " (its directory could not be synced: Input/output error; the new "
                                    "file is in place, but a power cut now may bring the old one back)");
    EXPECT_NE(read_text(path).find("contrast value 70\n"), std::string::npos);
}

} // namespace
