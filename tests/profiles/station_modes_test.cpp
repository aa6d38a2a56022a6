// Production and engineer mode on the station's window: a fresh station runs each product code's
// default profile, no designed control changes a production run's plan, an engineer changes it,
// releases it and locks the station again, and the record keeps engineering runs out of the yield.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "app/engineer_dialog.h"
#include "app/engineer_setup.h"
#include "app/main_form.h"
#include "app/operator_setup.h"
#include "app/profile_gate.h"
#include "bench_fixture.h"
#include "display/operator_display.h"
#include "display/verdict_tile.h"
#include "platform/clock.h"
#include "platform/station_settings.h"
#include "profiles/audit_sink.h"
#include "profiles/engineer_accounts.h"
#include "profiles/engineer_session.h"
#include "profiles/profile_store.h"
#include "results/results_query.h"
#include "results/run_recorder.h"
#include "results/store.h"

namespace {

// Builds the bench description as JSON: board 0 is always a 0x800C and serves as the reference,
// board 1 has the given code and is the one under test.
std::string scenario(const char* uutCode) {
    return std::string(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}, )") +
           R"({"index": 1, "pid": ")" + uutCode + R"("}]})";
}

// Keeps starts and refusals apart. A click on the run button has to lead to one or the other, and
// runAll counts on that.
struct Starts final : RunObserver {
    void RunStarted(const RunStart& start) override { starts.push_back(start); }
    void RunRefused(const RunRefusal& refusal) override { refusals.push_back(refusal); }
    std::vector<RunStart> starts;
    std::vector<RunRefusal> refusals;
};

struct KindsAudit final : AuditSink {
    void Record(const QString& kind, const QString& actor, const QJsonObject&) override {
        kinds.push_back(kind + QLatin1Char(':') + actor);
    }
    std::vector<QString> kinds;
};

bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer bound(30'000);
    while (!done()) {
        if (bound.hasExpired()) {
            return false;
        }
        // The station lives in this thread, so its timers fire only while events are processed
        // here. A loop that merely slept or yielded would never see the idle lock happen.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class StationModesTest : public StationTest {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override {
        // Before the base class's own teardown, because the setups were built on its form.
        stopStation();
        StationTest::TearDown();
    }
    // Also runs before a first start, when there is nothing to stop, hence the checks for null.
    // The observers leave the form's events before the recorder is destroyed, and the engineer
    // setup goes before the operator setup it was built on.
    void stopStation() {
        if (form) {
            form->Events().Remove(&observed);
            if (recorder) {
                form->Events().Remove(recorder.get());
            }
        }
        engineer.reset();
        if (recorder) {
            // Gives the recorder up to ten seconds to write what it still holds before it is
            // destroyed.
            recorder->Flush(std::chrono::seconds(10));
        }
        recorder.reset();
        setup.reset();
    }
    // Follows storeFile, so a test that changes the name has to do so before StartStation or
    // addEngineer.
    QString storePath() const { return dir.filePath(storeFile); }

    // The station as the program wires it: window, display, record, production and engineer mode.
    void StartStation(const std::string& bench) {
        stopStation();
        // The store is made first, as on a station that ran before: the first run's profile read
        // then never waits on the recorder making a new store (a wait the station cuts short).
        {
            QString error;
            QSqlDatabase db = OpenStore(QStringLiteral("modes-make"), storePath(), 10'000, error);
            ASSERT_TRUE(db.isValid()) << error.toStdString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("modes-make"));
        // Has to come before the setups and the observers, which attach to the form of the station
        // just started.
        Start(bench);
        setup = std::make_unique<OperatorSetup>(
            *form, StationSettings::OpenFile(dir.filePath(QStringLiteral("station.ini"))));
        RunRecorder::Options options;
        options.Path = storePath();
        options.Station = QStringLiteral("st-1");
        recorder = std::make_unique<RunRecorder>(std::move(options));
        form->Events().Add(recorder.get());
        form->Events().Add(&observed);
        auto settings = StationSettings::OpenFile(dir.filePath(QStringLiteral("station.ini")));
        engineer = std::make_unique<EngineerSetup>(*form, *setup, *settings, storePath());
        engineer->SetAuditSink(&audit);
        // Each reading is one millisecond later than the last, so typed keys seem to arrive at a
        // scanner's pace however slow the machine is.
        setup->Display().SetScanClock([ms = qint64(0)]() mutable { return ++ms; });
        setup->Display().Refresh();
    }

    // Uses a connection of its own and closes it again, as an administrator's tool beside the
    // station would. The tests call it before StartStation, and the account is found there because
    // both use storePath().
    void addEngineer() {
        QString error;
        QSqlDatabase db = OpenStore(QStringLiteral("modes-admin"), storePath(), 1000, error);
        ASSERT_TRUE(db.isValid()) << error.toStdString();
        EngineerAccounts(db).Add(QStringLiteral("ada"), "correct horse", error);
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("modes-admin"));
    }

    void login(const char* password) {
        engineer->OpenDialog();
        EngineerDialog& dialog = engineer->Dialog();
        // Typed at a scanner's pace (the display's clock says so): still no scan.
        dialog.NameEdit->clear();
        QTest::keyClicks(dialog.NameEdit, QStringLiteral("ada"));
        QTest::keyClicks(dialog.PasswordEdit, QString::fromLatin1(password));
        QTest::keyClick(dialog.PasswordEdit, Qt::Key_Return);
        // The dialog's keys must stay in the dialog. Had they been taken for a scan, the name or
        // the password would stand in the serial field.
        EXPECT_EQ(setup->Display().SerialEdit->text(), QString());
    }

    void runAll() {
        const size_t before = observed.starts.size() + observed.refusals.size();
        QTest::mouseClick(form->TestNewButton, Qt::LeftButton);
        // Checked straight after the click, so the start or the refusal has to be reported within
        // it. Exactly one is expected: a second start would fail here too.
        ASSERT_EQ(observed.starts.size() + observed.refusals.size(), before + 1);
    }

    // Call it only with engineer mode unlocked: a disabled button takes no click, so the list
    // would never empty and the first loop would not end. Tests are then added one at a time,
    // which makes their order in the list the order given.
    void order(const std::vector<int>& tests) {
        while (form->RunList->count() > 0) {
            form->RunList->setCurrentRow(0);
            QTest::mouseClick(form->SubButton, Qt::LeftButton);
        }
        for (int n : tests) {
            form->TestsList->setCurrentItem(form->AvailableTest(n));
            QTest::mouseClick(form->AddButton, Qt::LeftButton);
        }
    }

    // Reads a run back through a second connection, after a flush because the recorder may not
    // have written it yet. An id that is not found gives a default RunSummary, which the caller's
    // comparisons then reject.
    RunSummary recorded(const std::string& runId) {
        EXPECT_TRUE(recorder->Flush(std::chrono::seconds(10)));
        QString error;
        QSqlDatabase db = OpenStore(QStringLiteral("modes-read"), storePath(), 1000, error);
        std::vector<RunSummary> runs;
        EXPECT_TRUE(ResultsQuery(db).List(RunFilter{}, 0, runs, error)) << error.toStdString();
        RunSummary found;
        for (const RunSummary& run : runs) {
            if (run.RunId.toStdString() == runId) {
                found = run;
            }
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("modes-read"));
        return found;
    }

    QTemporaryDir dir;
    QString storeFile = QStringLiteral("results.sqlite");
    std::unique_ptr<OperatorSetup> setup;
    std::unique_ptr<RunRecorder> recorder;
    std::unique_ptr<EngineerSetup> engineer;
    Starts observed;
    KindsAudit audit;
};

