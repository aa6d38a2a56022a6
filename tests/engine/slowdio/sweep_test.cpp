// The two slow DIO sweeps end to end on the bench. The expected lines follow from the bench's
// line model: in the first sweep the board under test drives ports A-C and reads them back while
// the reference board receives them, and the reference board drives port D; the second sweep
// swaps the roles. ReceivedWord is each port as its receiver sees it, DrivenWord as its driver
// reads back its own pins, so a receiver fault shows in both sweeps: as what the faulty board
// receives in one, and as what it reads back from its own outputs in the other.
#include <string>
#include <vector>

#include "engine/slow_dio.h"
#include "slow_dio_fixture.h"

namespace {

struct SweepCase {
    const char* name;
    const char* faults;
    SequenceResult result;
    Lines lines;
};

void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << c.name;
}

const SweepCase SweepCases[] = {
    {"HealthyBoards",
     "",
     SequenceResult::Running,
     {"", "Slow DIO", "Write ABC, Read D: PASS", "Write D, Read ABC: PASS"}},
    // Port A bit 0 of the board under test always reads 1. First sweep: its read-back of its own
    // output is high while the reference board sees the line low (step 0, again at step 2).
    // Second sweep: it receives the line high while the reference board drives it low.
    {"BoardUnderTestReceiverStuckHigh",
     R"({"board": 1, "stuck_high": "0x00000001"})",
     SequenceResult::Failed,
     {"", "Slow DIO", "Write ABC, Read D: FAIL", "Mismatch: 00000000 XOR 00000001 = 00000001",
      "More mismatches...", "Bits that may be stuck low: 00000001", "Write D, Read ABC: FAIL",
      "Mismatch: 00000001 XOR 00000000 = 00000001", "More mismatches...",
      "Bits that may be stuck high: 00000001"}},
    // Port C bit 0 of the reference board always reads 0: first wrong at step 1 (0x01010101), again
    // at step 3. First sweep: the reference board receives it low. Second: it reads back its own
    // high output low.
    {"ReferenceReceiverStuckLow",
     R"({"board": 0, "stuck_low": "0x00010000"})",
     SequenceResult::Failed,
     {"", "Slow DIO", "Write ABC, Read D: FAIL", "Mismatch: 01000101 XOR 01010101 = 00010000",
      "More mismatches...", "Bits that may be stuck low: 00010000", "Write D, Read ABC: FAIL",
      "Mismatch: 01010101 XOR 01000101 = 00010000", "More mismatches...",
      "Bits that may be stuck high: 00010000"}},
    // Port D bit 1 does not reach the receiver, which sees its pull-up: high while driven low, in
    // either direction (steps 0 and 1 already).
    {"OpenCableLineOnPortD",
     R"({"cable_open": "0x02000000"})",
     SequenceResult::Failed,
     {"", "Slow DIO", "Write ABC, Read D: FAIL", "Mismatch: 02000000 XOR 00000000 = 02000000",
      "More mismatches...", "Bits that may be stuck high: 02000000", "Write D, Read ABC: FAIL",
      "Mismatch: 02000000 XOR 00000000 = 02000000", "More mismatches...",
      "Bits that may be stuck high: 02000000"}},
    // Port B bit 0 of the board under test reads inverted: wrong at every step, high or low as the
    // word goes, so it is neither stuck high nor stuck low.
    {"InvertedBit",
     R"({"board": 1, "invert": "0x00000100"})",
     SequenceResult::Failed,
     {"", "Slow DIO", "Write ABC, Read D: FAIL", "Mismatch: 00000000 XOR 00000100 = 00000100",
      "More mismatches...", "Bits with more complex errors: 00000100", "Write D, Read ABC: FAIL",
      "Mismatch: 00000100 XOR 00000000 = 00000100", "More mismatches...",
      "Bits with more complex errors: 00000100"}},
    // The board under test's read of step 255 (0xFFFFFFFF) fails and leaves 0: ports A-C read
    // back low, port D received low. The one mismatching step has no "More mismatches...".
    {"SingleMismatchingStep",
     R"({"board": 1, "call": "DIO_ReadAll", "code": 31, "nth": 256})",
     SequenceResult::Failed,
     {"", "Slow DIO", "Write ABC, Read D: FAIL", "Error 31 reading board under test DIO.",
      "Mismatch: 00FFFFFF XOR FF000000 = FFFFFFFF", "Bits that may be stuck high: 00FFFFFF",
      "Bits that may be stuck low: FF000000", "Write D, Read ABC: PASS"}},
    // The board under test refuses its first-sweep configuration and stays tristated: ports A-C
    // float high for both boards alike, so nothing mismatches, but the sweep fails.
    {"ConfigurationFailsAtSweepStart",
     R"({"board": 1, "call": "DIO_ConfigureEx", "code": 31, "nth": 1})",
     SequenceResult::Failed,
     {"", "Slow DIO", "Write ABC, Read D: FAIL", "Error 31 configuring board under test(7).",
      "Write D, Read ABC: PASS"}},
    {"TristateFailsAtSweepEnd",
     R"({"board": 0, "call": "DIO_ConfigureEx", "code": 7, "nth": 4})",
     SequenceResult::Failed,
     {"", "Slow DIO", "Write ABC, Read D: PASS", "Write D, Read ABC: FAIL",
      "Error 7 tristating REFERENCE board."}},
};

