/* SPDX-License-Identifier: MIT */
// A scratch tree for day/night's sources and outputs: made under TMPDIR,
// rooted where the code under test is told (as /sys and /run would be on
// the board), removed after the test.
#ifndef QZADV_TEST_IO_TREE_H
#define QZADV_TEST_IO_TREE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "scratch.h"
#include "sysfs.h"

class ScratchTree {
  public:
    bool make()
    {
        root = make_scratch_dir("qzadv_io");
        return !root.empty();
    }
    // rm -rf, as a 32-bit readdir under qemu-user can fail on a 64-bit tmpfs.
    void remove() { EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0); }
    // The file at `path` under the root, its folders made.
    void put(const std::string &path, const std::string &text)
    {
        for (size_t at = 0; (at = path.find('/', at)) != std::string::npos; ++at)
            mkdir((root + "/" + path.substr(0, at)).c_str(), 0755);
        std::ofstream(root + "/" + path) << text;
    }
    std::string get(const std::string &path)
    {
        std::stringstream s;
        s << std::ifstream(root + "/" + path).rdbuf();
        return s.str();
    }
    std::string root;
};

class Tree : public ::testing::Test, protected ScratchTree {
  protected:
    void SetUp() override { ASSERT_TRUE(make()); }
    void TearDown() override { remove(); }
    qzio::Why why{};
};

#endif
