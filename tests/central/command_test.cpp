// The central store's commands and questions: migrate, and list / yield / pareto over a seeded set
// of runs counted by hand.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSettings>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTextStream>
#include <memory>
#include <vector>

#include "central/central_command.h"
#include "central/run_transfer.h"
#include "central_fixture.h"
#include "local_store.h"
#include "results/results_query.h"
#include "results/schema.h"

namespace {

// What one call gave back: the status CentralCommand returned and the text it wrote to each
// stream. The two stay apart because the tests expect results on out and warnings or errors on
// err, and look for the password in both.
struct CommandResult {
    int status;
    QString out;
    QString err;
};

// Adds to the central fixture a way to run a command inside the test process and a seeded set of
// runs whose figures can be worked out on paper.
class CommandTest : public CentralTest {
  protected:
    // Calls CentralCommand directly, with settings that point at the fixture's server and
    // database. The edit runs after these defaults, so it can replace a key, add one or remove
    // one, as the cases without a host do.
    CommandResult Run(const QStringList& args, const std::function<void(QSettings&)>& edit = {}) {
        QSettings settings(dir_.filePath(QStringLiteral("station.ini")), QSettings::IniFormat);
        // Every call in a test uses the same station.ini, so a key that an earlier edit added,
        // such as central/password, would carry over into the next call without this.
        settings.clear();
        settings.setValue(QStringLiteral("central/host"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("central/port"), server_.port());
        settings.setValue(QStringLiteral("central/database"), database_);
        settings.setValue(QStringLiteral("central/user"), QStringLiteral("tarnwick"));
        settings.setValue(QStringLiteral("central/sslmode"), QStringLiteral("disable"));
        // An empty std::function throws when it is called, and both the default argument and
        // several table cases pass one.
        if (edit) {
            edit(settings);
        }
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        const int status = CentralCommand(args, settings, outStream, errStream);
        return {status, out, err};
    }

    // The seeded line: two stations, units retested, one on both stations.
    void Seed() {
        // Runs go into a local store first because SendRun is given only a run id and the two
        // databases: the run has to be in the local one before it can be sent.
        LocalStore store(dir_.filePath(QStringLiteral("seed.sqlite")));
        ASSERT_TRUE(store.error().isEmpty());
        struct Seeded {
            const char* station;
            // Sets the run's place in time: a higher n starts later. The first-run and last-run
            // figures and the order of the list depend on it.
            int n;
            const char* verdict;
            const char* serial;
            QVector<int> bits;
            const char* failingPhase;
        };
        // SN1 fails at 0, then passes at 1 on st-a and at 10 on st-b; SN3 fails twice; SN2 and SN5
        // pass at once; one passing run has no serial. The REFUSED and ABORTED runs count in no
        // yield figure, which leaves 8 of the 10 as tested. A change to any row changes the
        // figures expected further down.
        const Seeded seeded[] = {
            {"st-a", 0, "FAIL", "SN1", {3}, "Write ABC, Read D"},
            {"st-a", 1, "PASS", "SN1", {}, ""},
            {"st-a", 2, "PASS", "SN2", {}, ""},
            {"st-a", 3, "FAIL", "SN3", {3, 7}, "Write ABC, Read D"},
            {"st-a", 4, "FAIL", "SN3", {3}, "FIFO check"},
            {"st-a", 5, "REFUSED", "SN4", {}, ""},
            {"st-b", 10, "PASS", "SN1", {}, ""},
            {"st-b", 11, "PASS", "SN5", {}, ""},
            {"st-b", 12, "ABORTED", "SN6", {}, ""},
            {"st-b", 13, "PASS", "", {}, ""},
        };
        QSqlDatabase local = store.db();
        QSqlDatabase db = central();
        for (const Seeded& s : seeded) {
            RunSpec run = MakeRun(QString::fromLatin1(s.station), s.n,
                                  QString::fromLatin1(s.verdict), QString::fromLatin1(s.serial));
            run.suspectBits = s.bits;
            run.failingPhase = QString::fromLatin1(s.failingPhase);
            // A failed ASSERT leaves only Seed, not the test that called it, so the caller has to
            // check HasFatalFailure before it goes on.
            ASSERT_TRUE(store.AddRun(run)) << store.error().toStdString();
            QString error;
            ASSERT_TRUE(SendRun(local, db, run.runId, error)) << error.toStdString();
        }
    }
};

TEST_F(CommandTest, MigrateCreatesTheSchemaOnceAndNeverShowsThePassword) {
    QString error;
    // A second database is needed because the fixture's own already has the schema: Seed stores
    // runs in it without a migrate.
    ASSERT_TRUE(server_.CreateDatabase(database_ + QStringLiteral("_empty"), error));
    const auto fresh = [&](QSettings& s) {
        s.setValue(QStringLiteral("central/database"), database_ + QStringLiteral("_empty"));
        // Ignored, with a warning: the password file supplies the real one.
        s.setValue(QStringLiteral("central/password"), QStringLiteral("not-the-password"));
    };
    const CommandResult first = Run({QStringLiteral("migrate")}, fresh);
    EXPECT_EQ(first.status, 0) << first.err.toStdString();
    // The line break right after the version matters: a migrate that found the schema in place
    // puts "(already)" before it, so this match also proves that the first call did the work.
    EXPECT_TRUE(first.out.startsWith(
        QStringLiteral("central store at schema version %1\n").arg(LatestSchemaVersion())))
        << first.out.toStdString();
    EXPECT_TRUE(
        first.err.contains(QStringLiteral("central/password in the settings file is "
                                          "ignored")));
    const CommandResult again = Run({QStringLiteral("migrate")}, fresh);
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(again.out.contains(QStringLiteral("(already)\n")));
    // The server's real password must appear in neither stream of either call, and the ignored
    // value must not be echoed by the warning about it.
    for (const CommandResult& r : {first, again}) {
        EXPECT_FALSE(r.out.contains(server_.password()) || r.err.contains(server_.password()));
        EXPECT_FALSE(r.err.contains(QStringLiteral("not-the-password")));
    }
}

TEST_F(CommandTest, MigratesStartedAtOnceAllSucceed) {
    // Separate programs, as an administrator's scripts on several machines would start them.
    struct Case {
        const char* what;
        // When true, one migrate runs to its end before the others start, so they all meet a
        // finished schema; when false, they compete to create it.
        bool migratedBefore;
        int programs;
    };
    const Case cases[] = {
        {"fresh, 3 at once", false, 3},
        {"fresh, 8 at once", false, 8},
        {"migrated, 3 at once", true, 3},
        {"migrated, 8 at once", true, 8},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own database, ending in _m0 to _m3, so that the schema made by one
        // case cannot turn a later fresh case into a migrated one.
        const QString database = database_ + QStringLiteral("_m%1").arg(n++);
        QString error;
        ASSERT_TRUE(server_.CreateDatabase(database, error)) << error.toStdString();
        const QString path = dir_.filePath(database + QStringLiteral(".ini"));
        {
            // The inner scope ends the QSettings before any program starts: its destructor writes
            // the file, which the other processes then read.
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("central/host"), QStringLiteral("127.0.0.1"));
            settings.setValue(QStringLiteral("central/port"), server_.port());
            settings.setValue(QStringLiteral("central/database"), database);
            settings.setValue(QStringLiteral("central/user"), QStringLiteral("tarnwick"));
            settings.setValue(QStringLiteral("central/sslmode"), QStringLiteral("disable"));
        }
        const QStringList args = {QStringLiteral("--settings"), path, QStringLiteral("migrate")};
        if (c.migratedBefore) {
            QProcess first;
            first.start(QStringLiteral(TARNWICK_CENTRAL_PATH), args);
            ASSERT_TRUE(first.waitForFinished(120'000));
            ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
        }
        // A QProcess can be neither copied nor moved, so the vector holds pointers.
        std::vector<std::unique_ptr<QProcess>> programs;
        for (int i = 0; i < c.programs; ++i) {
            programs.push_back(std::make_unique<QProcess>());
            // start() does not wait for the program to end, so all of them are under way before
            // the loop below waits for the first.
            programs.back()->start(QStringLiteral(TARNWICK_CENTRAL_PATH), args);
        }
        for (auto& program : programs) {
            ASSERT_TRUE(program->waitForFinished(120'000));
            // The exit code means something only after a normal exit, so a crash is checked for
            // separately.
            EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program->exitCode(), 0) << program->readAllStandardError().toStdString();
        }
    }
}

TEST_F(CommandTest, ClearMessagesWithoutAServer) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // Read before close(), since a server that no longer listens reports port 0. Once closed,
    // nothing listens on this port and a connection to it is refused.
    const int closedPort = probe.serverPort();
    probe.close();
    struct Case {
        const char* what;
        QStringList args;
        std::function<void(QSettings&)> edit;
        int status;
        const char* message;
    };
    // The statuses tell the kinds of failure apart: 2 when no server is configured, 1 when the
    // server cannot be reached or a connection setting is not accepted, 64 for a usage error.
    const Case cases[] = {
        {"no host",
         {QStringLiteral("yield")},
         [](QSettings& s) { s.remove(QStringLiteral("central/host")); },
         2,
         "no central server configured"},
        {"refused",
         {QStringLiteral("migrate")},
         [&](QSettings& s) { s.setValue(QStringLiteral("central/port"), closedPort); },
         1,
         "cannot reach the central store tarnwick@127.0.0.1:"},
        {"sslmode with options",
         {QStringLiteral("list")},
         [](QSettings& s) {
             // Starts with a valid mode but carries a second connection option after a space. The
             // value has to match a mode as a whole, so it is refused.
             s.setValue(QStringLiteral("central/sslmode"), QStringLiteral("disable host=evil"));
         },
         1,
         "central/sslmode must be one of"},
        // Usage errors: 64, found before any server is asked (also without one configured).
        {"unknown command", {QStringLiteral("drop")}, {}, 64, "unknown central command drop"},
        {"option without its value",
         {QStringLiteral("list"), QStringLiteral("--limit")},
         {},
         64,
         "Missing value after '--limit'"},
        {"option of another command",
         {QStringLiteral("yield"), QStringLiteral("--serial"), QStringLiteral("S1")},
         [](QSettings& s) { s.remove(QStringLiteral("central/host")); },
         64,
         "Unknown option 'serial'"},
        {"time that is no ISO 8601",
         {QStringLiteral("pareto"), QStringLiteral("--since"), QStringLiteral("2026/12/16")},
         {},
         64,
         "--since: '2026/12/16' is not an ISO 8601 date or time"},
        {"unknown verdict",
         {QStringLiteral("list"), QStringLiteral("--verdict"), QStringLiteral("BOGUS")},
         {},
         64,
         "--verdict: 'BOGUS' is not a verdict"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandResult r = Run(c.args, c.edit);
        EXPECT_EQ(r.status, c.status);
        // Only a part of the message is compared; the refused case, for one, stops at the colon
        // because the port after it differs from run to run.
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.message))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(server_.password()));
    }
}

TEST_F(CommandTest, YieldParetoAndListEqualACountByHand) {
    Seed();
    if (HasFatalFailure()) {
        return;
    }
    ResultsQuery queries(central());
    QString error;
    YieldFigures line;
    std::vector<YieldFigures> stations;
    ASSERT_TRUE(queries.Yield({}, line, error)) << error.toStdString();
    ASSERT_TRUE(queries.YieldByStation({}, stations, error)) << error.toStdString();
    struct Expected {
        QString station;
        int tested, passed, failed, units, first, last;
    };
    // For the whole line the units are SN1, SN2, SN3, SN5 and the run without a serial. SN2, SN5
    // and that run passed first time, which makes 3; SN1 passed on its last run, which makes 4.
    // Units do not add up over stations: SN1 counts once at st-a and once at st-b, so 3 and 3 give
    // 5.
    const Expected expected[] = {
        // The run without a serial is a unit of its own.
        {QString(), 8, 5, 3, 5, 3, 4},
        {QStringLiteral("st-a"), 5, 2, 3, 3, 1, 2},
        {QStringLiteral("st-b"), 3, 3, 0, 3, 3, 3},
    };
    // Has to stop the test on a mismatch, because the next line takes the addresses of both
    // elements.
    ASSERT_EQ(stations.size(), 2);
    const YieldFigures* got[] = {&line, &stations[0], &stations[1]};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].station.toStdString());
        EXPECT_EQ(got[i]->Station, expected[i].station);
        EXPECT_EQ(got[i]->Tested(), expected[i].tested);
        EXPECT_EQ(got[i]->Passed, expected[i].passed);
        EXPECT_EQ(got[i]->Failed, expected[i].failed);
        EXPECT_EQ(got[i]->Units, expected[i].units);
        EXPECT_EQ(got[i]->PassedFirstRun, expected[i].first);
        EXPECT_EQ(got[i]->PassedLastRun, expected[i].last);
    }

    ParetoFigures figures;
    ASSERT_TRUE(queries.Pareto({}, figures, error)) << error.toStdString();
    const auto& phases = figures.Phases;
    const auto& lines = figures.Lines;
    ASSERT_EQ(phases.size(), 2);
    EXPECT_EQ(phases[0].Name, QStringLiteral("Write ABC, Read D"));
    EXPECT_EQ(phases[0].Count, 2);
    EXPECT_EQ(phases[1].Name, QStringLiteral("FIFO check"));
    EXPECT_EQ(phases[1].Count, 1);
    ASSERT_EQ(lines.size(), 2);
    // Bit 3 is suspect in runs 0, 3 and 4, bit 7 only in run 3. A run with several suspect bits
    // counts once for each, so the counts here add up to 4 from 3 failed runs.
    EXPECT_EQ(lines[0].Name, QStringLiteral("port A line 3 (bit 3) stuck high"));
    EXPECT_EQ(lines[0].Count, 3);
    EXPECT_EQ(lines[1].Name, QStringLiteral("port A line 7 (bit 7) stuck high"));
    EXPECT_EQ(lines[1].Count, 1);

    // Through the command, as an engineer asks it.
    const CommandResult yield = Run({QStringLiteral("yield")});
    ASSERT_EQ(yield.status, 0) << yield.err.toStdString();
    const QStringList rows = yield.out.trimmed().split(QLatin1Char('\n'));
    // A heading, one row for each station and the total for the line.
    ASSERT_EQ(rows.size(), 4);
    // The percentages are shares of units, not of runs: 1 of 3 units passed first time and 2 of 3
    // on the last run. simplified() reduces the column padding to single spaces.
    EXPECT_EQ(rows[1].simplified(), QStringLiteral("st-a 5 2 3 3 33.3% 66.7%"));
    EXPECT_EQ(rows[2].simplified(), QStringLiteral("st-b 3 3 0 3 100.0% 100.0%"));
    EXPECT_EQ(rows[3].simplified(), QStringLiteral("line 8 5 3 5 60.0% 80.0%"));

    const CommandResult pareto =
        Run({QStringLiteral("pareto"), QStringLiteral("--station"), QStringLiteral("st-b")});
    // Station st-b has no failed run, so both headings are printed with nothing under them.
    EXPECT_EQ(pareto.out, QStringLiteral("failing phases\nsuspect lines\n"));

    const CommandResult list =
        Run({QStringLiteral("list"), QStringLiteral("--station"), QStringLiteral("st-b")});
    const QStringList listed = list.out.trimmed().split(QLatin1Char('\n'));
    // The list, unlike the yield, includes the ABORTED run, so st-b has 4 rows. They come newest
    // first: run 13, whose missing serial is shown as a dash, leads and run 10 is last.
    ASSERT_EQ(listed.size(), 4) << list.out.toStdString();
    EXPECT_TRUE(listed[0].contains(QStringLiteral("  st-b  -  PASS  ")));
    EXPECT_TRUE(listed[3].contains(QStringLiteral("  st-b  SN1  PASS  ")));
    // The verdict is given in lower case on purpose: it must still match the stored FAIL, and both
    // SN3 runs must come back.
    const CommandResult bySerial =
        Run({QStringLiteral("list"), QStringLiteral("--serial"), QStringLiteral("SN3"),
             QStringLiteral("--verdict"), QStringLiteral("fail")});
    EXPECT_EQ(bySerial.out.trimmed().split(QLatin1Char('\n')).size(), 2)
        << bySerial.out.toStdString();
    // Outside input is bound, never spliced into the SQL.
    const CommandResult hostile =
        Run({QStringLiteral("list"), QStringLiteral("--serial"), QStringLiteral("x' OR '1'='1")});
    EXPECT_EQ(hostile.status, 0);
    // No serial equals this text, so nothing is listed, and an empty result is still a success.
    // Had the quote ended the SQL string, the OR would have matched every run.
    EXPECT_EQ(hostile.out, QString());
}

}  // namespace
