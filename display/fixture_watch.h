#pragma once

#include <set>
#include <string>
#include <vector>

#include "engine/run_events.h"

// Notices when the station itself is the likely fault: several boards in a row failing on the
// same line, or the same way (the same first failed step with the same kinds of fault). Good
// boards that fail alike point at the 1:1 cable or the REFERENCE board, not at the boards.
// A pass ends a streak; a board failing again (the same serial) is no further board. Lock-ups,
// unplugs, interrupted runs and station faults are station events, not a board's failure: they
// neither count nor end a streak. Window thread only.
class FixtureWatch final : public RunObserver {
  public:
    explicit FixtureWatch(int streak) : streak_(streak < 2 ? 2 : streak) {}

    void RunStarted(const RunStart& start) override;
    void PhaseEnded(const PhaseEnd& phase) override;
    void RunEnded(const RunEnd& end) override;

    // The fixture is suspect until the operator confirms it was checked.
    bool Suspect() const { return suspect_; }
    // "3 boards in a row failed on port C line 3 (bit 19)", "" while not suspect.
    const std::string& Reason() const { return reason_; }
    // The runs of the streak not handed out before: the record marks them.
    std::vector<std::string> TakeSuspectRuns();
    // The operator checked the cable and the REFERENCE board: the count starts over.
    void Confirmed();
    int Streak() const { return streak_; }

  private:
    struct Failure {
        std::string RunId;
        std::string Serial;
        std::set<int> Lines;
        std::string Way;
    };
    void judge();

    int streak_;
    std::string runId_;
    std::string serial_;
    std::string firstFailed_;
    bool stationEvent_ = false;
    std::vector<Failure> failures_;  // the current streak of boards failing alike, oldest first
    bool suspect_ = false;
    std::string reason_;
    size_t handedOut_ = 0;
};
