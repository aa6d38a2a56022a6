#pragma once

#include "device/station_types.h"
#include "engine/run_stop.h"

class RunObserver;
struct RunPlan;

class QObject;

// The click handler of both run buttons: a click on RunSingleTest runs the one test of
// TestNumber, any other sender a full run. Window thread.
void TestButtonClick(QObject* sender);

// Runs the phases of one run's plan and decides the sequence's result (Passed or Failed).
// The phases tell `events` what they did, when it is given.
SequenceResult RunTestSequence(const RunPlan& plan, RunObserver* events = nullptr);

// A run is going (its handler has not returned).
bool RunInProgress();
