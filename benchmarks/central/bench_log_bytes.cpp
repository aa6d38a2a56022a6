// Bytes a run takes on the line's central store, with its logs kept as plain text (as before) and
// compressed (as now). Real runs of the station on the virtual bench are recorded into a station's
// store and sent to a throwaway PostgreSQL server; each is copied there until the server holds
// --runs runs, once as sent and once with its logs turned back into plain text; each store's growth
// (tables, their TOAST and indexes, every partition, after VACUUM FULL) is divided by its runs.
//   bench_log_bytes [--runs N] [--recorded K]
// The runs are those of the bench that VESKOR_BENCH names (the default pair when unset).
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>

#include "central/central_settings.h"
#include "central/run_transfer.h"
#include "device/loaded_library.h"
#include "results/log_text.h"
#include "results/run_recorder.h"
#include "results/schema.h"
#include "results/store.h"
#include "station_bench.h"
#include "tools/runner.h"

namespace {

// Copies of a QSqlDatabase share one connection, so passing db by value is cheap. With result set,
// the executed query is moved out for the caller to step through; without it the statement is
// released on return.
bool exec(QSqlDatabase db, const QString& sql, QSqlQuery* result = nullptr) {
    QSqlQuery query(db);
    if (!query.exec(sql)) {
        std::fprintf(stderr, "SQL failed: %s\n%s\n", qPrintable(query.lastError().text()),
                     qPrintable(sql));
        return false;
    }
    if (result != nullptr) {
        *result = std::move(query);
    }
    return true;
}

// Gives the first column of the first row, or -1 when the statement fails or yields no row, a
// value that none of the sizes and counts asked for here can have.
qlonglong scalar(QSqlDatabase db, const QString& sql) {
    QSqlQuery query;
    return exec(db, sql, &query) && query.next() ? query.value(0).toLongLong() : -1;
}

// The bytes of runs, phases and suspect_lines with every partition, TOAST table and index.
qlonglong storeBytes(QSqlDatabase db, const QString& table) {
    // SUM over no rows is NULL, which COALESCE turns into 0.
    return scalar(db, QStringLiteral("SELECT COALESCE(SUM(pg_total_relation_size(relid)), 0) FROM "
                                     "pg_partition_tree('%1')")
                          .arg(table));
}

// The position in this list is also the index into empty[] and perRun[] and the order of the
// printed columns, so a change here must be carried through to those.
const QStringList kTables = {QStringLiteral("runs"), QStringLiteral("phases"),
                             QStringLiteral("suspect_lines")};

// Copies every run the server holds (with its phases and suspect lines) until it holds `total`.
bool copyRuns(QSqlDatabase db, int recorded, int total) {
    for (const QString& table : kTables) {
        QSqlQuery columns;
        // The column names come from the database itself, so the copy follows the schema without a
        // list to maintain here; run_id is left out because each copy gets a new one.
        if (!exec(db,
                  QStringLiteral("SELECT column_name FROM information_schema.columns WHERE "
                                 "table_name = '%1' AND column_name <> 'run_id' ORDER BY "
                                 "ordinal_position")
                      .arg(table),
                  &columns)) {
            return false;
        }
        QStringList names;
        while (columns.next()) {
            names << columns.value(0).toString();
        }
        const QString list = names.join(QStringLiteral(", "));
        // Rounded up: 2000 runs from 30 recorded give 67, counting the original, so the series
        // below runs from 1 to 66. When the total is already held this is 1, the series 1 to 0 is
        // empty and nothing is inserted.
        const int copies = (total + recorded - 1) / recorded;
        // A copy's id is the old one with "-n" appended, which keeps the copies of one run apart.
        // The three-string arg fills %1 to %3 in a single pass, then the two numbers take %4 and
        // %5 in turn.
        if (!exec(db,
                  QStringLiteral("INSERT INTO %1 (run_id, %2) SELECT t.run_id || '-' || n, %3 "
                                 "FROM %1 t CROSS JOIN generate_series(1, %4) AS n "
                                 "WHERE t.run_id IN (SELECT run_id FROM runs ORDER BY run_id "
                                 "LIMIT %5)")
                      .arg(table, list, QStringLiteral("t.") + names.join(QStringLiteral(", t.")))
                      .arg(copies - 1)
                      .arg(recorded))) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 2000;
    int recorded = 20;
    QCommandLineParser parser;
    if (const int status = ParseBenchOptions(
            argc, argv, "bench_log_bytes",
            "Bytes a run takes on the central store, logs as plain text and compressed.",
            {{"runs", &runs, 1, 1'000'000}, {"recorded", &recorded, 1, 10'000}}, parser);
        status >= 0) {
        return status;
    }
    // With --runs 5 and the default of 20 recorded, only 5 are recorded, so the server is not sent
    // more than was asked for.
    recorded = std::min(recorded, runs);
    QTemporaryDir dir;
    const auto app = BenchApplication(argc, argv);
    std::printf("load average before: %s\n", LoadAverage().c_str());

    // The station's runs, recorded as the station records them.
    const QString localPath = dir.filePath(QStringLiteral("station.sqlite"));
    qint64 logBytes = 0;
    qint64 packedBytes = 0;
    {
        RunnerOptions options;
        options.noResults = true;
        options.timeScale = 20.0;
        HeadlessStation station(options);
        if (!station.Prepare()) {
            std::fprintf(stderr, "the detection poll did not run\n");
            return 1;
        }
        RunRecorder recorder(RunRecorder::Options{localPath, QStringLiteral("bench"),
                                                  ProgramVersion(),
                                                  QString::fromStdString(LoadedDeviceLibrary())});
        // Attached before the first run, because the recorder learns of runs through the station's
        // events.
        station.Events().Add(&recorder);
        int failed = 0;
        for (int i = 0; i < recorded; ++i) {
            // Only counts the Fail verdicts for the message below; a failed run stays among those
            // measured.
            failed += station.Run().verdict == RunVerdict::Fail ? 1 : 0;
        }
        std::printf("%d of %d runs failed\n", failed, recorded);
        // The recorder is declared after the station and so destroyed before it; it is taken off
        // the events first so that the station keeps no pointer to it. The flush must succeed
        // before the store is read below, or runs could be absent from the figures.
        station.Events().Remove(&recorder);
        if (!recorder.Flush(std::chrono::seconds(60))) {
            std::fprintf(stderr, "the runs were not recorded\n");
            return 1;
        }
    }

    const QString state = dir.filePath(QStringLiteral("pg.env"));
    // True needs both an end within five minutes and exit code 0. The state path goes along with
    // every command, so cleanup finds the server that setup started.
    const auto server = [&](const char* command) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral("bash"),
                      {QStringLiteral(TARNWICK_PG_SERVER), QString::fromLatin1(command), state});
        return process.waitForFinished(300000) && process.exitCode() == 0;
    };
    if (!server("setup")) {
        std::fprintf(stderr, "cannot start a PostgreSQL server\n");
        return 1;
    }
    CentralSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.user = QStringLiteral("tarnwick");
    settings.sslmode = QStringLiteral("disable");
    {
        QFile stateFile(state);
        stateFile.open(QIODevice::ReadOnly);
        for (const QString& line :
             QString::fromUtf8(stateFile.readAll()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("PG_PORT="))) {
                settings.port = line.section(QLatin1Char('='), 1).toInt();
            } else if (line.startsWith(QStringLiteral("PG_PASSFILE="))) {
                // Set before the first connection, since libpq looks up the password file through
                // this variable while connecting.
                qputenv("PGPASSFILE", line.section(QLatin1Char('='), 1).toLocal8Bit());
            }
        }
    }

    // From here on a failure sets status instead of returning, so the cleanup command at the end
    // is still reached.
    int status = 0;
    {
        QSqlDatabase local = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "local");
        local.setDatabaseName(localPath);
        local.open();
        QStringList ids;
        QString error;
        // The ids are read once and used for both databases, so both are sent the same runs
        // whatever sending changes in the local store.
        PendingRuns(local, recorded, ids, error);
        for (const QString& id : ids) {
            QSqlQuery logs(local);
            logs.prepare(QStringLiteral(
                "SELECT result_log, result_log_compressed, detail_log, detail_log_compressed "
                "FROM runs WHERE run_id = ?"));
            logs.addBindValue(id);
            if (logs.exec() && logs.next()) {
                // Converted to UTF-8 because QString::size() counts UTF-16 units, not bytes.
                logBytes += StoredLog(logs.value(0), logs.value(1)).toUtf8().size() +
                            StoredLog(logs.value(2), logs.value(3)).toUtf8().size();
                // Counts the compressed columns alone; a log without a compressed form adds 0
                // here.
                packedBytes +=
                    logs.value(1).toByteArray().size() + logs.value(3).toByteArray().size();
            }
        }
        // At least 1, so that an empty list does not divide by zero.
        const double n = double(std::max<qsizetype>(1, ids.size()));
        std::printf("%lld runs recorded, log text %.0f bytes a run, compressed %.0f bytes\n",
                    static_cast<long long>(ids.size()), double(logBytes) / n,
                    double(packedBytes) / n);
        std::printf("%-22s %14s %14s %14s %14s\n", "logs on the server", "runs B/run",
                    "phases B/run", "suspects B/run", "total B/run");
        qlonglong totals[2] = {0, 0};
        // The loop variable is both the flag and the index into totals: 0 is the plain text round,
        // 1 the compressed one.
        for (int compressed = 0; compressed < 2 && status == 0; ++compressed) {
            const QString database =
                compressed != 0 ? QStringLiteral("compressed") : QStringLiteral("plain");
            CentralSettings admin = settings;
            admin.database = QStringLiteral("postgres");
            if (OpenCentralDatabase(admin, "admin", error)) {
                // Each database() call gives a temporary handle that ends with its statement, so
                // none is left when the connection is removed below; false stops the lookup from
                // opening the connection by itself.
                exec(QSqlDatabase::database("admin", false),
                     QStringLiteral("CREATE DATABASE %1").arg(database));
                QSqlDatabase::database("admin", false).close();
            }
            QSqlDatabase::removeDatabase("admin");
            CentralSettings target = settings;
            target.database = database;
            if (!OpenCentralDatabase(target, database, error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                status = 1;
                break;
            }
            QSqlDatabase db = QSqlDatabase::database(database, false);
            MigrateSchema(db, error);
            qlonglong empty[3];
            for (int t = 0; t < 3; ++t) {
                // Tables and indexes can take up pages before they hold a row; this size is
                // subtracted later so that only the growth caused by the runs counts.
                empty[t] = storeBytes(db, kTables[t]);
            }
            for (const QString& id : ids) {
                // A failed run does not end the loop, so each failure is printed; the status then
                // stops the round before anything is copied.
                if (!SendRun(local, db, id, error)) {
                    std::fprintf(stderr, "%s\n", qPrintable(error));
                    status = 1;
                }
            }
            if (compressed == 0) {
                // As the server kept logs before: plain text, with only PostgreSQL's own
                // compression of long values.
                QSqlQuery read(db);
                // Done before copyRuns, so each sent run is expanded once and its copies are made
                // from the plain form. The SELECT sees the table as it was when it started, so
                // rows rewritten by the updates do not come up again.
                read.exec(
                    QStringLiteral("SELECT run_id, result_log_compressed, "
                                   "detail_log_compressed FROM runs"));
                while (read.next()) {
                    QSqlQuery plain(db);
                    plain.prepare(QStringLiteral(
                        "UPDATE runs SET result_log = ?, detail_log = ?, result_log_compressed = "
                        "NULL, detail_log_compressed = NULL WHERE run_id = ?"));
                    // Never NULL: the text columns are NOT NULL ("" for an empty log).
                    plain.addBindValue(
                        QStringLiteral("%1").arg(ExpandLog(read.value(1).toByteArray())));
                    // A null QString would be bound as SQL NULL; going through arg turns it into
                    // an empty string that is not null.
                    plain.addBindValue(
                        QStringLiteral("%1").arg(ExpandLog(read.value(2).toByteArray())));
                    plain.addBindValue(read.value(0));
                    if (!plain.exec()) {
                        std::fprintf(stderr, "%s\n", qPrintable(plain.lastError().text()));
                        status = 1;
                    }
                }
            }
            if (status != 0 || !copyRuns(db, int(ids.size()), runs)) {
                status = 1;
                break;
            }
            // Counted rather than taken from --runs, because the copying rounds up: 2000 asked for
            // with 30 recorded makes 2010.
            const qlonglong held = scalar(db, QStringLiteral("SELECT COUNT(*) FROM runs"));
            const qlonglong rowBytes =
                scalar(db, QStringLiteral("SELECT AVG(pg_column_size(r.*))::bigint FROM runs r"));
            for (const QString& table : kTables) {
                // Rewrites the table without dead rows. The updates of the plain round leave the
                // old row versions behind, and these would otherwise be charged to plain text, so
                // this must come before the sizes are read.
                exec(db, QStringLiteral("VACUUM FULL ") + table);
            }
            double perRun[3];
            for (int t = 0; t < 3; ++t) {
                // For example, growth from 100000 to 2100000 bytes with 2000 runs held is 1000
                // bytes a run.
                perRun[t] = double(storeBytes(db, kTables[t]) - empty[t]) / double(held);
                totals[compressed] += storeBytes(db, kTables[t]) - empty[t];
            }
            std::printf("%-22s %14.0f %14.0f %14.0f %14.0f   (%lld runs; a run's row %lld B)\n",
                        compressed != 0 ? "compressed (now)" : "plain text (before)", perRun[0],
                        perRun[1], perRun[2], perRun[0] + perRun[1] + perRun[2], held, rowBytes);
            // Turns the summed bytes into bytes per run, so it must follow the loop above; the
            // integer division drops the fraction.
            totals[compressed] = totals[compressed] / held;
            db.close();
            QSqlDatabase::removeDatabase(database);
        }
        // Needs both rounds complete, as it sets one total against the other: 600 against 1200
        // bytes prints 0.50.
        if (status == 0) {
            std::printf(
                "a run on the server now takes %.2f of its size before (%lld / %lld "
                "bytes)\n",
                double(totals[1]) / double(totals[0]), totals[1], totals[0]);
        }
        local.close();
    }
    // Placed after the block so that local and the queries on it are gone, as Qt requires before a
    // connection is removed.
    QSqlDatabase::removeDatabase("local");
    server("cleanup");
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return status;
}
