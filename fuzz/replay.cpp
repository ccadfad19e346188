// SPDX-License-Identifier: MIT
// Replays fuzz inputs as an ordinary program: every file named on the command
// line, or every file in a directory named there. Past findings stay fixed.

// 64-bit directory offsets: without them a 32-bit readdir() gives up on
// filesystems whose offsets are 64-bit hashes (ext4), as under qemu-user.
#define _FILE_OFFSET_BITS 64
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

int replay(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return 1;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    unsigned count = 0;
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        if (DIR *dir = opendir(argv[i])) {
            std::vector<std::string> files;
            while (const dirent *e = readdir(dir))
                if (e->d_name[0] != '.')
                    files.push_back(std::string(argv[i]) + "/" + e->d_name);
            closedir(dir);
            for (const std::string &f : files) {
                failed |= replay(f);
                ++count;
            }
        } else {
            failed |= replay(argv[i]);
            ++count;
        }
    }
    fprintf(stderr, "replay: %u inputs\n", count);
    return failed != 0 || count == 0;
}
