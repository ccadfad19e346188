// SPDX-License-Identifier: MIT
// The probes of a driver's tone curves that may crash, so they run only in
// isp-check's children: each pointer's 512 bytes read through a pipe before
// anything touches them (a write from unmapped memory fails with EFAULT), the
// named object holding them found in the file's symbol tables, and levels
// outside the range asked for.
#include <errno.h>
#include <link.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

#include "isp_check.h"
#include "isp_check_elf.h"

namespace isp_check {

namespace {

constexpr size_t kCurve = 512;
constexpr size_t kTail = 64;              // bytes after a curve's object watched for writes
constexpr size_t kSnapshotMax = 4u << 20; // the driver's writable data copied before a call, at most

// Whether `n` bytes at `p` are mapped and readable; the pipe is drained after
// each use. The system call is made directly: under AddressSanitizer the C
// library's write would judge the bytes itself, and the probe is for mapping.
bool readable(const void *p, size_t n)
{
    static int fds[2] = {-1, -1};
    if (fds[0] < 0 && pipe(fds) != 0)
        return true; // no pipe: the check cannot tell, and the library would read them
    const ssize_t wrote = static_cast<ssize_t>(syscall(SYS_write, fds[1], p, n));
    char sink[kCurve];
    for (ssize_t left = wrote; left > 0;) {
        const ssize_t got = read(fds[0], sink, sizeof sink);
        if (got <= 0)
            break;
        left -= got;
    }
    return wrote == static_cast<ssize_t>(n);
}

// The loaded object holding an address: its file, load base and writable segments.
struct Place {
    const void *address;
    bool found;
    uintptr_t base;
    char path[512];
    uintptr_t data[4][2]; // writable segments: start, end
    unsigned data_count;
};

int locate_one(struct dl_phdr_info *info, size_t, void *arg)
{
    Place &p = *static_cast<Place *>(arg);
    const uintptr_t a = reinterpret_cast<uintptr_t>(p.address);
    bool holds = false;
    for (unsigned i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        const uintptr_t start = static_cast<uintptr_t>(info->dlpi_addr + ph.p_vaddr);
        if (ph.p_type == PT_LOAD && a - start < ph.p_memsz)
            holds = true;
    }
    if (!holds)
        return 0;
    p.found = true;
    p.base = static_cast<uintptr_t>(info->dlpi_addr);
    // The main program has no name here; its file is this process's own.
    snprintf(p.path, sizeof p.path, "%s",
             info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name : "/proc/self/exe");
    p.data_count = 0;
    for (unsigned i = 0; i < info->dlpi_phnum && p.data_count < 4; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) != 0) {
            const uintptr_t start = static_cast<uintptr_t>(info->dlpi_addr + ph.p_vaddr);
            // The mapping runs on to the end of the segment's last page, zero-filled.
            const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
            p.data[p.data_count][0] = start;
            p.data[p.data_count][1] = (start + ph.p_memsz + page - 1) / page * page;
            ++p.data_count;
        }
    }
    return 1;
}

Place locate(const void *address)
{
    Place p = {};
    p.address = address;
    dl_iterate_phdr(locate_one, &p);
    return p;
}

// Copies or reads the driver's memory around its objects, redzones included
// when the driver is built with AddressSanitizer: a byte at a time through a
// volatile pointer, so that no intercepted memcpy is made of it.
__attribute__((no_sanitize_address)) void copy_raw(uint8_t *to, uintptr_t from, size_t n)
{
    const volatile uint8_t *src = reinterpret_cast<const volatile uint8_t *>(from);
    for (size_t i = 0; i < n; ++i)
        to[i] = src[i];
}

__attribute__((no_sanitize_address)) uint8_t byte_at(uintptr_t a)
{
    return *reinterpret_cast<const volatile uint8_t *>(a);
}

