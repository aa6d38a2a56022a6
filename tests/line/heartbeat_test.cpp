// The forwarder's heartbeat in the central store: what the line's page reads of each station.
#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QStringList>

#include "central/forwarder.h"
#include "central_fixture.h"
#include "local_store.h"

namespace {

// Reads the heartbeat row straight from the central database, so the tests see what the forwarder
// really stored there.
class HeartbeatTest : public CentralTest {
  protected:
    // "state|last_verdict|last_serial|sent" of `station`, or "" without a row.
    QString Row(const QString& station) {
        QSqlQuery query(central());
        query.prepare(
            QStringLiteral("SELECT state, last_verdict, last_serial, last_sent_at FROM "
                           "station_heartbeat WHERE station = ?"));
        query.addBindValue(station);
        // No row yet and a failed query both give an empty string, which equals no expected row,
        // so a waiting test simply polls again.
        if (!query.exec() || !query.next()) {
            return QString();
        }
        // The time of sending cannot be predicted, so it is reduced to whether there is one.
        return QStringList{
            query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
            query.value(3).toString().isEmpty() ? QStringLiteral("unsent") : QStringLiteral("sent")}
            .join(QLatin1Char('|'));
    }
};

TEST_F(HeartbeatTest, TellsARunInProgressThenTheVerdictOnceSent) {
    LocalStore store(dir_.filePath(QStringLiteral("station.db")));
    ASSERT_TRUE(store.error().isEmpty()) << store.error().toStdString();
    ForwarderOptions options;
    // The forwarder gets the path of the very store the test writes to, which is how it learns of
    // the runs added below.
    options.localStorePath = store.path();
    options.central = server_.Settings(database_);
    options.heartbeat = std::chrono::milliseconds(50);
    options.firstRetry = std::chrono::milliseconds(50);
    CentralForwarder forwarder(options);
    forwarder.Start();

    // The station's name comes from its own runs when the settings give none.
    RunSpec run =
        MakeRun(QStringLiteral("ST-9"), 0, QStringLiteral("RUNNING"), QStringLiteral("<b>SN1</b>"));
    ASSERT_TRUE(store.AddRun(run));
    // While the run is in progress its verdict and serial stay empty in the row.
    EXPECT_TRUE(WaitUntil([&] {
        return Row(QStringLiteral("ST-9")) == QStringLiteral("RUNNING|||unsent");
    })) << Row(QStringLiteral("ST-9")).toStdString();

    // The verdict must be in the store before the forwarder is told that the run finished.
    ASSERT_TRUE(store.Finish(run.runId, QStringLiteral("FAIL")));
    forwarder.RunFinished();
    EXPECT_TRUE(WaitUntil([&] {
        // All four parts must hold in the same row, and the serial's markup must arrive unchanged.
        return Row(QStringLiteral("ST-9")) == QStringLiteral("IDLE|FAIL|<b>SN1</b>|sent");
    })) << Row(QStringLiteral("ST-9")).toStdString();
    forwarder.Stop();
}

}  // namespace
