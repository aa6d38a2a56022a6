// The watchdog: the warning of a slow test and the three kinds of lock-up, with the station's
// clock sped up so that no test waits out its seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "bench/veskor_bench.h"
#include "fast_fixture.h"
#include "log/logs.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

const std::string Warning = "\tIf this doesn't lock up, the test may need to be re-run...";
const std::string Description =
    "Test 0 => Test board writing to reference board (1MHz clock source).";
// 32 s of the station's clock in one second: long enough for the worker that does finish to be
// seen finished on a busy machine, short enough for a test.
constexpr double LockUpSpeed = 32.0;

Lines lockUpBlock(const std::string& first) {
    return {first, "", "PLEASE UNPLUG. The test can't continue.", "",
            "If this happens too many times, you'll also need to close and rerun this test, or "
            "it'll crash/lock up/etc."};
}

Lines allClosed() {
    Lines calls;
    for (int index = 0; index < 32; ++index) {
        calls.push_back("VESKOR_CloseDevice(" + std::to_string(index) + ")");
    }
    return calls;
}

Lines closeCalls() {
    Lines calls;
    for (const auto& line : TraceOf("VESKOR_CloseDevice(")) {
        calls.push_back(line.substr(0, line.find(" =")));
    }
    return calls;
}

bool traced(const std::string& prefix) {
    return !TraceOf(prefix).empty();
}

struct LockUpCase {
    const char* name;
    Lines faults;
    // The call with which the worker that does finish shows it is done; empty when both hang. The
    // clock speeds up only then, so that worker is never taken for a hung one.
    std::string finishingCall;
    Lines writerLines;
    Lines readerLines;
    std::string lockUpLine;
    // What the abandoned workers post once the close of every device has freed their transfers.
    Lines laterLines;
    size_t readerTransfers;
};

void PrintTo(const LockUpCase& c, std::ostream* os) {
    *os << c.name;
}

class LockUpTest : public FastTest, public ::testing::WithParamInterface<LockUpCase> {};

TEST_P(LockUpTest, FailsTheRunClosesEveryDeviceAndAbandonsTheHungWorkers) {
    const LockUpCase& c = GetParam();
    Lines faults = c.faults;
    faults.push_back(SteadyReads(RefSlot));
    StartFast(PairWith(faults));
    ClockChange speedUp(
        {{[&] { return c.finishingCall.empty() || traced(c.finishingCall); }, LockUpSpeed}});
    RunTest(0);

    const Lines log = ResultLines();
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ(Slice(log, 0, 3), (Lines{"Fast DIO: FAIL", "FAIL", Description}));
    const size_t block = log.size() - 5;
    ExpectLines(Slice(log, block), lockUpBlock(c.lockUpLine), "lock-up block");
    const Posted posted = SplitPosted(Slice(log, DescriptionRow + 1, block));
    ExpectLines(posted.writer, c.writerLines, "writer");
    ExpectLines(posted.reader, c.readerLines, "reader");
    ExpectLines(posted.window, {Warning}, "warnings");
    EXPECT_EQ(run.Result, SequenceResult::Failed);
    ExpectLines(closeCalls(), allClosed(), "closes");

    // The run lets go of its buffers; the abandoned workers keep them until they have ended.
    const std::weak_ptr<StreamBuffers> held = buffers;
    buffers.reset();
    EXPECT_FALSE(held.expired());
    AwaitAbandoned();
    EXPECT_TRUE(held.expired());
    ExpectLines(Slice(ResultLines(), log.size()), c.laterLines, "lines after the verdict");
    // A reader that was asked to stop makes no transfer after the one it hung in.
    EXPECT_EQ(TraceOf("DIO_StreamFrame(0,").size(), c.readerTransfers);
}

const Lines FourWholeFrames = [] {
    Lines lines;
    for (int frame = 0; frame < 4; ++frame) {
        const Lines whole = WholeFrame(frame, "REFERENCE board");
        lines.insert(lines.end(), whole.begin(), whole.end());
    }
    return lines;
}();

INSTANTIATE_TEST_SUITE_P(
    Hangs, LockUpTest,
    ::testing::Values(
        LockUpCase{"Read",
                   {R"({"board": 0, "hang": "read"})"},
                   "DIO_StreamClose(1)",
                   {"    Successfully wrote 8192 to board under test."},
                   {"  for iReadFrame := 0 to 3 do begin: loop= 0"},
                   "DIO read thread locked up on REFERENCE board.",
                   {},
                   1},
        LockUpCase{"Write",
                   {R"({"board": 1, "hang": "write"})"},
                   "DIO_StreamClose(0)",
                   {},
                   FourWholeFrames,
                   "DIO write thread locked up on board under test.",
                   {"  Error 995 writing frame to board under test."},
                   4},
        LockUpCase{"Both",
                   {R"({"board": 0, "hang": "read"})", R"({"board": 1, "hang": "write"})"},
                   "",
                   {},
                   {"  for iReadFrame := 0 to 3 do begin: loop= 0"},
                   "Both DIO threads locked up.",
                   {"  Error 995 writing frame to board under test."},
                   1},
        // The writer fails at once, so the reader waits for words that never come.
        LockUpCase{"WriteError",
                   {R"({"board": 1, "call": "DIO_StreamFrame", "code": 1617, "nth": 1})"},
                   "DIO_StreamClose(1)",
                   {"  Error 1617 writing frame to board under test."},
                   {"  for iReadFrame := 0 to 3 do begin: loop= 0"},
                   "DIO read thread locked up on REFERENCE board.",
                   {},
                   1}),
    [](const auto& tested) { return std::string(tested.param.name); });

