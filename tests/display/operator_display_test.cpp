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
#include "platform/station_settings.h"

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

    std::unique_ptr<StationSettings> settings() const {
        return StationSettings::OpenFile(dir.filePath("station.ini"));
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
        // Every key a millisecond after the last: the test's typing is a scanner's.
        display().SetScanClock([ms = qint64(0)]() mutable { return ++ms; });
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
    EXPECT_EQ(next.rfind("Board SN-0002\nFAIL in Write ABC, Read D: put the board with the failed "
                         "boards.",
                         0),
              0u)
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
    EXPECT_TRUE(display().NextActionLabel->text().contains(LockUpAction));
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

    settings()->File().setValue("display/serialRequired", true);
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
    settings()->File().setValue("plan/executeOrder", "9,x,2,2,-1");
    settings()->File().setValue("plan/clockStep", 99);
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

    settings()->File().setValue("display/show", false);
    StartStation(scenario());
    setup->Show();
    EXPECT_FALSE(display().isVisible());
}

// Closed, the display comes back from the main window's Display button, which sits beside the
// designed controls, not on them, at the smallest and at a larger window size.
TEST_F(OperatorDisplayTest, DisplayButtonReopensTheDisplayAndCoversNoDesignedControl) {
    StartStation(scenario());
    form->show();
    setup->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&display()));
    display().close();
    ASSERT_FALSE(display().isVisible());
    auto* button = form->findChild<QPushButton*>("DisplayButton");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(display().isVisible());

    for (const QSize size : {form->minimumSize(), QSize(1400, 900)}) {
        form->resize(size);
        QApplication::processEvents();
        const QRect placed(button->mapTo(form.get(), QPoint(0, 0)), button->size());
        for (QWidget* designed : form->findChildren<QWidget*>()) {
            // The panel and the instruction text behind the column's controls are background.
            if (designed == button || designed->isWindow() || !designed->isVisible() ||
                designed->parentWidget() != form->Panel1 || designed == form->BlurbPanel) {
                continue;
            }
            const QRect other(designed->mapTo(form.get(), QPoint(0, 0)), designed->size());
            EXPECT_FALSE(placed.intersects(other)) << designed->objectName().toStdString();
        }
    }
}

// Waits until the keys typed during the last run have been handed in.
void Settle(OperatorDisplay& display) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !display.InputSettling(); }, 10000));
}

// Types a scan into the display while the run goes, as the run's first phase starts.
struct ScanDuringRun final : RunObserver {
    OperatorDisplay* display = nullptr;
    QString scan;
    void PhaseStarted(const PhaseStart& phase) override {
        if (phase.Kind == PhaseKind::BasicConfig && !scan.isEmpty()) {
            QTest::keyClicks(display->SerialEdit, scan);
            QTest::keyClick(display->SerialEdit, Qt::Key_Return);
            QTest::keyClick(display->SerialEdit, Qt::Key_Return);
            scan.clear();
        }
    }
};

// An empty Enter asks for the serial and starts nothing; a scan during a run starts nothing either
// and waits in the field as the next board's serial; a new scan replaces what the field held.
TEST_F(OperatorDisplayTest, EnterAloneAndScansDuringARunStartNothing) {
    StartStation(scenario());
    Scan("");
    EXPECT_TRUE(recorder.starts.empty());
    EXPECT_TRUE(display().NextActionLabel->text().startsWith("Scan the serial number"));

    ScanDuringRun typist;
    typist.display = &display();
    typist.scan = "SN-0011";
    form->Events().Add(&typist);
    Scan("SN-0010");
    form->Events().Remove(&typist);
    ASSERT_EQ(recorder.starts.size(), 1u);
    EXPECT_EQ(recorder.starts[0].Serial, "SN-0010");
    Settle(display());
    EXPECT_EQ(recorder.starts.size(), 1u);
    EXPECT_EQ(display().SerialEdit->text(), "SN-0011");
    EXPECT_TRUE(display().NextActionLabel->text().contains("Next board: SN-0011"));

    Scan("SN-0012");  // replaces the kept serial rather than landing behind it
    ASSERT_EQ(recorder.starts.size(), 2u);
    EXPECT_EQ(recorder.starts[1].Serial, "SN-0012");
    Settle(display());

    Scan(QString(70, QLatin1Char('7')));  // longer than a serial may be: refused whole
    EXPECT_EQ(recorder.starts.size(), 2u);
    EXPECT_TRUE(display().NextActionLabel->text().startsWith("Serial number refused"))
        << display().NextActionLabel->text().toStdString();
}

