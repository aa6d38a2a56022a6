// The logs as controls: the line model of TMemo itself, what the operator can do in Memo1 and
// ResultMemo, and how the view follows a growing log.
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

struct AppendCase {
    const char* name;
    std::vector<const char*> texts;
    std::vector<int> indexes;
    Lines lines;
};

class MemoAppendTest : public ::testing::TestWithParam<AppendCase> {};

TEST_P(MemoAppendTest, CutsAtCrLfAndReturnsTheFirstLine) {
    TMemo memo;
    std::vector<int> indexes;
    for (const char* text : GetParam().texts) {
        indexes.push_back(memo.Append(text));
    }
    EXPECT_EQ(indexes, GetParam().indexes);
    EXPECT_EQ(memo.Lines(), GetParam().lines);
    EXPECT_EQ(memo.Count(), static_cast<int>(GetParam().lines.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoAppendTest,
    ::testing::Values(
        AppendCase{"EmptyTextIsOneEmptyLine", {""}, {0}, {""}},
        AppendCase{
            "LeadingAndTrailingCrLf", {"\r\nTest 0", "a\r\n"}, {0, 2}, {"", "Test 0", "a", ""}},
        AppendCase{"ThreePairsFourLines", {"x\r\ny\r\nz\r\n"}, {0}, {"x", "y", "z", ""}},
        AppendCase{"LoneCrOrLfIsASpace", {"a\rb", "c\nd", "\n\r"}, {0, 1, 2}, {"a b", "c d", "  "}},
        AppendCase{"TabsAndHighCharactersKept", {"\tMismatch\xE9"}, {0}, {"\tMismatch\xE9"}}),
    [](const ::testing::TestParamInfo<AppendCase>& tested) {
        return std::string(tested.param.name);
    });

TEST(MemoTest, EmptyLogAndOneEmptyLineDiffer) {
    TMemo memo;
    EXPECT_EQ(memo.Count(), 0);
    EXPECT_EQ(memo.Line(0), "");
    memo.SetLine(0, "nothing to replace");
    EXPECT_EQ(memo.Count(), 0);
    memo.Append("");
    EXPECT_EQ(memo.Count(), 1);
    memo.SetLine(0, "Overall: PASS");
    memo.SetLine(1, "no such line");
    memo.SetLine(-1, "no such line");
    EXPECT_EQ(memo.Lines(), Lines{"Overall: PASS"});
    memo.Clear();
    EXPECT_EQ(memo.Count(), 0);
    EXPECT_EQ(memo.Append("after"), 0);
}

// A shift's worth of frame dumps: every line keeps its number and text.
TEST(MemoTest, HoldsManyDumpsLineForLine) {
    TMemo memo;
    std::string dump = "    StreamFrame read 2048 from board under test\r\n";
    for (int i = 0; i < 1024; ++i) {
        dump += i == 26 ? "got 1A1B expected 1A1A, --- fail\r\n" : "\r\n";
    }
    dump.resize(dump.size() - 2);
    for (int frame = 0; frame < 200; ++frame) {
        ASSERT_EQ(memo.Append(dump), frame * 1025);
    }
    EXPECT_EQ(memo.Count(), 200 * 1025);
    EXPECT_EQ(memo.Line(199 * 1025), "    StreamFrame read 2048 from board under test");
    EXPECT_EQ(memo.Line(150 * 1025 + 27), "got 1A1B expected 1A1A, --- fail");
    EXPECT_EQ(memo.Line(150 * 1025 + 28), "");
    EXPECT_EQ(memo.Line(200 * 1025 - 1), "");
}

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
