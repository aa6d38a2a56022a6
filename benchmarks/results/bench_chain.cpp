// What the chain of hashes costs: the time chaining adds to a run's record as the recorder writes
// it, and `verify` over a large store. Usage: bench_chain [--runs N] [--timed M] [--repeat R]
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <random>

#include "results/audit_chain.h"
#include "results/store.h"
#include "station_bench.h"

namespace {

// The order matters: `start` uses the index as the phase's `seq`, gives index 3 the test number 0
// and lets index 1 be the one that fails.
const char* const PhaseNames[] = {"Basic Config", "Write ABC, Read D", "Write D, Read ABC",
                                  "Fast DIO test 0", "FIFO check"};

// A run as the station writes it when it starts: its row RUNNING and five phases; about 1 KB of
// logs are written when it ends.
bool start(QSqlDatabase& db, const QString& id, qint64 n, std::mt19937& random) {
    static const qint64 origin =
        QDateTime(QDate(2026, 1, 1), QTime(6, 0), Qt::UTC).toMSecsSinceEpoch();
    // Runs lie 90 seconds apart, so run 40 starts at 07:00 on the first day. `n` is 64-bit, which
    // keeps the product in milliseconds from overflowing.
    const QString at =
        QDateTime::fromMSecsSinceEpoch(origin + n * 90'000, Qt::UTC).toString(Qt::ISODateWithMs);
    QSqlQuery run(db);
    run.prepare(QStringLiteral(
        "INSERT INTO runs (run_id, station, program_version, device_library, started_at, "
        "run_kind, planned_tests, clock_step, serial, ref_index, uut_index, uut_product_code, "
        "ref_identified, verdict, reason, locked_up, result_log, detail_log, diagnosis) VALUES "
        "(?, 'line-1', '0.1.0', '/opt/tarnwick/libVESKOR.so', ?, 'full', '0,1,2,3', 1, ?, 0, 1, "
        "32783, 1, 'RUNNING', '', 0, '', '', '[]')"));
    run.addBindValue(id);
    run.addBindValue(at);
    // Every sixth run repeats the serial before it: runs 5 and 6 both give SN0000005, and runs 11
    // and 12 both give SN0000010.
    run.addBindValue(QStringLiteral("SN%1").arg(n - n / 6, 7, 10, QLatin1Char('0')));
    if (!run.exec()) {
        std::fprintf(stderr, "seed: %s\n", run.lastError().text().toLocal8Bit().constData());
        return false;
    }
    // One draw a run from the caller's generator, so about one run in ten gets a failed phase and
    // a suspect line. Another draw here would shift the pattern for all later runs.
    const bool fail = random() % 10 == 0;
    QSqlQuery phase(db);
    phase.prepare(
        QStringLiteral("INSERT INTO phases (run_id, seq, phase, test, verdict, duration_ms, "
                       "evidence) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    // The statement is prepared once and run five times; after each exec the positional binding
    // starts again at the first question mark.
    for (int k = 0; k < 5; ++k) {
        for (const QVariant& v :
             {QVariant(id), QVariant(k), QVariant(QString::fromLatin1(PhaseNames[k])),
              k == 3 ? QVariant(0) : QVariant(QMetaType(QMetaType::Int)),
              QVariant(fail && k == 1 ? QStringLiteral("FAIL") : QStringLiteral("PASS")),
              QVariant(12.5 + k * 0.125),
              QVariant(QStringLiteral("{\"mismatches\":0,\"stuck_high\":\"00000000\"}"))}) {
            phase.addBindValue(v);
        }
        if (!phase.exec()) {
            return false;
        }
    }
    if (fail) {
        QSqlQuery line(db);
        line.prepare(
            QStringLiteral("INSERT INTO suspect_lines (run_id, seq, bit, fault, place) VALUES "
                           "(?, 0, 19, 'stuck low', 'board under test')"));
        line.addBindValue(id);
        if (!line.exec()) {
            return false;
        }
    }
    return true;
}

// The run's end as the recorder writes it: verdict and logs, and its link when `chain`.
bool end(QSqlDatabase& db, const QString& id, bool chain) {
    static const QString resultLog = QStringLiteral(
        "Overall: PASS\n\nBasic Config: PASS\n\nSlow DIO\nWrite ABC, Read D: PASS\nWrite D, Read "
        "ABC: PASS\n\nFast DIO: PASS\n  Test 0: 16 bit, 1 MHz\n  Test 1: 16 bit, 1 MHz\n  Test 2: "
        "16 bit, 1 MHz\n  Test 3: 16 bit, 1 MHz\n\nChecking FIFO sizes...\nFIFO sizes match.\n");
    QSqlQuery update(db);
    // `ended_at` copies the row's own start time, so nothing but the logs and the id has to be
    // bound.
    update.prepare(
        QStringLiteral("UPDATE runs SET verdict = 'PASS', ended_at = started_at, result_log = ?, "
                       "detail_log = ? WHERE run_id = ?"));
    update.addBindValue(resultLog);
    update.addBindValue(QStringLiteral("Running Test 0.\nRunning Test 1.\nRunning Test 2.\n"));
    update.addBindValue(id);
    if (!update.exec()) {
        return false;
    }
    // The link is made after the update, so that it is computed when the run's final verdict and
    // logs are in place. Without `chain` the update alone decides the result. Both statements
    // belong to whatever transaction the caller has open.
    return !chain || ChainRun(db, id).type() == QSqlError::NoError;
}

// Runs a program to its end and returns the wall time in milliseconds, covering fork, exec, the
// work and the exit. `args[0]` must be the program's path, as execv does not search PATH. The
// child's output is thrown away, but its error output still shows.
double runProgram(const std::vector<std::string>& args, int& status) {
    const double began = WallSeconds();
    // Text still buffered at the fork would be copied into the child and printed a second time
    // when the child reopens stdout.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        // execv wants an array of plain char pointers ending in a null. They point into `args`,
        // which stays alive in the child until the new program replaces it.
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int wait = 0;
    ::waitpid(pid, &wait, 0);
    // Gives -1 when a signal ended the child. An exit code of 127 can mean that the program could
    // not be executed at all.
    status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    return (WallSeconds() - began) * 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 100'000;
    int timed = 2'000;
    int repeat = 3;
    QCommandLineParser parser;
    // `timed` is at least 2 so that both the linked and the unlinked series get a sample; the
    // median, the maximum and p99 need one.
    if (const int status = ParseBenchOptions(
            argc, argv, "bench_chain",
            "What chaining adds to a run's record, and verify over a large store.",
            {{"runs", &runs, 1, 10'000'000},
             {"timed", &timed, 2, 1'000'000},
             {"repeat", &repeat, 1, 1000}},
            parser);
        status >= 0) {
        return status;
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // TARNWICK_BENCH_KEEP=1 keeps the store, for a look by hand.
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("TARNWICK_BENCH_KEEP"));
    const QString path = dir.filePath(QStringLiteral("results.sqlite"));
    if (!dir.autoRemove()) {
        std::printf("store kept: %s\n", path.toLocal8Bit().constData());
    }
    std::printf("load average before: %s\n", LoadAverage().c_str());
    // A fixed seed makes the same runs fail each time, so results can be compared between
    // launches; only the run ids differ.
    std::mt19937 random(7);
    QString error;
    {
        QSqlDatabase db = OpenStore(QStringLiteral("bench"), path, 1000, error);
        if (!db.isValid()) {
            std::fprintf(stderr, "cannot open the store: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
        const double began = WallSeconds();
        // Seeding in one transaction saves a commit for each run, which would dominate the time
        // with 100,000 of them.
        db.transaction();
        for (int i = 0; i < runs; ++i) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            if (!start(db, id, i, random) || !end(db, id, true)) {
                std::fprintf(stderr, "cannot seed run %d\n", i);
                return 1;
            }
        }
        db.commit();
        // Moves the committed pages into the main file and empties the WAL, so the size printed
        // next covers the whole store and the timings below do not start with a long WAL.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        std::printf("seeded and chained %d runs in %.1f s; store %lld bytes\n", runs,
                    WallSeconds() - began, static_cast<long long>(QFileInfo(path).size()));

        // verify inside a process, then as the whole program.
        std::vector<double> inProcess;
        for (int i = 0; i < repeat; ++i) {
            ChainReport report;
            const double at = WallSeconds();
            // A finding counts as a failure too: the store was just chained run by run, so its
            // timing is only worth reporting if the chain holds.
            if (!VerifyChain(db, report, error) || !report.Findings.empty()) {
                std::fprintf(stderr, "verify failed: %s\n", error.toLocal8Bit().constData());
                return 1;
            }
            inProcess.push_back(WallSeconds() - at);
        }
        std::printf("VerifyChain over %d runs: median %.2f s, max %.2f s\n", runs,
                    Median(inProcess), *std::max_element(inProcess.begin(), inProcess.end()));
        std::vector<double> whole;
        for (int i = 0; i < repeat; ++i) {
            int status = 0;
            // The child opens the same file while this connection stays open, and sees the seeded
            // runs because they are committed. The milliseconds are divided down to seconds to
            // match the in-process figures.
            whole.push_back(
                runProgram({TARNWICK_RESULTS_PATH, "--results", path.toStdString(), "verify"},
                           status) /
                1000.0);
            if (status != 0) {
                std::fprintf(stderr, "tarnwick-results verify exited %d\n", status);
                return 1;
            }
        }
        std::printf("tarnwick-results verify (whole process): median %.2f s, max %.2f s\n",
                    Median(whole), *std::max_element(whole.begin(), whole.end()));

        // A run's end in its own transaction, as the recorder commits it, with and without its
        // link, alternately, on top of the large store.
        std::vector<double> with;
        std::vector<double> without;
        // Alternating spreads any drift, such as the growing store or a change in load, over both
        // series instead of loading it onto one.
        for (int i = 0; i < timed; ++i) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            db.transaction();
            // The start is committed before the clock runs, so only the end is measured. Numbering
            // goes on from `runs`, which places these runs after the seeded ones in time.
            start(db, id, runs + i, random);
            db.commit();
            const bool chain = i % 2 == 0;
            const double at = WallSeconds();
            db.transaction();
            // The commit is inside the timed span, as the cost of getting the record to disk is
            // part of what is compared.
            if (!end(db, id, chain) || !db.commit()) {
                std::fprintf(stderr, "cannot end run %d\n", i);
                return 1;
            }
            (chain ? with : without).push_back((WallSeconds() - at) * 1000.0);
        }
        std::sort(with.begin(), with.end());
        std::sort(without.begin(), without.end());
        // Expects sorted values, hence the two sorts above. With 1000 samples it takes index 990;
        // with a single one, index 0.
        const auto p99 = [](const std::vector<double>& v) {
            return v[std::min(v.size() - 1, v.size() * 99 / 100)];
        };
        std::printf(
            "a run's end committed, %d runs each: with its link median %.3f ms (p99 %.3f), "
            "without median %.3f ms (p99 %.3f): chaining adds %.3f ms\n",
            timed / 2, Median(with), p99(with), Median(without), p99(without),
            Median(with) - Median(without));
        db.close();
    }
    // Comes after the block because `db` must be gone before its connection is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return 0;
}
