// The forwarder against a real PostgreSQL server: every finished run arrives once, oldest first,
// through a server that is down, killed in the middle of a send or refusing connections, and
// through sends repeated; the station's own store is never changed but for its forwarded marks.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QSqlQuery>
#include <QTcpServer>
#include <algorithm>
#include <memory>
#include <mutex>

#include "central/forwarder.h"
#include "central_fixture.h"
#include "local_store.h"
#include "results/audit_chain.h"
#include "results/audit_trail.h"
#include "results/schema.h"

namespace {

using namespace std::chrono_literals;
using State = ForwarderStatus::State;

class ForwarderTest : public CentralTest {
  protected:
    void SetUp() override {
        CentralTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        store_ = std::make_unique<LocalStore>(dir_.filePath(QStringLiteral("results.sqlite")));
        ASSERT_TRUE(store_->error().isEmpty()) << store_->error().toStdString();
    }

    ForwarderOptions Options(CentralSettings settings) const {
        ForwarderOptions options;
        options.localStorePath = store_->path();
        options.central = std::move(settings);
        options.firstRetry = 50ms;
        options.maxRetry = 400ms;
        options.batch = 7;
        return options;
    }
    ForwarderOptions Options() const { return Options(server_.Settings(database_)); }

    QStringList AddShift(const QString& station, int runs, int offset = 0) {
        static const char* const verdicts[] = {"PASS", "FAIL",    "PASS",       "REFUSED",
                                               "PASS", "ABORTED", "INTERRUPTED"};
        QStringList ids;
        for (int i = 0; i < runs; ++i) {
            const RunSpec run =
                MakeRun(station, offset + i, QString::fromLatin1(verdicts[(offset + i) % 7]),
                        QStringLiteral("SN%1").arg((offset + i) % 5));
            EXPECT_TRUE(store_->AddRun(run)) << store_->error().toStdString();
            ids << run.runId;
        }
        return ids;
    }

    // Every finished run of the local store is on the server exactly as it is locally, and
    // marked forwarded; nothing else is on the server.
    void ExpectAllArrivedOnce(const QStringList& finished) {
        QSqlDatabase db = central();
        QSqlDatabase local = store_->db();
        EXPECT_EQ(CentralRunCount(), finished.size());
        EXPECT_EQ(DumpRuns(db), DumpRuns(local, finished));
        QStringList sorted = finished;
        sorted.sort();
        EXPECT_EQ(store_->Forwarded(), sorted);
    }

    static bool IsSettled(const CentralForwarder& forwarder) {
        const ForwarderStatus s = forwarder.Status();
        return s.state == State::Sent && s.waiting == 0;
    }

