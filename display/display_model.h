#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_events.h"

// What the operator display shows, worked out from the station's run events and what the
// detection poll found. No widgets here, so every state can be reached from synthetic events.
// Window thread only.

// NotReady: the boards do not allow a run (the idle tile), or Enter could not start one.
enum class TileState { Ready, NotReady, Testing, Pass, Fail, Refused };

enum class StepState { Waiting, Running, Pass, Fail, Skipped, Warning };

struct StepRow {
    std::string Name;  // the phase's name, or the note for an empty fast phase
    PhaseKind Kind = PhaseKind::BasicConfig;
    int Test = -1;
    StepState State = StepState::Waiting;
    std::optional<std::chrono::nanoseconds> Time;  // once the step ended
    bool NoStreamingTests = false;  // the row that says the fast phase has nothing to run
};

// The boards as the detection poll last saw them.
struct BoardsSeen {
    bool Reference = false;
    bool UnderTest = false;
    bool TooManyUnderTest = false;  // more than one board under test is plugged in
    bool Known = true;              // false until the first poll
    bool operator==(const BoardsSeen&) const = default;
};

struct NextAction {
    std::string Text;
    bool Large = false;  // an instruction the operator must not miss
};

const char* StepStateName(StepState state);  // "waiting", "running", "pass", ...
extern const char* const NoStreamingTestsText;
extern const char* const LockUpAction;

class DisplayModel final : public RunObserver {
  public:
    // Idle inputs, polled from the station: the boards and the designed execute order.
    // Each returns true when what the display shows changed.
    bool SetBoards(const BoardsSeen& boards);
    bool SetPlannedTests(const std::vector<int>& tests);
    void SetSerialRequired(bool required) { serialRequired_ = required; }
    bool SerialRequired() const { return serialRequired_; }
    // The operator pressed Enter without a serial.
    void SerialMissing();
    // A new board's serial was scanned and waits for the operator (F8): the earlier board's
    // verdict, lines and marks leave the tile, which shows the board in the fixture, not yet
    // tested.
    void NewBoard(const std::string& serial);
    // The operator pressed Enter while the boards do not allow a run.
    void BoardsNotReady();
    // A line above the tile's own instruction until the next run or the next notice: a refused
    // serial, a scan kept for the next board, the operator to identify, a confirmation to give.
    void Notice(const std::string& text, bool large);
    void ClearNotice();
    // What the record said of the serial before its run ("Retest of ...: attempt 2"), shown with
    // the run and its verdict.
    void SetRunNote(const std::string& note) { runNote_ = note; }
    // The station suspects its own cable or REFERENCE board: why, or "" when it does not.
    void SetFixtureAlarm(const std::string& reason) { fixtureAlarm_ = reason; }

    void RunStarted(const RunStart& start) override;
    void RunRefused(const RunRefusal& refusal) override;
    void PhaseStarted(const PhaseStart& phase) override;
    void PhaseEnded(const PhaseEnd& phase) override;
    void RunEnded(const RunEnd& end) override;

    bool Running() const { return tile_ == TileState::Testing; }
    TileState Tile() const { return tile_; }
    std::string TileText() const;
    const std::vector<StepRow>& Steps() const { return steps_; }
    NextAction Next() const;
    // The serial of the run shown (empty when none, or before the first run).
    const std::string& RunSerial() const { return runSerial_; }

  private:
    // What the tile said of the last board: gone, for the board `serial` now in the fixture.
    void forgetRun(const std::string& serial);
    enum class Prompt { None, SerialMissing, BoardsNotReady, Notice };

    std::vector<StepRow> planFor(bool singleTest, const std::vector<int>& tests) const;
    StepRow* rowOf(PhaseKind kind, int test);
    std::string boardsAction() const;
    std::string failAction() const;
    std::string verdictAction() const;
    bool boardsReady() const;

    TileState tile_ = TileState::Ready;
    BoardsSeen boards_;
    bool boardsKnown_ = false;
    std::vector<int> planned_;
    std::vector<StepRow> steps_ = planFor(false, {});
    bool serialRequired_ = false;
    Prompt prompt_ = Prompt::None;
    NextAction notice_;
    std::string runNote_;
    std::string fixtureAlarm_;
    // Boards unplugged since the verdict was shown.
    std::string unpluggedAfterRun_;

    // The run shown on the tile.
    std::string runSerial_;
    std::string refusalReason_;
    bool lockedUp_ = false;
    // What failed at the station in the last run, "" when the station did not fail.
    std::string stationFault_;
    bool refDisconnected_ = false;
    bool uutDisconnected_ = false;
    std::vector<SuspectLine> diagnosis_;
    std::string firstFailedStep_;
    bool noStreamingTests_ = false;
};
