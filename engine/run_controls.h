#pragma once

#include <functional>
#include <vector>

#include "device/station_types.h"

class QAbstractButton;
class QAbstractSlider;
class QListWidget;
class QSpinBox;
class QWidget;
class TTimer;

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
};

// Connects the engine to the window's controls.
void AttachEngine(const RunControls& controls);
const RunControls& EngineControls();