    std::unique_ptr<LocalStore> store_;
};

TEST_F(ForwarderTest, SendsEveryFinishedRunOnceOldestFirstAndLeavesTheRunningOne) {
    // Recorded out of start order, one still running.
    QStringList finished;
    QStringList startOrder;
    const int order[] = {4, 0, 3, 1, 2, 5};
    const char* const verdicts[] = {"PASS", "FAIL", "REFUSED", "ABORTED", "INTERRUPTED", "RUNNING"};
    QString runningId;
    std::vector<RunSpec> runs;
    for (int n : order) {
        runs.push_back(MakeRun(QStringLiteral("st-a"), n, QString::fromLatin1(verdicts[n]),
                               QStringLiteral("SN%1").arg(n)));
        ASSERT_TRUE(store_->AddRun(runs.back()));
        if (n == 5) {
            runningId = runs.back().runId;
        } else {
            finished << runs.back().runId;
        }
    }
    std::sort(runs.begin(), runs.end(),
              [](const RunSpec& a, const RunSpec& b) { return a.startedAt < b.startedAt; });
    for (const RunSpec& run : runs) {
        startOrder << run.runId;
    }
    {
        AuditTrail trail(store_->path(), QStringLiteral("st-a"));
        QString error;
        ASSERT_TRUE(
            trail.Append(QStringLiteral("engineer.login"), QStringLiteral("ada"), {}, &error))
            << error.toStdString();
    }
    QSqlDatabase local = store_->db();
    const QString before = DumpRuns(local);

    std::mutex orderMutex;  // guards committed, appended on the forwarder's thread
    QStringList committed;
    ForwarderOptions options = Options();
    options.probe = [&](SendStep step, const QString& runId) {
        if (step == SendStep::Committed) {
            std::lock_guard lock(orderMutex);
            committed << runId;
        }
    };
    CentralForwarder forwarder(options);
    forwarder.Start();
    ASSERT_TRUE(WaitUntil([&] { return IsSettled(forwarder); }));
    ExpectAllArrivedOnce(finished);
    EXPECT_EQ(DumpRuns(local), before);
    EXPECT_EQ(ForwarderStatusText(forwarder.Status()), QStringLiteral("Central: all sent"));
    {
        std::lock_guard lock(orderMutex);
        EXPECT_EQ(committed, startOrder.mid(0, 5));
    }

    // The running run ends; its wake-up sends it without waiting for a rescan.
    ASSERT_TRUE(store_->Finish(runningId, QStringLiteral("PASS")));
    forwarder.RunFinished();
    finished << runningId;
    ASSERT_TRUE(WaitUntil([&] { return CentralRunCount() == 6 && IsSettled(forwarder); }));
    ExpectAllArrivedOnce(finished);
    EXPECT_EQ(forwarder.Status().sentSinceStart, 6);
    // The audit record went too, and the station's chain holds on the server as sent.
    ChainReport chain;
    QString error;
    QSqlDatabase db = central();
    ASSERT_TRUE(VerifyChain(db, chain, error)) << error.toStdString();
    EXPECT_TRUE(chain.Findings.empty());
    EXPECT_EQ(chain.Links, 7);
}

TEST_F(ForwarderTest, AShiftWhileTheServerIsDownArrivesOnceWhenItIsBack) {
    ASSERT_TRUE(server_.Stop());
    CentralForwarder forwarder(Options());
    forwarder.Start();
    QStringList shift;
    for (int i = 0; i < 50; ++i) {
        shift << AddShift(QStringLiteral("st-a"), 1, i);
        forwarder.RunFinished();
    }
    ASSERT_TRUE(WaitUntil([&] {
        const ForwarderStatus s = forwarder.Status();
        return s.state == State::Unreachable && s.waiting == 50;
    }));
    const ForwarderStatus down = forwarder.Status();
    EXPECT_TRUE(ForwarderStatusText(down).startsWith(
        QStringLiteral("Central: server unreachable since %1")
            .arg(down.unreachableSince.toString(QStringLiteral("HH:mm")))))
        << ForwarderStatusText(down).toStdString();
    EXPECT_FALSE(down.error.contains(server_.password()));
    EXPECT_TRUE(store_->Forwarded().isEmpty());

    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(WaitUntil([&] { return IsSettled(forwarder); }));
    ExpectAllArrivedOnce(shift);
}

TEST_F(ForwarderTest, AServerKilledInTheMiddleOfASendLosesAndDoublesNothing) {
    const QStringList runs = AddShift(QStringLiteral("st-a"), 10);
    QSqlDatabase local = store_->db();
    const QString before = DumpRuns(local);
    ForwarderOptions options = Options();
    // The fourth run's rows are on the server, its transaction open, when the server dies.
    int written = 0;  // touched only on the forwarder's thread
    options.probe = [&](SendStep step, const QString&) {
        if (step == SendStep::RowsWritten && ++written == 4) {
            server_.Kill();
        }
    };
    CentralForwarder forwarder(options);
    forwarder.Start();
    ASSERT_TRUE(WaitUntil([&] { return forwarder.Status().state == State::Unreachable; }));
    EXPECT_EQ(store_->Forwarded().size(), 3);

    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(WaitUntil([&] { return IsSettled(forwarder); }));
    ExpectAllArrivedOnce(runs);
    EXPECT_EQ(DumpRuns(local), before);
}

// A frozen server still accepts and acknowledges at the TCP level, so only the forwarder's own
// bound ends a send that waits on it: the station hears that the server is away while it stays
// frozen, and the run caught in the middle is kept once when the server runs again.
TEST_F(ForwarderTest, AServerFrozenInTheMiddleOfASendIsCountedAwayAndDoublesNothing) {
    const QStringList runs = AddShift(QStringLiteral("st-a"), 10);
    ForwarderOptions options = Options();
    options.answerTimeout = 1s;
    int written = 0;  // touched only on the forwarder's thread
    options.probe = [&](SendStep step, const QString&) {
        if (step == SendStep::RowsWritten && ++written == 4) {
            server_.Pause();
        }
    };
    CentralForwarder forwarder(options);
    forwarder.Start();
    const bool away = WaitUntil([&] { return forwarder.Status().state == State::Unreachable; });
    ASSERT_TRUE(server_.Resume());
    ASSERT_TRUE(away) << "still " << ForwarderStatusText(forwarder.Status()).toStdString();
    ASSERT_TRUE(WaitUntil([&] { return IsSettled(forwarder); }));
    ExpectAllArrivedOnce(runs);
}

TEST_F(ForwarderTest, ARefusedConnectionKeepsEveryRunWaiting) {
    const QStringList runs = AddShift(QStringLiteral("st-a"), 5);
    // A port nobody listens on: the connection is refused at once.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    CentralSettings wrong = server_.Settings(database_);
    wrong.port = probe.serverPort();
    probe.close();
    {
        CentralForwarder forwarder(Options(wrong));
        forwarder.Start();
        ASSERT_TRUE(WaitUntil([&] {
            const ForwarderStatus s = forwarder.Status();
            return s.state == State::Unreachable && s.waiting == 5;
        }));
        const ForwarderStatus status = forwarder.Status();
        EXPECT_TRUE(status.error.contains(QStringLiteral("cannot reach the central store")))
            << status.error.toStdString();
        EXPECT_FALSE(status.error.contains(server_.password()));
        EXPECT_TRUE(ForwarderStatusText(status).endsWith(QStringLiteral("(5 runs waiting)")));
    }
    EXPECT_TRUE(store_->Forwarded().isEmpty());
    EXPECT_EQ(CentralRunCount(), 0);

    CentralForwarder forwarder(Options());
    forwarder.Start();
    ASSERT_TRUE(WaitUntil([&] { return IsSettled(forwarder); }));
    ExpectAllArrivedOnce(runs);
}

TEST_F(ForwarderTest, AServerWithoutTheSchemaRefusesAndLaterTakesEveryRun) {
    const QStringList runs = AddShift(QStringLiteral("st-a"), 4);
    const QString bare = database_ + QStringLiteral("_bare");
    QString error;
    ASSERT_TRUE(server_.CreateDatabase(bare, error)) << error.toStdString();
    CentralForwarder forwarder(Options(server_.Settings(bare)));
    forwarder.Start();
    ASSERT_TRUE(WaitUntil([&] { return forwarder.Status().state == State::Rejected; }));
    EXPECT_TRUE(forwarder.Status().error.contains(QStringLiteral("no schema")))
        << forwarder.Status().error.toStdString();
    EXPECT_TRUE(store_->Forwarded().isEmpty());

    const QString connection = QStringLiteral("migrate-bare");
    ASSERT_TRUE(OpenCentralDatabase(server_.Settings(bare), connection, error));
    // A schema older than the program's lacks what it writes: the runs still wait, and the
    // forwarder says what to do.
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        ASSERT_TRUE(MigrateSchemaTo(db, LatestSchemaVersion() - 1, error)) << error.toStdString();
    }
    forwarder.RunFinished();
    ASSERT_TRUE(WaitUntil([&] {
        return forwarder.Status().error.contains(QStringLiteral("older than this program's"));
    })) << forwarder.Status().error.toStdString();
    EXPECT_EQ(forwarder.Status().state, State::Rejected);
    EXPECT_TRUE(forwarder.Status().error.contains(QStringLiteral("central migrate")));
    EXPECT_TRUE(store_->Forwarded().isEmpty());
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        ASSERT_TRUE(MigrateSchema(db, error)) << error.toStdString();
    }
    forwarder.RunFinished();
    ASSERT_TRUE(WaitUntil([&] { return IsSettled(forwarder); }));
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        QSqlDatabase local = store_->db();
        EXPECT_EQ(DumpRuns(db), DumpRuns(local));
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    EXPECT_EQ(store_->Forwarded().size(), 4);
}

