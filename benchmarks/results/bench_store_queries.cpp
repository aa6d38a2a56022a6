// A store of 100,000 runs: how fast `tarnwick-results list --serial` answers and the History
// window opens. Usage: bench_store_queries [--runs N] [--repeat R]
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <random>

#include "history/history_window.h"
#include "results/results_query.h"
#include "results/store.h"
#include "station_bench.h"

namespace {

// A run as the station writes it: five phases, its result log (about 600 bytes) and a detail log.
bool seed(QSqlDatabase& db, int runs) {
    // The generator is made here with a fixed seed, so the same run numbers fail in every store of
    // a given size.
    std::mt19937 random(7);
    const QString resultLog = QStringLiteral(
        "Overall: PASS\n\nBasic Config: PASS\n\nSlow DIO\nWrite ABC, Read D: PASS\nWrite D, Read "
        "ABC: PASS\n\nFast DIO: PASS\n  Test 0: 16 bit, 1 MHz\n  Test 1: 16 bit, 1 MHz\n  Test 2: "
        "16 bit, 1 MHz\n  Test 3: 16 bit, 1 MHz\n\nChecking FIFO sizes...\nFIFO sizes match.\n");
    const QString detailLog = QStringLiteral(
        "Running Test 0.\nRunning Test 1.\nRunning Test 2.\n"
        "Running Test 3.\n");
    // One transaction around all runs; a commit for each would make seeding 100,000 of them far
    // slower. An early return leaves it uncommitted.
    db.transaction();
    // Both statements are prepared once, outside the loop, and bound afresh for every row, which
    // saves parsing the SQL hundreds of thousands of times.
    QSqlQuery run(db);
    run.prepare(QStringLiteral(
        "INSERT INTO runs (run_id, station, program_version, device_library, started_at, ended_at, "
        "run_kind, planned_tests, clock_step, serial, ref_index, uut_index, uut_product_code, "
        "ref_identified, verdict, reason, locked_up, result_log, detail_log, diagnosis) VALUES "
        "(?, 'line-1', '0.1.0', '/opt/tarnwick/libVESKOR.so', ?, ?, 'full', '0,1,2,3', 1, ?, 0, 1, "
        "32783, 1, ?, '', 0, ?, ?, '[]')"));
    QSqlQuery phase(db);
    phase.prepare(
        QStringLiteral("INSERT INTO phases (run_id, seq, phase, test, verdict, "
                       "duration_ms, evidence) VALUES (?, ?, ?, ?, ?, 12.5, ?)"));
    const char* const names[] = {"Basic Config", "Write ABC, Read D", "Write D, Read ABC",
                                 "Fast DIO test 0", "FIFO check"};
    const qint64 start = QDateTime(QDate(2026, 1, 1), QTime(6, 0), Qt::UTC).toMSecsSinceEpoch();
    for (int i = 0; i < runs; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The cast comes before the multiplication: as a 32-bit product, `i * 90'000` would
        // overflow from run 23,861 on. At 90 seconds a run, 100,000 runs span about 104 days.
        const QString at = QDateTime::fromMSecsSinceEpoch(start + qint64(i) * 90'000, Qt::UTC)
                               .toString(Qt::ISODateWithMs);
        const bool fail = random() % 10 == 0;
        // About 1.2 runs a unit: a failed unit is tested again.
        const QString serial = QStringLiteral("SN%1").arg(i - i / 6, 7, 10, QLatin1Char('0'));
        // The order follows the question marks of the insert; `at` serves as both start and end.
        for (const QVariant& v : {QVariant(id), QVariant(at), QVariant(at), QVariant(serial),
                                  QVariant(fail ? QStringLiteral("FAIL") : QStringLiteral("PASS")),
                                  QVariant(resultLog), QVariant(detailLog)}) {
            run.addBindValue(v);
        }
        if (!run.exec()) {
            std::fprintf(stderr, "seed: %s\n", run.lastError().text().toLocal8Bit().constData());
            return false;
        }
        for (int k = 0; k < 5; ++k) {
            // A failing run fails in its second phase only, so the run's verdict and its phases
            // agree.
            const bool failed = fail && k == 1;
            for (const QVariant& v :
                 {QVariant(id), QVariant(k), QVariant(QString::fromLatin1(names[k])),
                  k == 3 ? QVariant(0) : QVariant(QMetaType(QMetaType::Int)),
                  QVariant(failed ? QStringLiteral("FAIL") : QStringLiteral("PASS")),
                  QVariant(QStringLiteral("{\"mismatches\":0,\"stuck_high\":\"00000000\"}"))}) {
                phase.addBindValue(v);
            }
            phase.exec();
        }
    }
    return db.commit();
}

// Returns the wall time in milliseconds from before the fork until the child has ended, so process
// start and library loading are included. The child's standard output goes to /dev/null, which
// keeps the listing out of the report and terminal speed out of the time.
double runProgram(const std::vector<std::string>& args) {
    const double began = WallSeconds();
    // Empties the buffer before the fork; otherwise the child would inherit the pending text and
    // print it again on reopening stdout.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return (WallSeconds() - began) * 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 100'000;
    int repeat = 10;
    QCommandLineParser parser;
    if (const int status = ParseBenchOptions(
            argc, argv, "bench_store_queries",
            "How fast a large store answers a serial's runs and opens the History window.",
            {{"runs", &runs, 1, 10'000'000}, {"repeat", &repeat, 1, 1'000'000}}, parser);
        status >= 0) {
        return status;
    }
    // The history windows below are widgets and need the application object, so it is kept until
    // main returns.
    const auto app = BenchApplication(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.sqlite"));
    std::printf("load average before: %s\n", LoadAverage().c_str());
    {
        QString error;
        QSqlDatabase db = OpenStore(QStringLiteral("seed"), path, 1000, error);
        const double began = WallSeconds();
        if (!db.isValid() || !seed(db, runs)) {
            std::fprintf(stderr, "cannot seed: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
        // Brings the seeded pages from the WAL into the main file and truncates the WAL. It must
        // follow the commit inside `seed`, and it makes the file size printed next stand for the
        // whole store.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        std::printf("seeded %d runs in %.1f s; store %lld bytes\n", runs, WallSeconds() - began,
                    static_cast<long long>(QFileInfo(path).size()));
        db.close();
    }
    // The connection can only be removed cleanly once the block has destroyed `db`, and the
    // queries that follow then open the store anew.
    QSqlDatabase::removeDatabase(QStringLiteral("seed"));

    const std::string program = TARNWICK_RESULTS_PATH;
    // Run 50,450 has this serial: 50,450 - 50,450 / 6 = 50,450 - 8,408 = 42,042. No other run
    // shares it, so the list finds one run by default and none when `--runs` is 50,450 or less.
    const std::string serial = "SN0042042";
    std::vector<double> list;
    for (int i = 0; i < repeat; ++i) {
        list.push_back(
            runProgram({program, "--results", path.toStdString(), "list", "--serial", serial}));
    }
    std::printf("tarnwick-results list --serial (whole process): median %.1f ms, max %.1f ms\n",
                Median(list), *std::max_element(list.begin(), list.end()));
    std::vector<double> inProcess;
    {
        QString error;
        QSqlDatabase db = OpenStore(QStringLiteral("query"), path, 1000, error);
        // The connection is opened once, outside the clock, so these times leave out the opening
        // that each whole-process run above pays for.
        for (int i = 0; i < repeat; ++i) {
            RunFilter filter;
            filter.Serial = QString::fromStdString(serial);
            std::vector<RunSummary> found;
            const double began = WallSeconds();
            ResultsQuery(db).List(filter, 0, found, error);
            inProcess.push_back((WallSeconds() - began) * 1000.0);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("query"));
    std::printf("the list query alone: median %.2f ms\n", Median(inProcess));

    std::vector<double> open;
    // Every round builds a new window, so reading the store and filling the table are paid each
    // time.
    for (int i = 0; i < repeat; ++i) {
        const double began = WallSeconds();
        {
            HistoryWindow window(path);
            window.Refresh();
            window.show();
            QApplication::processEvents();
            // repaint draws at once instead of queueing a paint event, so the painting falls
            // inside the measured time.
            window.Table()->viewport()->repaint();
            // Taken while the window still exists, which leaves its destruction out of the figure.
            open.push_back((WallSeconds() - began) * 1000.0);
        }
        // Handles what closing the window left in the event queue, so that it is not charged to
        // the next round.
        QApplication::processEvents();
    }
    std::printf("History window open, table filled and painted: median %.1f ms, max %.1f ms\n",
                Median(open), *std::max_element(open.begin(), open.end()));
    std::vector<double> charts;
    // At most three rounds, however large `repeat` is: 10 gives three and 1 gives one. Each needs
    // a fresh window, because only the first look at the tab is to be timed.
    for (int i = 0; i < std::min(repeat, 3); ++i) {
        HistoryWindow window(path);
        window.Refresh();
        window.show();
        QApplication::processEvents();
        // The clock starts once the window is open and its events are handled, so only the switch
        // to the charts' tab counts.
        const double began = WallSeconds();
        window.Tabs()->setCurrentIndex(3);
        // Lets the events raised by the tab change, painting among them, run before the time is
        // taken.
        QApplication::processEvents();
        charts.push_back((WallSeconds() - began) * 1000.0);
    }
    std::printf("yield and Pareto charts over all runs (first look at their tab): median %.1f ms\n",
                Median(charts));
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return 0;
}
