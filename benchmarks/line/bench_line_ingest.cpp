// The forwarders' ingest into a running central store: N stations (each its own embedded store,
// forwarder thread and connection) send a backlog of M runs each at once; prints the runs
// committed per second of wall time until every store's runs are marked forwarded.
//   bench_line_ingest --port P --database D [--forwarders N] [--runs-each M] [--prefix NAME]
// The login is "tarnwick" on 127.0.0.1, its password from PGPASSFILE; the stations are named
// PREFIX-1 .. PREFIX-N, their runs started in the last minutes.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QUuid>
#include <memory>
#include <vector>

#include "benchmarks/central/station_backlog.h"
#include "central/forwarder.h"
#include "platform/command_line.h"
#include "results/schema.h"

namespace {

// Buffered by Qt and written out when the stream is destroyed at exit, so text from an early
// return in main still appears.
QTextStream out(stdout);

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    int forwarders = 3;
    int runsEach = 300;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs per second that N forwarders send into a running central store."));
    parser.addOptions(
        {{QStringLiteral("port"), QStringLiteral("The server's port on 127.0.0.1."),
          QStringLiteral("P")},
         {QStringLiteral("database"), QStringLiteral("The central store's database."),
          QStringLiteral("D")},
         {QStringLiteral("forwarders"), QStringLiteral("Stations sending at once (default 3)."),
          QStringLiteral("N")},
         {QStringLiteral("runs-each"), QStringLiteral("Runs in each backlog (default 300)."),
          QStringLiteral("M")},
         {QStringLiteral("prefix"), QStringLiteral("The stations' names (default ingest)."),
          QStringLiteral("NAME")}});
    // A status of zero or more ends the program with that exit code; a negative one means go on.
    if (const int status = HandleCommandLine(parser, ArgumentsOf(argc, argv), "bench_line_ingest");
        status >= 0) {
        return status;
    }
    // The lowest port accepted is 1, which leaves 0 free to mean "not given" in the check that
    // follows.
    if (!ReadIntOptions(parser, "bench_line_ingest",
                        {{"port", &port, 1, 65535},
                         {"forwarders", &forwarders, 1, 64},
                         {"runs-each", &runsEach, 1, 1'000'000}})) {
        return ExitUsageError;
    }
    if (port == 0 || !parser.isSet(QStringLiteral("database"))) {
        out << "bench_line_ingest: --port and --database are required\n";
        return ExitUsageError;
    }
    QCoreApplication app(argc, argv);
    const QString prefix = parser.isSet(QStringLiteral("prefix"))
                               ? parser.value(QStringLiteral("prefix"))
                               : QStringLiteral("ingest");
    CentralSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.database = parser.value(QStringLiteral("database"));
    settings.user = QStringLiteral("tarnwick");
    settings.sslmode = QStringLiteral("disable");

    // Declared before the forwarders so that it is destroyed after them: the directory with their
    // stores must outlast them, on the early return too.
    QTemporaryDir dir;
    std::vector<std::unique_ptr<CentralForwarder>> senders;
    for (int i = 1; i <= forwarders; ++i) {
        const QString station = prefix + QStringLiteral("-%1").arg(i);
        const QString store = dir.filePath(station + QStringLiteral(".sqlite"));
        // The first run starts `runsEach` seconds ago and the others follow a second apart, so the
        // last of 300 lies one second before now. All backlogs are filled before the clock starts,
        // which keeps the filling out of the rate.
        if (!FillStationBacklog(store, station, runsEach,
                                QDateTime::currentDateTimeUtc().addSecs(-runsEach), out)) {
            return 1;
        }
        ForwarderOptions options;
        options.localStorePath = store;
        options.central = settings;
        options.station = station;
        // Only built here. Starting waits until every station has its backlog, so that the
        // forwarders send at the same time.
        senders.push_back(std::make_unique<CentralForwarder>(options));
    }
    // Started ahead of the forwarders, so whatever they do before their first run is sent counts
    // in the rate as well.
    QElapsedTimer clock;
    clock.start();
    for (auto& f : senders) {
        f->Start();
    }
    const qint64 total = qint64(forwarders) * runsEach;
    // Adds up what the forwarders report at this moment; the wait below ends when the sum reaches
    // `total`, 900 with the defaults.
    auto sent = [&] {
        qint64 n = 0;
        for (auto& f : senders) {
            n += f->Status().sentSinceStart;
        }
        return n;
    };
    // Gives up after ten minutes, so a forwarder that cannot send does not hang the benchmark. The
    // 5 ms sleep bounds the precision: the end may be noticed about that much late.
    while (sent() < total && clock.elapsed() < 600000) {
        QThread::msleep(5);
    }
    // Time and count are taken before the forwarders are destroyed, so their shutdown does not
    // lower the rate. 900 runs in 1.5 s print as 600 runs/s.
    const double seconds = clock.elapsed() / 1000.0;
    const qint64 done = sent();
    senders.clear();
    out << forwarders << " forwarders sent " << done << " runs in "
        << QString::number(seconds, 'f', 2) << " s: " << QString::number(done / seconds, 'f', 0)
        << " runs/s\n";
    // A timeout still prints the rate of what was sent, but the exit code 1 tells a script that
    // the backlog was not finished.
    return done == total ? 0 : 1;
}
