// The operator display in the station: a scanned serial starts a full run and goes into it, the
// tile and the steps follow the run, the plan is kept between starts, and the verdict stays
// readable at any size. The settings live in a scratch file, never in the user's own.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <stdexcept>

#include "app/main_form.h"
#include "app/operator_setup.h"
#include "bench_fixture.h"
#include "display/operator_display.h"
#include "display/verdict_tile.h"
#include "platform/clock.h"

namespace {

constexpr const char* Boards =
    R"("boards": [{"index": 0, "pid": "0x800C", "reference": true}, {"index": 1, "pid": "0x800F"}])";

std::string scenario(const std::string& faults = "") {
    return std::string("{") + Boards + (faults.empty() ? "" : ", \"faults\": [" + faults + "]") +
           "}";
}

// Remembers what the runs told.
struct Recorder final : RunObserver {
    void RunStarted(const RunStart& start) override { starts.push_back(start); }
    void RunRefused(const RunRefusal& refusal) override { refusals.push_back(refusal); }
    void RunEnded(const RunEnd& end) override { ends.push_back(end); }
    std::vector<RunStart> starts;
    std::vector<RunEnd> ends;
    std::vector<RunRefusal> refusals;
};

class OperatorDisplayTest : public StationTest {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override {
        if (form) {
            form->Events().Remove(&recorder);
        }
        setup.reset();
        StationTest::TearDown();
    }

    std::unique_ptr<QSettings> settings() const {
        return std::make_unique<QSettings>(dir.filePath("station.ini"), QSettings::IniFormat);
    }

    // A fresh window on `bench` with the operator's additions, as the program starts them.
    void StartStation(const std::string& bench, bool poll = true) {
        if (form) {
            form->Events().Remove(&recorder);
        }
        setup.reset();
        Start(bench, poll);
        setup = std::make_unique<OperatorSetup>(*form, settings());
        form->Events().Add(&recorder);
        display().Refresh();
    }

    OperatorDisplay& display() { return setup->Display(); }

    void Order(const std::vector<int>& tests) {
        for (int n : tests) {
            auto found =
                form->TestsList->findItems(QStringLiteral("Test %1").arg(n), Qt::MatchExactly);
            ASSERT_FALSE(found.isEmpty());
            form->TestsList->setCurrentItem(found.front());
            form->AddButtonClick(form->AddButton);
        }
        display().Refresh();
    }

    void Scan(const QString& serial) {
        display().SerialEdit->setFocus();
        QTest::keyClicks(display().SerialEdit, serial);
        QTest::keyClick(display().SerialEdit, Qt::Key_Return);
    }

    std::string stepStates() const {
        std::string text;
        QTableWidget* steps = setup->Display().Steps;
        for (int r = 0; r < steps->rowCount(); ++r) {
            text += (r ? " | " : "") + steps->item(r, 0)->text().toStdString() + "=" +
                    steps->item(r, 1)->text().toStdString();
        }
        return text;
    }

