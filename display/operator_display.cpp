/*
 * Runs the operator's window, turning entered serial numbers into full runs and showing how those
 * runs go. A serial comes in through the field or through ScanRouter's hooks and reaches
 * scanned(), whose checks either refuse it, ask for F8 or call StartFullRun. That call returns
 * when the run has ended, so RunStarted, the phase events and RunEnded arrive while scanned() is
 * still on the stack. The events feed the model, the shift tally and the fixture watch, and the
 * show methods then redraw from those. After a run, settling_ holds back new starts until the keys
 * typed meanwhile have been handed in.
 */
#include "display/operator_display.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QVariant>
#include <cstdio>
#include <ctime>

#include "display/scan_router.h"
#include "display/verdict_tile.h"

namespace {

// How often the idle display looks at what the detection poll found; it reads a few values the
// poll already holds, so this costs next to nothing.
constexpr int PollMs = 250;
// Longer than any serial the record takes: a longer scan reaches SerialProblem whole and is
// refused with its reason rather than cut short without a word.
constexpr int SerialMaxLength = 256;

const QColor Grey(128, 128, 128);
const QColor Blue(0, 0, 255);
const QColor Green(0, 200, 0);
const QColor Red(255, 0, 0);
const QColor Amber(255, 176, 0);
const QColor White(255, 255, 255);
const QColor Black(0, 0, 0);

// Step rows: pale versions of the tile's colours, so the black text stays readable.
QColor stepColour(const StepRow& row) {
    // Looked at before State: such a row is amber whatever its state, and showSteps leaves its
    // state cell blank to match.
    if (row.NoStreamingTests) {
        return Amber;
    }
    switch (row.State) {
        case StepState::Waiting:
            return QColor(255, 255, 255);
        case StepState::Running:
            return QColor(170, 200, 255);
        case StepState::Pass:
            return QColor(190, 240, 190);
        case StepState::Fail:
            return QColor(255, 190, 190);
        case StepState::Skipped:
            return QColor(225, 225, 225);
        case StepState::Warning:
            return QColor(255, 220, 150);
    }
    // Reached for a value that no case names; the row then looks like a waiting one.
    return White;
}

// Below one second the time is cut to whole milliseconds, from there on it is seconds with two
// decimals: 999.9 ms gives "999 ms", 1234 ms gives "1.23 s".
QString duration(std::chrono::nanoseconds time) {
    if (time < std::chrono::seconds(1)) {
        return QString::number(
                   std::chrono::duration_cast<std::chrono::milliseconds>(time).count()) +
               " ms";
    }
    return QString::number(std::chrono::duration<double>(time).count(), 'f', 2) + " s";
}

// Local time of day. "HH:MM:SS" takes 8 characters and the terminator, so the 16 bytes are enough;
// strftime must not be given a longer format without a larger buffer.
QString clockTime(RunClock::time_point when) {
    const std::time_t t = RunClock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return QString::fromLatin1(text);
}

QFont sized(const QFont& base, int points, bool bold = false) {
    QFont font = base;
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

}  // namespace

// Qt::Window makes this a window of its own even when a parent is given. The widgets made here are
// children of the display, so Qt deletes them with it. The argument is moved into station_, so the
// body and the lambdas must use the member.
OperatorDisplay::OperatorDisplay(StationLink station, QWidget* parent)
    : QWidget(parent, Qt::Window), station_(std::move(station)) {
    setObjectName("OperatorDisplay");
    resize(760, 760);

    Tile = new VerdictTile(this);
    Tile->setObjectName("VerdictTile");

    NextActionLabel = new QLabel(this);
    NextActionLabel->setObjectName("NextAction");
    NextActionLabel->setWordWrap(true);
    NextActionLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Room for three lines at the normal size, so the layout below does not jump when a one-line
    // text gives way to a longer one.
    NextActionLabel->setMinimumHeight(QFontMetrics(sized(font(), 14)).height() * 3);

    auto* operatorLabel = new QLabel(QStringLiteral("Operator"), this);
    operatorLabel->setFont(sized(font(), 12));
    OperatorEdit = new QLineEdit(this);
    OperatorEdit->setObjectName("OperatorEdit");
    OperatorEdit->setFont(sized(font(), 12));
    OperatorEdit->setMaxLength(SerialMaxLength);
    OperatorEdit->setPlaceholderText(QStringLiteral("scan your badge or type your name"));
    operatorLabel->setBuddy(OperatorEdit);
    StationLabel = new QLabel(this);
    StationLabel->setObjectName("StationName");
    StationLabel->setFont(sized(font(), 12, true));
    // Hidden until showConfirm has a question to put, so its text is first set there.
    ConfirmButton = new QPushButton(this);
    ConfirmButton->setObjectName("ConfirmButton");
    ConfirmButton->setFont(sized(font(), 14, true));
    ConfirmButton->hide();
    HelpButton = new QPushButton(QStringLiteral("Help (F1)"), this);
    HelpButton->setObjectName("HelpButton");
    HelpButton->setShortcut(QKeySequence(Qt::Key_F1));

    auto* serialLabel = new QLabel(QStringLiteral("Serial number"), this);
    serialLabel->setFont(sized(font(), 14));
    SerialEdit = new QLineEdit(this);
    SerialEdit->setObjectName("SerialEdit");
    SerialEdit->setFont(sized(font(), 16));
    SerialEdit->setMaxLength(SerialMaxLength);
    SerialEdit->setClearButtonEnabled(false);
    serialLabel->setBuddy(SerialEdit);

    Steps = new QTableWidget(0, 3, this);
    Steps->setObjectName("Steps");
    Steps->setHorizontalHeaderLabels({"Step", "State", "Time"});
    Steps->verticalHeader()->hide();
    Steps->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    Steps->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    Steps->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    Steps->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Steps->setSelectionMode(QAbstractItemView::NoSelection);
    Steps->setFont(sized(font(), 11));

    CountsLabel = new QLabel(this);
    CountsLabel->setObjectName("ShiftCounts");
    CountsLabel->setFont(sized(font(), 12, true));
    CountsLabel->setWordWrap(true);
    LastVerdicts = new QListWidget(this);
    LastVerdicts->setObjectName("LastVerdicts");
    QFont columns = sized(font(), 11);
    columns.setFamily(QStringLiteral("DejaVu Sans Mono"));
    // The hint makes Qt pick another fixed-width font where the named family is not installed;
    // showShift pads its columns with blanks and needs equal widths.
    columns.setStyleHint(QFont::Monospace);
    LastVerdicts->setFont(columns);
    LastVerdicts->setSelectionMode(QAbstractItemView::NoSelection);

    // Only the serial field takes the keyboard, so a scan always lands there.
    for (QWidget* w : std::initializer_list<QWidget*>{Tile, NextActionLabel, Steps, CountsLabel,
                                                      LastVerdicts, serialLabel, StationLabel,
                                                      operatorLabel, ConfirmButton, HelpButton}) {
        // A click on one of these leaves the focus where it was, and a scanner's blank or Enter
        // cannot press a button. OperatorEdit is left out of the list on purpose, because a name
        // has to be typed there.
        w->setFocusPolicy(Qt::NoFocus);
    }
    // Lets eventFilter see a key before the field does, which is what allows it to empty the field
    // in time.
    SerialEdit->installEventFilter(this);

    auto* whoRow = new QHBoxLayout;
    whoRow->addWidget(StationLabel);
    whoRow->addSpacing(16);
    whoRow->addWidget(operatorLabel);
    whoRow->addWidget(OperatorEdit, 1);
    whoRow->addWidget(HelpButton);

    auto* serialRow = new QHBoxLayout;
    serialRow->addWidget(serialLabel);
    serialRow->addWidget(SerialEdit, 1);

    auto* shiftColumn = new QVBoxLayout;
    shiftColumn->addWidget(CountsLabel);
    shiftColumn->addWidget(LastVerdicts, 1);

    auto* lower = new QHBoxLayout;
    lower->addWidget(Steps, 3);
    lower->addLayout(shiftColumn, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(whoRow, 0);
    layout->addWidget(Tile, 5);
    layout->addWidget(NextActionLabel, 0);
    layout->addWidget(ConfirmButton, 0);
    layout->addLayout(serialRow, 0);
    layout->addLayout(lower, 4);

    connect(SerialEdit, &QLineEdit::returnPressed, this, [this] { scanned(); });
    connect(OperatorEdit, &QLineEdit::returnPressed, this, [this] { operatorEntered(); });
    connect(ConfirmButton, &QPushButton::clicked, this, [this] { Confirmed(); });
    // A shortcut of its own: the button's text changes, and with it a button's own shortcut.
    auto* confirmKey = new QShortcut(QKeySequence(Qt::Key_F8), this);
    connect(confirmKey, &QShortcut::activated, this, [this] { Confirmed(); });
    connect(HelpButton, &QPushButton::clicked, this, [this] { showAbout(); });

    // The router gets functions rather than values, so it learns the field and the busy state as
    // they are at the moment it asks. It is a child of the display, so the captured this outlives
    // its use.
    ScanRouter::Hooks hooks;
    hooks.Field = [this] { return inputField(); };
    hooks.Busy = [this] { return busy(); };
    hooks.Scanned = [this](const QString& scan) { scannedElsewhere(scan); };
    hooks.ScannedDuringRun = [this](const QString& scan) { scannedDuringRun(scan); };
    router_ = new ScanRouter(std::move(hooks), this);
    poll_.setInterval(PollMs);
    connect(&poll_, &QTimer::timeout, this, [this] { Refresh(); });
    poll_.start();

    // Refresh redraws just on a change, so showAll follows to fill the window in either case. Both
    // need the widgets above to exist.
    Refresh();
    showAll();
}

void OperatorDisplay::SetShiftSource(std::function<ShiftSummary()> source) {
    shiftSource_ = std::move(source);
    showShift();
}

void OperatorDisplay::SetSerialRequired(bool required) {
    model_.SetSerialRequired(required);
    showNextAction();
}

std::string OperatorDisplay::Serial() const {
    return SerialEdit->text().trimmed().toStdString();
}

// tally_ hears of runs even while a shift source is set, so the fallback has counts to show from
// the first failed query on.
ShiftSummary OperatorDisplay::Shift() const {
    if (shiftSource_) {
        try {
            return shiftSource_();
        } catch (...) {
            // A store that cannot answer leaves the display with what it saw itself.
        }
    }
    return tally_.Summary();
}

// Does nothing during a run, so the boards and steps shown stay those of the run. Called by the
// poll, and by scanned() just before it decides.
void OperatorDisplay::Refresh() {
    if (model_.Running()) {
        return;
    }
    bool changed = false;
    if (station_.Boards) {
        // The model call stands left of the || so that it is made in any case; with changed first,
        // a change in the boards would skip SetPlannedTests below.
        changed = model_.SetBoards(station_.Boards()) || changed;
    }
    if (station_.PlannedTests) {
        changed = model_.SetPlannedTests(station_.PlannedTests()) || changed;
    }
    if (changed) {
        showTile();
        showSteps();
        showNextAction();
    }
}

void OperatorDisplay::SetScanClock(std::function<qint64()> nowMs) {
    router_->SetClock(std::move(nowMs));
}

// Replaces the watch as a whole, so a streak under way and a standing suspicion are dropped with
// it. FixtureWatch raises a value below 2 to 2, since one failure is no streak.
void OperatorDisplay::SetFixtureStreak(int boards) {
    fixture_ = FixtureWatch(boards);
}

void OperatorDisplay::SetOperatorRequired(bool required) {
    operatorRequired_ = required;
    // With a name already in the field nothing is asked and the focus stays where it is.
    if (operatorNeeded()) {
        model_.Notice("Scan your badge or type your name under \"Operator\" to start the shift.",
                      true);
        showNextAction();
        OperatorEdit->setFocus();
    }
}

void OperatorDisplay::SetStation(const QString& name) {
    StationLabel->setText(QStringLiteral("Station %1").arg(name));
}

void OperatorDisplay::SetFixtureSuspectSink(
    std::function<void(const std::vector<std::string>&)> sink) {
    fixtureSink_ = std::move(sink);
}

std::string OperatorDisplay::Operator() const {
    return OperatorEdit->text().trimmed().toStdString();
}

// Past runs plus one: a serial tested twice before gives 3. Without a Past function a serial
// counts as new and gives 1; 0 means there is no number to give, for an empty serial or a record
// that threw.
int OperatorDisplay::AttemptFor(const std::string& serial) const {
    if (serial.empty() || !station_.Past) {
        return serial.empty() ? 0 : 1;
    }
    try {
        return station_.Past(serial).Tested + 1;
    } catch (...) {
        return 0;  // the record cannot say
    }
}

// Three stretches that follow one another: the model's run, the handler still on the stack after
// RunEnded, and the keys being handed in afterwards. scanned() and Confirmed() both refuse to act
// in any of them.
bool OperatorDisplay::busy() const {
    return model_.Running() || settling_ || (station_.Busy && station_.Busy());
}

// Goes by the field's text at this moment, without surrounding blanks, so emptying the field in
// mid-shift makes the operator needed again.
bool OperatorDisplay::operatorNeeded() const {
    return operatorRequired_ && Operator().empty();
}

QWidget* OperatorDisplay::inputField() const {
    if (OperatorEdit->hasFocus() && !operatorNeeded()) {
        // Typing a name by hand; a scan still goes to the serial.
        return OperatorEdit;
    }
    return operatorNeeded() ? OperatorEdit : SerialEdit;
}

// Acts once per entered serial, since it resets entered_. The key itself is passed on and lands in
// the emptied field: with "A100" entered, typing B leaves "B". Enter is not printable, so pressing
// it again enters the same serial once more.
bool OperatorDisplay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == SerialEdit && event->type() == QEvent::KeyPress && entered_) {
        // The first character after an entered serial starts the next one: a new scan never
        // lands behind the last.
        const auto* key = static_cast<QKeyEvent*>(event);
        // Shift is not excluded, so a capital letter starts a new serial too, while Ctrl+C can
        // still copy the old one.
        if (!key->text().isEmpty() && key->text().at(0).isPrint() &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            SerialEdit->clear();
            entered_ = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void OperatorDisplay::scannedElsewhere(const QString& scan) {
    // A scan towards another window or field: it is the serial (or, before the shift's
    // operator identified, the badge).
    if (operatorNeeded()) {
        OperatorEdit->setText(scan.trimmed());
        operatorEntered();
        return;
    }
    // setText would cut the scan at the field's maximum: 300 characters would become 256 and pass
    // for a different serial. So the length is checked on the whole scan, before the field sees
    // it.
    if (scan.size() > SerialMaxLength) {
        model_.Notice("Serial number refused: " + SerialProblem(scan.toStdString()), true);
        showNextAction();
        return;
    }
    SerialEdit->setText(scan);
    entered_ = false;
    focusSerial();
    scanned();
}

// Keeps a scan for the next board without starting anything. A later good scan replaces an earlier
// one, and a refused one leaves it as it was. The serial pattern and the retest advice are not
// asked here; scanned() does that when Enter is pressed.
void OperatorDisplay::scannedDuringRun(const QString& scan) {
    const std::string serial = scan.trimmed().toStdString();
    const std::string problem = SerialProblem(serial);
    if (!problem.empty()) {
        model_.Notice("Scan during the run refused: " + problem, false);
    } else {
        nextSerial_ = QString::fromStdString(serial);
        model_.Notice("Next board: " + serial +
                          " (kept; it runs when you press Enter after changing the board).",
                      false);
    }
    // The run has ended but its input is still settling. RunEnded has already copied nextSerial_
    // into the field, so a scan handed in now has to be put there directly.
    if (!model_.Running()) {
        SerialEdit->setText(nextSerial_);
        entered_ = true;
    }
    showNextAction();
}

// A name has to pass the same SerialProblem check as a serial. A refused one is cleared from the
// field, because operatorNeeded() takes any text left there for an identified operator.
void OperatorDisplay::operatorEntered() {
    const std::string name = Operator();
    const std::string problem = SerialProblem(name);
    if (name.empty() || !problem.empty()) {
        model_.Notice(name.empty() ? "Scan your badge or type your name under \"Operator\"."
                                   : "Operator refused: " + problem,
                      true);
        OperatorEdit->clear();
        showNextAction();
        return;
    }
    model_.Notice("Operator " + name + " at the station.", false);
    showNextAction();
    focusSerial();
}

// The one way from an entered serial to a run. The checks go from the cheap to the deliberate:
// operator, serial, boards, fixture, retest. Confirmed() calls it again from the top, so each
// check must give the same answer on a second pass unless a confirmation has lifted it.
void OperatorDisplay::scanned() {
    // Comes before nextSerial_ is cleared, so an Enter during a run does not lose the scan kept
    // for the next board.
    if (busy()) {
        return;
    }
    // Set before the checks, so that a refused serial too is replaced by the next one typed and
    // not added to.
    entered_ = true;
    SerialEdit->selectAll();
    nextSerial_.clear();
    if (operatorNeeded()) {
        model_.Notice("Scan your badge or type your name under \"Operator\" first.", true);
        showNextAction();
        OperatorEdit->setFocus();
        return;
    }
    const std::string serial = Serial();
    if (serial.empty()) {
        model_.SerialMissing();
        showNextAction();
        return;
    }
    const std::string problem = SerialProblem(serial);
    if (!problem.empty()) {
        model_.Notice("Serial number refused: " + problem, true);
        showNextAction();
        return;
    }
    if (serialCheck_) {
        const std::string mismatch = serialCheck_(serial);
        if (!mismatch.empty()) {
            model_.Notice("Serial number refused: " + mismatch, true);
            showNextAction();
            return;
        }
    }
    // The last poll may be up to PollMs old, and the board may have been changed since.
    Refresh();
    // An unset CanStartRun counts as not ready.
    if (!station_.CanStartRun || !station_.CanStartRun()) {
        model_.BoardsNotReady();
        showTile();
        showSteps();
        showNextAction();
        return;
    }
    // Asked before the retest question, since a faulty cable would make any verdict worthless. The
    // serial stays in the field, where Confirmed() and the second pass find it.
    if (fixture_.Suspect() && !fixtureConfirmed_) {
        confirm_ = Confirm::Fixture;
        model_.NewBoard(serial);
        showTile();
        showSteps();
        model_.Notice(
            "Not tested yet: press F8 once the 1:1 cable and the REFERENCE board are "
            "checked.",
            true);
        showConfirm();
        showNextAction();
        return;
    }
    RetestAdvice advice;
    if (station_.Past) {
        try {
            advice = AdviseRetest(serial, station_.Past(serial), repairAfter_);
        } catch (...) {
            advice.Text = "The record cannot say whether " + serial + " was tested before.";
            // 0 for an unknown attempt, as AttemptFor gives. The text goes on to the run as its
            // note.
            advice.Attempt = 0;
        }
    }
    // The confirmation holds for one serial: after F8 for A100, scanning A200 is judged afresh and
    // may ask again.
    if (advice.NeedsConfirmation && confirmedSerial_ != serial) {
        confirm_ = Confirm::Serial;
        // Kept for Confirmed(), which has to tell the audit trail which of the two questions was
        // answered.
        serialAdvice_ = advice.Verdict;
        model_.NewBoard(serial);
        showTile();
        showSteps();
        model_.Notice(advice.Text + "\nPress F8 to test it anyway.", true);
        showConfirm();
        showNextAction();
        return;
    }
    // Past the last question the confirmations are used up, so the next run has to ask anew. The
    // fixture alarm is lifted here and not at F8: if the retest question still follows,
    // fixtureConfirmed_ carries the first answer over to the next pass.
    confirm_ = Confirm::None;
    confirmedSerial_.clear();
    if (fixture_.Suspect()) {
        fixture_.Confirmed();
        model_.SetFixtureAlarm("");
    }
    fixtureConfirmed_ = false;
    showConfirm();
    model_.ClearNotice();
    model_.SetRunNote(advice.Text);
    // StartFullRun returns after the run, so RunStarted is called while this is set and keeps the
    // note made above. A run started elsewhere finds it false and drops the note.
    startingFromField_ = true;
    if (station_.StartFullRun) {
        station_.StartFullRun();
    }
    startingFromField_ = false;
}

void OperatorDisplay::Confirmed() {
    // The F8 shortcut works even while the button is hidden, so a press with no question open has
    // to be ignored here.
    if (confirm_ == Confirm::None || busy()) {
        return;
    }
    if (confirm_ == Confirm::Fixture) {
        fixtureConfirmed_ = true;
    } else {
        confirmedSerial_ = Serial();
    }
    // Told before scanned(), which may not return until the run is over, and before confirm_ is
    // reset, because the reason is read from it.
    if (confirmationSink_) {
        confirmationSink_(confirm_ == Confirm::Fixture                        ? "fixture_warning"
                          : serialAdvice_ == RetestAdvice::Kind::SendToRepair ? "retest_limit"
                                                                              : "already_passed",
                          Serial());
    }
    // Reset before scanned(), which may set it again: a confirmed fixture can be followed by the
    // question about the serial.
    confirm_ = Confirm::None;
    showConfirm();
    scanned();
}

void OperatorDisplay::SetEngineering(bool on) {
    Tile->SetOverlay(on ? QStringLiteral("ENGINEERING") : QString());
}

void OperatorDisplay::showConfirm() {
    ConfirmButton->setText(confirm_ == Confirm::Fixture
                               ? QStringLiteral("Cable and REFERENCE board checked: test (F8)")
                               : QStringLiteral("Test this board anyway (F8)"));
    ConfirmButton->setVisible(confirm_ != Confirm::None);
}

QString OperatorDisplay::AboutText() const {
    // The version set by SetVersion goes first; the application's own fills in while that is
    // empty.
    return QStringLiteral(
               "Tarnwick %1\n\nScan the board's serial number: the scan starts the full run. "
               "The tile shows the verdict until the next board is scanned.\n"
               "F8 confirms a run the display asks you to confirm (a suspect fixture, a board "
               "already passed or due for repair).\nCtrl+D in the main window brings this "
               "window back.")
        .arg(version_.isEmpty() ? QCoreApplication::applicationVersion() : version_);
}

void OperatorDisplay::showAbout() {
    QMessageBox::about(this, QStringLiteral("About the operator display"), AboutText());
    focusSerial();
}

// Puts itself off with a zero timer until the run's handler has left the stack. settling_ must
// stay set through processEvents: the queued keys are delivered inside that call, and busy() has
// to hold for them.
void OperatorDisplay::settleAfterRun() {
    // Keys typed while the run held the window thread are still queued: hand them in as
    // input of the run (kept or dropped), never as the start of another run.
    if (station_.Busy && station_.Busy()) {
        QTimer::singleShot(0, this, [this] { settleAfterRun(); });
        return;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    settling_ = false;
}

void OperatorDisplay::RunStarted(const RunStart& start) {
    if (!startingFromField_) {
        model_.SetRunNote("");
    }
    nextSerial_.clear();
    model_.RunStarted(start);
    tally_.RunStarted(start);
    fixture_.RunStarted(start);
    // Keeps typed keys from changing the serial of the board under test. Text set by code still
    // gets in, which RunEnded uses.
    SerialEdit->setReadOnly(true);
    showAll();
    paintNow();
}

void OperatorDisplay::RunRefused(const RunRefusal& refusal) {
    // The tally and the watch are not told, so a refused run neither counts for the shift nor
    // touches a streak.
    model_.RunRefused(refusal);
    showAll();
    focusSerial();
}

void OperatorDisplay::PhaseStarted(const PhaseStart& phase) {
    model_.PhaseStarted(phase);
    showSteps();
    paintNow();
}

// The watch needs the ended phases as well as the run's end, since a streak can rest on the same
// first failed step.
void OperatorDisplay::PhaseEnded(const PhaseEnd& phase) {
    model_.PhaseEnded(phase);
    fixture_.PhaseEnded(phase);
    showSteps();
    paintNow();
}

// The three listeners come first, because everything below reads what they made of the run's end.
void OperatorDisplay::RunEnded(const RunEnd& end) {
    model_.RunEnded(end);
    tally_.RunEnded(end);
    fixture_.RunEnded(end);
    if (fixture_.Suspect()) {
        model_.SetFixtureAlarm(fixture_.Reason());
        // Hands out runs not given before, so the one result is kept and used for both the sink
        // and the tally; a second call would not return them again.
        const std::vector<std::string> runs = fixture_.TakeSuspectRuns();
        if (!runs.empty() && fixtureSink_) {
            // After every listener had the run's end, so the record holds it whole first.
            QTimer::singleShot(0, this, [this, runs] { fixtureSink_(runs); });
        }
        tally_.MarkFixtureSuspect(runs);
    }
    // Shows the serial kept during the run, or empties the field if there is none. With entered_
    // set, Enter takes the kept serial as it is and a typed character replaces it.
    SerialEdit->setText(nextSerial_);
    entered_ = true;
    SerialEdit->setReadOnly(false);
    // Set before control returns to the event loop, so there is no gap between the run's end and
    // settleAfterRun in which a queued Enter could start a run.
    settling_ = true;
    QTimer::singleShot(0, this, [this] { settleAfterRun(); });
    showAll();
    if (shiftSource_) {
        // The store may hear of the run after the display does: ask again once the run's
        // handler has returned and every listener has had the event.
        QTimer::singleShot(0, this, [this] { showShift(); });
    }
    focusSerial();
}

void OperatorDisplay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!model_.Running()) {
        inputField()->setFocus();
    }
}

void OperatorDisplay::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Placing the window before it is shown is not reported, so what is told is a place the window
    // had on screen.
    if (Placed && isVisible()) {
        Placed();
    }
}

void OperatorDisplay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (Placed && isVisible()) {
        Placed();
    }
}

