// Ingest rate of one central PostgreSQL server: N forwarders (each with its own embedded store,
// thread and connection, as N stations would have) send a backlog of runs at once; the rate is
// runs committed per second of wall time until every store's runs are marked forwarded.
//   bench_central_ingest [--runs-each M] [--forwarders 1,2,4,8]
// Starts its own throwaway server (tests/central/pg_server.sh), fsync on, as a real one runs.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QUuid>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "benchmarks/central/station_backlog.h"
#include "central/forwarder.h"
#include "central/run_transfer.h"
#include "platform/command_line.h"
#include "results/schema.h"

namespace {

QTextStream out(stdout);

// A handle on the throwaway server: the script gets the path in state with each command, and main
// reads the port back from that file after setup.
struct Server {
    QString state;
    int port = 0;
    // Blocks until the script ends, passing its output straight through; true needs both an end
    // within 300000 ms (five minutes) and exit code 0.
    bool Script(const QString& command) const {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral("bash"), {QStringLiteral(TARNWICK_PG_SERVER), command, state});
        return process.waitForFinished(300000) && process.exitCode() == 0;
    }
};

// The query lives only for this call, so no statement is left open on db when the caller closes
// the connection.
bool exec(QSqlDatabase& db, const QString& sql) {
    QSqlQuery query(db);
    if (!query.exec(sql)) {
        out << "SQL failed: " << query.lastError().text() << '\n';
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runsEach = 400;
    QList<int> counts = {1, 2, 4, 8};
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Ingest rate of one central PostgreSQL server from N forwarders."));
    parser.addOptions({{QStringLiteral("runs-each"),
                        QStringLiteral("Runs in each forwarder's backlog, 1 to 1000000 (default "
                                       "400)."),
                        QStringLiteral("M")},
                       {QStringLiteral("forwarders"),
                        QStringLiteral("Comma-separated forwarder counts, each 1 to 64 (default "
                                       "1,2,4,8)."),
                        QStringLiteral("LIST")}});
    if (const int status =
            HandleCommandLine(parser, ArgumentsOf(argc, argv), "bench_central_ingest");
        status >= 0) {
        return status;
    }
    if (!ReadIntOptions(parser, "bench_central_ingest", {{"runs-each", &runsEach, 1, 1'000'000}})) {
        return ExitUsageError;
    }
    if (parser.isSet(QStringLiteral("forwarders"))) {
        counts.clear();
        // An empty piece is an error too: in "2,,4" the middle text fails toInt, and the program
        // stops with ExitUsageError before a server is started.
        for (const QString& text : parser.value(QStringLiteral("forwarders")).split(',')) {
            bool ok = false;
            const int n = text.toInt(&ok);
            if (!ok || n < 1 || n > 64) {
                std::cerr << "bench_central_ingest: --forwarders: '" << text.toStdString()
                          << "' is not a count 1 to 64\n";
                return ExitUsageError;
            }
            counts << n;
        }
    }
    QCoreApplication app(argc, argv);
    // Holds the server's state file and the station stores and deletes them when main returns, so
    // the cleanup command, which is given the state file's path, has to come before that.
    QTemporaryDir dir;
    Server server{dir.filePath(QStringLiteral("pg.env"))};
    if (!server.Script(QStringLiteral("setup"))) {
        out << "cannot start a PostgreSQL server\n";
        return 1;
    }
    QFile stateFile(server.state);
    stateFile.open(QIODevice::ReadOnly);
    for (const QString& line : QString::fromUtf8(stateFile.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("PG_PORT="))) {
            // Taking the section from field 1 on keeps everything after the first '=', so
            // PG_PORT=5433 gives 5433 and a password file path that itself contains '=' stays
            // whole.
            server.port = line.section(QLatin1Char('='), 1).toInt();
        } else if (line.startsWith(QStringLiteral("PG_PASSFILE="))) {
            // libpq reads PGPASSFILE when it connects, so it is set before the first connection
            // and before the forwarders start; no password is put into settings here.
            qputenv("PGPASSFILE", line.section(QLatin1Char('='), 1).toLocal8Bit());
        }
    }
    CentralSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = server.port;
    settings.user = QStringLiteral("tarnwick");
    settings.sslmode = QStringLiteral("disable");

    out << "forwarders  runs  seconds  runs/s\n";
    out.flush();
    int status = 0;
    for (int n : counts) {
        // Each count gets a database of its own, such as ingest_4, so its tables start without the
        // rows of the round before.
        const QString database = QStringLiteral("ingest_%1").arg(n);
        {
            QString error;
            CentralSettings admin = settings;
            admin.database = QStringLiteral("postgres");
            if (!OpenCentralDatabase(admin, QStringLiteral("admin"), error)) {
                out << error << '\n';
                status = 1;
            } else {
                QSqlDatabase db = QSqlDatabase::database(QStringLiteral("admin"), false);
                exec(db, QStringLiteral("CREATE DATABASE %1").arg(database));
                db.close();
            }
            // Qt wants no QSqlDatabase object left on a connection that is being removed; db ended
            // with the else block above.
            QSqlDatabase::removeDatabase(QStringLiteral("admin"));
            settings.database = database;
            // The schema is set up ahead of the clock, so this work is not part of the measured
            // time.
            if (OpenCentralDatabase(settings, QStringLiteral("migrate"), error)) {
                QSqlDatabase db = QSqlDatabase::database(QStringLiteral("migrate"), false);
                MigrateSchema(db, error);
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("migrate"));
        }
        std::vector<QString> stores;
        for (int i = 0; i < n; ++i) {
            // The count is part of the name, so the round for 4 fills st4-0 to st4-3 and does not
            // meet a store already sent in the round for 2.
            stores.push_back(dir.filePath(QStringLiteral("st%1-%2.sqlite").arg(n).arg(i)));
            if (!FillStationBacklog(stores.back(), QStringLiteral("st-%1").arg(i), runsEach,
                                    QDateTime(QDate(2026, 12, 16), QTime(6, 0), Qt::UTC), out)) {
                return 1;
            }
        }
        std::vector<std::unique_ptr<CentralForwarder>> forwarders;
        for (const QString& store : stores) {
            ForwarderOptions options;
            options.localStorePath = store;
            options.central = settings;
            forwarders.push_back(std::make_unique<CentralForwarder>(options));
        }
        QElapsedTimer clock;
        clock.start();
        for (auto& f : forwarders) {
            f->Start();
        }
        // Done when every forwarder counted its backlog sent.
        auto sent = [&] {
            qint64 total = 0;
            for (auto& f : forwarders) {
                total += f->Status().sentSinceStart;
            }
            return total;
        };
        // The sum is held against the whole backlog, 4 forwarders of 400 runs making 1600; the 5
        // ms sleep keeps the polling cheap at the price of noticing the end that much late.
        while (sent() < qint64(n) * runsEach && clock.elapsed() < 600000) {
            QThread::msleep(5);
        }
        // Taken before clear() destroys the forwarders, so their shutdown does not count as ingest
        // time.
        const double seconds = clock.elapsed() / 1000.0;
        forwarders.clear();
        const qint64 total = qint64(n) * runsEach;
        // A field width stays in force for later items, so it goes back to 0 before the line end,
        // which would otherwise be padded as well.
        out << qSetFieldWidth(10) << n << qSetFieldWidth(6) << total << qSetFieldWidth(9)
            << QString::number(seconds, 'f', 2) << qSetFieldWidth(8)
            << QString::number(total / seconds, 'f', 0) << qSetFieldWidth(0) << '\n';
        out.flush();
    }
    server.Script(QStringLiteral("cleanup"));
    return status;
}
