// SPDX-License-Identifier: MIT
// isp-check's ELF reader on any bytes: the file a user names may be anything.
// Every lookup it offers is made; none may read outside the bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "isp_check_elf.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    unsigned char *copy = static_cast<unsigned char *>(malloc(size > 0 ? size : 1));
    if (copy == nullptr)
        return 0;
    memcpy(copy, data, size);
    isp_check::ElfFile elf;
    if (!elf.adopt(copy, size))
        return 0;
    char text[200];
    elf.describe(text, sizeof text);
    elf.mismatch(text, sizeof text);
    isp_check::Symbol sym{};
    elf.find("sns_test", sym);
    elf.has_symtab();
    // Offsets from the input's own last bytes, and the usual small ones.
    uint64_t probe = 0;
    if (size >= sizeof probe)
        memcpy(&probe, data + size - sizeof probe, sizeof probe);
    const uint64_t offsets[] = {0, 0x1000, 0x4000, probe, probe & 0xffff};
    for (uint64_t offset : offsets)
        elf.object_at(offset, sym);
    return 0;
}
