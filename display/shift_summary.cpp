/*
 * Fills the shift's figures in two ways, at once from the results store or run by run from the run
 * events, and turns the yield into text. The tally takes the serial at a run's start and uses it
 * at its end, so each end must follow its own start.
 */
#include "display/shift_summary.h"

#include <QDateTime>
#include <algorithm>
#include <cstdio>

#include "results/results_query.h"

std::string FirstPassYieldText(const ShiftSummary& summary) {
    if (summary.Boards <= 0) {
        return "-";
    }
    char text[16];
    // The 100.0 comes first so that the division is not an integer one: 12 of 13 boards give "92.3
    // %".
    std::snprintf(text, sizeof text, "%.1f %%", 100.0 * summary.FirstPassed / summary.Boards);
    return text;
}

bool ShiftFromStore(const QSqlDatabase& db, const QString& station, const QString& since,
                    ShiftSummary& summary, QString& error) {
    ShiftCounts counts;
    // A failed query returns before `summary` is touched, so the caller keeps its earlier figures.
    if (!ResultsQuery(db).Shift(station, since, counts, error)) {
        return false;
    }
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
    serial_ = start.Serial;
}

void ShiftTally::RunEnded(const RunEnd& end) {
    const std::string serial = std::move(serial_);
    // A moved-from string has no specified content; clearing it keeps this serial out of the next
    // run.
    serial_.clear();
    summary_.Last.insert(summary_.Last.begin(),
                         ShiftVerdict{serial, RunResultName(end.Verdict), end.Ended});
    if (summary_.Last.size() > static_cast<size_t>(LastVerdicts)) {
        summary_.Last.resize(LastVerdicts);
    }
    // Only a PASS or a FAIL judged the board.
    const bool passed = end.Verdict == RunResult::Pass;
    // Such a run is listed above but leaves `boardsSeen_` alone, so the board's first judged run
    // still decides its first pass.
    if (!passed && end.Verdict != RunResult::Fail) {
        return;
    }
    ++summary_.Tested;
    ++(passed ? summary_.Passed : summary_.Failed);

    const bool firstRunOfBoard = serial.empty() || std::find(boardsSeen_.begin(), boardsSeen_.end(),
                                                             serial) == boardsSeen_.end();
    // A board that fails and then passes gives Tested 2, Boards 1, FirstPassed 0.
    if (firstRunOfBoard) {
        ++summary_.Boards;
        summary_.FirstPassed += passed ? 1 : 0;
        if (!serial.empty()) {
            boardsSeen_.push_back(serial);
        }
    }
}
