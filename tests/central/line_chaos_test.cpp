// A line of ten stations, each a process with its own store and forwarder, sending a shift each to
// one server while the test, at seeded moments, kills the server and starts it again, freezes it
// for longer than the forwarders wait, ends their connections from the server's side, and cuts and
// delays one station's network. Afterwards every run is on the server exactly once and as the
// station holds it, the kept figures are those counted from the runs, every chain verifies, and
// the line's page serves the figures the command line prints for the shift.
//
// TARNWICK_CHAOS_SEED replays a run (the seed is printed at the start).
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "central/central_command.h"
#include "central/run_transfer.h"
#include "central_fixture.h"
#include "chaos_net.h"
#include "local_store.h"

namespace {

using namespace std::chrono_literals;

constexpr int kStations = 10;
constexpr int kRunsEach = 100;
// The forwarders' bounds in this test; each freeze and cut lasts longer than both.
constexpr int kConnectTimeoutSeconds = 2;
constexpr int kAnswerTimeoutMs = 2000;
// Up to this long between two runs of a station: its shift lasts about 20 s. The chaos goes on
// while any station still sends, for at most kChaos.
constexpr int kPaceMs = 400;
constexpr auto kChaos = 60s;

const QString kReader = QStringLiteral("tarnwick_chaos_page");

unsigned Seed() {
    bool ok = false;
    const unsigned seed = qEnvironmentVariable("TARNWICK_CHAOS_SEED").toUInt(&ok);
    return ok ? seed : 20261216u;
}

QString Station(int i) {
    return QStringLiteral("chaos-%1").arg(i, 2, 10, QLatin1Char('0'));
}

// A program to the end, its output simplified line by line; -1 as its status when it did not end.
struct Ran {
    int status = -1;
    QStringList lines;
    QString errors;
};
Ran RunProgram(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    Ran ran;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return ran;
    }
    ran.status = process.exitCode();
    for (const QString& line :
         QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        ran.lines << line.simplified();
    }
    ran.errors = QString::fromUtf8(process.readAllStandardError());
    return ran;
}

// One request to the page on loopback (no token there), by curl: the thread sanitizer refuses the
// threads Qt's network access would start now that the test has started its stations.
QByteArray Fetch(const QString& url) {
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--fail"),
                                        QStringLiteral("--max-time"), QStringLiteral("30"), url});
    if (!curl.waitForFinished(60000) || curl.exitStatus() != QProcess::NormalExit ||
        curl.exitCode() != 0) {
        return {};
    }
    return curl.readAllStandardOutput();
}

// The page's yield rows and Pareto as the command line prints them.
QStringList PageYield(const QJsonObject& page) {
    const QJsonObject yield = page.value(QStringLiteral("yield")).toObject();
    QStringList rows;
    const auto row = [](const QString& name, const QJsonObject& y) {
        return QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
            .arg(name)
            .arg(y.value(QStringLiteral("tested")).toInt())
            .arg(y.value(QStringLiteral("passed")).toInt())
            .arg(y.value(QStringLiteral("failed")).toInt())
            .arg(y.value(QStringLiteral("units")).toInt())
            .arg(y.value(QStringLiteral("first_pass_text")).toString(),
                 y.value(QStringLiteral("final_text")).toString());
    };
    for (const QJsonValue& s : yield.value(QStringLiteral("stations")).toArray()) {
        rows << row(s.toObject().value(QStringLiteral("station")).toString(), s.toObject());
    }
    rows << row(QStringLiteral("line"), yield.value(QStringLiteral("line")).toObject());
    return rows;
}
QStringList PagePareto(const QJsonObject& page) {
    const QJsonObject line =
        page.value(QStringLiteral("pareto")).toObject().value(QStringLiteral("line")).toObject();
    QStringList rows;
    for (const auto& [heading, key] :
         {std::pair{QStringLiteral("failing phases"), QStringLiteral("phases")},
          std::pair{QStringLiteral("suspect lines"), QStringLiteral("lines")}}) {
        rows << heading;
        for (const QJsonValue& e : line.value(key).toArray()) {
            rows << QStringLiteral("%1 %2")
                        .arg(e.toObject().value(QStringLiteral("count")).toInt())
                        .arg(e.toObject().value(QStringLiteral("name")).toString())
                        .simplified();
        }
    }
    return rows;
}

