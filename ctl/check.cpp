// SPDX-License-Identifier: MIT
// The sensor-driver check: each of the driver's entries called as the library
// calls it, and what the library would make of each answer. It calls nothing
// but the driver: no ISP, no library call, no fork. Every probe here is safe
// in an application's process: records sit in buffers with guard bytes, and
// no level outside 0 .. ltm_levels - 1 is asked for.
#include <link.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "check_event.h"

namespace {

constexpr uint32_t kMarker = 0xA5A5A5A5u; // what an entry that writes nothing leaves
// Must stay the byte that kMarker repeats: memset fills records with this one, and the callers
// compare whole fields with kMarker. If the two differed, an entry that writes nothing would pass
// for one that answered.
constexpr uint8_t kMarkerByte = 0xA5;
constexpr uint32_t kUnity = 64; // analog gains in 1/64 steps
// same_answers prints exactly got[0], got[1] and got[2], so its message has to change along with
// this number.
constexpr int kCalls = 3;       // every entry is asked this often: a stale answer shows on the second
constexpr size_t kGuard = 232;  // guard bytes after a record handed to the driver

// What every group function gets: the driver's record, the settings with their defaults filled in
// by run(), and the reporter that takes the results. The macros below expand to c.r, so they work
// only where a Check named c is in scope.
struct Check {
    const SensorIf *s;
    qzctl_check::Settings settings;
    qzctl_check::Reporter r;
};
#define FAIL(...) QZCTL_FAIL(c.r, __VA_ARGS__)
#define WARN(...) QZCTL_WARN(c.r, __VA_ARGS__)
#define NOTE(...) QZCTL_NOTE(c.r, __VA_ARGS__)
#define INFO(...) QZCTL_INFO(c.r, __VA_ARGS__)

// Announces the next step that runs driver code or reads memory the driver returned. It has to
// come before that step: if the step faults, there is no later chance to say which one it was.
void calling(Check &c, const char *what) { c.r.calling(what); }
void test(Check &c, const char *name, bool supported = true) { c.r.test(name, supported); }

// ---- The groups, in the order an engineer meets them ------------------------------------

// Whether `target` lies in an executable segment of the object that holds
// `record` (of any object when no object holds it): a pointer into the driver's code.
struct CodeQuery {
    uintptr_t record, target;
    int record_object; // which object holds the record: -1 none
    bool in_code[2];   // [0] the record's object, [1] any object
    int index;
};

// Callback for dl_iterate_phdr, called once per loaded object. An object's record usually sits in
// a data segment and its code in another, so both flags are gathered over all segments before they
// are judged together.
int find_code(struct dl_phdr_info *info, size_t, void *arg)
{
    CodeQuery &q = *static_cast<CodeQuery *>(arg);
    bool holds_record = false, holds_target = false;
    for (unsigned i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        const uintptr_t start = static_cast<uintptr_t>(info->dlpi_addr + ph.p_vaddr);
        // One unsigned comparison tests both ends. With start 0x1000 and size 0x200, address
        // 0x1100 gives 0x100 and is inside; 0x0F00 wraps round to a huge value and is outside.
        if (q.record - start < ph.p_memsz)
            holds_record = true;
        if ((ph.p_flags & PF_X) != 0 && q.target - start < ph.p_memsz)
            holds_target = true;
    }
    if (holds_record)
        q.record_object = q.index;
    if (holds_target) {
        q.in_code[1] = true;
        if (holds_record)
            q.in_code[0] = true;
    }
    // Counts objects so that record_object can name one. The 0 returned below keeps the iteration
    // going; any other value would end it early.
    ++q.index;
    return 0;
}

// Decides by the record's own object when there is one, so a pointer into some other library's
// code does not count. A record built on the heap or the stack belongs to no object, and then code
// in any loaded object is accepted.
bool driver_code(const SensorIf *s, const void *slot)
{
    CodeQuery q = {reinterpret_cast<uintptr_t>(s), reinterpret_cast<uintptr_t>(slot), -1, {false, false}, 0};
    dl_iterate_phdr(find_code, &q);
    return q.record_object >= 0 ? q.in_code[0] : q.in_code[1];
}

// A named entry that is null beside a reserved slot holding the driver's code:
// an initializer with a line missing shifts the entries into the reserved slots.
void reserved_slots(Check &c)
{
    // The record is viewed as an array of pointer-sized slots, which gives the reserved members an
    // index without naming them. The copy goes through memcpy because the members are function
    // pointers of different types.
    void *slots[sizeof(SensorIf) / sizeof(void *)];
    memcpy(slots, c.s, sizeof slots);
    // Byte offset divided by pointer size gives the slot: with 8-byte pointers, offset 16 is slot
    // 2. kNames below runs parallel to this list, and the loop's 5 is the length of both, so a new
    // entry needs all three changed.
    constexpr unsigned kNamed[] = {offsetof(SensorIf, get_sns_ae_default) / sizeof(void *),
                                   offsetof(SensorIf, get_sns_ae_info) / sizeof(void *),
                                   offsetof(SensorIf, get_mirror_flip_table) / sizeof(void *),
                                   offsetof(SensorIf, GetUserSensorAwbGain) / sizeof(void *),
                                   offsetof(SensorIf, get_user_ltm_curve) / sizeof(void *)};
    static const char *const kNames[] = {"get_sns_ae_default", "get_sns_ae_info", "get_mirror_flip_table",
                                         "GetUserSensorAwbGain", "get_user_ltm_curve"};
    constexpr unsigned kSlots = sizeof slots / sizeof slots[0];
    auto named = [&](unsigned slot) {
        for (unsigned n : kNamed)
            if (n == slot)
                return true;
        return false;
    };
    for (unsigned i = 0; i < 5; ++i) {
        const unsigned at = kNamed[i];
        if (slots[at] != nullptr)
            continue;
        // The run of reserved slots on either side of it, nearest first.
        static const int kSteps[] = {-1, 1};
        for (int step : kSteps) {
            // A step of -1 becomes the largest unsigned value, and adding it counts down by
            // wrapping. Going below slot 0 wraps to a huge number, so r < kSlots ends the walk at
            // either end of the record. Another named slot ends it too, since the reserved run
            // stops there.
            for (unsigned r = at + static_cast<unsigned>(step); r < kSlots && !named(r);
                 r += static_cast<unsigned>(step)) {
                if (slots[r] == nullptr || !driver_code(c.s, slots[r]))
                    continue;
                WARN("reserved slot %u holds a pointer into the driver's code while %s (slot %u) beside it is null: "
                     "an initializer with a line missing shifts the entries into the reserved slots",
                     r, kNames[i], at);
                // Ends the walk on this side only; the other side is still searched, so one null
                // entry can give a warning for each side.
                break;
            }
        }
    }
    test(c, "reserved slots");
}

// Only a null get_sns_ae_default fails here. The four optional entries get an INFO saying what the
// library then does without them, and their test is reported as not supported. The order of the
// test() calls matches kRequiredTests.
void required(Check &c)
{
    if (c.s->get_sns_ae_default == nullptr)
        FAIL("get_sns_ae_default is null: QZAdv_Isp_Init needs it for the largest analog gain, and refuses");
    test(c, "get_sns_ae_default");
    const struct {
        bool present;
        const char *name, *without;
    } optional[] = {
        {c.s->get_sns_ae_info != nullptr, "get_sns_ae_info",
         "QZAdv_Isp_SetAEMode refuses while the ISP counts exposure time in sensor units"},
        {c.s->get_mirror_flip_table != nullptr, "get_mirror_flip_table",
         "QZAdv_Isp_SetMirrorAndflip sets the plain orientation, without a sensor word"},
        {c.s->GetUserSensorAwbGain != nullptr, "GetUserSensorAwbGain",
         "QZAdv_Isp_SetAwbGain refuses the presets (modes 2 to 5)"},
        {c.s->get_user_ltm_curve != nullptr, "get_user_ltm_curve",
         "QZAdv_Isp_SetLtmCfg refuses to turn tone mapping on"},
    };
    for (const auto &e : optional) {
        if (!e.present)
            INFO("%s is null: %s", e.name, e.without);
        test(c, e.name, e.present);
    }
    reserved_slots(c);
}

// A record handed to the driver with guard bytes after it, all marker bytes.
template <typename Record> struct Guarded {
    Record record;
    uint8_t guard[kGuard];
    // The fill covers record and guard alike. With 0 the record looks as the library hands it
    // over, but the guard then holds no marker, so overrun() means something only after the
    // default fill.
    explicit Guarded(uint8_t fill = kMarkerByte) { memset(this, fill, sizeof *this); }
    // How many bytes past the record's end the driver wrote (the last guard byte changed).
    size_t overrun() const
    {
        // Searches from the far end, so a write that skips some bytes is still counted up to its
        // last one. Four bytes written past the record change guard[3], and n stops at 4. A
        // written byte that equals the marker looks untouched.
        size_t n = kGuard;
        while (n > 0 && guard[n - 1] == kMarkerByte)
            --n;
        return n;
    }
};

// Asks an AE entry kCalls times for one 32-bit field, its record filled with
// the marker; false when it failed, with the answers in `got`. A last call on
// a zero-filled record, as the library hands it, gives `zeroed`.
template <typename Record>
bool ask_ae(Check &c, const char *entry, int32_t (*fn)(Record *), uint32_t Record::*field, const char *field_name,
            uint32_t got[kCalls], uint32_t &zeroed)
{
    bool ok = true;
    // Runs kCalls times on marker-filled records and once more on a zeroed one. Each pass builds a
    // fresh record, so an answer cannot be left over from the call before.
    for (int i = 0; i <= kCalls; ++i) {
        Guarded<Record> g(i == kCalls ? 0 : kMarkerByte);
        if (i == kCalls) {
            calling(c, entry);
            fn(&g.record);
            zeroed = g.record.*field;
            break;
        }
        calling(c, entry);
        const int32_t rc = fn(&g.record);
        got[i] = g.record.*field;
        // The result code and the guard bytes are judged on the first call only, which keeps one
        // fault from being reported three times. Later calls just supply answers for same_answers.
        if (i > 0)
            continue;
        if (rc != 0)
            FAIL("it returned %d: the library ignores the result and takes whatever %s holds", static_cast<int>(rc),
                 field_name);
        if (const size_t past = g.overrun()) {
            FAIL("%s wrote %u bytes past the end of its %u-byte record: the library's record is on its stack, and "
                 "what follows it is overwritten",
                 entry, static_cast<unsigned>(past), static_cast<unsigned>(sizeof(Record)));
            ok = false;
        }
    }
    return ok;
}

// The bytes of a field the driver did not write: the marker in the
// marker-filled record, 0 in the zero-filled one.
uint32_t unwritten_bytes(uint32_t marked, uint32_t zeroed)
{
    uint32_t mask = 0;
    // A byte counts as unwritten only if it kept the fill in both records. After a 16-bit store of
    // 0x1234 on a little-endian machine, marked is 0xA5A51234 and zeroed is 0x00001234, so the
    // mask is 0xFFFF0000. A byte the driver really sets to 0xA5 shows as 0xA5 in the zeroed record
    // too and is kept.
    for (int b = 0; b < 32; b += 8)
        if ((marked >> b & 0xFFu) == kMarkerByte && (zeroed >> b & 0xFFu) == 0)
            mask |= 0xFFu << b;
    return mask;
}

// The answers as the library reads them, the first returned (kMarker: not
// written at all). Where the driver wrote part of the field only (a 16-bit
// store into a 32-bit field), a note, and the bytes it left as zero-filled.
uint32_t as_the_library_reads(Check &c, const char *entry, const char *field_name, uint32_t got[kCalls],
                              uint32_t zeroed)
{
    const uint32_t unwritten = unwritten_bytes(got[0], zeroed);
    // A field still holding the whole marker is passed on unchanged, because the callers test for
    // kMarker to report that nothing was written. Masking it here would turn it into a plain 0.
    if (got[0] == kMarker || unwritten == 0)
        return got[0];
    // Clears the leftover marker bytes in every answer, not just the first, so that same_answers
    // compares what the library would see. With mask 0xFFFF0000, 0xA5A51234 becomes 0x1234,
    // reported as 4660.
    for (int i = 0; i < kCalls; ++i)
        got[i] &= ~unwritten;
    NOTE("%s wrote only part of %s (the bytes of mask 0x%08X): the library zero-fills the record, so it reads %u; "
         "write the whole 32-bit field",
         entry, field_name, static_cast<unsigned>(~unwritten), static_cast<unsigned>(got[0]));
    return got[0];
}

// The answers of kCalls calls agree; otherwise a FAIL where the library keeps the value.
bool same_answers(Check &c, const char *field_name, const uint32_t got[kCalls], const char *consequence)
{
    // Compares each later answer with the first and reports once, at the first difference,
    // printing all the answers. It expects got to have been through as_the_library_reads already.
    for (int i = 1; i < kCalls; ++i) {
        if (got[i] != got[0]) {
            FAIL("%d calls disagree: %s %u, then %u, then %u: %s", kCalls, field_name, static_cast<unsigned>(got[0]),
                 static_cast<unsigned>(got[1]), static_cast<unsigned>(got[2]), consequence);
            return false;
        }
    }
    return true;
}

void ae_defaults(Check &c)
{
    if (c.s->get_sns_ae_default == nullptr) {
        test(c, "get_sns_ae_default", false); // the required entries fail already
        return;
    }
    uint32_t got[kCalls], zeroed = 0;
    ask_ae(c, "get_sns_ae_default", c.s->get_sns_ae_default, &SensorAeDefault::again_max, "again_max", got, zeroed);
    const uint32_t again_max = as_the_library_reads(c, "get_sns_ae_default", "again_max", got, zeroed);
    if (again_max == kMarker) {
        FAIL("it did not write again_max: the library zero-fills the record first, so the analog gain limit is 0 "
             "and level 100 asks for an analog gain of 0, a black picture");
    } else {
        // The fraction is cut, not rounded, to two digits: 1000 is 15 whole steps of 64 with 40
        // left, and 40 * 100 / 64 is 62, so it prints 15.62x.
        INFO("again_max %u (%u.%02ux)", static_cast<unsigned>(again_max), static_cast<unsigned>(again_max / kUnity),
             static_cast<unsigned>(again_max % kUnity * 100 / kUnity));
        // Exactly 64 and exactly 8192 (128x) pass without remark. A limit of 16384 reads as
        // 256.00x and is warned about; the same number in 1/1024 steps would be 16.00x, which is
        // why the message shows both.
        if (again_max < kUnity)
            FAIL("again_max is %u, below unity (64 in 1/64 steps): every gain level asks for less analog gain than "
                 "unity",
                 static_cast<unsigned>(again_max));
        else if (again_max > 128 * kUnity)
            WARN("again_max %u is %u.%02ux, above 128x: the library takes gains in 1/64 steps (64 is unity); in "
                 "1/1024 steps it would be %u.%02ux, and the upper gain levels would ask the sensor for more than "
                 "it has",
                 static_cast<unsigned>(again_max), static_cast<unsigned>(again_max / kUnity),
                 static_cast<unsigned>(again_max % kUnity * 100 / kUnity), static_cast<unsigned>(again_max / 1024),
                 static_cast<unsigned>(again_max % 1024 * 100 / 1024));
        if (again_max > 65535)
            NOTE("again_max %u is above 65535: the ISP's 16-bit limit caps it at 65535",
                 static_cast<unsigned>(again_max));
        same_answers(c, "again_max", got,
                     "the library reads it at every QZAdv_Isp_Init, so a second Init (re-baselining) keeps the later "
                     "answer as the analog gain limit");
    }
    test(c, "get_sns_ae_default");
}

void ae_info(Check &c)
{
    if (c.s->get_sns_ae_info == nullptr) {
        test(c, "get_sns_ae_info", false);
        return;
    }
    uint32_t got[kCalls], zeroed = 0;
    ask_ae(c, "get_sns_ae_info", c.s->get_sns_ae_info, &SensorAeInfo::units_per_sec, "units_per_sec", got, zeroed);
    const uint32_t units = as_the_library_reads(c, "get_sns_ae_info", "units_per_sec", got, zeroed);
    if (units == kMarker) {
        FAIL("it did not write units_per_sec: the library zero-fills the record first, so every exposure time "
             "becomes 0");
    } else if (units == 0) {
        // Kept apart from the unwritten case above: here the driver did store a value, and that
        // value is 0.
        FAIL("units_per_sec is 0: every exposure time in sensor units becomes 0");
    } else {
        INFO("units_per_sec %u", static_cast<unsigned>(units));
        // Below 1000 the whole-number division units / 1000 is 0, so the message shows a 1 ms
        // exposure as 0 units. The upper bound of 100000000 is one unit per 10 ns.
        if (units < 1000)
            FAIL("units_per_sec %u: an exposure of 1 ms is %u units; the library expects units per second "
                 "(typically 10^4 to 10^6 lines per second)",
                 static_cast<unsigned>(units), static_cast<unsigned>(units / 1000));
        else if (units > 100000000u)
            WARN("units_per_sec %u: a unit is shorter than 10 ns, and an exposure of 1 ms is %u units; the library "
                 "expects units per second (typically 10^4 to 10^6 lines per second)",
                 static_cast<unsigned>(units), static_cast<unsigned>(units / 1000));
        same_answers(c, "units_per_sec", got,
                     "the library asks at every QZAdv_Isp_SetAEMode and converts the time with the answer it gets");
    }
    test(c, "get_sns_ae_info");
}

void orientation(Check &c)
{
    uint32_t w[kCalls][4];
    bool present = c.s->get_mirror_flip_table != nullptr;
    for (int i = 0; i < kCalls && present; ++i) {
        calling(c, "get_mirror_flip_table");
        const uint32_t *table = c.s->get_mirror_flip_table();
        if (table == nullptr) {
            if (i == 0)
                INFO("the table is null: QZAdv_Isp_SetMirrorAndflip sets the plain orientation");
            else
                WARN("call %d gave no table where the first gave one", i + 1);
            // Null on the first call means the driver has no table, and the test is reported as
            // not supported. Null on a later call leaves w[0] filled, so the words are still
            // printed and checked after the loop.
            present = i > 0;
            break;
        }
        calling(c, "get_mirror_flip_table's four words");
        // Reads 16 bytes from the driver's pointer and keeps them, because a driver may return the
        // same buffer each time. Comparing two pointers into one buffer would never show a change.
        memcpy(w[i], table, sizeof w[i]);
        if (i > 0 && memcmp(w[i], w[0], sizeof w[0]) != 0)
            WARN("call %d gave other words than the first", i + 1);
    }
    if (!present) {
        test(c, "get_mirror_flip_table", false);
        return;
    }
    // The word's index is mirror * 2 + flip, so w[0][2] is mirror on, flip off.
    INFO("words (mirror, flip): (0,0) 0x%x, (0,1) 0x%x, (1,0) 0x%x, (1,1) 0x%x", static_cast<unsigned>(w[0][0]),
         static_cast<unsigned>(w[0][1]), static_cast<unsigned>(w[0][2]), static_cast<unsigned>(w[0][3]));
    if (w[0][0] == w[0][1] && w[0][1] == w[0][2] && w[0][2] == w[0][3])
        WARN("all four words are 0x%x: mirror and flip would change nothing at the sensor",
             static_cast<unsigned>(w[0][0]));
    test(c, "get_mirror_flip_table");
}

// Preset `index`'s gains, copied at once: the driver may build every preset in one buffer.
bool read_preset(Check &c, int index, uint32_t gains[3])
{
    char what[48];
    snprintf(what, sizeof what, "GetUserSensorAwbGain(%d)", index);
    calling(c, what);
    const uint32_t *p = c.s->GetUserSensorAwbGain(index);
    if (p == nullptr)
        return false;
    snprintf(what, sizeof what, "GetUserSensorAwbGain(%d)'s three gains", index);
    calling(c, what);
    memcpy(gains, p, 3 * sizeof gains[0]);
    return true;
}

void presets(Check &c)
{
    if (c.s->GetUserSensorAwbGain == nullptr) {
        test(c, "GetUserSensorAwbGain", false);
        return;
    }
    uint32_t gains[4][3];
    bool present[4];
    // All four presets are read before any is judged, since preset 0 decides how gaps among the
    // others are reported.
    for (int i = 0; i < 4; ++i)
        present[i] = read_preset(c, i, gains[i]);
    if (!present[0]) {
        for (int i = 1; i < 4; ++i)
            if (present[i])
                FAIL("preset 0 is null while preset %d is not: the library probes preset 0 first and then refuses "
                     "every preset",
                     i);
        // Separates the two cases that lack preset 0: a later preset exists, and the FAIL above
        // has said so, or none of the four has gains, and the warning below applies.
        if (c.r.failed()) {
            test(c, "GetUserSensorAwbGain");
            return;
        }
        // An entry that answers nothing is no driver without presets: that
        // one leaves the entry null.
        WARN("no preset from 0 to 3 has gains: QZAdv_Isp_SetAwbGain refuses every preset; a driver without presets "
             "leaves GetUserSensorAwbGain null");
        test(c, "GetUserSensorAwbGain");
        return;
    }
    const uint32_t unity = c.settings.awb_unity;
    for (int i = 0; i < 4; ++i) {
        if (!present[i]) {
            // Preset 0 is known to be present here, so only 1 to 3 can be missing. If 1 and 2 are
            // null and 3 is not, both are reported as gaps before preset 3. The mode in the
            // message is the preset plus 2: preset 1 is mode 3.
            int later = i + 1;
            while (later < 4 && !present[later])
                ++later;
            if (later < 4)
                WARN("preset %d is null while preset %d is not: a gap; QZAdv_Isp_SetAwbGain(%d) refuses it", i, later,
                     i + 2);
            else
                WARN("preset %d is null: QZAdv_Isp_SetAwbGain(%d) refuses it", i, i + 2);
            continue;
        }
        INFO("preset %d: gains %u %u %u", i, static_cast<unsigned>(gains[i][0]), static_cast<unsigned>(gains[i][1]),
             static_cast<unsigned>(gains[i][2]));
        bool implausible = false;
        // Zero and oversized gains fail one by one, while gains that are only out of scale share
        // one warning per preset. With unity 256, 64 to 4096 is accepted, both ends included. A
        // gain of 65792 would reach the ISP as 256.
        for (int g = 0; g < 3; ++g) {
            const uint32_t v = gains[i][g];
            if (v == 0)
                FAIL("preset %d's gain %d is 0: that colour channel goes black", i, g);
            else if (v > 65535)
                FAIL("preset %d's gain %d is %u, more than 16 bits: the ISP is given its low 16 bits, %u", i, g,
                     static_cast<unsigned>(v), static_cast<unsigned>(v & 0xFFFFu));
            else if (v < unity / 4 || v > unity * 16)
                implausible = true;
        }
        if (implausible)
            WARN("preset %d's gains %u %u %u lie outside a quarter of unity to 16x, with unity %u (--awb-unity): "
                 "floats cast to integers, or another scale?",
                 i, static_cast<unsigned>(gains[i][0]), static_cast<unsigned>(gains[i][1]),
                 static_cast<unsigned>(gains[i][2]), static_cast<unsigned>(unity));
        for (int k = 1; k < kCalls; ++k) {
            uint32_t again[3];
            // A preset that comes back null on a repeat counts as a disagreement. That test must
            // come first, because read_preset leaves again unset when it returns false.
            if (!read_preset(c, i, again) || memcmp(again, gains[i], sizeof again) != 0) {
                WARN("%d calls for preset %d disagree: the library asks at every QZAdv_Isp_SetAwbGain", kCalls, i);
                break;
            }
        }
    }
    test(c, "GetUserSensorAwbGain");
}

// Levels as "0 1 4-7": the run from `first` to `last`.
void append_run(char *out, size_t size, size_t &len, uint32_t first, uint32_t last)
{
    // The longest run is a space, ten digits, a dash and ten digits, 22 characters and the
    // terminator, so 24 bytes of room are enough. When less is left the run is dropped, and len
    // stays inside the buffer. Levels 4 to 7 add " 4-7".
    if (len + 24 >= size)
        return;
    const int n = first == last ? snprintf(out + len, size - len, " %u", static_cast<unsigned>(first))
                                : snprintf(out + len, size - len, " %u-%u", static_cast<unsigned>(first),
                                           static_cast<unsigned>(last));
    len += static_cast<size_t>(n);
}

void curves(Check &c)
{
    if (c.s->get_user_ltm_curve == nullptr) {
        test(c, "get_user_ltm_curve", false);
        return;
    }
    char found[512];
    size_t len = 0;
    found[0] = '\0';
    // Two things are tracked at once: the current run of levels with a curve, and the first level
    // of a hole after one. Curves at 0, 1 and 4 to 7 give " 0-1 4-7" and one note on levels 2 to
    // 3.
    uint32_t count = 0, run_start = 0, gap_start = 0;
    bool in_run = false, gap_open = false;
    const uint32_t levels = c.settings.ltm_levels;
    for (uint32_t level = 0; level < levels; ++level) {
        char what[64];
        snprintf(what, sizeof what, "get_user_ltm_curve(%u)", static_cast<unsigned>(level));
        calling(c, what);
        const uint8_t *first = c.s->get_user_ltm_curve(static_cast<int>(level));
        if (first == nullptr) {
            // A run is written out when the first level without a curve follows it. in_run implies
            // an earlier level, so level - 1 cannot wrap at level 0.
            if (in_run)
                append_run(found, sizeof found, len, run_start, level - 1);
            // Empty levels before the first curve open no gap. An open gap is noted only when a
            // later curve closes it, so empty levels at the end are not noted either.
            if (count > 0 && !gap_open) {
                gap_start = level;
                gap_open = true;
            }
            in_run = false;
            continue;
        }
        if (gap_open && gap_start + 1 == level)
            NOTE("level %u has no curve while level %u has one: the layer offers the levels with a curve",
                 static_cast<unsigned>(gap_start), static_cast<unsigned>(level));
        else if (gap_open)
            NOTE("levels %u to %u have no curve while level %u has one: the layer offers the levels with a curve",
                 static_cast<unsigned>(gap_start), static_cast<unsigned>(level - 1), static_cast<unsigned>(level));
        gap_open = false;
        if (!in_run)
            run_start = level;
        in_run = true;
        ++count;
        snprintf(what, sizeof what, "get_user_ltm_curve(%u)'s 512 bytes", static_cast<unsigned>(level));
        calling(c, what);
        uint8_t copy[512];
        // Takes 512 bytes at once, as the repeat calls may rebuild the curve in the same buffer.
        // Those calls are compared with this copy, not with first.
        memcpy(copy, first, sizeof copy);
        for (int k = 1; k < kCalls; ++k) {
            snprintf(what, sizeof what, "get_user_ltm_curve(%u), call %d", static_cast<unsigned>(level), k + 1);
            calling(c, what);
            const uint8_t *again = c.s->get_user_ltm_curve(static_cast<int>(level));
            if (again == nullptr || memcmp(again, copy, sizeof copy) != 0) {
                FAIL("level %u: call %d gave %s: the library asks twice and loads the second answer",
                     static_cast<unsigned>(level), k + 1, again == nullptr ? "no curve" : "other bytes");
                break;
            }
        }
    }
    // A run that reaches the last level has no empty level after it to write it out, so it is
    // finished here.
    if (in_run)
        append_run(found, sizeof found, len, run_start, levels - 1);
    if (count == 0)
        WARN("no level from 0 to %u has a curve: QZAdv_Isp_SetLtmCfg refuses every level",
             static_cast<unsigned>(levels - 1));
    else
        INFO("levels with a curve:%s", found);
    test(c, "get_user_ltm_curve");
}

const char *const kRequiredTests[] = {"get_sns_ae_default",   "get_sns_ae_info",    "get_mirror_flip_table",
                                      "GetUserSensorAwbGain", "get_user_ltm_curve", "reserved slots"};
const char *const kDefaultTests[] = {"get_sns_ae_default"};
const char *const kInfoTests[] = {"get_sns_ae_info"};
const char *const kOrientationTests[] = {"get_mirror_flip_table"};
const char *const kPresetTests[] = {"GetUserSensorAwbGain"};
const char *const kCurveTests[] = {"get_user_ltm_curve"};
// The count comes from sizeof, so tests has to be an array and not a pointer.
#define QZCTL_PLAN(title, tests)                                                                                       \
    {                                                                                                                  \
        title, tests, sizeof tests / sizeof tests[0]                                                                   \
    }

// The position in this table is the group number that callers pass as only_group and to plan(), so
// inserting or moving a row renumbers the groups. Each plan names the tests its function reports,
// and every path through that function, early returns included, reports them.
const struct {
    void (*run)(Check &);
    qzctl_check::GroupPlan plan;
} kGroups[] = {
    {required, QZCTL_PLAN("Required entries", kRequiredTests)},
    {ae_defaults, QZCTL_PLAN("AE defaults (get_sns_ae_default)", kDefaultTests)},
    {ae_info, QZCTL_PLAN("AE info (get_sns_ae_info)", kInfoTests)},
    {orientation, QZCTL_PLAN("Orientation table (get_mirror_flip_table)", kOrientationTests)},
    {presets, QZCTL_PLAN("White-balance presets (GetUserSensorAwbGain)", kPresetTests)},
    {curves, QZCTL_PLAN("LTM curves (get_user_ltm_curve)", kCurveTests)},
};
constexpr uint32_t kGroupCount = sizeof kGroups / sizeof kGroups[0];

} // namespace

