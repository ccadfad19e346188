// Settings files: rendered and written atomically, read and checked whole
// before any line applies.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ctl_internal.h"

using namespace qzctl_impl;

namespace {

// Callers pass errno in as `err`, saved first wherever a close() comes between, since close() may
// overwrite it. The same number goes into the message as text and back as the result's code, which
// qzctl_save and qzctl_load hand to their caller.
Result io_error(Out &out, const char *path, const char *what, int err)
{
    out.addf("%s: %s: %s", path, what, strerror(err));
    return {QZCTL_IO, err};
}

// Reads a whole regular file of at most QZCTL_FILE_MAX bytes into buf,
// without blocking on a FIFO or a device; `len` receives its length.
Result read_file(const char *path, char *buf, size_t &len, Out &out, bool *missing)
{
    len = 0;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (missing != nullptr)
            *missing = errno == ENOENT;
        return io_error(out, path, "cannot open", errno);
    }
    // The type and size are taken from the open descriptor, not from the path, so they belong to
    // the very file read below even if the path is renamed meanwhile.
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return io_error(out, path, "cannot stat", err);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        out.addf("%s: not a regular file", path);
        return {QZCTL_REFUSED, 0};
    }
    if (st.st_size > QZCTL_FILE_MAX) {
        close(fd);
        out.addf("%s: %lld bytes, more than a settings file may hold (%d)", path, static_cast<long long>(st.st_size),
                 QZCTL_FILE_MAX);
        return {QZCTL_REFUSED, 0};
    }
    for (;;) {
        // Asks for one byte more than the limit, so buf must hold QZCTL_FILE_MAX + 1 bytes. With
        // 32768 bytes read, one more is still requested: end of file accepts the file, another
        // byte makes len 32769 and refuses it. An accepted file therefore leaves room for the
        // closing NUL.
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
            return {QZCTL_REFUSED, 0};
        }
    }
    close(fd);
    buf[len] = '\0';
    return ok();
}

// write() may take only part of the buffer, so the loop moves on by what was taken until nothing
// is left. A signal repeats the call; a result of 0 is reported as EIO rather than retried, so the
// loop cannot spin.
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
    // The suffix adds 10 characters and mkstemp replaces its six X in place. The file has to be in
    // the same directory, because rename() cannot cross file systems.
    char tmp[sizeof(qzctl::settings_path) + 16];
    if (snprintf(tmp, sizeof tmp, "%s.tmpXXXXXX", path) >= static_cast<int>(sizeof tmp)) {
        out.addf("%s: the path is too long", path);
        return {QZCTL_REFUSED, 0};
    }
    char dir[sizeof tmp];
    snprintf(dir, sizeof dir, "%s", path);
    // Finds the directory to sync after the rename: "isp.conf" gives ".", "/isp.conf" keeps its
    // slash and gives "/", "/etc/isp.conf" gives "/etc".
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
    // From here r keeps the first failure, and each later step runs only while r is ok. close() is
    // the exception: it runs either way so the descriptor is not leaked, and its own error counts
    // only when nothing failed before.
    Result r = ok();
    // mkstemp creates the file with mode 0600, so the wanted mode is set explicitly; fchmod,
    // unlike a mode given to open(), is not reduced by the umask.
    if (fchmod(fd, mode) != 0)
        r = io_error(out, path, "cannot set the temporary file's mode", errno);
    if (r.status == QZCTL_OK)
        r = write_all(fd, text, len, path, out);
    // The data must be on disk before the rename: otherwise a power cut could leave the new name
    // on a file whose contents never arrived.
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

// Under the lock: the file `path` names, or the one configured; false, with
// the message in `out`, when there is neither.
bool file_for(const qzctl &ctx, const char *path, const char *verb, char (&where)[sizeof qzctl::settings_path],
              Out &out)
{
    // A path given wins over the configured one, and an empty one counts as none even when a file
    // is configured. The name is copied so that callers can go on using it after they release the
    // lock.
    snprintf(where, sizeof where, "%s", path != nullptr ? path : ctx.settings_path);
    if (where[0] == '\0')
        out.addf("%s: no file named, and none configured", verb);
    return where[0] != '\0';
}