TEST_F(ForwarderTest, AServerWithANewerSchemaIsNeverWritten) {
    AddShift(QStringLiteral("st-a"), 3);
    {
        QSqlQuery newer(central());
        ASSERT_TRUE(newer.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)")
                                   .arg(LatestSchemaVersion() + 1)));
    }
    CentralForwarder forwarder(Options());
    forwarder.Start();
    ASSERT_TRUE(WaitUntil([&] { return forwarder.Status().state == State::Rejected; }));
    EXPECT_TRUE(forwarder.Status().error.contains(QStringLiteral("newer")))
        << forwarder.Status().error.toStdString();
    EXPECT_EQ(CentralRunCount(), 0);
    EXPECT_TRUE(store_->Forwarded().isEmpty());
}

TEST_F(ForwarderTest, ARunSentTwiceIsStoredOnce) {
    const QStringList runs = AddShift(QStringLiteral("st-a"), 12);
    {
        CentralForwarder forwarder(Options());
        forwarder.Start();
        ASSERT_TRUE(WaitUntil([&] { return IsSettled(forwarder); }));
    }
    ExpectAllArrivedOnce(runs);

    // The marks are lost (as when the station died between the server's commit and its own):
    // everything goes again, by two forwarders at once, and the server keeps one copy of each.
    ASSERT_TRUE(store_->ForgetForwarded());
    CentralForwarder first(Options());
    CentralForwarder second(Options());
    first.Start();
    second.Start();
    ASSERT_TRUE(WaitUntil([&] { return IsSettled(first) && IsSettled(second); }));
    ExpectAllArrivedOnce(runs);
    EXPECT_GE(first.Status().sentSinceStart + second.Status().sentSinceStart, 12);
}

