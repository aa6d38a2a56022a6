// The designed window at its edges: never smaller than designed, a focus frame that shows on the
// blue instruction panel, and Enter on a focused button pressing it.
#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "app/main_form.h"
#include "bench_fixture.h"
#include "engine/run_events.h"
#include "log/memo.h"

namespace {

class WindowEdgesTest : public StationTest {
  protected:
    void ShowActive() {
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
};

TEST_F(WindowEdgesTest, WindowIsNeverSmallerThanDesigned) {
    Start();
    ShowActive();
    EXPECT_EQ(form->minimumSize(), QSize(932, 444));
    form->resize(500, 300);
    EXPECT_EQ(form->size(), QSize(932, 444));
    // Growing still works as designed: the detail log takes the width.
    form->resize(1100, 600);
    EXPECT_EQ(form->Memo1->width(), 1100 - 193 - 488);
}

// The frame is drawn just outside the focused control; on the panel its pixels must differ from
// the panel's own colour, or the operator cannot see where the keyboard is.
TEST_F(WindowEdgesTest, FocusFrameShowsOnTheBluePanel) {
    Start();
    ShowActive();
    const QColor panel = form->BlurbPanel->palette().color(QPalette::Window);
    for (QWidget* control : std::initializer_list<QWidget*>{
             form->AddButton, form->TestsList, form->ClearRefFIFO, form->RunSingleTest}) {
        control->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const QImage column = form->Panel1->grab().toImage();
        const QRect at(control->mapTo(form->Panel1, QPoint(0, 0)), control->size());
        if (at.left() > 0) {  // "available tests" lies against the column's left edge
            const QPoint outside(at.left() - 1, at.center().y());
            EXPECT_NE(column.pixelColor(outside).rgb(), panel.rgb())
                << control->metaObject()->className() << " at " << at.x() << "," << at.y();
        }
        const QPoint outsideAbove(at.center().x(), at.top() - 2);
        EXPECT_NE(column.pixelColor(outsideAbove).rgb(), panel.rgb())
            << control->metaObject()->className();
    }
    // Focus outside the column: no frame in it.
    form->Memo1->setFocus();
    QApplication::processEvents();
    const QImage column = form->Panel1->grab().toImage();
    const QRect add(form->AddButton->mapTo(form->Panel1, QPoint(0, 0)), form->AddButton->size());
    EXPECT_EQ(column.pixelColor(add.left() - 1, add.center().y()).rgb(), panel.rgb());
}

struct Refusals final : RunObserver {
    void RunStarted(const RunStart&) override { ++runs; }
    void RunRefused(const RunRefusal&) override { ++runs; }
    int runs = 0;
};

TEST_F(WindowEdgesTest, EnterOnAFocusedButtonPressesIt) {
    Start();
    ShowActive();
    form->TestsList->setCurrentRow(2);
    form->AddButton->setFocus();
    QTest::keyClick(form->AddButton, Qt::Key_Return);
    ASSERT_EQ(form->RunList->count(), 1);
    EXPECT_EQ(form->RunList->item(0)->text(), "Test 2");

    form->RunList->setCurrentRow(0);
    form->SubButton->setFocus();
    QTest::keyClick(form->SubButton, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(form->RunList->count(), 0);
    EXPECT_EQ(form->TestsList->count(), 4);

    // A greyed-out button stays unpressed.
    Refusals runs;
    form->Events().Add(&runs);
    form->TestNewButton->setEnabled(false);
    form->TestNewButton->setFocus();
    QTest::keyClick(form->TestNewButton, Qt::Key_Return);
    EXPECT_EQ(runs.runs, 0);
    form->TestNewButton->setEnabled(true);
    form->TestNewButton->setFocus();
    QTest::keyClick(form->TestNewButton, Qt::Key_Return);
    EXPECT_EQ(runs.runs, 1);
    EXPECT_EQ(form->Banner(), BannerState::Pass);
    form->Events().Remove(&runs);
}

}  // namespace