// Faults that both boards see alike: the receiver and the driver's read-back agree, so only the
// word that was written shows them. Both sweeps read such a line the same way.
const SweepCase BothBoardsCases[] = {
    // Port A bit 0 and port D bit 0, driven by different boards in both sweeps, pull each other
    // low. Steps 0-255 write equal bytes; step 257 (00000001) is the first to part them, and
    // step 289 (FFFFFFFE) leaves port D bit 0 high alone.
    {"ShortAcrossDrivers",
     R"({"cable_short": ["0x00000001", "0x01000000"]})",
     SequenceResult::Failed,
     {"", "Slow DIO", "Write ABC, Read D: FAIL",
      "Both boards wrong: wrote 00000001, read 00000000, bits 00000001",
      "More words wrong on both boards...", "Bits wrong on both boards: 01000001",
      "Write D, Read ABC: FAIL", "Both boards wrong: wrote 00000001, read 00000000, bits 00000001",
      "More words wrong on both boards...", "Bits wrong on both boards: 01000001"}},
    // A solder bridge between port C lines 0 and 1: step 1 has line 0 high alone, step 2 line 1.
    {"ShortWithinPortC",
     R"({"cable_short": ["0x00010000", "0x00020000"]})",
     SequenceResult::Failed,
     {"", "Slow DIO", "Write ABC, Read D: FAIL",
      "Both boards wrong: wrote 01010101, read 01000101, bits 00010000",
      "More words wrong on both boards...", "Bits wrong on both boards: 00030000",
      "Write D, Read ABC: FAIL", "Both boards wrong: wrote 01010101, read 01000101, bits 00010000",
      "More words wrong on both boards...", "Bits wrong on both boards: 00030000"}},
    // Port D line 7 stuck high on both boards, as a cable line shorted to the supply: wrong at
    // step 0 already.
    {"SameLineStuckHighOnBoth",
     R"({"board": 0, "stuck_high": "0x80000000"}, {"board": 1, "stuck_high": "0x80000000"})",
     SequenceResult::Failed,
     {"", "Slow DIO", "Write ABC, Read D: FAIL",
      "Both boards wrong: wrote 00000000, read 80000000, bits 80000000",
      "More words wrong on both boards...", "Bits wrong on both boards: 80000000",
      "Write D, Read ABC: FAIL", "Both boards wrong: wrote 00000000, read 80000000, bits 80000000",
      "More words wrong on both boards...", "Bits wrong on both boards: 80000000"}},
    // Port C line 3 stuck low on both boards: first written high at step 8.
    {"SameLineStuckLowOnBoth",
     R"({"board": 0, "stuck_low": "0x00080000"}, {"board": 1, "stuck_low": "0x00080000"})",
     SequenceResult::Failed,
     {"", "Slow DIO", "Write ABC, Read D: FAIL",
      "Both boards wrong: wrote 08080808, read 08000808, bits 00080000",
      "More words wrong on both boards...", "Bits wrong on both boards: 00080000",
      "Write D, Read ABC: FAIL", "Both boards wrong: wrote 08080808, read 08000808, bits 00080000",
      "More words wrong on both boards...", "Bits wrong on both boards: 00080000"}},
};

