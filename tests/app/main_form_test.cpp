// The window as the operator first sees it, the banner, the test lists and the clear-FIFO buttons.
#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "app/main_form.h"
#include "bench_fixture.h"
#include "engine/run_driver.h"
#include "engine/run_events.h"
#include "log/memo.h"
#include "platform/timer.h"

// GoogleTest finds these PrintTo overloads by argument-dependent lookup, so they stand in the
// global namespace with the Qt types and not in the unnamed one below. With them a failed
// comparison prints readable coordinates or text.
void PrintTo(const QRect& rect, std::ostream* out) {
    *out << "(" << rect.x() << ", " << rect.y() << ", " << rect.width() << " x " << rect.height()
         << ")";
}
void PrintTo(const QPoint& point, std::ostream* out) {
    *out << "(" << point.x() << ", " << point.y() << ")";
}
void PrintTo(const QSize& size, std::ostream* out) {
    *out << size.width() << " x " << size.height();
}
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

class MainFormTest : public StationTest {};

// Keeps the order of the rows, so comparisons with the result check the sequence as well as the
// contents.
std::vector<std::string> items(const QListWidget* list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i) {
        texts.push_back(list->item(i)->text().toStdString());
    }
    return texts;
}

// Position of a control relative to the left column, where the column's layout is measured from.
QRect inColumn(const TMainForm& form, const QWidget* control) {
    // mapTo needs Panel1 to be an ancestor of the control. It adds up the positions of the parents
    // in between, so a control nested in another panel is still measured from the column's corner.
    return QRect(control->mapTo(form.Panel1, QPoint(0, 0)), control->size());
}

// Asks the window to close once, when a phase of the run starts.
class CloseDuringRun final : public RunObserver {
  public:
    explicit CloseDuringRun(TMainForm& form) : form_(form) {}
    void PhaseStarted(const PhaseStart& /*phase*/) override {
        // A run can start several phases; the flag keeps the request to a single close, so a later
        // closing of the window cannot come from a repeated request.
        if (!asked_) {
            asked_ = true;
            ClosedAtOnce = form_.close();
        }
    }
    // Starts as true so that the test's EXPECT_FALSE also fails when no phase was ever reported
    // and close() was therefore never tried.
    bool ClosedAtOnce = true;

  private:
    TMainForm& form_;
    bool asked_ = false;
};

// A close during a run is kept, not dropped: the window stays while the run owns its controls and
// closes by itself when the run has ended, without a second close.
TEST_F(MainFormTest, CloseDuringARunClosesWhenTheRunEnds) {
    Start("default");
    // The window must be visible before the run, or the final check that it is no longer visible
    // would hold without any close.
    form->show();
    CloseDuringRun closer(*form);
    form->Events().Add(&closer);
    TestButtonClick(form->TestNewButton);
    // The observer is a local of this test while the form belongs to the fixture, so it is taken
    // off the list before it goes out of scope.
    form->Events().Remove(&closer);
    EXPECT_FALSE(closer.ClosedAtOnce);
    // A pass shows that the close request did not cut the run short.
    EXPECT_EQ(form->Banner(), BannerState::Pass) << "the run went on to its end";
    QElapsedTimer waited;
    waited.start();
    // The deferred close may need further turns of the event loop after the run, so this pumps
    // until the window is gone or 60 seconds have passed. On a timeout the check below fails
    // instead of the test hanging.
    while (form->isVisible() && waited.elapsed() < 60'000) {
        Pump();
        QTest::qWait(5);
    }
    EXPECT_FALSE(form->isVisible());
}

