// SPDX-License-Identifier: MIT
// What the layer does when the system fails it: no memory for a context or a
// server, a directory or a file that cannot be synced, a filesystem without
// hard links, a file that cannot be opened. The layer is linked here with
// those calls wrapped, to fail them on demand; each failure is armed around
// one call of the layer and passes every other call through.
#include <fcntl.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "ctl_fixture.h"

namespace {
bool g_fail_calloc = false;
bool g_fail_directory_sync = false;
bool g_fail_file_sync = false;
bool g_no_links = false;
std::string g_fail_open; // a path whose opening for reading fails
} // namespace

extern "C" {
void *__real_calloc(size_t n, size_t size);
void *__wrap_calloc(size_t n, size_t size) { return g_fail_calloc ? nullptr : __real_calloc(n, size); }

int __real_fsync(int fd);
int __wrap_fsync(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) ? g_fail_directory_sync : g_fail_file_sync)) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}

int __real_link(const char *from, const char *to);
int __wrap_link(const char *from, const char *to)
{
    if (g_no_links) {
        errno = EPERM; // as on a filesystem without hard links
        return -1;
    }
    return __real_link(from, to);
}

// open is open64 where off_t is 64 bits on a 32-bit target: both are wrapped.
int __real_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
static bool open_fails(const char *path, int flags)
{
    if (g_fail_open != path || (flags & O_ACCMODE) != O_RDONLY)
        return false;
    errno = EACCES;
    return true;
}
int __wrap_open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
    va_end(ap);
    return open_fails(path, flags) ? -1 : __real_open(path, flags, mode);
}
int __wrap_open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
    va_end(ap);
    return open_fails(path, flags) ? -1 : __real_open64(path, flags, mode);
}
}

