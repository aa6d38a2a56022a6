// The rules the display applies between boards, without a window: when boards failing alike point
// at the station's own cable or REFERENCE board, and what a serial's past says before its run.
#include <gtest/gtest.h>

#include "display/fixture_watch.h"
#include "display/retest_policy.h"

namespace {

// One run as feed replays it. Left alone, the defaults give a failed sweep with fault "short", no
// suspect lines and no serial; the helpers below change only what a case needs.
struct Outcome {
    RunResult verdict = RunResult::Fail;
    std::vector<int> bits;  // suspect lines of the diagnosis
    std::string fault = "short";
    std::string firstFailed = "sweep";  // "sweep" or "config"
    bool lockedUp = false;
    bool unplugged = false;
    std::string serial;
};

// The verdict stays at its default, Fail. An empty list means a failure whose diagnosis names no
// line.
Outcome fail(std::vector<int> bits, std::string fault = "short") {
    Outcome o;
    o.bits = std::move(bits);
    o.fault = std::move(fault);
    return o;
}

Outcome of(std::string serial, Outcome o) {
    o.serial = std::move(serial);
    return o;
}

Outcome with(Outcome o, RunResult verdict, bool lockedUp, bool unplugged) {
    o.verdict = verdict;
    o.lockedUp = lockedUp;
    o.unplugged = unplugged;
    return o;
}

// Plays one run in the order start, phase, end. The number n becomes the run id and, when the
// outcome has no serial, the serial too: run 3 is "run-3" on board "SN-3". Each call on a watch
// therefore needs its own n, or two boards would look like one.
void feed(FixtureWatch& watch, const Outcome& o, int n) {
    RunStart start;
    start.RunId = "run-" + std::to_string(n);
    start.Serial = o.serial.empty() ? "SN-" + std::to_string(n) : o.serial;
    watch.RunStarted(start);
    PhaseEnd phase;
    phase.Kind = o.firstFailed == "config" ? PhaseKind::BasicConfig : PhaseKind::SweepWriteABC;
    // Every verdict but Pass gets a failing phase, a station fault included, so the station fault
    // case shows that a failed phase alone does not make a board failure.
    phase.Verdict = o.verdict == RunResult::Pass ? PhaseVerdict::Pass : PhaseVerdict::Fail;
    phase.UutDisconnected = o.unplugged;
    watch.PhaseEnded(phase);
    RunEnd end;
    end.Verdict = o.verdict;
    end.LockedUp = o.lockedUp;
    for (int bit : o.bits) {
        end.Diagnosis.push_back({bit, -1, o.fault, "both boards or the cable"});
    }
    watch.RunEnded(end);
}

// An empty reason also stands for "not suspect", so a case cannot expect suspicion without its
// text.
struct WatchCase {
    const char* name;
    std::vector<Outcome> runs;
    std::string reason;               // "" when the fixture is not suspect
    std::vector<std::string> marked;  // the runs the record marks
};

// Defined before WatchCases because the table copies it, and objects in one source file are
// initialized in order of definition.
const Outcome Pass = with(fail({}), RunResult::Pass, false, false);

const WatchCase WatchCases[] = {
    {"ThreeOnTheSameLine",
     {fail({3, 4}), fail({3}), fail({3, 9})},
     "3 boards in a row failed on port A line 3 (bit 3)",
     {"run-0", "run-1", "run-2"}},
    {"ThreeTheSameWayOnDifferentLines",
     {fail({1}, "stuck low"), fail({7}, "stuck low"), fail({20}, "stuck low")},
     "3 boards in a row failed the same way (Write ABC, Read D, stuck low)",
     {"run-0", "run-1", "run-2"}},
    {"APassEndsTheStreak", {fail({3}), fail({3}), Pass, fail({3})}, "", {}},
    {"DifferentFaultsAreBoardFaults",
     {fail({3}, "stuck low"), fail({9}, "stuck high"), fail({3}, "open")},
     "",
     {}},
    {"AnOlderUnlikeFailureIsNotMarked",
     {fail({12}, "open"), fail({3}), fail({3}), fail({3})},
     "3 boards in a row failed on port A line 3 (bit 3)",
     {"run-1", "run-2", "run-3"}},
    {"LockUpsAndUnplugsAreStationEventsNotFailures",
     {fail({3}), with(fail({}), RunResult::Fail, true, false),
      with(fail({3}), RunResult::Fail, false, true), fail({3})},
     "",
     {}},
    {"OneBoardRetestedIsOneBoard",
     {of("SN-9", fail({3})), of("SN-9", fail({3})), of("SN-9", fail({3})), fail({3})},
     "",
     {}},
    {"AStationFaultIsNoBoardFailure",
     {fail({3}), with(fail({3}), RunResult::StationFault, false, false), fail({3}), fail({3})},
     "3 boards in a row failed on port A line 3 (bit 3)",
     {"run-0", "run-2", "run-3"}},
};

class FixtureWatchTest : public ::testing::TestWithParam<WatchCase> {};

TEST_P(FixtureWatchTest, SuspectsTheFixtureOnlyForBoardsFailingAlike) {
    const WatchCase& c = GetParam();
    FixtureWatch watch(3);
    for (size_t k = 0; k < c.runs.size(); ++k) {
        // The index becomes the run id, which is why the marked lists name runs by their place in
        // the table.
        feed(watch, c.runs[k], static_cast<int>(k));
    }
    EXPECT_EQ(watch.Suspect(), !c.reason.empty());
    EXPECT_EQ(watch.Reason(), c.reason);
    // Taking the runs also empties the list, so this comparison has to come before the check for
    // an empty second result.
    EXPECT_EQ(watch.TakeSuspectRuns(), c.marked);
    EXPECT_TRUE(watch.TakeSuspectRuns().empty()) << "each run is handed out once";
}

// GoogleTest builds test names from this text, so each name in the table must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Streaks, FixtureWatchTest, ::testing::ValuesIn(WatchCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(FixtureWatch, ConfirmationStartsTheCountOver) {
    FixtureWatch watch(2);
    feed(watch, fail({5}), 0);
    feed(watch, fail({5}), 1);
    ASSERT_TRUE(watch.Suspect());
    // Runs 0 and 1 are deliberately not taken before this call. The final check expects only run-2
    // and run-3, so confirming must drop the earlier runs as well as the count.
    watch.Confirmed();
    EXPECT_FALSE(watch.Suspect());
    feed(watch, fail({5}), 2);
    EXPECT_FALSE(watch.Suspect());
    feed(watch, fail({5}), 3);
    EXPECT_TRUE(watch.Suspect());
    EXPECT_EQ(watch.TakeSuspectRuns(), (std::vector<std::string>{"run-2", "run-3"}));
}

