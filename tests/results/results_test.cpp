// The run record: what the recorder writes for real runs, what the queries count, and a store
// that cannot be written.
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

#include "app/main_form.h"
#include "bench_fixture.h"
#include "device/loaded_library.h"
#include "engine/run_driver.h"
#include "family/product_family.h"
#include "history/history_launcher.h"
#include "history/history_window.h"
#include "log/memo.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "results/results_export.h"
#include "results/results_query.h"
#include "results/run_columns.h"
#include "results/run_recorder.h"
#include "results/schema.h"
#include "results/store.h"
#include "seed.h"

namespace {

// Upper bound shared by WaitFor and the recorder's Flush calls. It is a limit and not a pause:
// both go on as soon as their condition holds, so a long bound costs time only when a test is
// failing.
constexpr auto Generous = std::chrono::seconds(30);

// Handles the window's events until `done` holds, for at most a generous bound.
template <typename Done>
bool WaitFor(Done done) {
    // The condition is tested before the deadline on each round, so one that already holds returns
    // at once without handling an event, and one that came true during the last round still counts
    // although the time has run out.
    QDeadlineTimer deadline(Generous);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Events have to be handled here rather than slept through: the recorder's problem mark is
        // delivered through the event queue of this same thread, so a plain sleep would wait for a
        // change that could not arrive.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Adds a one-value query to the store fixture, whose open connection `db`, store file `path` and
// temporary folder `dir` the tests below use directly.
class StoreTest : public StoreFixture {
  protected:
    // Gives the first column of the first row. A statement that fails is reported as a non-fatal
    // failure and the test goes on; with no row the result is an invalid QVariant, which reads as
    // 0 or as an empty string. An expected 0 or empty string would therefore not tell "no row"
    // from a real value.
    QVariant Scalar(const QString& statement) {
        QSqlQuery query(db);
        EXPECT_TRUE(query.exec(statement)) << statement.toStdString();
        return query.next() ? query.value(0) : QVariant();
    }
};

// Three units over a shift, counted by hand:
//   A: FAIL, then PASS            -> not first-pass, passed at the end
//   B: PASS                       -> first-pass
//   C: FAIL, FAIL                 -> failed at the end
//   D: REFUSED, then PASS         -> the refusal is no test: first-pass
//   E: ABORTED only               -> not tested
//   (no serial): PASS, FAIL       -> two units of their own
// Runs 10: passed 4 (r02 r03 r07 r09), failed 4 (r01 r04 r05 r10), refused 1, aborted 1.
// Units tested 6 (A B C D and the two without a serial); passed on the first run: B D r09 = 3;
// passed on the last run: A B D r09 = 4.
TEST_F(StoreTest, YieldAndParetoEqualACountByHand) {
    // Each entry gives the run's id, serial, verdict, start time, phases with their verdicts, and
    // diagnosed lines as bit number and fault. Runs that name no station belong to bench-1, which
    // is why r11 has to name bench-2 to fall outside the shift.
    const std::vector<SeedRun> runs = {
        {"r01",
         "A",
         "FAIL",
         "2026-12-16T06:00:00.000Z",
         {{"Basic Config", "PASS"}, {"Write ABC, Read D", "FAIL"}, {"Write D, Read ABC", "FAIL"}},
         {{3, "stuck high"}}},
        {"r02", "B", "PASS", "2026-12-16T06:01:00.000Z", {{"Basic Config", "PASS"}}, {}},
        {"r03", "A", "PASS", "2026-12-16T06:02:00.000Z", {{"Basic Config", "PASS"}}, {}},
        {"r04",
         "C",
         "FAIL",
         "2026-12-16T06:03:00.000Z",
         {{"Basic Config", "PASS"}, {"Write ABC, Read D", "FAIL"}},
         {{3, "stuck high"}, {17, "open"}}},
        {"r05",
         "C",
         "FAIL",
         "2026-12-16T06:04:00.000Z",
         {{"Basic Config", "FAIL"}},
         {{3, "stuck high"}}},
        {"r06", "D", "REFUSED", "2026-12-16T06:05:00.000Z", {}, {}},
        {"r07", "D", "PASS", "2026-12-16T06:06:00.000Z", {{"Basic Config", "PASS"}}, {}},
        {"r08", "E", "ABORTED", "2026-12-16T06:07:00.000Z", {{"Basic Config", "PASS"}}, {}},
        {"r09", "", "PASS", "2026-12-16T06:08:00.000Z", {{"Basic Config", "PASS"}}, {}},
        {"r10",
         "",
         "FAIL",
         "2026-12-16T06:09:00.000Z",
         {{"Basic Config", "PASS"}, {"Fast DIO test 2", "FAIL"}},
         {}},
        // Another station, and before the shift.
        {"r11",
         "F",
         "FAIL",
         "2026-12-16T06:10:00.000Z",
         {{"Basic Config", "FAIL"}},
         {{5, "open"}},
         QStringLiteral("bench-2")},
        {"r12", "G", "FAIL", "2026-12-15T22:00:00.000Z", {{"Basic Config", "FAIL"}}, {{5, "open"}}},
    };
    for (const SeedRun& run : runs) {
        // A fatal assertion inside a helper leaves only that helper. The wrapper makes the test
        // itself stop, so the counts below are never compared against a half-seeded store.
        ASSERT_NO_FATAL_FAILURE(Seed(db, run));
    }
    ResultsQuery query(db);
    QString error;
    RunFilter shift;
    // Station and start time each exclude one run of the twelve: r11 belongs to bench-2, and r12
    // started at 22:00 on the day before. Both failed, so a filter that let either in would raise
    // the failures from 4 to 5.
    shift.Station = QStringLiteral("bench-1");
    shift.Since = QStringLiteral("2026-12-16");

    YieldFigures y;
    ASSERT_TRUE(query.Yield(shift, y, error)) << error.toStdString();
    EXPECT_EQ(y.Runs, 10);
    EXPECT_EQ(y.Passed, 4);
    EXPECT_EQ(y.Failed, 4);
    EXPECT_EQ(y.Refused, 1);
    EXPECT_EQ(y.Aborted, 1);
    EXPECT_EQ(y.Units, 6);
    EXPECT_EQ(y.PassedFirstRun, 3);
    EXPECT_EQ(y.PassedLastRun, 4);
    // The divisor is the units tested and not the runs: 3 units passed on their first run out of 6
    // units, so 0.5. Dividing by the 10 runs would give 0.3.
    EXPECT_DOUBLE_EQ(y.FirstPassYield(), 0.5);

    ParetoFigures p;
    ASSERT_TRUE(query.Pareto(shift, p, error)) << error.toStdString();
    // Four different phases failed within the shift: "Write ABC, Read D" in r01 and r04, and once
    // each "Write D, Read ABC" in r01, "Basic Config" in r05 and "Fast DIO test 2" in r10. The
    // failed "Basic Config" of r11 and r12 would make it 3 if the filter were ignored.
    ASSERT_EQ(p.Phases.size(), 4u);
    EXPECT_EQ(p.Phases[0].Name, QStringLiteral("Write ABC, Read D"));
    EXPECT_EQ(p.Phases[0].Count, 2);
    // The three phases after the first tie at 1, so only their counts are checked here and their
    // order among themselves is left open.
    for (size_t i = 1; i < p.Phases.size(); ++i) {
        EXPECT_EQ(p.Phases[i].Count, 1) << p.Phases[i].Name.toStdString();
    }
    // Bit 3 stuck high was seeded in r01, r04 and r05, which makes 3; bit 17 open only in r04,
    // which makes 1. Bit 5 belongs to r11 and r12 and must not appear as a third entry.
    ASSERT_EQ(p.Lines.size(), 2u);
    EXPECT_EQ(p.Lines[0].Name, QStringLiteral("port A line 3 (bit 3) stuck high"));
    EXPECT_EQ(p.Lines[0].Count, 3);
    EXPECT_EQ(p.Lines[1].Count, 1);

    // Every station's Pareto in one grouped pass equals the question about that station alone,
    // over a time (counted over the runs) and over all time (the kept counts).
    for (const QString& since : {QStringLiteral("2026-12-16"), QString()}) {
        RunFilter all;
        all.Since = since;
        std::map<QString, ParetoFigures> byStation;
        ASSERT_TRUE(query.ParetoByStation(all, byStation, error)) << error.toStdString();
        // Both stations have runs in both passes of the loop. With the date, r12 is left out but
        // bench-1 keeps its ten other runs; without it, r12 joins bench-1 and no further station
        // appears.
        EXPECT_EQ(byStation.size(), 2u) << since.toStdString();
        for (const QString& station : {QStringLiteral("bench-1"), QStringLiteral("bench-2")}) {
            // Copies the filter so that the time bound stays the same and the station is the only
            // difference between the two questions.
            RunFilter one = all;
            one.Station = station;
            ParetoFigures alone;
            ASSERT_TRUE(query.Pareto(one, alone, error)) << error.toStdString();
            const ParetoFigures& grouped = byStation[station];
            // Reduces a list to its name and count pairs in order, so the comparison covers the
            // ranking too. Over all time r12 brings "Basic Config" of bench-1 to 2, level with
            // "Write ABC, Read D", so the grouped and the single query must also break ties the
            // same way.
            const auto entries = [](const std::vector<ParetoEntry>& list) {
                std::vector<std::pair<QString, int>> out;
                for (const ParetoEntry& e : list) {
                    out.emplace_back(e.Name, e.Count);
                }
                return out;
            };
            // Indexing the map above creates an empty entry for a station the grouped query left
            // out. Requiring phases from the single query keeps the comparison below from passing
            // on two empty lists.
            EXPECT_FALSE(alone.Phases.empty()) << station.toStdString();
            EXPECT_EQ(entries(grouped.Phases), entries(alone.Phases))
                << station.toStdString() << " since " << since.toStdString();
            EXPECT_EQ(entries(grouped.Lines), entries(alone.Lines))
                << station.toStdString() << " since " << since.toStdString();
        }
    }

    std::vector<RunSummary> list;
    RunFilter bySerial;
    bySerial.Serial = QStringLiteral("A");
    // The 0 puts no cap on the list, since both runs of unit A are expected back. No station or
    // time is set either, so the serial alone selects.
    ASSERT_TRUE(query.List(bySerial, 0, list, error));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].RunId, QStringLiteral("r03"));  // newest first

