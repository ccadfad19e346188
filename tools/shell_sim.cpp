// SPDX-License-Identifier: MIT
// isp-shell's simulator side: a simulated sensor driver and this process's
// control layer over it, and the commands that look into the simulated ISP.
// The only file of the shell that includes the simulator's header.
#include <stdlib.h>
#include <string.h>

#include "qzadv_isp.h"
#include "qzadv_isp_sim.h"
#include "shell.h"
#include "shell_sim.h"

namespace isp_shell {

namespace {

// Drives the library in this process over a simulated sensor, and gives the shell commands to
// inspect and disturb that simulator. attach_simulator puts the hooks and the one SimState into
// the Shell; no layer exists until 'sensor' calls open_layer, which points the backend at
// local_exec. command() looks a word up in kCommands and runs its handler, whose outcome goes back
// through `ok`. before() and after() surround commands that call the library, here and in
// run_command: the first clears the journal, and with show_changes on it also takes the snapshot
// that the second compares with.
constexpr uint32_t kMaxRecord = 604; // LtmCfg, the largest

// What the ISP held before a command, to show what it changed.
struct Snapshot {
    // take() copies each record at its full size into a row, so kMaxRecord must not be smaller
    // than the largest of them.
    uint8_t records[QZ_SIM_RECORD_COUNT][kMaxRecord];
    uint32_t mirror, flip, word;
    uint64_t clock;
};

struct SimState {
    // Null until 'sensor' opens a layer and after close() has dropped it. step() and reset() take
    // a non-null value to mean that a layer is open.
    qzctl *ctx;
    const char *profile; // the simulated driver the library holds: "full", "minimal", or null
    Snapshot before;
};

SimState &state(Shell &sh) { return *static_cast<SimState *>(sh.sim_state); }

// Reads ctx at each call, so a layer opened again is used without touching the backend's self.
qzctl_status local_exec(void *self, const char *line, char *out, size_t outsize, int32_t *code)
{
    return qzctl_exec(static_cast<SimState *>(self)->ctx, line, out, outsize, code);
}

// Before 'sensor': the layer answers help without a context.
qzctl_status offline_exec(void *, const char *line, char *out, size_t outsize, int32_t *code)
{
    return qzctl_exec(nullptr, line, out, outsize, code);
}

void take(Snapshot &s)
{
    for (unsigned r = 0; r < QZ_SIM_RECORD_COUNT; ++r)
        memcpy(s.records[r], qz_sim_record_data(static_cast<qz_sim_record>(r)),
               qz_sim_record_size(static_cast<qz_sim_record>(r)));
    qz_sim_orientation(&s.mirror, &s.flip, &s.word);
    s.clock = qz_sim_clock_us();
}

void field_text(const void *rec, const qz_sim_field &f, char *out, size_t size)
{
    size_t len = 0;
    out[0] = '\0';
    // Up to 16 entries are written out: a field of 33 shows 16 numbers and then ' ... (33
    // entries)'. snprintf returns the length it wanted, so len can pass size; the tests on len
    // keep size - len from wrapping.
    const uint32_t shown = f.count > 16 ? 16 : f.count;
    for (uint32_t i = 0; i < shown && len < size; ++i)
        len += static_cast<size_t>(
            snprintf(out + len, size - len, i ? " %u" : "%u", static_cast<unsigned>(qz_sim_field_get(rec, &f, i))));
    if (shown < f.count && len < size)
        snprintf(out + len, size - len, " ... (%u entries)", static_cast<unsigned>(f.count));
}

// Opens the control layer over the simulated driver of `profile`.
bool open_layer(Shell &sh, const char *profile)
{
    SimState &s = state(sh);
    // The old layer is closed and the backend emptied before the open is tried, so after a failure
    // commands are refused with sh.no_backend rather than run on a closed context.
    qzctl_close(s.ctx);
    s.ctx = nullptr;
    sh.backend.exec = nullptr;
    SensorIf *sensor = qz_sim_sensor(strcmp(profile, "full") == 0 ? qz_sim_profile_full() : qz_sim_profile_minimal());
    int32_t code = 0;
    const qzctl_status st = qzctl_open(sensor, &s.ctx, &code);
    s.profile = profile; // registered, whatever initialisation gave
    if (st != QZCTL_OK) {
        complain(sh, "the control layer did not open: %s (%d)", qzctl_status_name(st), static_cast<int>(code));
        return false;
    }
    sh.backend.self = &s;
    sh.backend.exec = local_exec;
    return true;
}

// Returns false so that a handler can complain and fail in one return statement.
bool refuse(Shell &sh, const char *form, const char *why)
{
    complain(sh, "%s; expected '%s'", why, form);
    return false;
}

bool sensor(Shell &sh, int argc, char **argv)
{
    SimState &s = state(sh);
    if (argc == 1) {
        printf("sensor: %s\n", s.profile != nullptr ? s.profile : "none");
        return true;
    }
    if (argc != 2 || (strcmp(argv[1], "full") != 0 && strcmp(argv[1], "minimal") != 0))
        return refuse(sh, "sensor [full|minimal]", "sensor: the simulated drivers are full and minimal");
    // Passes a literal, not argv[1]: open_layer keeps the pointer in `profile`, while argv's text
    // lives just as long as this command.
    return open_layer(sh, strcmp(argv[1], "full") == 0 ? "full" : "minimal");
}

bool dump(Shell &sh, int argc, char **argv)
{
    qz_sim_record rec{};
    if (argc != 2 || qz_sim_record_find(argv[1], &rec) != 0) {
        // Three pieces make one message: with a name it reads "no record 'X'", with a wrong count
        // of words "expected 'dump RECORD'" and two empty strings.
        complain(sh,
                 "dump: %s%s%s; the records: ContrastCfg SaturationCfg ApcCfg AeDefaultCfg AeStatus AwbDefaultCfg "
                 "AwbGain LtmCfg ViState",
                 argc == 2 ? "no record '" : "expected 'dump RECORD'", argc == 2 ? argv[1] : "", argc == 2 ? "'" : "");
        return false;
    }
    uint32_t n = 0;
    const qz_sim_field *fields = qz_sim_record_fields(rec, &n);
    const void *data = qz_sim_record_data(rec);
    printf("%s (%u bytes)\n", qz_sim_record_name(rec), static_cast<unsigned>(qz_sim_record_size(rec)));
    for (uint32_t i = 0; i < n; ++i) {
        char text[256];
        field_text(data, fields[i], text, sizeof text);
        printf("  %-22s @%-4u %s\n", fields[i].name, static_cast<unsigned>(fields[i].offset), text);
    }
    return true;
}

bool journal(Shell &sh, int argc)
{
    if (argc != 1)
        return refuse(sh, "journal", "journal: takes no argument");
    const uint32_t n = qz_sim_journal_count();
    if (n == 0)
        printf("journal: no platform calls\n");
    for (uint32_t i = 0; i < n; ++i) {
        const qz_sim_entry *e = qz_sim_journal_at(i);
        const qz_sim_call_info *info = qz_sim_call_describe(e->call);
        // Stays empty for a call of arity 0, which then prints as name().
        char args[64] = "";
        size_t len = 0;
        for (uint32_t a = 0; a < info->arity && len < sizeof args; ++a) {
            const char *sep = a ? ", " : "";
            const int wrote =
                info->signed_args
                    ? snprintf(args + len, sizeof args - len, "%s%d", sep, static_cast<int>(e->arg[a]))
                    : snprintf(args + len, sizeof args - len, "%s%u", sep, static_cast<unsigned>(e->arg[a]));
            len += static_cast<size_t>(wrote);
        }
        char result[24];
        // The value of a returned pointer is not shown, just whether it was null.
        if (info->returns_pointer)
            snprintf(result, sizeof result, "%s", e->result ? "-> table" : "-> NULL");
        else
            snprintf(result, sizeof result, "= %d", static_cast<int>(e->result));
        printf("%3u  t=%-8llu %s(%s) %s\n", static_cast<unsigned>(i + 1), static_cast<unsigned long long>(e->time_us),
               info->name, args, result);
    }
    return true;
}

void list_calls(Shell &sh, const char *why)
{
    char names[2048];
    size_t len = 0;
    for (unsigned c = 0; c < QZ_SIM_CALL_COUNT; ++c) {
        const qz_sim_call_info *info = qz_sim_call_describe(static_cast<qz_sim_call>(c));
        // The same can_fail test as in fault(), so the list holds what that command accepts.
        if (info->can_fail)
            len += static_cast<size_t>(snprintf(names + len, sizeof names - len, " %s", info->name));
    }
    complain(sh, "%s; the calls that can fail:%s", why, names);
}

bool fault(Shell &sh, int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "clear") == 0) {
        qz_sim_clear_faults();
        return true;
    }
    if (argc < 3 || argc > 4)
        return refuse(sh, "fault CALL N [CODE] | fault clear", "fault: needs a call and N");
    qz_sim_call call{};
    char why[160];
    // The lookup has to succeed before `call` may be described, hence the order of the two tests.
    if (qz_sim_call_find(argv[1], &call) != 0 || !qz_sim_call_describe(call)->can_fail) {
        snprintf(why, sizeof why, "fault: '%s' is not a call that can be made to fail", argv[1]);
        list_calls(sh, why);
        return false;
    }
    char *end = nullptr;
    const unsigned long n = strtoul(argv[2], &end, 10);
    // split() yields no empty words, so text without digits leaves *end on its first character and
    // is refused. strtoul() accepts a minus sign and wraps the value, which is why '-' is tested
    // apart: with a 32-bit long, -1 would come out as UINT32_MAX and pass the range test.
    if (*end != '\0' || n == 0 || n > UINT32_MAX || argv[2][0] == '-')
        return refuse(sh, "fault CALL N [CODE]", "fault: N counts calls from the next one: 1 or more");
    // Used when CODE is left out; a CODE of 0 is refused below.
    long code = -1;
    if (argc == 4) {
        code = strtol(argv[3], &end, 10);
        if (*end != '\0' || code == 0 || code < INT32_MIN || code > INT32_MAX)
            return refuse(sh, "fault CALL N [CODE]", "fault: CODE is a nonzero int");
    }
    qz_sim_fault(call, static_cast<uint32_t>(n), static_cast<int32_t>(code), 0);
    return true;
}