class SweepTest : public SlowDioTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(SweepTest, LogsEachSweepOnItsOwn) {
    const SweepCase& c = GetParam();
    StartPair(DefaultPairWith(c.faults));

    EXPECT_TRUE(RunSlowDio(run));

    EXPECT_EQ(ResultLines(), c.lines);
    EXPECT_EQ(run.Result, c.result);
    // Every step of both sweeps runs whatever failed: two writes and two reads per step.
    EXPECT_EQ(TraceOf("DIO_WriteAll(").size(), 2u * 2 * 320);
    EXPECT_EQ(TraceOf("DIO_ReadAll(").size(), 2u * 2 * 320);
}

INSTANTIATE_TEST_SUITE_P(Bench, SweepTest, ::testing::ValuesIn(SweepCases),
                         [](const auto& p) { return std::string(p.param.name); });
INSTANTIATE_TEST_SUITE_P(BothBoards, SweepTest, ::testing::ValuesIn(BothBoardsCases),
                         [](const auto& p) { return std::string(p.param.name); });

// What each sweep tells its listeners: each board's readings against the written word, which the
// stuck-bit labels cannot give (a board under test that reads a line low and a reference board
// that reads it high get the same labels).
struct Judged {
    uint32_t stuckHigh, stuckLow;
    uint32_t uutHigh, uutLow, refHigh, refLow;
    uint32_t bothWrong;
    int32_t steps;
};

struct EvidenceCase {
    const char* name;
    const char* faults;
    Judged first, second;
};

void PrintTo(const EvidenceCase& c, std::ostream* os) {
    *os << c.name;
}

const EvidenceCase EvidenceCases[] = {
    {"BoardUnderTestStuckLow",
     R"({"board": 1, "stuck_low": "0x00000004"})",
     {4, 0, 0, 4, 0, 0, 0, 320},
     {0, 4, 0, 4, 0, 0, 0, 320}},
    {"ReferenceStuckHigh",
     R"({"board": 0, "stuck_high": "0x00000004"})",
     {4, 0, 0, 0, 4, 0, 0, 320},
     {0, 4, 0, 0, 4, 0, 0, 320}},
    // Each board reads its own drive and, as the receiver, the pull-up.
    {"OpenLine",
     R"({"cable_open": "0x00000001"})",
     {1, 0, 0, 0, 1, 0, 0, 320},
     {1, 0, 1, 0, 0, 0, 0, 320}},
    {"StuckLowOnBoth",
     R"({"board": 0, "stuck_low": "0x00000004"}, {"board": 1, "stuck_low": "0x00000004"})",
     {0, 0, 0, 4, 0, 4, 4, 320},
     {0, 0, 0, 4, 0, 4, 4, 320}},
    // The step whose read failed is not judged: its word is not what the board read.
    {"FailedReadIsNotJudged",
     R"({"board": 1, "call": "DIO_ReadAll", "code": 31, "nth": 256})",
     {0x00FFFFFF, 0xFF000000, 0, 0, 0, 0, 0, 319},
     {0, 0, 0, 0, 0, 0, 0, 320}},
    // The board under test stays tristated: nothing it was given is driven, nothing is judged.
    {"FailedConfigurationJudgesNoStep",
     R"({"board": 1, "call": "DIO_ConfigureEx", "code": 31, "nth": 1})",
     {0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 320}},
};