// A run the line already holds changes at the station (here: an older program had closed it as
// ABORTED while it still ran, and it then ended PASS; the recorder takes back its forwarded mark
// as it writes the change). It is sent again and the server's row follows: one row, the
// station's verdict, never a second copy.
TEST_F(ForwarderTest, ARunThatChangedAfterItWasSentIsUpdatedOnTheServer) {
    const QStringList runs = AddShift(QStringLiteral("st-a"), 3);
    const RunSpec wrong =
        MakeRun(QStringLiteral("st-a"), 3, QStringLiteral("ABORTED"), QStringLiteral("SN-late"));
    ASSERT_TRUE(store_->AddRun(wrong));
    CentralForwarder forwarder(Options());
    forwarder.Start();
    ASSERT_TRUE(WaitUntil([&] { return IsSettled(forwarder) && CentralRunCount() == 4; }));

    QSqlDatabase local = store_->db();
    QSqlQuery correct(local);
    ASSERT_TRUE(correct.prepare(
        QStringLiteral("UPDATE runs SET verdict = 'PASS', reason = '' WHERE run_id = ?")));
    correct.addBindValue(wrong.runId);
    ASSERT_TRUE(correct.exec());
    QSqlQuery unmark(local);
    ASSERT_TRUE(unmark.prepare(QStringLiteral("DELETE FROM forwarded WHERE run_id = ?")));
    unmark.addBindValue(wrong.runId);
    ASSERT_TRUE(unmark.exec());
    forwarder.RunFinished();

    QSqlDatabase db = central();
    const auto centralVerdict = [&] {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT verdict FROM runs WHERE run_id = ?"));
        query.addBindValue(wrong.runId);
        return query.exec() && query.next() ? query.value(0).toString() : QString();
    };
    ASSERT_TRUE(WaitUntil([&] { return IsSettled(forwarder) && centralVerdict() == "PASS"; }));
    ExpectAllArrivedOnce(runs + QStringList{wrong.runId});
}

}  // namespace