// One line of a settings file, checked: into `into` (the base or a profile).
Result check_line(qzctl &ctx, const char *path, uint32_t number, const char *line, size_t len, int &section, Out &out)
{
    // The words live in the context, not on the stack, so the caller must hold ctx.lock for the
    // whole check.
    Words &w = ctx.words;
    if (!split_words(line, len, w)) {
        out.addf("%s:%u: the line is longer than %d bytes or holds a NUL byte", path, static_cast<unsigned>(number),
                 QZCTL_LINE_MAX - 1);
        return {QZCTL_REFUSED, 0};
    }
    if (w.count == 0)
        return ok();
    if (w.too_many) {
        out.addf("%s:%u: more than %d words", path, static_cast<unsigned>(number), kMaxWords);
        return {QZCTL_REFUSED, 0};
    }
    const char *first = w.word[0];
    const size_t n = strlen(first);
    if (first[0] == '[') {
        char name[QZCTL_PROFILE_NAME_MAX + 2];
        // One word with at least one character between the brackets: "[night]" has n = 7, so 5
        // bytes are copied and name[5] ends them, while "[]" fails n >= 3. The length test comes
        // before the subtractions that depend on it, and `name` is read only when `shaped` is
        // true.
        const bool shaped = w.count == 1 && n >= 3 && first[n - 1] == ']' && n - 2 <= QZCTL_PROFILE_NAME_MAX;
        if (shaped) {
            memcpy(name, first + 1, n - 2);
            name[n - 2] = '\0';
        }
        if (!shaped || !is_profile_name(name)) {
            out.addf("%s:%u: a section header is [NAME], NAME 1 to %d of A-Z a-z 0-9 _ -", path,
                     static_cast<unsigned>(number), QZCTL_PROFILE_NAME_MAX);
            return {QZCTL_REFUSED, 0};
        }
        // "base" is the word that selects no profile, so a section of that name could not be told
        // from the base.
        if (strcmp(name, "base") == 0) {
            out.addf("%s:%u: [base] is not a section: the base settings are the lines before the first section", path,
                     static_cast<unsigned>(number));
            return {QZCTL_REFUSED, 0};
        }
        // staged[0] is the base, so section i sits at staged[1 + i], here and wherever `section`
        // is used.
        for (uint32_t i = 0; i < ctx.staged_count; ++i) {
            if (strcmp(ctx.staged[1 + i].name, name) == 0) {
                out.addf("%s:%u: a second [%s] section", path, static_cast<unsigned>(number), name);
                return {QZCTL_REFUSED, 0};
            }
        }
        if (ctx.staged_count == QZCTL_PROFILES_MAX) {
            out.addf("%s:%u: more than %d sections", path, static_cast<unsigned>(number), QZCTL_PROFILES_MAX);
            return {QZCTL_REFUSED, 0};
        }
        // The first header takes staged[1], raises the count to 1 and sets section to 0; the lines
        // after it then go to staged[1 + 0]. The slot is cleared here because a load resets only
        // the base and the count, so entries of an earlier load may still be in it.
        Settings &p = ctx.staged[1 + ctx.staged_count++];
        p = Settings{};
        memcpy(p.name, name, strlen(name) + 1); // checked: at most QZCTL_PROFILE_NAME_MAX
        section = static_cast<int>(ctx.staged_count) - 1;
        return ok();
    }
    if (strcmp(first, "daynight") == 0 && w.count > 1) {
        if (section >= 0) {
            out.addf("%s:%u: day/night settings belong to the base, before the first section", path,
                     static_cast<unsigned>(number));
            return {QZCTL_REFUSED, 0};
        }
        // The parser's message goes to a buffer of its own, so that "path:line: " can be put
        // before it.
        char why[QZCTL_LINE_MAX];
        Out reason(why, sizeof why);
        // Parsed into the staged copy: ctx.daynight stays untouched until the whole file has been
        // applied.
        if (parse_daynight(w, ctx.staged_daynight, reason).status != QZCTL_OK) {
            out.addf("%s:%u: %s", path, static_cast<unsigned>(number), why);
            return {QZCTL_REFUSED, 0};
        }
        return ok();
    }
    const int control = find_control(first);
    if (control < 0 || w.count == 1) {
        out.addf("%s:%u: '", path, static_cast<unsigned>(number));
        // The word is raw file content, so it goes through add_escaped instead of being printed as
        // it stands.
        out.add_escaped(first);
        out.add(control < 0 ? "' is not a control; a settings file holds control settings, day/night settings and "
                              "[section] headers"
                            : "' alone reads a setting; a settings file only sets them");
        return {QZCTL_REFUSED, 0};
    }
    Command c;
    char why[QZCTL_LINE_MAX];
    Out reason(why, sizeof why);
    if (parse_setting(ctx, w, 0, c, reason).status != QZCTL_OK) {
        out.addf("%s:%u: %s", path, static_cast<unsigned>(number), why);
        return {QZCTL_REFUSED, 0};
    }
    // A control not marked as saved is still checked in full, but its line is not kept and so sets
    // nothing. For the others the line number goes along with the entry, and section -1 lands in
    // staged[0], the base.
    if (kControls[control].saved)
        remember(ctx.staged[1 + section], c, ++ctx.seq, number);
    return ok();
}

} // namespace