class SweepEvidenceTest : public SlowDioTest,
                          public ::testing::WithParamInterface<EvidenceCase>,
                          public RunObserver {
  public:
    void PhaseEnded(const PhaseEnd& phase) override { sweeps.push_back(*phase.Sweep); }
    std::vector<SweepEvidence> sweeps;
};

TEST_P(SweepEvidenceTest, JudgesEachBoardAgainstTheWrittenWord) {
    const EvidenceCase& c = GetParam();
    StartPair(DefaultPairWith(c.faults));
    run.Events = this;
    ASSERT_TRUE(RunSlowDio(run));

    ASSERT_EQ(sweeps.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        const Judged& want = k == 0 ? c.first : c.second;
        const SweepEvidence& got = sweeps[k];
        SCOPED_TRACE(k == 0 ? "first sweep" : "second sweep");
        EXPECT_EQ(got.StuckHigh, want.stuckHigh);
        EXPECT_EQ(got.StuckLow, want.stuckLow);
        EXPECT_EQ(got.UutReadHigh, want.uutHigh);
        EXPECT_EQ(got.UutReadLow, want.uutLow);
        EXPECT_EQ(got.RefReadHigh, want.refHigh);
        EXPECT_EQ(got.RefReadLow, want.refLow);
        EXPECT_EQ(got.BothWrong, want.bothWrong);
        EXPECT_EQ(got.StepsChecked, want.steps);
    }
}

INSTANTIATE_TEST_SUITE_P(Bench, SweepEvidenceTest, ::testing::ValuesIn(EvidenceCases),
                         [](const auto& p) { return std::string(p.param.name); });

using SweepCallsTest = SlowDioTest;

TEST_F(SweepCallsTest, EachSweepConfiguresDrivesReadsAndTristatesInOrder) {
    StartPair("default");
    ASSERT_TRUE(RunSlowDio(run));

    const Lines trace = Trace();
    ASSERT_EQ(trace.size(), 2u * (2 + 4 * 320 + 2));
    const size_t second = trace.size() / 2;
    EXPECT_EQ(
        Lines(trace.begin(), trace.begin() + 10),
        (Lines{"DIO_ConfigureEx(1, 0x7, 0xFFFFFFFF, 0x0) = 0",
               "DIO_ConfigureEx(0, 0x8, 0xFFFFFFFF, 0x0) = 0", "DIO_WriteAll(1, 0x00000000) = 0",
               "DIO_WriteAll(0, 0x00000000) = 0", "DIO_ReadAll(1) = 0", "DIO_ReadAll(0) = 0",
               "DIO_WriteAll(1, 0x01010101) = 0", "DIO_WriteAll(0, 0x01010101) = 0",
               "DIO_ReadAll(1) = 0", "DIO_ReadAll(0) = 0"}));
    EXPECT_EQ(
        Lines(trace.begin() + second - 6, trace.begin() + second + 6),
        (Lines{"DIO_WriteAll(1, 0x80000000) = 0", "DIO_WriteAll(0, 0x80000000) = 0",
               "DIO_ReadAll(1) = 0", "DIO_ReadAll(0) = 0",
               "DIO_ConfigureEx(0, 0x4, 0xFFFFFFFF, 0xFF) = 0",
               "DIO_ConfigureEx(1, 0x8, 0xFFFFFFFF, 0xFF) = 0",
               "DIO_ConfigureEx(1, 0x8, 0xFFFFFFFF, 0x0) = 0",
               "DIO_ConfigureEx(0, 0x7, 0xFFFFFFFF, 0x0) = 0", "DIO_WriteAll(0, 0x00000000) = 0",
               "DIO_WriteAll(1, 0x00000000) = 0", "DIO_ReadAll(0) = 0", "DIO_ReadAll(1) = 0"}));
    EXPECT_EQ(Lines(trace.end() - 2, trace.end()),
              (Lines{"DIO_ConfigureEx(0, 0x4, 0xFFFFFFFF, 0xFF) = 0",
                     "DIO_ConfigureEx(1, 0x8, 0xFFFFFFFF, 0xFF) = 0"}));
}

