// What the operator does in the two logs of the shown window, and how the view follows a growing
// log.
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include "app/main_form.h"
#include "bench_fixture.h"
#include "log/logs.h"
#include "log/memo.h"

namespace {

using Lines = std::vector<std::string>;

class MemoOperatorTest : public StationTest {
  protected:
    void SetUp() override {
        Start("empty", false);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void Click(TMemo* memo, TextPos at) {
        memo->setFocus();
        memo->SetCaret(at);
    }
};

TEST_F(MemoOperatorTest, TypesIntoMemo1AndTheLinesCount) {
    TMemo* memo = form->Memo1;
    Click(memo, {0, 5});
    QTest::keyClicks(memo, " log");
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClicks(memo, "a");
    QTest::keyClick(memo, Qt::Key_Tab);
    QTest::keyClicks(memo, "b");
    EXPECT_EQ(memo->Lines(), (Lines{"Memo1 log", "a\tb"}));
    EXPECT_TRUE(memo->hasFocus());

    QTest::keyClick(memo, Qt::Key_Home);
    QTest::keyClick(memo, Qt::Key_Backspace);
    EXPECT_EQ(memo->Lines(), Lines{"Memo1 loga\tb"});
    QTest::keyClick(memo, Qt::Key_End);
    QTest::keyClick(memo, Qt::Key_Left);
    QTest::keyClick(memo, Qt::Key_Delete);
    QTest::keyClick(memo, Qt::Key_Return);
    EXPECT_EQ(memo->Lines(), (Lines{"Memo1 loga\t", ""}));
    // The station's next text goes below what the operator typed.
    AppendDetail("Running Test 0.");
    EXPECT_EQ(memo->Lines(), (Lines{"Memo1 loga\t", "", "Running Test 0."}));
}

TEST_F(MemoOperatorTest, SelectsCopiesAndReplaces) {
    TMemo* memo = form->Memo1;
    AppendDetail("Clearing Reference Board (0) FIFO");
    Click(memo, {0, 2});
    QTest::keyClick(memo, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "mo1\nCl");
    QTest::keyClicks(memo, "X");
    EXPECT_EQ(memo->Lines(), Lines{"MeXearing Reference Board (0) FIFO"});
    QApplication::clipboard()->setText(QStringLiteral("p\r\nq"));
    QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(memo->Lines(), (Lines{"MeXp", "qearing Reference Board (0) FIFO"}));
}

TEST_F(MemoOperatorTest, ResultMemoCanBeCopiedButNotChanged) {
    TMemo* memo = form->ResultMemo;
    LogLine("Basic Config: PASS");
    Click(memo, {0, 0});
    QTest::keyClicks(memo, "typed");
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClick(memo, Qt::Key_Backspace);
    EXPECT_EQ(memo->Lines(), Lines{"Basic Config: PASS"});
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Basic Config: PASS");
    // Tab leaves the read-only log.
    QTest::keyClick(memo, Qt::Key_Tab);
    EXPECT_FALSE(memo->hasFocus());
}

// A click on the second row of a wrapped line lands in that line, past its first row.
TEST_F(MemoOperatorTest, LongLinesWrapAtTheControlsWidth) {
    TMemo* memo = form->Memo1;
    const std::string longLine(400, 'w');
    AppendDetail(longLine);
    AppendDetail("after");
    QApplication::processEvents();
    const QFontMetrics metrics(memo->font());
    const int rowsDown = metrics.height() * 3 / 2;  // the middle of line 1's second row
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {},
                      QPoint(10, rowsDown + metrics.height()));
    EXPECT_EQ(memo->Caret().line, 1);
    const int perRow = memo->Caret().column;
    EXPECT_GT(perRow, 0);
    EXPECT_LT(perRow, 400);
    // The first row is the line above's only row: "Memo1".
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(400, metrics.height() / 2));
    EXPECT_EQ(memo->Caret(), (TextPos{0, 5}));
}

// The view catches up with the text shortly after it arrives, not at every append.
TEST_F(MemoOperatorTest, ViewFollowsTheEndUnlessScrolledAway) {
    TMemo* memo = form->Memo1;
    QScrollBar* bar = memo->verticalScrollBar();
    for (int i = 0; i < 500; ++i) {
        AppendDetail("line " + std::to_string(i));
    }
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 400, 10'000);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_LT(memo->TopLine(), 500);

    bar->setValue(10);
    const int before = bar->maximum();
    for (int i = 0; i < 100; ++i) {
        AppendDetail("more");
    }
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() == before + 100, 10'000);
    EXPECT_EQ(memo->TopLine(), 10);

    bar->setValue(bar->maximum());
    AppendDetail("last");
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() == before + 101, 10'000);
    EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
