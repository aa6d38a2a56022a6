#pragma once

#include <QSettings>
#include <memory>

#include "app/plan_memory.h"

class OperatorDisplay;
class TMainForm;

// The station's settings in the user's standard location.
std::unique_ptr<QSettings> StationSettings();

// What the station adds beside its designed window for the operator: the operator display, wired
// to the window's runs, detection and full-run button, and the remembered test plan. Created after
// the main window and destroyed before it. Window thread only.
//
// Settings: display/show (default true) shows the display at start; display/geometry is its
// place and size, kept at exit; display/serialRequired (default false) refuses to start a run
// from the serial field without a serial; plan/executeOrder and plan/clockStep are the test plan.
class OperatorSetup {
  public:
    OperatorSetup(TMainForm& form, std::unique_ptr<QSettings> settings);
    ~OperatorSetup();
    OperatorSetup(const OperatorSetup&) = delete;
    OperatorSetup& operator=(const OperatorSetup&) = delete;

    // Shows the display beside the main window (or where it was last), unless the settings hide
    // it. Call after the main window is shown.
    void Show();

    OperatorDisplay& Display() { return *display_; }
    QSettings& Settings() { return *settings_; }

  private:
    void placeBesideMainWindow();

    TMainForm& form_;
    std::unique_ptr<QSettings> settings_;
    PlanMemory plan_;
    std::unique_ptr<OperatorDisplay> display_;
};