struct AdviceCase {
    const char* name;
    SerialPast past;
    RetestAdvice::Kind kind;
    int attempt;
    bool confirm;
    std::string text;
};

// The expected attempt is the first number of the past plus one: {2, 1, true, ...} gives attempt
// 3. Three failures reach the limit of 3 and turn a retest into a repair. Where the last value is
// left out, the text says nothing about which record was read.
const AdviceCase AdviceCases[] = {
    {"NeverTested", {0, 0, false, "", ""}, RetestAdvice::Kind::FirstRun, 1, false, ""},
    {"FailedOnce",
     {1, 1, false, "", ""},
     RetestAdvice::Kind::Retest,
     2,
     false,
     "Retest of PL-7: attempt 2 (failed 1 of 1 before)."},
    {"FailedUpToTheLimit",
     {3, 3, false, "", ""},
     RetestAdvice::Kind::SendToRepair,
     4,
     true,
     "PL-7 failed 3 times: send the board to repair."},
    {"AlreadyPassed",
     {2, 1, true, "2026-12-16 09:12:03 CET", "line-1"},
     RetestAdvice::Kind::AlreadyPassed,
     3,
     true,
     "PL-7 already passed on line-1 at 2026-12-16 09:12:03 CET. Check the label; test it again "
     "only on purpose."},
    // With a line's store, the advice says which record it read.
    {"PassedAtAnotherStation",
     {1, 0, true, "2026-12-16 09:12:03 CET", "line-2", SerialPast::From::Line},
     RetestAdvice::Kind::AlreadyPassed,
     2,
     true,
     "PL-7 already passed on line-2 at 2026-12-16 09:12:03 CET. Check the label; test it again "
     "only on purpose. From the line's record."},
    {"NeverTestedOnTheLine",
     {0, 0, false, "", "", SerialPast::From::Line},
     RetestAdvice::Kind::FirstRun,
     1,
     false,
     ""},
    {"FailedOnceWithoutTheLine",
     {1, 1, false, "", "", SerialPast::From::StationWithoutLine},
     RetestAdvice::Kind::Retest,
     2,
     false,
     "Retest of PL-7: attempt 2 (failed 1 of 1 before). From this station's record only: the "
     "line's did not answer."},
    {"NeverTestedWithoutTheLine",
     {0, 0, false, "", "", SerialPast::From::StationWithoutLine},
     RetestAdvice::Kind::FirstRun,
     1,
     false,
     "No earlier test of PL-7 on this station; the line's record did not answer."},
};

class RetestAdviceTest : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(RetestAdviceTest, SaysWhatThePastOfTheSerialMeans) {
    const AdviceCase& c = GetParam();
    // The limit of 3 and the serial are fixed here, so the texts in the table must name PL-7 and
    // the repair case needs three failures.
    const RetestAdvice advice = AdviseRetest("PL-7", c.past, 3);
    EXPECT_EQ(advice.Verdict, c.kind);
    EXPECT_EQ(advice.Attempt, c.attempt);
    EXPECT_EQ(advice.NeedsConfirmation, c.confirm);
    EXPECT_EQ(advice.Text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Serials, RetestAdviceTest, ::testing::ValuesIn(AdviceCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
