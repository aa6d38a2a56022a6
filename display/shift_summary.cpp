#include "display/shift_summary.h"

#include <algorithm>
#include <cstdio>

std::string FirstPassYieldText(const ShiftSummary& summary) {
    if (summary.Boards <= 0) {
        return "-";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", 100.0 * summary.FirstPassed / summary.Boards);
    return text;
}

void ShiftTally::RunStarted(const RunStart& start) {
    serial_ = start.Serial;
}

void ShiftTally::RunEnded(const RunEnd& end) {
    const bool passed = end.Verdict == RunResult::Pass;
    ++summary_.Tested;
    ++(passed ? summary_.Passed : summary_.Failed);

    const bool firstRunOfBoard =
        serial_.empty() ||
        std::find(boardsSeen_.begin(), boardsSeen_.end(), serial_) == boardsSeen_.end();
    if (firstRunOfBoard) {
        ++summary_.Boards;
        summary_.FirstPassed += passed ? 1 : 0;
        if (!serial_.empty()) {
            boardsSeen_.push_back(serial_);
        }
    }

    const char* verdict = RunResultName(end.Verdict);
    summary_.Last.insert(summary_.Last.begin(), ShiftVerdict{serial_, verdict, end.Ended});
    if (summary_.Last.size() > static_cast<size_t>(LastVerdicts)) {
        summary_.Last.resize(LastVerdicts);
    }
    serial_.clear();
}
