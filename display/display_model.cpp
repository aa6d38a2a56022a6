#include "display/display_model.h"

#include <algorithm>

const char* const NoStreamingTestsText = "Fast DIO: no streaming tests planned";
const char* const LockUpAction = "Unplug both boards, plug them in again and run again";

namespace {

// More suspects than this make the instruction too long to read across the bench; the result
// log and the run record keep them all.
constexpr size_t ShownSuspects = 6;

std::string suspectText(const SuspectLine& line) {
    std::string text = LineName(line.Bit) + " " + line.Fault;
    if (line.PairedBit >= 0) {
        text += " with " + LineName(line.PairedBit);
    }
    return text + ": " + (line.Where == "cannot tell" ? "place unknown" : line.Where);
}

StepRow stepOf(PhaseKind kind, int test = -1) {
    StepRow row;
    row.Name = PhaseName(kind, test);
    row.Kind = kind;
    row.Test = test;
    return row;
}

}  // namespace

const char* StepStateName(StepState state) {
    switch (state) {
        case StepState::Waiting:
            return "waiting";
        case StepState::Running:
            return "running";
        case StepState::Pass:
            return "pass";
        case StepState::Fail:
            return "fail";
        case StepState::Skipped:
            return "skipped";
        case StepState::Warning:
            return "warning";
    }
    return "";
}

std::vector<StepRow> DisplayModel::planFor(bool singleTest, const std::vector<int>& tests) const {
    std::vector<StepRow> rows;
    for (PhaseKind kind :
         {PhaseKind::BasicConfig, PhaseKind::SweepWriteABC, PhaseKind::SweepWriteD}) {
        rows.push_back(stepOf(kind));
    }
    if (tests.empty()) {
        StepRow note = stepOf(PhaseKind::FastTest);
        note.Name = NoStreamingTestsText;
        note.State = StepState::Skipped;
        note.NoStreamingTests = true;
        rows.push_back(note);
    }
    for (int test : tests) {
        rows.push_back(stepOf(PhaseKind::FastTest, test));
    }
    if (!singleTest) {
        rows.push_back(stepOf(PhaseKind::FifoCheck));
    }
    return rows;
}

StepRow* DisplayModel::rowOf(PhaseKind kind, int test) {
    for (StepRow& row : steps_) {
        if (!row.NoStreamingTests && row.Kind == kind &&
            (kind != PhaseKind::FastTest || row.Test == test)) {
            return &row;
        }
    }
    return nullptr;
}

bool DisplayModel::SetBoards(const BoardsSeen& boards) {
    if (!boards.Known || (boardsKnown_ && boards == boards_)) {
        return false;
    }
    boardsKnown_ = true;
    boards_ = boards;
    prompt_ = Prompt::None;
    // A changed set of boards is the next board, or a board put right: the last verdict goes,
    // as it goes from the main window's banner.
    if (tile_ != TileState::Testing) {
        tile_ = TileState::Ready;
        steps_ = planFor(false, planned_);
    }
    return true;
}

bool DisplayModel::SetPlannedTests(const std::vector<int>& tests) {
    if (tests == planned_) {
        return false;
    }
    planned_ = tests;
    if (tile_ != TileState::Ready) {
        return false;
    }
    steps_ = planFor(false, planned_);
    return true;
}

void DisplayModel::SerialMissing() {
    prompt_ = Prompt::SerialMissing;
}

void DisplayModel::BoardsNotReady() {
    prompt_ = Prompt::BoardsNotReady;
}

void DisplayModel::RunStarted(const RunStart& start) {
    tile_ = TileState::Testing;
    prompt_ = Prompt::None;
    steps_ = planFor(start.SingleTest, start.PlannedTests);
    runSerial_ = start.Serial;
    refusalReason_.clear();
    lockedUp_ = false;
    refDisconnected_ = false;
    uutDisconnected_ = false;
    diagnosis_.clear();
    firstFailedStep_.clear();
    noStreamingTests_ = !start.SingleTest && start.PlannedTests.empty();
}

void DisplayModel::RunRefused(const RunRefusal& refusal) {
    tile_ = TileState::Refused;
    prompt_ = Prompt::None;
    runSerial_ = refusal.Serial;
    refusalReason_ = refusal.Reason;
    steps_ = planFor(false, planned_);
}

void DisplayModel::PhaseStarted(const PhaseStart& phase) {
    StepRow* row = rowOf(phase.Kind, phase.Test);
    if (row == nullptr) {
        steps_.push_back(stepOf(phase.Kind, phase.Test));
        row = &steps_.back();
    }
    row->State = StepState::Running;
}

