// The record model over both stores: the same seeded runs in a station's SQLite store and in the
// line's PostgreSQL store give the same list, yield, Pareto and exports, and the figures a count
// by hand gives. Also the schema's migration on PostgreSQL: two first starts at once, and a schema
// newer than the program refused by every reader and writer.
#include <gtest/gtest.h>

#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QUuid>
#include <functional>
#include <thread>
#include <vector>

#include "central/central_command.h"
#include "central_fixture.h"
#include "results/results_export.h"
#include "results/results_query.h"
#include "results/schema.h"
#include "results/store.h"
#include "tests/results/seed.h"

namespace {

// Two stations. Counted by hand (tested runs are PASS, or FAIL without fixture suspicion):
//   A: FAIL r01, PASS r02 (st-a), FAIL r12 (st-b)    line: first FAIL, last FAIL
//   B: INTERRUPTED r03 (its failed phase counts nowhere), PASS r04
//   C: STATION_FAULT r05 (its phase and line count nowhere), FAIL r06
//   D: FAIL r08 under fixture suspicion (not a test), PASS r09
//   E: ABORTED r10;  F: REFUSED r11;  H: RUNNING r16
//   G: PASS r13 and FAIL r14 started at the same moment: the run id orders them
//   no serial: PASS r07, FAIL r15: two units of their own
const std::vector<SeedRun>& seededRuns() {
    static const std::vector<SeedRun> runs = [] {
        const QString a = QStringLiteral("st-a");
        const QString b = QStringLiteral("st-b");
        std::vector<SeedRun> r = {
            {"r01",
             "A",
             "FAIL",
             "2026-12-16T06:00:00.000Z",
             {{"Basic Config", "PASS"}, {"Write ABC, Read D", "FAIL"}},
             {{3, "stuck high"}},
             a},
            {"r02", "A", "PASS", "2026-12-16T06:01:00.000Z", {{"Basic Config", "PASS"}}, {}, a},
            {"r03",
             "B",
             "INTERRUPTED",
             "2026-12-16T06:02:00.000Z",
             {{"Write ABC, Read D", "FAIL"}},
             {{5, "open"}},
             a},
            {"r04", "B", "PASS", "2026-12-16T06:03:00.000Z", {{"Basic Config", "PASS"}}, {}, a},
            {"r05",
             "C",
             "STATION_FAULT",
             "2026-12-16T06:04:00.000Z",
             {{"Basic Config", "FAIL"}},
             {{19, "open"}},
             a},
            {"r06",
             "C",
             "FAIL",
             "2026-12-16T06:05:00.000Z",
             {{"Write D, Read ABC", "FAIL"}},
             {{19, "stuck low"}},
             a},
            {"r07", "", "PASS", "2026-12-16T06:06:00.000Z", {}, {}, a},
            {"r08",
             "D",
             "FAIL",
             "2026-12-16T06:07:00.000Z",
             {{"Write ABC, Read D", "FAIL"}},
             {{3, "stuck high"}},
             a},
            {"r09", "D", "PASS", "2026-12-16T06:08:00.000Z", {}, {}, a},
            {"r10", "E", "ABORTED", "2026-12-16T06:09:00.000Z", {{"FIFO check", "FAIL"}}, {}, a},
            {"r11", "F", "REFUSED", "2026-12-16T06:10:00.000Z", {}, {}, a},
            {"r12",
             "A",
             "FAIL",
             "2026-12-16T06:11:00.000Z",
             {{"FIFO check", "FAIL"}},
             {{3, "stuck high"}},
             b},
            {"r13", "G", "PASS", "2026-12-16T06:00:00.000Z", {}, {}, b},
            {"r14",
             "G",
             "FAIL",
             "2026-12-16T06:00:00.000Z",
             {{"Write ABC, Read D", "FAIL"}},
             {},
             b},
            {"r15", "", "FAIL", "2026-12-16T06:12:00.000Z", {{"Basic Config", "FAIL"}}, {}, b},
            {"r16", "H", "RUNNING", "2026-12-16T06:13:00.000Z", {}, {}, b},
        };
        r[4].StationFault = QStringLiteral("the REFERENCE board failed its own check");
        r[7].FixtureSuspect = true;
        return r;
    }();
    return runs;
}

QString yieldText(const YieldFigures& y) {
    return QStringLiteral(
               "%1: runs %2 passed %3 failed %4 suspect %5 refused %6 aborted %7 "
               "interrupted %8 station %9 running %10 units %11 first %12 last %13")
        .arg(y.Station)
        .arg(y.Runs)
        .arg(y.Passed)
        .arg(y.Failed)
        .arg(y.FixtureSuspect)
        .arg(y.Refused)
        .arg(y.Aborted)
        .arg(y.Interrupted)
        .arg(y.StationFaults)
        .arg(y.Running)
        .arg(y.Units)
        .arg(y.PassedFirstRun)
        .arg(y.PassedLastRun);
}

// Every answer of the model to one filter, as text to compare.
QString answers(QSqlDatabase db, const RunFilter& filter) {
    ResultsQuery query(db);
    QString error;
    QString text;
    QTextStream out(&text);
    std::vector<RunSummary> runs;
    if (!query.List(filter, 0, runs, error)) {
        return QStringLiteral("list failed: ") + error;
    }
    for (const RunSummary& r : runs) {
        out << "list " << r.RunId << ' ' << r.StartedAt << ' ' << r.Station << ' ' << r.Serial
            << ' ' << r.Verdict << ' ' << r.FixtureSuspect << ' ' << r.StationFault << '\n';
    }
    YieldFigures line;
    std::vector<YieldFigures> stations;
    if (!query.Yield(filter, line, error) || !query.YieldByStation(filter, stations, error)) {
        return QStringLiteral("yield failed: ") + error;
    }
    out << yieldText(line) << '\n';
    for (const YieldFigures& y : stations) {
        out << yieldText(y) << '\n';
    }
    ParetoFigures pareto;
    if (!query.Pareto(filter, pareto, error)) {
        return QStringLiteral("pareto failed: ") + error;
    }
    for (const ParetoEntry& e : pareto.Phases) {
        out << "phase " << e.Count << ' ' << e.Name << '\n';
    }
    for (const ParetoEntry& e : pareto.Lines) {
        out << "line " << e.Count << ' ' << e.Name << '\n';
    }
    std::vector<RunRecord> records;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        auto run = query.Run(it->RunId, error);
        if (!run) {
            return QStringLiteral("run failed: ") + error;
        }
        records.push_back(std::move(*run));
    }
    out << RunsAsJson(records) << RunsAsCsv(records) << RunsAsJunit(records);
    return text;
}

