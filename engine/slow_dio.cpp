#include "engine/slow_dio.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "device/boards.h"
#include "device/veskor.h"
#include "device/wrappers.h"
#include "engine/run_stop.h"
#include "log/logs.h"

namespace {

// The output data of every configuration here: a port that drives starts high until the first
// word is written.
constexpr uint32_t AllHigh = 0xFFFFFFFFu;
constexpr uint8_t NoTristate = 0;
constexpr uint8_t TristateAll = 0xFF;
constexpr uint8_t PortsABC = 7;
constexpr uint8_t PortC = 4;
constexpr uint8_t PortD = 8;
constexpr uint32_t LinesABC = 0x00FFFFFFu;
constexpr uint32_t LinesD = 0xFF000000u;
constexpr int SweepSteps = 320;

// One sweep: who drives ports A-C (written and read first) and who drives port D.
struct Sweep {
    const char* Label;
    bool UutDrivesABC;
    PhaseKind Kind;
};

constexpr Sweep Sweeps[] = {
    {"Write ABC, Read D: ", true, PhaseKind::SweepWriteABC},
    {"Write D, Read ABC: ", false, PhaseKind::SweepWriteD},
};

std::string hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Closed directly, not through a wrapper: a failed close never counts as an unplug.
bool closeStreamFailed(uint32_t index) {
    const uint32_t code = DIO_StreamClose(index);
    if (code == 0) {
        return false;
    }
    NoteDeviceError("DIO_StreamClose", index, code);
    LogLine("Error " + std::to_string(code) + " closing stream on " + BoardName(index) + ".");
    return true;
}

// Tells the run's listeners that a phase ended, with the device failures since it began.
void endPhase(SequenceContext& run, PhaseEnd phase, std::chrono::steady_clock::time_point began) {
    phase.Verdict = run.PhaseFailed ? PhaseVerdict::Fail : PhaseVerdict::Pass;
    phase.Duration = std::chrono::steady_clock::now() - began;
    phase.Errors = TakeDeviceErrors();
    phase.RefDisconnected = RefDisconnected;
    phase.UutDisconnected = UutDisconnected;
    EventsOf(run).PhaseEnded(phase);
}

void beginPhase(SequenceContext& run, PhaseKind kind) {
    // Failures of earlier calls outside any phase are not this phase's evidence.
    TakeDeviceErrors();
    EventsOf(run).PhaseStarted({kind, -1});
}

// The sweep's evidence, taken before the summary clears the stuck-bit accumulators.
PhaseEnd sweepEnd(const SequenceContext& run, PhaseKind kind) {
    PhaseEnd phase;
    phase.Kind = kind;
    phase.Sweep = run.Sweep;
    const uint32_t complex = run.StuckHigh & run.StuckLow;
    phase.Sweep->MismatchCount = run.MismatchCount;
    phase.Sweep->StuckHigh = run.StuckHigh & ~complex;
    phase.Sweep->StuckLow = run.StuckLow & ~complex;
    phase.Sweep->Complex = complex;
    phase.Sweep->BothWrong = run.BothWrong;
    return phase;
}

// Each board's reading of a checked step against the word both were given.
void noteReadings(SweepEvidence& evidence, uint32_t written, uint32_t uutRead, uint32_t refRead) {
    evidence.UutReadHigh |= uutRead & ~written;
    evidence.UutReadLow |= ~uutRead & written;
    evidence.RefReadHigh |= refRead & ~written;
    evidence.RefReadLow |= ~refRead & written;
    evidence.UutReadOnes |= uutRead;
    evidence.UutReadZeros |= ~uutRead;
    evidence.RefReadOnes |= refRead;
    evidence.RefReadZeros |= ~refRead;
    ++evidence.StepsChecked;
}

// Runs one sweep. Returns false when a board was unplugged: the DISCONNECTION block is logged,
// the sweep's line failed, and nothing of the sequence may follow.
bool runSweep(SequenceContext& run, const Sweep& sweep) {
    const uint32_t ref = RefIndex.load(std::memory_order_relaxed);
    const uint32_t uut = UutIndex.load(std::memory_order_relaxed);
    const uint32_t driverABC = sweep.UutDrivesABC ? uut : ref;
    const uint32_t driverD = sweep.UutDrivesABC ? ref : uut;

    const auto began = std::chrono::steady_clock::now();
    beginPhase(run, sweep.Kind);
    run.PhaseLine = LogLine(sweep.Label);
    run.PhaseFailed = false;
    run.Sweep = SweepEvidence{};
    // The board under test is configured first in both sweeps.
    if (ConfigureBoard(uut, sweep.UutDrivesABC ? PortsABC : PortD, AllHigh, NoTristate)) {
        run.PhaseFailed = true;
        run.Sweep.ConfigFailed = true;
    }
    if (ConfigureBoard(ref, sweep.UutDrivesABC ? PortD : PortsABC, AllHigh, NoTristate)) {
        run.PhaseFailed = true;
        run.Sweep.ConfigFailed = true;
    }
    run.MismatchCount = 0;
    run.StuckHigh = 0;
    run.StuckLow = 0;
    run.BothWrongCount = 0;
    run.BothWrong = 0;

    for (int step = 0; step < SweepSteps; ++step) {
        const uint32_t word = SlowPattern(step);
        uint32_t x = 0;
        uint32_t y = 0;
        // A failed call does not end the step: the other calls and the comparison still tell
        // the operator something about the lines.
        bool callFailed = false;
        // A stop is looked for after every word call, as the fast tests look for it in their
        // watchdog: a sweep is 1280 calls, seconds long on a slow bus.
        bool stopped = false;
        const auto call = [&](bool failed) {
            callFailed |= failed;
            stopped = stopped || RunStopRequested();
            return stopped;
        };
        if (call(WriteBoard(driverABC, word)) || call(WriteBoard(driverD, word)) ||
            call(ReadBoard(driverABC, x)) || call(ReadBoard(driverD, y))) {
            // Interrupted, neither passed nor failed: the run driver tristates both boards and
            // ends the run; the line keeps no verdict.
            run.Result = SequenceResult::Failed;
            run.PhaseFailed = true;
            endPhase(run, sweepEnd(run, sweep.Kind), began);
            return false;
        }
        if (callFailed) {
            run.PhaseFailed = true;
        }
        // Each port as the receiving board sees it, against what its driver reads back from its
        // own pins.
        const uint32_t receivedWord = (y & LinesABC) | (x & LinesD);
        const uint32_t drivenWord = (x & LinesABC) | (y & LinesD);
        NoteMismatch(run, receivedWord, drivenWord);
        // Only a word that was surely written and driven can be held against what the boards
        // read; the error lines tell about the others.
        if (!callFailed && !run.Sweep.ConfigFailed) {
            NoteBothWrong(run, word, receivedWord, drivenWord);
            noteReadings(run.Sweep, word, sweep.UutDrivesABC ? x : y, sweep.UutDrivesABC ? y : x);
        }
        if (RefDisconnected || UutDisconnected) {
            ReportDisconnection(run.Result);
            MarkLine(run.PhaseLine, true);
            run.PhaseFailed = true;
            endPhase(run, sweepEnd(run, sweep.Kind), began);
            return false;
        }
    }

    if (ConfigureBoard(ref, PortC, AllHigh, TristateAll)) {
        run.PhaseFailed = true;
    }
    if (ConfigureBoard(uut, PortD, AllHigh, TristateAll)) {
        run.PhaseFailed = true;
    }
    MarkLine(run.PhaseLine, run.PhaseFailed);
    if (run.PhaseFailed) {
        run.Result = SequenceResult::Failed;
    }
    PhaseEnd phase = sweepEnd(run, sweep.Kind);
    ReportStuckBits(run);
    endPhase(run, std::move(phase), began);
    return true;
}

}  // namespace

