// Tests that run to a verdict: passing tests in every direction, tests the board under test cannot
// take part in, and a failure that must survive a later pass.
#include <gtest/gtest.h>

#include "fast_fixture.h"

namespace {

struct PassCase {
    int32_t test;
    int slider;
    std::string description;
    uint32_t writer;
    uint32_t reader;
    std::string writerBoard;
    std::string readerBoard;
    std::string writerClocks;
    std::string readerClocks;
};

void PrintTo(const PassCase& c, std::ostream* os) {
    *os << "test " << c.test;
}

class PassingTest : public FastTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassingTest, LogsItsWorkersAndDumpsThenPasses) {
    const PassCase& c = GetParam();
    StartFast(PairWith({SteadyReads(c.reader)}), c.slider);
    RunTest(c.test);

    // Read without handling messages first: the workers' lines must be in before the verdict.
    const Lines log = ResultLines();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[PhaseRow], "Fast DIO: ");
    EXPECT_EQ(log[VerdictRow], "PASS");
    EXPECT_EQ(log[DescriptionRow], c.description);
    const Posted posted = SplitPosted(Slice(log, DescriptionRow + 1));
    ExpectLines(posted.writer, {"    Successfully wrote 8192 to " + c.writerBoard + "."}, "writer");
    Lines reader;
    Lines detail{"", "-------- Test " + std::to_string(c.test) + " --------"};
    for (int frame = 0; frame < 4; ++frame) {
        const Lines whole = WholeFrame(frame, c.readerBoard);
        reader.insert(reader.end(), whole.begin(), whole.end());
        const Lines dump = FrameDump("    StreamFrame read 2048 from " + c.readerBoard);
        detail.insert(detail.end(), dump.begin(), dump.end());
    }
    ExpectLines(posted.reader, reader, "reader");
    EXPECT_TRUE(posted.window.empty()) << "a test well under 4 s warned";
    ExpectLines(TestDetail(), detail, "Memo1");

    const std::string w = std::to_string(c.writer);
    const std::string r = std::to_string(c.reader);
    const Lines trace = Trace();
    ExpectLines(Slice(trace, 0, 6),
                {"DIO_StreamOpen(" + w + ", write) = 0", "DIO_StreamOpen(" + r + ", read) = 0",
                 c.writerClocks, c.readerClocks, "DIO_ConfigureEx(0, 0x4, 0xFFFFFFFF, 0x1) = 0",
                 "DIO_ConfigureEx(1, 0x8, 0xFFFFFFFF, 0x1) = 0"},
                "set-up calls");
    ExpectLines(Slice(trace, trace.size() - 2),
                {"DIO_ConfigureEx(0, 0x4, 0xFFFFFFFF, 0xFF) = 0",
                 "DIO_ConfigureEx(1, 0x8, 0xFFFFFFFF, 0xFF) = 0"},
                "tristate calls");
    ExpectLines(Slice(TraceOfBoard(c.writer), 3, 5),
                {"DIO_StreamFrame(" + w + ", 4096) = 0", "DIO_StreamClose(" + w + ") = 0"},
                "writer's calls");
    const std::string frame = "DIO_StreamFrame(" + r + ", 1024) = 0";
    ExpectLines(Slice(TraceOfBoard(c.reader), 3, 8),
                {frame, frame, frame, frame, "DIO_StreamClose(" + r + ") = 0"}, "reader's calls");

    EXPECT_FALSE(run.PhaseFailed);
    EXPECT_EQ(run.Result, SequenceResult::Running);
}