// One ELF file read per object, kept for the child's life. Constructed in
// place and never destroyed (the child ends with _exit), so that no exit-time
// destructor needs the C++ runtime.
const ElfFile *elf_of(const Place &p)
{
    alignas(ElfFile) static unsigned char store[4][sizeof(ElfFile)];
    static ElfFile *files[4];
    static char paths[4][512];
    static bool ok[4];
    static unsigned used;
    for (unsigned i = 0; i < used; ++i)
        if (strcmp(paths[i], p.path) == 0)
            return ok[i] ? files[i] : nullptr;
    if (used == 4)
        return nullptr;
    snprintf(paths[used], sizeof paths[used], "%s", p.path);
    files[used] = new (store[used]) ElfFile;
    ok[used] = files[used]->read(p.path);
    ++used;
    return ok[used - 1] ? files[used - 1] : nullptr;
}

// A copy of the writable data of the object holding the driver's record.
struct Snapshot {
    Place where;
    uint8_t *bytes[4];
    bool taken;
};

struct Probe {
    const SensorIf *s;
    qzctl_check::Reporter r;
    bool unchecked_sizes; // a note is due: a curve no symbol names
};
#define FAIL(...) QZCTL_FAIL(p.r, __VA_ARGS__)
#define WARN(...) QZCTL_WARN(p.r, __VA_ARGS__)
#define NOTE(...) QZCTL_NOTE(p.r, __VA_ARGS__)
#define INFO(...) QZCTL_INFO(p.r, __VA_ARGS__)

const uint8_t *ask(Probe &p, int level)
{
    char what[48];
    snprintf(what, sizeof what, "get_user_ltm_curve(%d)", level);
    p.r.calling(what);
    return p.s->get_user_ltm_curve(level);
}

enum class Size { fits, short_object, unnamed, unreadable };

// What the library would read at `curve`: all 512 bytes readable, and inside
// a named object with 512 bytes from the pointer. `object` names it.
Size size_of(const uint8_t *curve, Symbol &object, uint64_t &room)
{
    if (!readable(curve, kCurve))
        return Size::unreadable;
    const Place where = locate(curve);
    const ElfFile *elf = where.found ? elf_of(where) : nullptr;
    const uint64_t offset = reinterpret_cast<uintptr_t>(curve) - where.base;
    if (elf == nullptr || !elf->object_at(offset, object))
        return Size::unnamed;
    room = object.value + object.size - offset;
    return room >= kCurve ? Size::fits : Size::short_object;
}

void curve_sizes(Probe &p, uint32_t levels)
{
    for (uint32_t level = 0; level < levels; ++level) {
        const uint8_t *curve = ask(p, static_cast<int>(level));
        if (curve == nullptr)
            continue;
        Symbol object{};
        uint64_t room = 0;
        switch (size_of(curve, object, room)) {
        case Size::unreadable:
            FAIL("level %u: its 512 bytes are not all readable (they cross into unmapped memory): the library reads "
                 "them and the application crashes",
                 static_cast<unsigned>(level));
            break;
        case Size::short_object:
            FAIL("level %u: the curve lies in %s, a %u-byte object, with %u bytes from the pointer to its end: the "
                 "library reads 512, %u past it",
                 static_cast<unsigned>(level), object.name, static_cast<unsigned>(object.size),
                 static_cast<unsigned>(room), static_cast<unsigned>(kCurve - room));
            break;
        case Size::unnamed:
            p.unchecked_sizes = true;
            break;
        case Size::fits:
            INFO("level %u: in %s (%u bytes)", static_cast<unsigned>(level), object.name,
                 static_cast<unsigned>(object.size));
            break;
        }
    }
    if (p.unchecked_sizes)
        NOTE("a curve lies in memory no symbol names (a stripped object, or memory built at run time): its size "
             "could not be checked; the run under AddressSanitizer checks it (see docs/sensor.md)");
    p.r.test("curve size");
}

void take(Snapshot &shot)
{
    shot.taken = false;
    size_t total = 0;
    for (unsigned i = 0; i < shot.where.data_count; ++i)
        total += shot.where.data[i][1] - shot.where.data[i][0];
    if (!shot.where.found || total > kSnapshotMax)
        return;
    static uint8_t store[kSnapshotMax];
    size_t at = 0;
    for (unsigned i = 0; i < shot.where.data_count; ++i) {
        const size_t n = shot.where.data[i][1] - shot.where.data[i][0];
        shot.bytes[i] = store + at;
        copy_raw(shot.bytes[i], shot.where.data[i][0], n);
        at += n;
    }
    shot.taken = true;
}