TEST_F(StationModesTest, FreshStationRunsEachProductCodesDefaultProfile) {
    const struct {
        const char* Code;
        std::vector<int> Tests;
    } cases[] = {
        {"0x800C", {0, 1, 2, 3}}, {"0x800D", {2, 3}}, {"0x800E", {0, 1}}, {"0x800F", {0, 1, 2, 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        // A fresh station each time: a store of its own.
        storeFile = QString::fromLatin1(c.Code) + QStringLiteral(".sqlite");
        // Assigned in place, so the observer keeps the address the form of the round before still
        // holds until StartStation removes it.
        observed = Starts{};
        StartStation(scenario(c.Code));
        runAll();
        ASSERT_EQ(observed.starts.size(), 1u);
        const RunStart& start = observed.starts[0];
        // Base 16 accepts the "0x" in front, so the one string serves for the bench, the file name
        // and the number.
        const TestProfile profile = DefaultProfile(std::stoul(c.Code, nullptr, 16));
        EXPECT_EQ(start.PlannedTests, c.Tests);
        EXPECT_EQ(start.ClockStep, 1);
        EXPECT_FALSE(start.SingleTest);
        EXPECT_FALSE(start.Engineering);
        EXPECT_EQ(start.ProfileVersion, 1);
        EXPECT_EQ(start.ProfileHash, ContentHash(profile).toStdString());
        EXPECT_EQ(form->Banner(), BannerState::Pass);
        // The same facts again, this time from the store: the profile has to reach the record and
        // not just the start event.
        const RunSummary run = recorded(start.RunId);
        EXPECT_EQ(run.ProfileName, profile.Name);
        EXPECT_EQ(run.ProfileVersion, 1);
        EXPECT_EQ(run.ProfileHash, ContentHash(profile));
        EXPECT_FALSE(run.Engineering);
    }
}

TEST_F(StationModesTest, NoDesignedControlChangesAProductionRunsPlan) {
    StartStation(scenario("0x800F"));
    const std::vector<int> released = {0, 1, 2, 3};
    // Each way an operator could try to change the plan or run outside it.
    const struct {
        // Names the attempt in the trace. After each one a normal run is made, and its plan must
        // still be the released one.
        const char* What;
        std::function<void()> Try;
    } attempts[] = {
        {"'<' on a listed test",
         [&] {
             form->RunList->setCurrentRow(0);
             QTest::mouseClick(form->SubButton, Qt::LeftButton);
         }},
        {"'>' on an available test",
         [&] {
             // The first row is a valid choice, so the click would add a test if the button were
             // enabled.
             form->TestsList->setCurrentRow(0);
             QTest::mouseClick(form->AddButton, Qt::LeftButton);
         }},
        {"the slider's keys",
         [&] {
             form->TrackBar1->setFocus();
             // End would take the slider to the far end of its range, and the clock step with it.
             QTest::keyClick(form->TrackBar1, Qt::Key_End);
         }},
        {"the slider dragged", [&] { QTest::mouseClick(form->TrackBar1, Qt::LeftButton); }},
        {"RunSingleTest", [&] { QTest::mouseClick(form->RunSingleTest, Qt::LeftButton); }},
        {"the test number", [&] { QTest::keyClick(form->TestNumber, Qt::Key_Up); }},
        {"ClearRefFIFO", [&] { QTest::mouseClick(form->ClearRefFIFO, Qt::LeftButton); }},
        {"Clear Uut FIFO", [&] { QTest::mouseClick(form->ClearUutFIFO, Qt::LeftButton); }},
        // Past the greyed-out controls: the handlers and the slider's value themselves.
        {"the handlers called directly",
         [&] {
             // A disabled widget still accepts setValue, and a handler called from code does not
             // ask whether its button is enabled. So greyed-out controls are not enough: the plan
             // has to hold at the start of the run.
             form->RunList->setCurrentRow(1);
             form->SubButtonClick(form->SubButton);
             form->TrackBar1->setValue(17);
         }},
    };
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.What);
        const size_t runs = observed.starts.size();
        attempt.Try();
        EXPECT_EQ(observed.starts.size(), runs) << "no run started outside the plan";
        runAll();
        ASSERT_EQ(observed.starts.size(), runs + 1);
        EXPECT_EQ(observed.starts.back().PlannedTests, released);
        EXPECT_EQ(observed.starts.back().ClockStep, 1);
        EXPECT_FALSE(observed.starts.back().Engineering);
        // The list in the window must show the released order too, not only the run that was
        // started.
        EXPECT_EQ(form->ExecuteOrder(), released);
    }
}

