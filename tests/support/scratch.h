/* SPDX-License-Identifier: MIT */
// Where a test's scratch files go: $TMPDIR where it is set (CI gives each
// step an empty one and fails on what is left in it), else a RAM disk when
// the test asks for one and there is one (a save syncs twice), else /tmp.
#ifndef QZADV_TEST_SCRATCH_H
#define QZADV_TEST_SCRATCH_H

#include <stdlib.h>
#include <unistd.h>

#include <string>

inline std::string scratch_base(bool ram = false)
{
    const char *tmp = getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] != '\0')
        return tmp;
    return ram && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

// mkdtemp under scratch_base: BASE/PREFIX_XXXXXX, or "" when it cannot be made.
inline std::string make_scratch_dir(const char *prefix, bool ram = false)
{
    std::string path = scratch_base(ram); // appended: GCC 12 at -O3 takes s + "..." for an overlap
    path.append("/").append(prefix).append("_XXXXXX");
    return mkdtemp(&path[0]) != nullptr ? path : std::string();
}

#endif
