// tarnwick-results --central under a station's login, which the server's row-level security lets
// see only that station's runs: its figures say whose they are and never pass for the line's.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSettings>
#include <QSqlQuery>
#include <QTextStream>
#include <QUuid>

#include "central/central_command.h"
#include "central/run_transfer.h"
#include "central_fixture.h"
#include "local_store.h"

namespace {

// A result of one program run. The status stays -1 unless the program ended by itself, so a check
// for 0 also fails after a crash or a timeout.
struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// Works with two logins on one database: the owner's, which migrates it and sees the line, and a
// station role made for each test. A settings file for each login lets the same program run under
// either.
class StationViewTest : public CentralTest {
  protected:
    // The order matters: the base fixture comes first because the settings files use its
    // directory, server port and database; the schema must exist before runs are sent; and CREATE
    // ROLE ... IN ROLE fails unless tarnwick_station already exists.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CentralTest::SetUp());
        // Roles belong to the whole PostgreSQL server, not to one database, so a random name keeps
        // tests from colliding. It is "st_" plus 12 hex digits, 15 characters, in lower case
        // because PostgreSQL folds the unquoted name in CREATE ROLE to lower case, and it must
        // still equal the station in the runs.
        station_ =
            QStringLiteral("st_") + QUuid::createUuid().toString(QUuid::Id128).left(12).toLower();
        password_ = QUuid::createUuid().toString(QUuid::Id128);
        ownerSettings_ = WriteSettings(QStringLiteral("owner.ini"), QStringLiteral("tarnwick"));
        stationSettings_ = WriteSettings(QStringLiteral("station.ini"), station_);
        {
            QSettings owner(ownerSettings_, QSettings::IniFormat);
            QString out;
            QString err;
            QTextStream outStream(&out);
            QTextStream errStream(&err);
            ASSERT_EQ(CentralCommand({QStringLiteral("migrate")}, owner, outStream, errStream), 0)
                << err.toStdString();
        }
        QSqlQuery create(central());
        // The names are made here of [a-z0-9_]; a role's name and password cannot be bound.
        ASSERT_TRUE(create.exec(
            QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE tarnwick_station")
                .arg(station_, password_)));
        ASSERT_NO_FATAL_FAILURE(Seed());
    }
    void TearDown() override {
        // DROP ROLE fails while the role still holds privileges, so DROP OWNED takes them away
        // first. Both need the central connection and so precede the base TearDown. Their results
        // are ignored: after a failed SetUp the role may not exist.
        QSqlQuery(central()).exec(QStringLiteral("DROP OWNED BY %1").arg(station_));
        QSqlQuery(central()).exec(QStringLiteral("DROP ROLE %1").arg(station_));
        CentralTest::TearDown();
    }

    QString WriteSettings(const QString& name, const QString& user) const {
        const QString path = dir_.filePath(name);
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("central/host"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("central/port"), server_.port());
        settings.setValue(QStringLiteral("central/database"), database_);
        settings.setValue(QStringLiteral("central/user"), user);
        settings.setValue(QStringLiteral("central/sslmode"), QStringLiteral("disable"));
        // Puts the values on disk before the path is handed to a separate process.
        settings.sync();
        return path;
    }

    // This station's runs and another's, with a unit tested on both.
    void Seed() {
        LocalStore store(dir_.filePath(QStringLiteral("seed.sqlite")));
        ASSERT_TRUE(store.error().isEmpty());
        struct Seeded {
            QString station;
            int n;
            const char* verdict;
            const char* serial;
        };
        const QString other = QStringLiteral("st_other");
        // SN1 fails and then passes on this station and fails on the other, so a figure that mixed
        // the stations would count that unit differently. This station has four runs, the other
        // three.
        const Seeded seeded[] = {
            {station_, 0, "FAIL", "SN1"}, {station_, 1, "PASS", "SN1"},
            {station_, 2, "PASS", "SN2"}, {station_, 3, "FAIL", "SN3"},
            {other, 10, "PASS", "SN4"},   {other, 11, "FAIL", "SN1"},
            {other, 12, "PASS", "SN5"},
        };
        QSqlDatabase local = store.db();
        QSqlDatabase db = central();
        for (const Seeded& s : seeded) {
            RunSpec run = MakeRun(s.station, s.n, QString::fromLatin1(s.verdict),
                                  QString::fromLatin1(s.serial));
            // SendRun gets only the run's id and the two connections, so the run must be in the
            // local store before it is sent.
            ASSERT_TRUE(store.AddRun(run)) << store.error().toStdString();
            QString error;
            ASSERT_TRUE(SendRun(local, db, run.runId, error)) << error.toStdString();
        }
    }

