/* SPDX-License-Identifier: MIT */
// What isp-check reads from a driver's file without running any of it: the
// ELF class, machine and float ABI, and the symbol tables (.dynsym, and
// .symtab where the object is not stripped) with each symbol's kind and size.
#ifndef QZADV_ISP_CHECK_ELF_H
#define QZADV_ISP_CHECK_ELF_H

#include <stddef.h>
#include <stdint.h>

namespace isp_check {

struct Symbol {
    const char *name;
    uint64_t value, size; // value: the offset from the load base in a shared object
    uint8_t type;         // STT_FUNC, STT_OBJECT, ...
    bool exported;        // found in .dynsym, so dlsym can find it
};

class ElfFile {
  public:
    ElfFile() = default;
    ElfFile(const ElfFile &) = delete;
    ElfFile &operator=(const ElfFile &) = delete;
    ~ElfFile();

    // Reads the whole file; false with why() set when it is not a readable ELF file.
    bool read(const char *path);
    // The same for bytes already read (malloc'ed; this object frees them).
    bool adopt(unsigned char *data, size_t size);
    const char *why() const { return why_; }

    // "32-bit ARM, hard-float (armhf)", "64-bit x86-64", ...
    void describe(char *out, size_t size) const;
    // Empty when this process could load it; otherwise what differs, in words.
    void mismatch(char *out, size_t size) const;

    // The symbol of that name, .dynsym first.
    bool find(const char *name, Symbol &out) const;
    // The named object (STT_OBJECT or STT_TLS with a size) holding `offset`.
    bool object_at(uint64_t offset, Symbol &out) const;
    // Whether the file keeps its full symbol table (it is not stripped).
    bool has_symtab() const;

  private:
    bool check_header();
    template <typename Fn> bool each_symbol(Fn fn) const;
    uint64_t word(size_t at, unsigned bytes) const;
    uint64_t field(size_t base, size_t off32, size_t off64, unsigned size32, unsigned size64) const;

    unsigned char *data_ = nullptr;
    size_t size_ = 0;
    unsigned bits_ = 0;
    uint16_t machine_ = 0;
    uint32_t flags_ = 0;
    char why_[160] = "";
};

// This process's own ELF class, machine and float ABI, in the same words.
void describe_self(char *out, size_t size);

} // namespace isp_check

#endif // QZADV_ISP_CHECK_ELF_H