class LineChaosTest : public CentralTest {
  protected:
    LineChaosTest() : CentralTest(QStringLiteral(TARNWICK_CHAOS_PG_STATE)) {}

    void TearDown() override {
        // Whatever failed, nothing stays frozen or running for the fixture's cleanup.
        server_.Resume();
        for (auto& p : stations_) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(30000);
            }
        }
        if (line_ != nullptr && line_->state() != QProcess::NotRunning) {
            line_->terminate();
            if (!line_->waitForFinished(30000)) {
                line_->kill();
                line_->waitForFinished(30000);
            }
        }
        CentralTest::TearDown();
    }

    // Ends the stations' connections from the server's side.
    bool TerminateForwarders() {
        QSqlQuery query(central());
        return query.exec(QStringLiteral(
            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
            "current_database() AND pid <> pg_backend_pid() AND application_name = 'tarnwick'"));
    }

    // The settings every program of the test reads: the stations' own login as owner, the page
    // under its reader login.
    void WriteSettings(const QString& path) {
        QSettings settings(path, QSettings::IniFormat);
        const CentralSettings c = server_.Settings(database_);
        settings.setValue(QStringLiteral("central/host"), c.host);
        settings.setValue(QStringLiteral("central/port"), c.port);
        settings.setValue(QStringLiteral("central/database"), c.database);
        settings.setValue(QStringLiteral("central/user"), c.user);
        settings.setValue(QStringLiteral("central/sslmode"), c.sslmode);
        settings.setValue(QStringLiteral("line/user"), kReader);
        settings.setValue(QStringLiteral("line/port"), 0);
        settings.setValue(QStringLiteral("line/refresh_ms"), 100);
        // The shift began at the start of the hour before the runs.
        settings.setValue(QStringLiteral("line/shift_starts"),
                          QStringList{QDateTime::currentDateTimeUtc().addSecs(-3600).toString(
                              QStringLiteral("HH:00"))});
    }

    std::vector<std::unique_ptr<QProcess>> stations_;
    std::unique_ptr<QProcess> line_;
};

