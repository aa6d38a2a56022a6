/*
 * Hands a test its own PostgreSQL database on a server shared with the other tests. PgServer
 * learns the port and password file from a state file and controls the server through a shell
 * script. CentralTest builds on it: SetUp() starts the server, creates a database named after the
 * running test, opens a connection to it and migrates the schema, and TearDown() drops the
 * connection and starts the server again. RecordFigures() turns the store's answers into text, so
 * two stores or two ways of counting can be compared as strings.
 */
#include "central_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QTextStream>
#include <QUuid>

#include "results/schema.h"

// A constructor cannot return failure, so it is kept in error_, which CentralTest::SetUp() asserts
// to be empty before it uses the server. The state file holds one KEY=value per line; other keys
// are skipped.
PgServer::PgServer(const QString& state) : state_(state) {
    QFile file(state_);
    if (!file.open(QIODevice::ReadOnly)) {
        error_ =
            QStringLiteral("no PostgreSQL fixture (%1); run through ctest -L central").arg(state_);
        return;
    }
    QString passfile;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        // Everything after the first '=' is the value, so a path that contains '=' stays whole.
        const QString value = line.section(QLatin1Char('='), 1);
        if (key == QStringLiteral("PG_PORT")) {
            port_ = value.toInt();
        } else if (key == QStringLiteral("PG_PASSFILE")) {
            passfile = value;
        }
    }
    // A missing PG_PASSFILE leaves the path empty and open() fails, so it is reported in the same
    // way as a missing or non-numeric port.
    QFile pass(passfile);
    if (port_ == 0 || !pass.open(QIODevice::ReadOnly)) {
        error_ = QStringLiteral("the PostgreSQL fixture's state %1 is incomplete").arg(state_);
        return;
    }
    // A pgpass line is host:port:database:user:password. Taking field 4 to the end keeps colons
    // within the password: "h:5432:*:u:a:b" gives "a:b".
    password_ = QString::fromUtf8(pass.readAll()).trimmed().section(QLatin1Char(':'), 4);
    // libpq finds the password here, as a station finds it in ~/.pgpass.
    qputenv("PGPASSFILE", passfile.toLocal8Bit());
}

// Blocks for up to 120 seconds. A script that cannot start, crashes, runs too long or exits with a
// nonzero code gives false; its output goes straight to the test's own output.
bool PgServer::script(const QString& command) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("bash"), {QStringLiteral(TARNWICK_PG_SERVER), command, state_});
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool PgServer::Start() {
    return script(QStringLiteral("start"));
}
bool PgServer::Stop() {
    return script(QStringLiteral("stop"));
}
bool PgServer::Kill() {
    return script(QStringLiteral("kill"));
}
bool PgServer::Pause() {
    return script(QStringLiteral("pause"));
}
bool PgServer::Resume() {
    return script(QStringLiteral("resume"));
}

bool PgServer::Listen(const QString& address, const QString& network) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("bash"), {QStringLiteral(TARNWICK_PG_SERVER),
                                           QStringLiteral("listen"), state_, address, network});
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

CentralSettings PgServer::Settings(const QString& database) const {
    CentralSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port_;
    settings.database = database;
    settings.user = QStringLiteral("tarnwick");
    settings.sslmode = QStringLiteral("disable");
    settings.connectTimeoutSeconds = 5;
    return settings;
}

// Works over a short-lived connection to the "postgres" database, since PostgreSQL cannot drop the
// database a session is connected to. FORCE ends sessions that others still hold on the old
// database, which would otherwise make the drop fail.
bool PgServer::CreateDatabase(const QString& name, QString& error) {
    const QString connection = QStringLiteral("admin-") + QUuid::createUuid().toString();
    bool ok = OpenCentralDatabase(Settings(QStringLiteral("postgres")), connection, error);
    if (ok) {
        QSqlDatabase admin = QSqlDatabase::database(connection, false);
        QSqlQuery query(admin);
        // Identifiers cannot be bound; the test names them from [a-z0-9_] only.
        ok = query.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name)) &&
             query.exec(QStringLiteral("CREATE DATABASE %1").arg(name));
        if (!ok) {
            error = query.lastError().text();
        }
        admin.close();
    }
    // Must stay outside the block above: Qt wants no QSqlDatabase or QSqlQuery of a connection
    // alive when it is removed.
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds returns at once. It is
    // called about every 20 ms and should be cheap to repeat.
    while (!done()) {
        if (clock.elapsed() > std::chrono::milliseconds(bound).count()) {
            return false;
        }
        // qWait() processes events while it waits; a plain sleep would hold back the queued
        // signals and timers the condition may depend on.
        QTest::qWait(20);
    }
    return true;
}

