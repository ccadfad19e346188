// SPDX-License-Identifier: MIT
// Reading a driver's ELF file: bounds-checked at every step, since the file
// may be anything a user names.
#include "isp_check_elf.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace isp_check {

namespace {

// Loads an ELF object whole into memory and answers questions about its symbols and whether its
// build matches this program. read() or adopt() fills the buffer, then check_header() settles the
// class, machine and flags that later queries depend on, so one of them must succeed first.
// Header, section and symbol fields go through ELF_FIELD, which picks the 32- or 64-bit layout and
// ends in the bounds check of word(). The symbol queries are callbacks over one walk,
// each_symbol(), whose names point into the buffer the object owns.
constexpr size_t kMaxFile = 256u << 20; // a driver is far smaller; anything larger is not one

const char *machine_name(uint16_t m)
{
    switch (m) {
    case EM_ARM:
        return "ARM";
    case EM_AARCH64:
        return "AArch64";
    case EM_X86_64:
        return "x86-64";
    case EM_386:
        return "i386";
    case EM_RISCV:
        return "RISC-V";
    case EM_MIPS:
        return "MIPS";
    default:
        return "an unknown machine";
    }
}

// ARM's float ABI from the EABI flags: what armel and armhf differ in.
const char *arm_float(uint32_t flags)
{
    if ((flags & EF_ARM_ABI_FLOAT_HARD) != 0)
        return ", hard-float (armhf)";
    if ((flags & EF_ARM_ABI_FLOAT_SOFT) != 0)
        return ", soft-float (armel)";
    return "";
}

void say(char *out, size_t size, unsigned bits, uint16_t machine, uint32_t flags)
{
    // The flags are consulted only for ARM, because e_flags bits mean different things on each
    // machine.
    snprintf(out, size, "%u-bit %s%s", bits, machine_name(machine), machine == EM_ARM ? arm_float(flags) : "");
}

uint16_t self_machine()
{
#if defined(__arm__)
    return EM_ARM;
#elif defined(__aarch64__)
    return EM_AARCH64;
#elif defined(__x86_64__)
    return EM_X86_64;
#elif defined(__i386__)
    return EM_386;
#elif defined(__riscv)
    return EM_RISCV;
#elif defined(__mips__)
    return EM_MIPS;
#else
    return EM_NONE;
#endif
}

// Built from the compiler's own macros, so it yields the same bits a file carries in e_flags and
// mismatch() can compare the two directly.
uint32_t self_flags()
{
#if defined(__arm__) && defined(__ARM_PCS_VFP)
    return EF_ARM_ABI_FLOAT_HARD;
#elif defined(__arm__)
    return EF_ARM_ABI_FLOAT_SOFT;
#else
    return 0;
#endif
}

constexpr unsigned kSelfBits = sizeof(void *) * 8;

} // namespace

ElfFile::~ElfFile() { free(data_); }

// Out-of-range reads give 0 instead of failing. Testing `at` first keeps size_ - at from wrapping:
// with size_ 100, 4 bytes at 98 are refused since only 2 remain. `bytes` must not exceed 8, the
// size of v.
uint64_t ElfFile::word(size_t at, unsigned bytes) const
{
    uint64_t v = 0;
    if (at <= size_ && bytes <= size_ - at)
        memcpy(&v, data_ + at, bytes); // the file's byte order is the host's, checked in read()
    return v;
}

