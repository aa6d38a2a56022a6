// A year of records on the line's store: monthly partitions made by the migration out of a store's
// old tables (every row kept, old plain logs still read), retention that drops exactly the months
// past its setting and refuses without one, a time filter that reads only its months, and logs
// that reach the server compressed.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include "central/central_command.h"
#include "central/month_partitions.h"
#include "central/run_transfer.h"
#include "central_fixture.h"
#include "local_store.h"
#include "results/log_text.h"
#include "results/results_query.h"
#include "results/schema.h"
#include "tests/results/seed.h"

namespace {

// The last schema version before the logs were compressed and the runs partitioned.
constexpr qint64 BeforePartitions = 7;
// The last schema version whose move of a month out of the DEFAULT partition lost its counts.
constexpr qint64 BeforeExactMoves = 9;

// One count of a query's single value; -1 when it fails.
qlonglong count(QSqlDatabase db, const QString& sql) {
    QSqlQuery query(db);
    if (!query.exec(sql) || !query.next()) {
        ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
        return -1;
    }
    return query.value(0).toLongLong();
}

QString firstDay(const QDate& month) {
    return QDate(month.year(), month.month(), 1).toString(Qt::ISODate) +
           QStringLiteral("T00:00:00.000Z");
}

class PartitionTest : public CentralTest {
  protected:
    struct CommandResult {
        int status;
        QString out;
        QString err;
    };