void DisplayModel::PhaseEnded(const PhaseEnd& phase) {
    StepRow* row = rowOf(phase.Kind, phase.Test);
    if (row == nullptr) {
        steps_.push_back(stepOf(phase.Kind, phase.Test));
        row = &steps_.back();
    }
    switch (phase.Verdict) {
        case PhaseVerdict::Pass:
            row->State = StepState::Pass;
            break;
        case PhaseVerdict::Fail:
            row->State = StepState::Fail;
            if (firstFailedStep_.empty()) {
                firstFailedStep_ = row->Name;
            }
            break;
        case PhaseVerdict::Skipped:
            row->State = StepState::Skipped;
            break;
        case PhaseVerdict::Warning:
            row->State = StepState::Warning;
            break;
    }
    row->Time = phase.Duration;
    refDisconnected_ = refDisconnected_ || phase.RefDisconnected;
    uutDisconnected_ = uutDisconnected_ || phase.UutDisconnected;
}

void DisplayModel::RunEnded(const RunEnd& end) {
    tile_ = end.Verdict == RunResult::Pass ? TileState::Pass : TileState::Fail;
    stationFault_ = end.Verdict == RunResult::StationFault ? end.StationFault : std::string();
    lockedUp_ = end.LockedUp;
    diagnosis_ = end.Diagnosis;
    for (StepRow& row : steps_) {
        if (row.NoStreamingTests) {
            continue;
        }
        if (row.State == StepState::Waiting) {
            row.State = StepState::Skipped;
        } else if (row.State == StepState::Running) {
            // A step that never told its end did not pass.
            row.State = StepState::Fail;
        }
    }
}

std::string DisplayModel::TileText() const {
    switch (tile_) {
        case TileState::Ready:
            return "Ready";
        case TileState::Testing:
            return "Testing...";
        case TileState::Pass:
            return "PASS";
        case TileState::Fail:
            return "FAIL";
        case TileState::Refused:
            return "NOT RUN";
    }
    return "";
}

std::string DisplayModel::boardsAction() const {
    if (!boardsKnown_) {
        return "Looking for the boards...";
    }
    if (boards_.TooManyUnderTest) {
        return boards_.Reference
                   ? "More than one board under test is plugged in: unplug all but one."
                   : "More than one board under test is plugged in: unplug all but one, and "
                     "plug in the REFERENCE board.";
    }
    if (!boards_.Reference && !boards_.UnderTest) {
        return "Plug in the REFERENCE board and a board to test, and join them with the 1:1 "
               "cable.";
    }
    if (!boards_.Reference) {
        return "Plug in the REFERENCE board and join it to the board under test with the 1:1 "
               "cable.";
    }
    if (!boards_.UnderTest) {
        return "Plug in the board to test and join it to the REFERENCE board with the 1:1 cable.";
    }
    return serialRequired_
               ? "Scan the serial number of the board under test to start the test."
               : "Scan the serial number of the board under test (or press Enter) to start the "
                 "test.";
}

std::string DisplayModel::failAction() const {
    std::string text = firstFailedStep_.empty() ? "FAIL" : "FAIL in " + firstFailedStep_;
    text += ": put the board with the failed boards.";
    if (uutDisconnected_) {
        text += "\nThe board under test was unplugged during the run.";
    }
    if (refDisconnected_) {
        text += "\nThe REFERENCE board was unplugged during the run.";
    }
    for (size_t k = 0; k < diagnosis_.size() && k < ShownSuspects; ++k) {
        text += "\nSuspect " + suspectText(diagnosis_[k]);
    }
    if (diagnosis_.size() > ShownSuspects) {
        text += "\n... and " + std::to_string(diagnosis_.size() - ShownSuspects) +
                " more suspect lines (see the result log).";
    }
    if (diagnosis_.empty() && !uutDisconnected_ && !refDisconnected_) {
        text += "\nThe result log says why.";
    }
    return text;
}

NextAction DisplayModel::Next() const {
    if (prompt_ == Prompt::SerialMissing && tile_ != TileState::Testing) {
        return {
            "Scan the serial number of the board under test first: this station tests no "
            "board without one.",
            true};
    }
    switch (tile_) {
        case TileState::Testing:
            return {"Testing" + (runSerial_.empty() ? std::string() : " " + runSerial_) +
                    ": leave the boards and the cable as they are."};
        case TileState::Pass:
            if (noStreamingTests_) {
                return {
                    "PASS without any streaming test: add tests to \"execute order\" to "
                    "test the stream."};
            }
            return {
                "PASS: put the board with the passed boards, plug in the next one and scan "
                "its serial number."};
        case TileState::Fail:
            // The station failed, not the board: the board under test was not judged.
            if (!stationFault_.empty()) {
                return {"Replace the REFERENCE board: " + stationFault_, true};
            }
            if (lockedUp_) {
                return {LockUpAction, true};
            }
            return {failAction()};
        case TileState::Refused:
            return {"Not run: " + refusalReason_ + "\n" + boardsAction()};
        case TileState::Ready:
            break;
    }
    if (prompt_ == Prompt::BoardsNotReady) {
        return {"Cannot start yet. " + boardsAction(), true};
    }
    return {boardsAction()};
}