bool RunBasicConfigCheck(SequenceContext& run) {
    const uint32_t ref = RefIndex.load(std::memory_order_relaxed);
    const uint32_t uut = UutIndex.load(std::memory_order_relaxed);
    // The two boards open opposite directions, and the board under test one that it supports.
    const bool uutReads = UutCanRead.load(std::memory_order_relaxed);

    const auto began = std::chrono::steady_clock::now();
    beginPhase(run, PhaseKind::BasicConfig);
    run.PhaseLine = LogLine("Basic Config: ");
    run.PhaseFailed = false;
    const bool failed = ConfigureBoard(ref, PortD, AllHigh, TristateAll) ||
                        ConfigureBoard(uut, PortC, AllHigh, TristateAll) ||
                        OpenStream(ref, !uutReads) || closeStreamFailed(ref) ||
                        OpenStream(uut, uutReads) || closeStreamFailed(uut);
    PhaseEnd phase;
    phase.Kind = PhaseKind::BasicConfig;
    if (failed) {
        BasicConfigFailed(run);
        run.PhaseFailed = true;
        endPhase(run, std::move(phase), began);
        return false;
    }
    MarkLine(run.PhaseLine, false);
    endPhase(run, std::move(phase), began);
    return true;
}

void BasicConfigFailed(SequenceContext& run) {
    LogLine("This isn't going to work.");
    MarkLine(run.PhaseLine, true);
    run.Result = SequenceResult::Failed;
}

