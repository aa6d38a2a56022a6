#pragma once

#include <functional>
#include <vector>

#include <string>

#include "device/station_types.h"

struct RunStart;

class QAbstractButton;
class QAbstractSlider;
class QListWidget;
class QSpinBox;
class QWidget;
class TTimer;
class RunEvents;

// What the station's profile decides about a run. The window's defaults are the designed
// behaviour; a profile, the runner or a test may set them.
struct RunPolicy {
    // A FIFO size mismatch on the board under test fails the run, rather than only warning.
    bool FifoMismatchFails = false;
};

// The controls of the main window that a test run reads and switches.
struct RunControls {
    TTimer* CheckTime = nullptr;
    QAbstractButton* TestNewButton = nullptr;
    QAbstractButton* RunSingleTest = nullptr;
    QListWidget* RunList = nullptr;
    QSpinBox* TestNumber = nullptr;
    QAbstractSlider* TrackBar1 = nullptr;
    std::function<void(BannerState)> SetBanner;
    // Controls whose handlers could disturb a run: disabled for its length, then restored.
    std::vector<QWidget*> LockedDuringRun;
    // Told what every run does; may be null.
    RunEvents* Events = nullptr;
    // The serial number of the board under test as the operator gave it, read when a run starts.
    std::function<std::string()> Serial;
    // Who stands at the station as they identified, read when a run starts or is refused.
    std::function<std::string()> Operator;
    // The attempt the run with this serial is on the line (1 for its first), 0 when unknown.
    std::function<int(const std::string& serial)> Attempt;
    // Called once both boards are found, before the plan is read: puts the plan the run must follow
    // on the controls (a production station's released profile) and returns "" to go on, or the
    // one line that refuses the run. Unset: the controls' plan as it stands.
    std::function<std::string(bool singleTest)> PreparePlan;
    // Names the profile a run started under and whether its plan differs from it; unset: none.
    std::function<void(RunStart& start)> StampProfile;
    RunPolicy Policy;
};

// Connects the engine to the window's controls.
void AttachEngine(const RunControls& controls);
const RunControls& EngineControls();
// Sets the policy of the runs to come, keeping the controls attached. Window thread.
void SetRunPolicy(const RunPolicy& policy);
// Sets how the runs to come take the station's released profile (RunControls::PreparePlan and
// StampProfile; null: the controls' plan as designed), keeping the controls attached. The one
// path by which a profile reaches the runs. Window thread.
void SetPlanHooks(std::function<std::string(bool singleTest)> preparePlan,
                  std::function<void(RunStart& start)> stampProfile);