// The byte at `a` as the snapshot holds it; false when the snapshot does not cover it.
bool before(const Snapshot &shot, uintptr_t a, uint8_t &out)
{
    for (unsigned i = 0; i < shot.where.data_count; ++i)
        if (a >= shot.where.data[i][0] && a < shot.where.data[i][1]) {
            out = shot.bytes[i][a - shot.where.data[i][0]];
            return true;
        }
    return false;
}

// Each level's first call in this process, with the driver's writable data
// copied before it: bytes after the curve's object that belong to no named
// object and changed during the call were written past the curve's end. A
// neighbouring variable the call updates is named, and left alone.
void curve_writes(Probe &p, uint32_t levels)
{
    Snapshot shot = {};
    shot.where = locate(p.s);
    const ElfFile *elf = shot.where.found ? elf_of(shot.where) : nullptr;
    for (uint32_t level = 0; level < levels && elf != nullptr && elf->has_symtab(); ++level) {
        take(shot);
        const uint8_t *curve = ask(p, static_cast<int>(level));
        Symbol object{}, other{};
        if (curve == nullptr || !shot.taken || !readable(curve, kCurve))
            continue;
        const uintptr_t base = shot.where.base;
        if (!elf->object_at(reinterpret_cast<uintptr_t>(curve) - base, object))
            continue;
        const uintptr_t end = static_cast<uintptr_t>(base + object.value + object.size);
        size_t past = 0;
        for (size_t i = 0; i < kTail; ++i) {
            uint8_t was = 0;
            const uintptr_t a = end + i;
            if (!before(shot, a, was) || elf->object_at(a - base, other))
                break;
            if (byte_at(a) != was)
                past = i + 1;
        }
        if (past > 0)
            FAIL("get_user_ltm_curve(%u) wrote %u bytes past the end of %s, its %u-byte curve: what follows it in "
                 "the driver's memory is overwritten",
                 static_cast<unsigned>(level), static_cast<unsigned>(past), object.name,
                 static_cast<unsigned>(object.size));
    }
    p.r.test("curve writes", elf != nullptr && elf->has_symtab());
}

} // namespace

void curve_memory(const SensorIf *sensor, const qzctl_check::Settings &settings, qzctl_check_fn report, void *arg)
{
    Probe p = {sensor, qzctl_check::Reporter(report, arg, "isp_check_memory.cpp"), false};
    p.r.group("Curve memory (get_user_ltm_curve)");
    if (sensor->get_user_ltm_curve == nullptr) {
        p.r.test("curve writes", false);
        p.r.test("curve size", false);
        return;
    }
    curve_writes(p, settings.ltm_levels); // first: it needs each level's first call in this process
    curve_sizes(p, settings.ltm_levels);
}

void levels_past_range(const SensorIf *sensor, const qzctl_check::Settings &settings, qzctl_check_fn report, void *arg)
{
    Probe p = {sensor, qzctl_check::Reporter(report, arg, "isp_check_memory.cpp"), false};
    p.r.group("Levels past the range (get_user_ltm_curve)");
    if (sensor->get_user_ltm_curve == nullptr) {
        p.r.test("levels past the range", false);
        return;
    }
    const int n = static_cast<int>(settings.ltm_levels);
    const int levels[] = {-1, -100000, n, 1000000};
    for (int level : levels) {
        const uint8_t *curve = ask(p, level);
        if (curve == nullptr)
            continue;
        Symbol object{};
        uint64_t room = 0;
        const Size size = size_of(curve, object, room);
        if (level < 0)
            FAIL("get_user_ltm_curve(%d) answers a curve: the driver has no bound on the level: the library passes "
                 "the user's level through, and QZAdv_Isp_SetLtmCfg(1, %d) loads it",
                 level, level);
        else if (size == Size::unreadable || size == Size::short_object)
            FAIL("get_user_ltm_curve(%d) answers a pointer whose 512 bytes %s: the driver has no bound on the "
                 "level: the library passes the user's level through",
                 level, size == Size::unreadable ? "are not all readable" : "pass the end of its object");
        else
            WARN("answers level %d: the library would load it; the layer offers 0..%d", level, n - 1);
    }
    p.r.test("levels past the range");
}

} // namespace isp_check
