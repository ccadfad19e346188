// SPDX-License-Identifier: MIT
// Contrast, saturation, sharpness, brightness, colour mode and chroma through
// the exported calls against the simulator.
#include <algorithm>
#include <functional>

#include "sim_fixture.h"

namespace {

// Each picture control maps a user value of 0 to 255 onto a register byte, with 128 standing for
// the baseline. The tests write a baseline into the simulated record, let the library take it up
// through reinit(), and then compare what Set leaves in the record and what Get reports.
class Picture : public SimTest {
  protected:
    // Makes `base` the contrast baseline of both forms.
    static void contrast_baseline(uint8_t base)
    {
        // Both forms get the baseline before reinit(), since the library works from what it found
        // at Init and not from later register values.
        isp<ContrastCfg>().value = base;
        isp<ContrastCfg>().map[0] = base;
        reinit();
    }
    // Plants a register value directly in the record, so the Get conversion is tested without
    // going through Set.
    static uint32_t get_contrast(uint8_t reg)
    {
        isp<ContrastCfg>().mode = 0;
        isp<ContrastCfg>().value = reg;
        uint32_t mode = 99, v = 99;
        EXPECT_EQ(QZAdv_Isp_GetContrast(&mode, &v), 0);
        EXPECT_EQ(mode, 0u);
        return v;
    }
};

TEST_F(Picture, UserToRegisterScale)
{
    // Up to 128 the register is v * base / 128, rounded to nearest: base 200 and v 127 give 198.
    // Above 128 a whole-number step of (255 - base) * 256 / 127 is used: base 200 has step 110, so
    // v 192 gives 200 + (64 * 110 + 128) / 256 = 228. The values sit at the ends, around the join
    // at 128 and inside each half.
    const uint32_t v[] = {0, 1, 64, 127, 128, 129, 171, 192, 254, 255};
    const struct {
        uint8_t base;
        uint8_t reg[10];
    } rows[] = {
        {0, {0, 0, 0, 0, 0, 2, 86, 129, 253, 255}},
        // A low baseline: the upper half's step is 509, and 171 rounds (+ 128) to 87, not 88.
        {2, {0, 0, 1, 2, 2, 4, 87, 129, 253, 255}},
        {64, {0, 1, 32, 64, 64, 66, 129, 160, 253, 255}},
        {128, {0, 1, 64, 127, 128, 129, 171, 192, 254, 255}},
        {200, {0, 2, 100, 198, 200, 200, 218, 228, 254, 255}},
        {255, {0, 2, 128, 253, 255, 255, 255, 255, 255, 255}},
    };
    for (const auto &row : rows) {
        // The baseline is set once per row, though each Set changes the register. The later values
        // in the row therefore also show that Set scales from the stored baseline and not from the
        // previous result.
        contrast_baseline(row.base);
        for (unsigned i = 0; i < 10; ++i) {
            ASSERT_EQ(QZAdv_Isp_SetContrast(0, v[i]), 0);
            EXPECT_EQ(isp<ContrastCfg>().value, row.reg[i]) << "base " << +row.base << " v " << v[i];
            EXPECT_EQ(isp<ContrastCfg>().mode, 0u);
            // The table form follows its first entry the same way.
            ASSERT_EQ(QZAdv_Isp_SetContrast(1, v[i]), 0);
            EXPECT_EQ(isp<ContrastCfg>().map[0], row.reg[i]) << "base " << +row.base << " v " << v[i];
        }
    }
}

// The user scale both ways over every (register or value, baseline) pair, for
// each control and form, through the exported calls: 65,536 pairs a table,
// folded into a digest (FNV-1a over the results in order). The digests are
// those of the arithmetic as first proven, so a faster way of computing the
// same scale must give the same results to the last pair.
uint64_t fnv(uint64_t h, uint32_t v)
{
    // Feeds the four bytes of v lowest first by shifting, so the digest does not depend on the
    // byte order of the machine.
    for (int i = 0; i < 4; ++i) {
        h ^= (v >> (8 * i)) & 0xFF;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Gives all controls one shape, so a single loop can drive value forms, table forms and
// brightness, which has no mode word.
struct ScaleTable {
    const char *name;
    std::function<void(uint8_t)> baseline; // makes `base` the baseline, then Init
    std::function<uint32_t(uint8_t)> get;  // reads back a register value
    std::function<uint32_t(uint32_t)> set; // sets a user value, the register it wrote
};

// One picture control in one form: the register byte in its record, the mode
// word that selects the form, and the exported Get and Set.
template <typename Rec>
ScaleTable picture_form(const char *name, uint8_t &(*byte)(Rec &), uint32_t mode,
                        int32_t (*get)(uint32_t *, uint32_t *), int32_t (*set)(uint32_t, uint32_t))
{
    // The lambdas capture the function pointers by value, because they are called after this
    // function has returned. The baseline lambda only writes the byte; the loop that uses it calls
    // reinit().
    return {name, [byte](uint8_t b) { byte(isp<Rec>()) = b; },
            [=](uint8_t r) {
                // The mode word has to select the form before the read, or Get would convert the
                // byte of the other form.
                isp<Rec>().mode = mode;
                byte(isp<Rec>()) = r;
                uint32_t m = 9, v = 9;
                EXPECT_EQ(get(&m, &v), 0);
                return v;
            },
            [=](uint32_t v) {
                EXPECT_EQ(set(mode, v), 0);
                return uint32_t{byte(isp<Rec>())};
            }};
}

TEST_F(Picture, TheUserScaleWholeBothWays)
{
    // Every control shares one scale, so every table has the same digests.
    constexpr uint64_t kGetDigest = 0x27f892ba4774e1f5ull, kSetDigest = 0x2ada4890a75b21b1ull;
    // Rec is named explicitly because it cannot be deduced from a lambda. The accessors spell out
    // their uint8_t & return type, since without it they would return a copy and writes through
    // byte() would not reach the record.
    const ScaleTable tables[] = {
        picture_form<ContrastCfg>(
            "contrast value", [](ContrastCfg &r) -> uint8_t & { return r.value; }, 0, QZAdv_Isp_GetContrast,
            QZAdv_Isp_SetContrast),
        picture_form<ContrastCfg>(
            "contrast table", [](ContrastCfg &r) -> uint8_t & { return r.map[0]; }, 1, QZAdv_Isp_GetContrast,
            QZAdv_Isp_SetContrast),
        picture_form<SaturationCfg>(
            "saturation value", [](SaturationCfg &r) -> uint8_t & { return r.value; }, 0, QZAdv_Isp_GetSaturation,
            QZAdv_Isp_SetSaturation),
        picture_form<SaturationCfg>(
            "saturation table", [](SaturationCfg &r) -> uint8_t & { return r.map[0]; }, 1, QZAdv_Isp_GetSaturation,
            QZAdv_Isp_SetSaturation),
        picture_form<ApcCfg>(
            "sharpness value", [](ApcCfg &r) -> uint8_t & { return r.p_value; }, 0, QZAdv_Isp_GetSharpeness,
            QZAdv_Isp_SetSharpeness),
        picture_form<ApcCfg>(
            "sharpness table", [](ApcCfg &r) -> uint8_t & { return r.p_map[0]; }, 1, QZAdv_Isp_GetSharpeness,
            QZAdv_Isp_SetSharpeness),
        {"brightness", [](uint8_t b) { isp<AeDefaultCfg>().luma_ref = b; },
         [](uint8_t r) {
             isp<AeDefaultCfg>().luma_ref = r;
             uint32_t v = 9;
             EXPECT_EQ(QZAdv_Isp_GetBrightness(&v), 0);
             return v;
         },
         [](uint32_t v) {
             EXPECT_EQ(QZAdv_Isp_SetBrightness(v), 0);
             return uint32_t{isp<AeDefaultCfg>().luma_ref};
         }},
    };
    for (const ScaleTable &t : tables) {
        // Both digests start from the FNV-1a offset basis and run separately, so a mismatch tells
        // which direction changed.
        uint64_t get = 0xcbf29ce484222325ull, set = get;
        for (unsigned base = 0; base < 256; ++base) {
            // The order matters: the reset would wipe a baseline written before it, and reinit()
            // is what makes the library take up the one written after it.
            reset_library_and_simulator();
            t.baseline(static_cast<uint8_t>(base));
            reinit();
            // The order of the pairs is part of the digest. Registers run from 0 to 255 within
            // each baseline, and so do the user values below; another order would change the
            // digest even with equal results.
            for (unsigned r = 0; r < 256; ++r)
                get = fnv(get, t.get(static_cast<uint8_t>(r)));
            for (uint32_t v = 0; v < 256; ++v)
                set = fnv(set, t.set(v));
        }
        EXPECT_EQ(get, kGetDigest) << t.name << ": register to user";
        EXPECT_EQ(set, kSetDigest) << t.name << ": user to register";
    }
}

TEST_F(Picture, UserValuesAbove255ActAs255)
{
    // 256 and 257 would become 0 and 1 if cut to a byte, and the two largest would be negative as
    // signed numbers. All must be limited to 255 before scaling.
    for (uint32_t v : {256u, 257u, 1000u, 0x80000000u, 0xFFFFFFFFu}) {
        ASSERT_EQ(QZAdv_Isp_SetContrast(0, v), 0);
        EXPECT_EQ(isp<ContrastCfg>().value, 255) << v;
        ASSERT_EQ(QZAdv_Isp_SetSaturation(1, v), 0);
        EXPECT_EQ(isp<SaturationCfg>().map[0], 255) << v;
    }
}

TEST_F(Picture, RegisterToUserScale)
{
    // Below the baseline the user value is reg * 128 / base, rounded down: 100 with base 200 gives
    // 64. Above it, the distance is multiplied by 256 and divided by the step: 201 with base 200
    // gives 128 + 256 / 110 = 130. Equal values give 128 at once, which also covers base 0 and
    // base 255, where one of the divisors is zero.
    const struct {
        uint8_t reg, base;
        uint32_t user;
    } cases[] = {
        {0, 0, 128},
        {64, 64, 128},
        {128, 128, 128},
        {200, 200, 128},
        {255, 255, 128},
        {255, 0, 255},
        {255, 64, 255},
        {255, 128, 255},
        // 256 by the plain formula: a user value never leaves 0..255
        {255, 192, 255},
        {255, 200, 255},
        {255, 254, 255},
        {1, 64, 2},
        {63, 64, 126},
        {201, 200, 130},
        {0, 200, 0},
        {100, 200, 64},
    };
    for (const auto &c : cases) {
        contrast_baseline(c.base);
        EXPECT_EQ(get_contrast(c.reg), c.user) << "reg " << +c.reg << " base " << +c.base;
    }
}

TEST_F(Picture, RoundTripAroundBaseline)
{
    // Rounding makes the trip inexact away from base 128. With base 200, 192 becomes register 228
    // and comes back as 128 + 28 * 256 / 110 = 193, while 127 becomes 198 and comes back as 126.
    // With base 0 the whole lower half maps to register 0, so 100 is read as 128.
    const struct {
        uint8_t base;
        uint32_t set, got;
    } cases[] = {{128, 0, 0},     {128, 77, 77},   {128, 200, 200}, {128, 255, 255},
                 {200, 192, 193}, {200, 127, 126}, {200, 255, 255}, {0, 100, 128}};
    for (const auto &c : cases) {
        contrast_baseline(c.base);
        ASSERT_EQ(QZAdv_Isp_SetContrast(0, c.set), 0);
        uint32_t mode = 9, v = 9;
        ASSERT_EQ(QZAdv_Isp_GetContrast(&mode, &v), 0);
        EXPECT_EQ(mode, 0u);
        EXPECT_EQ(v, c.got) << "base " << +c.base << " set " << c.set;
    }
}

TEST_F(Picture, TableShiftsWithItsFirstEntry)
{
    // Uneven spacing at the end of the table separates a shift from a scaling: a shift keeps the
    // gap of 50 before the last entry.
    const uint8_t base[12] = {100, 110, 120, 130, 140, 150, 160, 170, 180, 190, 200, 250};
    memcpy(isp<ContrastCfg>().map, base, 12);
    reinit();
    // The first entry is scaled and its change is added to every entry, each limited to a byte.
    // For 200 the step is 312, so 100 becomes 188 and the shift is +88, taking 170 to 255. For 20
    // it becomes 16 and the shift is -84.
    const struct {
        uint32_t v;
        uint8_t map[12];
    } cases[] = {
        {200, {188, 198, 208, 218, 228, 238, 248, 255, 255, 255, 255, 255}},
        {20, {16, 26, 36, 46, 56, 66, 76, 86, 96, 106, 116, 166}},
        {1000, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
        {128, {100, 110, 120, 130, 140, 150, 160, 170, 180, 190, 200, 250}}, // after 255: no accumulated clipping
    };
    for (const auto &c : cases) {
        // A mode argument of 7 selects the table form, and the record then holds 1 rather than the
        // 7 passed in.
        ASSERT_EQ(QZAdv_Isp_SetContrast(7, c.v), 0);
        EXPECT_EQ(isp<ContrastCfg>().mode, 1u);
        EXPECT_EQ(std::vector<uint8_t>(isp<ContrastCfg>().map, isp<ContrastCfg>().map + 12),
                  std::vector<uint8_t>(c.map, c.map + 12))
            << "v " << c.v;
    }
    // Get uses the first entry alone: it is back at its baseline of 100, which reads as 128.
    uint32_t mode = 9, v = 9;
    ASSERT_EQ(QZAdv_Isp_GetContrast(&mode, &v), 0);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(v, 128u);
}

TEST_F(Picture, SharpnessMovesBothChannelsAndReportsP)
{
    // A reference to the live record, so the checks below see each Set without fetching it again.
    ApcCfg &a = isp<ApcCfg>();
    a.p_value = 100;
    a.n_value = 200;
    a.p_map[0] = 100;
    a.p_map[11] = 250;
    a.n_map[0] = 200;
    a.n_map[11] = 10;
    reinit();

    // Each channel scales from its own baseline: 64 is half of 128, so 100 becomes 50 and 200
    // becomes 100.
    ASSERT_EQ(QZAdv_Isp_SetSharpeness(0, 64), 0);
    EXPECT_EQ(a.p_value, 50);
    EXPECT_EQ(a.n_value, 100);
    ASSERT_EQ(QZAdv_Isp_SetSharpeness(1, 200), 0);
    EXPECT_EQ(a.p_map[0], 188); // step(100) 312: +88
    EXPECT_EQ(a.p_map[11], 255);
    EXPECT_EQ(a.n_map[0], 231); // step(200) 110: +31
    EXPECT_EQ(a.n_map[11], 41);

    a.n_map[0] = 0; // Get reads the P channel only
    uint32_t mode = 9, v = 9;
    ASSERT_EQ(QZAdv_Isp_GetSharpeness(&mode, &v), 0);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(v, 200u);
}

TEST_F(Picture, ModeWordOfTwo)
{
    // The three Gets differ on a mode word that is neither 0 nor 1. Saturation returns success but
    // leaves both outputs alone; contrast and sharpness report value form, mode 0.
    isp<ContrastCfg>().mode = 2;
    isp<SaturationCfg>().mode = 2;
    isp<ApcCfg>().mode = 2;
    uint32_t mode = 9, v = 9;
    EXPECT_EQ(QZAdv_Isp_GetSaturation(&mode, &v), 0);
    EXPECT_EQ(mode, 9u);
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(QZAdv_Isp_GetContrast(&mode, &v), 0);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(v, 128u);
    // Both are put back to 9 so that the contrast results cannot pass for those of sharpness.
    mode = v = 9;
    EXPECT_EQ(QZAdv_Isp_GetSharpeness(&mode, &v), 0);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(v, 128u);
    // Colour mode takes any nonzero mode word as table form.
    isp<SaturationCfg>().value = 0;
    EXPECT_EQ(QZAdv_Isp_GetColorMode(&mode), 0);
    EXPECT_EQ(mode, 1u);
    // The opposite mix: the table is zero and the value is not, and the answer turns to
    // monochrome, which shows that the value is not consulted.
    memset(isp<SaturationCfg>().map, 0, 12);
    isp<SaturationCfg>().value = 50;
    EXPECT_EQ(QZAdv_Isp_GetColorMode(&mode), 0);
    EXPECT_EQ(mode, 0u);
}

// A Set, with the record it changes and the bytes it owns in each mode.
struct SetCase {
    const char *name;
    std::function<int32_t(uint32_t mode)> set;
    qz_sim_record record;
    // An empty owned_table means the owned bytes are the same for both modes.
    std::vector<size_t> owned_value, owned_table;
    std::function<void()> prepare = [] {}; // so that the Set has something to change
};

// Shared by the tests on owned bytes and on failed reads, so a Set added here is covered by both.
// Brightness ignores the mode it is given, while colour uses it as the colour switch.
std::vector<SetCase> set_cases()
{
    return {
        {"contrast", [](uint32_t m) { return QZAdv_Isp_SetContrast(m, 40); }, QZ_SIM_CONTRAST,
         bytes_of({QZ_FIELD(ContrastCfg, mode), QZ_FIELD(ContrastCfg, value)}),
         bytes_of({QZ_FIELD(ContrastCfg, mode), QZ_FIELD(ContrastCfg, map)})},
        {"saturation", [](uint32_t m) { return QZAdv_Isp_SetSaturation(m, 40); }, QZ_SIM_SATURATION,
         bytes_of({QZ_FIELD(SaturationCfg, mode), QZ_FIELD(SaturationCfg, value)}),
         bytes_of({QZ_FIELD(SaturationCfg, mode), QZ_FIELD(SaturationCfg, map)})},
        {"sharpness", [](uint32_t m) { return QZAdv_Isp_SetSharpeness(m, 40); }, QZ_SIM_APC,
         bytes_of({QZ_FIELD(ApcCfg, mode), QZ_FIELD(ApcCfg, p_value), QZ_FIELD(ApcCfg, n_value)}),
         bytes_of({QZ_FIELD(ApcCfg, mode), QZ_FIELD(ApcCfg, p_map), QZ_FIELD(ApcCfg, n_map)})},
        {"brightness",
         [](uint32_t) { return QZAdv_Isp_SetBrightness(40); },
         QZ_SIM_AE_DEFAULT,
         bytes_of({QZ_FIELD(AeDefaultCfg, luma_ref_high), QZ_FIELD(AeDefaultCfg, luma_ref_low),
                   QZ_FIELD(AeDefaultCfg, luma_ref)}),
         {}},
        {"colour",
         [](uint32_t m) { return QZAdv_Isp_SetColorMode(m); },
         QZ_SIM_SATURATION,
         bytes_of({QZ_FIELD(SaturationCfg, value), QZ_FIELD(SaturationCfg, map)}),
         {},
         [] { memset(isp<SaturationCfg>().map, 0, 12); }},
    };
}

TEST_F(Picture, SetWritesOnlyTheBytesItOwns)
{
    for (const SetCase &c : set_cases()) {
        for (uint32_t mode : {0u, 1u}) {
            // Colour and brightness have no separate table list and fall back to owned_value in
            // both modes.
            const std::vector<size_t> &owned = (mode == 0 || c.owned_table.empty()) ? c.owned_value : c.owned_table;
            // Has to run before the snapshot, otherwise its own changes would count as those of
            // the Set. Colour needs it because turning colour on restores the start-up bytes,
            // which would change nothing in a fresh record.
            c.prepare();
            const uint32_t size = qz_sim_record_size(c.record);
            // This points into the simulator's own record and follows the Set, so the earlier
            // state is kept as a copy.
            const auto *live = static_cast<const uint8_t *>(qz_sim_record_data(c.record));
            const std::vector<uint8_t> before(live, live + size);
            ASSERT_EQ(c.set(mode), 0) << c.name;
            size_t changed = 0;
            for (size_t i = 0; i < size; ++i) {
                const bool mine = std::find(owned.begin(), owned.end(), i) != owned.end();
                if (!mine) {
                    EXPECT_EQ(live[i], before[i]) << c.name << " mode " << mode << " byte " << i;
                }
                changed += live[i] != before[i];
            }
            // Without this a Set that wrote nothing would pass the check on foreign bytes.
            EXPECT_GT(changed, 0u) << c.name << " mode " << mode;
            // Restores the records so that the next mode starts from start-up values.
            qz_sim_reset();
        }
    }
}

TEST_F(Picture, FailedReadWritesNothing)
{
    for (const SetCase &c : set_cases()) {
        // Selects the read that belongs to the record the Set changes; brightness is the one that
        // reaches the last branch.
        const qz_sim_call read = c.record == QZ_SIM_CONTRAST     ? QZ_SIM_GET_CONTRAST_CFG
                                 : c.record == QZ_SIM_SATURATION ? QZ_SIM_GET_SATURATION
                                 : c.record == QZ_SIM_APC        ? QZ_SIM_GET_APC_CFG
                                                                 : QZ_SIM_GET_AE_DEFAULT_CFG;
        for (uint32_t mode : {0u, 1u}) {
            qz_sim_journal_clear();
            qz_sim_fault(read, 1, -77, 0);
            EXPECT_EQ(c.set(mode), -77) << c.name;
            // The failed read must be the sole call. A write after it would send the ISP a record
            // that was never filled in.
            EXPECT_EQ(journal_names(), std::vector<std::string>{qz_sim_call_name(read)}) << c.name;
        }
    }
}

TEST_F(Picture, FailedWriteIsReturned)
{
    qz_sim_fault(QZ_SIM_SET_CONTRAST_CFG, 1, 31, 0);
    // This fault stays in force because two Sets below write the saturation record and both must
    // return 32. The others are used up by one call each.
    qz_sim_fault(QZ_SIM_SET_SATURATION, 1, 32, 1);
    qz_sim_fault(QZ_SIM_SET_APC_CFG, 1, 33, 0);
    qz_sim_fault(QZ_SIM_SET_AE_DEFAULT_CFG, 1, 34, 0);
    EXPECT_EQ(QZAdv_Isp_SetContrast(1, 5), 31);
    EXPECT_EQ(QZAdv_Isp_SetSaturation(0, 5), 32);
    EXPECT_EQ(QZAdv_Isp_SetColorMode(0), 32);
    EXPECT_EQ(QZAdv_Isp_SetSharpeness(0, 5), 33);
    EXPECT_EQ(QZAdv_Isp_SetBrightness(5), 34);
}

TEST_F(Picture, GetsFailCleanly)
{
    using Get = std::function<int32_t(uint32_t *, uint32_t *)>;
    // Brightness and colour mode have a single output, so their adapters drop the first pointer
    // and pass the second.
    const std::pair<Get, qz_sim_call> gets[] = {
        {QZAdv_Isp_GetContrast, QZ_SIM_GET_CONTRAST_CFG},
        {QZAdv_Isp_GetSaturation, QZ_SIM_GET_SATURATION},
        {QZAdv_Isp_GetSharpeness, QZ_SIM_GET_APC_CFG},
        {[](uint32_t *, uint32_t *v) { return QZAdv_Isp_GetBrightness(v); }, QZ_SIM_GET_AE_DEFAULT_CFG},
        {[](uint32_t *, uint32_t *v) { return QZAdv_Isp_GetColorMode(v); }, QZ_SIM_GET_SATURATION},
    };
    for (const auto &[get, read] : gets) {
        uint32_t a = 5, b = 6;
        qz_sim_fault(read, 1, 1234, 0);
        EXPECT_EQ(get(&a, &b), 1234) << qz_sim_call_name(read);
        EXPECT_EQ(a, 5u);
        EXPECT_EQ(b, 6u);
        qz_sim_journal_clear();
        // The null check has to precede the read, which the empty journal confirms.
        EXPECT_EQ(get(&a, nullptr), -1);
        EXPECT_EQ(qz_sim_journal_count(), 0u) << "read despite a null output";
    }
    // The mode pointer is tried apart from the loop, as only these three Gets have one.
    uint32_t a = 5;
    EXPECT_EQ(QZAdv_Isp_GetContrast(nullptr, &a), -1);
    EXPECT_EQ(QZAdv_Isp_GetSaturation(nullptr, &a), -1);
    EXPECT_EQ(QZAdv_Isp_GetSharpeness(nullptr, &a), -1);
    EXPECT_EQ(a, 5u);
    EXPECT_EQ(qz_sim_journal_count(), 0u);
}

TEST_F(Picture, BrightnessMovesTheWindow)
{
    // The window stays 10 either side of the reference, each bound limited to 0..255. For 248 the
    // reference is 100 + (120 * 312 + 128) / 256 = 246, whose upper bound of 256 must become 255
    // and not wrap to 0. It reads back as 128 + 146 * 256 / 312 = 247 because both conversions
    // round down.
    const struct {
        uint32_t v;
        uint8_t ref, low, high;
        uint32_t back; // as read back
    } cases[] = {
        {128, 100, 90, 110, 128},  {255, 255, 245, 255, 255}, {0, 0, 0, 10, 0},          {300, 255, 245, 255, 255},
        {256, 255, 245, 255, 255}, {64, 50, 40, 60, 64},      {248, 246, 236, 255, 247}, // the upper bound lands on
                                                                                         // exactly 256
    };
    for (const auto &c : cases) {
        ASSERT_EQ(QZAdv_Isp_SetBrightness(c.v), 0);
        const AeDefaultCfg &ae = isp<AeDefaultCfg>();
        EXPECT_EQ(ae.luma_ref, c.ref) << c.v;
        EXPECT_EQ(ae.luma_ref_low, c.low) << c.v;
        EXPECT_EQ(ae.luma_ref_high, c.high) << c.v;
        uint32_t v = 999;
        ASSERT_EQ(QZAdv_Isp_GetBrightness(&v), 0);
        EXPECT_EQ(v, c.back) << c.v;
    }
}

TEST_F(Picture, ColourAndMonochrome)
{
    // Run in both forms because Get looks only at the form in force, so monochrome has to take
    // effect in whichever one that is.
    for (uint32_t form : {0u, 1u}) {
        isp<SaturationCfg>().mode = form;
        uint32_t mode = 9;
        ASSERT_EQ(QZAdv_Isp_SetColorMode(0), 0);
        ASSERT_EQ(QZAdv_Isp_GetColorMode(&mode), 0);
        EXPECT_EQ(mode, 0u) << "form " << form;
        EXPECT_EQ(isp<SaturationCfg>().mode, form); // the form in force stays
        // Any nonzero argument means colour and is reported back as 1.
        ASSERT_EQ(QZAdv_Isp_SetColorMode(5), 0);
        ASSERT_EQ(QZAdv_Isp_GetColorMode(&mode), 0);
        EXPECT_EQ(mode, 1u) << "form " << form;
        // The value and the table are both restored, whichever form is in force, so a later change
        // of form does not bring monochrome back.
        EXPECT_EQ(isp<SaturationCfg>().value, 128);
        EXPECT_EQ(0, memcmp(isp<SaturationCfg>().map,
                            static_cast<const SaturationCfg *>(qz_sim_record_startup(QZ_SIM_SATURATION))->map, 12));
    }
    // Colour restores the baseline, not the last saturation set.
    ASSERT_EQ(QZAdv_Isp_SetSaturation(0, 255), 0);
    ASSERT_EQ(QZAdv_Isp_SetColorMode(1), 0);
    EXPECT_EQ(isp<SaturationCfg>().value, 128);
    // In table form, a table with any one entry nonzero is colour, whatever the value.
    isp<SaturationCfg>().mode = 1;
    isp<SaturationCfg>().value = 0;
    for (unsigned i = 0; i < 12; ++i) {
        memset(isp<SaturationCfg>().map, 0, 12);
        // Alternates the lowest and the highest bit, so a test of each entry that ignored either
        // end of the byte would fail.
        isp<SaturationCfg>().map[i] = i % 2 == 0 ? 1 : 0x80;
        uint32_t mode = 9;
        ASSERT_EQ(QZAdv_Isp_GetColorMode(&mode), 0);
        EXPECT_EQ(mode, 1u) << "entry " << i;
    }
    // The bytes around the table are not part of it.
    memset(isp<SaturationCfg>().map, 0, 12);
    // The mode word is still 1 from above, so this nonzero value must not make the picture count
    // as colour.
    isp<SaturationCfg>().value = 7;
    isp<SaturationCfg>().reserved1[151] = 1;
    isp<SaturationCfg>().reserved2[0] = 1;
    uint32_t mode = 9;
    ASSERT_EQ(QZAdv_Isp_GetColorMode(&mode), 0);
    EXPECT_EQ(mode, 0u);
}

// The form in force decides: the other form's bytes are not looked at.
TEST_F(Picture, ColourModeReadsTheFormInForce)
{
    const struct {
        uint32_t mode_word;
        uint8_t value, map0, map11;
        uint32_t colour;
    } cases[] = {
        {0, 0, 50, 50, 0},                  // value form: a zero value is monochrome, whatever the table holds
        {0, 5, 0, 0, 1},   {1, 5, 0, 0, 0}, // table form: a zero table is monochrome, whatever the value holds
        {1, 0, 0, 9, 1},   {1, 0, 9, 0, 1},
    };
    for (const auto &c : cases) {
        SaturationCfg &s = isp<SaturationCfg>();
        s.mode = c.mode_word;
        s.value = c.value;
        // Clears the ten middle entries too; left at nonzero values they would turn the zero-table
        // case into colour.
        memset(s.map, 0, 12);
        s.map[0] = c.map0;
        s.map[11] = c.map11;
        uint32_t mode = 9;
        ASSERT_EQ(QZAdv_Isp_GetColorMode(&mode), 0);
        EXPECT_EQ(mode, c.colour) << "mode word " << c.mode_word << " value " << +c.value << " map " << +c.map0 << ".."
                                  << +c.map11;
    }
}

TEST_F(Picture, ChromaDoesNothing)
{
    // Success is returned without touching the outputs, the null pointers or the ISP, unlike the
    // other Gets, which refuse null with -1.
    uint32_t a = 3, b = 4;
    EXPECT_EQ(QZAdv_Isp_SetChroma(1, 2), 0);
    EXPECT_EQ(QZAdv_Isp_GetChroma(&a, &b), 0);
    EXPECT_EQ(QZAdv_Isp_GetChroma(nullptr, nullptr), 0);
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(b, 4u);
    EXPECT_EQ(qz_sim_journal_count(), 0u);
}

} // namespace