    QTemporaryDir dir;
    std::unique_ptr<OperatorSetup> setup;
    Recorder recorder;
};

TEST_F(OperatorDisplayTest, ScanAndEnterRunsTheFullRunWithTheSerial) {
    StartStation(scenario());
    Order({0, 2});
    EXPECT_EQ(display().Tile->text(), "Ready");
    EXPECT_EQ(stepStates(),
              "Basic Config=waiting | Write ABC, Read D=waiting | Write D, Read ABC=waiting | "
              "Fast DIO test 0=waiting | Fast DIO test 2=waiting | FIFO check=waiting");

    Scan("  SN-0001 ");
    ASSERT_EQ(recorder.starts.size(), 1u);
    EXPECT_FALSE(recorder.starts[0].SingleTest);
    EXPECT_EQ(recorder.starts[0].Serial, "SN-0001");
    EXPECT_EQ(recorder.starts[0].PlannedTests, (std::vector<int>{0, 2}));
    EXPECT_EQ(form->Banner(), BannerState::Pass);
    EXPECT_EQ(display().Tile->text(), "PASS");
    EXPECT_EQ(stepStates(),
              "Basic Config=pass | Write ABC, Read D=pass | Write D, Read ABC=pass | Fast DIO test "
              "0=pass | Fast DIO test 2=pass | FIFO check=pass");
    EXPECT_EQ(display().SerialEdit->text(), "");
    EXPECT_FALSE(display().SerialEdit->isReadOnly());
    EXPECT_EQ(display().Shift().Tested, 1);
    EXPECT_EQ(display().Shift().Passed, 1);
    ASSERT_EQ(display().LastVerdicts->count(), 1);
    EXPECT_TRUE(display().LastVerdicts->item(0)->text().contains("SN-0001"));
    EXPECT_TRUE(display().windowTitle().contains("tested 1, passed 1, failed 0"));
}

TEST_F(OperatorDisplayTest, StuckLineFailsWithTheSuspectLineAndBoard) {
    StartStation(scenario(R"({"board": 1, "stuck_high": "0x00000008"})"));
    Scan("SN-0002");
    ASSERT_EQ(recorder.starts.size(), 1u);
    EXPECT_EQ(display().Tile->text(), "FAIL");
    EXPECT_EQ(display().Model().Tile(), TileState::Fail);
    // The failed step, and each suspect line with its place as the run's diagnosis gave them.
    const std::string next = display().NextActionLabel->text().toStdString();
    EXPECT_EQ(next.rfind("FAIL in Write ABC, Read D: put the board with the failed boards.", 0), 0u)
        << next;
    ASSERT_EQ(recorder.ends.size(), 1u);
    for (const SuspectLine& line : recorder.ends[0].Diagnosis) {
        EXPECT_NE(next.find(LineName(line.Bit) + " " + line.Fault), std::string::npos) << next;
        EXPECT_NE(next.find(line.Where == "cannot tell" ? "place unknown" : line.Where),
                  std::string::npos)
            << next;
    }
    EXPECT_EQ(stepStates(),
              "Basic Config=pass | Write ABC, Read D=fail | Write D, Read ABC=fail | Fast DIO: no "
              "streaming tests planned= | FIFO check=skipped");
    EXPECT_EQ(display().Shift().Failed, 1);
}

TEST_F(OperatorDisplayTest, LockUpAsksToReplugBothBoards) {
    StartStation(scenario(R"({"board": 0, "hang": "read"})"));
    Order({0, 1});
    SetClockSpeed(1000);
    Scan("SN-0003");
    EXPECT_EQ(display().Tile->text(), "FAIL");
    EXPECT_EQ(display().NextActionLabel->text().toStdString(), LockUpAction);
    EXPECT_GT(display().NextActionLabel->font().pointSize(),
              display().SerialEdit->font().pointSize());
    EXPECT_EQ(stepStates(),
              "Basic Config=pass | Write ABC, Read D=pass | Write D, Read ABC=pass | Fast DIO test "
              "0=fail | Fast DIO test 1=skipped | FIFO check=skipped");
}

TEST_F(OperatorDisplayTest, RefusedRunTurnsTheTileAmber) {
    StartStation(R"({"boards": []})");
    QTest::mouseClick(form->RunSingleTest, Qt::LeftButton);
    ASSERT_EQ(recorder.refusals.size(), 1u);
    EXPECT_EQ(display().Model().Tile(), TileState::Refused);
    EXPECT_EQ(display().Tile->text(), "NOT RUN");
    EXPECT_TRUE(display().NextActionLabel->text().contains("No reference board found."));
    EXPECT_EQ(display().Shift().Tested, 0);
}

// Enter starts a run only when the designed button could: both boards found, and a serial where
// the station requires one.
TEST_F(OperatorDisplayTest, EnterStartsNoRunTheStationCannotMake) {
    StartStation(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                               {"index": 1, "pid": "0x800F"}, {"index": 2, "pid": "0x800D"}]})");
    EXPECT_TRUE(display().NextActionLabel->text().contains("More than one board under test"));
    Scan("SN-0004");
    EXPECT_TRUE(recorder.starts.empty());
    EXPECT_TRUE(recorder.refusals.empty());
    EXPECT_EQ(display().SerialEdit->text(), "SN-0004");

    settings()->setValue("display/serialRequired", true);
    StartStation(scenario());
    Scan("   ");
    EXPECT_TRUE(recorder.starts.empty());
    EXPECT_TRUE(display().NextActionLabel->text().contains("Scan the serial number"));
    display().SerialEdit->clear();
    Scan("SN-0005");
    ASSERT_EQ(recorder.starts.size(), 1u);
    EXPECT_EQ(recorder.starts[0].Serial, "SN-0005");
}

TEST_F(OperatorDisplayTest, SerialFieldHasTheFocusWhenNoRunIsGoing) {
    StartStation(scenario());
    setup->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&display()));
    display().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&display()));
    EXPECT_EQ(QApplication::focusWidget(), display().SerialEdit);
    // The operator may click anywhere in the display; only the serial field takes the keyboard.
    QTest::mouseClick(display().Steps->viewport(), Qt::LeftButton);
    QTest::mouseClick(display().LastVerdicts->viewport(), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), display().SerialEdit);
    // After a run started from the main window, the serial field has the keyboard again.
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::mouseClick(form->TestNewButton, Qt::LeftButton);
    ASSERT_EQ(recorder.starts.size(), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == display().SerialEdit; },
                                10000));
}

