// What the operator display shows for each sequence of the station's run events: the tile, the
// steps with their states, and the next thing to do.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "display/display_model.h"
#include "display/shift_summary.h"

namespace {

using namespace std::chrono_literals;

// The default serial SN-1 is what the expected texts name ("Testing SN-1", "Board SN-1"), so
// changing it breaks those cases. An empty `tests` stands for a run without streaming tests.
RunStart started(std::vector<int> tests, bool single = false, std::string serial = "SN-1") {
    RunStart start;
    start.PlannedTests = std::move(tests);
    start.SingleTest = single;
    start.Serial = std::move(serial);
    return start;
}

// Sends a matching start and end, so the step is finished when this returns. A case that needs a
// step left running calls PhaseStarted itself. `test` stays -1 for phases that belong to no
// streaming test, and the fixed 1500 ms is the time that StepsKeepTheirTimes reads back.
void phase(DisplayModel& m, PhaseKind kind, PhaseVerdict verdict, int test = -1) {
    m.PhaseStarted({kind, test});
    PhaseEnd end;
    end.Kind = kind;
    end.Test = test;
    end.Verdict = verdict;
    end.Duration = 1500ms;
    m.PhaseEnded(end);
}

// The three phases that come before the streaming tests. Basic Config passes here whatever
// `sweeps` is, and both sweeps get the same verdict, so with Fail the first failed step is "Write
// ABC, Read D", the one the expected texts name.
void slowPhases(DisplayModel& m, PhaseVerdict sweeps = PhaseVerdict::Pass) {
    phase(m, PhaseKind::BasicConfig, PhaseVerdict::Pass);
    phase(m, PhaseKind::SweepWriteABC, sweeps);
    phase(m, PhaseKind::SweepWriteD, sweeps);
}

// The station fault's text is not a parameter; a case that needs it sets it on the returned value.
RunEnd ended(RunResult verdict, bool lockedUp = false, std::vector<SuspectLine> diagnosis = {}) {
    RunEnd end;
    end.Verdict = verdict;
    end.LockedUp = lockedUp;
    end.Diagnosis = std::move(diagnosis);
    return end;
}

// In order: the reference board is there, one board under test is there, more than one board under
// test is there. With several boards under test the second flag is false and the third true, as in
// MoreThanOneBoardUnderTest.
const BoardsSeen BothBoards{true, true, false};

// The steps as "name=state" joined by " | ".
std::string steps(const DisplayModel& m) {
    std::string text;
    for (const StepRow& row : m.Steps()) {
        if (!text.empty()) {
            text += " | ";
        }
        text += row.Name + "=" + StepStateName(row.State);
    }
    return text;
}

// One row of the table: `events` is replayed on a fresh model, then the rest is compared. `steps`
// must match as a whole, `next` need only occur somewhere in the text, and `large` is compared in
// each case, so leaving it out asserts normal type.
struct ModelCase {
    const char* name;
    std::function<void(DisplayModel&)> events;
    TileState tile;
    std::string steps;
    std::string next;  // a part of the next action's text
    bool large = false;
};

// These strings must stay above Cases: the table joins them while it is being initialised, and
// within one source file that happens in order of definition. Below it they would be read before
// they were constructed.
const std::string SlowPass = "Basic Config=pass | Write ABC, Read D=pass | Write D, Read ABC=pass";
const std::string SlowFail = "Basic Config=pass | Write ABC, Read D=fail | Write D, Read ABC=fail";
const std::string SlowWaiting =
    "Basic Config=waiting | Write ABC, Read D=waiting | Write D, Read ABC=waiting";
// An empty plan still gets a row of its own, and that row is "skipped" even before a run, while
// the other steps are "waiting".
const std::string NoTests = "Fast DIO: no streaming tests planned=skipped";

const ModelCase Cases[] = {
    {"ReadyShowsThePlannedTestsAndAsksForTheSerial",
     [](DisplayModel& m) {
         m.SetBoards(BothBoards);
         // Deliberately not in ascending order: the steps must follow the plan's order, not the
         // test numbers.
         m.SetPlannedTests({3, 1});
     },
     TileState::Ready,
     SlowWaiting + " | Fast DIO test 3=waiting | Fast DIO test 1=waiting | FIFO check=waiting",
     "Scan the serial number of the board under test (or press Enter)"},
    {"EmptyExecuteOrderIsSaidBeforeTheRun", [](DisplayModel& m) { m.SetBoards(BothBoards); },
     TileState::Ready, SlowWaiting + " | " + NoTests + " | FIFO check=waiting", "Scan the serial"},
    {"EmptyExecuteOrderIsSaidAfterAPass",
     [](DisplayModel& m) {
         m.RunStarted(started({}));
         slowPhases(m);
         phase(m, PhaseKind::FifoCheck, PhaseVerdict::Pass);
         m.RunEnded(ended(RunResult::Pass));
     },
     TileState::Pass, SlowPass + " | " + NoTests + " | FIFO check=pass",
     "PASS without any streaming test"},
    {"MidRunShowsTheRunningStep",
     [](DisplayModel& m) {
         m.RunStarted(started({0}));
         phase(m, PhaseKind::BasicConfig, PhaseVerdict::Pass);
         // A start without its end keeps this step at "running" and those after it at "waiting".
         m.PhaseStarted({PhaseKind::SweepWriteABC, -1});
     },
     TileState::Testing,
     "Basic Config=pass | Write ABC, Read D=running | Write D, Read ABC=waiting | Fast DIO test "
     "0=waiting | FIFO check=waiting",
     "Testing SN-1: leave the boards"},
    {"PassOfAFullRun",
     [](DisplayModel& m) {
         m.RunStarted(started({0, 2}));
         slowPhases(m);
         phase(m, PhaseKind::FastTest, PhaseVerdict::Pass, 0);
         phase(m, PhaseKind::FastTest, PhaseVerdict::Skipped, 2);
         // Neither the warning here nor the skipped test above spoils the result: the tile follows
         // the verdict of the run's end.
         phase(m, PhaseKind::FifoCheck, PhaseVerdict::Warning);
         m.RunEnded(ended(RunResult::Pass));
     },
     TileState::Pass,
     SlowPass + " | Fast DIO test 0=pass | Fast DIO test 2=skipped | FIFO check=warning",
     "PASS: put the board with the passed boards"},
    {"FailOnAStuckLineNamesTheLineAndTheBoard",
     [](DisplayModel& m) {
         m.RunStarted(started({0}));
         slowPhases(m, PhaseVerdict::Fail);
         m.RunEnded(ended(RunResult::Fail, false,
                          {{3, -1, "stuck high", "board under test"},
                           {9, 10, "short", "both boards or the cable"}}));
     },
     TileState::Fail,
     "Basic Config=pass | Write ABC, Read D=fail | Write D, Read ABC=fail | Fast DIO test "
     "0=skipped | FIFO check=skipped",
     "FAIL in Write ABC, Read D: put the board with the failed boards.\nSuspect port A line 3 (bit "
     "3) stuck high: "
     "board under test\nSuspect port B line 1 (bit 9) short with port B line 2 (bit 10): both "
     "boards or the cable"},
    {"FailWithoutSuspectsNamesTheFailedStep",
     [](DisplayModel& m) {
         m.RunStarted(started({}));
         phase(m, PhaseKind::BasicConfig, PhaseVerdict::Fail);
         // No suspects are passed, so the text can name no line and points to the result log
         // instead.
         m.RunEnded(ended(RunResult::Fail));
     },
     TileState::Fail,
     "Basic Config=fail | Write ABC, Read D=skipped | Write D, Read ABC=skipped | " + NoTests +
         " | FIFO check=skipped",
     "FAIL in Basic Config: put the board with the failed boards.\nThe result log says why."},
    {"UnplugDuringTheRunIsSaid",
     [](DisplayModel& m) {
         m.RunStarted(started({}));
         m.PhaseStarted({PhaseKind::BasicConfig, -1});
         // Built by hand because the `phase` helper has no way to set UutDisconnected. No
         // SetBoards call follows, so the unplug message can come from this flag alone.
         PhaseEnd end;
         end.Verdict = PhaseVerdict::Fail;
         end.UutDisconnected = true;
         m.PhaseEnded(end);
         m.RunEnded(ended(RunResult::Fail));
     },
     TileState::Fail,
     "Basic Config=fail | Write ABC, Read D=skipped | Write D, Read ABC=skipped | " + NoTests +
         " | FIFO check=skipped",
     "The board under test was unplugged during the run."},
    {"LockUpAsksToReplugInLargeType",
     [](DisplayModel& m) {
         m.RunStarted(started({1, 0}));
         slowPhases(m);
         // The locked-up test never reports an end. The end of the run has to settle it as "fail",
         // while test 0, which never started, becomes "skipped".
         m.PhaseStarted({PhaseKind::FastTest, 1});
         m.RunEnded(ended(RunResult::Fail, true));
     },
     TileState::Fail,
     SlowPass + " | Fast DIO test 1=fail | Fast DIO test 0=skipped | FIFO check=skipped",
     LockUpAction, true},
    {"StationFaultAsksToReplaceTheReferenceBoard",
     [](DisplayModel& m) {
         m.RunStarted(started({}));
         slowPhases(m);
         phase(m, PhaseKind::FifoCheck, PhaseVerdict::Warning);
         // No step failed here, yet the tile must be Fail: a station fault is read from the run's
         // end, and its text goes into the next action as it stands.
         RunEnd end = ended(RunResult::StationFault);
         end.StationFault = "REFERENCE board: its FIFO measured 8192 bytes";
         m.RunEnded(end);
     },
     TileState::Fail, SlowPass + " | " + NoTests + " | FIFO check=warning",
     "Station fault, not the board. Replace the REFERENCE board: REFERENCE board: its FIFO "
     "measured 8192 bytes",
     true},
    {"SingleTestRunHasNoFifoCheck",
     [](DisplayModel& m) {
         m.SetPlannedTests({0, 1});
         // The run's own list {2} replaces the plan {0, 1} set before it, and the single-test flag
         // removes the FIFO check row.
         m.RunStarted(started({2}, true));
     },
     TileState::Testing, SlowWaiting + " | Fast DIO test 2=waiting", "Testing SN-1"},
    {"RefusedRunIsAmberWithItsReason",
     [](DisplayModel& m) {
         m.SetBoards({false, true, false});
         // The reference board is missing as well, which alone would give NotReady; the refusal
         // takes precedence on the tile.
         m.RunRefused({RunClock::now(), true, "No reference board found.", "", "", false});
     },
     TileState::Refused, SlowWaiting + " | " + NoTests + " | FIFO check=waiting",
     "Not run: No reference board found.\nPlug in the REFERENCE board"},
    {"MoreThanOneBoardUnderTest",
     [](DisplayModel& m) {
         m.SetBoards({true, false, true});
     },
     TileState::NotReady, SlowWaiting + " | " + NoTests + " | FIFO check=waiting",
     "More than one board under test is plugged in: unplug all but one."},
    {"NoBoardsAsksForBoth",
     [](DisplayModel& m) {
         m.SetBoards({false, false, false});
     },
     TileState::NotReady, SlowWaiting + " | " + NoTests + " | FIFO check=waiting",
     "Plug in the REFERENCE board and a board to test"},
    {"EnterWithoutTheBoardsSaysWhy",
     [](DisplayModel& m) {
         m.SetBoards({true, false, false});
         // SetBoards alone would ask for the missing board in normal type. The attempt to start is
         // what adds "Cannot start yet." and makes the text large.
         m.BoardsNotReady();
     },
     TileState::NotReady, SlowWaiting + " | " + NoTests + " | FIFO check=waiting",
     "Cannot start yet. Plug in the board to test", true},
    {"MissingSerialWhereOneIsRequired",
     [](DisplayModel& m) {
         m.SetBoards(BothBoards);
         m.SetSerialRequired(true);
         // The boards are in place, so the tile stays Ready; the missing serial changes just the
         // text and its size.
         m.SerialMissing();
     },
     TileState::Ready, SlowWaiting + " | " + NoTests + " | FIFO check=waiting",
     "Scan the serial number of the board under test first", true},
    {"UnplugAfterAFailKeepsTheVerdictAndSaysSo",
     [](DisplayModel& m) {
         m.SetBoards(BothBoards);
         m.SetPlannedTests({2});
         m.RunStarted(started({2}));
         slowPhases(m, PhaseVerdict::Fail);
         m.RunEnded(ended(RunResult::Fail));
         // Losing the board after the end adds a line below the verdict but resets neither the
         // tile nor the steps, so the operator can still read the result with the board in hand.
         m.SetBoards({true, false, false});
     },
     TileState::Fail, SlowFail + " | Fast DIO test 2=skipped | FIFO check=skipped",
     "Board SN-1\nFAIL in Write ABC, Read D: put the board with the failed boards.\nThe result "
     "log says why.\nThe board under test was unplugged after the run."},
    {"EnterThatCannotStartReplacesTheVerdict",
     [](DisplayModel& m) {
         m.SetBoards(BothBoards);
         m.RunStarted(started({}));
         slowPhases(m);
         m.RunEnded(ended(RunResult::Pass));
         m.SetBoards({false, true, false});
         // The unplug before this would leave the PASS standing, as in the case above. The failed
         // attempt to start is what drops the old verdict and sets the steps back to "waiting".
         m.BoardsNotReady();
     },
     TileState::NotReady, SlowWaiting + " | " + NoTests + " | FIFO check=waiting",
     "Cannot start yet. Plug in the REFERENCE board", true},
    {"SuspectFixtureSaysCheckTheCableInLargeType",
     [](DisplayModel& m) {
         m.RunStarted(started({}));
         slowPhases(m, PhaseVerdict::Fail);
         // Raised before the run's end, so the alarm has to outlast RunEnded and be shown with
         // that run's verdict.
         m.SetFixtureAlarm("3 boards in a row failed on port A line 1 (bit 1)");
         m.RunEnded(ended(RunResult::Fail));
     },
     TileState::Fail, SlowFail + " | " + NoTests + " | FIFO check=skipped",
     "3 boards in a row failed on port A line 1 (bit 1): check the 1:1 cable and the REFERENCE "
     "board. Keep these boards apart, they may be good.",
     true},
    {"NoticeStandsAboveTheVerdictAndTheRunNoteBelow",
     [](DisplayModel& m) {
         m.RunStarted(started({1}));
         m.SetRunNote("Retest of SN-1: attempt 2 (failed 1 of 1 before).");
         slowPhases(m);
         m.RunEnded(ended(RunResult::Pass));
         // Comes last but is shown first. The expected order is notice, board, verdict, run note,
         // whatever the order of the calls.
         m.Notice("Next board: SN-2 (kept; it runs when you press Enter after changing the board).",
                  false);
     },
     TileState::Pass, SlowPass + " | Fast DIO test 1=skipped | FIFO check=skipped",
     "Next board: SN-2 (kept; it runs when you press Enter after changing the board).\nBoard "
     "SN-1\nPASS: put the board with the passed boards, plug in the next one and scan its "
     "serial number.\nRetest of SN-1: attempt 2 (failed 1 of 1 before)."},
    {"VerdictStaysWhileTheBoardsStay",
     [](DisplayModel& m) {
         m.SetBoards(BothBoards);
         m.RunStarted(started({}));
         slowPhases(m);
         m.RunEnded(ended(RunResult::Pass));
         m.SetBoards(BothBoards);
         // The new plan must not touch the finished run's steps: they still show the row for no
         // planned tests, not "Fast DIO test 1".
         m.SetPlannedTests({1});
     },
     TileState::Pass, SlowPass + " | " + NoTests + " | FIFO check=skipped", "PASS"},
};

class DisplayModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(DisplayModelTest, ShowsTileStepsAndNextAction) {
    const ModelCase& c = GetParam();
    DisplayModel model;
    c.events(model);
    EXPECT_EQ(model.Tile(), c.tile);
    EXPECT_EQ(steps(model), c.steps);
    const NextAction next = model.Next();
    // On a mismatch the whole text is printed, since the case holds just a part of it.
    EXPECT_NE(next.Text.find(c.next), std::string::npos) << next.Text;
    EXPECT_EQ(next.Large, c.large) << next.Text;
}

// The case's name becomes part of the test's name, so names in the table must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sequences, DisplayModelTest, ::testing::ValuesIn(Cases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DisplayModel, StepsKeepTheirTimes) {
    DisplayModel model;
    model.RunStarted(started({}));
    phase(model, PhaseKind::BasicConfig, PhaseVerdict::Pass);
    // Must be an ASSERT: the next line dereferences the optional, which would be undefined if it
    // were empty.
    ASSERT_TRUE(model.Steps()[0].Time.has_value());
    EXPECT_EQ(*model.Steps()[0].Time, 1500ms);
    EXPECT_FALSE(model.Steps()[1].Time.has_value());
}

