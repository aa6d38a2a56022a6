// Two programs on one station store while the station's forwarder sends to the line's central
// store: one makes 50 runs while the other is started again and again beside it. No run is closed
// as ABORTED while its program still runs it, neither in the station's store nor on the server,
// and every central row is final and equal to the station's own.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>

#include "central/forwarder.h"
#include "central/run_transfer.h"
#include "central_fixture.h"
#include "local_store.h"
#include "results/store.h"

namespace {

using namespace std::chrono_literals;

class TwoProgramsTest : public CentralTest {
  protected:
    static void Exec(QSqlDatabase db, const QString& statement) {
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
    }
    static int Count(QSqlDatabase db, const QString& statement) {
        QSqlQuery query(db);
        if (!query.exec(statement) || !query.next()) {
            ADD_FAILURE() << statement.toStdString() << ": "
                          << query.lastError().text().toStdString();
            return -1;
        }
        return query.value(0).toInt();
    }
    static void Launch(QProcess& process, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VESKOR_BENCH"), QStringLiteral("default"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TARNWICK_RUN_PATH), args);
        ASSERT_TRUE(process.waitForStarted(60'000));
    }
};

TEST_F(TwoProgramsTest, NoRunIsWronglyAbortedLocallyOrCentrally) {
    const QString store = dir_.filePath(QStringLiteral("results.sqlite"));
    const QString localName = QStringLiteral("two-programs-local");
    {
        QString error;
        QSqlDatabase local = OpenStore(localName, store, 10'000, error);
        ASSERT_TRUE(local.isValid()) << error.toStdString();
        // Every closing as ABORTED is noted, also one that the run's own end overwrites later.
        ASSERT_NO_FATAL_FAILURE(
            Exec(local, QStringLiteral("CREATE TABLE closed_seen (run_id TEXT, reason TEXT)")));
        ASSERT_NO_FATAL_FAILURE(
            Exec(local, QStringLiteral("CREATE TRIGGER note_closed AFTER UPDATE OF verdict ON runs "
                                       "WHEN NEW.verdict = 'ABORTED' BEGIN INSERT INTO closed_seen "
                                       "VALUES (NEW.run_id, NEW.reason); END")));
    }
    QSqlDatabase::removeDatabase(localName);
    // On the server, every row that was ever ABORTED or not final, as it arrived or changed.
    ASSERT_NO_FATAL_FAILURE(
        Exec(central(), QStringLiteral("CREATE TABLE seen_unfinal (run_id TEXT, verdict TEXT)")));
    ASSERT_NO_FATAL_FAILURE(
        Exec(central(),
             QStringLiteral("CREATE FUNCTION note_unfinal() RETURNS trigger LANGUAGE plpgsql AS $$ "
                            "BEGIN INSERT INTO seen_unfinal VALUES (NEW.run_id, NEW.verdict); "
                            "RETURN NULL; END $$")));
    ASSERT_NO_FATAL_FAILURE(
        Exec(central(), QStringLiteral("CREATE TRIGGER note_unfinal AFTER INSERT OR UPDATE ON runs "
                                       "FOR EACH ROW WHEN (NEW.verdict IN ('ABORTED', 'RUNNING')) "
                                       "EXECUTE FUNCTION note_unfinal()")));

    ForwarderOptions options;
    options.localStorePath = store;
    options.central = server_.Settings(database_);
    options.firstRetry = 50ms;
    options.maxRetry = 400ms;
    CentralForwarder forwarder(options);
    forwarder.Start();

    QProcess shift;
    // Slow enough that many starts beside it fall into its runs.
    ASSERT_NO_FATAL_FAILURE(
        Launch(shift, {"--order", "", "--runs", "50", "--time-scale", "5", "--results", store}));
    int beside = 0;
    while (shift.state() == QProcess::Running) {
        QProcess other;
        ASSERT_NO_FATAL_FAILURE(
            Launch(other, {"--order", "", "--time-scale", "50", "--results", store}));
        ASSERT_TRUE(WaitUntil([&] { return other.state() == QProcess::NotRunning; }, 300s));
        EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
        ++beside;
        // As the station's window does at each run's end.
        forwarder.RunFinished();
        shift.waitForFinished(10);
    }
    EXPECT_EQ(shift.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(shift.exitCode(), 0) << shift.readAllStandardError().toStdString();
    EXPECT_GE(beside, 1);
    RecordProperty("programs_beside", beside);

    LocalStore local(store);
    ASSERT_TRUE(local.error().isEmpty()) << local.error().toStdString();
    QSqlDatabase localDb = local.db();
    // The store's own marks say what the server committed.
    forwarder.RunFinished();
    ASSERT_TRUE(WaitUntil([&] { return PendingRunCount(localDb) == 0; }));
    forwarder.Stop();

    EXPECT_EQ(Count(localDb, QStringLiteral("SELECT COUNT(*) FROM runs")), 50 + beside);
    EXPECT_EQ(Count(localDb, QStringLiteral("SELECT COUNT(*) FROM runs WHERE verdict <> 'PASS'")),
              0);
    EXPECT_EQ(Count(localDb, QStringLiteral("SELECT COUNT(*) FROM closed_seen")), 0);
    EXPECT_EQ(Count(central(), QStringLiteral("SELECT COUNT(*) FROM seen_unfinal")), 0);
    // The owner of a run (host, process, start) is the station's own business and stays there.
    ASSERT_NO_FATAL_FAILURE(
        Exec(localDb,
             QStringLiteral("UPDATE runs SET owner_host = '', owner_pid = 0, owner_started = ''")));
    QSqlDatabase line = central();
    const QString centralRows = DumpRuns(line);
    const QString localRows = DumpRuns(localDb);
    EXPECT_TRUE(centralRows == localRows)
        << "the central rows differ from the station's (" << centralRows.size() << " and "
        << localRows.size() << " characters)";
}

}  // namespace
