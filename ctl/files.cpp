// SPDX-License-Identifier: MIT
// Settings files: rendered and written atomically, read and checked whole
// before any line applies.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"

#include "context.h"
#include "events.h"
#include "state.h"
#include "transaction.h"

namespace qzctl_impl {

namespace {

constexpr char kTmpSuffix[] = ".tmp";
constexpr char kLockSuffix[] = ".lock";
constexpr char kRefusedSuffix[] = ".refused";
constexpr int kLockWaitMs = 5000; // another process saving the same file
// The longest name a settings file may have: NAME_MAX less the longest
// suffix the layer puts beside it.
constexpr size_t kNameMax = NAME_MAX - (sizeof kRefusedSuffix - 1);

void add_path(Out &out, const char *path) { out.add_escaped(path); }

// Where a settings path leads: the final target of its symlinks, and the
// directory it is replaced in.
struct Target {
    char path[PATH_MAX];
    char dir[PATH_MAX];
    const char *name; // in `path`
    bool exists;      // a regular file stands there
    struct stat st;
};

// False, with the message, for a path too long to be a settings file's.
bool within_limits(const char *path, Out &out)
{
    const char *slash = strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    if (strlen(path) >= QZCTL_PATH_MAX) {
        out.addf("a settings path is shorter than %d bytes", QZCTL_PATH_MAX);
        return false;
    }
    if (strlen(name) > kNameMax || name[0] == '\0') {
        add_path(out, path);
        out.addf(": a settings file's name is 1 to %u bytes (NAME_MAX less the '%s' the layer puts beside it)",
                 static_cast<unsigned>(kNameMax), kRefusedSuffix);
        return false;
    }
    return true;
}

// Follows `asked` to its final target. A missing file is one to create; a
// symlink must end at a regular file; anything else is refused.
Result resolve(const char *asked, Target &t, Out &out)
{
    t.exists = false;
    if (!within_limits(asked, out))
        return refused();
    struct stat st;
    bool missing = false;
    if (lstat(asked, &st) != 0) {
        if (errno != ENOENT)
            return io_error(out, asked, "cannot examine it", errno);
        missing = true;
    }
    if (!missing && S_ISLNK(st.st_mode)) {
        if (realpath(asked, t.path) == nullptr || stat(t.path, &st) != 0) {
            add_path(out, asked);
            out.add(": a symbolic link that leads to nothing");
            return refused();
        }
    } else {
        snprintf(t.path, sizeof t.path, "%s", asked);
    }
    if (!missing && !S_ISREG(st.st_mode)) {
        add_path(out, asked);
        out.add(": not a regular file");
        return refused();
    }
    t.exists = !missing;
    t.st = st;
    snprintf(t.dir, sizeof t.dir, "%s", t.path);
    char *slash = strrchr(t.dir, '/');
    if (slash == nullptr)
        snprintf(t.dir, sizeof t.dir, ".");
    else if (slash == t.dir)
        t.dir[1] = '\0';
    else
        *slash = '\0';
    const char *name = strrchr(t.path, '/');
    t.name = name != nullptr ? name + 1 : t.path;
    if (strlen(t.name) > kNameMax) {
        add_path(out, t.path);
        out.addf(": the file a settings link leads to has a name longer than %u bytes",
                 static_cast<unsigned>(kNameMax));
        return refused();
    }
    return ok();
}

// `t.path` with a suffix, into `buf`.
void beside(const Target &t, const char *suffix, char (&buf)[PATH_MAX + 16])
{
    snprintf(buf, sizeof buf, "%s%s", t.path, suffix);
}

// The file lock of git's lockfile: FILE.lock in the target's directory, held
// from creating FILE.tmp to the directory's sync, across processes. Waits a
// little for another process's save. A directory others may write is
// refused: another user could hold the lock, or swap the files.
struct FileLock {
    int fd = -1;
    ~FileLock()
    {
        if (fd >= 0)
            close(fd);
    }
    Result take(const Target &t, Out &out, bool wait)
    {
        struct stat st;
        if (stat(t.dir, &st) != 0)
            return io_error(out, t.dir, "cannot examine the directory", errno);
        if ((st.st_mode & S_IWOTH) != 0) {
            add_path(out, t.dir);
            out.add(": others may write this directory, and could hold the settings file's lock or replace it; a "
                    "settings file belongs in a directory of the application's own");
            return refused();
        }
        char lock[PATH_MAX + 16];
        beside(t, kLockSuffix, lock);
        fd = open(lock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (fd < 0)
            return io_error(out, lock, "cannot open the lock file", errno);
        for (int waited = 0;; waited += 10) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0)
                return ok();
            if (errno != EWOULDBLOCK)
                return io_error(out, lock, "cannot lock", errno);
            if (!wait || waited >= kLockWaitMs)
                return io_error(out, lock, "another process holds it", EWOULDBLOCK);
            usleep(10000);
        }
    }
};

// Under the file lock: a FILE.tmp standing there is a crash's leftover.
void remove_leftover(const Target &t)
{
    char tmp[PATH_MAX + 16];
    beside(t, kTmpSuffix, tmp);
    unlink(tmp);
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
        add_path(out, path);
        out.add(": not a regular file");
        return refused();
    }
    if (st.st_size > QZCTL_FILE_MAX) {
        close(fd);
        add_path(out, path);
        out.addf(": %lld bytes, more than a settings file may hold (%d)", static_cast<long long>(st.st_size),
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
            add_path(out, path);
            out.addf(": more than %d bytes", QZCTL_FILE_MAX);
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

// Keeps the file at `t` as FILE.refused before a save replaces it: a hard
// link where the filesystem has them, else a copy, each put in place by a
// rename so that FILE.refused is whole or as it was.
Result keep_refused(const Target &t, Out &out)
{
    char kept[PATH_MAX + 16], tmp[PATH_MAX + 24];
    beside(t, kRefusedSuffix, kept);
    snprintf(tmp, sizeof tmp, "%s%s", kept, kTmpSuffix);
    unlink(tmp);
    if (link(t.path, tmp) != 0) {
        const int in = open(t.path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        const int to = in < 0 ? -1 : open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        Result r = in < 0 || to < 0 ? io_error(out, kept, "cannot keep the refused file", errno) : ok();
        char chunk[4096];
        for (ssize_t n; r.status == QZCTL_OK && (n = read(in, chunk, sizeof chunk)) != 0;)
            r = n < 0 ? io_error(out, t.path, "cannot read", errno)
                      : write_all(to, chunk, static_cast<size_t>(n), kept, out);
        if (r.status == QZCTL_OK && fsync(to) != 0)
            r = io_error(out, kept, "cannot sync", errno);
        if (in >= 0)
            close(in);
        if (to >= 0 && close(to) != 0 && r.status == QZCTL_OK)
            r = io_error(out, kept, "cannot close", errno);
        if (r.status != QZCTL_OK) {
            unlink(tmp);
            return r;
        }
    }
    if (rename(tmp, kept) != 0) {
        const Result r = io_error(out, kept, "cannot keep the refused file", errno);
        unlink(tmp);
        return r;
    }
    return ok();
}

// The settings `p`, `d` and `f` as a file's text.
void render(const Profiles &p, const DayNight &d, const IspFacts &f, Out &out)
{
    // The version line without its two TABs.
    out.add("# qzadv_isp settings, written by libqzadv_isp_ctl " QZADV_ISP_CTL_VERSION " for ");
    for (const char *v = QZ_ADV_ISP_Version(0); *v != '\0'; ++v)
        if (*v != '\t')
            out.add(v, 1);
    out.add("\n");
    for (uint32_t s = 0; s <= p.count; ++s) {
        const Settings &set = p.sets[s];
        if (s > 0)
            out.addf("[%s]\n", set.name);
        for (uint32_t i = 0; i < set.count; ++i) {
            write_command(out, set.entries[i].cmd);
            out.add("\n");
        }
        if (s == 0) {
            write_daynight_settings(d, out);
            write_isp_facts(f, out);
        }
    }
}

// Replaces the file at `t` with `text`, as git's lockfile does, under the
// file lock: FILE.tmp created anew, the old file's mode (less setuid, setgid
// and sticky) or 0644 and its owner where the process may set it, written,
// synced and closed, each checked, renamed over the target, the directory
// synced. On a failure before the rename the temporary goes and the old file
// stays as it was. After the rename the new file is in place: a directory
// that cannot be synced is said, and the save counts as done.
Result replace_file(const Target &t, const char *text, size_t len, Out &out)
{
    char tmp[PATH_MAX + 16];
    beside(t, kTmpSuffix, tmp);
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0)
        return io_error(out, tmp, "cannot create the temporary file", errno);
    const mode_t mode = t.exists ? t.st.st_mode & 0777 : 0644;
    Result r = fchmod(fd, mode) == 0 ? ok() : io_error(out, t.path, "cannot set the temporary file's mode", errno);
    if (r.status == QZCTL_OK && t.exists && (t.st.st_uid != geteuid() || t.st.st_gid != getegid()))
        if (fchown(fd, t.st.st_uid, t.st.st_gid) != 0) // not ours to give: keep the group where we may
            (void)!fchown(fd, static_cast<uid_t>(-1), t.st.st_gid);
    if (r.status == QZCTL_OK)
        r = write_all(fd, text, len, t.path, out);
    if (r.status == QZCTL_OK && fsync(fd) != 0)
        r = io_error(out, t.path, "cannot sync", errno);
    if (close(fd) != 0 && r.status == QZCTL_OK)
        r = io_error(out, t.path, "cannot close", errno);
    if (r.status == QZCTL_OK && rename(tmp, t.path) != 0)
        r = io_error(out, t.path, "cannot rename the temporary file over it", errno);
    if (r.status != QZCTL_OK) {
        unlink(tmp);
        return r;
    }
    const int dfd = open(t.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dfd >= 0 && fsync(dfd) == 0;
    const int err = errno;
    if (dfd >= 0)
        close(dfd);
    out.add("saved ");
    add_path(out, t.path);
    if (!synced)
        out.addf(" (its directory could not be synced: %s; the new file is in place, but a power cut now may "
                 "bring the old one back)",
                 strerror(err));
    return ok();
}

} // namespace

bool settings_path_fits(const char *path)
{
    char ignore[256];
    Out quiet(ignore, sizeof ignore);
    return within_limits(path, quiet);
}

void render_settings(const qzctl &ctx, Out &out) { render(ctx.profiles, ctx.daynight, ctx.facts, out); }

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

// Under the lock: the `len` bytes of ctx.file, read from `where`, checked
// line by line into ctx.staged and ctx.staged_daynight (`st.facts` its isp
// lines); nothing of the layer's own changes.
Result stage_file(qzctl &ctx, Stage &st, const char *where, size_t len, Out &out)
{
    begin_stage(ctx, st, where);
    uint32_t number = 0;
    for (size_t at = 0; at < len;) {
        const char *nl = static_cast<const char *>(memchr(ctx.file + at, '\n', len - at));
        const size_t end = nl != nullptr ? static_cast<size_t>(nl - ctx.file) : len;
        if (++number > QZCTL_FILE_LINES_MAX) {
            add_path(out, where);
            out.addf(": more than %d lines", QZCTL_FILE_LINES_MAX);
            return refused();
        }
        const Result r = stage_line(ctx, st, number, ctx.file + at, end - at, out);
        if (r.status != QZCTL_OK)
            return r;
        at = end + 1;
    }
    return ok();
}

// Under the lock: the file `path` names, or the one configured; false, with
// the message in `out`, when there is neither.
bool file_for(const qzctl &ctx, const char *path, const char *verb, char (&where)[QZCTL_PATH_MAX], Out &out)
{
    if (path != nullptr && !within_limits(path, out))
        return false;
    snprintf(where, sizeof where, "%s", path != nullptr ? path : ctx.settings_path);
    if (where[0] == '\0')
        out.addf("%s: no file named, and none configured", verb);
    return where[0] != '\0';
}

// Under the file lock: the file `path` names, or the one configured, as
// `where` and resolved to its final target.
Result target_of(qzctl &ctx, const char *path, const char *verb, char (&where)[QZCTL_PATH_MAX], Target &t, Out &out)
{
    {
        Lock l(ctx.lock);
        if (!file_for(ctx, path, verb, where, out))
            return refused();
    }
    return resolve(where, t, out);
}

// Under the file lock, for a save: the target's own lock, and a crash's
// FILE.tmp gone.
Result lock_for_save(const Target &t, FileLock &lock, Out &out)
{
    const Result r = lock.take(t, out, true);
    if (r.status == QZCTL_OK)
        remove_leftover(t);
    return r;
}

// Whether the file already holds the `len` bytes of ctx.file: then a save
// writes nothing, and says so.
bool unchanged(const qzctl &ctx, const Target &t, const char *where, size_t len, Out &out)
{
    if (!t.exists || !holds(t.path, ctx.file, len))
        return false;
    add_path(out, where);
    out.add(": unchanged, not written");
    return true;
}

} // namespace

namespace {

// A save that succeeded is told ("saved"), once every lock is released: a
// page's unsaved changes are judged against the file.
Result told_saved(qzctl &ctx, Result r)
{
    if (r.status == QZCTL_OK) {
        {
            Lock l(ctx.lock);
            post(ctx, "saved");
        }
        deliver(ctx);
    }
    return r;
}

Result write_settings(qzctl &ctx, const char *path, Out &out)
{
    Lock files(ctx.file_lock);
    char where[QZCTL_PATH_MAX];
    size_t len = 0;
    bool refused_at_load = false;
    {
        Lock l(ctx.lock);
        if (!file_for(ctx, path, "save", where, out))
            return refused();
        Out text(ctx.file, sizeof ctx.file);
        render_settings(ctx, text);
        if (text.truncated) {
            add_path(out, where);
            out.addf(": the settings are more than %d bytes", QZCTL_FILE_MAX);
            return refused();
        }
        len = text.len;
        // The configured file, refused when it was loaded: kept before it goes.
        refused_at_load = path == nullptr && ctx.file_refused;
    }
    Target t;
    Result r = resolve(where, t, out);
    FileLock lock;
    if (r.status == QZCTL_OK)
        r = lock_for_save(t, lock, out);
    if (r.status != QZCTL_OK)
        return r;
    if (unchanged(ctx, t, where, len, out))
        return ok();
    if (refused_at_load && t.exists) {
        r = keep_refused(t, out);
        if (r.status != QZCTL_OK)
            return r;
    }
    r = replace_file(t, ctx.file, len, out);
    if (r.status == QZCTL_OK && refused_at_load) {
        out.add("; the file it replaced was refused at load, and is kept as ");
        add_path(out, t.path);
        out.add(kRefusedSuffix);
    }
    if (r.status == QZCTL_OK && path == nullptr) {
        Lock l(ctx.lock);
        ctx.file_refused = false;
    }
    return r;
}

} // namespace

Result save_settings(qzctl &ctx, const char *path, qzctl_policy, Out &out)
{
    return told_saved(ctx, write_settings(ctx, path, out));
}

namespace {

bool has_named(const Settings &s, uint32_t groups)
{
    for (uint32_t i = 0; i < s.count; ++i)
        if ((groups >> group_of(s.entries[i].cmd.control) & 1u) != 0)
            return true;
    return false;
}

// The entries of `file` with those of the named groups replaced by `now`'s
// (null: none), each group where the file had it, or else after the rest.
bool merge_section(const Settings &file, const Settings *now, uint32_t groups, Settings &out)
{
    const auto named = [groups](const Entry &e) { return (groups >> group_of(e.cmd.control) & 1u) != 0; };
    out = Settings{};
    memcpy(out.name, file.name, sizeof out.name);
    bool in_file[kControlCount] = {};
    const auto put = [&out](const Entry &e) {
        if (out.count == kMaxEntries)
            return false;
        out.entries[out.count++] = e;
        return true;
    };
    for (uint32_t i = 0; i < file.count; ++i) {
        const Entry &e = file.entries[i];
        const uint8_t g = group_of(e.cmd.control);
        if (!named(e)) {
            if (!put(e))
                return false;
        } else if (!in_file[g]) {
            in_file[g] = true;
            for (uint32_t j = 0; now != nullptr && j < now->count; ++j)
                if (group_of(now->entries[j].cmd.control) == g && !put(now->entries[j]))
                    return false;
        }
    }
    for (uint32_t j = 0; now != nullptr && j < now->count; ++j)
        if (named(now->entries[j]) && !in_file[group_of(now->entries[j].cmd.control)] && !put(now->entries[j]))
            return false;
    return true;
}

// Under the lock: the named groups' settings, and with `daynight` the
// day/night settings, of the layer put in place of the staged file's.
Result merge_named(qzctl &ctx, uint32_t groups, bool daynight, Out &out)
{
    Profiles &file = ctx.staged;
    const Profiles &now = ctx.profiles;
    // A section of the layer's that the file lacks is added to it.
    for (uint32_t s = 1; s <= now.count; ++s) {
        if (find_profile(file, now.sets[s].name) >= 0 || !has_named(now.sets[s], groups))
            continue;
        if (file.count == QZCTL_PROFILES_MAX) {
            out.addf("save: the file has %d sections already, and no [%s]", QZCTL_PROFILES_MAX, now.sets[s].name);
            return refused();
        }
        file.sets[1 + file.count] = Settings{};
        memcpy(file.sets[1 + file.count].name, now.sets[s].name, sizeof now.sets[s].name);
        ++file.count;
    }
    for (uint32_t s = 0; s <= file.count; ++s) {
        const int at = s == 0 ? -1 : find_profile(now, file.sets[s].name);
        const Settings *from = s == 0 ? &now.sets[0] : at >= 0 ? &now.sets[1 + at] : nullptr;
        Settings merged;
        if (!merge_section(file.sets[s], from, groups, merged)) {
            out.add("save: the settings of a section do not fit beside the file's");
            return refused();
        }
        file.sets[s] = merged;
    }
    if (daynight) {
        DayNight &d = ctx.staged_daynight;
        d.rule = ctx.daynight.rule;
        d.limit = ctx.daynight.limit;
        d.mode = ctx.daynight.mode;
    }
    return check_night_ceiling(file, ctx.staged_daynight, nullptr, out);
}

} // namespace

namespace {

Result write_named(qzctl &ctx, uint32_t groups, bool daynight, qzctl_policy policy, Out &out)
{
    Lock files(ctx.file_lock);
    char where[QZCTL_PATH_MAX];
    Target t;
    Result r = target_of(ctx, nullptr, "save", where, t, out);
    FileLock lock;
    if (r.status == QZCTL_OK)
        r = lock_for_save(t, lock, out);
    if (r.status != QZCTL_OK)
        return r;
    size_t len = 0;
    if (t.exists) {
        r = read_file(t.path, ctx.file, len, out);
        if (r.status != QZCTL_OK)
            return r;
    }
    {
        Lock l(ctx.lock);
        Stage st;
        Out checked(out.buf + out.len, out.size - out.len);
        checked.withhold = policy < QZCTL_POLICY_LOCAL;
        r = stage_file(ctx, st, where, len, checked);
        if (r.status == QZCTL_OK)
            r = merge_named(ctx, groups, daynight, checked);
        out.len += checked.len;
        out.truncated = out.truncated || checked.truncated;
        if (r.status != QZCTL_OK) {
            out.add("; nothing written");
            return r;
        }
        Out text(ctx.file, sizeof ctx.file);
        render(ctx.staged, ctx.staged_daynight, st.facts, text);
        if (text.truncated) {
            add_path(out, where);
            out.addf(": the settings are more than %d bytes", QZCTL_FILE_MAX);
            return refused();
        }
        len = text.len;
        ctx.file_refused = false; // it was checked whole just now
    }
    return unchanged(ctx, t, where, len, out) ? ok() : replace_file(t, ctx.file, len, out);
}

} // namespace

Result save_named(qzctl &ctx, uint32_t groups, bool daynight, qzctl_policy policy, Out &out)
{
    return told_saved(ctx, write_named(ctx, groups, daynight, policy, out));
}

Result load_settings(qzctl &ctx, const char *path, qzctl_policy policy, Out &out)
{
    Result r = ok();
    {
        Lock files(ctx.file_lock);
        char where[QZCTL_PATH_MAX];
        Target t;
        r = target_of(ctx, path, "load", where, t, out);
        if (r.status != QZCTL_OK)
            return r;
        if (!t.exists)
            return io_error(out, where, "cannot open", ENOENT);
        // A crash's FILE.tmp goes, where the file lock can be had at once.
        FileLock lock;
        char ignore[256];
        Out quiet(ignore, sizeof ignore);
        if (lock.take(t, quiet, false).status == QZCTL_OK)
            remove_leftover(t);
        size_t len = 0;
        r = read_file(t.path, ctx.file, len, out);
        Lock l(ctx.lock);
        if (r.status == QZCTL_OK) {
            make_room(ctx);
            // Every line checked before any applies.
            Stage st;
            Out checked(out.buf + out.len, out.size - out.len);
            checked.withhold = policy < QZCTL_POLICY_LOCAL;
            r = stage_file(ctx, st, where, len, checked);
            if (r.status == QZCTL_OK)
                r = finish_stage(ctx, st, checked);
            if (r.status == QZCTL_OK) {
                r = commit_stage(ctx, st, checked, nullptr);
                if (r.status == QZCTL_OK) {
                    checked.add("loaded ");
                    add_path(checked, where);
                }
            }
            out.len += checked.len;
            out.truncated = out.truncated || checked.truncated;
        }
        // The configured file refused: a save keeps it before replacing it.
        if (path == nullptr || strcmp(where, ctx.settings_path) == 0)
            ctx.file_refused = r.status == QZCTL_REFUSED || (r.status != QZCTL_OK && ctx.file_refused);
    }
    deliver(ctx);
    return r;
}

namespace {

// "\nsaved LINE" for each line of the file at `path` as it stands, less its
// comments and blank lines, white space around it trimmed: what the settings
// would be back at the file.
// Lines longer than a settings line are cut at it; nothing for a file that
// cannot be read or is larger than a settings file may be.
void write_saved_lines(const char *path, Out &out)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= QZCTL_FILE_MAX) {
        char chunk[1024], line[QZCTL_LINE_MAX];
        size_t len = 0;
        for (;;) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            // The end of the file ends its last line, a newline or not.
            const size_t got = n > 0 ? static_cast<size_t>(n) : 0;
            for (size_t i = 0; i <= got; ++i) {
                const bool end = i == got ? n <= 0 : chunk[i] == '\n';
                if (!end) {
                    if (i < got && len < sizeof line)
                        line[len++] = chunk[i];
                    continue;
                }
                size_t first = 0;
                while (first < len && (line[first] == ' ' || line[first] == '\t'))
                    ++first;
                while (len > first && (line[len - 1] == '\r' || line[len - 1] == ' ' || line[len - 1] == '\t'))
                    --len;
                if (first < len && line[first] != '#') {
                    out.add("\nsaved ");
                    out.add(line + first, len - first);
                }
                len = 0;
            }
            if (n <= 0)
                break;
        }
    }
    close(fd);
}

} // namespace

Result describe_file(qzctl &ctx, Out &out)
{
    Lock files(ctx.file_lock);
    char where[QZCTL_PATH_MAX];
    size_t len = 0;
    {
        Lock l(ctx.lock);
        where[0] = '\0';
        snprintf(where, sizeof where, "%s", ctx.settings_path);
        Out text(ctx.file, sizeof ctx.file);
        render_settings(ctx, text);
        len = text.len;
    }
    if (where[0] == '\0') {
        out.add("file none");
    } else {
        out.add("file ");
        add_path(out, where);
        out.add(holds(where, ctx.file, len) ? " same" : " differs");
    }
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
    if (where[0] != '\0')
        write_saved_lines(where, out);
    return ok();
}

} // namespace qzctl_impl