    CommandResult Command(const QStringList& args, const QVariant& keepMonths) {
        QSettings settings(dir_.filePath(QStringLiteral("station.ini")), QSettings::IniFormat);
        settings.clear();
        settings.setValue(QStringLiteral("central/host"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("central/port"), server_.port());
        settings.setValue(QStringLiteral("central/database"), database_);
        settings.setValue(QStringLiteral("central/user"), QStringLiteral("tarnwick"));
        settings.setValue(QStringLiteral("central/sslmode"), QStringLiteral("disable"));
        if (keepMonths.isValid()) {
            settings.setValue(QStringLiteral("central/keepMonths"), keepMonths);
        }
        settings.sync();
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        const int status = CentralCommand(args, settings, outStream, errStream);
        return {status, out, err};
    }

    // A failing run with a suspect line, started on the first day of `month`, sent to the server.
    void SendRunOf(LocalStore& store, const QDate& month,
                   const QString& station = QStringLiteral("st-a")) {
        const int n = sent_++;
        RunSpec run = MakeRun(station, n, QStringLiteral("FAIL"), QStringLiteral("SN%1").arg(n),
                              firstDay(month));
        ASSERT_TRUE(store.AddRun(run)) << store.error().toStdString();
        QString error;
        QSqlDatabase local = store.db();
        QSqlDatabase db = central();
        ASSERT_TRUE(SendRun(local, db, run.runId, error)) << error.toStdString();
    }

    int sent_ = 0;
};

TEST_F(PartitionTest, AMigratedStoreKeepsItsRowsInItsMonths) {
    // A store as the program before left it: plain tables, plain logs.
    const QString old = database_ + QStringLiteral("_old");
    const QString name = QStringLiteral("partition-old-store");
    QString error;
    ASSERT_TRUE(server_.CreateDatabase(old, error)) << error.toStdString();
    ASSERT_TRUE(OpenCentralDatabase(server_.Settings(old), name, error)) << error.toStdString();
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        ASSERT_TRUE(MigrateSchemaTo(db, BeforePartitions, error)) << error.toStdString();
        const std::vector<SeedRun> runs = {
            {"r01",
             "A",
             "FAIL",
             "2025-10-31T23:59:59.999Z",
             {{"Basic Config", "PASS"}, {"Write ABC, Read D", "FAIL"}},
             {{3, "stuck high"}}},
            {"r02", "A", "PASS", "2025-11-01T00:00:00.000Z", {{"Basic Config", "PASS"}}, {}},
            {"r03",
             "B",
             "FAIL",
             "2025-11-15T08:00:00.000Z",
             {{"FIFO check", "FAIL"}},
             {{19, "open"}, {20, "stuck low"}},
             QStringLiteral("st-b")},
            {"r04", "B", "PASS", "2026-12-16T06:00:00.000Z", {{"Basic Config", "PASS"}}, {}},
        };
        for (const SeedRun& run : runs) {
            ASSERT_NO_FATAL_FAILURE(Seed(db, run));
        }
        const QString rowsBefore = DumpRuns(db);
        const QString figuresBefore = RecordFigures(db);

        ASSERT_TRUE(MigrateSchema(db, error)) << error.toStdString();
        EXPECT_EQ(DumpRuns(db), rowsBefore);
        EXPECT_EQ(RecordFigures(db), figuresBefore);
        // Each row in its month's partition, none left in DEFAULT.
        const struct {
            const char* table;
            qlonglong rows;
        } months[] = {{"runs_2025_10", 1},         {"runs_2025_11", 2},
                      {"runs_2026_12", 1},         {"phases_2025_10", 2},
                      {"phases_2025_11", 2},       {"suspect_lines_2025_11", 2},
                      {"suspect_lines_2025_10", 1}};
        for (const auto& month : months) {
            EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(month.table)),
                      month.rows)
                << month.table;
        }
        for (const char* table : {"runs_default", "phases_default", "suspect_lines_default"}) {
            EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)), 0) << table;
        }
        // The indexes the record model's questions read stand on the partitioned tables.
        EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM pg_indexes WHERE indexname IN "
                                           "('runs_by_unit', 'runs_by_station_unit', "
                                           "'runs_by_serial', 'runs_by_start', 'runs_by_station', "
                                           "'phases_by_verdict') AND tablename IN ('runs', "
                                           "'phases')")),
                  6);

        ResultsQuery query(db);
        const auto plain = query.Run(QStringLiteral("r03"), error);
        ASSERT_TRUE(plain.has_value()) << error.toStdString();
        EXPECT_EQ(plain->ResultLog, QStringLiteral("Overall: FAIL\n"));
        ASSERT_EQ(plain->Phases.size(), 1u);
        EXPECT_EQ(plain->Suspects.size(), 2u);

        // The station sends r03 again, changed, with logs in any script: the server's one row of
        // it is updated and keeps its logs compressed.
        LocalStore store(dir_.filePath(QStringLiteral("station.sqlite")));
        ASSERT_TRUE(store.error().isEmpty()) << store.error().toStdString();
        RunSpec again = MakeRun(QStringLiteral("st-b"), 0, QStringLiteral("FAIL"),
                                QStringLiteral("B"), QStringLiteral("2025-11-15T08:00:00.000Z"));
        again.runId = QStringLiteral("r03");
        again.suspectBits = {19, 20};
        again.failingPhase = QStringLiteral("FIFO check");
        ASSERT_TRUE(store.AddRun(again)) << store.error().toStdString();
        const QString log = QStringLiteral("Overall: FAIL\nSerial «Ω-7» 試験 🔧 e\u0301\n");
        QSqlQuery update(store.db());
        ASSERT_TRUE(update.prepare(QStringLiteral(
            "UPDATE runs SET fixture_suspect = 1, result_log = ? WHERE run_id = 'r03'")));
        update.addBindValue(log);
        ASSERT_TRUE(update.exec());
        QSqlDatabase local = store.db();
        ASSERT_TRUE(SendRun(local, db, QStringLiteral("r03"), error)) << error.toStdString();
        EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM runs WHERE run_id = 'r03'")), 1);
        EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM runs WHERE run_id = 'r03' AND "
                                           "result_log = '' AND result_log_compressed IS NOT "
                                           "NULL AND fixture_suspect = 1")),
                  1);
        const auto sent = query.Run(QStringLiteral("r03"), error);
        ASSERT_TRUE(sent.has_value()) << error.toStdString();
        EXPECT_EQ(sent->ResultLog, log);
        EXPECT_EQ(sent->DetailLog, QStringLiteral("Running Test 1\n"));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Runs of a month without a partition wait in DEFAULT; making the month moves them into it. The
// month is long past, so no migration made it by the date.
const QString WaitingMonth = QStringLiteral("2025-06");

// Sends to `db` runs of WaitingMonth from two stations, a unit retested among them, with failing
// phases and suspect lines.
void SendWaitingRuns(LocalStore& store, QSqlDatabase db) {
    const struct {
        const char* station;
        const char* verdict;
        const char* serial;
    } runs[] = {{"st-a", "FAIL", "SN1"},
                {"st-b", "PASS", "SN1"},
                {"st-a", "FAIL", "SN2"},
                {"st-b", "PASS", "SN3"},
                {"st-a", "REFUSED", ""}};
    int n = 0;
    for (const auto& r : runs) {
        RunSpec run = MakeRun(QString::fromLatin1(r.station), n++, QString::fromLatin1(r.verdict),
                              QString::fromLatin1(r.serial),
                              WaitingMonth + QStringLiteral("-16T06:00:00.000Z"));
        ASSERT_TRUE(store.AddRun(run)) << store.error().toStdString();
        QString error;
        QSqlDatabase local = store.db();
        ASSERT_TRUE(SendRun(local, db, run.runId, error)) << error.toStdString();
    }
}