TEST_F(StationModesTest, EngineerChangesThePlanReleasesItAndLocksTheStation) {
    addEngineer();
    StartStation(scenario("0x800F"));
    login("wrong password");
    // The Return that ends the password would also end a scan, and a scan starts a run.
    EXPECT_TRUE(observed.starts.empty()) << "the password was taken for a scan";
    EXPECT_FALSE(engineer->Session().Unlocked());
    EXPECT_TRUE(engineer->Dialog().MessageLabel->text().startsWith("Wrong name or password."));
    EXPECT_FALSE(form->AddButton->isEnabled());
    SetClockSpeed(1000);
    ASSERT_TRUE(waitFor([&] { return engineer->Session().WaitMs() == 0; }));
    // Back to normal before the login: at 1000 the ten idle minutes would pass in 0.6 s and could
    // lock the session in the middle of the test.
    SetClockSpeed(1);
    login("correct horse");
    ASSERT_TRUE(engineer->Session().Unlocked());
    EXPECT_TRUE(form->AddButton->isEnabled());
    EXPECT_EQ(setup->Display().Tile->Overlay(), QStringLiteral("ENGINEERING"));

    // The designed controls work as designed; a plan other than the released one is engineering.
    order({2, 0});
    // The same call that had no effect on a production run now sets the clock step, as engineer
    // mode is unlocked.
    form->TrackBar1->setValue(3);
    runAll();
    ASSERT_EQ(observed.starts.size(), 1u);
    EXPECT_EQ(observed.starts[0].PlannedTests, (std::vector<int>{2, 0}));
    EXPECT_EQ(observed.starts[0].ClockStep, 3);
    EXPECT_TRUE(observed.starts[0].Engineering);
    // The version is that of the profile in force, the default, although this run departs from it.
    // The engineering mark is what tells the two apart.
    EXPECT_EQ(observed.starts[0].ProfileVersion, 1);

    // Released with a reason; the next run follows it and is production again.
    QString message;
    // No reason given, so nothing is released. The record at the end shows a single release, from
    // the call below.
    EXPECT_FALSE(engineer->ReleasePlan(QString(), QString(), 0, message));
    ASSERT_TRUE(engineer->ReleasePlan(QStringLiteral("test 2 first"), QString(), 2, message))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("version 2"))) << message.toStdString();
    QTest::mouseClick(engineer->Dialog().LockButton, Qt::LeftButton);
    EXPECT_FALSE(engineer->Session().Unlocked());
    EXPECT_FALSE(form->AddButton->isEnabled());
    EXPECT_EQ(setup->Display().Tile->Overlay(), QString());
    // The login form leaves with the engineer: no scan can land in its password field.
    EXPECT_FALSE(engineer->Dialog().isVisible());

    runAll();
    ASSERT_EQ(observed.starts.size(), 2u);
    EXPECT_EQ(observed.starts[1].PlannedTests, (std::vector<int>{2, 0}));
    // The step set on the slider was released along with the order, so it outlasts the lock.
    EXPECT_EQ(observed.starts[1].ClockStep, 3);
    EXPECT_EQ(observed.starts[1].ProfileVersion, 2);
    EXPECT_FALSE(observed.starts[1].Engineering);

    // The engineering run is kept out of the production figures.
    ASSERT_TRUE(recorder->Flush(std::chrono::seconds(10)));
    QString error;
    QSqlDatabase db = OpenStore(QStringLiteral("modes-yield"), storePath(), 1000, error);
    YieldFigures yield;
    ASSERT_TRUE(ResultsQuery(db).Yield(RunFilter{}, yield, error)) << error.toStdString();
    // Both runs are counted here, but only the production one goes into the passed, tested and
    // unit figures.
    EXPECT_EQ(yield.Runs, 2);
    EXPECT_EQ(yield.Passed, 1);
    EXPECT_EQ(yield.Tested(), 1);
    EXPECT_EQ(yield.Engineering, 1);
    EXPECT_EQ(yield.Units, 1);
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("modes-yield"));

    const std::vector<QString> kinds = {
        QStringLiteral("wrong_password:ada"), QStringLiteral("engineer_login:ada"),
        QStringLiteral("profile_release:ada"), QStringLiteral("engineer_logout:ada")};
    EXPECT_EQ(audit.kinds, kinds);
}

