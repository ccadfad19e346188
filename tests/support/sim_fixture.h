/* SPDX-License-Identifier: MIT */
// Shared test fixture: a simulator reset before every test, typed access to
// its records, and capture of what the library prints.
#ifndef QZADV_TEST_SIM_FIXTURE_H
#define QZADV_TEST_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "qzadv_isp.h"
#include "qzadv_isp_sim.h"

template <typename Rec> struct RecordId;
#define QZ_TEST_RECORD(type, id)                                                                                       \
    template <> struct RecordId<type> {                                                                                \
        static constexpr qz_sim_record value = id;                                                                     \
    }
QZ_TEST_RECORD(ContrastCfg, QZ_SIM_CONTRAST);
QZ_TEST_RECORD(SaturationCfg, QZ_SIM_SATURATION);
QZ_TEST_RECORD(ApcCfg, QZ_SIM_APC);
QZ_TEST_RECORD(AeDefaultCfg, QZ_SIM_AE_DEFAULT);
QZ_TEST_RECORD(AeStatus, QZ_SIM_AE_STATUS);
QZ_TEST_RECORD(AwbDefaultCfg, QZ_SIM_AWB_DEFAULT);
QZ_TEST_RECORD(AwbGain, QZ_SIM_AWB_GAIN);
QZ_TEST_RECORD(LtmCfg, QZ_SIM_LTM);
QZ_TEST_RECORD(ViState, QZ_SIM_VI_STATE);
#undef QZ_TEST_RECORD

// The record as the simulated ISP holds it now.
template <typename Rec> Rec &isp() { return *static_cast<Rec *>(qz_sim_record_data(RecordId<Rec>::value)); }

// The offsets of the bytes that differ between two records of one type.
template <typename Rec> std::vector<size_t> changed_bytes(const Rec &before, const Rec &after)
{
    std::vector<size_t> out;
    const auto *a = reinterpret_cast<const unsigned char *>(&before);
    const auto *b = reinterpret_cast<const unsigned char *>(&after);
    for (size_t i = 0; i < sizeof(Rec); ++i)
        if (a[i] != b[i])
            out.push_back(i);
    return out;
}

// The offsets of [offset, offset + size) for each listed field, in order.
inline std::vector<size_t> bytes_of(std::initializer_list<std::pair<size_t, size_t>> fields)
{
    std::vector<size_t> out;
    for (auto [offset, size] : fields)
        for (size_t i = 0; i < size; ++i)
            out.push_back(offset + i);
    return out;
}
#define QZ_FIELD(type, field) std::pair<size_t, size_t>(offsetof(type, field), sizeof(type::field))

// The calls of the latest journal, by name, in order.
inline std::vector<std::string> journal_names()
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < qz_sim_journal_count(); ++i)
        out.push_back(qz_sim_call_name(qz_sim_journal_at(i)->call));
    return out;
}

inline bool any_write_journaled()
{
    for (uint32_t i = 0; i < qz_sim_journal_count(); ++i)
        if (qz_sim_call_describe(qz_sim_journal_at(i)->call)->writes)
            return true;
    return false;
}

class StdoutCapture {
  public:
    StdoutCapture()
    {
        fflush(stdout);
        testing::internal::CaptureStdout();
    }
    std::string take()
    {
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

// Every part of the library's state set anew through the public calls, so a
// test sees the same library whatever ran before it: the full simulated driver
// registered, tone-mapping level 0 the level last loaded, and the baselines
// and gain limits taken from the simulator's start-up records. The simulator
// is reset, its journal empty.
inline void reset_library_and_simulator()
{
    qz_sim_reset();
    StdoutCapture quiet; // the version line
    const int32_t registered = QZAdv_Isp_SensorInit(qz_sim_sensor(qz_sim_profile_full()));
    quiet.take();
    ASSERT_EQ(registered, 0);
    ASSERT_EQ(QZAdv_Isp_SetLtmCfg(1, 0), 0);
    qz_sim_reset(); // the records back to start-up; the driver record keeps its address
    ASSERT_EQ(QZAdv_Isp_Init(), 0);
    qz_sim_journal_clear();
}

// The library and simulator as reset_library_and_simulator leaves them, the
// journal cleared so a test sees only its own calls.
class SimTest : public testing::Test {
  protected:
    void SetUp() override { reset_library_and_simulator(); }
    // Re-initialises after the test changed what the ISP reports.
    static void reinit()
    {
        ASSERT_EQ(QZAdv_Isp_Init(), 0);
        qz_sim_journal_clear();
    }
};

#endif // QZADV_TEST_SIM_FIXTURE_H
