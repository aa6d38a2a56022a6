#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class TMainForm;

// Loads a bench scenario (JSON text or a preset name); fails the test when the bench refuses it.
void LoadBench(const std::string& jsonOrPreset);
// Adds one fault (an entry of a scenario's "faults" array); fails the test when the bench refuses
// it.
void AddFault(const std::string& faultJson);

// The bench's call trace since the last ClearTrace, one line per call.
std::vector<std::string> Trace();
void ClearTrace();
// The trace lines that begin with `prefix`.
std::vector<std::string> TraceOf(const std::string& prefix);

// A fresh station window on a fresh bench for each test. The detection timer is switched off so
// that a test decides when a poll happens (Poll runs the timer's handler as a tick would).
class StationTest : public ::testing::Test {
  protected:
    // Loads `scenario` (default: the "default" preset), creates the window, and runs the first
    // poll unless `poll` is false. The trace is on and empty afterwards.
    void Start(const std::string& scenario = "default", bool poll = true);
    void TearDown() override;

    void Poll();
    // Handles the window's pending messages (and with them the queued log texts).
    void Pump();

    std::vector<std::string> ResultLines() const;
    std::vector<std::string> DetailLines() const;

    std::unique_ptr<TMainForm> form;
};
