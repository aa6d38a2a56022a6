/*
 * Builds the station's main window, a fixed left column of controls beside two logs, and hands its
 * controls to the detection and the run engine. CreateControls() makes, places and connects
 * everything and starts the timer last; FormCreate() then sets the starting state. Button clicks
 * are passed to handlers, some of them here, while detection and engine report back through
 * SetBanner(). The two test lists hold the plan itself: entries move between them, and
 * ExecuteOrder() reads the plan from the second. Closing the window waits for a run to end.
 */
#include "app/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSlider>
#include <QTimer>

#include "app/column_keys.h"
#include "detect/detection.h"
#include "device/boards.h"
#include "device/veskor.h"
#include "device/wrappers.h"
#include "engine/run_controls.h"
#include "engine/run_driver.h"
#include "engine/run_plan.h"
#include "family/product_family.h"
#include "log/logs.h"
#include "log/memo.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/timer.h"

namespace {

// The test number an entry of the two test lists carries.

constexpr int ClientWidth = 932;
constexpr int ClientHeight = 444;
// The column and the result log keep their widths, 193 + 488 = 681, which leaves Memo1 251 pixels
// at the designed width of 932.
constexpr int ColumnWidth = 193;
constexpr int ResultMemoWidth = 488;
// The detection group (81 high) and the banner (24 high) lie above the panel: 81 + 24 = 105.
// ArrangeControls() uses the same heights, so they must change together.
constexpr int BlurbTop = 105;

const char* const InstructionText =
    "Plug in the reference board and a board to test, connect them with a 1:1 cable, and click "
    "one of the Test buttons.";

// The label is owned by its parent and paints no background, so the parent's colour shows through.
QLabel* makeLabel(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setAutoFillBackground(false);
    return label;
}

// Only the two window roles are replaced; the rest of the palette stays. Without
// autoFillBackground a child widget would not paint its Window colour.
void setColours(QWidget* widget, const QColor& background, const QColor& text) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

// Numbers outside the range are moved to the nearest limit when editing ends; fixup() deals with
// text that is no number.
TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

// Empty text, letters or a number too large for an int become the minimum. Any other whole number
// is left alone, in range or not, for the correction mode to handle.
void TSpinEdit::fixup(QString& input) const {
    bool whole = false;
    input.trimmed().toInt(&whole);
    if (!whole) {
        input = QString::number(minimum());
    }
}

// The order matters: FormCreate() uses the controls that CreateControls() makes.
TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
    CreateControls();
    FormCreate();
}

// The child widgets still exist here; QWidget's destructor deletes them afterwards, so
// FormDestroy() may still use the timer.
TMainForm::~TMainForm() {
    FormDestroy();
}

