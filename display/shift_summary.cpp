/*
 * Builds the shift's figures in two ways: ShiftFromStore copies counts a query has worked out,
 * while ShiftTally keeps the runs it is told of and counts them itself. A start is held in
 * `current_` until its end completes it; the run then joins `runs_` and the counts are worked out
 * afresh. FirstPassYieldText formats the yield from either source.
 */
#include "display/shift_summary.h"

#include <QDateTime>
#include <algorithm>
#include <cstdio>

#include "results/results_query.h"
#include "results/run_counting.h"

std::string FirstPassYieldText(const ShiftSummary& summary) {
    // Without a board the division would be 0 by 0 and print as not-a-number. 12 of 13 boards
    // gives "92.3 %".
    if (summary.Boards <= 0) {
        return "-";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", 100.0 * summary.FirstPassed / summary.Boards);
    return text;
}

bool ShiftFromStore(const QSqlDatabase& db, const QString& station, const QString& since,
                    ShiftSummary& summary, QString& error) {
    ShiftCounts counts;
    if (!ResultsQuery(db).Shift(station, since, counts, error)) {
        return false;
    }
    // Reset only once the query has succeeded: on failure the caller's summary keeps its old
    // figures.
    summary = ShiftSummary{};
    summary.Tested = counts.Figures.Tested();
    summary.Passed = counts.Figures.Passed;
    summary.Failed = counts.Figures.Failed;
    summary.Boards = counts.Figures.Units;
    summary.FirstPassed = counts.Figures.PassedFirstRun;
    for (const ShiftCounts::Recent& recent : counts.Last) {
        const QDateTime ended = QDateTime::fromString(recent.EndedAt, Qt::ISODateWithMs);
        summary.Last.push_back(
            {recent.Serial.toStdString(), recent.Verdict.toStdString(),
             RunClock::time_point(std::chrono::milliseconds(ended.toMSecsSinceEpoch()))});
    }
    return true;
}

void ShiftTally::RunStarted(const RunStart& start) {
    current_ = Run{start.RunId, start.Serial, {}, start.Engineering, false};
}

void ShiftTally::RunEnded(const RunEnd& end) {
    Run run = std::move(current_);
    // Cleared so that an end without a start cannot take over the previous run's serial or
    // engineering mark.
    current_ = Run{};
    run.Verdict = RunResultName(end.Verdict);
    // Each finished run is listed, even one that count() leaves out of the figures.
    summary_.Last.insert(summary_.Last.begin(), ShiftVerdict{run.Serial, run.Verdict, end.Ended});
    if (summary_.Last.size() > static_cast<size_t>(LastVerdicts)) {
        summary_.Last.resize(LastVerdicts);
    }
    runs_.push_back(std::move(run));
    count();
}

void ShiftTally::MarkFixtureSuspect(const std::vector<std::string>& runIds) {
    for (Run& run : runs_) {
        if (std::find(runIds.begin(), runIds.end(), run.RunId) != runIds.end()) {
            run.FixtureSuspect = true;
        }
    }
    // A late mark can change which run was a board's first, so everything is recounted. A serial
    // that failed and then passed gives FirstPassed 0; once the failure is marked, the pass is its
    // first tested run and FirstPassed becomes 1.
    count();
}

void ShiftTally::count() {
    summary_.Tested = summary_.Passed = summary_.Failed = 0;
    summary_.Boards = summary_.FirstPassed = 0;
    std::vector<std::string> boardsSeen;
    // Relies on `runs_` being oldest first.
    for (const Run& run : runs_) {
        const RunCountedAs counted = CountedAs(run.Verdict, run.FixtureSuspect, run.Engineering);
        if (!IsTestedRun(counted)) {
            continue;
        }
        const bool passed = counted == RunCountedAs::Passed;
        ++summary_.Tested;
        ++(passed ? summary_.Passed : summary_.Failed);
        // A unit's first tested run decides its first pass; a run without a serial is a unit of
        // its own.
        if (run.Serial.empty() ||
            std::find(boardsSeen.begin(), boardsSeen.end(), run.Serial) == boardsSeen.end()) {
            ++summary_.Boards;
            summary_.FirstPassed += passed ? 1 : 0;
            if (!run.Serial.empty()) {
                boardsSeen.push_back(run.Serial);
            }
        }
    }
}