    ShiftCounts counts;
    ASSERT_TRUE(
        query.Shift(QStringLiteral("bench-1"), QStringLiteral("2026-12-16"), counts, error));
    // Only runs that reached a verdict count as tested: 4 passed and 4 failed make 8 of the
    // shift's 10 runs, without the refused r06 and the aborted r08.
    EXPECT_EQ(counts.Figures.Tested(), 8);
    EXPECT_EQ(counts.Figures.Passed, 4);
    EXPECT_EQ(counts.Figures.Failed, 4);
    EXPECT_DOUBLE_EQ(counts.Figures.FirstPassYield(), 0.5);
    // The latest verdicts are the runs that ended: no refusal, no aborted run.
    ASSERT_EQ(counts.Last.size(), 8u);
    EXPECT_EQ(counts.Last[0].Verdict, QStringLiteral("FAIL"));  // r10
    // Going back in time the runs are r10, r09, r08, r07. The aborted r08 is skipped, which puts
    // r07 at index 2; had it been counted, this entry would show unit E.
    EXPECT_EQ(counts.Last[2].Serial, QStringLiteral("D"));      // r07, after r09
    EXPECT_EQ(counts.Figures.Units, 6);
    EXPECT_EQ(counts.Figures.PassedFirstRun, 3);

    // A filter value is data, never SQL.
    RunFilter hostile;
    // Pasted into the statement text, the quote would end the string and the OR would be true for
    // each row, listing the whole store. Bound as a value, it is merely a serial that no run has.
    hostile.Serial = QStringLiteral("A' OR '1'='1");
    ASSERT_TRUE(query.List(hostile, 0, list, error));
    // The vector still held the two runs of unit A from the earlier call, so this also requires
    // List to replace what it is given rather than append to it.
    EXPECT_TRUE(list.empty());
}

// Exports the same two runs in three formats. r1 has one passed and one failed phase; r2 was
// refused before any phase ran and must still show up in each format, although it has no phases to
// list.
TEST_F(StoreTest, ExportsOneTestCasePerPhase) {
    ASSERT_NO_FATAL_FAILURE(Seed(db, {"r1",
                                      "S1",
                                      "FAIL",
                                      "2026-12-16T06:00:00.000Z",
                                      {{"Basic Config", "PASS"}, {"Write ABC, Read D", "FAIL"}},
                                      {}}));
    // The serial holds a comma and double quotes, the characters that need quoting in a CSV field.
    ASSERT_NO_FATAL_FAILURE(
        Seed(db, {"r2", "S2, \"x\"", "REFUSED", "2026-12-16T06:01:00.000Z", {}, {}}));
    QString error;
    std::vector<RunRecord> runs;
    for (const char* id : {"r1", "r2"}) {
        auto run = ResultsQuery(db).Run(QString::fromLatin1(id), error);
        ASSERT_TRUE(run) << error.toStdString();
        runs.push_back(*run);
    }
    const QString junit = RunsAsJunit(runs);
    EXPECT_EQ(junit.count(QStringLiteral("<testcase")), 3);  // two phases, one phaseless run
    // One failure is r1's failed phase, the other the refused r2, whose single test case stands
    // for the whole run. A refusal therefore does not look like a pass to a reader of the report.
    EXPECT_EQ(junit.count(QStringLiteral("<failure")), 2);
    EXPECT_TRUE(junit.contains(QStringLiteral("name=\"Write ABC, Read D\"")));

    const auto json = nlohmann::json::parse(RunsAsJson(runs).toStdString());
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0]["phases"].size(), 2u);
    EXPECT_EQ(json[1]["verdict"], "REFUSED");

    // Splitting on CRLF also checks the line ending: with bare newlines the whole text would be
    // one part. The empty part after the last ending is skipped, which leaves the header and two
    // runs, 3 in all.
    const QStringList csv = RunsAsCsv(runs).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(csv.size(), 3);
    // A field with a comma or a quote is enclosed in quotes and its inner quotes are doubled, so
    // S2, "x" is written as "S2, ""x""". The last of the three closing quotes ends the field.
    EXPECT_TRUE(csv[2].startsWith(QStringLiteral("r2,\"S2, \"\"x\"\"\",REFUSED")));
}

