/*
 * Turns run events into calls on the registered observers, and run values into the words that
 * records and logs show. The five event overrides share one dispatcher, which works on a snapshot
 * of the observer list and swallows what a listener throws. The naming functions depend on their
 * arguments alone. The serial check is separate from the events: it walks the bytes once and
 * returns the first problem it meets as text, or an empty string.
 */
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
    // A value outside the enum reads as a failure, so it can't pass for a good result.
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

// Null and repeated pointers are ignored, so an observer hears each event once. The list doesn't
// own its observers: one must be removed before it is destroyed.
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
    // An observer removed during this round by an earlier one is still told, so it must outlive
    // the event; one added now first hears the next event.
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

const char* RunResultName(RunResult result) {
    switch (result) {
        case RunResult::Pass:
            return "PASS";
        case RunResult::Fail:
            return "FAIL";
        case RunResult::Interrupted:
            return "INTERRUPTED";
        case RunResult::StationFault:
            return "STATION_FAULT";
    }
    return "FAIL";
}

std::string SerialProblem(const std::string& serial) {
    // Walk the UTF-8 sequences by hand: a scanner's stray bytes must be named, not decoded into
    // replacement characters.
    size_t characters = 0;
    for (size_t i = 0; i < serial.size();) {
        const auto lead = static_cast<unsigned char>(serial[i]);
        size_t length = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return "the serial number is not valid UTF-8 (byte " + std::to_string(i + 1) + ")";
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end can't
        // index past the string.
        if (i + length > serial.size()) {
            return "the serial number is not valid UTF-8 (byte " + std::to_string(i + 1) + ")";
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(serial[i + k]);
            if ((next & 0xC0) != 0x80) {
                return "the serial number is not valid UTF-8 (byte " + std::to_string(i + 1) + ")";
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Smallest code that needs each length, indexed by length. Bytes C0 80 decode to 0, below
        // 0x80, and are refused as overlong.
        static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return "the serial number is not valid UTF-8 (byte " + std::to_string(i + 1) + ")";
        }
        // The range from 0x80 takes two bytes: C2 85 gives (2 << 6) | 5 = 0x85, a control
        // character.
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
            return "the serial number holds a control character (character " +
                   std::to_string(characters + 1) + ")";
        }
        ++characters;
        i += length;
    }
    // Counts code points, not bytes, so 64 characters may fill up to 256 bytes.
    if (characters > 64) {
        return "the serial number is longer than 64 characters (" + std::to_string(characters) +
               ")";
    }
    return "";
}