// A board unplugged during a run is said to be so once: the poll after the run finds it gone,
// which is no second unplug "after the run".
TEST(DisplayModel, AnUnplugDuringTheRunIsSaidOnce) {
    DisplayModel model;
    model.SetBoards(BothBoards);
    model.RunStarted(started({}));
    model.PhaseStarted({PhaseKind::BasicConfig, -1});
    PhaseEnd end;
    end.Verdict = PhaseVerdict::Fail;
    end.UutDisconnected = true;
    model.PhaseEnded(end);
    model.RunEnded(ended(RunResult::Fail));
    // The poll after the run, with the reference board still there and the board under test gone.
    model.SetBoards({true, false, false});
    const std::string text = model.Next().Text;
    EXPECT_NE(text.find("unplugged during the run"), std::string::npos) << text;
    EXPECT_EQ(text.find("unplugged after the run"), std::string::npos) << text;
}

TEST(DisplayModel, ManySuspectsAreCutShort) {
    std::vector<SuspectLine> many;
    // Ten suspects, bits 0 to 9. The text lists six of them, bits 0 to 5, and counts the rest: 10
    // - 6 = 4 more.
    for (int bit = 0; bit < 10; ++bit) {
        many.push_back({bit, -1, "stuck low", "board under test"});
    }
    DisplayModel model;
    model.RunStarted(started({}));
    model.RunEnded(ended(RunResult::Fail, false, many));
    const std::string text = model.Next().Text;
    EXPECT_NE(text.find("port A line 5 (bit 5)"), std::string::npos);
    EXPECT_EQ(text.find("port A line 6 (bit 6)"), std::string::npos);
    EXPECT_NE(text.find("... and 4 more suspect lines"), std::string::npos);
}