TEST_F(LineChaosTest, EveryRunArrivesOnceThroughKillsFreezesEndedConnectionsAndACutCable) {
    const unsigned seed = Seed();
    std::cout << "TARNWICK_CHAOS_SEED=" << seed << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    const auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };

    // One station behind a network of its own; without namespaces it dials the relay on loopback
    // and only its cable is never cut.
    ChaosNet net;
    const bool namespaced = net.Open();
    if (!namespaced) {
        std::cout << "[  SKIPPED ] the cut cable: no network namespace ("
                  << net.reason().toStdString() << "); station " << Station(0).toStdString()
                  << " dials through loopback" << std::endl;
        RecordProperty("cut_cable", "skipped: " + net.reason().toStdString());
    } else {
        ASSERT_TRUE(server_.Listen(net.hostAddress(), net.network()));
    }
    const QString relayAddress = namespaced ? net.hostAddress() : QStringLiteral("127.0.0.1");
    // The relay dials the server on the veth's address: its logins come from the station's network.
    DelayRelay relay(relayAddress, relayAddress, server_.port());
    ASSERT_NE(relay.port(), 0);

    // The page's login, made by the administrator; migrate gives it the readers' role.
    const QString readerPassword = QUuid::createUuid().toString(QUuid::Id128);
    {
        QSqlQuery login(central());
        ASSERT_TRUE(login.exec(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles "
                                              "WHERE rolname = '%1') THEN CREATE ROLE %1 LOGIN; "
                                              "END IF; END $$")
                                   .arg(kReader)))
            << login.lastError().text().toStdString();
        ASSERT_TRUE(
            login.exec(QStringLiteral("ALTER ROLE %1 PASSWORD '%2'").arg(kReader, readerPassword)));
    }
    const QString configHome = dir_.filePath(QStringLiteral("config"));
    ASSERT_TRUE(QDir().mkpath(configHome + QStringLiteral("/Tarnwick")));
    const QString settingsFile = configHome + QStringLiteral("/Tarnwick/tarnwick.conf");
    WriteSettings(settingsFile);
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        QString out;
        QString err;
        QTextStream o(&out);
        QTextStream e(&err);
        ASSERT_EQ(CentralCommand({QStringLiteral("migrate")}, settings, o, e), 0)
            << err.toStdString();
    }

    // Every station dials with the one password, whichever address and port it dials.
    const QString passfile = dir_.filePath(QStringLiteral("pgpass"));
    {
        QFile file(passfile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("*:*:*:tarnwick:%1\n").arg(server_.password()).toUtf8());
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QProcessEnvironment stationEnv = QProcessEnvironment::systemEnvironment();
    stationEnv.insert(QStringLiteral("PGPASSFILE"), passfile);

    // The shift: runs a second apart from half an hour ago, inside the page's shift.
    const QString start =
        QDateTime::currentDateTimeUtc().addSecs(-30 * 60).toString(Qt::ISODateWithMs);
    for (int i = 0; i < kStations; ++i) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(stationEnv);
        process->setStandardErrorFile(dir_.filePath(Station(i) + QStringLiteral(".log")));
        QStringList args = {QStringLiteral("--host"),
                            i == 0 ? relayAddress : QStringLiteral("127.0.0.1"),
                            QStringLiteral("--connect-timeout"),
                            QString::number(kConnectTimeoutSeconds),
                            QStringLiteral("--answer-timeout"),
                            QString::number(kAnswerTimeoutMs),
                            QStringLiteral("--pace"),
                            QString::number(kPaceMs),
                            QStringLiteral("--sent-within"),
                            QStringLiteral("150"),
                            dir_.filePath(Station(i) + QStringLiteral(".sqlite")),
                            Station(i),
                            QString::number(kRunsEach),
                            QString::number(seed + unsigned(i)),
                            QString::number(i == 0 ? relay.port() : server_.port()),
                            database_,
                            start};
        if (i == 0 && namespaced) {
            args.prepend(QStringLiteral(TARNWICK_STATION_SIM));
            args = QStringList{QStringLiteral("netns"), QStringLiteral("exec"), net.name()} + args;
            process->start(QStringLiteral("ip"), args);
        } else {
            process->start(QStringLiteral(TARNWICK_STATION_SIM), args);
        }
        ASSERT_TRUE(process->waitForStarted());
        stations_.push_back(std::move(process));
    }

    // The chaos, each action healed before the next.
    QElapsedTimer clock;
    clock.start();
    const auto say = [&](const std::string& what) {
        std::cout << "chaos " << clock.elapsed() << " ms: " << what << std::endl;
    };
    const auto sending = [&] {
        for (auto& p : stations_) {
            if (p->state() != QProcess::NotRunning) {
                return true;
            }
        }
        return false;
    };
    while (sending() && clock.elapsed() < std::chrono::milliseconds(kChaos).count()) {
        QTest::qWait(between(300, 1500));
        const int action = between(0, 4);
        const int lasting = between(kAnswerTimeoutMs + 500, kAnswerTimeoutMs + 2500);
        switch (action) {
            case 0:
                say("server killed");
                ASSERT_TRUE(server_.Kill());
                QTest::qWait(between(0, 1000));
                ASSERT_TRUE(server_.Start());
                say("server started");
                break;
            case 1:
                say("server frozen for " + std::to_string(lasting) + " ms");
                ASSERT_TRUE(server_.Pause());
                QTest::qWait(lasting);
                ASSERT_TRUE(server_.Resume());
                break;
            case 2:
                say("connections ended by the server");
                EXPECT_TRUE(TerminateForwarders());
                break;
            case 3:
                if (namespaced) {
                    say(Station(0).toStdString() + " cut for " + std::to_string(lasting) + " ms");
                    ASSERT_TRUE(net.Cut(true)) << net.reason().toStdString();
                    QTest::qWait(lasting);
                    ASSERT_TRUE(net.Cut(false)) << net.reason().toStdString();
                }
                break;
            case 4: {
                const int delay = between(20, 200);
                say(Station(0).toStdString() + " delayed by " + std::to_string(delay) +
                    " ms a chunk for " + std::to_string(lasting) + " ms");
                relay.SetDelay(std::chrono::milliseconds(delay));
                QTest::qWait(lasting);
                relay.SetDelay(0ms);
                break;
            }
        }
    }
    say("chaos over");

    // Each station ends once its store holds no run unsent.
    struct Counts {
        int tested = 0;
        int passed = 0;
        int failed = 0;
    };
    std::map<QString, Counts> own;
    ASSERT_TRUE(WaitUntil([&] { return !sending(); }, 200s));
    for (int i = 0; i < kStations; ++i) {
        QProcess& p = *stations_[i];
        QFile log(dir_.filePath(Station(i) + QStringLiteral(".log")));
        log.open(QIODevice::ReadOnly);
        ASSERT_EQ(p.exitStatus(), QProcess::NormalExit) << Station(i).toStdString();
        ASSERT_EQ(p.exitCode(), 0)
            << Station(i).toStdString() << ": " << log.readAll().toStdString();
        const QStringList figures =
            QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
        ASSERT_EQ(figures.size(), 3) << Station(i).toStdString();
        own[Station(i)] = {figures[0].toInt(), figures[1].toInt(), figures[2].toInt()};
    }
    say("every station sent its shift");

    // Every run once, as the station holds it.
    QSqlDatabase db = central();
    int total = 0;
    for (int i = 0; i < kStations; ++i) {
        SCOPED_TRACE(Station(i).toStdString());
        LocalStore store(dir_.filePath(Station(i) + QStringLiteral(".sqlite")));
        ASSERT_TRUE(store.error().isEmpty()) << store.error().toStdString();
        QSqlDatabase local = store.db();
        QStringList ids;
        QSqlQuery runs(local);
        ASSERT_TRUE(runs.exec(QStringLiteral("SELECT run_id FROM runs")));
        while (runs.next()) {
            ids << runs.value(0).toString();
        }
        ASSERT_EQ(ids.size(), kRunsEach);
        total += int(ids.size());
        QSqlQuery counted(db);
        ASSERT_TRUE(counted.exec(QStringLiteral("SELECT run_id, COUNT(*) FROM runs WHERE station "
                                                "= '%1' GROUP BY run_id HAVING COUNT(*) <> 1")
                                     .arg(Station(i))));
        EXPECT_FALSE(counted.next())
            << "run " << counted.value(0).toString().toStdString() << " is on the server "
            << counted.value(1).toInt() << " times";
        EXPECT_EQ(DumpRuns(db, ids).toStdString(), DumpRuns(local, ids).toStdString());
        EXPECT_EQ(PendingRunCount(local), 0);
    }
    EXPECT_EQ(CentralRunCount(), total);

    // The kept figures are those counted from the runs, for the line and for each station.
    EXPECT_EQ(RecordFigures(db), RecordFigures(db, CountedFromTheRuns()));
    ResultsQuery queries(db);
    YieldFigures line;
    std::vector<YieldFigures> perStation;
    QString error;
    ASSERT_TRUE(queries.YieldOfAll({}, line, perStation, error)) << error.toStdString();
    ASSERT_EQ(perStation.size(), size_t(kStations));
    for (const YieldFigures& y : perStation) {
        SCOPED_TRACE(y.Station.toStdString());
        EXPECT_EQ(y.Tested(), own[y.Station].tested);
        EXPECT_EQ(y.Passed, own[y.Station].passed);
        EXPECT_EQ(y.Failed, own[y.Station].failed);
        RunFilter kept;
        kept.Station = y.Station;
        RunFilter counted = CountedFromTheRuns();
        counted.Station = y.Station;
        EXPECT_EQ(RecordFigures(db, kept), RecordFigures(db, counted));
    }

    // Every station's chain holds on the line's store.
    const Ran verify =
        RunProgram(QStringLiteral(TARNWICK_CENTRAL_PATH),
                   {QStringLiteral("--settings"), settingsFile, QStringLiteral("verify")});
    EXPECT_EQ(verify.status, 0) << verify.lines.join('\n').toStdString()
                                << verify.errors.toStdString();

    // The page serves what the command line prints for its shift.
    QProcessEnvironment pageEnv = QProcessEnvironment::systemEnvironment();
    pageEnv.insert(QStringLiteral("PGPASSWORD"), readerPassword);
    line_ = std::make_unique<QProcess>();
    line_->setProcessEnvironment(pageEnv);
    line_->setProcessChannelMode(QProcess::MergedChannels);
    line_->start(QStringLiteral(TARNWICK_LINE_PATH), {QStringLiteral("--settings"), settingsFile});
    static const QRegularExpression serving(QStringLiteral("serving (\\S+) from"));
    QString output;
    QString url;
    ASSERT_TRUE(WaitUntil(
        [&] {
            output += QString::fromUtf8(line_->readAll());
            const auto match = serving.match(output);
            url = match.hasMatch() ? match.captured(1) : QString();
            return !url.isEmpty() || line_->state() == QProcess::NotRunning;
        },
        60s));
    ASSERT_FALSE(url.isEmpty()) << output.toStdString();
    if (!url.endsWith(QLatin1Char('/'))) {
        url += QLatin1Char('/');
    }
    QProcessEnvironment commandEnv = QProcessEnvironment::systemEnvironment();
    commandEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    QStringList pageYield;
    QStringList pagePareto;
    QStringList commandYield;
    QStringList commandPareto;
    const bool same = WaitUntil(
        [&] {
            const QJsonObject page =
                QJsonDocument::fromJson(Fetch(url + QStringLiteral("api/line"))).object();
            const QString shift = page.value(QStringLiteral("shift_start")).toString();
            if (shift.isEmpty()) {
                return false;
            }
            pageYield = PageYield(page);
            pagePareto = PagePareto(page);
            const Ran yield = RunProgram(QStringLiteral(TARNWICK_RESULTS_PATH),
                                         {QStringLiteral("--central"), QStringLiteral("yield"),
                                          QStringLiteral("--since"), shift},
                                         commandEnv);
            const Ran pareto = RunProgram(QStringLiteral(TARNWICK_RESULTS_PATH),
                                          {QStringLiteral("--central"), QStringLiteral("pareto"),
                                           QStringLiteral("--since"), shift},
                                          commandEnv);
            commandYield = yield.lines.mid(1);
            commandPareto = pareto.lines;
            return yield.status == 0 && pareto.status == 0 && pageYield == commandYield &&
                   pagePareto == commandPareto;
        },
        60s);
    EXPECT_TRUE(same) << "page:\n"
                      << pageYield.join('\n').toStdString() << '\n'
                      << pagePareto.join('\n').toStdString() << "\ncommand:\n"
                      << commandYield.join('\n').toStdString() << '\n'
                      << commandPareto.join('\n').toStdString();
    EXPECT_EQ(commandYield.size(), kStations + 1);
    EXPECT_EQ(commandYield.last().section(QLatin1Char(' '), 1, 1).toInt(), line.Tested());
}

}  // namespace
