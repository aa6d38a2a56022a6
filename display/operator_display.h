#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "display/display_model.h"
#include "display/fixture_watch.h"
#include "display/retest_policy.h"
#include "display/shift_summary.h"
#include "engine/run_events.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class ScanRouter;
class QTableWidget;
class VerdictTile;

// What the display may ask of the station. It reads, and it presses the full-run button as the
// operator would; it never touches a device.
struct StationLink {
    std::function<BoardsSeen()> Boards;
    std::function<std::vector<int>()> PlannedTests;  // the execute order as listed now
    std::function<bool()> CanStartRun;               // the full-run button can be pressed
    std::function<void()> StartFullRun;              // presses it; returns when the run ended
    std::function<bool()> Busy;                      // a run's handler is on the stack
    // What the record holds on a serial before its run; unset, every serial is new.
    std::function<SerialPast(const std::string& serial)> Past;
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
    // Boards in a row failing alike before the station suspects its fixture.
    void SetFixtureStreak(int boards);
    // Failed attempts of a serial before the display sends it to repair.
    void SetRepairAfter(int attempts) { repairAfter_ = attempts; }
    // No run until the operator has identified.
    void SetOperatorRequired(bool required);
    // The station's name, shown beside the operator's.
    void SetStation(const QString& name);
    // The program's version for the About box.
    void SetVersion(const QString& version) { version_ = version; }
    // What the record holds on a serial (the results store); unset, every serial is new.
    void SetPast(std::function<SerialPast(const std::string& serial)> past) {
        station_.Past = std::move(past);
    }
    // Why a serial cannot be tested on the boards found (the released profile's serial pattern),
    // or "" when it can; unset, any serial that SerialProblem lets through.
    void SetSerialCheck(std::function<std::string(const std::string& serial)> check) {
        serialCheck_ = std::move(check);
    }
    // Told each deliberate confirmation of the operator, for the audit trail: "fixture_warning"
    // (the suspect fixture), "retest_limit" (a board sent to repair), "already_passed".
    void SetConfirmationSink(
        std::function<void(const std::string& what, const std::string& serial)> sink) {
        confirmationSink_ = std::move(sink);
    }
    // "ENGINEERING" across the tile while the station is in engineer mode.
    void SetEngineering(bool on);
    // Told the runs of a streak of boards failing alike, for the record.
    void SetFixtureSuspectSink(std::function<void(const std::vector<std::string>&)> sink);
    // Told whenever the window was moved, resized or closed, to keep its place.
    std::function<void()> Placed;

    // The serial number as scanned, without surrounding blanks.
    std::string Serial() const;
    // Who identified at the start of the shift; "" when nobody has.
    std::string Operator() const;
    // The attempt a run of `serial` is on this line, 1 for its first.
    int AttemptFor(const std::string& serial) const;
    // Whether the next run waits for the operator's deliberate confirmation, and why.
    bool ConfirmationNeeded() const { return confirm_ != Confirm::None; }
    // The operator confirmed (the F8 button): the board is tested anyway.
    void Confirmed();
    // The clock that tells a scanner's keys from a person's (milliseconds, monotonic).
    void SetScanClock(std::function<qint64()> nowMs);
    // Keys typed during the run just ended are still being handed in; nothing starts meanwhile.
    bool InputSettling() const { return settling_; }
    // The About box's text.
    QString AboutText() const;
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
    QLineEdit* OperatorEdit;
    QLabel* StationLabel;
    QPushButton* ConfirmButton;
    QPushButton* HelpButton;

  protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    enum class Confirm { None, Fixture, Serial };

    void scanned();
    void scannedElsewhere(const QString& scan);
    void scannedDuringRun(const QString& scan);
    void operatorEntered();
    bool busy() const;
    bool operatorNeeded() const;
    QWidget* inputField() const;
    void settleAfterRun();
    void showConfirm();
    void showAbout();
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
    ScanRouter* router_ = nullptr;
    FixtureWatch fixture_{3};
    std::function<void(const std::vector<std::string>&)> fixtureSink_;
    int repairAfter_ = 3;
    std::function<std::string(const std::string&)> serialCheck_;
    std::function<void(const std::string&, const std::string&)> confirmationSink_;
    // What the serial confirmation asked for is about: a board sent to repair or one that passed.
    RetestAdvice::Kind serialAdvice_ = RetestAdvice::Kind::FirstRun;
    bool operatorRequired_ = false;
    QString version_;
    Confirm confirm_ = Confirm::None;
    std::string confirmedSerial_;
    bool fixtureConfirmed_ = false;
    // The serial field's text was entered: the next character starts a new serial.
    bool entered_ = false;
    // Input that came while the run went is being handed in: it starts nothing.
    bool settling_ = false;
    // A scan kept during the run for the next board.
    QString nextSerial_;
    // The run about to start came from the serial field, with its note.
    bool startingFromField_ = false;
};