TEST_F(StationModesTest, AStationFollowingTheLineReleasesNothingOfItsOwn) {
    {
        // The inner block matters: QSettings writes the file at the latest when it is destroyed,
        // and the station reads it at its start. Names under ".invalid" are reserved and never
        // resolve, so no real server can answer.
        QSettings ini(dir.filePath(QStringLiteral("station.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("central/host"), QStringLiteral("line-server.invalid"));
    }
    addEngineer();
    StartStation(scenario("0x800F"));
    login("correct horse");
    ASSERT_TRUE(engineer->Session().Unlocked());
    // Makes a plan that differs from the released one, so the refusal is not for want of a change.
    order({2, 0});
    QString message;
    EXPECT_FALSE(engineer->ReleasePlan(QStringLiteral("test 2 first"), QString(), 0, message));
    // The refusal has to tell the engineer which command releases for the line instead.
    EXPECT_TRUE(message.contains(QStringLiteral("tarnwick-admin line-release")))
        << message.toStdString();
    QString error;
    QSqlDatabase db = OpenStore(QStringLiteral("modes-line"), storePath(), 1000, error);
    std::vector<TestProfile> released;
    EXPECT_TRUE(ProfileStore(db).All(released, error)) << error.toStdString();
    // The refused release left no row for any product code, which the message alone would not
    // show.
    EXPECT_TRUE(released.empty());
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("modes-line"));
    EXPECT_EQ(
        std::count(audit.kinds.begin(), audit.kinds.end(), QStringLiteral("profile_release:ada")),
        0);
}

TEST_F(StationModesTest, IdleEngineerModeLocksAndTheReleasedPlanReturns) {
    addEngineer();
    StartStation(scenario("0x800C"));
    login("correct horse");
    ASSERT_TRUE(engineer->Session().Unlocked());
    // A plan that is changed but not released: it must be gone after the lock.
    order({1});
    SetClockSpeed(100'000);  // the ten idle minutes pass in 6 ms
    // Nothing here asks the session to lock. The station does that itself while waitFor processes
    // its events.
    ASSERT_TRUE(waitFor([&] { return !engineer->Session().Unlocked(); }));
    SetClockSpeed(1);
    EXPECT_EQ(form->ExecuteOrder(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(form->SubButton->isEnabled());
    EXPECT_EQ(audit.kinds.back(), QStringLiteral("engineer_logout:ada"));
    EXPECT_FALSE(engineer->Dialog().isVisible());
}

TEST_F(StationModesTest, ScanThatDoesNotFitTheProfilesPatternStartsNothing) {
    addEngineer();
    StartStation(scenario("0x800E"));
    login("correct horse");
    QString message;
    // Only the pattern is new, the plan is still the default, and that is enough for a new
    // version: the accepted run below carries number 2.
    ASSERT_TRUE(engineer->ReleasePlan(QStringLiteral("serials of the 0x800E line"),
                                      QStringLiteral("E[0-9]{4}"), 0, message))
        << message.toStdString();
    // Locked first, so the scans below are judged as an operator's.
    QTest::mouseClick(engineer->Dialog().LockButton, Qt::LeftButton);

    OperatorDisplay& display = setup->Display();
    const auto scan = [&](const char* serial) {
        display.SerialEdit->setFocus();
        // Cleared in case the serial refused before is still in the field, where the next one
        // would be added to it.
        display.SerialEdit->clear();
        QTest::keyClicks(display.SerialEdit, QString::fromLatin1(serial));
        QTest::keyClick(display.SerialEdit, Qt::Key_Return);
    };
    // Four digits as the pattern asks, but the wrong letter in front, so only the pattern can be
    // the reason for the refusal.
    scan("X1234");
    EXPECT_TRUE(observed.starts.empty());
    EXPECT_TRUE(display.NextActionLabel->text().contains(QStringLiteral("Serial number refused")))
        << display.NextActionLabel->text().toStdString();
    scan("E1234");
    ASSERT_EQ(observed.starts.size(), 1u);
    EXPECT_EQ(observed.starts[0].Serial, "E1234");
    EXPECT_EQ(observed.starts[0].ProfileVersion, 2);
}

TEST_F(StationModesTest, OperatorsConfirmationsAreAuditRecords) {
    StartStation(scenario("0x800F"));
    OperatorDisplay& display = setup->Display();
    // Stands in for the lookup of earlier runs and answers the same for every serial: tested three
    // times, failed three times.
    display.SetPast([](const std::string&) {
        SerialPast past;
        past.Tested = 3;
        past.Failed = 3;
        return past;
    });
    display.SerialEdit->setFocus();
    QTest::keyClicks(display.SerialEdit, QStringLiteral("SN-R1"));
    QTest::keyClick(display.SerialEdit, Qt::Key_Return);
    ASSERT_TRUE(display.ConfirmationNeeded());
    // The scan alone has only raised the question: nothing is recorded until the operator
    // confirms.
    EXPECT_TRUE(audit.kinds.empty());
    display.Confirmed();
    ASSERT_EQ(observed.starts.size(), 1u);
    // No engineer is logged in, so the actor after the colon is empty.
    EXPECT_EQ(audit.kinds, std::vector<QString>{QStringLiteral("retest_limit_override:")});
}

}  // namespace
