// The line model of TMemo itself.
#include <gtest/gtest.h>

#include "log/memo.h"

namespace {

using Lines = std::vector<std::string>;

// `indexes` holds what Append returns for each text in turn; `lines` is the whole memo after the
// last one.
struct AppendCase {
    const char* name;
    std::vector<const char*> texts;
    std::vector<int> indexes;
    Lines lines;
};

class MemoAppendTest : public ::testing::TestWithParam<AppendCase> {};

TEST_P(MemoAppendTest, CutsAtCrLfAndReturnsTheFirstLine) {
    TMemo memo;
    std::vector<int> indexes;
    for (const char* text : GetParam().texts) {
        // One memo takes all the texts of a case, so each index also depends on how many lines the
        // earlier texts made.
        indexes.push_back(memo.Append(text));
    }
    EXPECT_EQ(indexes, GetParam().indexes);
    EXPECT_EQ(memo.Lines(), GetParam().lines);
    EXPECT_EQ(memo.Count(), static_cast<int>(GetParam().lines.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoAppendTest,
    ::testing::Values(
        AppendCase{"EmptyTextIsOneEmptyLine", {""}, {0}, {""}},
        AppendCase{
            "LeadingAndTrailingCrLf", {"\r\nTest 0", "a\r\n"}, {0, 2}, {"", "Test 0", "a", ""}},
        AppendCase{"ThreePairsFourLines", {"x\r\ny\r\nz\r\n"}, {0}, {"x", "y", "z", ""}},
        AppendCase{"LoneCrOrLfIsASpace", {"a\rb", "c\nd", "\n\r"}, {0, 1, 2}, {"a b", "c d", "  "}},
        AppendCase{"TabsAndHighCharactersKept", {"\tMismatch\xE9"}, {0}, {"\tMismatch\xE9"}}),
    [](const ::testing::TestParamInfo<AppendCase>& tested) {
        return std::string(tested.param.name);
    });

TEST(MemoTest, EmptyLogAndOneEmptyLineDiffer) {
    TMemo memo;
    EXPECT_EQ(memo.Count(), 0);
    // Reading past the end gives an empty string, so only Count tells an empty log from one with
    // an empty line.
    EXPECT_EQ(memo.Line(0), "");
    memo.SetLine(0, "nothing to replace");
    EXPECT_EQ(memo.Count(), 0);
    memo.Append("");
    EXPECT_EQ(memo.Count(), 1);
    memo.SetLine(0, "Overall: PASS");
    // SetLine ignores an index outside the log and never adds a line.
    memo.SetLine(1, "no such line");
    memo.SetLine(-1, "no such line");
    EXPECT_EQ(memo.Lines(), Lines{"Overall: PASS"});
    memo.Clear();
    EXPECT_EQ(memo.Count(), 0);
    EXPECT_EQ(memo.Append("after"), 0);
}

// A shift's worth of frame dumps: every line keeps its number and text.
TEST(MemoTest, HoldsManyDumpsLineForLine) {
    TMemo memo;
    std::string dump = "    StreamFrame read 2048 from board under test\r\n";
    for (int i = 0; i < 1024; ++i) {
        dump += i == 26 ? "got 1A1B expected 1A1A, --- fail\r\n" : "\r\n";
    }
    // Drops the last CR LF, which would otherwise open one more empty line and make each dump 1026
    // lines long.
    dump.resize(dump.size() - 2);
    for (int frame = 0; frame < 200; ++frame) {
        ASSERT_EQ(memo.Append(dump), frame * 1025);
    }
    EXPECT_EQ(memo.Count(), 200 * 1025);
    EXPECT_EQ(memo.Line(199 * 1025), "    StreamFrame read 2048 from board under test");
    EXPECT_EQ(memo.Line(150 * 1025 + 27), "got 1A1B expected 1A1A, --- fail");
    EXPECT_EQ(memo.Line(150 * 1025 + 28), "");
    EXPECT_EQ(memo.Line(200 * 1025 - 1), "");
}

}  // namespace
