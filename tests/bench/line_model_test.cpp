/*
 * Checks which levels two boards read from their shared lines, given what each one drives and
 * which faults are set. A table of cases configures up to two boards, reads both and compares the
 * 32-bit results and the contention counter. Three separate tests cover writing after configuring
 * and which boards the cable joins.
 */
#include <optional>

#include "bench_test_support.h"

namespace bench_test {
namespace {

// Each bit of outMask makes one port an output, bit 0 being port A, the lowest byte of data. A
// tristate bit releases its port again: mask 0x3 with data 0x1234 and tristate 1 drives port B to
// 0x12 and leaves port A pulled up at 0xFF.
struct Config {
    uint8_t outMask;
    uint32_t data;
    uint8_t tristate;
};

struct LineCase {
    const char* name;
    const char* faults;  // JSON array of faults
    std::optional<Config> ref;
    std::optional<Config> uut;
    uint32_t refSees;
    uint32_t uutSees;
    bool contention;
};

// Reference board at 0 and board under test at 1 on the cable; each case configures them and
// checks what both read.
const LineCase kLineCases[] = {
    {"PullUpsWhenNothingDrives", "[]", std::nullopt, std::nullopt, 0xFFFFFFFF, 0xFFFFFFFF, false},
    {"OutputPortCarriesLatchToBothBoards", "[]", Config{0x1, 0x000000A5, 0}, std::nullopt,
     0xFFFFFFA5, 0xFFFFFFA5, false},
    {"InputPortDoesNotDrive", "[]", Config{0x2, 0x00000000, 0}, std::nullopt, 0xFFFF00FF,
     0xFFFF00FF, false},
    {"TristateMaskOneReleasesPortA", "[]", Config{0x3, 0x00001234, 1}, std::nullopt, 0xFFFF12FF,
     0xFFFF12FF, false},
    {"TristateMaskAllReleasesEverything", "[]", Config{0xF, 0x00000000, 0xFF}, std::nullopt,
     0xFFFFFFFF, 0xFFFFFFFF, false},
    {"TwoDriversGiveAndAndCountContention", "[]", Config{0x1, 0xF0, 0}, Config{0x1, 0x3C, 0},
     0xFFFFFF30, 0xFFFFFF30, true},
    {"DriversOnDifferentPortsDoNotContend", "[]", Config{0x4, 0x00000000, 0},
     Config{0x8, 0x00000000, 0}, 0x0000FFFF, 0x0000FFFF, false},
    {"StuckHighOnlyInThatBoardsReceivers", R"([{"board": 1, "stuck_high": "0x00000008"}])",
     Config{0x1, 0x00, 0}, std::nullopt, 0xFFFFFF00, 0xFFFFFF08, false},
    {"StuckLowOnUndrivenLine", R"([{"board": 1, "stuck_low": "0x00010000"}])", std::nullopt,
     std::nullopt, 0xFFFFFFFF, 0xFFFEFFFF, false},
    {"InvertIsWrongBothWays", R"([{"board": 1, "invert": "0x00000101"}])", Config{0x2, 0x0, 0},
     std::nullopt, 0xFFFF00FF, 0xFFFF01FE, false},
    {"CableOpenLeavesOwnDriveAndPullUp", R"([{"cable_open": "0x00000200"}])",
     Config{0x2, 0x00000000, 0}, std::nullopt, 0xFFFF00FF, 0xFFFF02FF, false},
    {"CableOpenRemovesContention", R"([{"cable_open": "0x000000FF"}])", Config{0x1, 0x0F, 0},
     Config{0x1, 0xF0, 0}, 0xFFFFFF0F, 0xFFFFFFF0, false},
    {"CableShortJoinsLines", R"([{"cable_short": ["0x00000001", "0x00000002"]}])",
     Config{0x1, 0xFE, 0}, std::nullopt, 0xFFFFFFFC, 0xFFFFFFFC, false},
};

class LineModel : public testing::TestWithParam<LineCase> {};

TEST_P(LineModel, BothBoardsReadTheLinesTheModelGives) {
    const LineCase& c = GetParam();
    // The fault array is pasted into the JSON as it stands, so it must be valid JSON and "[]" when
    // there are no faults.
    loadJson(std::string(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                                        {"index": 1, "pid": "0x800F"}], "faults": )") +
             c.faults + "}");
    if (c.ref) {
        ASSERT_EQ(configure(kRef, c.ref->outMask, c.ref->data, c.ref->tristate), 0u);
    }
    if (c.uut) {
        ASSERT_EQ(configure(kUut, c.uut->outMask, c.uut->data, c.uut->tristate), 0u);
    }
    uint32_t refSees = 0;
    uint32_t uutSees = 0;
    // Both boards are configured before either is read, so each read sees the combined drive.
    ASSERT_EQ(DIO_ReadAll(kRef, &refSees), 0u);
    ASSERT_EQ(DIO_ReadAll(kUut, &uutSees), 0u);
    EXPECT_EQ(refSees, c.refSees) << std::hex << refSees;
    EXPECT_EQ(uutSees, c.uutSees) << std::hex << uutSees;
    // The counter goes up by one for the contended state, not for each line: 0xF0 and 0x3C differ
    // on four lines and still give 1.
    EXPECT_EQ(counters(kUut).contentions, c.contention ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineModel, testing::ValuesIn(kLineCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(LineModelTest, WriteAllChangesTheLatchButKeepsTheConfiguration) {
    loadPreset("default");
    ASSERT_EQ(configure(kRef, 0x1, 0x00, 0x02), 0u);
    const uint32_t value = 0x5A5A5A5A;
    ASSERT_EQ(DIO_WriteAll(kRef, &value), 0u);
    uint32_t seen = 0;
    ASSERT_EQ(DIO_ReadAll(kUut, &seen), 0u);
    // The value is written to all four ports, but only port A was configured as an output, so only
    // its byte 0x5A appears and the rest stay pulled up.
    EXPECT_EQ(seen, 0xFFFFFF5Au);
}

TEST(LineModelTest, BoardOffTheCableSeesOnlyItself) {
    loadJson(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                            {"index": 1, "pid": "0x800F"}, {"index": 2, "pid": "0x800F"}]})");
    // The reference pulls all 32 lines low. If board 2 were on the cable it would read zero as
    // well, yet it reads its own 0x11 and the pull-ups.
    ASSERT_EQ(configure(kRef, 0xF, 0x00000000, 0), 0u);
    ASSERT_EQ(configure(2, 0x1, 0x00000011, 0), 0u);
    uint32_t seen = 0;
    ASSERT_EQ(DIO_ReadAll(2, &seen), 0u);
    EXPECT_EQ(seen, 0xFFFFFF11u);
    ASSERT_EQ(DIO_ReadAll(kUut, &seen), 0u);
    EXPECT_EQ(seen, 0x00000000u);
}

// The "cable" key replaces the pairing of boards 0 and 1: board 2 now sees port A driven low,
// while board 1 reads nothing but pull-ups.
TEST(LineModelTest, CableKeyJoinsTheNamedSlots) {
    loadJson(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                            {"index": 1, "pid": "0x800F"}, {"index": 2, "pid": "0x800F"}],
                 "cable": [0, 2]})");
    ASSERT_EQ(configure(kRef, 0x1, 0x00000000, 0), 0u);
    uint32_t seen = 0;
    ASSERT_EQ(DIO_ReadAll(2, &seen), 0u);
    EXPECT_EQ(seen, 0xFFFFFF00u);
    ASSERT_EQ(DIO_ReadAll(kUut, &seen), 0u);
    EXPECT_EQ(seen, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace bench_test
