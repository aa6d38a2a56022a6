#pragma once

#include <QObject>
#include <memory>

#include "app/plan_memory.h"

class OperatorDisplay;
class QPushButton;
class StationSettings;
class TMainForm;

// What the station adds beside its designed window for the operator: the operator display, wired
// to the window's runs, detection and full-run button, the remembered test plan, and a "Display"
// button (and Ctrl+D) at the foot of the left column that brings the display back. Created after
// the main window and destroyed before it. Window thread only.
class OperatorSetup {
  public:
    OperatorSetup(TMainForm& form, std::unique_ptr<StationSettings> settings);
    ~OperatorSetup();
    OperatorSetup(const OperatorSetup&) = delete;
    OperatorSetup& operator=(const OperatorSetup&) = delete;

    // Shows the display where it was last (or beside the main window), inside the screen it
    // opens on, unless the settings hide it. Call after the main window is shown.
    void Show();
    // Shows the display again, raised, with the keyboard in its serial field.
    void Reopen();

    OperatorDisplay& Display() { return *display_; }
    StationSettings& Settings() { return *settings_; }
    // The width the foot of the left column keeps for the Display button.
    static constexpr int ButtonRoom = 72;

  private:
    void placeBesideMainWindow();
    void fitToScreen();
    void placeButton();

    TMainForm& form_;
    std::unique_ptr<StationSettings> settings_;
    PlanMemory plan_;
    std::unique_ptr<OperatorDisplay> display_;
    QPushButton* reopen_ = nullptr;
    std::unique_ptr<QObject> buttonPlacer_;
};
