// The diagnosis from evidence the bench's single faults do not give: a sweep that judged nothing,
// the streaming tests' stuck bits, more shorted lines than can be paired.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/diagnosis.h"

namespace {

PhaseEnd Sweep(PhaseKind kind, uint32_t uutLow, uint32_t refLow = 0, uint32_t bothWrong = 0,
               int32_t steps = 320) {
    PhaseEnd phase;
    phase.Kind = kind;
    phase.Verdict = uutLow | refLow | bothWrong ? PhaseVerdict::Fail : PhaseVerdict::Pass;
    phase.Sweep = SweepEvidence{};
    phase.Sweep->UutReadLow = uutLow;
    phase.Sweep->RefReadLow = refLow;
    phase.Sweep->BothWrong = bothWrong;
    phase.Sweep->UutReadOnes = phase.Sweep->RefReadOnes = 0xFFFFFFFF;
    phase.Sweep->StepsChecked = steps;
    return phase;
}

PhaseEnd Fast(int test, uint16_t stuckHigh, const char* lockedUp = "") {
    PhaseEnd phase;
    phase.Kind = PhaseKind::FastTest;
    phase.Test = test;
    phase.Verdict = stuckHigh != 0 ? PhaseVerdict::Fail : PhaseVerdict::Pass;
    phase.Fast = FastEvidence{};
    phase.Fast->StuckHigh = stuckHigh;
    phase.Fast->LockedUp = lockedUp;
    return phase;
}

const PhaseEnd CleanWriteABC = Sweep(PhaseKind::SweepWriteABC, 0);
const PhaseEnd CleanWriteD = Sweep(PhaseKind::SweepWriteD, 0);

struct EvidenceCase {
    const char* name;
    std::vector<PhaseEnd> phases;
    std::string suspects;
};

void PrintTo(const EvidenceCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Describe(const std::vector<SuspectLine>& suspects) {
    std::string text;
    for (const SuspectLine& line : suspects) {
        text += LineName(line.Bit) + (line.PairedBit >= 0 ? " + " + LineName(line.PairedBit) : "") +
                ": " + line.Fault + ", " + line.Where + "\n";
    }
    return text;
}

const EvidenceCase EvidenceCases[] = {
    // The second sweep's configuration failed: one sweep cannot tell a board's receiver from a
    // line that does not reach it.
    {"OneSweepJudged",
     {Sweep(PhaseKind::SweepWriteABC, 0x4), Sweep(PhaseKind::SweepWriteD, 0, 0, 0, 0)},
     "port A line 2 (bit 2): stuck low, cannot tell\n"},
    // Both boards read the line wrong, but never alike.
    {"BothWrongNeverAlike",
     {Sweep(PhaseKind::SweepWriteABC, 0x4, 0x4), CleanWriteD},
     "port A line 2 (bit 2): wrong, cannot tell\n"},
    {"ThreeShortedLinesEachNamed",
     {Sweep(PhaseKind::SweepWriteABC, 0x7, 0x7, 0x7), Sweep(PhaseKind::SweepWriteD, 0x7, 0x7, 0x7)},
     "port A line 0 (bit 0): short, both boards or the cable\n"
     "port A line 1 (bit 1): short, both boards or the cable\n"
     "port A line 2 (bit 2): short, both boards or the cable\n"},
    // Only the board under test's receivers saw port A line 3 high (test 2 streams to it); the
    // reference board read the same line right in test 0.
    {"StreamSeenByOneReader",
     {CleanWriteABC, CleanWriteD, Fast(0, 0), Fast(2, 0x8)},
     "port A line 3 (bit 3): stuck high, board under test\n"},
    {"StreamSeenByBothReaders",
     {CleanWriteABC, CleanWriteD, Fast(1, 0x100), Fast(3, 0x100)},
     "port B line 0 (bit 8): stuck high, both boards or the cable\n"},
    // The other direction did not run (a board under test that only receives).
    {"StreamOtherDirectionNotRun",
     {CleanWriteABC, CleanWriteD, Fast(3, 0x8)},
     "port A line 3 (bit 3): stuck high, cannot tell\n"},
    // A locked-up test's masks cover only what arrived; a line the sweeps named is not named
    // again.
    {"LockUpAndNamedLinesIgnored",
     {Sweep(PhaseKind::SweepWriteABC, 0x1), Sweep(PhaseKind::SweepWriteD, 0x1), Fast(0, 0),
      Fast(2, 0x1), Fast(3, 0x10, "read")},
     "port A line 0 (bit 0): stuck low, board under test\n"},
};

class DiagnoseEvidenceTest : public ::testing::TestWithParam<EvidenceCase> {};

TEST_P(DiagnoseEvidenceTest, NamesWhatTheEvidenceSupports) {
    EXPECT_EQ(Describe(Diagnose(GetParam().phases)), GetParam().suspects);
}

INSTANTIATE_TEST_SUITE_P(Evidence, DiagnoseEvidenceTest, ::testing::ValuesIn(EvidenceCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
