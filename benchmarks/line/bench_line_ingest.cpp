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

#include "central/forwarder.h"
#include "platform/command_line.h"
#include "results/schema.h"

namespace {

QTextStream out(stdout);

bool exec(QSqlQuery& query) {
    if (query.exec()) {
        return true;
    }
    out << "SQL failed: " << query.lastError().text() << '\n';
    return false;
}

// A station's store with `runs` finished runs of about the size a full run records: a 2 KB result
// log, a 6 KB detail log, five phases with their evidence, two suspect lines on one run in ten.
bool FillStore(const QString& path, const QString& station, int runs) {
    const QString name = QStringLiteral("fill-") + station;
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QString error;
        ok = db.open() && MigrateSchema(db, error) && db.transaction();
        if (!error.isEmpty()) {
            out << error << '\n';
        }
        const QString resultLog = QStringLiteral("Mismatch: 0000 0000 0000\n").repeated(80);
        const QString detailLog =
            QStringLiteral("Fast DIO trace 0123456789 abcdef\n").repeated(180);
        const QString evidence = QStringLiteral("{\"words\":[%1\"0\"]}")
                                     .arg(QStringLiteral("\"0000FFFF\",").repeated(25));
        const QDateTime first = QDateTime::currentDateTimeUtc().addSecs(-runs);
        for (int i = 0; ok && i < runs; ++i) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const bool fail = i % 10 == 3;
            const QString at = first.addSecs(i).toString(Qt::ISODateWithMs);
            QSqlQuery run(db);
            run.prepare(QStringLiteral(
                "INSERT INTO runs (run_id, station, program_version, device_library, started_at, "
                "ended_at, run_kind, planned_tests, clock_step, serial, ref_index, uut_index, "
                "ref_product_code, uut_product_code, ref_identified, verdict, reason, locked_up, "
                "result_log, detail_log, diagnosis) VALUES (?, ?, '0.1.0', 'libVESKOR.so', ?, ?, "
                "'full', '0,1,2,3', 1, ?, 0, 1, 32780, 32783, 1, ?, '', 0, ?, ?, '[]')"));
            for (const QVariant& v :
                 {QVariant(id), QVariant(station), QVariant(at), QVariant(at),
                  QVariant(station + QStringLiteral("-SN%1").arg(i)),
                  QVariant(fail ? QStringLiteral("FAIL") : QStringLiteral("PASS")),
                  QVariant(resultLog), QVariant(detailLog)}) {
                run.addBindValue(v);
            }
            ok = exec(run);
            for (int seq = 0; ok && seq < 5; ++seq) {
                QSqlQuery phase(db);
                phase.prepare(
                    QStringLiteral("INSERT INTO phases (run_id, seq, phase, test, verdict, "
                                   "duration_ms, evidence) VALUES (?, ?, ?, NULL, ?, ?, ?)"));
                for (const QVariant& v :
                     {QVariant(id), QVariant(seq), QVariant(QStringLiteral("Phase %1").arg(seq)),
                      QVariant(fail && seq == 1 ? QStringLiteral("FAIL") : QStringLiteral("PASS")),
                      QVariant(120.5), QVariant(evidence)}) {
                    phase.addBindValue(v);
                }
                ok = exec(phase);
            }
            for (int seq = 0; ok && fail && seq < 2; ++seq) {
                QSqlQuery line(db);
                line.prepare(QStringLiteral(
                    "INSERT INTO suspect_lines (run_id, seq, bit, paired_bit, fault, place) "
                    "VALUES (?, ?, ?, NULL, 'stuck high', 'board under test')"));
                line.addBindValue(id);
                line.addBindValue(seq);
                line.addBindValue(3 + seq);
                ok = exec(line);
            }
        }
        ok = ok && db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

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
    if (const int status = HandleCommandLine(parser, ArgumentsOf(argc, argv), "bench_line_ingest");
        status >= 0) {
        return status;
    }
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

    QTemporaryDir dir;
    std::vector<std::unique_ptr<CentralForwarder>> senders;
    for (int i = 1; i <= forwarders; ++i) {
        const QString station = prefix + QStringLiteral("-%1").arg(i);
        const QString store = dir.filePath(station + QStringLiteral(".sqlite"));
        if (!FillStore(store, station, runsEach)) {
            return 1;
        }
        ForwarderOptions options;
        options.localStorePath = store;
        options.central = settings;
        options.station = station;
        senders.push_back(std::make_unique<CentralForwarder>(options));
    }
    QElapsedTimer clock;
    clock.start();
    for (auto& f : senders) {
        f->Start();
    }
    const qint64 total = qint64(forwarders) * runsEach;
    auto sent = [&] {
        qint64 n = 0;
        for (auto& f : senders) {
            n += f->Status().sentSinceStart;
        }
        return n;
    };
    while (sent() < total && clock.elapsed() < 600000) {
        QThread::msleep(5);
    }
    const double seconds = clock.elapsed() / 1000.0;
    const qint64 done = sent();
    senders.clear();
    out << forwarders << " forwarders sent " << done << " runs in "
        << QString::number(seconds, 'f', 2) << " s: " << QString::number(done / seconds, 'f', 0)
        << " runs/s\n";
    return done == total ? 0 : 1;
}