// The shift as the display counts it when no store gives it, as the store counts: a board
// retested after a FAIL is one board whose first pass failed; a run without a serial is a board of
// its own; an interrupted run or a station fault is listed but tested no board.
TEST(ShiftTally, CountsRunsBoardsAndFirstPassYield) {
    ShiftTally tally;
    // One complete run, from start to end; the calls below are in the order of the shift.
    const auto run = [&](const std::string& serial, RunResult verdict) {
        tally.RunStarted(started({}, false, serial));
        tally.RunEnded(ended(verdict));
    };
    run("A", RunResult::Pass);
    run("B", RunResult::Fail);
    run("B", RunResult::Pass);
    run("", RunResult::Pass);
    run("", RunResult::Interrupted);
    run("D", RunResult::StationFault);
    run("D", RunResult::Fail);
    const ShiftSummary& s = tally.Summary();
    // The interrupted run and the station fault drop out of the seven, leaving 5 tested: A, B
    // twice, the run without a serial, and D's FAIL.
    EXPECT_EQ(s.Tested, 5);
    EXPECT_EQ(s.Passed, 3);
    EXPECT_EQ(s.Failed, 2);
    // A, B, the board without a serial, and D. Of these A and the one without a serial passed at
    // first; B passed only on its retest, and D's first counted run is its FAIL. That makes 2 of
    // 4, or 50.0 %.
    EXPECT_EQ(s.Boards, 4);
    EXPECT_EQ(s.FirstPassed, 2);
    EXPECT_EQ(FirstPassYieldText(s), "50.0 %");
    // All seven runs are listed, newest first, so index 0 is D's FAIL and index 5 is B's first
    // run. Must be an ASSERT, as the lines below index into the list.
    ASSERT_EQ(s.Last.size(), 7u);
    EXPECT_EQ(s.Last[0].Verdict, "FAIL");
    EXPECT_EQ(s.Last[1].Verdict, "STATION_FAULT");
    EXPECT_EQ(s.Last[2].Verdict, "INTERRUPTED");
    EXPECT_EQ(s.Last[4].Serial, "B");
    EXPECT_EQ(s.Last[4].Verdict, "PASS");
    EXPECT_EQ(s.Last[5].Verdict, "FAIL");

    // Twelve more make 19 runs, enough to overflow the list. The size check below holds only while
    // LastVerdicts is at most 19; a longer list needs more runs here.
    for (int k = 0; k < 12; ++k) {
        run("C" + std::to_string(k), RunResult::Pass);
    }
    ASSERT_EQ(tally.Summary().Last.size(), static_cast<size_t>(LastVerdicts));
    EXPECT_EQ(tally.Summary().Last.front().Serial, "C11");
    // With no boards there is nothing to divide by, so the yield is a dash rather than a
    // percentage.
    EXPECT_EQ(FirstPassYieldText(ShiftSummary{}), "-");
}

}  // namespace