    // tarnwick-results --central under the login of `settings`; the station's password only in
    // the program's environment, as libpq takes it.
    Outcome Results(const QString& settings, const QStringList& args) const {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (settings == stationSettings_) {
            env.insert(QStringLiteral("PGPASSWORD"), password_);
        }
        process.setProcessEnvironment(env);
        process.start(
            QStringLiteral(TARNWICK_RESULTS_PATH),
            QStringList{QStringLiteral("--settings"), settings, QStringLiteral("--central")} +
                args);
        // The limit is two minutes. The wait is also false when the program could not start, which
        // gives the same outcome. After a kill, the second wait lets the process end before its
        // QProcess is destroyed.
        if (!process.waitForFinished(120'000)) {
            process.kill();
            process.waitForFinished();
            return {-1, QString(), QStringLiteral("did not end")};
        }
        // An exit code means something only after a normal exit; a crash becomes -1.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Compares the whole first field, up to the first space. The note, which starts with "login",
    // is therefore not taken for a station's row although it contains the station's name.
    static QStringList RowsOf(const QString& out, const QString& name) {
        QStringList rows;
        for (const QString& line : out.split(QLatin1Char('\n'))) {
            if (line.section(QLatin1Char(' '), 0, 0) == name) {
                rows << line;
            }
        }
        return rows;
    }

    // Both the role's login name and the station written in its seeded runs.
    QString station_;
    QString password_;
    QString ownerSettings_;
    QString stationSettings_;
};

TEST_F(StationViewTest, AStationsLoginSeesItsOwnFiguresNamedAsItsOwn) {
    const QString note = QStringLiteral("login %1 sees only station %1's runs").arg(station_);
    // The owner sees the line: its row, and this station's row as the station must see it.
    const Outcome line = Results(ownerSettings_, {QStringLiteral("yield")});
    ASSERT_EQ(line.status, 0) << line.err.toStdString();
    ASSERT_EQ(RowsOf(line.out, QStringLiteral("line")).size(), 1) << line.out.toStdString();
    const QStringList own = RowsOf(line.out, station_);
    // Without this check, two empty lists would compare equal below and the test would pass with
    // no row at all.
    ASSERT_EQ(own.size(), 1) << line.out.toStdString();
    EXPECT_FALSE(line.out.contains(note));

    // Both passes are held to the same row, taken without --since, so the date must not cut off
    // any seeded run.
    for (const QStringList& since : {QStringList(), QStringList{"--since", "2026-12-01"}}) {
        SCOPED_TRACE(since.join(' ').toStdString());
        const Outcome yield = Results(stationSettings_, QStringList{"yield"} + since);
        ASSERT_EQ(yield.status, 0) << yield.err.toStdString();
        EXPECT_TRUE(yield.out.startsWith(note)) << yield.out.toStdString();
        EXPECT_TRUE(RowsOf(yield.out, QStringLiteral("line")).isEmpty()) << yield.out.toStdString();
        // Compares the row as text, so the station must get exactly the figures and layout the
        // owner gets for it.
        EXPECT_EQ(RowsOf(yield.out, station_), own) << yield.out.toStdString();
        EXPECT_TRUE(RowsOf(yield.out, QStringLiteral("st_other")).isEmpty());
    }

    const Outcome pareto = Results(stationSettings_, {QStringLiteral("pareto")});
    ASSERT_EQ(pareto.status, 0) << pareto.err.toStdString();
    EXPECT_TRUE(pareto.out.startsWith(note)) << pareto.out.toStdString();
    const Outcome ownerPareto = Results(ownerSettings_, {QStringLiteral("pareto")});
    ASSERT_EQ(ownerPareto.status, 0) << ownerPareto.err.toStdString();
    EXPECT_FALSE(ownerPareto.out.contains(note));

    const Outcome list = Results(stationSettings_, {QStringLiteral("list")});
    ASSERT_EQ(list.status, 0) << list.err.toStdString();
    // One line for each of the station's four seeded runs. The other station's three would make it
    // seven, and a heading or note would also break the count.
    EXPECT_EQ(list.out.count(QLatin1Char('\n')), 4) << list.out.toStdString();
    EXPECT_FALSE(list.out.contains(QStringLiteral("st_other")));
}

}  // namespace
