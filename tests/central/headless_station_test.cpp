// tarnwick-run as a station of the line: with a central server in its settings its runs are on the
// line's store when it exits; with the server away it waits its bound, says what still waits, keeps
// its verdict as its exit status and leaves the runs queued for the next program that forwards.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QSqlQuery>

#include "central/run_transfer.h"
#include "central_fixture.h"
#include "local_store.h"

namespace {

using namespace std::chrono_literals;

struct Outcome {
    int status = -1;
    QString err;
};

class HeadlessStationTest : public CentralTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CentralTest::SetUp());
        store_ = dir_.filePath(QStringLiteral("results.sqlite"));
        config_ = dir_.filePath(QStringLiteral("config"));
        ASSERT_TRUE(QDir().mkpath(config_ + QStringLiteral("/Tarnwick")));
    }

    // The station's settings file, where tarnwick-run looks for it: the line's server and how
    // long to wait for it at the end.
    void WriteSettings(int sendWaitSeconds) const {
        QSettings settings(config_ + QStringLiteral("/Tarnwick/tarnwick.conf"),
                           QSettings::IniFormat);
        const CentralSettings central = server_.Settings(database_);
        settings.setValue(QStringLiteral("results/station"), Station);
        settings.setValue(QStringLiteral("central/host"), central.host);
        settings.setValue(QStringLiteral("central/port"), central.port);
        settings.setValue(QStringLiteral("central/database"), central.database);
        settings.setValue(QStringLiteral("central/user"), central.user);
        settings.setValue(QStringLiteral("central/sslmode"), central.sslmode);
        settings.setValue(QStringLiteral("central/sendWaitSeconds"), sendWaitSeconds);
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }

    // A shift of passing runs on the default bench.
    Outcome Shift(int runs) const {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VESKOR_BENCH"), QStringLiteral("default"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TARNWICK_RUN_PATH),
                      {QStringLiteral("--order"), QString(), QStringLiteral("--time-scale"),
                       QStringLiteral("50"), QStringLiteral("--runs"), QString::number(runs),
                       QStringLiteral("--results"), store_});
        if (!process.waitForFinished(180'000)) {
            process.kill();
            process.waitForFinished();
            return {-1, QStringLiteral("did not end")};
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardError())};
    }

    int LineRuns() {
        QSqlQuery query(central());
        query.prepare(QStringLiteral("SELECT COUNT(*) FROM runs WHERE station = ?"));
        query.addBindValue(Station);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    }

    static inline const QString Station = QStringLiteral("line-7");
    QString store_;
    QString config_;
};

TEST_F(HeadlessStationTest, EveryRunOfAShiftIsOnTheLineWhenTheRunnerExits) {
    ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
    const Outcome shift = Shift(3);
    ASSERT_EQ(shift.status, 0) << shift.err.toStdString();
    EXPECT_FALSE(shift.err.contains(QStringLiteral("not on the line's central store")))
        << shift.err.toStdString();
    EXPECT_EQ(LineRuns(), 3);
    LocalStore local(store_);
    ASSERT_TRUE(local.error().isEmpty()) << local.error().toStdString();
    QSqlDatabase db = local.db();
    EXPECT_EQ(PendingRunCount(db), 0);
    EXPECT_EQ(local.Forwarded().size(), 3);
}

TEST_F(HeadlessStationTest, ServerAwayCostsNoVerdictAndTheRunsWaitForTheNextProgram) {
    ASSERT_NO_FATAL_FAILURE(WriteSettings(2));
    ASSERT_TRUE(server_.Stop());
    const Outcome away = Shift(2);
    // PASS stays PASS: the server's absence is no fault of the board.
    EXPECT_EQ(away.status, 0) << away.err.toStdString();
    EXPECT_TRUE(away.err.contains(
        QStringLiteral("tarnwick-run: 2 runs not on the line's central store after 2 s "
                       "(Central: server unreachable since ")))
        << away.err.toStdString();
    EXPECT_TRUE(away.err.contains(QStringLiteral("they wait in ") + store_))
        << away.err.toStdString();
    {
        LocalStore local(store_);
        ASSERT_TRUE(local.error().isEmpty()) << local.error().toStdString();
        QSqlDatabase db = local.db();
        EXPECT_EQ(PendingRunCount(db), 2);
        EXPECT_TRUE(local.Forwarded().isEmpty());
    }

    // The next program on the store, with the server back, takes the waiting runs with its own.
    ASSERT_TRUE(server_.Start());
    EXPECT_EQ(LineRuns(), 0);
    ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
    const Outcome back = Shift(1);
    ASSERT_EQ(back.status, 0) << back.err.toStdString();
    EXPECT_FALSE(back.err.contains(QStringLiteral("not on the line's central store")))
        << back.err.toStdString();
    EXPECT_EQ(LineRuns(), 3);
}

}  // namespace
