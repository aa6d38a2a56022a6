// Three stations, three processes with their own embedded stores, forwarding at once to one
// server: the line's figures on the server are the sums of the stations' own, and its kept
// figures equal those counted from the runs, wherever the runs land: in their month's partition,
// in the DEFAULT partition of a month without one, or moved out of it while the stations send.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <memory>
#include <vector>

#include "central_fixture.h"
#include "results/results_query.h"

namespace {

// Where the runs land. Their month is long past, so no migration made it by the date.
enum class Landing { InTheirMonth, InDefault, MovedWhileSending };

// RunsStart has to lie in RunsMonth: AddMonth makes the partition for the one while the stations
// are handed the other.
const QString RunsMonth = QStringLiteral("2025-06");
const QString RunsStart = QStringLiteral("2025-06-16T06:00:00.000Z");

class LineTest : public CentralTest, public ::testing::WithParamInterface<Landing> {
  protected:
    void AddMonth() {
        QSqlQuery query(central());
        query.prepare(QStringLiteral("SELECT tarnwick_add_month(?)"));
        query.addBindValue(RunsMonth);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }

    // The table's name is joined into the SQL because a name cannot be a bound value. The -1 of a
    // failed read equals no real count, so the caller's comparison fails as well.
    qlonglong Rows(const QString& table) {
        QSqlQuery query(central());
        if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) || !query.next()) {
            ADD_FAILURE() << table.toStdString() << ": " << query.lastError().text().toStdString();
            return -1;
        }
        return query.value(0).toLongLong();
    }
};

TEST_P(LineTest, TheLinesCountsAreTheSumsOfItsStations) {
    // The partition has to be there before the first process starts, or early runs would land in
    // DEFAULT and this case would turn into the moved one.
    if (GetParam() == Landing::InTheirMonth) {
        AddMonth();
    }
    const QStringList stations = {QStringLiteral("st-a"), QStringLiteral("st-b"),
                                  QStringLiteral("st-c")};
    const int runsEach = 60;
    // A QProcess can be neither copied nor moved, so the vector holds pointers. If an ASSERT ends
    // the test early, their destruction kills the processes still running.
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < stations.size(); ++i) {
        auto process = std::make_unique<QProcess>();
        // Standard output is parsed as figures below, so anything on standard error must stay out
        // of it; that text is shown when the exit code is not 0.
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(QStringLiteral(TARNWICK_STATION_SIM),
                       {dir_.filePath(stations[i] + QStringLiteral(".sqlite")), stations[i],
                        QString::number(runsEach), QString::number(17 + i),
                        QString::number(server_.port()), database_, RunsStart});
        ASSERT_TRUE(process->waitForStarted());
        processes.push_back(std::move(process));
    }
    // At least one run must have reached the server first, otherwise making the month would find
    // nothing in DEFAULT to move.
    if (GetParam() == Landing::MovedWhileSending) {
        ASSERT_TRUE(WaitUntil([&] { return CentralRunCount() > 0; }));
        AddMonth();
    }
    struct Counts {
        int tested = 0;
        int passed = 0;
        int failed = 0;
    };
    Counts sum;
    std::map<QString, Counts> own;
    // All three were started before this first wait, so they run side by side, and the order of
    // waiting does not matter. Each wait is bounded at 300000 ms, five minutes.
    for (int i = 0; i < stations.size(); ++i) {
        QProcess& process = *processes[i];
        ASSERT_TRUE(process.waitForFinished(300000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        // A station prints tested, passed and failed in that order, parted by single spaces: "50
        // 40 10" would give tested 50, passed 40, failed 10.
        const QStringList figures =
            QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char(' '));
        ASSERT_EQ(figures.size(), 3);
        Counts& y = own[stations[i]];
        y.tested = figures[0].toInt();
        y.passed = figures[1].toInt();
        y.failed = figures[2].toInt();
        sum.tested += y.tested;
        sum.passed += y.passed;
        sum.failed += y.failed;
    }
    // Without a single failure the failed counts below could agree as 0 and 0 and prove nothing.
    ASSERT_GT(sum.failed, 0);

    ResultsQuery queries(central());
    YieldFigures line;
    std::vector<YieldFigures> perStation;
    QString error;
    ASSERT_TRUE(queries.Yield({}, line, error)) << error.toStdString();
    ASSERT_TRUE(queries.YieldByStation({}, perStation, error)) << error.toStdString();
    EXPECT_EQ(line.Tested(), sum.tested);
    EXPECT_EQ(line.Passed, sum.passed);
    EXPECT_EQ(line.Failed, sum.failed);
    // The loop visits just the stations the server returned, so a missing one is caught here. A
    // station unknown to `own` would get fresh zero counts there and be compared with those.
    ASSERT_EQ(perStation.size(), 3);
    for (const YieldFigures& y : perStation) {
        SCOPED_TRACE(y.Station.toStdString());
        EXPECT_EQ(y.Tested(), own[y.Station].tested);
        EXPECT_EQ(y.Passed, own[y.Station].passed);
        EXPECT_EQ(y.Failed, own[y.Station].failed);
    }
    EXPECT_EQ(CentralRunCount(), 3 * runsEach);
    EXPECT_EQ(RecordFigures(central()), RecordFigures(central(), CountedFromTheRuns()));
    // Without AddMonth all 3 * 60 = 180 runs stay in DEFAULT. In the other two cases it must end
    // empty: runs that came before the month was made have been moved, later ones go straight to
    // its partition.
    const qlonglong waiting = GetParam() == Landing::InDefault ? 3 * runsEach : 0;
    EXPECT_EQ(Rows(QStringLiteral("runs_default")), waiting);
}

INSTANTIATE_TEST_SUITE_P(Landings, LineTest,
                         ::testing::Values(Landing::InTheirMonth, Landing::InDefault,
                                           Landing::MovedWhileSending),
                         [](const ::testing::TestParamInfo<Landing>& landing) {
                             switch (landing.param) {
                                 case Landing::InTheirMonth:
                                     return "InTheirMonth";
                                 case Landing::InDefault:
                                     return "InDefault";
                                 case Landing::MovedWhileSending:
                                     return "MovedWhileSending";
                             }
                             // Each enumerator has returned above; this serves a value outside the
                             // enum.
                             return "";
                         });

}  // namespace