namespace qzctl_check {

uint32_t groups() { return kGroupCount; }

// An out-of-range number gives group 0's plan, so the reference returned is valid for any
// argument.
const GroupPlan &plan(uint32_t group) { return kGroups[group < kGroupCount ? group : 0].plan; }

qzctl_status run(const SensorIf *sensor, int only_group, const Settings &settings, qzctl_check_fn report, void *arg,
                 uint32_t *failures)
{
    // Cleared before the arguments are checked, so a refused call leaves 0 in it and not an old
    // count. The status, not the count, tells a refusal from a run without failures.
    if (failures != nullptr)
        *failures = 0;
    // A negative only_group passes this test and means every group; 0 to 5 picks one, and 6 or
    // more is refused before any driver entry is called.
    if (sensor == nullptr || report == nullptr || only_group >= static_cast<int>(kGroupCount))
        return QZCTL_REFUSED;
    Check c = {sensor, settings, qzctl_check::Reporter(report, arg, "check.cpp")};
    // Zero in a setting asks for the default. It is replaced before any group runs, which is what
    // lets curves() print levels - 1 without wrapping.
    if (c.settings.ltm_levels == 0)
        c.settings.ltm_levels = 32;
    if (c.settings.awb_unity == 0)
        c.settings.awb_unity = 256;
    for (uint32_t g = 0; g < kGroupCount; ++g) {
        if (only_group >= 0 && static_cast<uint32_t>(only_group) != g)
            continue;
        c.r.group(kGroups[g].plan.title);
        kGroups[g].run(c);
    }
    if (failures != nullptr)
        *failures = c.r.failures();
    return QZCTL_OK;
}

} // namespace qzctl_check

extern "C" {

uint32_t qzctl_check_groups(void) { return kGroupCount; }

qzctl_status qzctl_check_sensor(const SensorIf *sensor, int only_group, uint32_t ltm_levels, qzctl_check_fn report,
                                void *arg, uint32_t *failures)
{
    // The C interface has no parameter for the white-balance unity and fixes it at 256. An
    // ltm_levels of 0 is passed on and becomes 32 in run().
    return qzctl_check::run(sensor, only_group, qzctl_check::Settings{ltm_levels, 256}, report, arg, failures);
}

} // extern "C"