void TMainForm::CreateControls() {
    setWindowTitle(QStringLiteral("Pelandor Fast Production Test"));
    QFont windowFont(QStringLiteral("DejaVu Sans"));
    windowFont.setPointSize(8);
    setFont(windowFont);
    // The window is still hidden, so Qt holds the resize event back until it is shown. Sent at
    // once, it would reach ArrangeControls() before any control exists.
    resize(ClientWidth, ClientHeight);
    // Smaller than designed, the column's fixed controls would overlap and the logs vanish.
    setMinimumSize(ClientWidth, ClientHeight);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");

    DetectGroup = new QGroupBox(QStringLiteral("Detection"), Panel1);
    Label1 = makeLabel(DetectGroup, QStringLiteral("Reference Board"));
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    DetRefLabel = makeLabel(DetectGroup, QStringLiteral("DetRefLabel"));
    DetRefLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label2 = makeLabel(DetectGroup, QStringLiteral("Test Board"));
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    DetTestLabel = makeLabel(DetectGroup, QStringLiteral("DetTestLabel"));
    DetTestLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    PassFailLabel = makeLabel(Panel1, QString());
    PassFailLabel->setAlignment(Qt::AlignCenter);

    BlurbPanel = new QWidget(Panel1);
    BlurbPanel->setObjectName("BlurbPanel");
    setColours(BlurbPanel, palette().color(QPalette::Highlight),
               palette().color(QPalette::HighlightedText));
    // Created first so that it lies behind the other controls of the panel.
    BlurbLabel = makeLabel(BlurbPanel, QString());
    BlurbLabel->setAlignment(Qt::AlignCenter);
    BlurbLabel->setWordWrap(true);
    BlurbLabel->setAttribute(Qt::WA_TranslucentBackground);
    Label6 = makeLabel(BlurbPanel, QStringLiteral("available tests"));
    TestsList = new QListWidget(BlurbPanel);
    TestsList->setSelectionMode(QAbstractItemView::SingleSelection);
    // Sorting is by text, so "Test 10" would stand before "Test 2". RunList is left unsorted
    // because its order is the execute order.
    TestsList->setSortingEnabled(true);
    for (const FastTestInfo& test : FastTests) {
        // The number lives only in this text, and TestNumberOf() reads it back from there; the
        // wording and that reading must agree.
        auto* item = new QListWidgetItem(QStringLiteral("Test %1").arg(test.Number));
        TestsList->addItem(item);
    }
    AddButton = new QPushButton(QStringLiteral(">"), BlurbPanel);
    SubButton = new QPushButton(QStringLiteral("<"), BlurbPanel);
    Label5 = makeLabel(BlurbPanel, QStringLiteral("execute order"));
    RunList = new QListWidget(BlurbPanel);
    RunList->setSelectionMode(QAbstractItemView::SingleSelection);
    TrackBar1 = new QSlider(Qt::Horizontal, BlurbPanel);
    TrackBar1->setRange(1, 40);
    TrackBar1->setValue(1);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(1);
    TrackBar1->setPageStep(1);
    Label4 = makeLabel(BlurbPanel, QString());
    Label3 = makeLabel(BlurbPanel, QStringLiteral("Test Number To Run"));
    ClearRefFIFO = new QPushButton(QStringLiteral("ClearRefFIFO"), BlurbPanel);
    ClearUutFIFO = new QPushButton(QStringLiteral("Clear Uut FIFO"), BlurbPanel);

    // Children of the column that lie over the panel's area: created after it, so on top.
    TestNewButton = new QPushButton(QStringLiteral("Run all steps in listed sequence"), Panel1);
    TestNumber = new TSpinEdit(Panel1);
    // This takes FastTests to be non-empty and ordered by number, the first entry being the lowest
    // and the last the highest.
    TestNumber->setRange(FastTests.front().Number, FastTests.back().Number);
    TestNumber->setSingleStep(1);
    // The spin box clamps this to its range: if the lowest test number is 1, it shows 1.
    TestNumber->setValue(0);
    RunSingleTest = new QPushButton(QStringLiteral("RunSingleTest"), Panel1);

    QFont logFont(QStringLiteral("DejaVu Sans Mono"));
    logFont.setStyleHint(QFont::Monospace);
    logFont.setPointSize(8);
    ResultMemo = new TMemo(this);
    ResultMemo->setObjectName("ResultMemo");
    ResultMemo->setFont(logFont);
    ResultMemo->setReadOnly(true);
    ResultMemo->setTabChangesFocus(true);
    ResultMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1 = new TMemo(this);
    Memo1->setObjectName("Memo1");
    Memo1->setFont(logFont);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    for (TMemo* memo : {ResultMemo, Memo1}) {
        // One tab is as wide as eight characters of the log font, so columns in both logs line up.
        memo->setTabStopDistance(QFontMetricsF(logFont).horizontalAdvance(QLatin1Char(' ')) * 8);
    }
    AttachLogs(ResultMemo, Memo1);
    Memo1->Append("Memo1");

    // The timer stays off until the end of this method, when its handler is set and detection and
    // engine have their controls.
    CheckTime = new TTimer(this);
    CheckTime->SetInterval(100);

    // Positions of the column's controls, from the top-left corner of the column.
    struct Place {
        QWidget* widget;
        int x, y, w, h;
    };
    const Place places[] = {
        {TestNewButton, 0, 192, 177, 17}, {TestNumber, 16, 320, 49, 22},
        {RunSingleTest, 8, 344, 177, 25}, {Label6, 0, 105, 97, 16},
        {TestsList, 0, 121, 65, 65},      {AddButton, 72, 121, 33, 25},
        {SubButton, 72, 153, 33, 25},     {Label5, 112, 105, 81, 16},
        {RunList, 112, 121, 65, 65},      {TrackBar1, 0, 209, 145, 25},
        {Label4, 152, 217, 41, 16},       {Label3, 64, 313, 129, 16},
        {ClearRefFIFO, 8, 369, 75, 25},   {ClearUutFIFO, 96, 369, 97, 25},
    };
    for (const Place& p : places) {
        // The table counts from the column's corner, but the panel's children count from the
        // panel's. TestsList at 121 becomes 16, while TestNewButton, a child of Panel1, stays at
        // 192.
        const int top = p.widget->parentWidget() == BlurbPanel ? BlurbTop : 0;
        p.widget->setGeometry(p.x, p.y - top, p.w, p.h);
    }

    DetectionControls detection;
    detection.CheckTime = CheckTime;
    detection.DetRefLabel = DetRefLabel;
    detection.DetTestLabel = DetTestLabel;
    detection.TestNewButton = TestNewButton;
    detection.TrackBar1 = TrackBar1;
    detection.Label4 = Label4;
    detection.SetBanner = [this](BannerState state) { SetBanner(state); };
    AttachDetection(detection);
    RefDisconnected = false;
    UutDisconnected = false;

    RunControls run;
    run.CheckTime = CheckTime;
    run.TestNewButton = TestNewButton;
    run.RunSingleTest = RunSingleTest;
    run.RunList = RunList;
    run.TestNumber = TestNumber;
    run.TrackBar1 = TrackBar1;
    run.SetBanner = [this](BannerState state) { SetBanner(state); };
    // Both arrow buttons are in the list, as they are how the operator changes the execute order.
    run.LockedDuringRun = {TestNewButton, RunSingleTest, AddButton,    SubButton,
                           TrackBar1,     TestNumber,    ClearRefFIFO, ClearUutFIFO};
    run.Events = &events_;
    // The three sources are looked up at each call, so they may be set or replaced after the
    // window is built. Until then a run sees an empty serial, an empty operator and attempt 0.
    run.Serial = [this] { return SerialSource ? SerialSource() : std::string(); };
    run.Operator = [this] { return OperatorSource ? OperatorSource() : std::string(); };
    run.Attempt = [this](const std::string& serial) {
        return AttemptSource ? AttemptSource(serial) : 0;
    };
    AttachEngine(run);

    CheckTime->OnTimer = [](QObject* sender) { CheckTimeTimer(sender); };
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(TrackBar1); });
    connect(AddButton, &QPushButton::clicked, this, [this] { AddButtonClick(AddButton); });
    connect(SubButton, &QPushButton::clicked, this, [this] { SubButtonClick(SubButton); });
    connect(ClearRefFIFO, &QPushButton::clicked, this, [this] { ClearRefFIFOClick(ClearRefFIFO); });
    // Both FIFO buttons share one handler, which tells them apart by the sender passed to it.
    connect(ClearUutFIFO, &QPushButton::clicked, this, [this] { ClearRefFIFOClick(ClearUutFIFO); });
    connect(TestNewButton, &QPushButton::clicked, this, [this] { TestButtonClick(TestNewButton); });
    connect(RunSingleTest, &QPushButton::clicked, this, [this] { TestButtonClick(RunSingleTest); });

    new ColumnKeys(
        Panel1, {TestNewButton, AddButton, SubButton, RunSingleTest, ClearRefFIFO, ClearUutFIFO});

    ArrangeControls();
    CheckTime->SetEnabled(true);
}