// Tests 0 and 1: the board under test writes to the reference board; 2 and 3 the other way. The
// clock source gets the slider's steps of 2^20 Hz, the other board no clock at all.
INSTANTIATE_TEST_SUITE_P(
    Directions, PassingTest,
    ::testing::Values(
        PassCase{0, 40, "Test 0 => Test board writing to reference board (40MHz clock source).",
                 UutSlot, RefSlot, "board under test", "REFERENCE board",
                 "DIO_StreamSetClocks(1, 0.0, 0.0) = 0",
                 "DIO_StreamSetClocks(0, 41943040.0, 0.0) = 0"},
        PassCase{1, 40, "Test 1 => Test board (40MHz clock source) writing to reference board.",
                 UutSlot, RefSlot, "board under test", "REFERENCE board",
                 "DIO_StreamSetClocks(1, 0.0, 41943040.0) = 0",
                 "DIO_StreamSetClocks(0, 0.0, 0.0) = 0"},
        PassCase{2, 1, "Test 2 => Reference board writing to test board (1MHz clock source).",
                 RefSlot, UutSlot, "REFERENCE board", "board under test",
                 "DIO_StreamSetClocks(0, 0.0, 0.0) = 0",
                 "DIO_StreamSetClocks(1, 1048576.0, 0.0) = 0"},
        PassCase{3, 1, "Test 3 => Reference board (1MHz clock source) writing to test board.",
                 RefSlot, UutSlot, "REFERENCE board", "board under test",
                 "DIO_StreamSetClocks(0, 0.0, 1048576.0) = 0",
                 "DIO_StreamSetClocks(1, 0.0, 0.0) = 0"}),
    [](const auto& tested) { return "Test" + std::to_string(tested.param.test); });

struct SkipCase {
    const char* preset;
    int32_t test;
};

void PrintTo(const SkipCase& c, std::ostream* os) {
    *os << c.preset << " test " << c.test;
}

class SkippedTest : public FastTest, public ::testing::WithParamInterface<SkipCase> {};

// A direction the board under test cannot stream in leaves nothing but the header: no line to mark,
// no device call, no failure.
TEST_P(SkippedTest, LeavesOnlyItsHeader) {
    StartFast(GetParam().preset);
    RunTest(GetParam().test);
    Pump();
    ExpectLines(ResultLines(), {"Fast DIO: "}, "result log");
    ExpectLines(TestDetail(),
                {"", "-------- Test " + std::to_string(GetParam().test) + " --------"}, "Memo1");
    EXPECT_EQ(Trace(), Lines{});
    EXPECT_FALSE(run.PhaseFailed);
    EXPECT_EQ(run.Result, SequenceResult::Running);
}

INSTANTIATE_TEST_SUITE_P(MissingAbility, SkippedTest,
                         ::testing::Values(SkipCase{"uut-800E", 2}, SkipCase{"uut-800E", 3},
                                           SkipCase{"uut-800D", 0}, SkipCase{"uut-800D", 1}),
                         [](const auto& tested) {
                             return std::string(tested.param.preset).substr(4) + "Test" +
                                    std::to_string(tested.param.test);
                         });

// The clock of the board that is not the clock source cannot be set: the test still streams, and
// fails. A later passing test of the same phase keeps the phase failed.
TEST_F(FastTest, AClockThatCannotBeSetFailsTheTestAndTheFailureStays) {
    StartFast(PairWith({SteadyReads(RefSlot),
                        R"({"board": 1, "call": "DIO_StreamSetClocks", "code": 87, "nth": 1})"}));
    RunTest(0);

    Lines log = ResultLines();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[VerdictRow], "FAIL");
    EXPECT_EQ(log[DescriptionRow],
              "Test 0 => Test board writing to reference board (1MHz clock source).");
    EXPECT_EQ(log[DescriptionRow + 1], "Error 87 setting clocks on board under test.");
    const Posted posted = SplitPosted(Slice(log, DescriptionRow + 2));
    ExpectLines(posted.writer, {"    Successfully wrote 8192 to board under test."}, "writer");
    EXPECT_EQ(ByFrame(posted.reader).size(), 4u) << "the transfer did not run";
    EXPECT_EQ(TraceOf("DIO_StreamFrame(0, 1024) = 0").size(), 4u);
    EXPECT_TRUE(run.PhaseFailed);
    EXPECT_EQ(run.Result, SequenceResult::Running);

    const size_t second = log.size();
    RunTest(1);
    log = ResultLines();
    ASSERT_GE(log.size(), second + 2);
    EXPECT_EQ(log[second], "PASS");
    EXPECT_EQ(log[second + 1],
              "Test 1 => Test board (1MHz clock source) writing to reference board.");
    EXPECT_TRUE(run.PhaseFailed);
    EXPECT_EQ(log[PhaseRow], "Fast DIO: ");
}

}  // namespace