bool sim(Shell &sh, int argc, char **argv)
{
    const char *form = "sim RECORD.FIELD[INDEX] [VALUE]";
    if (argc < 2 || argc > 3)
        return refuse(sh, form, "sim: needs RECORD.FIELD");
    // The copy is cut in place: 'AeStatus.total_gain[0]' becomes 'AeStatus', 'total_gain' and
    // index 0. argv[1] stays whole for the messages.
    char path[128];
    snprintf(path, sizeof path, "%s", argv[1]);
    char *dot = strchr(path, '.');
    if (dot == nullptr)
        return refuse(sh, form, "sim: RECORD.FIELD, e.g. AeStatus.total_gain");
    *dot = '\0';
    char *field_name = dot + 1;
    uint32_t index = 0;
    bool indexed = false;
    if (char *bracket = strchr(field_name, '[')) {
        char *end = nullptr;
        index = static_cast<uint32_t>(strtoul(bracket + 1, &end, 10));
        // Refuses '[]', '[3' and '[3]x': there must be digits, then ']', then the end.
        if (end == bracket + 1 || *end != ']' || end[1] != '\0')
            return refuse(sh, form, "sim: an index is [N]");
        *bracket = '\0';
        indexed = true;
    }
    qz_sim_record rec{};
    if (qz_sim_record_find(path, &rec) != 0) {
        complain(sh,
                 "sim: no record '%s'; the records: ContrastCfg SaturationCfg ApcCfg AeDefaultCfg AeStatus "
                 "AwbDefaultCfg AwbGain LtmCfg ViState",
                 path);
        return false;
    }
    const qz_sim_field *f = qz_sim_field_find(rec, field_name);
    if (f == nullptr) {
        char names[512];
        size_t len = 0;
        uint32_t n = 0;
        const qz_sim_field *fields = qz_sim_record_fields(rec, &n);
        for (uint32_t i = 0; i < n; ++i)
            len += static_cast<size_t>(snprintf(names + len, sizeof names - len, " %s", fields[i].name));
        complain(sh, "sim: %s has no field '%s'; its fields:%s", qz_sim_record_name(rec), field_name, names);
        return false;
    }
    if (indexed && index >= f->count) {
        complain(sh, "sim: %s has %u entries: INDEX 0..%u", f->name, static_cast<unsigned>(f->count),
                 static_cast<unsigned>(f->count - 1));
        return false;
    }
    void *data = qz_sim_record_data(rec);
    if (argc == 2) {
        char text[256];
        if (indexed)
            snprintf(text, sizeof text, "%u", static_cast<unsigned>(qz_sim_field_get(data, f, index)));
        else
            field_text(data, *f, text, sizeof text);
        printf("%s: %s\n", argv[1], text);
        return true;
    }
    // Without an index a write goes to entry 0, so it is allowed just for fields of one entry;
    // reading shows the whole field instead.
    if (!indexed && f->count != 1) {
        complain(sh, "sim: %s has %u entries: name one, %s[INDEX]", f->name, static_cast<unsigned>(f->count), argv[1]);
        return false;
    }
    // The largest value the field's width holds: 1 byte gives (1 << 8) - 1 = 255, 2 bytes give
    // 65535.
    const uint64_t max = f->size == 4 ? UINT32_MAX : (1ull << (8 * f->size)) - 1;
    char *end = nullptr;
    // Base 0 takes decimal, 0x10 as 16 and 010 as 8. strtoull() negates what follows a minus sign,
    // so -18446744073709551615 would come out as 1 and pass the range test; hence the test for
    // '-'.
    const unsigned long long v = strtoull(argv[2], &end, 0);
    if (argv[2][0] == '-' || end == argv[2] || *end != '\0' || v > max) {
        complain(sh, "sim: %s is %u bytes: VALUE 0..%llu, not '%s'", f->name, static_cast<unsigned>(f->size),
                 static_cast<unsigned long long>(max), argv[2]);
        return false;
    }
    qz_sim_field_set(data, f, index, static_cast<uint32_t>(v));
    return true;
}