void AddWaitingMonth(QSqlDatabase db) {
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT tarnwick_add_month(?)"));
    query.addBindValue(WaitingMonth);
    ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
}

TEST_F(PartitionTest, RunsMovedOutOfTheDefaultPartitionStayCounted) {
    LocalStore store(dir_.filePath(QStringLiteral("station.sqlite")));
    ASSERT_TRUE(store.error().isEmpty()) << store.error().toStdString();
    QSqlDatabase db = central();
    ASSERT_NO_FATAL_FAILURE(SendWaitingRuns(store, db));
    ASSERT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM runs_default")), 5);
    const QString waiting = RecordFigures(db);
    EXPECT_EQ(waiting, RecordFigures(db, CountedFromTheRuns()));
    EXPECT_NE(waiting.indexOf(QStringLiteral("stuck")), -1) << waiting.toStdString();

    ASSERT_NO_FATAL_FAILURE(AddWaitingMonth(db));
    for (const char* table : {"runs_default", "phases_default", "suspect_lines_default"}) {
        EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)), 0) << table;
    }
    EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM runs_2025_06")), 5);
    EXPECT_EQ(RecordFigures(db), waiting);
    EXPECT_EQ(RecordFigures(db, CountedFromTheRuns()), waiting);
}

TEST_F(PartitionTest, AStoreHurtByAnEarlierMoveIsMendedByItsMigration) {
    // The version before the mend: its move of a month out of DEFAULT lost the month's counts.
    const QString old = database_ + QStringLiteral("_old");
    const QString name = QStringLiteral("partition-hurt-store");
    QString error;
    ASSERT_TRUE(server_.CreateDatabase(old, error)) << error.toStdString();
    ASSERT_TRUE(OpenCentralDatabase(server_.Settings(old), name, error)) << error.toStdString();
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        ASSERT_TRUE(MigrateSchemaTo(db, BeforeExactMoves, error)) << error.toStdString();
        LocalStore store(dir_.filePath(QStringLiteral("station.sqlite")));
        ASSERT_TRUE(store.error().isEmpty()) << store.error().toStdString();
        ASSERT_NO_FATAL_FAILURE(SendWaitingRuns(store, db));
        ASSERT_NO_FATAL_FAILURE(AddWaitingMonth(db));
        const QString truth = RecordFigures(db, CountedFromTheRuns());
        EXPECT_NE(RecordFigures(db), truth);

        ASSERT_TRUE(MigrateSchema(db, error)) << error.toStdString();
        EXPECT_EQ(RecordFigures(db), truth);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

TEST_F(PartitionTest, RetentionDropsExactlyTheMonthsPastItsSetting) {
    const QDate today = QDateTime::currentDateTimeUtc().date();
    const QDate thisMonth(today.year(), today.month(), 1);
    LocalStore store(dir_.filePath(QStringLiteral("station.sqlite")));
    ASSERT_TRUE(store.error().isEmpty()) << store.error().toStdString();
    // Kept: this month and the 12 before it. Dropped: older ones, among them a month that had no
    // partition when its run came (its rows waited in DEFAULT).
    const int keptAgo[] = {0, 1, 12};
    const int droppedAgo[] = {13, 14, 40};
    for (int ago : keptAgo) {
        ASSERT_NO_FATAL_FAILURE(SendRunOf(store, thisMonth.addMonths(-ago)));
    }
    for (int ago : droppedAgo) {
        ASSERT_NO_FATAL_FAILURE(SendRunOf(store, thisMonth.addMonths(-ago)));
    }
    QSqlDatabase db = central();
    EXPECT_GT(count(db, QStringLiteral("SELECT COUNT(*) FROM runs_default")), 0);

    // Without a usable setting nothing is dropped, and the message says what to set.
    for (const QVariant& setting :
         {QVariant(), QVariant(QStringLiteral("a year")), QVariant(0), QVariant(-3)}) {
        SCOPED_TRACE(setting.toString().toStdString());
        const auto refused = Command({QStringLiteral("retention")}, setting);
        EXPECT_EQ(refused.status, 2);
        EXPECT_TRUE(refused.err.contains(QStringLiteral("set central/keepMonths")))
            << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains(QStringLiteral("nothing was dropped")));
        EXPECT_EQ(CentralRunCount(), 6);
    }

    const auto done = Command({QStringLiteral("retention")}, 12);
    ASSERT_EQ(done.status, 0) << done.err.toStdString();
    QStringList expected;
    for (int ago : {40, 14, 13}) {
        expected << QStringLiteral("dropped month ") + MonthOf(thisMonth.addMonths(-ago));
    }
    const QStringList lines = done.out.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.filter(QStringLiteral("dropped month ")), expected) << done.out.toStdString();
    EXPECT_TRUE(done.out.contains(
        QStringLiteral("kept the months from %1 on").arg(MonthOf(thisMonth.addMonths(-12)))))
        << done.out.toStdString();

    db = central();
    EXPECT_EQ(CentralRunCount(), 3);
    // The kept yield counts went with the months (dropped partitions fire no trigger): they equal
    // the figures counted over the runs that are left.
    EXPECT_EQ(count(db, QStringLiteral("SELECT COALESCE(SUM(n), 0) FROM run_counts")), 3);
    {
        ResultsQuery query(db);
        YieldFigures kept;
        YieldFigures counted;
        QString yieldError;
        ASSERT_TRUE(query.Yield(RunFilter{}, kept, yieldError)) << yieldError.toStdString();
        ASSERT_TRUE(
            query.Yield(RunFilter{.Since = QStringLiteral("0000-01-01")}, counted, yieldError))
            << yieldError.toStdString();
        EXPECT_EQ(kept.Runs, counted.Runs);
        EXPECT_EQ(kept.Passed, counted.Passed);
        EXPECT_EQ(kept.Units, counted.Units);
        EXPECT_EQ(kept.PassedFirstRun, counted.PassedFirstRun);
        EXPECT_EQ(kept.PassedLastRun, counted.PassedLastRun);
    }
    for (const char* table : {"runs", "phases", "suspect_lines"}) {
        const QString key = QString::fromLatin1(table) == QLatin1String("runs")
                                ? QStringLiteral("started_at")
                                : QStringLiteral("run_started_at");
        EXPECT_EQ(
            count(db, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 < '%3'")
                          .arg(QString::fromLatin1(table), key, MonthOf(thisMonth.addMonths(-12)))),
            0)
            << table;
        EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(DISTINCT run_id) FROM %1")
                                .arg(QString::fromLatin1(table))),
                  3)
            << table;
    }
    EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM runs_default")), 0);
    // Months ahead exist, so the next months' runs land in partitions of their own.
    QStringList months;
    QString error;
    ASSERT_TRUE(PartitionedMonths(db, months, error)) << error.toStdString();
    EXPECT_TRUE(months.contains(MonthOf(thisMonth.addMonths(3))));

    // Run again: nothing more is old enough.
    const auto again = Command({QStringLiteral("retention")}, 12);
    EXPECT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_FALSE(again.out.contains(QStringLiteral("dropped month "))) << again.out.toStdString();
    EXPECT_EQ(CentralRunCount(), 3);
}