void OperatorDisplay::closeEvent(QCloseEvent* event) {
    if (Placed) {
        Placed();
    }
    QWidget::closeEvent(event);
}

void OperatorDisplay::showAll() {
    showTile();
    showNextAction();
    showSteps();
    showShift();
}

void OperatorDisplay::showTile() {
    const QString text = QString::fromStdString(model_.TileText());
    switch (model_.Tile()) {
        case TileState::Ready:
            Tile->Show(text, Grey, White);
            break;
        case TileState::NotReady:
            Tile->Show(text, Amber, Black);
            break;
        case TileState::Testing:
            Tile->Show(text, Blue, White);
            break;
        case TileState::Pass:
            Tile->Show(text, Green, Black);
            break;
        case TileState::Fail:
            Tile->Show(text, Red, White);
            break;
        case TileState::Refused:
            Tile->Show(text, Amber, Black);
            break;
    }
}

void OperatorDisplay::showNextAction() {
    const NextAction next = model_.Next();
    NextActionLabel->setFont(next.Large ? sized(font(), 22, true) : sized(font(), 14));
    NextActionLabel->setText(QString::fromStdString(next.Text));
}

void OperatorDisplay::showSteps() {
    const std::vector<StepRow>& rows = model_.Steps();
    // Rows beyond the new count are deleted together with their items; the rest keep theirs, and
    // the loop below fills them again. The table owns an item once setItem has taken it.
    Steps->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const StepRow& row = rows[static_cast<size_t>(r)];
        const QString cells[3] = {
            QString::fromStdString(row.Name),
            row.NoStreamingTests ? QString() : QString::fromLatin1(StepStateName(row.State)),
            row.Time ? duration(*row.Time) : QString(),
        };
        for (int c = 0; c < 3; ++c) {
            QTableWidgetItem* item = Steps->item(r, c);
            if (item == nullptr) {
                item = new QTableWidgetItem;
                Steps->setItem(r, c, item);
            }
            item->setText(cells[c]);
            item->setBackground(stepColour(row));
            item->setForeground(Black);
        }
    }
}