bool clock_cmd(Shell &sh, int argc)
{
    if (argc != 1)
        return refuse(sh, "clock", "clock: takes no argument");
    printf("clock: %llu us, video %s (last freeze %llu us)\n", static_cast<unsigned long long>(qz_sim_clock_us()),
           qz_sim_video_frozen() ? "frozen" : "running", static_cast<unsigned long long>(qz_sim_last_freeze_us()));
    return true;
}

// One day/night step at `ms` of the application's clock: what a camera loop does each second.
bool step(Shell &sh, int argc, char **argv)
{
    SimState &s = state(sh);
    char *end = nullptr;
    // `end` stays null unless argc is 2, so the argc test below must come first.
    const unsigned long long ms = argc == 2 ? strtoull(argv[1], &end, 10) : 0;
    if (argc != 2 || end == argv[1] || *end != '\0')
        return refuse(sh, "step MS", "step: MS is the application's clock in milliseconds");
    if (s.ctx == nullptr) {
        complain(sh, "%s", sh.no_backend);
        return false;
    }
    const qzctl_status st = qzctl_daynight_step(s.ctx, ms);
    if (st == QZCTL_OK)
        return true;
    char why[1024];
    // The reply to 'daynight' serves as the reason in the message; its own status is not looked
    // at.
    qzctl_exec(s.ctx, "daynight", why, sizeof why, nullptr);
    complain(sh, "step: %s: %s", qzctl_status_name(st), why);
    return false;
}

