/*
 * Checks the pattern that FillTestPattern puts in the write buffer, by sampling a few word
 * positions for each of the two writer and reader pairings.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/fast_dio.h"
#include "engine/stream_buffers.h"

namespace {

struct PatternCase {
    uint32_t writer;
    uint32_t reader;
    // Pairs of word index and expected value.
    std::vector<std::pair<size_t, uint16_t>> words;
};

void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << "writer " << c.writer << ", reader " << c.reader;
}

class PatternTest : public ::testing::TestWithParam<PatternCase> {};

// The pattern names both boards in word 0, so a word that reaches the wrong board or arrives
// shifted shows at once.
TEST_P(PatternTest, HoldsTheWordsOfItsDirection) {
    const PatternCase& c = GetParam();
    StreamBuffers buffers;
    // The filler equals no expected word, so a sampled word that is left unwritten fails the
    // comparison.
    buffers.WriteBuffer.fill(0xDEAD);
    FillTestPattern(buffers, c.writer, c.reader);
    for (const auto& [index, word] : c.words) {
        EXPECT_EQ(buffers.WriteBuffer[index], word) << "word " << index;
    }
}

// From word 1 on, the samples equal the index times 0x101 for writer 1 and times 0x11 for writer
// 0, cut to 16 bits: 4095 * 0x101 = 0x100EFF gives 0x0EFF, and 4095 * 0x11 = 0x10FEF gives 0x0FEF.
INSTANTIATE_TEST_SUITE_P(
    Directions, PatternTest,
    ::testing::Values(
        PatternCase{1,
                    0,
                    {{0, 0x0010},
                     {1, 0x0101},
                     {2, 0x0202},
                     {3, 0x0303},
                     {255, 0xFFFF},
                     {256, 0x0100},
                     {4095, 0x0EFF}}},
        PatternCase{0, 1, {{0, 0x0001}, {1, 0x0011}, {2, 0x0022}, {3, 0x0033}, {4095, 0x0FEF}}}),
    [](const auto& tested) {
        // GoogleTest needs unique names of letters, digits and underscores, so a further case must
        // differ in writer or reader.
        return "Writer" + std::to_string(tested.param.writer) + "Reader" +
               std::to_string(tested.param.reader);
    });

}  // namespace
