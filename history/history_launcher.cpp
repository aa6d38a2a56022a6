/*
 * Adds a button, a warning mark and a note to a host window, and opens the history window from the
 * button or the shortcut. The three widgets are children of the host, which deletes them; the
 * launcher owns only the history window, built on first use. Every placement goes through place(),
 * which runs at construction, on each resize of the host and whenever the recorder's status
 * changes.
 */
#include "history/history_launcher.h"

#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

#include "history/history_window.h"
#include "results/run_recorder.h"

HistoryLauncher::HistoryLauncher(QWidget* host, QString storePath, std::function<QRect()> strip,
                                 RunRecorder* recorder)
    : host_(host), storePath_(std::move(storePath)), strip_(std::move(strip)) {
    button_ = new QPushButton(QStringLiteral("History"), host_);
    button_->setObjectName(QStringLiteral("HistoryButton"));
    button_->setToolTip(QStringLiteral("The recorded runs (Ctrl+H)"));
    button_->setFocusPolicy(Qt::NoFocus);  // the designed tab order stays as it is
    mark_ = new QLabel(host_);
    mark_->setObjectName(QStringLiteral("RecordMark"));
    mark_->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold"));
    mark_->hide();
    note_ = new QLabel(host_);
    note_->setObjectName(QStringLiteral("RecordNote"));
    note_->hide();
    connect(button_, &QPushButton::clicked, this, [this] { Open(); });
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+H")), host_);
    connect(shortcut, &QShortcut::activated, this, [this] { Open(); });
    // Comes after all three widgets exist, because showProblem() ends in place(), which touches
    // each of them. The direct call picks up a problem reported before the connection was made.
    if (recorder != nullptr) {
        connect(recorder, &RunRecorder::StatusChanged, this,
                [this](const QString& problem) { showProblem(problem); });
        showProblem(recorder->Problem());
    }
    host_->installEventFilter(this);
    place();
    button_->raise();
    mark_->raise();
    note_->raise();
}

// Defined here, where HistoryWindow is a complete type: the unique_ptr cannot delete it from the
// header's forward declaration.
HistoryLauncher::~HistoryLauncher() = default;

void HistoryLauncher::Open() {
    if (!window_) {
        window_ = std::make_unique<HistoryWindow>(storePath_);
    }
    window_->Refresh();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// Runs before the host handles its own resize event, so strip_ is asked at that moment. The event
// is passed on, not consumed.
bool HistoryLauncher::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && event->type() == QEvent::Resize) {
        place();
    }
    return QObject::eventFilter(watched, event);
}

// Lays button, mark and note from left to right with gaps of 6. A strip at x 10, 300 wide, puts
// the button at 10 to 74 and a 100 wide mark at 80, and leaves the note 124 from 186. In a strip
// too narrow the widths shrink to 0, never below.
void HistoryLauncher::place() {
    const QRect strip = strip_();
    const int buttonWidth = std::min(64, strip.width());
    button_->setGeometry(strip.x(), strip.y(), buttonWidth, strip.height());
    int left = strip.x() + buttonWidth + 6;
    const int right = strip.x() + strip.width();
    if (mark_->isVisible()) {
        const int markWidth = std::min(mark_->sizeHint().width(), std::max(0, right - left));
        mark_->setGeometry(left, strip.y(), markWidth, strip.height());
        left += markWidth + 6;
    }
    note_->setGeometry(left, strip.y(), std::max(0, right - left), strip.height());
}

void HistoryLauncher::SetNote(const QString& text, const QString& tip) {
    note_->setText(text);
    note_->setToolTip(tip);
    note_->setVisible(!text.isEmpty());
}

void HistoryLauncher::showProblem(const QString& problem) {
    mark_->setText(QStringLiteral("NOT RECORDED"));
    mark_->setToolTip(problem);
    mark_->setVisible(!problem.isEmpty());
    // Must follow setVisible(), since place() gives the mark room only while it shows.
    place();
}