bool RunSlowDio(SequenceContext& run) {
    LogLine("");
    LogLine("Slow DIO");
    // A failed first sweep still lets the second run: together they say which direction is bad.
    for (const Sweep& sweep : Sweeps) {
        if (!runSweep(run, sweep)) {
            return false;
        }
    }
    return true;
}

uint32_t SlowPattern(int step) {
    if (step < 256) {
        return static_cast<uint32_t>(step) * 0x01010101u;
    }
    if (step < 288) {
        return (1u << (step - 256)) - 1u;
    }
    return 0xFFFFFFFFu << (step - 288);
}

void NoteMismatch(SequenceContext& run, uint32_t receivedWord, uint32_t drivenWord) {
    if (receivedWord == drivenWord) {
        return;
    }
    run.PhaseFailed = true;
    // The first mismatch in full, then only a note: 320 lines of one stuck bit would bury the
    // summary.
    if (run.MismatchCount == 0) {
        run.Sweep.FirstReceived = receivedWord;
        run.Sweep.FirstDriven = drivenWord;
        LogLine("Mismatch: " + hex8(receivedWord) + " XOR " + hex8(drivenWord) + " = " +
                hex8(receivedWord ^ drivenWord));
    } else if (run.MismatchCount == 1) {
        LogLine("More mismatches...");
    }
    ++run.MismatchCount;
    run.StuckHigh |= receivedWord & ~drivenWord;
    run.StuckLow |= drivenWord & ~receivedWord;
}

void NoteBothWrong(SequenceContext& run, uint32_t written, uint32_t receivedWord,
                   uint32_t drivenWord) {
    const uint32_t agreed = ~(receivedWord ^ drivenWord);
    const uint32_t bothWrong = agreed & (drivenWord ^ written);
    if (bothWrong == 0) {
        return;
    }
    run.PhaseFailed = true;
    if (run.BothWrongCount == 0) {
        LogLine("Both boards wrong: wrote " + hex8(written) + ", read " + hex8(drivenWord) +
                ", bits " + hex8(bothWrong));
    } else if (run.BothWrongCount == 1) {
        LogLine("More words wrong on both boards...");
    }
    ++run.BothWrongCount;
    run.BothWrong |= bothWrong;
}

void ReportStuckBits(SequenceContext& run) {
    // A bit that was wrong both ways is no stuck bit: a short, an open or a crossed line.
    const uint32_t complex = run.StuckHigh & run.StuckLow;
    run.StuckHigh &= ~complex;
    run.StuckLow &= ~complex;
    if (run.StuckHigh != 0) {
        LogLine("Bits that may be stuck high: " + hex8(run.StuckHigh));
    }
    if (run.StuckLow != 0) {
        LogLine("Bits that may be stuck low: " + hex8(run.StuckLow));
    }
    if (complex != 0) {
        LogLine("Bits with more complex errors: " + hex8(complex));
    }
    if (run.BothWrong != 0) {
        LogLine("Bits wrong on both boards: " + hex8(run.BothWrong));
    }
    run.StuckHigh = 0;
    run.StuckLow = 0;
    run.BothWrong = 0;
}