TEST_F(MainFormTest, WindowStartsAsDesigned) {
    Start("default", false);
    EXPECT_EQ(form->windowTitle(), "Pelandor Fast Production Test");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Pelandor Fast Production Test");
    // The three columns fill the width, 193 + 488 + 251 = 932, and the parts of the left column
    // fill the height, 81 + 24 + 339 = 444. A change to one size has to be balanced in its
    // neighbours.
    EXPECT_EQ(form->size(), QSize(932, 444));
    EXPECT_EQ(form->Panel1->geometry(), QRect(0, 0, 193, 444));
    EXPECT_EQ(form->ResultMemo->geometry(), QRect(193, 0, 488, 444));
    EXPECT_EQ(form->Memo1->geometry(), QRect(681, 0, 251, 444));
    EXPECT_EQ(form->DetectGroup->geometry(), QRect(0, 0, 193, 81));
    EXPECT_EQ(form->DetectGroup->title(), "Detection");
    EXPECT_EQ(form->PassFailLabel->geometry(), QRect(0, 81, 193, 24));
    EXPECT_EQ(form->BlurbPanel->geometry(), QRect(0, 105, 193, 339));
    // This geometry is relative to BlurbPanel: a margin of 8 on each side leaves 193 - 16 = 177 by
    // 339 - 16 = 323.
    EXPECT_EQ(form->BlurbLabel->geometry(), QRect(8, 8, 177, 323));

    struct Expected {
        const char* name;
        QWidget* control;
        QRect rect;
    };
    const Expected controls[] = {
        {"TestsList", form->TestsList, {0, 121, 65, 65}},
        {"AddButton", form->AddButton, {72, 121, 33, 25}},
        {"SubButton", form->SubButton, {72, 153, 33, 25}},
        {"RunList", form->RunList, {112, 121, 65, 65}},
        {"TestNewButton", form->TestNewButton, {0, 192, 177, 17}},
        {"TrackBar1", form->TrackBar1, {0, 209, 145, 25}},
        {"TestNumber", form->TestNumber, {16, 320, 49, 22}},
        {"RunSingleTest", form->RunSingleTest, {8, 344, 177, 25}},
        {"ClearRefFIFO", form->ClearRefFIFO, {8, 369, 75, 25}},
        {"ClearUutFIFO", form->ClearUutFIFO, {96, 369, 97, 25}},
    };
    // The rectangles above are relative to the left column, not to each control's direct parent;
    // the name in the message tells which row failed.
    for (const auto& c : controls) {
        EXPECT_EQ(inColumn(*form, c.control), c.rect) << c.name;
    }
    // For these labels just the top-left corner is checked, so their width and height may vary.
    EXPECT_EQ(inColumn(*form, form->Label6).topLeft(), QPoint(0, 105));
    EXPECT_EQ(inColumn(*form, form->Label5).topLeft(), QPoint(112, 105));
    EXPECT_EQ(inColumn(*form, form->Label4).topLeft(), QPoint(152, 217));
    EXPECT_EQ(inColumn(*form, form->Label3).topLeft(), QPoint(64, 313));

    EXPECT_EQ(form->Label1->text(), "Reference Board");
    EXPECT_EQ(form->Label2->text(), "Test Board");
    // The detection labels still hold their own names as placeholders here; once a reference board
    // is detected the text becomes one like "FOUND @ 0".
    EXPECT_EQ(form->DetRefLabel->text(), "DetRefLabel");
    EXPECT_EQ(form->DetTestLabel->text(), "DetTestLabel");
    EXPECT_EQ(form->Label6->text(), "available tests");
    EXPECT_EQ(form->Label5->text(), "execute order");
    EXPECT_EQ(form->Label3->text(), "Test Number To Run");
    EXPECT_EQ(form->Label4->text(), "1 MHz");
    EXPECT_EQ(form->BlurbLabel->text(),
              "Plug in the reference board and a board to test, connect them with a 1:1 cable, "
              "and click one of the Test buttons.");
    EXPECT_TRUE(form->BlurbLabel->wordWrap());
    EXPECT_EQ(form->TestNewButton->text(), "Run all steps in listed sequence");
    EXPECT_TRUE(form->TestNewButton->isEnabled());
    EXPECT_EQ(form->RunSingleTest->text(), "RunSingleTest");
    EXPECT_EQ(form->ClearRefFIFO->text(), "ClearRefFIFO");
    EXPECT_EQ(form->ClearUutFIFO->text(), "Clear Uut FIFO");
    EXPECT_EQ(form->AddButton->text(), ">");
    EXPECT_EQ(form->SubButton->text(), "<");

    EXPECT_EQ(form->TrackBar1->minimum(), 1);
    EXPECT_EQ(form->TrackBar1->maximum(), 40);
    EXPECT_EQ(form->TrackBar1->value(), 1);
    EXPECT_EQ(form->TrackBar1->tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(form->TestNumber->minimum(), 0);
    // The highest number matches the last entry of the list of available tests, "Test 0" to "Test
    // 3"; adding a test means changing both checks.
    EXPECT_EQ(form->TestNumber->maximum(), 3);
    EXPECT_EQ(form->TestNumber->value(), 0);

    EXPECT_EQ(items(form->TestsList),
              (std::vector<std::string>{"Test 0", "Test 1", "Test 2", "Test 3"}));
    EXPECT_TRUE(items(form->RunList).empty());
    EXPECT_EQ(form->ResultMemo->Count(), 0);
    EXPECT_TRUE(form->ResultMemo->isReadOnly());
    EXPECT_FALSE(form->Memo1->isReadOnly());
    // The detail log starts with the line "Memo1". The clear-FIFO tests below count on it as the
    // first line of their expected output.
    EXPECT_EQ(DetailLines(), std::vector<std::string>{"Memo1"});
    EXPECT_EQ(form->PassFailLabel->text(), "");
    EXPECT_EQ(form->CheckTime->Interval(), 100);
    // The size is compared with the form's own font and not with a fixed number, so the check does
    // not depend on the default font size.
    EXPECT_EQ(form->PassFailLabel->font().pointSizeF(), 2 * form->font().pointSizeF());
}

// Builds its own window instead of using Start. The bench is loaded first so that the timer has
// boards to find, and the comparison keeps the event loop turning for up to 10 seconds, without
// which the timer could not fire.
TEST_F(MainFormTest, DetectionTimerRunsFromTheStart) {
    LoadBench("default");
    TMainForm fresh;
    EXPECT_TRUE(fresh.CheckTime->Enabled());
    QTRY_COMPARE_WITH_TIMEOUT(fresh.DetRefLabel->text(), QString("FOUND @ 0"), 10000);
}

TEST_F(MainFormTest, MemoColumnAbsorbsWidthChanges) {
    Start("default", false);
    form->show();
    form->resize(1032, 500);
    Pump();
    EXPECT_EQ(form->ResultMemo->geometry(), QRect(193, 0, 488, 500));
    // The detail log takes all the added width, 1032 - 193 - 488 = 351, while the result log keeps
    // its 488 and both grow to the new height.
    EXPECT_EQ(form->Memo1->geometry(), QRect(681, 0, 351, 500));
    // The panel begins at y = 105 and the label keeps a margin of 8 above and below, so its height
    // is 500 - 105 - 16 = 379.
    EXPECT_EQ(form->BlurbLabel->geometry(), QRect(8, 8, 177, 500 - 105 - 16));
}

struct BannerLook {
    BannerState state;
    const char* text;
    QColor background;
    QColor foreground;
};

TEST_F(MainFormTest, BannerShowsEachState) {
    Start("default", false);
    // The idle colours come from the application palette at run time because they depend on the
    // platform's style; the other three states have fixed colours.
    const QPalette standard = QApplication::palette();
    const BannerLook looks[] = {
        {BannerState::Testing, "Testing...", QColor(0, 0, 255), QColor(255, 255, 255)},
        {BannerState::Pass, "PASS", QColor(0, 255, 0), QColor(0, 0, 0)},
        {BannerState::Fail, "FAIL", QColor(255, 0, 0), QColor(255, 255, 255)},
        {BannerState::Idle, "", standard.color(QPalette::Button),
         standard.color(QPalette::ButtonText)},
    };
    // The order matters: Idle comes last, after the coloured states, so it proves that the
    // banner's colours are taken back and not merely never set.
    for (const auto& look : looks) {
        form->SetBanner(look.state);
        EXPECT_EQ(form->PassFailLabel->text(), look.text);
        EXPECT_EQ(form->PassFailLabel->palette().color(QPalette::Window), look.background);
        EXPECT_EQ(form->PassFailLabel->palette().color(QPalette::WindowText), look.foreground);
        EXPECT_EQ(form->Banner(), look.state);
    }
}

// Setting Idle on a fresh window must change nothing. The background fill flag is compared too,
// since the label could look different with an equal palette.
TEST_F(MainFormTest, IdleBeforeTheFirstRunKeepsTheDesignLook) {
    Start("default", false);
    const QPalette before = form->PassFailLabel->palette();
    const bool filled = form->PassFailLabel->autoFillBackground();
    form->SetBanner(BannerState::Idle);
    EXPECT_EQ(form->PassFailLabel->palette(), before);
    EXPECT_EQ(form->PassFailLabel->autoFillBackground(), filled);
}

TEST_F(MainFormTest, ListButtonsMoveItemsInOrder) {
    Start("default", false);
    auto move = [&](QListWidget* from, const char* text, QPushButton* button) {
        // front() needs a match, so each call must name an item that is in the `from` list at that
        // moment.
        from->setCurrentItem(from->findItems(text, Qt::MatchExactly).front());
        QTest::mouseClick(button, Qt::LeftButton);
    };
    move(form->TestsList, "Test 3", form->AddButton);
    move(form->TestsList, "Test 1", form->AddButton);
    // The run list follows the order of the clicks, not the test numbers, and a moved item leaves
    // the list it came from.
    EXPECT_EQ(items(form->RunList), (std::vector<std::string>{"Test 3", "Test 1"}));
    EXPECT_EQ(items(form->TestsList), (std::vector<std::string>{"Test 0", "Test 2"}));

    move(form->RunList, "Test 3", form->SubButton);
    EXPECT_EQ(items(form->TestsList), (std::vector<std::string>{"Test 0", "Test 2", "Test 3"}));
    EXPECT_EQ(items(form->RunList), std::vector<std::string>{"Test 1"});

    // Nothing selected: nothing moves.
    form->TestsList->clearSelection();
    // clearSelection leaves the current item in place, so the current row is reset as well;
    // otherwise the button could still find an item to move.
    form->TestsList->setCurrentRow(-1);
    QTest::mouseClick(form->AddButton, Qt::LeftButton);
    EXPECT_EQ(items(form->RunList), std::vector<std::string>{"Test 1"});
}

// A scenario, the button to press, and the exact log lines and device calls it must cause. Empty
// lists mean that the click must have no effect.
struct ClearCase {
    const char* name;
    const char* scenario;
    bool reference;
    std::vector<std::string> detail;
    std::vector<std::string> calls;
};

// StationTest is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class ClearFifoTest : public StationTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearFifoTest, ClearsTheFoundBoardOnly) {
    const ClearCase& c = GetParam();
    Start(c.scenario);
    QTest::mouseClick(c.reference ? form->ClearRefFIFO : form->ClearUutFIFO, Qt::LeftButton);
    std::vector<std::string> expectedDetail = {"Memo1"};
    expectedDetail.insert(expectedDetail.end(), c.detail.begin(), c.detail.end());
    // Whole lists are compared here and below, so an extra line or call fails as surely as a
    // missing one.
    EXPECT_EQ(DetailLines(), expectedDetail);
    EXPECT_EQ(Trace(), c.calls);
}

// A lone reference board at index 2 shows that the click uses the index where the board was found
// and not a fixed 0. It also serves as the case without a board under test.
const char* const RefAtTwo = R"({"boards": [{"index": 2, "pid": "0x800C", "reference": true}]})";

INSTANTIATE_TEST_SUITE_P(Buttons, ClearFifoTest,
                         ::testing::Values(ClearCase{"Reference",
                                                     "default",
                                                     true,
                                                     {"Clearing Reference Board (0) FIFO"},
                                                     {"VESKOR_ClearFIFO(0, 0) = 0"}},
                                           ClearCase{"BoardUnderTest",
                                                     "default",
                                                     false,
                                                     {"Clearing Board Under Test (1) FIFO"},
                                                     {"VESKOR_ClearFIFO(1, 0) = 0"}},
                                           ClearCase{"ReferenceAtTwo",
                                                     RefAtTwo,
                                                     true,
                                                     {"Clearing Reference Board (2) FIFO"},
                                                     {"VESKOR_ClearFIFO(2, 0) = 0"}},
                                           ClearCase{"NoBoardUnderTest", RefAtTwo, false, {}, {}},
                                           ClearCase{"NoReference", "empty", true, {}, {}}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