// A field of a 32- or 64-bit ELF structure at `base`, by the member's offset and size in each class.
uint64_t ElfFile::field(size_t base, size_t off32, size_t off64, unsigned size32, unsigned size64) const
{
    return bits_ == 64 ? word(base + off64, size64) : word(base + off32, size32);
}
// Works only inside ElfFile's members, since it calls field(). For e_shoff it passes offset 32 and
// size 4 for the 32-bit class, offset 40 and size 8 for the 64-bit one.
#define ELF_FIELD(base, type, member)                                                                                  \
    field(base, offsetof(Elf32_##type, member), offsetof(Elf64_##type, member), sizeof(Elf32_##type::member),          \
          sizeof(Elf64_##type::member))

bool ElfFile::read(const char *path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        snprintf(why_, sizeof why_, "%s", strerror(errno));
        if (fd >= 0)
            close(fd);
        return false;
    }
    // The lower limit is the smaller of the two headers, enough for check_header() to look at the
    // identification bytes. Fields of a 64-bit header cut short read as 0 through word().
    if (!S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(sizeof(Elf32_Ehdr)) ||
        static_cast<uint64_t>(st.st_size) > kMaxFile) {
        snprintf(why_, sizeof why_, "%s", S_ISREG(st.st_mode) ? "not an ELF file (its size)" : "not a regular file");
        close(fd);
        return false;
    }
    size_ = static_cast<size_t>(st.st_size);
    data_ = static_cast<unsigned char *>(malloc(size_));
    size_t got = 0;
    while (data_ != nullptr && got < size_) {
        // One call may return fewer bytes than asked, so the loop goes on from `got`. The `::` is
        // needed because the member read() hides the system call.
        const ssize_t n = ::read(fd, data_ + got, size_ - got);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            got += static_cast<size_t>(n);
    }
    close(fd);
    if (data_ == nullptr || got != size_) {
        snprintf(why_, sizeof why_, "%s", data_ == nullptr ? "out of memory" : "a short read");
        return false;
    }
    return check_header();
}

// Takes ownership of `data`, even when it returns false: the destructor releases it with free(),
// so it must come from malloc(). The previous buffer goes first, which leaves Symbol names taken
// from it dangling.
bool ElfFile::adopt(unsigned char *data, size_t size)
{
    free(data_);
    data_ = data;
    size_ = size;
    if (size_ < sizeof(Elf32_Ehdr)) {
        snprintf(why_, sizeof why_, "not an ELF file (its size)");
        return false;
    }
    return check_header();
}

bool ElfFile::check_header()
{
    static const unsigned char kHostData =
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        ELFDATA2LSB;
#else
        ELFDATA2MSB;
#endif
    if (memcmp(data_, ELFMAG, SELFMAG) != 0) {
        snprintf(why_, sizeof why_, "not an ELF file");
        return false;
    }
    if ((data_[EI_CLASS] != ELFCLASS32 && data_[EI_CLASS] != ELFCLASS64) || data_[EI_DATA] != kHostData) {
        snprintf(why_, sizeof why_, "an ELF file of another class or byte order");
        return false;
    }
    // Must be set before the first ELF_FIELD, which chooses its offsets by bits_.
    bits_ = data_[EI_CLASS] == ELFCLASS64 ? 64 : 32;
    machine_ = static_cast<uint16_t>(ELF_FIELD(0, Ehdr, e_machine));
    flags_ = static_cast<uint32_t>(ELF_FIELD(0, Ehdr, e_flags));
    return true;
}

void ElfFile::describe(char *out, size_t size) const { say(out, size, bits_, machine_, flags_); }

// Leaves `out` empty when the file fits this program, otherwise a sentence naming both sides.
// `size` must be at least 1. An ARM file with neither float flag is accepted, as it doesn't say
// which ABI it uses.
void ElfFile::mismatch(char *out, size_t size) const
{
    out[0] = '\0';
    const uint32_t abi = EF_ARM_ABI_FLOAT_HARD | EF_ARM_ABI_FLOAT_SOFT;
    if (bits_ == kSelfBits && machine_ == self_machine() &&
        (machine_ != EM_ARM || (flags_ & abi) == 0 || (flags_ & abi) == self_flags()))
        return;
    char mine[64], its[64];
    describe(its, sizeof its);
    describe_self(mine, sizeof mine);
    snprintf(out, size, "it is a %s object, and this isp-check is %s", its, mine);
}

// Calls fn(Symbol) for each defined symbol of .dynsym, then of .symtab; stops when fn returns true.
template <typename Fn> bool ElfFile::each_symbol(Fn fn) const
{
    const uint64_t shoff = ELF_FIELD(0, Ehdr, e_shoff);
    const uint64_t shentsize = ELF_FIELD(0, Ehdr, e_shentsize), shnum = ELF_FIELD(0, Ehdr, e_shnum);
    const uint64_t symsize = bits_ == 64 ? sizeof(Elf64_Sym) : sizeof(Elf32_Sym);
    // e_shentsize and e_shnum are 16-bit fields, so their product can't wrap in 64 bits. Past this
    // test each section header lies wholly inside the file.
    if (shoff == 0 || shoff > size_ || shentsize < (bits_ == 64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr)) ||
        shnum * shentsize > size_ - shoff)
        return false;
    auto header = [&](uint64_t i) { return static_cast<size_t>(shoff + i * shentsize); };
    static const uint64_t kKinds[] = {SHT_DYNSYM, SHT_SYMTAB};
    for (uint64_t kind : kKinds) {
        for (uint64_t i = 0; i < shnum; ++i) {
            const size_t sh = header(i);
            if (ELF_FIELD(sh, Shdr, sh_type) != kind)
                continue;
            const uint64_t off = ELF_FIELD(sh, Shdr, sh_offset), bytes = ELF_FIELD(sh, Shdr, sh_size);
            const uint64_t link = ELF_FIELD(sh, Shdr, sh_link);
            if (link >= shnum || off > size_ || bytes > size_ - off)
                continue;
            const uint64_t str = ELF_FIELD(header(link), Shdr, sh_offset);
            const uint64_t str_size = ELF_FIELD(header(link), Shdr, sh_size);
            // The table's last byte must be NUL, so a name starting anywhere inside it ends inside
            // it, and callbacks can use strcmp() on it.
            if (str > size_ || str_size == 0 || str_size > size_ - str || data_[str + str_size - 1] != '\0')
                continue;
            // A trailing partial entry is ignored: 50 bytes of 24-byte symbols give two entries,
            // and the last 2 bytes are left.
            for (uint64_t at = off; at + symsize <= off + bytes; at += symsize) {
                const size_t s = static_cast<size_t>(at);
                const uint64_t name = ELF_FIELD(s, Sym, st_name);
                if (name >= str_size || ELF_FIELD(s, Sym, st_shndx) == SHN_UNDEF)
                    continue;
                Symbol sym;
                sym.name = reinterpret_cast<const char *>(data_ + str + name);
                sym.value = ELF_FIELD(s, Sym, st_value);
                sym.size = ELF_FIELD(s, Sym, st_size);
                // The low four bits hold the type and the high four the binding: 0x11 is a global
                // STT_OBJECT.
                sym.type = static_cast<uint8_t>(ELF_FIELD(s, Sym, st_info) & 0xf);
                sym.exported = kind == SHT_DYNSYM;
                if (fn(sym))
                    return true;
            }
        }
    }
    return false;
}

// As .dynsym is walked first, an exported symbol wins over one of the same name in .symtab. `out`
// is untouched when nothing matches.
bool ElfFile::find(const char *name, Symbol &out) const
{
    return each_symbol([&](const Symbol &s) {
        if (strcmp(s.name, name) != 0)
            return false;
        out = s;
        return true;
    });
}

bool ElfFile::object_at(uint64_t offset, Symbol &out) const
{
    return each_symbol([&](const Symbol &s) {
        // The range is half-open: an object at 0x1000 of size 512 covers 0x11ff but not 0x1200.
        // Checking offset < s.value first keeps the subtraction from wrapping.
        if ((s.type != STT_OBJECT && s.type != STT_TLS) || s.size == 0 || offset < s.value ||
            offset - s.value >= s.size)
            return false;
        out = s;
        return true;
    });
}

bool ElfFile::has_symtab() const
{
    // True at the first usable symbol outside .dynsym, so a .symtab with no defined symbols counts
    // as absent.
    return each_symbol([](const Symbol &s) { return !s.exported; });
}

void describe_self(char *out, size_t size) { say(out, size, kSelfBits, self_machine(), self_flags()); }

} // namespace isp_check