struct DisconnectionCase {
    const char* name;
    const char* faults;
    Lines lines;
    // The last calls of the sequence: nothing may follow the interrupted step.
    Lines lastCalls;
};

void PrintTo(const DisconnectionCase& c, std::ostream* os) {
    *os << c.name;
}

const DisconnectionCase DisconnectionCases[] = {
    // Step 5 of the first sweep: the board under test's write is refused, so it still drives step
    // 4's word on ports A-C; the reference board's read fails as well, which makes the step's
    // comparison show in the log.
    {"RemovedCodeOnFirstWriteOfStep",
     R"({"board": 1, "call": "DIO_WriteAll", "code": 1617, "nth": 6},
        {"board": 0, "call": "DIO_ReadAll", "code": 31, "nth": 6})",
     {"", "Slow DIO", "Write ABC, Read D: FAIL", "Error 1617 writing board under test DIO.",
      "Error 31 reading REFERENCE board DIO.", "Mismatch: 05000000 XOR 00040404 = 05040404", "",
      "DISCONNECTION:", "Board under test disconnected.", "Aborting test."},
     {"DIO_WriteAll(1, 0x05050505) = 1617", "DIO_WriteAll(0, 0x05050505) = 0", "DIO_ReadAll(1) = 0",
      "DIO_ReadAll(0) = 31"}},
    // The reference board leaves at its read of step 9 of the first sweep, after the board under
    // test read the step's word.
    {"ReferenceUnplugged",
     R"({"board": 0, "unplug_at": "DIO_ReadAll", "nth": 10})",
     {"", "Slow DIO", "Write ABC, Read D: FAIL", "Error 1617 reading REFERENCE board DIO.",
      "Mismatch: 09000000 XOR 00090909 = 09090909", "",
      "DISCONNECTION:", "Reference board disconnected.", "Aborting test."},
     {"DIO_WriteAll(1, 0x09090909) = 0", "DIO_WriteAll(0, 0x09090909) = 0", "DIO_ReadAll(1) = 0",
      "DIO_ReadAll(0) = 1617"}},
    // The board under test leaves at its write of step 9 of the second sweep. The reference board,
    // alone on the cable, reads its own ports A-C and the pull-ups of port D.
    {"BoardUnderTestUnpluggedInSecondSweep",
     R"({"board": 1, "unplug_at": "DIO_WriteAll", "nth": 330})",
     {"", "Slow DIO", "Write ABC, Read D: PASS", "Write D, Read ABC: FAIL",
      "Error 1617 writing board under test DIO.", "Error 1617 reading board under test DIO.",
      "Mismatch: FF000000 XOR 00090909 = FF090909", "",
      "DISCONNECTION:", "Board under test disconnected.", "Aborting test."},
     {"DIO_WriteAll(0, 0x09090909) = 0", "DIO_WriteAll(1, 0x09090909) = 1617", "DIO_ReadAll(0) = 0",
      "DIO_ReadAll(1) = 1617"}},
};

class SweepDisconnectionTest : public SlowDioTest,
                               public ::testing::WithParamInterface<DisconnectionCase> {};

TEST_P(SweepDisconnectionTest, FinishesTheStepThenEndsTheSequence) {
    const DisconnectionCase& c = GetParam();
    StartPair(DefaultPairWith(c.faults));

    EXPECT_FALSE(RunSlowDio(run));

    EXPECT_EQ(ResultLines(), c.lines);
    EXPECT_EQ(run.Result, SequenceResult::Failed);
    const Lines trace = Trace();
    ASSERT_GE(trace.size(), c.lastCalls.size());
    EXPECT_EQ(Lines(trace.end() - static_cast<long>(c.lastCalls.size()), trace.end()), c.lastCalls);
}

INSTANTIATE_TEST_SUITE_P(Bench, SweepDisconnectionTest, ::testing::ValuesIn(DisconnectionCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