TEST_F(OperatorDisplayTest, PlanInUseAtARunStartIsKeptForTheNextStart) {
    StartStation(scenario());
    EXPECT_EQ(form->RunList->count(), 0);
    EXPECT_EQ(form->TrackBar1->value(), 1);
    Order({3, 1});
    form->TrackBar1->setValue(5);
    QTest::mouseClick(form->RunSingleTest, Qt::LeftButton);
    ASSERT_EQ(recorder.starts.size(), 1u);
    // Changes after the run start are not kept.
    form->TrackBar1->setValue(7);

    StartStation(scenario());
    ASSERT_EQ(form->RunList->count(), 2);
    EXPECT_EQ(form->RunList->item(0)->text(), "Test 3");
    EXPECT_EQ(form->RunList->item(1)->text(), "Test 1");
    EXPECT_EQ(form->TestsList->count(), 2);
    EXPECT_EQ(form->TrackBar1->value(), 5);
    EXPECT_EQ(form->Label4->text(), "5 MHz");
    EXPECT_EQ(stepStates(),
              "Basic Config=waiting | Write ABC, Read D=waiting | Write D, Read ABC=waiting | "
              "Fast DIO test 3=waiting | Fast DIO test 1=waiting | FIFO check=waiting");

    // A damaged value moves each test once at most and invents none.
    settings()->setValue("plan/executeOrder", "9,x,2,2,-1");
    settings()->setValue("plan/clockStep", 99);
    StartStation(scenario());
    ASSERT_EQ(form->RunList->count(), 1);
    EXPECT_EQ(form->RunList->item(0)->text(), "Test 2");
    EXPECT_EQ(form->TestsList->count(), 3);
    EXPECT_EQ(form->TrackBar1->value(), 40);
}

TEST_F(OperatorDisplayTest, DisplayPlaceAndSizeAreKept) {
    StartStation(scenario());
    setup->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&display()));
    display().setGeometry(40, 50, 600, 650);
    StartStation(scenario());
    setup->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&display()));
    EXPECT_EQ(display().geometry().size(), QSize(600, 650));

    settings()->setValue("display/show", false);
    StartStation(scenario());
    setup->Show();
    EXPECT_FALSE(display().isVisible());
}

// Text at least a quarter of the tile high in every state, at the display's default size, when
// maximised and on a full-HD window, measured on the drawn glyphs of the text.
TEST(VerdictTileSize, TextIsAtLeastAQuarterOfTheTile) {
    OperatorDisplay display{StationLink{}};
    display.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&display));
    const auto check = [&](const char* where) {
        const auto states = [&](auto&& each) {
            display.RunRefused({RunClock::now(), false, "No reference board found.", "", "", false});
            each();
            RunStart start;
            display.RunStarted(start);
            each();
            RunEnd pass;
            pass.Verdict = RunResult::Pass;
            display.RunEnded(pass);
            each();
            RunEnd fail;
            display.RunStarted(start);
            display.RunEnded(fail);
            each();
        };
        states([&] {
            QApplication::processEvents();
            const VerdictTile* tile = display.Tile;
            const QRect glyphs = QFontMetrics(tile->font()).tightBoundingRect(tile->text());
            EXPECT_GE(glyphs.height() * 4, tile->height())
                << where << ": \"" << tile->text().toStdString() << "\" " << glyphs.height()
                << " px in a tile " << tile->height() << " px high";
            EXPECT_LE(glyphs.width(), tile->width()) << where;
        });
    };
    check("default size");
    display.showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.isMaximized(); }, 10000));
    check("maximised");
    display.showNormal();
    display.resize(1920, 1050);
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.size() == QSize(1920, 1050); }, 10000));
    check("1920 x 1050");
}

// Until a results store gives the shift, the display counts what it saw; with a store, the
// store's counts, read again once the run's end has reached every listener.
TEST(OperatorDisplayShift, CountsComeFromTheStoreWhenOneIsGiven) {
    OperatorDisplay display{StationLink{}};
    ShiftSummary store;
    store.Tested = 7;
    store.Passed = 6;
    store.Failed = 1;
    store.Boards = 7;
    store.FirstPassed = 6;
    store.Last = {{"S-7", "FAIL", RunClock::now()}};
    display.SetShiftSource([&] { return store; });
    EXPECT_EQ(display.CountsLabel->text(),
              "Tested 7   Passed 6   Failed 1   First-pass yield 85.7 %");
    ASSERT_EQ(display.LastVerdicts->count(), 1);
    EXPECT_TRUE(display.LastVerdicts->item(0)->text().contains("S-7"));

    display.RunStarted(RunStart{});
    RunEnd end;
    end.Verdict = RunResult::Pass;
    display.RunEnded(end);
    store.Tested = 8;  // the store records the run after the display heard of its end
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return display.CountsLabel->text().startsWith("Tested 8   Passed 6"); }, 10000))
        << display.CountsLabel->text().toStdString();

    display.SetShiftSource([]() -> ShiftSummary { throw std::runtime_error("store closed"); });
    EXPECT_TRUE(display.CountsLabel->text().startsWith("Tested 1   Passed 1   Failed 0"))
        << display.CountsLabel->text().toStdString();
}

}  // namespace