namespace qzctl_impl {

// Writes the form check_line accepts: the base without a header, then the day/night lines, then
// each profile under its [NAME]. The day/night lines must come before the first header, since
// check_line refuses them inside a section. sets[0] is the base, hence the loop up to and
// including profile_count.
void render_settings(qzctl &ctx, Out &out)
{
    // The version line without its two TABs.
    out.add("# qzadv_isp settings, written by libqzadv_isp_ctl " QZADV_ISP_CTL_VERSION " for ");
    for (const char *v = QZ_ADV_ISP_Version(0); *v != '\0'; ++v)
        if (*v != '\t')
            out.add(v, 1);
    out.add("\n");
    for (uint32_t s = 0; s <= ctx.profile_count; ++s) {
        const Settings &set = ctx.sets[s];
        if (s > 0)
            out.addf("[%s]\n", set.name);
        for (uint32_t i = 0; i < set.count; ++i) {
            write_command(out, set.entries[i].cmd);
            out.add("\n");
        }
        if (s == 0)
            render_daynight(ctx.daynight, out);
    }
}

} // namespace qzctl_impl

extern "C" {

qzctl_status qzctl_save(qzctl *ctx, const char *path, char *msg, size_t msgsize, int32_t *code)
{
    Out out(msg, msgsize);
    set_code(code, 0);
    if (ctx == nullptr)
        return QZCTL_REFUSED;
    // save_lock is taken before ctx->lock, here and in qzctl_load; the opposite order in one of
    // them could deadlock. It also guards ctx->render, ctx->old and ctx->file, which are used
    // while ctx->lock is free, so that slow storage does not hold up other calls on the context.
    Lock files(ctx->save_lock);
    char where[sizeof ctx->settings_path];
    size_t len = 0;
    {
        Lock l(ctx->lock);
        if (!file_for(*ctx, path, "save", where, out))
            return QZCTL_REFUSED;
        Out text(ctx->render, sizeof ctx->render);
        render_settings(*ctx, text);
        // A cut text would lose settings without a word, so the save is refused before the file is
        // touched.
        if (text.truncated) {
            out.addf("%s: the settings are more than %d bytes", where, QZCTL_FILE_MAX);
            return QZCTL_REFUSED;
        }
        len = text.len;
    }
    // Outside the lock: the file as it is, and the new one only if it differs.
    size_t old_len = 0;
    // A failed read is no error here: a file that is missing, too large or unreadable simply
    // counts as different and gets written. Its message is dropped so it does not mix with the
    // save's own.
    char ignore[64];
    Out quiet(ignore, sizeof ignore);
    if (read_file(where, ctx->old, old_len, quiet, nullptr).status == QZCTL_OK && old_len == len &&
        memcmp(ctx->old, ctx->render, len) == 0) {
        out.addf("%s: unchanged, not written", where);
        return QZCTL_OK;
    }
    const Result r = replace_file(where, ctx->render, len, out);
    set_code(code, r.code);
    if (r.status == QZCTL_OK)
        out.addf("saved %s", where);
    return r.status;
}

qzctl_status qzctl_load(qzctl *ctx, const char *path, char *msg, size_t msgsize, int32_t *code)
{
    Out out(msg, msgsize);
    set_code(code, 0);
    if (ctx == nullptr)
        return QZCTL_REFUSED;
    Lock files(ctx->save_lock);
    char where[sizeof ctx->settings_path];
    {
        // Held only to copy the path; the file is read without it, under save_lock alone.
        Lock l(ctx->lock);
        if (!file_for(*ctx, path, "load", where, out))
            return QZCTL_REFUSED;
    }
    size_t len = 0;
    Result r = read_file(where, ctx->file, len, out, nullptr);
    if (r.status != QZCTL_OK) {
        set_code(code, r.code);
        return r.status;
    }
    // Held from the first check until the settings are applied, so no other call can change the
    // state the lines were checked against.
    Lock l(ctx->lock);
    // Every line checked before any applies.
    ctx->staged[0] = Settings{};
    ctx->staged_count = 0;
    DayNight &dn = ctx->staged_daynight;
    dn = ctx->daynight; // the state goes on; the file's settings replace the rule and the mode
    // A file without day/night lines therefore ends with no rule and the mode off, instead of
    // keeping the earlier ones.
    dn.has_rule = false;
    dn.mode = kDnOff;
    int section = -1;
    uint32_t number = 0;
    // A last line without a newline counts too: in "a\nb" the lines are bytes 0 to 1 and 2 to 3,
    // then `at` becomes 4 and the loop ends. A final newline adds no empty line.
    for (size_t at = 0; at < len;) {
        const char *nl = static_cast<const char *>(memchr(ctx->file + at, '\n', len - at));
        const size_t end = nl != nullptr ? static_cast<size_t>(nl - ctx->file) : len;
        if (++number > QZCTL_FILE_LINES_MAX) {
            out.addf("%s: more than %d lines", where, QZCTL_FILE_LINES_MAX);
            return QZCTL_REFUSED;
        }
        r = check_line(*ctx, where, number, ctx->file + at, end - at, section, out);
        if (r.status != QZCTL_OK)
            return r.status;
        at = end + 1;
    }
    // Runs after the loop because it takes the day/night rule and all the staged sections
    // together. Up to here only staged data has changed, so a refusal can just return.
    r = check_night_ceiling(ctx->staged, ctx->staged_count, dn, where, out);
    if (r.status != QZCTL_OK)
        return r.status;
    // Applied: the settings it replaces are kept, to put back on a failure.
    for (uint32_t i = 0; i <= ctx->profile_count; ++i)
        ctx->previous[i] = ctx->sets[i];
    // Kept with the copied sets, since the undo below needs the old count and active profile as
    // well.
    const uint32_t previous_count = ctx->profile_count;
    const int previous_active = ctx->active;
    uint32_t failed_line = 0;
    char why[QZCTL_LINE_MAX];
    Out reason(why, sizeof why);
    // Night stays night where the file has a [night] profile for it.
    int active = -1;
    // dn.night was copied from the running state, so by day the loop does not run and the base
    // (-1) is chosen. By night, a file with [day] then [night] gives active = 1, which is
    // staged[2].
    for (uint32_t i = 0; i < ctx->staged_count && dn.night; ++i)
        if (strcmp(ctx->staged[1 + i].name, "night") == 0)
            active = static_cast<int>(i);
    r = switch_to(*ctx, ctx->staged, ctx->staged_count, active, reason, &failed_line);
    if (r.status == QZCTL_OK) {
        // Read before the next line overwrites it. If the state was night and the new file has no
        // [night], d.night becomes false and notify records the change.
        const bool was_night = ctx->daynight.night;
        ctx->daynight = dn;
        DayNight &d = ctx->daynight;
        d.night = active >= 0;
        d.notify = was_night != d.night;
        // The working thresholds start again from the file's rule, and any hold or settling under
        // way is dropped, because it was measured against the old rule.
        d.to_night = d.night_at;
        d.to_day = d.day_at;
        d.pending = d.settling = false;
        out.addf("loaded %s", where);
        Notice notice;
        notice.take(*ctx);
        l.unlock();
        notice.tell();
        return QZCTL_OK;
    }
    // *code and the returned status stay those of the line that failed; the outcome of the undo is
    // told only in the message.
    set_code(code, r.code);
    out.addf("%s:%u: %s", where, static_cast<unsigned>(failed_line), why);
    char back[QZCTL_LINE_MAX];
    Out restored(back, sizeof back);
    // No failed line is asked for, as the message after a failed undo names none. ctx->daynight
    // was not yet replaced on this path, so only the sets and the active profile need putting
    // back.
    const Result undo = switch_to(*ctx, ctx->previous, previous_count, previous_active, restored, nullptr);
    if (undo.status == QZCTL_OK)
        out.add("; the previous settings are back");
    else
        out.addf("; putting the previous settings back failed too: %s", back);
    return r.status;
}

} // extern "C"