// A test that takes between 4 and 32 s warns once, at the time it was slow, and is judged as usual.
TEST_F(FastTest, ASlowTestWarnsOnceAndIsJudgedAsUsual) {
    StartFast(PairWith({R"({"board": 1, "delay_ms": 2000})"}));
    // Once the writer is inside its delayed transfer the clock runs ten times faster until the
    // warning is due, then at its own pace again, so the writer's remaining time stays far below
    // the 32 s limit. Ten times, not more: the window thread may stall for a good part of a second
    // on a busy machine (or in a sanitizer's report), and the limit must not come meanwhile.
    int64_t writing = 0;  // written and read only on the clock's thread
    ClockChange clock(
        {{[&] {
              if (VeskorBench_PendingTransfers(UutSlot) == 0) {
                  return false;
              }
              writing = QueryPerformanceCounter();
              return true;
          },
          10.0},
         {[&] { return QueryPerformanceCounter() - writing > 9 * PerfFrequency / 2; }, 1.0}});
    RunTest(0);

    const Lines log = ResultLines();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(Slice(log, 0, 3), (Lines{"Fast DIO: ", "PASS", Description}));
    EXPECT_EQ(std::count(log.begin(), log.end(), Warning), 1);
    const auto warning = std::find(log.begin(), log.end(), Warning);
    const auto written =
        std::find(log.begin(), log.end(), "    Successfully wrote 8192 to board under test.");
    EXPECT_LT(warning, written) << "the warning belongs where the test became slow";
    EXPECT_FALSE(run.PhaseFailed);
    EXPECT_EQ(run.Result, SequenceResult::Running);
}

// A worker whose transfer the closing of every device cannot free stays blocked after its run:
// the run's buffers, the window and the worker's later lines must all be safe without it.
TEST_F(FastTest, AWorkerStillBlockedAfterTheRunOutlivesItAndEndsCleanly) {
    StartFast(PairWith({SteadyReads(RefSlot), R"({"board": 1, "hang": "write"})",
                        R"({"board": 1, "call": "VESKOR_CloseDevice", "code": 31, "from": 1})"}));
    ClockChange speedUp({{[] { return traced("DIO_StreamClose(0)"); }, LockUpSpeed}});
    RunTest(0);

    const Lines log = ResultLines();
    ASSERT_GE(log.size(), 5u);
    ExpectLines(Slice(log, log.size() - 5),
                lockUpBlock("DIO write thread locked up on board under test."), "lock-up block");
    const std::weak_ptr<StreamBuffers> held = buffers;
    buffers.reset();
    EXPECT_EQ(VeskorBench_PendingTransfers(UutSlot), 1u) << "the writer's transfer was freed";
    EXPECT_EQ(ReapAbandonedThreads(std::chrono::milliseconds(0)), 1);
    EXPECT_FALSE(held.expired());

    // The window goes first; then the board is pulled, the transfer returns and the writer posts
    // its error line to a log queue that no window reads any more.
    form.reset();
    ASSERT_EQ(VeskorBench_Unplug(UutSlot), 0);
    EXPECT_EQ(ReapAbandonedThreads(std::chrono::seconds(60)), 0);
    EXPECT_TRUE(held.expired());
}

// A worker given up by one run must not reach into the next: once the lock-up has closed every
// device it makes no device call (the board may by then hold the next run's stream), and its late
// lines never enter a result log cleared since (the next run's, or the operator's next view).
TEST_F(FastTest, AGivenUpWorkerLeavesTheNextRunAlone) {
    StartFast(PairWith({SteadyReads(RefSlot), R"({"board": 1, "hang": "write"})",
                        R"({"board": 1, "call": "VESKOR_CloseDevice", "code": 31, "from": 1})"}));
    ClockChange speedUp({{[] { return traced("DIO_StreamClose(0)"); }, LockUpSpeed}});
    RunTest(0);
    ASSERT_EQ(VeskorBench_PendingTransfers(UutSlot), 1u) << "the writer's transfer was freed";

    // The next run begins with a cleared log. Then the board is pulled, which frees the old
    // transfer: the writer ends without closing a stream that is no longer its own.
    ClearResultLog();
    ClearTrace();
    LogLine("Overall: ");
    ASSERT_EQ(VeskorBench_Unplug(UutSlot), 0);
    AwaitAbandoned();

    EXPECT_EQ(ResultLines(), Lines{"Overall: "});
    // The trace holds a call when it returns: the transfer it hung in, and nothing after it.
    EXPECT_EQ(TraceOfBoard(UutSlot), Lines{"DIO_StreamFrame(1, 4096) = 1617"});
}

}  // namespace
