#include "display/operator_display.h"

#include <QFont>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QVariant>
#include <cstdio>
#include <ctime>

#include "display/verdict_tile.h"

namespace {

// How often the idle display looks at what the detection poll found; it reads a few values the
// poll already holds, so this costs next to nothing.
constexpr int PollMs = 250;
constexpr int SerialMaxLength = 64;

const QColor Grey(128, 128, 128);
const QColor Blue(0, 0, 255);
const QColor Green(0, 200, 0);
const QColor Red(255, 0, 0);
const QColor Amber(255, 176, 0);
const QColor White(255, 255, 255);
const QColor Black(0, 0, 0);

// Step rows: pale versions of the tile's colours, so the black text stays readable.
QColor stepColour(const StepRow& row) {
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
    return White;
}

QString duration(std::chrono::nanoseconds time) {
    if (time < std::chrono::seconds(1)) {
        return QString::number(
                   std::chrono::duration_cast<std::chrono::milliseconds>(time).count()) +
               " ms";
    }
    return QString::number(std::chrono::duration<double>(time).count(), 'f', 2) + " s";
}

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
    NextActionLabel->setMinimumHeight(QFontMetrics(sized(font(), 14)).height() * 3);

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
    columns.setStyleHint(QFont::Monospace);
    LastVerdicts->setFont(columns);
    LastVerdicts->setSelectionMode(QAbstractItemView::NoSelection);

    // Only the serial field takes the keyboard, so a scan always lands there.
    for (QWidget* w : std::initializer_list<QWidget*>{Tile, NextActionLabel, Steps, CountsLabel,
                                                      LastVerdicts, serialLabel}) {
        w->setFocusPolicy(Qt::NoFocus);
    }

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
    layout->addWidget(Tile, 5);
    layout->addWidget(NextActionLabel, 0);
    layout->addLayout(serialRow, 0);
    layout->addLayout(lower, 4);

    connect(SerialEdit, &QLineEdit::returnPressed, this, [this] { scanned(); });
    poll_.setInterval(PollMs);
    connect(&poll_, &QTimer::timeout, this, [this] { Refresh(); });
    poll_.start();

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

void OperatorDisplay::Refresh() {
    if (model_.Running()) {
        return;
    }
    bool changed = false;
    if (station_.Boards) {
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

void OperatorDisplay::scanned() {
    if (model_.Running()) {
        return;
    }
    if (model_.SerialRequired() && Serial().empty()) {
        model_.SerialMissing();
        showNextAction();
        return;
    }
    Refresh();
    if (!station_.CanStartRun || !station_.CanStartRun()) {
        model_.BoardsNotReady();
        showNextAction();
        return;
    }
    if (station_.StartFullRun) {
        station_.StartFullRun();
    }
}

void OperatorDisplay::RunStarted(const RunStart& start) {
    model_.RunStarted(start);
    tally_.RunStarted(start);
    SerialEdit->setReadOnly(true);
    showAll();
    paintNow();
}

void OperatorDisplay::RunRefused(const RunRefusal& refusal) {
    model_.RunRefused(refusal);
    showAll();
    focusSerial();
}

void OperatorDisplay::PhaseStarted(const PhaseStart& phase) {
    model_.PhaseStarted(phase);
    showSteps();
    paintNow();
}

void OperatorDisplay::PhaseEnded(const PhaseEnd& phase) {
    model_.PhaseEnded(phase);
    showSteps();
    paintNow();
}

void OperatorDisplay::RunEnded(const RunEnd& end) {
    model_.RunEnded(end);
    tally_.RunEnded(end);
    SerialEdit->clear();
    SerialEdit->setReadOnly(false);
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
        SerialEdit->setFocus();
    }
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
        auto* item = new QListWidgetItem(
            QStringLiteral("%1  %2  %3")
                .arg(QString::fromStdString(verdict.Verdict), -11)
                .arg(clockTime(verdict.Ended))
                .arg(verdict.Serial.empty() ? QStringLiteral("(no serial)")
                                            : QString::fromStdString(verdict.Serial)),
            LastVerdicts);
        item->setBackground(verdict.Verdict == "PASS" ? QColor(190, 240, 190)
                                                      : QColor(255, 190, 190));
    }
}

void OperatorDisplay::paintNow() {
    if (isVisible()) {
        repaint();
    }
}

void OperatorDisplay::focusSerial() {
    SerialEdit->setFocus();
    if (isVisible()) {
        activateWindow();
    }
}