namespace {

// Arms a failure for the life of the object.
struct Armed {
    explicit Armed(bool &flag) : flag_(flag) { flag_ = true; }
    ~Armed() { flag_ = false; }
    bool &flag_;
};

class CtlFaults : public CtlTest {
  protected:
    std::string listing() const
    {
        std::string names;
        for (const char *n :
             {"camera.isp", "camera.isp.lock", "camera.isp.refused", "camera.isp.refused.tmp", "camera.isp.tmp"})
            if (access(dir.file(n).c_str(), F_OK) == 0)
                names += std::string(names.empty() ? "" : " ") + n;
        return names;
    }
    // The configured file, refused at load: the next save keeps it first.
    std::string refused_file()
    {
        const std::string path = dir.file("camera.isp");
        write_text(path, kRefused);
        EXPECT_EQ(qzctl_set_settings_path(ctx, path.c_str()), QZCTL_OK);
        EXPECT_EQ(exec("load").status, QZCTL_REFUSED);
        ok("brightness 77");
        return path;
    }
    static constexpr const char *kRefused = "contrast value 60\nbrightness 3OO\n";
    TempDir dir;
};

TEST_F(CtlFaults, NoMemoryForAContextOrAServerIsNomemAndLeavesNothingTaken)
{
    qzctl_close(ctx);
    ctx = nullptr;
    {
        Armed a(g_fail_calloc);
        int32_t code = 0;
        EXPECT_EQ(qzctl_open(qz_sim_sensor(qz_sim_profile_full()), &ctx, &code), QZCTL_NOMEM);
    }
    EXPECT_EQ(ctx, nullptr);
    open_layer(qz_sim_profile_full()); // the failed open took nothing: the next one is not BUSY
    ASSERT_NE(ctx, nullptr);

    const std::string path = dir.file("ctl.sock");
    qzctl_server *server = nullptr;
    char msg[256] = "";
    {
        Armed a(g_fail_calloc);
        EXPECT_EQ(qzctl_server_open(ctx, path.c_str(), nullptr, &server, msg, sizeof msg, nullptr), QZCTL_NOMEM);
    }
    EXPECT_EQ(server, nullptr);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "no socket made";
    ASSERT_EQ(qzctl_server_open(ctx, path.c_str(), nullptr, &server, msg, sizeof msg, nullptr), QZCTL_OK) << msg;
    qzctl_server_close(server);
}

TEST_F(CtlFaults, ADirectorySyncThatFailsAfterTheRenameLeavesTheSaveDone)
{
    const std::string path = dir.file("camera.isp");
    ok("contrast value 60");
    char msg[512];
    ASSERT_EQ(qzctl_save(ctx, path.c_str(), msg, sizeof msg, nullptr), QZCTL_OK) << msg;
    ok("contrast value 70");
    int32_t code = 99;
    qzctl_status s;
    {
        Armed a(g_fail_directory_sync);
        s = qzctl_save(ctx, path.c_str(), msg, sizeof msg, &code);
    }
    EXPECT_EQ(s, QZCTL_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::string(msg), "saved " + path +
                                    " (its directory could not be synced: Input/output error; the new "
                                    "file is in place, but a power cut now may bring the old one back)");
    EXPECT_NE(read_text(path).find("contrast value 70\n"), std::string::npos);
}

// Without hard links the refused file is kept as a copy, put in place by a
// rename; a copy that fails stops the save before the file is replaced.
TEST_F(CtlFaults, ARefusedFileIsCopiedWhereItCannotBeLinked)
{
    const std::string path = refused_file();
    Reply r;
    {
        Armed a(g_no_links);
        r = exec("save");
    }
    EXPECT_EQ(r.status, QZCTL_OK) << r.text;
    EXPECT_EQ(r.text,
              "saved " + path + "; the file it replaced was refused at load, and is kept as " + path + ".refused");
    EXPECT_EQ(read_text(path + ".refused"), kRefused);
    struct stat kept;
    ASSERT_EQ(stat((path + ".refused").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_nlink, 1u) << "a copy, not a link";
    EXPECT_EQ(kept.st_mode & 0777, 0600u);
    EXPECT_EQ(listing(), "camera.isp camera.isp.lock camera.isp.refused");
}

TEST_F(CtlFaults, ACopyOfTheRefusedFileThatFailsStopsTheSaveAndLeavesNoPart)
{
    struct Case {
        const char *what;
        bool *fail;        // armed with the links
        const char *reply; // after PATH.refused
    };
    bool unreadable = false;
    const Case cases[] = {
        {"its sync fails", &g_fail_file_sync, ": cannot sync: Input/output error"},
        {"the file cannot be read", &unreadable, ": cannot keep the refused file: Permission denied"},
    };
    for (const Case &c : cases) {
        const std::string path = refused_file();
        if (c.fail == &unreadable)
            g_fail_open = path;
        char msg[512];
        qzctl_status s;
        { // called directly, with the test's own stdout in place
            Armed links(g_no_links), fail(*c.fail);
            s = qzctl_save(ctx, nullptr, msg, sizeof msg, nullptr);
        }
        g_fail_open.clear();
        EXPECT_EQ(s, QZCTL_IO) << c.what;
        EXPECT_EQ(std::string(msg), path + ".refused" + c.reply) << c.what;
        EXPECT_EQ(read_text(path), kRefused) << c.what << ": the file is not replaced";
        EXPECT_EQ(listing(), "camera.isp camera.isp.lock") << c.what << ": no part of a copy left";
        EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1) << c.what << ": the layer closes only what it opened";
        // Once the system works again, the next save keeps the file and replaces it.
        EXPECT_EQ(ok("save"),
                  "saved " + path + "; the file it replaced was refused at load, and is kept as " + path + ".refused")
            << c.what;
        unlink((path + ".refused").c_str());
    }
}

// Another process holding the file's lock: a load does not wait for it and
// leaves the FILE.tmp it may be writing; a save waits until it is let go.
TEST_F(CtlFaults, ALoadDoesNotWaitForAnotherSaversLockAndASaveWaitsForIt)
{
    const std::string path = dir.file("camera.isp");
    write_text(path, "brightness 70\n");
    ASSERT_EQ(qzctl_set_settings_path(ctx, path.c_str()), QZCTL_OK);
    write_text(path + ".tmp", "half a file");
    const int held = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(ok("load"), "loaded " + path);
    EXPECT_EQ(read_text(path + ".tmp"), "half a file") << "another saver's file is left to it";

    ok("brightness 71");
    std::atomic<bool> saved{false};
    std::thread saver([&] {
        char msg[512];
        EXPECT_EQ(qzctl_save(ctx, nullptr, msg, sizeof msg, nullptr), QZCTL_OK) << msg;
        saved = true;
    });
    usleep(200 * 1000);
    EXPECT_FALSE(saved) << "the save waits for the lock";
    flock(held, LOCK_UN);
    close(held);
    saver.join();
    EXPECT_NE(read_text(path).find("brightness 71\n"), std::string::npos);
    EXPECT_EQ(listing(), "camera.isp camera.isp.lock") << "the leftover went with the save";
}

} // namespace