void OperatorDisplay::showShift() {
    const ShiftSummary shift = Shift();
    const QString counts = QStringLiteral("Tested %1   Passed %2   Failed %3   First-pass yield %4")
                               .arg(shift.Tested)
                               .arg(shift.Passed)
                               .arg(shift.Failed)
                               .arg(QString::fromStdString(FirstPassYieldText(shift)));
    CountsLabel->setText(counts);
    // The counts in the title too: the task bar shows them, and so can a tool that lists windows.
    setWindowTitle(QStringLiteral("Tarnwick operator display: tested %1, passed %2, failed %3")
                       .arg(shift.Tested)
                       .arg(shift.Passed)
                       .arg(shift.Failed));
    LastVerdicts->clear();
    for (const ShiftVerdict& verdict : shift.Last) {
        // The serial whole on a line of its own: serials of one batch differ only at the end.
        auto* item = new QListWidgetItem(
            QStringLiteral("%1  %2\n  %3")
                .arg(QString::fromStdString(verdict.Verdict), -11)
                .arg(clockTime(verdict.Ended))
                .arg(verdict.Serial.empty() ? QStringLiteral("(no serial)")
                                            : QString::fromStdString(verdict.Serial)),
            LastVerdicts);
        item->setToolTip(QString::fromStdString(verdict.Serial));
        item->setBackground(verdict.Verdict == "PASS" ? QColor(190, 240, 190)
                                                      : QColor(255, 190, 190));
    }
}

void OperatorDisplay::paintNow() {
    if (isVisible()) {
        // repaint() draws before it returns, where update() would wait for an event loop that the
        // run is holding up.
        repaint();
    }
}

// Despite the name, the focus goes to the operator field while an operator is still needed.
// activateWindow brings the keyboard back from another window, such as the main one where a run
// was started.
void OperatorDisplay::focusSerial() {
    (operatorNeeded() ? OperatorEdit : SerialEdit)->setFocus();
    if (isVisible()) {
        activateWindow();
    }
}
