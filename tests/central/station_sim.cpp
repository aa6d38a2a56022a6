// A station for the line test: records a shift of runs in its own embedded store, as the recorder
// does, while its forwarder sends them to the central store; exits when all are sent.
//   central_station_sim [options] STORE STATION RUNS SEED PORT DATABASE [START]
// START: the first run's start (UTC, as the record writes it), the runs a second apart; with it the
// forwarder makes no partitions, so the test decides where the runs land.
// Options: --host ADDRESS (default 127.0.0.1), --connect-timeout SECONDS and --answer-timeout MS
// (the forwarder's bounds), --pace MS (a seeded pause of up to MS between two runs, so the shift
// lasts as long as a test needs), --sent-within SECONDS (how long to wait for the last send).
// Prints "tested passed failed" of its own store.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTest>
#include <QTextStream>

#include "central/forwarder.h"
#include "central/run_transfer.h"
#include "central_fixture.h"
#include "local_store.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("server"),
                                  QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption connectTimeout(QStringLiteral("connect-timeout"),
                                            QStringLiteral("seconds"), QStringLiteral("S"),
                                            QStringLiteral("5"));
    const QCommandLineOption answerTimeout(QStringLiteral("answer-timeout"), QStringLiteral("ms"),
                                           QStringLiteral("MS"), QStringLiteral("60000"));
    const QCommandLineOption pace(QStringLiteral("pace"), QStringLiteral("ms"),
                                  QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption sentWithin(QStringLiteral("sent-within"), QStringLiteral("seconds"),
                                        QStringLiteral("S"), QStringLiteral("120"));
    parser.addOptions({host, connectTimeout, answerTimeout, pace, sentWithin});
    parser.process(app);
    QStringList args = parser.positionalArguments();
    args.prepend(QCoreApplication::applicationFilePath());
    QTextStream err(stderr);
    if (args.size() != 7 && args.size() != 8) {
        err << "usage: central_station_sim [options] STORE STATION RUNS SEED PORT DATABASE "
               "[START]\n";
        return 2;
    }
    const QString station = args[2];
    const int runs = args[3].toInt();
    QRandomGenerator random(args[4].toUInt());
    LocalStore store(args[1]);
    if (!store.error().isEmpty()) {
        err << store.error() << '\n';
        return 1;
    }
    ForwarderOptions options;
    options.localStorePath = args[1];
    options.central.host = parser.value(host);
    options.central.connectTimeoutSeconds = parser.value(connectTimeout).toInt();
    options.answerTimeout = std::chrono::milliseconds(parser.value(answerTimeout).toInt());
    options.central.port = args[5].toInt();
    options.central.database = args[6];
    options.central.user = QStringLiteral("tarnwick");
    options.central.sslmode = QStringLiteral("disable");
    options.firstRetry = std::chrono::milliseconds(50);
    options.maxRetry = std::chrono::milliseconds(400);
    const QString start = args.size() == 8 ? args[7] : QString();
    options.makeMonths = start.isEmpty();
    CentralForwarder forwarder(options);
    forwarder.Start();

    static const char* const verdicts[] = {"PASS", "PASS", "PASS", "FAIL", "REFUSED"};
    for (int i = 0; i < runs; ++i) {
        const QString verdict = QString::fromLatin1(verdicts[random.bounded(5)]);
        // Serials shared between stations: a unit failed on one may be retested on another.
        const QString serial = QStringLiteral("SN%1").arg(random.bounded(runs));
        RunSpec run = start.isEmpty()
                          ? MakeRun(station, i, QStringLiteral("RUNNING"), serial)
                          : MakeRun(station, i, QStringLiteral("RUNNING"), serial, start);
        if (!store.AddRun(run) || !store.Finish(run.runId, verdict)) {
            err << store.error() << '\n';
            return 1;
        }
        forwarder.RunFinished();
        const int pauseMs = parser.value(pace).toInt();
        if (pauseMs > 0) {
            QTest::qWait(int(random.bounded(pauseMs + 1)));
        } else {
            QCoreApplication::processEvents();
        }
    }
    // The store's own marks say what the server committed; the status may still be catching up.
    QSqlDatabase db = store.db();
    const bool sent = WaitUntil([&] { return PendingRunCount(db) == 0; },
                                std::chrono::seconds(parser.value(sentWithin).toInt()));
    forwarder.Stop();
    if (!sent) {
        err << station << ": not all sent: " << ForwarderStatusText(forwarder.Status()) << ' '
            << forwarder.Status().error << '\n';
        return 1;
    }
    QSqlQuery counts(store.db());
    counts.exec(
        QStringLiteral("SELECT SUM(CASE WHEN verdict IN ('PASS', 'FAIL') THEN 1 ELSE 0 END), "
                       "SUM(CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END), "
                       "SUM(CASE WHEN verdict = 'FAIL' THEN 1 ELSE 0 END) FROM runs"));
    counts.next();
    QTextStream out(stdout);
    out << counts.value(0).toInt() << ' ' << counts.value(1).toInt() << ' '
        << counts.value(2).toInt() << '\n';
    return 0;
}
