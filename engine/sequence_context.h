#pragma once

#include <cstdint>

#include "device/station_types.h"
#include "engine/run_events.h"
#include "engine/run_plan.h"

// The state of one test sequence, passed by reference to each of its phases.
struct SequenceContext {
    SequenceResult Result = SequenceResult::Running;
    // Result-log line of the current phase or sweep; its verdict is appended to it.
    int32_t PhaseLine = -1;
    // The current phase or sweep failed; cleared when it begins.
    bool PhaseFailed = false;
    // Slow DIO accumulators of the current sweep.
    int32_t MismatchCount = 0;
    uint32_t StuckHigh = 0;
    uint32_t StuckLow = 0;
    // Steps of the current sweep in which both boards read some bits alike but not as written, and
    // those bits over the sweep.
    int32_t BothWrongCount = 0;
    uint32_t BothWrong = 0;
    // What the run does: its fast tests in order, their clock step, or RunSingleTest's one test.
    RunPlan Plan;
    // The evidence of the sweep that is going, reset when it begins.
    SweepEvidence Sweep;
    // Where the phases tell what they did; nobody listens when it is null.
    RunObserver* Events = nullptr;
};

// The run's listeners, or one that ignores everything.
RunObserver& EventsOf(SequenceContext& run);