// The command line over a seeded store: what each command prints, and its exit status.
TEST_F(StoreTest, CommandLineListsShowsCountsAndExports) {
    ASSERT_NO_FATAL_FAILURE(Seed(db, {"aaaa1111",
                                      "S1",
                                      "FAIL",
                                      "2026-12-16T06:00:00.000Z",
                                      {{"Basic Config", "PASS"}, {"Write ABC, Read D", "FAIL"}},
                                      {{3, "stuck high"}}}));
    ASSERT_NO_FATAL_FAILURE(Seed(
        db,
        {"bbbb2222", "S1", "PASS", "2026-12-16T06:01:00.000Z", {{"Basic Config", "PASS"}}, {}}));
    ASSERT_NO_FATAL_FAILURE(
        Seed(db, {"cccc3333", "S2", "ABORTED", "2026-12-16T06:02:00.000Z", {}, {}}));
    // One command line with its expected exit status. The statuses used are 0 for an answer, 1
    // when the run asked for is not in the store, and 64 for a command line that cannot be
    // understood.
    struct Case {
        QStringList args;
        int status;
        QStringList wanted;  // lines or parts of the output, in order
        // The default lets a case leave this out; only the time-filter cases need to prove that a
        // run was left out.
        QStringList absent = {};
    };
    // Unit S1 failed and then passed, so it counts as one unit with first-pass yield 0/1 and final
    // yield 1/1, while S2 was only aborted and is no unit tested. In the time cases 08:01+02:00 is
    // 06:01 UTC: bbbb2222 started exactly then and is listed by --since but left out by --until,
    // so the lower bound includes its moment and the upper one does not.
    const std::vector<Case> cases = {
        {{"list", "--serial", "S1"}, 0, {"PASS", "S1", "bbbb2222", "FAIL", "S1", "aaaa1111"}},
        {{"list", "--verdict", "aborted"}, 0, {"ABORTED", "S2", "cccc3333"}},
        {{"show", "aaaa"},
         0,
         {"Verdict   FAIL", "Serial    S1", "Write ABC, Read D", "FAIL",
          "port A line 3 (bit 3) stuck high, board under test", "Overall: FAIL"}},
        {{"show", "zzzz"}, 1, {}},
        {{"yield"},
         0,
         {"runs 3", "passed 1", "failed 1", "aborted 1", "units tested 1",
          "first-pass yield 0.0% (0/1)", "final yield 100.0% (1/1)"}},
        {{"pareto"}, 0, {"1  Write ABC, Read D", "1  port A line 3 (bit 3) stuck high"}},
        {{"export", "--format", "junit", "--serial", "S1"},
         0,
         {"<testsuites>", "name=\"Basic Config\"", "<failure"}},
        {{"export", "--format", "xml"}, 64, {}},
        {{"frobnicate"}, 64, {}},
        // Times with an offset are converted; --until is before that moment.
        {{"list", "--since", "2026-12-16T08:01+02:00"}, 0, {"cccc3333", "bbbb2222"}, {"aaaa1111"}},
        {{"list", "--until", "2026-12-16T06:01Z"}, 0, {"aaaa1111"}, {"bbbb2222", "cccc3333"}},
        {{"list", "--since", "2026-12-16 06:01", "--until", "2026-12-16T06:02"},
         0,
         {"bbbb2222"},
         {"aaaa1111", "cccc3333"}},
        {{"list", "--since", "2026/12/16"}, 64, {}},
        {{"list", "--since", "yesterday"}, 64, {}},
        {{"yield", "--until", "2026-12-16T25:00"}, 64, {}},
        {{"list", "--verdict", "BOGUS"}, 64, {}},
        {{"list", "--limit"}, 64, {}},
        {{"--version"}, 0, {"tarnwick-results "}},
    };
    for (const Case& c : cases) {
        QProcess process;
        // The store is named on the command line, so the program started here reads the seeded
        // file and not the one configured for the machine. The fixture's own connection to the
        // same file stays open meanwhile.
        process.start(QStringLiteral(TARNWICK_RESULTS_PATH),
                      QStringList{QStringLiteral("--results"), path} + c.args);
        ASSERT_TRUE(process.waitForFinished(120'000));
        const QString output = QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_EQ(process.exitCode(), c.status) << c.args.join(' ').toStdString();
        // Each part is searched for after the end of the one before, which checks the order as
        // well as the presence. The second "S1" of the first case must therefore come after "FAIL"
        // and cannot be met by the "S1" of the first row.
        qsizetype from = 0;
        for (const QString& part : c.wanted) {
            const qsizetype at = output.indexOf(part, from);
            EXPECT_GE(at, 0) << c.args.join(' ').toStdString() << ": no '" << part.toStdString()
                             << "' after offset " << from << " in\n"
                             << output.toStdString();
            // After a miss the offset stays where it was, so the remaining parts are still looked
            // for from the last match and one missing part is reported once instead of failing all
            // that follow.
            from = at < 0 ? from : at + part.size();
        }
        for (const QString& part : c.absent) {
            EXPECT_FALSE(output.contains(part))
                << c.args.join(' ').toStdString() << ": '" << part.toStdString() << "' in\n"
                << output.toStdString();
        }
        // A command line that is refused must be explained in exactly one line on standard error;
        // a usage text of several lines, or silence, fails here.
        if (c.status == 64) {
            const QString err = QString::fromUtf8(process.readAllStandardError());
            EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
        }
    }
}

// --settings FILE stands for the station's settings file wherever tarnwick-results reads one:
// results/path and the [central] group. The station's own file here names another store and an
// unreachable server, so a setting read from the wrong file shows.
TEST_F(StoreTest, SettingsFileGivesTheStoreAndTheCentralServer) {
    ASSERT_NO_FATAL_FAILURE(
        Seed(db, {"dddd4444", "S4", "PASS", "2026-12-16T06:00:00.000Z", {}, {}}));
    const QString config = dir.filePath(QStringLiteral("config"));
    // Only the path is made up here and no store is created at it. The case without --settings can
    // then recognise the station's file by the error that names this path.
    const QString stationStore = dir.filePath(QStringLiteral("station-store.sqlite"));
    {
        // This is where QSettings looks for an organisation's and application's settings on Unix
        // once XDG_CONFIG_HOME points at `config`. The inner scope ends the object, and sync with
        // the status check proves the file is written before a child process reads it.
        QSettings station(config + QStringLiteral("/Tarnwick/tarnwick.conf"), QSettings::IniFormat);
        station.setValue(QStringLiteral("results/path"), stationStore);
        station.setValue(QStringLiteral("central/host"), QStringLiteral("127.0.0.1"));
        station.setValue(QStringLiteral("central/port"), 1);
        station.setValue(QStringLiteral("central/connect_timeout"), 1);
        station.sync();
        ASSERT_EQ(station.status(), QSettings::NoError);
    }
    const QString file = dir.filePath(QStringLiteral("other.ini"));
    {
        // Holds results/path and deliberately no central group. With --central the program must
        // then report that no server is configured; if it fell back to the station's file it would
        // find a host there and try to connect instead.
        QSettings other(file, QSettings::IniFormat);
        other.setValue(QStringLiteral("results/path"), path);
        other.sync();
        ASSERT_EQ(other.status(), QSettings::NoError);
    }
    const QString missing = dir.filePath(QStringLiteral("none.ini"));
    struct Case {
        const char* what;
        QStringList args;
        int status;
        QString wanted;  // in standard output, or in standard error when the status is not 0
    };
    // The option has to work before the command, after it, and joined with '='. Status 2 marks the
    // missing central server, 1 the missing store, and 64 a settings file that is absent or not
    // named.
    const std::vector<Case> cases = {
        {"before the command", {"--settings", file, "list"}, 0, "dddd4444"},
        {"after the command", {"list", "--settings", file}, 0, "dddd4444"},
        {"joined with '='", {"--settings=" + file, "yield"}, 0, "runs 1"},
        {"the central group",
         {"--settings", file, "--central", "yield"},
         2,
         "no central server configured: set central/host (and central/port, central/database, "
         "central/user, central/sslmode) in " +
             file},
        {"without it, the station's file", {"list"}, 1, "no results store at " + stationStore},
        {"a file that is not there",
         {"--settings", missing, "list"},
         64,
         "no settings file at " + missing},
        {"no file name", {"list", "--settings"}, 64, "option --settings needs a file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable is set only in the child's environment, so this test process and the tests
        // after it keep their own settings folder.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TARNWICK_RESULTS_PATH), c.args);
        ASSERT_TRUE(process.waitForFinished(120'000));
        EXPECT_EQ(process.exitCode(), c.status);
        // The stream is picked by the status expected, not the one received. When a command fails
        // unexpectedly, the text shown here is its standard output, and the exit status check
        // above is what tells of the failure.
        const QString output = QString::fromUtf8(c.status == 0 ? process.readAllStandardOutput()
                                                               : process.readAllStandardError());
        EXPECT_TRUE(output.contains(c.wanted)) << output.toStdString();
    }
    // The case without --settings looked for a store at this path. Asking for a list must not
    // create one, or a wrong path would later look like an empty store instead of an error.
    EXPECT_FALSE(QFileInfo::exists(stationStore));
}

// Every column of a run in the store is in the record's one list of them, so each is written by
// name and reaches the line unless the list keeps it on the station; a name that is no column is
// refused where it is written.
TEST_F(StoreTest, TheRunsColumnsAreTheRecordsOneListOfThem) {
    QSqlQuery columns(db);
    // Asks SQLite for the columns the table really has in the opened store, so a column added to
    // the table but not to the list fails the comparison below.
    ASSERT_TRUE(columns.exec(QStringLiteral("SELECT name FROM pragma_table_info('runs')")));
    QStringList stored;
    while (columns.next()) {
        stored << columns.value(0).toString();
    }
    QStringList listed;
    for (const RunColumn& column : RunColumns()) {
        listed << QString::fromLatin1(column.Name);
    }
    // The order in the list need not be that of the table, so both are sorted first. Comparing
    // whole lists rather than looking names up catches a name missing on either side and also one
    // listed twice.
    stored.sort();
    listed.sort();
    EXPECT_EQ(stored, listed);
    EXPECT_FALSE(RunColumnsOnTheLine().contains(QStringLiteral("owner_pid")));

    QString statement;
    QVariantList bound;
    QString error;
    // The column names go into the text of the statement in the order given, while the values
    // become placeholders and are handed back in `bound`.
    EXPECT_TRUE(InsertRunStatement({{QStringLiteral("run_id"), QStringLiteral("r")},
                                    {QStringLiteral("verdict"), QStringLiteral("PASS")}},
                                   statement, bound, error));
    EXPECT_EQ(statement, QStringLiteral("INSERT INTO runs (run_id, verdict) VALUES (?, ?)"));
    // A name is written into the SQL and cannot be bound, so an unknown one is refused before any
    // statement is run. The error must contain the name, since a slip of one letter such as
    // "verdicts" is hard to spot otherwise.
    EXPECT_FALSE(InsertRunStatement({{QStringLiteral("verdicts"), QStringLiteral("PASS")}},
                                    statement, bound, error));
    EXPECT_TRUE(error.contains(QStringLiteral("verdicts"))) << error.toStdString();
    // Both names are valid here, but a column given twice is refused as well: there would be two
    // values for one place.
    EXPECT_FALSE(InsertRunStatement({{QStringLiteral("serial"), QStringLiteral("A")},
                                     {QStringLiteral("serial"), QStringLiteral("B")}},
                                    statement, bound, error));
}

// Opens the same store file twice more: first as it was left, when the run and its phase must
// still be there, then with a schema version higher than this program knows, when opening must
// fail with a reason.
TEST_F(StoreTest, MigrationKeepsDataAndRefusesANewerStore) {
    ASSERT_NO_FATAL_FAILURE(Seed(
        db, {"old", "S1", "PASS", "2026-12-16T06:00:00.000Z", {{"Basic Config", "PASS"}}, {}}));
    // Called by hand to let go of the fixture's connection before `db` is opened anew. The test
    // framework calls it once more after the test body.
    TearDown();
    QString error;
    db = OpenStore(QStringLiteral("test-reader"), path, 1000, error);
    ASSERT_TRUE(db.isValid()) << error.toStdString();
    EXPECT_EQ(StoredSchemaVersion(db), LatestSchemaVersion());
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM phases WHERE run_id = 'old'")).toInt(),
              1);

    // Version 99 lies above the latest version known here, so the store looks as if a later
    // program had written it. Opening it must be refused, since this program cannot know what such
    // a schema means.
    QSqlQuery(db).exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (99)"));
    TearDown();
    db = OpenStore(QStringLiteral("test-reader"), path, 1000, error);
    EXPECT_FALSE(db.isValid());
    EXPECT_TRUE(error.contains(QStringLiteral("newer"))) << error.toStdString();
}

TEST_F(StoreTest, RunsLeftRunningByThisStationAreClosedAsAbortedWithTheirPhases) {
    // Stands for a run whose program died: the verdict is still RUNNING although two phases had
    // been stored.
    SeedRun mine{"dead",
                 "S1",
                 "RUNNING",
                 "2026-12-16T06:00:00.000Z",
                 {{"Basic Config", "PASS"}, {"Write ABC, Read D", "PASS"}},
                 {}};
    // A copy that differs only in id and station, so a different outcome for the two can only come
    // from the station.
    SeedRun other = mine;
    other.Id = QStringLiteral("elsewhere");
    other.Station = QStringLiteral("bench-2");
    ASSERT_NO_FATAL_FAILURE(Seed(db, mine));
    ASSERT_NO_FATAL_FAILURE(Seed(db, other));
    {
        // No run is started on this recorder: closing what was left running is part of its own
        // start. Flush waits until that work is committed, and the scope ends the recorder before
        // the store is read.
        RunRecorder recorder(
            {path, QStringLiteral("bench-1"), QStringLiteral("0.1.0"), QStringLiteral("lib")});
        ASSERT_TRUE(recorder.Flush(Generous));
    }
    EXPECT_EQ(Scalar(QStringLiteral("SELECT verdict FROM runs WHERE run_id = 'dead'")).toString(),
              QStringLiteral("ABORTED"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM phases WHERE run_id = 'dead'")).toInt(),
              2);
    // Another station's RUNNING row may belong to a run still in progress there, so a recorder may
    // close only the rows of its own station.
    EXPECT_EQ(
        Scalar(QStringLiteral("SELECT verdict FROM runs WHERE run_id = 'elsewhere'")).toString(),
        QStringLiteral("RUNNING"));
}

// Real runs on the bench, recorded.
class RecorderTest : public StationTest {
  protected:
    // Prepares only the path of the store. Each test calls Start itself and Record after it,
    // because Record attaches to the form; this leaves room for a run without a recorder first, to
    // compare with.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("results.sqlite"));
    }
    // The order matters. The form's event list holds a plain pointer to the recorder, so it is
    // removed there before it is destroyed, and both happen while the form still exists. The
    // reader is closed and its last handle dropped before the connection is removed, as Qt
    // requires of a connection that is no longer in use.
    void TearDown() override {
        if (recorder) {
            form->Events().Remove(recorder.get());
            recorder.reset();
        }
        StationTest::TearDown();
        if (reader.isValid()) {
            reader.close();
        }
        reader = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("recorder-test"));
    }
    // Attaches a new recorder to the form's run events, so only runs made after this call are
    // recorded. The path is a parameter because some tests pass one that cannot be opened. The
    // fixed serial lets the tests recognise the value in the record.
    void Record(const QString& storePath) {
        recorder = std::make_unique<RunRecorder>(
            RunRecorder::Options{storePath, QStringLiteral("bench-1"), ProgramVersion(),
                                 QString::fromStdString(LoadedDeviceLibrary())});
        form->Events().Add(recorder.get());
        form->SerialSource = [] { return std::string("SN-42"); };
    }
    void RunFull() {
        TestButtonClick(form->TestNewButton);
        Pump();
    }
    // The run's own lines: a stream worker the run's end cancelled may post its cancellation line
    // after the verdict, in any run, recorded or not.
    std::vector<std::string> RunLines() const {
        std::vector<std::string> lines;
        for (const auto& line : ResultLines()) {
            if (line.rfind("Error 995 ", 0) != 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Opens the connection on first use and keeps it for the rest of the test. A test can thus
    // record, or block the store, before any reader exists.
    QSqlDatabase& Reader() {
        if (!reader.isValid()) {
            QString error;
            reader = OpenStore(QStringLiteral("recorder-test"), path, 1000, error);
            EXPECT_TRUE(reader.isValid()) << error.toStdString();
        }
        return reader;
    }
    // Lists the runs of the store without filter or cap, newest first, so index 0 is the run made
    // last.
    std::vector<RunSummary> Runs() {
        std::vector<RunSummary> runs;
        QString error;
        EXPECT_TRUE(ResultsQuery(Reader()).List({}, 0, runs, error)) << error.toStdString();
        return runs;
    }

    // Declared before the recorder and the reader and so destroyed after them: the folder is
    // deleted only when nothing in this class uses a file in it any more.
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<RunRecorder> recorder;
    QSqlDatabase reader;
};

TEST_F(RecorderTest, RecordsAFullRunPhaseByPhaseAndARefusal) {
    Start();
    SetClockSpeed(50);
    // Picks the first test of the list and adds it to the run. It comes back below as the planned
    // test "0" and as the phase "Fast DIO test 0".
    form->TestsList->setCurrentRow(0);
    form->AddButtonClick(form->AddButton);
    Record(path);
    RunFull();
    ASSERT_EQ(form->Banner(), BannerState::Pass);
    // Taken before the second run writes lines of its own; it is compared later with the log the
    // store kept for the first run.
    const auto resultLog = RunLines();
    // A bench without boards makes the next run end in a refusal, so the store gets one run of
    // each kind.
    LoadBench("empty");
    Poll();
    RunFull();
    // Recording goes on beside the run, so the store may be read only after Flush confirms that
    // what was handed over is committed.
    ASSERT_TRUE(recorder->Flush(Generous));

    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].Verdict, QStringLiteral("REFUSED"));
    EXPECT_EQ(runs[0].Reason, QStringLiteral("No reference board found."));
    EXPECT_EQ(runs[0].Serial, QStringLiteral("SN-42"));
    QString error;
    // Eight characters of the id are enough to look a run up; the full id is used for the refused
    // run further down.
    const auto run = ResultsQuery(Reader()).Run(runs[1].RunId.left(8), error);
    ASSERT_TRUE(run) << error.toStdString();
    EXPECT_EQ(run->Summary.Verdict, QStringLiteral("PASS"));
    EXPECT_EQ(run->Summary.Serial, QStringLiteral("SN-42"));
    EXPECT_EQ(run->PlannedTests, QStringLiteral("0"));
    // The REFERENCE board as the run read it at its start.
    EXPECT_TRUE(run->RefIdentified);
    ASSERT_TRUE(run->RefProductCode.has_value());
    EXPECT_TRUE(InFamily(static_cast<uint32_t>(*run->RefProductCode)));
    EXPECT_TRUE(run->UutProductCode.has_value());
    EXPECT_TRUE(run->DeviceLibrary.endsWith(QStringLiteral(".so")))
        << run->DeviceLibrary.toStdString();
    std::vector<std::string> recorded;
    // Leaves out the same cancellation lines as RunLines, so that both sides are filtered alike.
    // Splitting text that ends in a newline gives an empty last part, "a\nb\n" becoming "a", "b"
    // and "", and that part is dropped before the comparison.
    for (const QString& line : run->ResultLog.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("Error 995 "))) {
            recorded.push_back(line.toStdString());
        }
    }
    recorded.pop_back();  // after the last line's end
    EXPECT_EQ(recorded, resultLog);
    // Both runs' logs are kept compressed, the plain columns left empty.
    QSqlQuery compressed(Reader());
    // Counts only rows that meet all four conditions, so a result of 2 proves it for the full run
    // and for the refused one, whose log is a single line.
    ASSERT_TRUE(compressed.exec(
        QStringLiteral("SELECT COUNT(*) FROM runs WHERE result_log = '' AND detail_log = '' AND "
                       "length(result_log_compressed) > 0 AND length(detail_log_compressed) > 0")));
    ASSERT_TRUE(compressed.next());
    EXPECT_EQ(compressed.value(0).toInt(), 2);
    const auto refused = ResultsQuery(Reader()).Run(runs[0].RunId, error);
    ASSERT_TRUE(refused) << error.toStdString();
    EXPECT_EQ(refused->ResultLog, QStringLiteral("No reference board found.\n"));
    std::vector<QString> phases;
    for (const PhaseRecord& phase : run->Phases) {
        phases.push_back(phase.Phase);
        EXPECT_EQ(phase.Verdict, QStringLiteral("PASS"));
        // The evidence is JSON that names its phase itself; comparing the two shows that no phase
        // was stored with the evidence of another.
        EXPECT_EQ(nlohmann::json::parse(phase.Evidence.toStdString())["phase"],
                  phase.Phase.toStdString());
    }
    EXPECT_EQ(phases, (std::vector<QString>{"Basic Config", "Write ABC, Read D",
                                            "Write D, Read ABC", "Fast DIO test 0", "FIFO check"}));
}

// A store that cannot be written leaves the run exactly as it is without one; the runs are
// recorded once the store can be written again.
TEST_F(RecorderTest, AStoreThatCannotBeWrittenChangesNothingInTheRun) {
    Start();
    SetClockSpeed(50);
    // Run before any recorder is attached: its lines and banner are the measure for the runs made
    // while the store is blocked.
    RunFull();
    const auto unrecorded = RunLines();
    const BannerState verdict = form->Banner();

    // Another program holds the store's write lock.
    QSqlDatabase blocker;
    {
        QString error;
        blocker = OpenStore(QStringLiteral("blocker"), path, 0, error);
        ASSERT_TRUE(blocker.isValid()) << error.toStdString();
        // SQLite keeps this lock until the transaction ends, so the recorder can commit nothing
        // until the ROLLBACK further down.
        ASSERT_TRUE(QSqlQuery(blocker).exec(QStringLiteral("BEGIN EXCLUSIVE")));
    }
    // Capturing starts before the recorder exists, because it may complain as soon as it first
    // tries the store, before any run is made.
    testing::internal::CaptureStderr();
    Record(path);
    RunFull();
    RunFull();
    // The mark reaches the window through its event queue.
    ASSERT_TRUE(WaitFor([&] { return !recorder->Problem().isEmpty(); }));
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(form->Banner(), verdict);
    EXPECT_EQ(RunLines(), unrecorded);
    // Two runs were made against the blocked store, yet one line is expected: the trouble is
    // reported once and not again for each run or event.
    EXPECT_EQ(std::count(stderrText.begin(), stderrText.end(), '\n'), 1) << stderrText;
    EXPECT_NE(stderrText.find("cannot be written"), std::string::npos) << stderrText;

    ASSERT_TRUE(QSqlQuery(blocker).exec(QStringLiteral("ROLLBACK")));
    blocker.close();
    blocker = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("blocker"));
    // The lock is gone by now. This run is recorded, and the two made while the store was blocked
    // must follow from what the recorder had kept.
    RunFull();
    ASSERT_TRUE(recorder->Flush(Generous));
    ASSERT_TRUE(WaitFor([&] { return recorder->Problem().isEmpty(); }));
    const auto runs = Runs();
    // Two runs made during the block and one after it. The very first run is not among them, since
    // no recorder was attached then.
    ASSERT_EQ(runs.size(), 3u);
    for (const RunSummary& run : runs) {
        EXPECT_EQ(run.Verdict, QStringLiteral("PASS"));
    }
}

// Here the store cannot even be opened, unlike the blocked one before, and it stays that way to
// the end. The result lines and the verdict must be the same as without a recorder, with a single
// complaint on standard error.
TEST_F(RecorderTest, AStoreThatCannotBeOpenedChangesNothingInTheRun) {
    Start();
    SetClockSpeed(50);
    RunFull();
    const auto unrecorded = RunLines();
    // A folder that cannot be made: its parent is a file.
    QFile file(dir.filePath(QStringLiteral("plain-file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    testing::internal::CaptureStderr();
    Record(dir.filePath(QStringLiteral("plain-file/results.sqlite")));
    RunFull();
    ASSERT_TRUE(WaitFor([&] { return !recorder->Problem().isEmpty(); }));
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(RunLines(), unrecorded);
    EXPECT_EQ(form->Banner(), BannerState::Pass);
    EXPECT_EQ(std::count(stderrText.begin(), stderrText.end(), '\n'), 1) << stderrText;
}

// The History button and the store's mark sit where none of the window's designed controls is, at
// the smallest and at a larger window size, and the mark shows while the store cannot be written.
TEST_F(RecorderTest, HistoryButtonAndMarkOverlapNoDesignedControl) {
    Start();
    QFile file(dir.filePath(QStringLiteral("plain-file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    testing::internal::CaptureStderr();
    Record(dir.filePath(QStringLiteral("plain-file/results.sqlite")));
    // The area is worked out anew from the form's present size each time it is asked for, so it
    // follows a resize: at a height of 700 it starts at 670 and is 22 high. The launcher is local
    // and is gone before TearDown destroys the recorder it was given.
    HistoryLauncher launcher(
        form.get(), path,
        [this] { return QRect(8, form->height() - 30, form->Panel1->width() - 16, 22); },
        recorder.get());
    form->show();
    // Measuring starts only once the mark is shown. It appears through the event queue after the
    // failed open, and a hidden mark would say nothing about where it really sits.
    ASSERT_TRUE(WaitFor([&] { return launcher.Mark()->isVisible(); }));
    testing::internal::GetCapturedStderr();
    for (const QSize size : {form->size(), QSize(1200, 700)}) {
        form->resize(size);
        // The resize takes full effect only when its events have been handled; measured earlier,
        // the positions could still be those of the old size.
        Pump();
        for (QWidget* ours :
             {static_cast<QWidget*>(launcher.Button()), static_cast<QWidget*>(launcher.Mark())}) {
            // The widgets have different parents, so each position is converted to the form's
            // coordinates before the rectangles are compared.
            const QRect placed(ours->mapTo(form.get(), QPoint(0, 0)), ours->size());
            EXPECT_TRUE(form->rect().contains(placed));
            // The panels and the instruction text behind the column's controls are background.
            for (QWidget* designed :
                 {static_cast<QWidget*>(form->DetectGroup),
                  static_cast<QWidget*>(form->PassFailLabel), static_cast<QWidget*>(form->Label6),
                  static_cast<QWidget*>(form->TestsList), static_cast<QWidget*>(form->AddButton),
                  static_cast<QWidget*>(form->SubButton), static_cast<QWidget*>(form->Label5),
                  static_cast<QWidget*>(form->RunList), static_cast<QWidget*>(form->TestNewButton),
                  static_cast<QWidget*>(form->TrackBar1), static_cast<QWidget*>(form->Label4),
                  static_cast<QWidget*>(form->Label3), static_cast<QWidget*>(form->TestNumber),
                  static_cast<QWidget*>(form->RunSingleTest),
                  static_cast<QWidget*>(form->ClearRefFIFO),
                  static_cast<QWidget*>(form->ClearUutFIFO),
                  static_cast<QWidget*>(form->ResultMemo), static_cast<QWidget*>(form->Memo1)}) {
                const QRect other(designed->mapTo(form.get(), QPoint(0, 0)), designed->size());
                EXPECT_FALSE(placed.intersects(other)) << designed->metaObject()->className() << " "
                                                       << designed->objectName().toStdString();
            }
        }
    }
}

// Seeds r0 to r4 one minute apart, with serial ODD for r1 and r3 and EVEN for the others. Newest
// first puts r4 on top, sorting upwards by start puts r0 there, and the filter on ODD leaves two
// rows.
TEST_F(StoreTest, HistoryWindowShowsFiltersAndSortsTheRuns) {
    for (int i = 0; i < 5; ++i) {
        ASSERT_NO_FATAL_FAILURE(Seed(db, {QStringLiteral("r%1").arg(i),
                                          i % 2 ? QStringLiteral("ODD") : QStringLiteral("EVEN"),
                                          i == 4 ? QStringLiteral("FAIL") : QStringLiteral("PASS"),
                                          QStringLiteral("2026-12-16T06:0%1:00.000Z").arg(i),
                                          {{"Basic Config", "PASS"}},
                                          {}}));
    }
    HistoryWindow window(path);
    window.show();
    window.Refresh();
    ASSERT_EQ(window.Model()->rowCount(), 5);
    EXPECT_EQ(window.Model()->data(window.Model()->index(0, RunsModel::RunId)).toString(),
              QStringLiteral("r4"));
    window.Table()->sortByColumn(RunsModel::Started, Qt::AscendingOrder);
    EXPECT_EQ(window.Model()->data(window.Model()->index(0, RunsModel::RunId)).toString(),
              QStringLiteral("r0"));
    window.SerialFilter()->setText(QStringLiteral("ODD"));
    // The filter is applied by the Return key, so the text set above is followed by a key press as
    // a user would make it.
    QTest::keyClick(window.SerialFilter(), Qt::Key_Return);
    EXPECT_EQ(window.Model()->rowCount(), 2);
    window.Table()->selectRow(1);
    const auto* resultLog = qobject_cast<QPlainTextEdit*>(window.Tabs()->widget(0));
    ASSERT_NE(resultLog, nullptr);
    EXPECT_EQ(resultLog->toPlainText(), QStringLiteral("Overall: PASS\n"));
    window.Tabs()->setCurrentIndex(4);  // the charts count when first looked at
}

// `show` names who ran the run, its attempt, its profile, its marks and how it counts, the way the
// record holds them; a run the record knows less of says so rather than printing blanks.
TEST_F(StoreTest, ShowNamesTheOperatorTheAttemptTheProfileAndTheMarks) {
    // Four characters repeated 16 times make 64, the length of a SHA-256 digest written in
    // hexadecimal.
    const QString hash = QStringLiteral("ab12").repeated(16);
    ASSERT_NO_FATAL_FAILURE(Seed(db, {"aaaa1111",
                                      "S1",
                                      "FAIL",
                                      "2026-12-16T06:00:00.000Z",
                                      {{"Write ABC, Read D", "FAIL"}},
                                      {{11, "stuck low"}},
                                      "bench-1",
                                      true}));
    // Adds operator, attempt, profile name, version and hash, and the engineering flag to a run
    // already seeded. Run bbbb2222 gets no such call, which is how the output for values the
    // record does not have is reached.
    ASSERT_NO_FATAL_FAILURE(
        Trace(db, "aaaa1111", {"alice", 2, "0x800C line test", 3, hash, false}));
    ASSERT_NO_FATAL_FAILURE(Seed(db, {"bbbb2222",
                                      "S2",
                                      "STATION_FAULT",
                                      "2026-12-16T06:01:00.000Z",
                                      {},
                                      {},
                                      "bench-1",
                                      false,
                                      "REFERENCE board did not answer"}));
    ASSERT_NO_FATAL_FAILURE(
        Seed(db, {"cccc3333", "S3", "PASS", "2026-12-16T06:02:00.000Z", {}, {}}));
    ASSERT_NO_FATAL_FAILURE(Trace(db, "cccc3333", {"bob", 1, "0x800C line test", 3, hash, true}));
    const struct {
        const char* run;
        QStringList lines;
    } cases[] = {
        {"aaaa",
         {"Operator  alice, attempt 2", "Profile   0x800C line test version 3, sha256 " + hash,
          "Counted   counted apart: fixture suspect", "Marks     fixture suspect",
          "  port B line 3 (bit 11) stuck low, board under test"}},
        {"bbbb",
         {"Operator  (none), attempt not known", "Profile   (none)",
          "Counted   no test of the board: station fault", "Marks     none",
          "Station fault  REFERENCE board did not answer"}},
        {"cccc",
         {"Operator  bob, attempt 1", "Counted   counted apart: engineering",
          "Marks     engineering run"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run);
        QProcess process;
        process.start(QStringLiteral(TARNWICK_RESULTS_PATH),
                      {QStringLiteral("--results"), path, QStringLiteral("show"),
                       QString::fromLatin1(c.run)});
        ASSERT_TRUE(process.waitForFinished(120'000));
        EXPECT_EQ(process.exitCode(), 0);
        const QStringList output =
            QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
        // The output has been split into lines, so each expected text must equal a whole line;
        // anything printed after it would fail, which a search in the full text would miss.
        for (const QString& line : c.lines) {
            EXPECT_TRUE(output.contains(line)) << "no line '" << line.toStdString() << "' in\n"
                                               << output.join(QLatin1Char('\n')).toStdString();
        }
    }
}

// The right pane, and what Print and Save act on, is always a run the list shows: a filter, a
// sort or a refresh that leaves the shown run out moves to the first run listed, or to none.
TEST_F(StoreTest, HistoryShowsOnlyARunOfTheListAndPrintsItsTicket) {
    const QString hash = QStringLiteral("ab12").repeated(16);
    ASSERT_NO_FATAL_FAILURE(Seed(
        db, {"pass1", "S1", "PASS", "2026-12-16T06:00:00.000Z", {{"Basic Config", "PASS"}}, {}}));
    ASSERT_NO_FATAL_FAILURE(Seed(db, {"fail1",
                                      "S2",
                                      "FAIL",
                                      "2026-12-16T06:01:00.000Z",
                                      {{"Write ABC, Read D", "FAIL"}},
                                      {{11, "stuck low"}},
                                      "bench-1",
                                      true}));
    // The operator's name consists of characters that HTML treats specially, so any view that took
    // it for markup would show something else. The run carries both marks, fixture suspect from
    // the seed and engineering from here, and is then counted apart as engineering.
    ASSERT_NO_FATAL_FAILURE(Trace(db, "fail1", {"<x>&\"", 2, "0x800C line test", 3, hash, true}));
    HistoryWindow window(path);
    window.show();
    window.Refresh();
    ASSERT_EQ(window.Model()->rowCount(), 2);
    const auto* resultLog = qobject_cast<QPlainTextEdit*>(window.Tabs()->widget(0));
    ASSERT_NE(resultLog, nullptr);
    auto* print = window.findChild<QPushButton*>(QStringLiteral("PrintButton"));
    auto* pdf = window.findChild<QPushButton*>(QStringLiteral("PdfButton"));
    ASSERT_NE(print, nullptr);
    ASSERT_NE(pdf, nullptr);
    // Finds a run's present row by its id, or -1 when it is not listed. Filters and sorts move the
    // rows, so a row number is looked up again after each of them.
    const auto listed = [&window](const QString& id) {
        for (int r = 0; r < window.Model()->rowCount(); ++r) {
            if (window.Model()->data(window.Model()->index(r, RunsModel::RunId)).toString() == id) {
                return r;
            }
        }
        return -1;
    };

    // The list names who ran the run, its attempt, its profile's version and its marks.
    const int failRow = listed(QStringLiteral("fail1"));
    ASSERT_GE(failRow, 0);
    const struct {
        RunsModel::Column column;
        QString text;
    } cells[] = {
        {RunsModel::Operator, QStringLiteral("<x>&\"")},
        {RunsModel::Attempt, QStringLiteral("2")},
        {RunsModel::ProfileVersion, QStringLiteral("3")},
        {RunsModel::Marks, QStringLiteral("engineering run, fixture suspect")},
    };
    for (const auto& cell : cells) {
        EXPECT_EQ(window.Model()->data(window.Model()->index(failRow, cell.column)).toString(),
                  cell.text);
    }
    const int passRow = listed(QStringLiteral("pass1"));
    EXPECT_EQ(window.Model()->data(window.Model()->index(passRow, RunsModel::Marks)).toString(),
              QString());

    // Shows the run that the next filter will remove, so the pane has to move by itself.
    window.Table()->selectRow(passRow);
    ASSERT_EQ(window.ShownRun(), QStringLiteral("pass1"));
    EXPECT_EQ(resultLog->toPlainText(), QStringLiteral("Overall: PASS\n"));

    // Filtered to FAIL, the PASS run is no longer listed: the pane moves to the run that is.
    window.VerdictFilter()->setCurrentIndex(
        window.VerdictFilter()->findData(QStringLiteral("FAIL")));
    ASSERT_EQ(window.Model()->rowCount(), 1);
    EXPECT_EQ(window.ShownRun(), QStringLiteral("fail1"));
    EXPECT_EQ(resultLog->toPlainText(), QStringLiteral("Overall: FAIL\n"));
    EXPECT_TRUE(window.ResultLogTicket().startsWith(QStringLiteral("Run fail1   FAIL")));
    EXPECT_TRUE(print->isEnabled());

    // The ticket names who ran it, the attempt, the profile and the diagnosis in words.
    const QStringList ticket = window.ResultLogTicket().split(QLatin1Char('\n'));
    for (const QString& line :
         {QStringLiteral("Operator <x>&\"   attempt 2"),
          QStringLiteral("Profile 0x800C line test version 3, sha256 ") + hash,
          QStringLiteral("Counted counted apart: engineering"),
          QStringLiteral("Diagnosis: port B line 3 (bit 11) stuck low, board under test"),
          QStringLiteral("Overall: FAIL")}) {
        EXPECT_TRUE(ticket.contains(line)) << "no line '" << line.toStdString() << "' in\n"
                                           << ticket.join(QLatin1Char('\n')).toStdString();
    }
    // And the run's details name all of it.
    const auto* details = window.Tabs()->widget(2)->findChild<QPlainTextEdit*>();
    ASSERT_NE(details, nullptr);
    // Looked for as parts of the text and not as whole lines, unlike the ticket above, so the
    // layout around them is left open.
    for (const char* part : {"Operator <x>&\", attempt 2", "Marks engineering run, fixture suspect",
                             "Counted counted apart: engineering",
                             "port B line 3 (bit 11) stuck low, board under test"}) {
        EXPECT_TRUE(details->toPlainText().contains(QString::fromUtf8(part))) << part;
    }

    // A sort keeps the run shown while it is listed.
    window.VerdictFilter()->setCurrentIndex(0);
    ASSERT_EQ(window.Model()->rowCount(), 2);
    window.Table()->selectRow(listed(QStringLiteral("pass1")));
    // Newest first, pass1 is in row 1; sorted upwards by start it moves to row 0. The selection
    // must follow the run and not the row number, or fail1 would be shown afterwards.
    window.Table()->sortByColumn(RunsModel::Started, Qt::AscendingOrder);
    EXPECT_EQ(window.ShownRun(), QStringLiteral("pass1"));
    EXPECT_EQ(window.Table()->currentIndex().row(), listed(QStringLiteral("pass1")));

    // A filter that lists nothing shows nothing, and nothing can be printed.
    window.SerialFilter()->setText(QStringLiteral("NO-SUCH-SERIAL"));
    QTest::keyClick(window.SerialFilter(), Qt::Key_Return);
    ASSERT_EQ(window.Model()->rowCount(), 0);
    EXPECT_EQ(window.ShownRun(), std::nullopt);
    EXPECT_EQ(resultLog->toPlainText(), QString());
    EXPECT_EQ(window.ResultLogTicket(), QString());
    EXPECT_FALSE(print->isEnabled());
    EXPECT_FALSE(pdf->isEnabled());
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdfPath = dir.filePath(QStringLiteral("ticket.pdf"));
    printer.setOutputFileName(pdfPath);
    // Called directly, past the disabled button. With no run shown it must not even begin to
    // print: starting on the printer would already create the PDF file whose absence is checked
    // next.
    window.PrintResultLog(printer);
    EXPECT_FALSE(QFileInfo::exists(pdfPath));

    // A refresh lists the runs again and shows the first.
    window.SerialFilter()->clear();
    QTest::keyClick(window.SerialFilter(), Qt::Key_Return);
    window.Refresh();
    // Compared with whatever is in the first row rather than with a fixed id, because the order
    // chosen by the earlier sort may still apply.
    EXPECT_EQ(window.ShownRun(),
              window.Model()->data(window.Model()->index(0, RunsModel::RunId)).toString());
}

}  // namespace
