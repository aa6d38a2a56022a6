/*
 * Turns the run's events and the poll's findings into three things to show: the tile, the list of
 * step rows and the text telling the operator what to do next. Idle inputs and run events only
 * change stored state; TileText and Next work out their text from that state each time they are
 * called. The tile state decides which inputs take effect: a change of boards redraws an idle or
 * refused tile, while a running test or a verdict keeps its rows. A run goes from RunStarted,
 * which lays out the rows and forgets the last run, through phase events that fill the rows in, to
 * RunEnded, which settles the rows left open and sets the verdict.
 */
#include "display/display_model.h"

#include <algorithm>

const char* const NoStreamingTestsText = "Fast DIO: no streaming tests planned";
const char* const LockUpAction = "Unplug both boards, plug them in again and run again";

namespace {

// More suspects than this make the instruction too long to read across the bench; the result
// log and the run record keep them all.
constexpr size_t ShownSuspects = 6;

// A negative PairedBit means the fault has no partner line, so the "with" part is left out. The
// place "cannot tell" is reworded as "place unknown"; any other place is shown as it stands.
std::string suspectText(const SuspectLine& line) {
    std::string text = LineName(line.Bit) + " " + line.Fault;
    if (line.PairedBit >= 0) {
        text += " with " + LineName(line.PairedBit);
    }
    return text + ": " + (line.Where == "cannot tell" ? "place unknown" : line.Where);
}

// The row starts as Waiting with no time. A test of -1 marks a phase that is not one numbered
// streaming test.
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

// Builds the rows in the order shown: three fixed phases, the streaming tests or a note in their
// place, then the FIFO check unless a single test is run. For example, no tests and singleTest
// false give 3 + 1 + 1 = 5 rows; a single test 2 gives 3 + 1 = 4. It must not read members: the
// initializer of steps_ calls it while the object is still being built.
std::vector<StepRow> DisplayModel::planFor(bool singleTest, const std::vector<int>& tests) const {
    std::vector<StepRow> rows;
    for (PhaseKind kind :
         {PhaseKind::BasicConfig, PhaseKind::SweepWriteABC, PhaseKind::SweepWriteD}) {
        rows.push_back(stepOf(kind));
    }
    if (tests.empty()) {
        // The note has the FastTest kind but stands for no phase. Its NoStreamingTests flag makes
        // rowOf and RunEnded pass over it, so it stays Skipped.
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

// The test number only counts for FastTest rows; other kinds match on the kind alone. The pointer
// goes into steps_, so it is no longer valid once rows are added or the list is replaced.
StepRow* DisplayModel::rowOf(PhaseKind kind, int test) {
    for (StepRow& row : steps_) {
        if (!row.NoStreamingTests && row.Kind == kind &&
            (kind != PhaseKind::FastTest || row.Test == test)) {
            return &row;
        }
    }
    return nullptr;
}

bool DisplayModel::boardsReady() const {
    return boardsKnown_ && boards_.Reference && boards_.UnderTest && !boards_.TooManyUnderTest;
}

// A poll that knows nothing yet is ignored, so it can't wipe out boards already seen. Otherwise
// the first known poll counts as a change, even when it equals the default values.
bool DisplayModel::SetBoards(const BoardsSeen& boards) {
    if (!boards.Known || (boardsKnown_ && boards == boards_)) {
        return false;
    }
    const bool hadVerdict = tile_ == TileState::Pass || tile_ == TileState::Fail;
    if (hadVerdict && boardsKnown_) {
        // The verdict stays until the next board is scanned; what was unplugged since is said
        // beside it.
        // A board the run saw unplugged is said to be so once, as unplugged during the run:
        // the poll that follows finds it gone, not gone again.
        if (boards_.UnderTest && !boards.UnderTest && !boards.TooManyUnderTest &&
            !uutDisconnected_) {
            unpluggedAfterRun_ = "The board under test was unplugged after the run.";
        }
        // When both boards vanish in the same poll, this line joins the one above with a newline,
        // so the operator reads both.
        if (boards_.Reference && !boards.Reference && !refDisconnected_) {
            unpluggedAfterRun_ += std::string(unpluggedAfterRun_.empty() ? "" : "\n") +
                                  "The REFERENCE board was unplugged after the run.";
        }
    }
    // Stored only now, because the checks above compare the previous poll with this one.
    boardsKnown_ = true;
    boards_ = boards;
    // These two prompts answered a situation that has just changed. A notice is not about the
    // boards, so it stays.
    if (prompt_ == Prompt::BoardsNotReady || prompt_ == Prompt::SerialMissing) {
        prompt_ = Prompt::None;
    }
    // Ready, NotReady and Refused follow the boards, so a refusal leaves the tile at the next
    // change. Testing, Pass and Fail keep their tile and their rows.
    if (tile_ == TileState::Ready || tile_ == TileState::NotReady || tile_ == TileState::Refused) {
        tile_ = boardsReady() ? TileState::Ready : TileState::NotReady;
        steps_ = planFor(false, planned_);
    }
    return true;
}

bool DisplayModel::SetPlannedTests(const std::vector<int>& tests) {
    if (tests == planned_) {
        return false;
    }
    planned_ = tests;
    // The new order is kept in any state, but a run or verdict on the tile keeps the rows it ran
    // with. The stored order is used when the rows are next built from planned_.
    if (tile_ != TileState::Ready && tile_ != TileState::NotReady) {
        return false;
    }
    steps_ = planFor(false, planned_);
    return true;
}

void DisplayModel::SerialMissing() {
    prompt_ = Prompt::SerialMissing;
}

// Ignored during a run, whose serial and rows must stay. It clears the run note, so a note for the
// new board has to be set after this call.
void DisplayModel::NewBoard(const std::string& serial) {
    if (tile_ == TileState::Testing) {
        return;
    }
    tile_ = boardsReady() ? TileState::Ready : TileState::NotReady;
    steps_ = planFor(false, planned_);
    runNote_.clear();
    forgetRun(serial);
}

// Leaves stationFault_ and noStreamingTests_ alone, since RunEnded and RunStarted set them afresh
// before a verdict is shown. The run note is also left, because RunStarted calls this and the note
// set before the run must stay visible.
void DisplayModel::forgetRun(const std::string& serial) {
    runSerial_ = serial;
    unpluggedAfterRun_.clear();
    refusalReason_.clear();
    lockedUp_ = false;
    refDisconnected_ = false;
    uutDisconnected_ = false;
    diagnosis_.clear();
    firstFailedStep_.clear();
}

void DisplayModel::BoardsNotReady() {
    prompt_ = Prompt::BoardsNotReady;
    // During a run only the prompt is stored, and Next shows no prompt while testing. Otherwise a
    // verdict or refusal gives way to the NotReady tile.
    if (tile_ != TileState::Testing) {
        tile_ = TileState::NotReady;
        steps_ = planFor(false, planned_);
    }
}

void DisplayModel::Notice(const std::string& text, bool large) {
    prompt_ = Prompt::Notice;
    notice_ = {text, large};
}

void DisplayModel::ClearNotice() {
    if (prompt_ == Prompt::Notice) {
        prompt_ = Prompt::None;
    }
}

void DisplayModel::RunStarted(const RunStart& start) {
    tile_ = TileState::Testing;
    prompt_ = Prompt::None;
    // The rows come from the run's own test list, not from planned_, which may differ, for example
    // when a single test is run.
    steps_ = planFor(start.SingleTest, start.PlannedTests);
    forgetRun(start.Serial);
    noStreamingTests_ = !start.SingleTest && start.PlannedTests.empty();
}

void DisplayModel::RunRefused(const RunRefusal& refusal) {
    tile_ = TileState::Refused;
    prompt_ = Prompt::None;
    runNote_.clear();
    unpluggedAfterRun_.clear();
    runSerial_ = refusal.Serial;
    refusalReason_ = refusal.Reason;
    steps_ = planFor(false, planned_);
}

void DisplayModel::PhaseStarted(const PhaseStart& phase) {
    StepRow* row = rowOf(phase.Kind, phase.Test);
    if (row == nullptr) {
        steps_.push_back(stepOf(phase.Kind, phase.Test));
        // Fetched after push_back, which may move all rows to new memory.
        row = &steps_.back();
    }
    row->State = StepState::Running;
}

// An end whose phase has no row gets one appended, so a result is not lost when its phase was not
// planned or its start was not told.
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
            // Only the first failure is kept, as failAction names one step. If BasicConfig and a
            // later sweep both fail, BasicConfig is named.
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
    // Once set, a flag stays set for the rest of the run, even if later phases report no unplugged
    // board.
    refDisconnected_ = refDisconnected_ || phase.RefDisconnected;
    uutDisconnected_ = uutDisconnected_ || phase.UutDisconnected;
}

void DisplayModel::RunEnded(const RunEnd& end) {
    tile_ = end.Verdict == RunResult::Pass ? TileState::Pass : TileState::Fail;
    // Next recognises a station fault by this text not being empty, so any other verdict must
    // clear it. The tile reads FAIL in both cases.
    stationFault_ = end.Verdict == RunResult::StationFault ? end.StationFault : std::string();
    lockedUp_ = end.LockedUp;
    diagnosis_ = end.Diagnosis;
    for (StepRow& row : steps_) {
        if (row.NoStreamingTests) {
            continue;
        }
        // A row still waiting was never reached, for example after an aborted run.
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
        case TileState::NotReady:
            return "NOT READY";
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
    // Checked before UnderTest, so the order to unplug wins whatever that flag says. The last
    // return is reached exactly when boardsReady() holds.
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
    // One unplugged board is enough to replace the order to put the board with the failed ones.
    if (uutDisconnected_ || refDisconnected_) {
        // The boards were not judged: a station event, not the board's fault.
        text +=
            ": station event, a board was unplugged during the run. Plug both boards in "
            "and test this board again.";
    } else {
        text += ": put the board with the failed boards.";
    }
    if (uutDisconnected_) {
        text += "\nThe board under test was unplugged during the run.";
    }
    if (refDisconnected_) {
        text += "\nThe REFERENCE board was unplugged during the run.";
    }
    for (size_t k = 0; k < diagnosis_.size() && k < ShownSuspects; ++k) {
        text += "\nSuspect " + suspectText(diagnosis_[k]);
    }
    // With 8 suspects, the loop lists 6 and this line says "... and 2 more suspect lines".
    if (diagnosis_.size() > ShownSuspects) {
        text += "\n... and " + std::to_string(diagnosis_.size() - ShownSuspects) +
                " more suspect lines (see the result log).";
    }
    if (diagnosis_.empty() && !uutDisconnected_ && !refDisconnected_) {
        text += "\nThe result log says why.";
    }
    return text;
}

std::string DisplayModel::verdictAction() const {
    std::string text = runSerial_.empty() ? "" : "Board " + runSerial_ + "\n";
    if (tile_ == TileState::Pass) {
        text += noStreamingTests_
                    ? "PASS without any streaming test: add tests to \"execute order\" to test "
                      "the stream."
                    : "PASS: put the board with the passed boards, plug in the next one and scan "
                      "its serial number.";
    } else {
        text += failAction();
    }
    if (!runNote_.empty()) {
        text += "\n" + runNote_;
    }
    if (!unpluggedAfterRun_.empty()) {
        text += "\n" + unpluggedAfterRun_;
    }
    return text;
}

// Picks the instruction from the tile, then puts a pending prompt above it. While testing, the
// prompt is left out so that nothing distracts from leaving the boards alone.
NextAction DisplayModel::Next() const {
    NextAction next;
    switch (tile_) {
        case TileState::Testing:
            next = {"Testing" + (runSerial_.empty() ? std::string() : " " + runSerial_) +
                    ": leave the boards and the cable as they are." +
                    (runNote_.empty() ? std::string() : "\n" + runNote_)};
            break;
        case TileState::Pass:
            next = {verdictAction()};
            break;
        case TileState::Fail:
            // The order is a ranking: a station fault hides the fixture alarm, which hides the
            // lock-up, and each hides the ordinary verdict. Only the last branch tells the
            // operator to treat the board as failed.
            if (!stationFault_.empty()) {
                // The station failed, not the board: the board under test was not judged.
                next = {
                    "Station fault, not the board. Replace the REFERENCE board: " + stationFault_,
                    true};
            } else if (!fixtureAlarm_.empty()) {
                // Boards failing alike point at the station: they may well be good.
                next = {fixtureAlarm_ +
                            ": check the 1:1 cable and the REFERENCE board. Keep these boards "
                            "apart, they may be good.",
                        true};
            } else if (lockedUp_) {
                next = {std::string("Station event, not the board: a transfer locked up.\n") +
                            LockUpAction,
                        true};
            } else {
                next = {verdictAction()};
            }
            break;
        case TileState::Refused:
            next = {"Not run: " + refusalReason_ + "\n" + boardsAction()};
            break;
        case TileState::NotReady:
            // This prompt is worked into the tile's own instruction, so the prompt section below
            // does not handle it.
            next = prompt_ == Prompt::BoardsNotReady
                       ? NextAction{"Cannot start yet. " + boardsAction(), true}
                       : NextAction{boardsAction()};
            break;
        case TileState::Ready:
            next = {boardsAction()};
            break;
    }
    if (tile_ == TileState::Testing) {
        return next;
    }
    std::string prompt;
    bool large = false;
    if (prompt_ == Prompt::SerialMissing) {
        prompt = serialRequired_
                     ? "Scan the serial number of the board under test first: this station "
                       "tests no board without one."
                     : "Scan the serial number of the board under test first.";
        large = true;
    } else if (prompt_ == Prompt::Notice) {
        prompt = notice_.Text;
        large = notice_.Large;
    }
    if (prompt.empty()) {
        return next;
    }
    // The result is large when either part is, so a small notice can't shrink an urgent
    // instruction such as a station fault.
    return {prompt + "\n" + next.Text, large || next.Large};
}
