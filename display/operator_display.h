#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "display/display_model.h"
#include "display/shift_summary.h"
#include "engine/run_events.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QTableWidget;
class VerdictTile;

// What the display may ask of the station. It reads, and it presses the full-run button as the
// operator would; it never touches a device.
struct StationLink {
    std::function<BoardsSeen()> Boards;
    std::function<std::vector<int>()> PlannedTests;  // the execute order as listed now
    std::function<bool()> CanStartRun;               // the full-run button can be pressed
    std::function<void()> StartFullRun;              // presses it; returns when the run ended
};

// The operator's window beside the station's main window: the verdict tile, the serial number
// field a barcode scanner types into, the run's steps, the next thing to do and the shift's
// counts. It follows runs through the station's events and the boards through a slow poll of
// what the detection already found. Window thread only.
class OperatorDisplay final : public QWidget, public RunObserver {
    Q_OBJECT
  public:
    explicit OperatorDisplay(StationLink station, QWidget* parent = nullptr);

    // Where the shift's counts come from (the results store); unset, the display counts the
    // runs it saw since the program started.
    void SetShiftSource(std::function<ShiftSummary()> source);
    void SetSerialRequired(bool required);
    // The serial number as scanned, without surrounding blanks.
    std::string Serial() const;
    // Reads the boards and the execute order now rather than at the next poll.
    void Refresh();
    const DisplayModel& Model() const { return model_; }
    ShiftSummary Shift() const;

    void RunStarted(const RunStart& start) override;
    void RunRefused(const RunRefusal& refusal) override;
    void PhaseStarted(const PhaseStart& phase) override;
    void PhaseEnded(const PhaseEnd& phase) override;
    void RunEnded(const RunEnd& end) override;

    VerdictTile* Tile;
    QLabel* NextActionLabel;
    QLineEdit* SerialEdit;
    QTableWidget* Steps;
    QLabel* CountsLabel;
    QListWidget* LastVerdicts;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void scanned();
    void showTile();
    void showNextAction();
    void showSteps();
    void showShift();
    void showAll();
    // A run holds the window thread and handles messages only now and then: paint at once so the
    // operator sees each step as it happens.
    void paintNow();
    void focusSerial();

    StationLink station_;
    DisplayModel model_;
    ShiftTally tally_;
    std::function<ShiftSummary()> shiftSource_;
    QTimer poll_;
};
