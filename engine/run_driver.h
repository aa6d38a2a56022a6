#pragma once

#include "device/station_types.h"

class RunObserver;

class QObject;

// The click handler of both run buttons: a click on RunSingleTest runs the one test of
// TestNumber, any other sender a full run. Window thread.
void TestButtonClick(QObject* sender);

// Runs the phases of one run and decides the sequence's result (Passed or Failed).
// The phases tell `events` what they did, when it is given.
SequenceResult RunTestSequence(bool singleTest, RunObserver* events = nullptr);

// A run is going (its handler has not returned).
bool RunInProgress();

// The stop request of a run: a run that sees it (between its phases, between its fast tests, in a
// fast test's watchdog) stops there, leaves the boards tristated as a run's end does and ends as
// interrupted, neither passed nor failed. It stays set until cleared; a run started while it is
// set stops at its first check. Any thread, and safe in a signal handler (one lock-free store).
// The window never sets it.
void RequestRunStop();
void ClearRunStopRequest();
bool RunStopRequested();
