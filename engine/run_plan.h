#pragma once

#include <vector>

class QString;
struct RunControls;

// What one run does, made once where it starts and handed to its phases: a full run (the
// configuration check, both sweeps, the fast tests of "execute order" in turn, the FIFO check) or
// the one fast test of RunSingleTest, and the clock step of its streams. The phases read it, not
// the window's controls.
struct RunPlan {
    bool SingleTest = false;
    std::vector<int> Tests;  // the fast tests in the order they run
    int ClockStep = 1;       // the slider's position: steps of 2^20 Hz
};

// The test number of an "execute order" entry ("Test n"): its sixth character, -1 when that is
// not 0..3. The one reading of an entry in the program.
int TestNumberOfEntry(const QString& entry);

// The plan on the window's controls as a run starts: RunSingleTest's number, or the entries of
// RunList in order, and TrackBar1's clock step.
RunPlan PlanOnControls(const RunControls& controls, bool singleTest);
