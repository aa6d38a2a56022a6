/*
 * Keeps the current streak of alike failures and raises a suspicion once it is long enough.
 * RunStarted and PhaseEnded gather facts about one run, RunEnded decides whether it counts, and
 * judge() trims the list and writes the reason.
 */
#include "display/fixture_watch.h"

#include <algorithm>
#include <iterator>

void FixtureWatch::RunStarted(const RunStart& start) {
    runId_ = start.RunId;
    serial_ = start.Serial;
    firstFailed_.clear();
    stationEvent_ = false;
}

void FixtureWatch::PhaseEnded(const PhaseEnd& phase) {
    if (phase.RefDisconnected || phase.UutDisconnected) {
        stationEvent_ = true;
    }
    if (phase.Verdict == PhaseVerdict::Fail && firstFailed_.empty()) {
        firstFailed_ = PhaseName(phase.Kind, phase.Test);
    }
}

void FixtureWatch::RunEnded(const RunEnd& end) {
    if (end.Verdict == RunResult::Pass) {
        // A pass empties the list but leaves suspect_ set; only Confirmed() lifts it.
        failures_.clear();
        handedOut_ = 0;
        return;
    }
    if (end.Verdict != RunResult::Fail || end.LockedUp || stationEvent_ || suspect_) {
        return;
    }
    // Runs without a serial cannot be matched, so each counts as another board.
    if (!serial_.empty() && std::any_of(failures_.begin(), failures_.end(),
                                        [this](const Failure& f) { return f.Serial == serial_; })) {
        return;
    }
    Failure failure;
    failure.RunId = runId_;
    failure.Serial = serial_;
    // A set sorts the faults and drops repeats, so Way does not depend on the order of the
    // diagnosis.
    std::set<std::string> kinds;
    for (const SuspectLine& line : end.Diagnosis) {
        failure.Lines.insert(line.Bit);
        kinds.insert(line.Fault);
    }
    failure.Way = firstFailed_;
    for (const std::string& kind : kinds) {
        failure.Way += ", " + kind;
    }
    failures_.push_back(std::move(failure));
    judge();
}

void FixtureWatch::judge() {
    // The longest run of newest failures that share a line, or all failed the same way.
    std::set<int> shared = failures_.back().Lines;
    size_t sameLine = 1;
    size_t sameWay = 1;
    // Walks back from the second newest. With lines {19, 20}, {19} and {19, 21}, shared shrinks to
    // {19} and sameLine reaches 3.
    for (size_t k = failures_.size() - 1; k-- > 0;) {
        std::set<int> common;
        std::set_intersection(shared.begin(), shared.end(), failures_[k].Lines.begin(),
                              failures_[k].Lines.end(), std::inserter(common, common.begin()));
        if (common.empty()) {
            break;
        }
        shared = std::move(common);
        ++sameLine;
    }
    for (size_t k = failures_.size() - 1; k-- > 0 && failures_[k].Way == failures_.back().Way;) {
        ++sameWay;
    }
    const size_t alike = std::max(sameLine, sameWay);
    // Older failures that share nothing with the newest no longer belong to a streak.
    failures_.erase(failures_.begin(), failures_.end() - static_cast<std::ptrdiff_t>(alike));
    handedOut_ = std::min(handedOut_, failures_.size());
    if (alike < static_cast<size_t>(streak_)) {
        return;
    }
    suspect_ = true;
    reason_ = std::to_string(alike) + " boards in a row failed ";
    if (sameLine >= sameWay) {
        // shared has a line here: sameLine won with at least 2, as streak_ is at least 2, so an
        // intersection was not empty.
        reason_ += "on " + LineName(*shared.begin());
        if (shared.size() > 1) {
            reason_ += " and " + std::to_string(shared.size() - 1) + " more lines";
        }
    } else {
        reason_ += "the same way (" + failures_.back().Way + ")";
    }
}

// handedOut_ makes a second call return nothing new.
std::vector<std::string> FixtureWatch::TakeSuspectRuns() {
    std::vector<std::string> runs;
    if (!suspect_) {
        return runs;
    }
    for (size_t k = handedOut_; k < failures_.size(); ++k) {
        runs.push_back(failures_[k].RunId);
    }
    handedOut_ = failures_.size();
    return runs;
}

void FixtureWatch::Confirmed() {
    suspect_ = false;
    reason_.clear();
    failures_.clear();
    handedOut_ = 0;
}