// The record's past of a serial: a board failed too often goes to repair and runs only after the
// operator's deliberate confirmation, with its attempt and the operator in the run.
TEST_F(OperatorDisplayTest, BoardDueForRepairRunsOnlyWhenConfirmed) {
    settings()->File().setValue("operator/required", true);
    StartStation(scenario());
    std::vector<std::string> asked;
    display().SetPast([&](const std::string& serial) {
        asked.push_back(serial);
        SerialPast past;
        past.Tested = 3;
        past.Failed = 3;
        return past;
    });
    Scan("SN-0020");
    EXPECT_TRUE(recorder.starts.empty());
    EXPECT_EQ(display().Operator(), "SN-0020") << "the first scan of a shift is the badge";

    Scan("BADGE-7");
    EXPECT_TRUE(recorder.starts.empty());
    EXPECT_TRUE(display().ConfirmationNeeded());
    EXPECT_FALSE(display().ConfirmButton->isHidden());
    EXPECT_TRUE(
        display().NextActionLabel->text().contains("failed 3 times: send the board to repair"));
    Scan("BADGE-7");  // scanning again is no confirmation
    EXPECT_TRUE(recorder.starts.empty());

    display().Confirmed();
    ASSERT_EQ(recorder.starts.size(), 1u);
    EXPECT_EQ(recorder.starts[0].Serial, "BADGE-7");
    EXPECT_EQ(recorder.starts[0].Attempt, 4);
    EXPECT_EQ(recorder.starts[0].Operator, "SN-0020");
    EXPECT_TRUE(display().ConfirmButton->isHidden());
}

// Three boards in a row failing on the same cable short: the display points at the fixture in
// large type, the record marks the three runs, and the next board waits for the confirmation.
TEST_F(OperatorDisplayTest, BoardsFailingAlikeSuspectTheFixture) {
    StartStation(scenario(R"({"cable_short": ["0x00000001", "0x00000002"]})"));
    std::vector<std::string> marked;
    display().SetFixtureSuspectSink([&](const std::vector<std::string>& runs) {
        marked.insert(marked.end(), runs.begin(), runs.end());
    });
    for (const char* serial : {"SN-0031", "SN-0032", "SN-0033"}) {
        Scan(serial);
        Settle(display());
    }
    ASSERT_EQ(recorder.ends.size(), 3u);
    EXPECT_EQ(display().Tile->text(), "FAIL");
    const QString next = display().NextActionLabel->text();
    EXPECT_TRUE(next.startsWith("3 boards in a row failed on port A line ")) << next.toStdString();
    EXPECT_TRUE(next.contains("check the 1:1 cable and the REFERENCE board"));
    EXPECT_FALSE(next.contains("put the board with the failed boards"));
    EXPECT_GT(display().NextActionLabel->font().pointSize(),
              display().SerialEdit->font().pointSize());
    ASSERT_TRUE(QTest::qWaitFor([&] { return marked.size() == 3; }, 10000));
    EXPECT_EQ(marked, (std::vector<std::string>{recorder.starts[0].RunId, recorder.starts[1].RunId,
                                                recorder.starts[2].RunId}));

    Scan("SN-0034");
    EXPECT_EQ(recorder.starts.size(), 3u);
    EXPECT_TRUE(display().ConfirmationNeeded());
    // The verdict belongs to the earlier board: the tile shows the new one, not yet tested.
    EXPECT_EQ(display().Tile->text(), "Ready");
    EXPECT_FALSE(display().NextActionLabel->text().contains("FAIL"))
        << display().NextActionLabel->text().toStdString();
    display().Confirmed();
    EXPECT_EQ(recorder.starts.size(), 4u);
    EXPECT_FALSE(display().ConfirmationNeeded());
}

// Text at least a quarter of the tile high in every state, at the display's default size, when
// maximised and on a full-HD window, measured on the drawn glyphs of the text.
TEST(VerdictTileSize, TextIsAtLeastAQuarterOfTheTile) {
    OperatorDisplay display{StationLink{}};
    display.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&display));
    const auto check = [&](const char* where) {
        const auto states = [&](auto&& each) {
            display.RunRefused(
                {RunClock::now(), false, "No reference board found.", "", "", false});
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