void TMainForm::FormCreate() {
    PerfFrequency = QueryPerformanceFrequency();
    // Called by hand because the slider got its starting value before the handler was connected,
    // so no signal has reached it yet.
    TrackBar1Change(TrackBar1);
    OpenLogQueue(this);
    QGuiApplication::setApplicationDisplayName(windowTitle());
    // DetectGroup stays at the top of the column, above the banner (see resizeEvent).
    BlurbLabel->setText(QString::fromLatin1(InstructionText));
    QFont bannerFont = PassFailLabel->font();
    // Twice the window's 8 points gives 16 for the banner.
    bannerFont.setPointSizeF(bannerFont.pointSizeF() * 2);
    PassFailLabel->setFont(bannerFont);
    BlurbLabel->setGeometry(8, 8, BlurbPanel->width() - 16, BlurbPanel->height() - 16);

    // With no primary screen the window simply stays where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

// The timer stops first so that no further tick comes in once the log queue is closed.
void TMainForm::FormDestroy() {
    CheckTime->SetEnabled(false);
    CloseLogQueue();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ArrangeControls();
}

// Only Memo1 grows with the width: at 1200 it gets 1200 - 681 = 519 pixels. The panel takes the
// height below 105, which is 339 at 444. The controls inside the column keep the places
// CreateControls() gave them.
void TMainForm::ArrangeControls() {
    const int h = height();
    Panel1->setGeometry(0, 0, ColumnWidth, h);
    ResultMemo->setGeometry(ColumnWidth, 0, ResultMemoWidth, h);
    Memo1->setGeometry(ColumnWidth + ResultMemoWidth, 0,
                       std::max(0, width() - ColumnWidth - ResultMemoWidth), h);
    DetectGroup->setGeometry(0, 0, ColumnWidth, 81);
    Label1->setGeometry(2, 13, ColumnWidth - 4, 17);
    DetRefLabel->setGeometry(2, 30, ColumnWidth - 4, 17);
    Label2->setGeometry(2, 47, ColumnWidth - 4, 16);
    DetTestLabel->setGeometry(2, 63, ColumnWidth - 4, 17);
    PassFailLabel->setGeometry(0, 81, ColumnWidth, 24);
    BlurbPanel->setGeometry(0, BlurbTop, ColumnWidth, std::max(0, h - BlurbTop));
    // Anchored to all four sides of the panel, 8 pixels in.
    BlurbLabel->setGeometry(8, 8, std::max(0, BlurbPanel->width() - 16),
                            std::max(0, BlurbPanel->height() - 16));
}

// Every event is shown to ReceivePostedEvent() first. A TMessageEvent ends here whatever its
// message, and only WM_FLUSHLOG has an effect; the cast relies on the type check before it.
bool TMainForm::event(QEvent* event) {
    ReceivePostedEvent(event);
    if (event->type() == TMessageEvent::EventType()) {
        if (static_cast<TMessageEvent*>(event)->Msg == WM_FLUSHLOG) {
            FlushLogQueue();
        }
        return true;
    }
    return QWidget::event(event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A run holds the window thread with this window's controls in use; the window closes once
    // the run has ended.
    if (RunInProgress()) {
        event->ignore();
        // However often the user asks to close during a run, only one chain of timers is started.
        if (!closeAfterRun_) {
            closeAfterRun_ = true;
            CloseAfterRun();
        }
        return;
    }
    closeAfterRun_ = false;
    QWidget::closeEvent(event);
}

void TMainForm::CloseAfterRun() {
    // Looked at from the event loop: the run handles messages while it waits, so this also fires
    // inside it and then only looks again.
    QTimer::singleShot(50, this, [this] {
        // Each look sets up the next one. If the run ends 120 ms after the request, the looks at
        // about 50 and 100 ms find it running and the one at about 150 ms closes the window, which
        // goes through closeEvent() again.
        if (RunInProgress()) {
            CloseAfterRun();
        } else {
            close();
        }
    });
}

// Does nothing when the state is unchanged, so it can be called repeatedly without repainting the
// label.
void TMainForm::SetBanner(BannerState state) {
    if (state == bannerState_) {
        return;
    }
    // Idle takes its colours from the application's palette, since the label's own still holds
    // those of the last result.
    const QPalette standard = QApplication::palette();
    switch (state) {
        case BannerState::Idle:
            PassFailLabel->setText(QString());
            setColours(PassFailLabel, standard.color(QPalette::Button),
                       standard.color(QPalette::ButtonText));
            break;
        case BannerState::Testing:
            PassFailLabel->setText(QStringLiteral("Testing..."));
            setColours(PassFailLabel, QColor(0, 0, 255), QColor(255, 255, 255));
            break;
        case BannerState::Pass:
            PassFailLabel->setText(QStringLiteral("PASS"));
            setColours(PassFailLabel, QColor(0, 255, 0), QColor(0, 0, 0));
            break;
        case BannerState::Fail:
            PassFailLabel->setText(QStringLiteral("FAIL"));
            setColours(PassFailLabel, QColor(255, 0, 0), QColor(255, 255, 255));
            break;
    }
    bannerState_ = state;
}

void TMainForm::ClearRefFIFOClick(QObject* sender) {
    const bool reference = sender == ClearRefFIFO;
    // The index is read once into a local, so the board named in the log is the one cleared even
    // if detection changes the index meanwhile. From 32 up, nothing is logged or cleared.
    const uint32_t index = reference ? RefIndex.load() : UutIndex.load();
    if (index >= 32) {
        return;
    }
    AppendDetail((reference ? "Clearing Reference Board (" : "Clearing Board Under Test (") +
                 std::to_string(index) + ") FIFO");
    VESKOR_ClearFIFO(index, 0);
}

// Qt keeps the current row apart from the selection, so a row can be current without being
// selected; such a row is not moved.
void TMainForm::AddButtonClick(QObject* /*sender*/) {
    const int selected = TestsList->currentRow();
    if (selected < 0 || TestsList->currentItem() == nullptr ||
        !TestsList->currentItem()->isSelected()) {
        return;
    }
    // takeItem() releases the entry and addItem() takes it over, so nothing is copied or deleted
    // and a test is in one list at a time. It goes to the end: adding Test 5, then Test 2, runs 5
    // before 2.
    RunList->addItem(TestsList->takeItem(selected));
}

void TMainForm::SubButtonClick(QObject* /*sender*/) {
    const int selected = RunList->currentRow();
    if (selected < 0 || RunList->currentItem() == nullptr ||
        !RunList->currentItem()->isSelected()) {
        return;
    }
    // The list of available tests is sorted, so the entry returns to its sorted place and not to
    // the end.
    TestsList->addItem(RunList->takeItem(selected));
}

// Gives -1 for a null item, so callers can pass the result of a list lookup unchecked.
int TMainForm::TestNumberOf(const QListWidgetItem* item) {
    return item != nullptr ? TestNumberOfEntry(item->text()) : -1;
}

// Reads the list from top to bottom, so "Test 5" above "Test 2" gives {5, 2}. Entries with a
// negative number are skipped, and an empty list gives an empty plan.
std::vector<int> TMainForm::ExecuteOrder() const {
    std::vector<int> tests;
    for (int k = 0; k < RunList->count(); ++k) {
        const int n = TestNumberOf(RunList->item(k));
        if (n >= 0) {
            tests.push_back(n);
        }
    }
    return tests;
}

// Null means that no entry for the test is in the available list, for example because it was moved
// to the execute order. The item returned still belongs to the list.
QListWidgetItem* TMainForm::AvailableTest(int n) const {
    for (int k = 0; k < TestsList->count(); ++k) {
        if (TestNumberOf(TestsList->item(k)) == n) {
            return TestsList->item(k);
        }
    }
    return nullptr;
}