bool reset(Shell &sh, int argc)
{
    if (argc != 1)
        return refuse(sh, "reset", "reset: takes no argument");
    SimState &s = state(sh);
    qz_sim_reset();
    // The simulated driver is back at the full profile, and the library still
    // holds it: a layer that was open opens again over the start-up records.
    if (s.ctx != nullptr)
        return open_layer(sh, "full");
    // A driver was registered but its layer is not open: the name follows the reset and the layer
    // stays closed. With no driver yet, `profile` stays null.
    if (s.profile != nullptr)
        s.profile = "full";
    return true;
}

struct SimCommand {
    const char *name;
    const char *form;
    const char *summary;
    bool calls_library; // its platform calls replace the journal
};
// command() matches these names again in a chain whose last branch runs reset(), so a row added
// without a branch of its own would reset the simulator. kSimulatorCommands in shell.cpp needs the
// name too.
const SimCommand kCommands[] = {
    {"sensor", "sensor [full|minimal]", "register a simulated driver and open the layer over it (alone: which one)",
     true},
    {"version", "version", "print the library's version line", true},
    {"dump", "dump RECORD", "the named fields of a record", false},
    {"journal", "journal", "the platform calls the last command made", false},
    {"fault", "fault CALL N [CODE] | fault clear", "make the Nth call of CALL from now fail (CODE: -1)", false},
    {"sim", "sim RECORD.FIELD[INDEX] [VALUE]", "read or change what the ISP reports", false},
    {"clock", "clock", "the virtual time, and whether the video is frozen", false},
    {"reset", "reset", "the simulator back to its start, the full driver registered again", true},
    {"step", "step MS", "one day/night step at MS milliseconds of the application's clock", true},
};

