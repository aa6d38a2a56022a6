#pragma once

#include <QSqlDatabase>
#include <QString>
#include <string>
#include <vector>

#include "engine/run_events.h"

// One finished run as the shift's list shows it.
struct ShiftVerdict {
    std::string Serial;   // as the operator gave it; may be empty
    std::string Verdict;  // "PASS", "FAIL", "INTERRUPTED" or "STATION_FAULT"
    RunClock::time_point Ended;
};

// The shift's counts as the operator display shows them, as the record model defines them
// (ResultsQuery, results/README.md): Tested = Passed + Failed, runs that judged their board;
// refused, interrupted and station-fault runs are no test of the board. First-pass yield is
// FirstPassed / Boards: Boards counts the distinct boards tested (a run without a serial counts
// as a board of its own), FirstPassed those whose first tested run of the shift passed.
struct ShiftSummary {
    int Tested = 0;
    int Passed = 0;
    int Failed = 0;
    int Boards = 0;
    int FirstPassed = 0;
    std::vector<ShiftVerdict> Last;  // newest first, at most LastVerdicts entries
};

constexpr int LastVerdicts = 10;

// "92.3 %", or "-" before the first board.
std::string FirstPassYieldText(const ShiftSummary& summary);

// The shift's counts from the results store `db`: the runs of `station` started at or after
// `since` (UTC text). False, with `error` set, when the store cannot answer.
bool ShiftFromStore(const QSqlDatabase& db, const QString& station, const QString& since,
                    ShiftSummary& summary, QString& error);

// The shift's counts from the runs this program saw: what the display shows when no results
// store gives it the shift. It counts by the record model's one definition
// (results/run_counting.h): engineering runs and the failures the station suspects of its
// fixture (MarkFixtureSuspect, as the record marks them) are counted apart, not as tested.
// Window thread only, like every run observer.
class ShiftTally final : public RunObserver {
  public:
    void RunStarted(const RunStart& start) override;
    void RunEnded(const RunEnd& end) override;
    // The record marked these runs as suspect of the fixture.
    void MarkFixtureSuspect(const std::vector<std::string>& runIds);

    const ShiftSummary& Summary() const { return summary_; }

  private:
    struct Run {
        std::string RunId;
        std::string Serial;
        std::string Verdict;
        bool Engineering = false;
        bool FixtureSuspect = false;
    };
    void count();

    ShiftSummary summary_;
    Run current_;            // the run in progress
    std::vector<Run> runs_;  // the shift's finished runs, oldest first
};
