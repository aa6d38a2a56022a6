#include "engine/run_events.h"

#include <algorithm>

std::string PhaseName(PhaseKind kind, int test) {
    switch (kind) {
        case PhaseKind::BasicConfig:
            return "Basic Config";
        case PhaseKind::SweepWriteABC:
            return "Write ABC, Read D";
        case PhaseKind::SweepWriteD:
            return "Write D, Read ABC";
        case PhaseKind::FastTest:
            return "Fast DIO test " + std::to_string(test);
        case PhaseKind::FifoCheck:
            return "FIFO check";
    }
    return "phase";
}

const char* PhaseVerdictName(PhaseVerdict verdict) {
    switch (verdict) {
        case PhaseVerdict::Pass:
            return "PASS";
        case PhaseVerdict::Fail:
            return "FAIL";
        case PhaseVerdict::Skipped:
            return "SKIPPED";
        case PhaseVerdict::Warning:
            return "WARNING";
    }
    return "FAIL";
}

std::string LineName(int bit) {
    if (bit < 0 || bit > 31) {
        return "bit " + std::to_string(bit);
    }
    const char port = static_cast<char>('A' + bit / 8);
    return std::string("port ") + port + " line " + std::to_string(bit % 8) + " (bit " +
           std::to_string(bit) + ")";
}

void RunEvents::Add(RunObserver* observer) {
    if (observer != nullptr &&
        std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
        observers_.push_back(observer);
    }
}

void RunEvents::Remove(RunObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

template <typename Event>
void RunEvents::tell(void (RunObserver::*handler)(const Event&), const Event& event) {
    // A copy: an observer may remove itself while it is told.
    const std::vector<RunObserver*> observers = observers_;
    for (RunObserver* observer : observers) {
        try {
            (observer->*handler)(event);
        } catch (...) {
            // A listener's failure is its own; the run goes on as if nobody listened.
        }
    }
}

void RunEvents::RunStarted(const RunStart& start) {
    tell(&RunObserver::RunStarted, start);
}

void RunEvents::RunRefused(const RunRefusal& refusal) {
    tell(&RunObserver::RunRefused, refusal);
}

void RunEvents::PhaseStarted(const PhaseStart& phase) {
    tell(&RunObserver::PhaseStarted, phase);
}

void RunEvents::PhaseEnded(const PhaseEnd& phase) {
    tell(&RunObserver::PhaseEnded, phase);
}

void RunEvents::RunEnded(const RunEnd& end) {
    tell(&RunObserver::RunEnded, end);
}
