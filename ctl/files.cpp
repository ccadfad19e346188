// Settings files: rendered and written atomically, read and checked whole
// before any line applies.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"

#include "state.h"
#include "transaction.h"

namespace qzctl_impl {

namespace {

Result io_error(Out &out, const char *path, const char *what, int err)
{
    out.addf("%s: %s: %s", path, what, strerror(err));
    return {QZCTL_IO, err};
}

// Reads a whole regular file of at most QZCTL_FILE_MAX bytes into buf,
// without blocking on a FIFO or a device; `len` receives its length.
Result read_file(const char *path, char *buf, size_t &len, Out &out)
{
    len = 0;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return io_error(out, path, "cannot open", errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return io_error(out, path, "cannot stat", err);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        out.addf("%s: not a regular file", path);
        return refused();
    }
    if (st.st_size > QZCTL_FILE_MAX) {
        close(fd);
        out.addf("%s: %lld bytes, more than a settings file may hold (%d)", path, static_cast<long long>(st.st_size),
                 QZCTL_FILE_MAX);
        return refused();
    }
    for (;;) {
        const ssize_t n = read(fd, buf + len, QZCTL_FILE_MAX + 1 - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            close(fd);
            return io_error(out, path, "cannot read", err);
        }
        if (n == 0)
            break;
        len += static_cast<size_t>(n);
        if (len > QZCTL_FILE_MAX) { // it grew since fstat
            close(fd);
            out.addf("%s: more than %d bytes", path, QZCTL_FILE_MAX);
            return refused();
        }
    }
    close(fd);
    buf[len] = '\0';
    return ok();
}

Result write_all(int fd, const char *buf, size_t len, const char *path, Out &out)
{
    while (len > 0) {
        const ssize_t n = write(fd, buf, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return io_error(out, path, "cannot write", n < 0 ? errno : EIO);
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return ok();
}

// Replaces `path` with `text`: a temporary file from mkstemp in the same
// directory (created, never a symlink followed), the old file's mode or
// 0644, written, synced and closed, each checked, renamed over `path`, and the
// directory synced. On any failure the temporary file goes and the old file
// stays as it was.
Result replace_file(const char *path, const char *text, size_t len, Out &out)
{
    char tmp[sizeof(qzctl::settings_path) + 16];
    if (snprintf(tmp, sizeof tmp, "%s.tmpXXXXXX", path) >= static_cast<int>(sizeof tmp)) {
        out.addf("%s: the path is too long", path);
        return refused();
    }
    char dir[sizeof tmp];
    snprintf(dir, sizeof dir, "%s", path);
    char *slash = strrchr(dir, '/');
    if (slash == nullptr)
        snprintf(dir, sizeof dir, ".");
    else if (slash == dir)
        dir[1] = '\0';
    else
        *slash = '\0';

    mode_t mode = 0644;
    struct stat old;
    if (stat(path, &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;
    const int fd = mkstemp(tmp);
    if (fd < 0)
        return io_error(out, path, "cannot create a temporary file beside it", errno);
    Result r = ok();
    if (fchmod(fd, mode) != 0)
        r = io_error(out, path, "cannot set the temporary file's mode", errno);
    if (r.status == QZCTL_OK)
        r = write_all(fd, text, len, path, out);
    if (r.status == QZCTL_OK && fsync(fd) != 0)
        r = io_error(out, path, "cannot sync", errno);
    if (close(fd) != 0 && r.status == QZCTL_OK)
        r = io_error(out, path, "cannot close", errno);
    if (r.status == QZCTL_OK && rename(tmp, path) != 0)
        r = io_error(out, path, "cannot rename the temporary file over it", errno);
    if (r.status != QZCTL_OK) {
        unlink(tmp);
        return r;
    }
    // The rename is durable once the directory is.
    const int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return io_error(out, dir, "cannot open the directory to sync it", errno);
    r = fsync(dfd) == 0 ? ok() : io_error(out, dir, "cannot sync the directory", errno);
    close(dfd);
    return r;
}

} // namespace

void render_settings(const qzctl &ctx, Out &out)
{
    // The version line without its two TABs.
    out.add("# qzadv_isp settings, written by libqzadv_isp_ctl " QZADV_ISP_CTL_VERSION " for ");
    for (const char *v = QZ_ADV_ISP_Version(0); *v != '\0'; ++v)
        if (*v != '\t')
            out.add(v, 1);
    out.add("\n");
    const Profiles &p = ctx.profiles;
    for (uint32_t s = 0; s <= p.count; ++s) {
        const Settings &set = p.sets[s];
        if (s > 0)
            out.addf("[%s]\n", set.name);
        for (uint32_t i = 0; i < set.count; ++i) {
            write_command(out, set.entries[i].cmd);
            out.add("\n");
        }
        if (s == 0) {
            write_daynight_settings(ctx.daynight, out);
            write_isp_facts(ctx.facts, out);
        }
    }
}

namespace {

// Under the file lock: whether the file at `path` holds exactly `text`,
// read in chunks.
bool holds(const char *path, const char *text, size_t len)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == len;
    char chunk[4096];
    size_t at = 0;
    while (same) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            same = n == 0 && at == len;
            break;
        }
        same = at + static_cast<size_t>(n) <= len && memcmp(chunk, text + at, static_cast<size_t>(n)) == 0;
        at += static_cast<size_t>(n);
    }
    close(fd);
    return same;
}

// Under the lock: the file `path` names, or the one configured; false, with
// the message in `out`, when there is neither.
bool file_for(const qzctl &ctx, const char *path, const char *verb, char (&where)[sizeof qzctl::settings_path],
              Out &out)
{
    snprintf(where, sizeof where, "%s", path != nullptr ? path : ctx.settings_path);
    if (where[0] == '\0')
        out.addf("%s: no file named, and none configured", verb);
    return where[0] != '\0';
}

} // namespace

Result save_settings(qzctl &ctx, const char *path, qzctl_policy, Out &out)
{
    Lock files(ctx.file_lock);
    char where[sizeof ctx.settings_path];
    size_t len = 0;
    {
        Lock l(ctx.lock);
        if (!file_for(ctx, path, "save", where, out))
            return refused();
        Out text(ctx.file, sizeof ctx.file);
        render_settings(ctx, text);
        if (text.truncated) {
            out.addf("%s: the settings are more than %d bytes", where, QZCTL_FILE_MAX);
            return refused();
        }
        len = text.len;
    }
    // Outside the lock: the file as it is, and the new one only if it differs.
    if (holds(where, ctx.file, len)) {
        out.addf("%s: unchanged, not written", where);
        return ok();
    }
    const Result r = replace_file(where, ctx.file, len, out);
    if (r.status == QZCTL_OK)
        out.addf("saved %s", where);
    return r;
}

Result load_settings(qzctl &ctx, const char *path, qzctl_policy policy, Out &out)
{
    Result r = ok();
    {
        Lock files(ctx.file_lock);
        char where[sizeof ctx.settings_path];
        {
            Lock l(ctx.lock);
            if (!file_for(ctx, path, "load", where, out))
                return refused();
        }
        size_t len = 0;
        r = read_file(where, ctx.file, len, out);
        if (r.status != QZCTL_OK)
            return r;
        Lock l(ctx.lock);
        make_room(ctx);
        // Every line checked before any applies.
        Stage st;
        begin_stage(ctx, st, where);
        Out checked(out.buf + out.len, out.size - out.len);
        checked.withhold = policy < QZCTL_POLICY_LOCAL;
        uint32_t number = 0;
        for (size_t at = 0; at < len && r.status == QZCTL_OK;) {
            const char *nl = static_cast<const char *>(memchr(ctx.file + at, '\n', len - at));
            const size_t end = nl != nullptr ? static_cast<size_t>(nl - ctx.file) : len;
            if (++number > QZCTL_FILE_LINES_MAX) {
                checked.addf("%s: more than %d lines", where, QZCTL_FILE_LINES_MAX);
                r = refused();
                break;
            }
            r = stage_line(ctx, st, number, ctx.file + at, end - at, checked);
            at = end + 1;
        }
        if (r.status == QZCTL_OK)
            r = finish_stage(ctx, st, checked);
        if (r.status == QZCTL_OK) {
            r = commit_stage(ctx, st, checked, nullptr);
            if (r.status == QZCTL_OK)
                checked.addf("loaded %s", where);
        }
        out.len += checked.len;
        out.truncated = out.truncated || checked.truncated;
    }
    deliver(ctx);
    return r;
}

Result describe_file(qzctl &ctx, Out &out)
{
    Lock files(ctx.file_lock);
    char where[sizeof ctx.settings_path];
    size_t len = 0;
    {
        Lock l(ctx.lock);
        where[0] = '\0';
        snprintf(where, sizeof where, "%s", ctx.settings_path);
        Out text(ctx.file, sizeof ctx.file);
        render_settings(ctx, text);
        len = text.len;
    }
    if (where[0] == '\0')
        out.add("file none");
    else
        out.addf("file %s %s", where, holds(where, ctx.file, len) ? "same" : "differs");
    // The lines a save writes, less its comment.
    for (const char *p = ctx.file; p < ctx.file + len;) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(ctx.file + len - p)));
        const size_t n = nl != nullptr ? static_cast<size_t>(nl - p) : static_cast<size_t>(ctx.file + len - p);
        if (n > 0 && p[0] != '#') {
            out.add("\nsave ");
            out.add(p, n);
        }
        p += n + 1;
    }
    return ok();
}

} // namespace qzctl_impl