// The record model's time filter on the line's store reads only the partitions of its months.
TEST_F(PartitionTest, ATimeFilterReadsOnlyItsMonths) {
    LocalStore store(dir_.filePath(QStringLiteral("station.sqlite")));
    ASSERT_TRUE(store.error().isEmpty()) << store.error().toStdString();
    const QDate thisMonth = QDate(QDateTime::currentDateTimeUtc().date().year(),
                                  QDateTime::currentDateTimeUtc().date().month(), 1);
    for (int ago : {0, 1, 2}) {
        ASSERT_NO_FATAL_FAILURE(SendRunOf(store, thisMonth.addMonths(-ago)));
    }
    ASSERT_EQ(Command({QStringLiteral("migrate")}, {}).status, 0);
    QSqlDatabase db = central();
    // The Pareto's join with the record model's --since term (a time the test makes itself: an
    // EXPLAIN takes no bound values).
    QSqlQuery explain(db);
    ASSERT_TRUE(explain.exec(
        QStringLiteral("EXPLAIN SELECT p.phase, COUNT(*) FROM phases p JOIN runs r ON r.run_id = "
                       "p.run_id WHERE p.verdict = 'FAIL' AND r.started_at >= '%1' GROUP BY "
                       "p.phase")
            .arg(firstDay(thisMonth))))
        << explain.lastError().text().toStdString();
    QString plan;
    while (explain.next()) {
        plan += explain.value(0).toString() + QLatin1Char('\n');
    }
    const QString older =
        QStringLiteral("runs_") +
        MonthOf(thisMonth.addMonths(-1)).replace(QLatin1Char('-'), QLatin1Char('_'));
    EXPECT_TRUE(plan.contains(QStringLiteral("runs_") +
                              MonthOf(thisMonth).replace(QLatin1Char('-'), QLatin1Char('_'))))
        << plan.toStdString();
    EXPECT_FALSE(plan.contains(older)) << plan.toStdString();
}

}  // namespace