bool command(Shell &sh, int argc, char **argv, bool &ok)
{
    const SimCommand *found = nullptr;
    for (const SimCommand &c : kCommands)
        if (strcmp(argv[0], c.name) == 0)
            found = &c;
    // Tells run_command to send the word on to the layer; `ok` is left untouched.
    if (found == nullptr)
        return false;
    // Commands that do not call the library skip before(), so 'journal' still finds the calls of
    // the last one that did, even with a 'fault' or 'sim' in between.
    if (found->calls_library)
        before(sh);
    const char *w = argv[0];
    if (strcmp(w, "sensor") == 0)
        ok = sensor(sh, argc, argv);
    else if (strcmp(w, "version") == 0)
        ok = argc == 1 ? (QZ_ADV_ISP_Version(1), true) : refuse(sh, "version", "version: takes no argument");
    else if (strcmp(w, "dump") == 0)
        ok = dump(sh, argc, argv);
    else if (strcmp(w, "journal") == 0)
        ok = journal(sh, argc);
    else if (strcmp(w, "fault") == 0)
        ok = fault(sh, argc, argv);
    else if (strcmp(w, "sim") == 0)
        ok = sim(sh, argc, argv);
    else if (strcmp(w, "clock") == 0)
        ok = clock_cmd(sh, argc);
    else if (strcmp(w, "step") == 0)
        ok = step(sh, argc, argv);
    else
        ok = reset(sh, argc);
    if (found->calls_library)
        after(sh);
    return true;
}

// The result lets run_command pass an unknown word on to the layer's help.
bool help(FILE *to, const char *word)
{
    bool known = false;
    for (const SimCommand &c : kCommands) {
        if (word == nullptr || strcmp(word, c.name) == 0) {
            fprintf(to, "  %-40s %s\n", c.form, c.summary);
            known = true;
        }
    }
    return known;
}

void close(Shell &sh)
{
    SimState &s = state(sh);
    qzctl_close(s.ctx);
    s.ctx = nullptr;
    // With exec null a later command is refused instead of reaching the closed context.
    sh.backend.exec = nullptr;
}

} // namespace

void before(Shell &sh)
{
    // Clearing here limits the journal to the calls of one command.
    qz_sim_journal_clear();
    if (sh.show_changes)
        take(state(sh).before);
}

void after(Shell &sh)
{
    if (!sh.show_changes)
        return;
    const Snapshot &a = state(sh).before;
    // Static, as a Snapshot holds kMaxRecord bytes for each record, a lot for the stack; the
    // earlier one sits in SimState.
    static Snapshot b;
    take(b);
    for (unsigned r = 0; r < QZ_SIM_RECORD_COUNT; ++r) {
        const auto rec = static_cast<qz_sim_record>(r);
        uint32_t n = 0;
        const qz_sim_field *fields = qz_sim_record_fields(rec, &n);
        for (uint32_t i = 0; i < n; ++i) {
            const qz_sim_field &f = fields[i];
            // Whole fields are compared as raw bytes. f.size is that of one entry, so a 2-byte
            // field of 16 entries spans 32 bytes from its offset.
            if (memcmp(a.records[r] + f.offset, b.records[r] + f.offset, f.size * f.count) == 0)
                continue;
            char was[256], now[256];
            field_text(a.records[r], f, was, sizeof was);
            field_text(b.records[r], f, now, sizeof now);
            printf("    %s.%s: %s -> %s\n", qz_sim_record_name(rec), f.name, was, now);
        }
    }
    if (a.mirror != b.mirror || a.flip != b.flip || a.word != b.word)
        printf("    orientation: mirror %u flip %u word 0x%x -> mirror %u flip %u word 0x%x\n",
               static_cast<unsigned>(a.mirror), static_cast<unsigned>(a.flip), static_cast<unsigned>(a.word),
               static_cast<unsigned>(b.mirror), static_cast<unsigned>(b.flip), static_cast<unsigned>(b.word));
    if (a.clock != b.clock)
        printf("    clock: +%llu us\n", static_cast<unsigned long long>(b.clock - a.clock));
}

// The order must follow SimHooks. before, after and close share one signature, so swapping them
// would still compile.
const SimHooks kSimHooks = {command, before, after, help, close};

void attach_simulator(Shell &sh)
{
    // Static, because the Shell and later the backend keep its address.
    static SimState s;
    s = SimState{};
    sh.sim = &kSimHooks;
    sh.sim_state = &s;
    // Lets 'help' work before 'sensor'. offline.self is not set, since offline_exec ignores it;
    // backend.exec is left to open_layer.
    sh.offline.exec = offline_exec;
    sh.no_backend = "no sensor driver registered yet: 'sensor full' or 'sensor minimal' first";
}

} // namespace isp_shell