class RecordModelTest : public CentralTest {
  protected:
    void SetUp() override {
        CentralTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        QString error;
        local_ =
            OpenStore(localName_, dir_.filePath(QStringLiteral("station.sqlite")), 5000, error);
        ASSERT_TRUE(local_.isValid()) << error.toStdString();
        QSqlDatabase line = central();
        for (const SeedRun& run : seededRuns()) {
            ASSERT_NO_FATAL_FAILURE(Seed(local_, run));
            ASSERT_NO_FATAL_FAILURE(Seed(line, run));
        }
    }
    void TearDown() override {
        local_ = QSqlDatabase();
        QSqlDatabase::database(localName_, false).close();
        QSqlDatabase::removeDatabase(localName_);
        CentralTest::TearDown();
    }

    const QString localName_ = QStringLiteral("record-model-local");
    QSqlDatabase local_;
};

TEST_F(RecordModelTest, BothStoresGiveTheSameAnswers) {
    struct Case {
        const char* what;
        RunFilter filter;
    };
    const Case cases[] = {
        {"everything", {}},
        {"one station", {.Station = QStringLiteral("st-a")}},
        {"one serial", {.Serial = QStringLiteral("A")}},
        {"a verdict", {.Verdict = QStringLiteral("fail")}},
        {"since a time", {.Since = QStringLiteral("2026-12-16T06:05")}},
        {"until a time", {.Until = QStringLiteral("2026-12-16T06:05")}},
        {"nothing matches", {.Serial = QStringLiteral("x' OR '1'='1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString sqlite = answers(local_, c.filter);
        const QString postgres = answers(central(), c.filter);
        EXPECT_FALSE(sqlite.contains(QStringLiteral(" failed: "))) << sqlite.toStdString();
        EXPECT_EQ(sqlite.toStdString(), postgres.toStdString());
    }
}

TEST_F(RecordModelTest, FiguresEqualACountByHand) {
    const QString expected[] = {
        QStringLiteral(": runs 16 passed 5 failed 5 suspect 1 refused 1 aborted 1 interrupted 1 "
                       "station 1 running 1 units 7 first 4 last 3"),
        QStringLiteral("st-a: runs 11 passed 4 failed 2 suspect 1 refused 1 aborted 1 "
                       "interrupted 1 station 1 running 0 units 5 first 3 last 4"),
        QStringLiteral("st-b: runs 5 passed 1 failed 3 suspect 0 refused 0 aborted 0 "
                       "interrupted 0 station 0 running 1 units 3 first 1 last 0"),
    };
    for (QSqlDatabase db : {local_, central()}) {
        SCOPED_TRACE(db.driverName().toStdString());
        ResultsQuery query(db);
        QString error;
        YieldFigures line;
        std::vector<YieldFigures> stations;
        ASSERT_TRUE(query.Yield({}, line, error)) << error.toStdString();
        ASSERT_TRUE(query.YieldByStation({}, stations, error)) << error.toStdString();
        ASSERT_EQ(stations.size(), 2u);
        EXPECT_EQ(yieldText(line), expected[0]);
        EXPECT_EQ(yieldText(stations[0]), expected[1]);
        EXPECT_EQ(yieldText(stations[1]), expected[2]);
        // One station asked alone gives what the breakdown gives.
        YieldFigures one;
        ASSERT_TRUE(query.Yield({.Station = QStringLiteral("st-b")}, one, error));
        EXPECT_EQ(yieldText(one), expected[2]);

        ParetoFigures pareto;
        ASSERT_TRUE(query.Pareto({}, pareto, error)) << error.toStdString();
        std::vector<std::pair<int, QString>> phases;
        for (const ParetoEntry& e : pareto.Phases) {
            phases.emplace_back(e.Count, e.Name);
        }
        const std::vector<std::pair<int, QString>> expectedPhases = {
            {2, QStringLiteral("Write ABC, Read D")},
            {1, QStringLiteral("Basic Config")},
            {1, QStringLiteral("FIFO check")},
            {1, QStringLiteral("Write D, Read ABC")},
        };
        EXPECT_EQ(phases, expectedPhases);
        std::vector<std::pair<int, QString>> lines;
        for (const ParetoEntry& e : pareto.Lines) {
            lines.emplace_back(e.Count, e.Name);
        }
        const std::vector<std::pair<int, QString>> expectedLines = {
            {2, QStringLiteral("port A line 3 (bit 3) stuck high")},
            {1, QStringLiteral("port C line 3 (bit 19) stuck low")},
        };
        EXPECT_EQ(lines, expectedLines);

        ShiftCounts shift;
        ASSERT_TRUE(
            query.Shift(QStringLiteral("st-a"), QStringLiteral("2026-12-16T06:04"), shift, error));
        EXPECT_EQ(shift.Figures.Tested(), 3);  // r06, r07, r09
        EXPECT_EQ(shift.Figures.Units, 3);
        EXPECT_EQ(shift.Figures.PassedFirstRun, 2);
        std::vector<QString> verdicts;
        for (const ShiftCounts::Recent& recent : shift.Last) {
            verdicts.push_back(recent.Verdict);
        }
        // Newest first; the refusal and the aborted run are left out.
        const std::vector<QString> expectedVerdicts = {
            QStringLiteral("PASS"), QStringLiteral("FAIL"), QStringLiteral("PASS"),
            QStringLiteral("FAIL"), QStringLiteral("STATION_FAULT")};
        EXPECT_EQ(verdicts, expectedVerdicts);
    }
}

// Runs `body` on `threads` threads at once, each with its own connection to the test's database.
void atOnce(int threads, const std::function<void(int)>& body) {
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
        running.emplace_back(body, i);
    }
    for (std::thread& t : running) {
        t.join();
    }
}

class CentralSchemaTest : public CentralTest {};

TEST_F(CentralSchemaTest, TwoFirstStartsAtOnceMigrateOnce) {
    QString error;
    ASSERT_TRUE(server_.CreateDatabase(QStringLiteral("t_schema_race"), error))
        << error.toStdString();
    const CentralSettings settings = server_.Settings(QStringLiteral("t_schema_race"));
    std::vector<QString> errors(4);
    atOnce(4, [&](int i) {
        const QString name = QStringLiteral("schema-race-%1").arg(i);
        {
            QString e;
            if (OpenCentralDatabase(settings, name, e)) {
                QSqlDatabase db = QSqlDatabase::database(name, false);
                MigrateSchema(db, e);
                db.close();
            }
            errors[i] = e;
        }
        QSqlDatabase::removeDatabase(name);
    });
    for (const QString& e : errors) {
        EXPECT_TRUE(e.isEmpty()) << e.toStdString();
    }
    const QString name = QStringLiteral("schema-race-check");
    {
        ASSERT_TRUE(OpenCentralDatabase(settings, name, error)) << error.toStdString();
        QSqlDatabase db = QSqlDatabase::database(name, false);
        QSqlQuery rows(db);
        // Each version once (the numbers may have gaps), up to the latest.
        ASSERT_TRUE(rows.exec(QStringLiteral(
            "SELECT COUNT(*), COUNT(DISTINCT version), MAX(version) FROM schema_version")));
        ASSERT_TRUE(rows.next());
        EXPECT_EQ(rows.value(0).toLongLong(), rows.value(1).toLongLong());
        EXPECT_EQ(rows.value(2).toLongLong(), LatestSchemaVersion());
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

TEST_F(CentralSchemaTest, ANewerSchemaIsRefusedByEveryReaderAndWriter) {
    QSqlDatabase db = central();
    QSqlQuery newer(db);
    ASSERT_TRUE(newer.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)")
                               .arg(LatestSchemaVersion() + 1000)));
    const QString newerText = QString::number(LatestSchemaVersion() + 1000);
    QString error;
    EXPECT_FALSE(CheckSchema(db, error));
    EXPECT_TRUE(error.contains(newerText)) << error.toStdString();
    EXPECT_FALSE(MigrateSchema(db, error));
    EXPECT_TRUE(error.contains(newerText)) << error.toStdString();

    QSettings settings(dir_.filePath(QStringLiteral("station.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("central/host"), QStringLiteral("127.0.0.1"));
    settings.setValue(QStringLiteral("central/port"), server_.port());
    settings.setValue(QStringLiteral("central/database"), database_);
    settings.setValue(QStringLiteral("central/user"), QStringLiteral("tarnwick"));
    settings.setValue(QStringLiteral("central/sslmode"), QStringLiteral("disable"));
    for (const char* command : {"migrate", "list", "yield", "pareto"}) {
        SCOPED_TRACE(command);
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        EXPECT_EQ(CentralCommand({QString::fromLatin1(command)}, settings, outStream, errStream),
                  1);
        EXPECT_TRUE(err.contains(newerText)) << err.toStdString();
        EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    }
}

}  // namespace
