// SPDX-License-Identifier: MIT
// The records' zero fill: every byte of the record 0, and not one byte past
// it touched, for each size the stores' tail takes (0 to 3 words after the
// 16-byte blocks) and for the record too small for them. On armhf this runs
// the ARM stores under qemu.
#include <gtest/gtest.h>
#include <string.h>

#include "isp_platform.h"
#include "qzadv_isp.h"
#include "zero_fill.h"

namespace {

template <typename Rec> void expect_filled(const char *name, size_t want_size)
{
    struct {
        alignas(8) Rec rec;
        uint8_t guard[32];
    } g;
    memset(&g, 0xA5, sizeof g);
    qzadv::zero_fill(g.rec);
    ASSERT_EQ(sizeof(Rec), want_size) << name;
    const auto *bytes = reinterpret_cast<const uint8_t *>(&g); // the record first, then the guard
    for (size_t i = 0; i < sizeof(Rec); ++i)
        ASSERT_EQ(bytes[i], 0) << name << " byte " << i;
    for (size_t i = sizeof(Rec); i < sizeof g; ++i)
        ASSERT_EQ(bytes[i], 0xA5) << name << " byte " << i << " past the record";
}

TEST(ZeroFill, EveryByteOfTheRecordAndNoneAfter)
{
    expect_filled<SensorAeInfo>("SensorAeInfo", 16);    // one block, no tail
    expect_filled<AeDefaultCfg>("AeDefaultCfg", 416);   // blocks, no tail
    expect_filled<SaturationCfg>("SaturationCfg", 196); // a word after
    expect_filled<ContrastCfg>("ContrastCfg", 24);      // two words after
    expect_filled<ApcCfg>("ApcCfg", 252);               // three words after
    expect_filled<LtmCfg>("LtmCfg", 604);
    expect_filled<AwbGain>("AwbGain", 6); // too small for the blocks
}

} // namespace