void CentralTest::SetUp() {
    ASSERT_TRUE(server_.error().isEmpty()) << server_.error().toStdString();
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(dir_.isValid());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Parameterized tests have '/' in their names, which an unquoted identifier cannot hold: suite
    // "All/Net" with test "Cut/0" becomes "t_all_net_cut_0".
    database_ = (QStringLiteral("t_") + QString::fromLatin1(info->test_suite_name()) +
                 QLatin1Char('_') + QString::fromLatin1(info->name()))
                    .toLower()
                    .replace(QRegularExpression(QStringLiteral("[^a-z0-9_]")), QStringLiteral("_"));
    // PostgreSQL keeps 63 bytes of a name, and tests add suffixes of their own: a long name keeps
    // its start and a hash of the whole, so the parameters of one test have databases of their own.
    if (database_.size() > 50) {
        // 41 characters, an underscore and 8 hex digits make 50, which leaves 13 bytes for a
        // test's suffix. The hash is padded or cut to exactly 8 digits.
        database_ =
            database_.left(41) + QLatin1Char('_') +
            QString::number(qHash(database_, 0), 16).rightJustified(8, QLatin1Char('0')).left(8);
    }
    QString error;
    ASSERT_TRUE(server_.CreateDatabase(database_, error)) << error.toStdString();
    connection_ = QStringLiteral("test-central-") + database_;
    ASSERT_TRUE(OpenCentralDatabase(server_.Settings(database_), connection_, error))
        << error.toStdString();
    QSqlDatabase db = central();
    ASSERT_TRUE(MigrateSchema(db, error)) << error.toStdString();
}

void CentralTest::TearDown() {
    // GoogleTest calls TearDown() even after a fatal failure in SetUp(), so the connection may not
    // exist yet.
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
    // A test may have left the server stopped or killed.
    server_.Start();
}

QSqlDatabase CentralTest::central() const {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    // After the server was stopped or killed the old connection is dead: open it again.
    QSqlQuery probe(db);
    // This costs a round trip on every call, but lets a test call central() right after a restart.
    // Handles to one connection name share the connection, so reopening it also ends queries still
    // active on it.
    if (!probe.exec(QStringLiteral("SELECT 1"))) {
        db.close();
        db.open();
    }
    return db;
}

int CentralTest::CentralRunCount() {
    QSqlQuery query(central());
    // -1 marks a failed query, so it cannot be mistaken for an empty table, which gives 0.
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM runs")) || !query.next()) {
        return -1;
    }
    return query.value(0).toInt();
}

QString RecordFigures(QSqlDatabase db, const RunFilter& filter) {
    ResultsQuery query(db);
    QString error;
    YieldFigures line;
    std::vector<YieldFigures> stations;
    ParetoFigures pareto;
    std::vector<RunSummary> runs;
    // Evaluation stops at the first query that fails, so the text carries that query's error.
    if (!query.YieldOfAll(filter, line, stations, error) || !query.Pareto(filter, pareto, error) ||
        !query.List(filter, 0, runs, error)) {
        return QStringLiteral("failed: ") + error;
    }
    QString text;
    QTextStream out(&text);
    // Rows are written in the order the model returned them, so a difference in order shows up as
    // a difference in the text too.
    for (const auto& y : stations) {
        out << y.Station << ' ' << y.Runs << ' ' << y.Tested() << ' ' << y.Units << ' '
            << y.PassedFirstRun << ' ' << y.PassedLastRun << '\n';
    }
    out << line.Runs << ' ' << line.Units << ' ' << line.PassedFirstRun << '\n';
    for (const auto& e : pareto.Phases) {
        out << e.Count << ' ' << e.Name << '\n';
    }
    for (const auto& e : pareto.Lines) {
        out << e.Count << ' ' << e.Name << '\n';
    }
    for (const auto& r : runs) {
        out << r.RunId << ' ' << r.StartedAt << ' ' << r.Verdict << '\n';
    }
    return text;
}

RunFilter CountedFromTheRuns() {
    return {.Since = QStringLiteral("1970-01-01")};
}
