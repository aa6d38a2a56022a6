// The test words of the slow sweeps at the edges of their three ranges.
#include <gtest/gtest.h>

#include "engine/slow_dio.h"

namespace {

struct PatternCase {
    int step;
    uint32_t word;
};

void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << "step " << c.step;
}

// Steps 0-255 repeat the step's low byte in all four bytes. Steps 256-287 set the lowest step -
// 256 bits, so 287 sets 31: 0x7FFFFFFF. Steps 288-319 clear the lowest step - 288 bits, so 319
// leaves only bit 31.
const PatternCase PatternCases[] = {
    {0, 0x00000000},   {1, 0x01010101},   {254, 0xFEFEFEFE}, {255, 0xFFFFFFFF}, {256, 0x00000000},
    {257, 0x00000001}, {287, 0x7FFFFFFF}, {288, 0xFFFFFFFF}, {289, 0xFFFFFFFE}, {319, 0x80000000},
};

class SlowPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(SlowPatternTest, GivesTheWordOfTheStep) {
    EXPECT_EQ(SlowPattern(GetParam().step), GetParam().word);
}

// The step forms the test name, so no step may appear twice.
INSTANTIATE_TEST_SUITE_P(Steps, SlowPatternTest, ::testing::ValuesIn(PatternCases),
                         [](const auto& p) { return "Step" + std::to_string(p.param.step); });

}  // namespace
