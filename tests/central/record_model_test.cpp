// The record model over both stores: the same seeded runs in a station's SQLite store and in the
// line's PostgreSQL store give the same list, yield, Pareto and exports, and the figures a count
// by hand gives. Also the schema's migration on PostgreSQL: two first starts at once, and a schema
// newer than the program refused by every reader and writer.
#include <gtest/gtest.h>

#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTextStream>
#include <QTime>
#include <QUuid>
#include <functional>
#include <iterator>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "central/central_command.h"
#include "central_fixture.h"
#include "results/results_export.h"
#include "results/results_query.h"
#include "results/schema.h"
#include "results/store.h"
#include "tests/results/seed.h"

namespace {

// Two stations. Counted by hand (tested runs are PASS, or FAIL without fixture suspicion):
//   A: FAIL r01, PASS r02 (st-a), FAIL r12 (st-b)    line: first FAIL, last FAIL
//   B: INTERRUPTED r03 (its failed phase counts nowhere), PASS r04
//   C: STATION_FAULT r05 (its phase and line count nowhere), FAIL r06
//   D: FAIL r08 under fixture suspicion (not a test), PASS r09
//   E: ABORTED r10;  F: REFUSED r11;  H: RUNNING r16
//   G: PASS r13 and FAIL r14 started at the same moment: the run id orders them
//   no serial: PASS r07, FAIL r15: two units of their own
const std::vector<SeedRun>& seededRuns() {
    // The list is built once, on the first call, and each caller gets a reference to the same
    // runs. Both stores are seeded from it, so a difference between their answers comes from the
    // stores and not from the input.
    static const std::vector<SeedRun> runs = [] {
        const QString a = QStringLiteral("st-a");
        const QString b = QStringLiteral("st-b");
        // Each entry gives the run id, the serial (empty for a run without one), the verdict, the
        // start, the phases with their verdicts, the suspect lines as bit and fault, and the
        // station. The figures expected further down were counted from these entries: changing,
        // adding or removing one means counting them all again.
        std::vector<SeedRun> r = {
            {"r01",
             "A",
             "FAIL",
             "2026-12-16T06:00:00.000Z",
             {{"Basic Config", "PASS"}, {"Write ABC, Read D", "FAIL"}},
             {{3, "stuck high"}},
             a},
            {"r02", "A", "PASS", "2026-12-16T06:01:00.000Z", {{"Basic Config", "PASS"}}, {}, a},
            {"r03",
             "B",
             "INTERRUPTED",
             "2026-12-16T06:02:00.000Z",
             {{"Write ABC, Read D", "FAIL"}},
             {{5, "open"}},
             a},
            {"r04", "B", "PASS", "2026-12-16T06:03:00.000Z", {{"Basic Config", "PASS"}}, {}, a},
            {"r05",
             "C",
             "STATION_FAULT",
             "2026-12-16T06:04:00.000Z",
             {{"Basic Config", "FAIL"}},
             {{19, "open"}},
             a},
            {"r06",
             "C",
             "FAIL",
             "2026-12-16T06:05:00.000Z",
             {{"Write D, Read ABC", "FAIL"}},
             {{19, "stuck low"}},
             a},
            {"r07", "", "PASS", "2026-12-16T06:06:00.000Z", {}, {}, a},
            {"r08",
             "D",
             "FAIL",
             "2026-12-16T06:07:00.000Z",
             {{"Write ABC, Read D", "FAIL"}},
             {{3, "stuck high"}},
             a},
            {"r09", "D", "PASS", "2026-12-16T06:08:00.000Z", {}, {}, a},
            {"r10", "E", "ABORTED", "2026-12-16T06:09:00.000Z", {{"FIFO check", "FAIL"}}, {}, a},
            {"r11", "F", "REFUSED", "2026-12-16T06:10:00.000Z", {}, {}, a},
            {"r12",
             "A",
             "FAIL",
             "2026-12-16T06:11:00.000Z",
             {{"FIFO check", "FAIL"}},
             {{3, "stuck high"}},
             b},
            {"r13", "G", "PASS", "2026-12-16T06:00:00.000Z", {}, {}, b},
            {"r14",
             "G",
             "FAIL",
             "2026-12-16T06:00:00.000Z",
             {{"Write ABC, Read D", "FAIL"}},
             {},
             b},
            {"r15", "", "FAIL", "2026-12-16T06:12:00.000Z", {{"Basic Config", "FAIL"}}, {}, b},
            {"r16", "H", "RUNNING", "2026-12-16T06:13:00.000Z", {}, {}, b},
        };
        // These two marks are set by position: r[4] is r05 and r[7] is r08. An entry put in before
        // them would move the marks to other runs without any compile error, so add new runs at
        // the end or adjust the indexes.
        r[4].StationFault = QStringLiteral("the REFERENCE board failed its own check");
        r[7].FixtureSuspect = true;
        return r;
    }();
    return runs;
}

// Engineering runs are not part of this text; keptFigures appends them itself. The figures of a
// whole line have an empty station, so their text starts with ": runs", which is how the expected
// texts of the count by hand begin.
QString yieldText(const YieldFigures& y) {
    return QStringLiteral(
               "%1: runs %2 passed %3 failed %4 suspect %5 refused %6 aborted %7 "
               "interrupted %8 station %9 running %10 units %11 first %12 last %13")
        .arg(y.Station)
        .arg(y.Runs)
        .arg(y.Passed)
        .arg(y.Failed)
        .arg(y.FixtureSuspect)
        .arg(y.Refused)
        .arg(y.Aborted)
        .arg(y.Interrupted)
        .arg(y.StationFaults)
        .arg(y.Running)
        .arg(y.Units)
        .arg(y.PassedFirstRun)
        .arg(y.PassedLastRun);
}

// Every answer of the model to one filter, as text to compare.
QString answers(QSqlDatabase db, const RunFilter& filter) {
    // A failed question gives a text holding " failed: " in place of the answers. The colon
    // matters: the yield's own text has " failed 5", so a caller can search for " failed: " and
    // find only errors. Without that search two stores failing in the same way would compare as
    // equal.
    ResultsQuery query(db);
    QString error;
    QString text;
    QTextStream out(&text);
    std::vector<RunSummary> runs;
    // The limit 0 asks for every run the filter lets through. The order of the answer is part of
    // the text, so two stores that sort differently are told apart here.
    if (!query.List(filter, 0, runs, error)) {
        return QStringLiteral("list failed: ") + error;
    }
    for (const RunSummary& r : runs) {
        out << "list " << r.RunId << ' ' << r.StartedAt << ' ' << r.Station << ' ' << r.Serial
            << ' ' << r.Verdict << ' ' << r.FixtureSuspect << ' ' << r.StationFault << '\n';
    }
    YieldFigures line;
    std::vector<YieldFigures> stations;
    if (!query.Yield(filter, line, error) || !query.YieldByStation(filter, stations, error)) {
        return QStringLiteral("yield failed: ") + error;
    }
    out << yieldText(line) << '\n';
    for (const YieldFigures& y : stations) {
        out << yieldText(y) << '\n';
    }
    ParetoFigures pareto;
    if (!query.Pareto(filter, pareto, error)) {
        return QStringLiteral("pareto failed: ") + error;
    }
    for (const ParetoEntry& e : pareto.Phases) {
        out << "phase " << e.Count << ' ' << e.Name << '\n';
    }
    for (const ParetoEntry& e : pareto.Lines) {
        out << "line " << e.Count << ' ' << e.Name << '\n';
    }
    std::vector<RunRecord> records;
    // The list is walked from its end, so the exports hold the runs in the reverse of the list's
    // order. Each run is read again by its id, since the exports need the whole record with its
    // phases and suspect lines and the list gives only summaries.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        auto run = query.Run(it->RunId, error);
        if (!run) {
            return QStringLiteral("run failed: ") + error;
        }
        records.push_back(std::move(*run));
    }
    // The three exports are compared as their final text. Any difference between the stores in a
    // value's type or format, such as a number read back as text, shows here if it reaches an
    // export.
    out << RunsAsJson(records) << RunsAsCsv(records) << RunsAsJunit(records);
    return text;
}

// The yield (the line's and each station's, engineering runs among them) and the Pareto for
// `filter`, as text to compare.
QString keptFigures(QSqlDatabase db, const RunFilter& filter) {
    // Unlike answers(), this asks only for the figures that can come either from kept counts or
    // from the runs themselves, and adds the engineering runs to each line of text. It starts a
    // failure's text with the same " failed: " wording for its callers to search.
    ResultsQuery query(db);
    QString error;
    YieldFigures line;
    std::vector<YieldFigures> stations;
    if (!query.Yield(filter, line, error) || !query.YieldByStation(filter, stations, error)) {
        return QStringLiteral("yield failed: ") + error;
    }
    QString text = yieldText(line) + QStringLiteral(" engineering %1").arg(line.Engineering);
    for (const YieldFigures& y : stations) {
        text +=
            QLatin1Char('\n') + yieldText(y) + QStringLiteral(" engineering %1").arg(y.Engineering);
    }
    ParetoFigures pareto;
    if (!query.Pareto(filter, pareto, error)) {
        return QStringLiteral("pareto failed: ") + error;
    }
    for (const ParetoEntry& e : pareto.Phases) {
        text += QStringLiteral("\nphase %1 %2").arg(e.Count).arg(e.Name);
    }
    for (const ParetoEntry& e : pareto.Lines) {
        text += QStringLiteral("\nline %1 %2").arg(e.Count).arg(e.Name);
    }
    return text;
}

// The questions the kept figures answer.
const std::vector<RunFilter>& keptQuestions() {
    // None of these filters may carry a Since or an Until. The callers make the counted twin of
    // each question by adding a time, so a filter that already had one would compare the counted
    // answer with itself and prove nothing about the kept figures.
    static const std::vector<RunFilter> filters = {
        RunFilter{},
        RunFilter{.Station = QStringLiteral("st-a")},
        RunFilter{.Serial = QStringLiteral("A")},
        RunFilter{.Serial = QStringLiteral("B")},
        RunFilter{.Serial = QStringLiteral("G")},
        RunFilter{.Verdict = QStringLiteral("FAIL")},
        RunFilter{.Verdict = QStringLiteral("PASS"), .Station = QStringLiteral("st-a")}};
    return filters;
}

// The kept figures of `db` equal those counted over its runs (a time in the question counts
// them), for every question above.
void ExpectKeptEqualCounted(QSqlDatabase db) {
    for (const RunFilter& kept : keptQuestions()) {
        RunFilter counted = kept;
        // The date lies before every run the tests write, so it shuts out no run. Its one effect
        // is that the question now has a time in it and is answered from the runs, which makes the
        // two answers comparable.
        counted.Since = QStringLiteral("0000-01-01");
        const QString figures = keptFigures(db, kept);
        // Checked before the comparison because two failures with the same message would be equal
        // texts.
        EXPECT_FALSE(figures.contains(QStringLiteral(" failed: "))) << figures.toStdString();
        EXPECT_EQ(figures.toStdString(), keptFigures(db, counted).toStdString());
    }
}

class RecordModelTest : public CentralTest {
  protected:
    // Each test starts with the same runs in a fresh local store and in the test's central
    // database. A test that changes the runs therefore changes them for itself alone and has to
    // apply the change to both stores if it goes on comparing them.
    void SetUp() override {
        CentralTest::SetUp();
        // A fatal assertion returns only from the function it stands in. If the base fixture's
        // SetUp failed, control would still come back here, and the seeding would go on without a
        // working central database.
        if (HasFatalFailure()) {
            return;
        }
        QString error;
        local_ =
            OpenStore(localName_, dir_.filePath(QStringLiteral("station.sqlite")), 5000, error);
        ASSERT_TRUE(local_.isValid()) << error.toStdString();
        QSqlDatabase line = central();
        for (const SeedRun& run : seededRuns()) {
            // Seed's own fatal assertions end only Seed, so the macro is what stops SetUp at the
            // first run that could not be written. Otherwise the tests would run on a partly
            // filled store and fail far from the cause.
            ASSERT_NO_FATAL_FAILURE(Seed(local_, run));
            ASSERT_NO_FATAL_FAILURE(Seed(line, run));
        }
    }
    void TearDown() override {
        // The order matters. Qt complains, and leaves queries unusable, when a connection is
        // removed while a QSqlDatabase still refers to it, so the member is emptied first. The
        // connection is then fetched by name, with false so that it is not opened again, closed
        // and removed. The base fixture's teardown comes last.
        local_ = QSqlDatabase();
        QSqlDatabase::database(localName_, false).close();
        QSqlDatabase::removeDatabase(localName_);
        CentralTest::TearDown();
    }

    // Qt keeps its connections in one table for the whole process, under their names. SetUp and
    // TearDown must use the same name, and the other connections a test opens need names of their
    // own, as a second one added under this name would replace it.
    const QString localName_ = QStringLiteral("record-model-local");
    QSqlDatabase local_;
};

TEST_F(RecordModelTest, BothStoresGiveTheSameAnswers) {
    struct Case {
        const char* what;
        RunFilter filter;
    };
    // The filters reach the parts of a question where two databases may differ: the letter case of
    // a verdict, times given only to the minute at which r06 starts, and a serial with quotes in
    // it. Only the equality of the two answers is asserted here; the right numbers are the concern
    // of the next test.
    const Case cases[] = {
        {"everything", {}},
        {"one station", {.Station = QStringLiteral("st-a")}},
        {"one serial", {.Serial = QStringLiteral("A")}},
        {"a verdict", {.Verdict = QStringLiteral("fail")}},
        {"since a time", {.Since = QStringLiteral("2026-12-16T06:05")}},
        {"until a time", {.Until = QStringLiteral("2026-12-16T06:05")}},
        {"nothing matches", {.Serial = QStringLiteral("x' OR '1'='1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString sqlite = answers(local_, c.filter);
        const QString postgres = answers(central(), c.filter);
        EXPECT_FALSE(sqlite.contains(QStringLiteral(" failed: "))) << sqlite.toStdString();
        EXPECT_EQ(sqlite.toStdString(), postgres.toStdString());
    }
}

TEST_F(RecordModelTest, FiguresEqualACountByHand) {
    // The line's 16 runs are 5 passed, 5 failed and one each of the six other kinds. Its 7 units
    // are A, B, C, D, G and the two runs without a serial. B, D, G and r07 passed their first run,
    // but G's last is the failed r14, which leaves 3. The stations' units add up to 5 + 3 = 8, not
    // 7, because A was tested at both; and A's last run is a pass at st-a but a failure for the
    // line.
    const QString expected[] = {
        QStringLiteral(": runs 16 passed 5 failed 5 suspect 1 refused 1 aborted 1 interrupted 1 "
                       "station 1 running 1 units 7 first 4 last 3"),
        QStringLiteral("st-a: runs 11 passed 4 failed 2 suspect 1 refused 1 aborted 1 "
                       "interrupted 1 station 1 running 0 units 5 first 3 last 4"),
        QStringLiteral("st-b: runs 5 passed 1 failed 3 suspect 0 refused 0 aborted 0 "
                       "interrupted 0 station 0 running 1 units 3 first 1 last 0"),
    };
    // The same expected values serve both stores, so an error the two have in common, which a
    // comparison of one with the other cannot show, fails here.
    for (QSqlDatabase db : {local_, central()}) {
        SCOPED_TRACE(db.driverName().toStdString());
        ResultsQuery query(db);
        QString error;
        YieldFigures line;
        std::vector<YieldFigures> stations;
        ASSERT_TRUE(query.Yield({}, line, error)) << error.toStdString();
        ASSERT_TRUE(query.YieldByStation({}, stations, error)) << error.toStdString();
        // A fatal check, because the lines below index the vector. It also fixes that stations
        // without runs are not in the breakdown; the indexes further expect st-a before st-b.
        ASSERT_EQ(stations.size(), 2u);
        EXPECT_EQ(yieldText(line), expected[0]);
        EXPECT_EQ(yieldText(stations[0]), expected[1]);
        EXPECT_EQ(yieldText(stations[1]), expected[2]);
        // One station asked alone gives what the breakdown gives.
        YieldFigures one;
        ASSERT_TRUE(query.Yield({.Station = QStringLiteral("st-b")}, one, error));
        EXPECT_EQ(yieldText(one), expected[2]);

        ParetoFigures pareto;
        ASSERT_TRUE(query.Pareto({}, pareto, error)) << error.toStdString();
        std::vector<std::pair<int, QString>> phases;
        for (const ParetoEntry& e : pareto.Phases) {
            phases.emplace_back(e.Count, e.Name);
        }
        // "Write ABC, Read D" failed in r01, r03, r08 and r14, but r03 was interrupted and r08 is
        // under fixture suspicion, which leaves 2. In the same way r05's station fault and r10's
        // abort add nothing to "Basic Config" and "FIFO check". Phases with equal counts are
        // expected in the order of their names.
        const std::vector<std::pair<int, QString>> expectedPhases = {
            {2, QStringLiteral("Write ABC, Read D")},
            {1, QStringLiteral("Basic Config")},
            {1, QStringLiteral("FIFO check")},
            {1, QStringLiteral("Write D, Read ABC")},
        };
        EXPECT_EQ(phases, expectedPhases);
        std::vector<std::pair<int, QString>> lines;
        for (const ParetoEntry& e : pareto.Lines) {
            lines.emplace_back(e.Count, e.Name);
        }
        const std::vector<std::pair<int, QString>> expectedLines = {
            {2, QStringLiteral("port A line 3 (bit 3) stuck high")},
            {1, QStringLiteral("port C line 3 (bit 19) stuck low")},
        };
        EXPECT_EQ(lines, expectedLines);

        ShiftCounts shift;
        // The shift starts at the minute of r05, so A's and B's runs lie before it. The units are
        // then C, D and the run without a serial, and of these D and r07 passed at their first
        // tested run.
        ASSERT_TRUE(
            query.Shift(QStringLiteral("st-a"), QStringLiteral("2026-12-16T06:04"), shift, error));
        EXPECT_EQ(shift.Figures.Tested(), 3);  // r06, r07, r09
        EXPECT_EQ(shift.Figures.Units, 3);
        EXPECT_EQ(shift.Figures.PassedFirstRun, 2);
        // The recent runs are a wider choice than the tested ones: from the newest they are r09,
        // r08, r07, r06 and r05. So the suspect failure r08 and the station fault r05 appear here
        // although neither counts in the figures above.
        std::vector<QString> verdicts;
        for (const ShiftCounts::Recent& recent : shift.Last) {
            verdicts.push_back(recent.Verdict);
        }
        // Newest first; the refusal and the aborted run are left out.
        const std::vector<QString> expectedVerdicts = {
            QStringLiteral("PASS"), QStringLiteral("FAIL"), QStringLiteral("PASS"),
            QStringLiteral("FAIL"), QStringLiteral("STATION_FAULT")};
        EXPECT_EQ(verdicts, expectedVerdicts);
    }
}

// One line for each run, in the order given, so that comparing two texts compares the order and
// the number of runs too. The five strings go into one arg() call, which fills their places
// together; a percent sign inside a value is then not taken for a place still to be filled.
QString runsText(const std::vector<RunSummary>& runs) {
    QString text;
    for (const RunSummary& r : runs) {
        text += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                    .arg(r.RunId, r.StartedAt, r.Station, r.Serial, r.Verdict)
                    .arg(r.ProfileVersion);
    }
    return text;
}

// The questions a line asks of many stations or times at once answer, on both stores, what the
// question for each station or time answers. A third station's runs start at the same moment as
// others (the run id orders them) and a station named without runs has none; the longest list
// of names is more than one question holds.
TEST_F(RecordModelTest, GroupedQuestionsAnswerAsTheQuestionOfEachStationOrTime) {
    const QString c = QStringLiteral("st-c");
    for (QSqlDatabase db : {local_, central()}) {
        // These runs sit on the edges the questions below cut at. r20 and r21 start at the same
        // moment as r06; r23 starts one millisecond before seven o'clock and r24 exactly on it, so
        // they lie on the two sides of a bound between hours. Unit K fails once and then passes
        // twice.
        for (const SeedRun& run :
             std::vector<SeedRun>{{"r20", "A", "PASS", "2026-12-16T06:05:00.000Z", {}, {}, c},
                                  {"r21", "K", "FAIL", "2026-12-16T06:05:00.000Z", {}, {}, c},
                                  {"r22", "K", "PASS", "2026-12-16T06:20:00.000Z", {}, {}, c},
                                  {"r23", "", "FAIL", "2026-12-16T06:59:59.999Z", {}, {}, c},
                                  {"r24", "K", "PASS", "2026-12-16T07:00:00.000Z", {}, {}, c}}) {
            ASSERT_NO_FATAL_FAILURE(Seed(db, run));
        }
    }
    std::vector<QString> many;
    for (int i = 0; i < 1200; ++i) {
        many.push_back(QStringLiteral("st-none-%1").arg(i));
    }
    // The one station with runs comes after the 1200 names without any. If the names are asked in
    // several portions and the last, shorter one were lost, the answer for st-b would be missing
    // and the comparison would fail.
    many.push_back(QStringLiteral("st-b"));
    const std::vector<QString> named = {QStringLiteral("st-a"), QStringLiteral("st-b"), c,
                                        QStringLiteral("st-none")};

    // One question to NewestByStation: which runs, how many for each station (0 for all of them),
    // and which stations. The expected answer is not written down; it is what List gives for each
    // station with the same filter and limit.
    struct Newest {
        const char* what;
        RunFilter filter;
        int limit;
        std::vector<QString> stations;
    };
    // With a limit of 4 the cut falls inside st-c's five runs: r24, r23 and r22 are newer, and the
    // fourth must be chosen between r21 and r20, which started together. A database left to pick
    // either of them could differ from List or from one store to the other. The filter that names
    // st-a is asked for all the named stations, so the names must win over the filter's own
    // station.
    const Newest newest[] = {
        {"the latest run", {}, 1, named},
        {"the newest three", {}, 3, named},
        {"a cut between runs started at once", {}, 4, named},
        {"the one of two started at once", {.Until = QStringLiteral("2026-12-16T06:05")}, 1, named},
        {"all of them", {}, 0, named},
        {"more than there are", {}, 40, named},
        {"since a time", {.Since = QStringLiteral("2026-12-16T06:05")}, 2, named},
        {"until a time", {.Until = QStringLiteral("2026-12-16T06:05")}, 2, named},
        {"a verdict", {.Verdict = QStringLiteral("FAIL")}, 2, named},
        {"a serial", {.Serial = QStringLiteral("A")}, 1, named},
        {"the filter's station left out", {.Station = QStringLiteral("st-a")}, 2, named},
        {"many names", {}, 2, many},
    };
    // One question to YieldSinceByStation: a start for each station, all answered at once. The
    // map's key is the station, so a station can have only one start in a question.
    struct Since {
        const char* what;
        RunFilter filter;
        std::map<QString, QString> since;
    };
    // The starts are written with different precision on purpose, from a bare date to
    // milliseconds. Each must be read in the grouped question just as it is read in the question
    // for one station.
    const Since since[] = {
        {"from the start",
         {},
         {{QStringLiteral("st-a"), QStringLiteral("0000-01-01")},
          {QStringLiteral("st-b"), QStringLiteral("0000-01-01")},
          {c, QStringLiteral("0000-01-01")}}},
        {"each its own time",
         {},
         {{QStringLiteral("st-a"), QStringLiteral("2026-12-16T06:03:00.000Z")},
          {QStringLiteral("st-b"), QStringLiteral("2026-12-16T06:11")},
          {c, QStringLiteral("2026-12-16T06:05:00.000Z")},
          {QStringLiteral("st-none"), QStringLiteral("2026-12-16")}}},
        {"a serial among them",
         {.Serial = QStringLiteral("A")},
         {{QStringLiteral("st-a"), QStringLiteral("2026-12-16T06:01")},
          {QStringLiteral("st-b"), QStringLiteral("2026-12-16")},
          {c, QStringLiteral("2026-12-16")}}},
    };
    // The same 1201 names, each with the same start. A map sorts its keys, so st-b comes first
    // here and not last as in the list.
    std::map<QString, QString> manySince;
    for (const QString& station : many) {
        manySince[station] = QStringLiteral("2026-12-16T06:00:00.000Z");
    }
    struct ByTime {
        const char* what;
        RunFilter filter;
        std::vector<std::pair<QString, QString>> windows;
    };
    // Each window is a pair of start and end, and an empty end leaves it open. The windows are
    // neither sorted nor apart: in the overlapping case the second starts before the first, and
    // one run can fall into several windows. The answers must come back in the order of the
    // question, since they are compared by index.
    const ByTime byTime[] = {
        {"hours",
         {},
         {{QStringLiteral("2026-12-16T05:00:00.000Z"), QStringLiteral("2026-12-16T06:00:00.000Z")},
          {QStringLiteral("2026-12-16T06:00:00.000Z"), QStringLiteral("2026-12-16T07:00:00.000Z")},
          {QStringLiteral("2026-12-16T07:00:00.000Z"),
           QStringLiteral("2026-12-16T08:00:00.000Z")}}},
        {"overlapping windows",
         {},
         {{QStringLiteral("2026-12-16T06:04"), QStringLiteral("2026-12-16T06:06")},
          {QStringLiteral("2026-12-16T06:00"), QStringLiteral("2026-12-16T06:05:00.000Z")},
          {QStringLiteral("2026-12-16T06:00"), QStringLiteral("2026-12-17")}}},
        {"one station",
         {.Station = c},
         {{QStringLiteral("2026-12-16"), QStringLiteral("2026-12-17")}}},
        {"without an end",
         {},
         {{QStringLiteral("2026-12-16T06:05:00.000Z"), QString()},
          {QStringLiteral("0000-01-01"), QString()},
          {QStringLiteral("2026-12-16T06:00"), QStringLiteral("2026-12-16T06:05")}}},
    };
    std::vector<std::pair<QString, QString>> manyWindows;
    for (int minute = 0; minute < 700; ++minute) {
        // The starts run from 06:00 to 17:39, 699 minutes later, so all stay within the day. Every
        // window ends at 07:00, which means that from the sixtieth minute on the start is no
        // longer before the end; such windows still need an answer in their place.
        const QTime at = QTime(6, 0).addSecs(minute * 60 % 86400);
        manyWindows.emplace_back(
            QStringLiteral("2026-12-16T") + at.toString(QStringLiteral("HH:mm")),
            QStringLiteral("2026-12-16T07:00"));
    }

    for (QSqlDatabase db : {local_, central()}) {
        SCOPED_TRACE(db.driverName().toStdString());
        ResultsQuery query(db);
        QString error;
        for (const Newest& n : newest) {
            SCOPED_TRACE(n.what);
            std::map<QString, std::vector<RunSummary>> grouped;
            ASSERT_TRUE(query.NewestByStation(n.filter, n.stations, n.limit, grouped, error))
                << error.toStdString();
            for (const QString& station : n.stations) {
                // The single question takes the case's filter and puts the station in place of any
                // it had, then uses the same limit. This is the definition the grouped question is
                // held to.
                RunFilter one = n.filter;
                one.Station = station;
                std::vector<RunSummary> runs;
                ASSERT_TRUE(query.List(one, n.limit, runs, error)) << error.toStdString();
                // The lookup creates an empty list for a station the answer left out, so a station
                // without runs may be either absent or empty. Both count as having none.
                EXPECT_EQ(runsText(grouped[station]).toStdString(), runsText(runs).toStdString())
                    << station.toStdString();
            }
            // By now the lookups above have made an entry for every station named. The map can be
            // larger than the list of names only if the answer held a station nobody asked for.
            EXPECT_LE(grouped.size(), n.stations.size());
        }
        // Every run's phases and suspect lines, and a run that is not there.
        std::vector<RunSummary> all;
        ASSERT_TRUE(query.List({}, 0, all, error)) << error.toStdString();
        // The unknown id goes in among the real ones, so the question must succeed and pass over
        // it instead of failing as a whole.
        std::vector<QString> ids = {QStringLiteral("no-such-run")};
        for (const RunSummary& run : all) {
            ids.push_back(run.RunId);
        }
        std::map<QString, RunParts> parts;
        ASSERT_TRUE(query.PartsOfRuns(ids, parts, error)) << error.toStdString();
        // Asked with count() and before any lookup by this id, because the map's [] would itself
        // create the entry whose absence is checked.
        EXPECT_EQ(parts.count(QStringLiteral("no-such-run")), 0u);
        for (const RunSummary& run : all) {
            const std::optional<RunRecord> record = query.Run(run.RunId, error);
            ASSERT_TRUE(record) << error.toStdString();
            QString grouped;
            QString asked;
            // One loop writes both sides, the parts from the grouped question and those of the
            // run's own record, so their formats cannot drift apart. The tuple carries a pointer
            // to the text to fill. An optional number that is missing is written as -1, which
            // keeps a missing value distinct from 0.
            for (const auto& [text, phases, suspects] :
                 {std::tuple{&grouped, parts[run.RunId].Phases, parts[run.RunId].Suspects},
                  std::tuple{&asked, record->Phases, record->Suspects}}) {
                for (const PhaseRecord& p : phases) {
                    *text += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                                 .arg(p.Seq)
                                 .arg(p.Phase)
                                 .arg(p.Test.value_or(-1))
                                 .arg(p.Verdict)
                                 .arg(p.DurationMs)
                                 .arg(p.Evidence);
                }
                for (const SuspectRecord& l : suspects) {
                    *text += QStringLiteral("%1 %2 %3 %4\n")
                                 .arg(l.Bit)
                                 .arg(l.PairedBit.value_or(-1))
                                 .arg(l.Fault, l.Place);
                }
            }
            EXPECT_EQ(grouped.toStdString(), asked.toStdString()) << run.RunId.toStdString();
        }

        // The fixed cases are copied to a vector so that the case with many names, which is built
        // by a loop, can be added and run through the same checks.
        std::vector<Since> sinceCases(std::begin(since), std::end(since));
        sinceCases.push_back({"many names", {}, manySince});
        for (const Since& s : sinceCases) {
            SCOPED_TRACE(s.what);
            std::map<QString, YieldFigures> grouped;
            ASSERT_TRUE(query.YieldSinceByStation(s.filter, s.since, grouped, error))
                << error.toStdString();
            // The size is compared before the lookups below, which would add missing stations and
            // hide the gap. Here, unlike in the newest runs, a station without runs must have an
            // entry of its own, with its figures at zero.
            EXPECT_EQ(grouped.size(), s.since.size());
            for (const auto& [station, time] : s.since) {
                RunFilter one = s.filter;
                one.Station = station;
                one.Since = time;
                YieldFigures y;
                ASSERT_TRUE(query.Yield(one, y, error)) << error.toStdString();
                EXPECT_EQ(yieldText(grouped[station]), yieldText(y));
            }
        }
        std::vector<ByTime> timeCases(std::begin(byTime), std::end(byTime));
        timeCases.push_back({"many windows", {}, manyWindows});
        for (const ByTime& t : timeCases) {
            SCOPED_TRACE(t.what);
            std::vector<YieldFigures> lines;
            std::vector<std::vector<YieldFigures>> stations;
            ASSERT_TRUE(query.YieldOfAllByTime(t.filter, t.windows, lines, stations, error))
                << error.toStdString();
            // Both vectors are indexed by window below, so a missing answer has to end the test
            // here. A window without runs must still hold its place, or the answers after it would
            // be compared with the wrong windows.
            ASSERT_EQ(lines.size(), t.windows.size());
            ASSERT_EQ(stations.size(), t.windows.size());
            for (size_t i = 0; i < t.windows.size(); ++i) {
                RunFilter one = t.filter;
                one.Since = t.windows[i].first;
                one.Until = t.windows[i].second;
                YieldFigures line;
                std::vector<YieldFigures> each;
                ASSERT_TRUE(query.YieldOfAll(one, line, each, error)) << error.toStdString();
                EXPECT_EQ(yieldText(lines[i]), yieldText(line)) << i;
                // The stations' texts are joined and compared in one go, so a missing station, an
                // extra one or a different order fails just as a wrong figure does.
                QStringList grouped;
                QStringList asked;
                for (const YieldFigures& y : stations[i]) {
                    grouped << yieldText(y);
                }
                for (const YieldFigures& y : each) {
                    asked << yieldText(y);
                }
                EXPECT_EQ(grouped.join(QLatin1Char('\n')).toStdString(),
                          asked.join(QLatin1Char('\n')).toStdString())
                    << i;
            }
        }
    }
}

// The yield and the Pareto are read from figures the stores keep as runs are written; a time in
// the filter asks the runs themselves. Both must agree after every kind of change a writer makes
// to runs, phases and suspect lines, on both stores.
TEST_F(RecordModelTest, KeptFiguresFollowEveryChangeOfTheRuns) {
    // The changes build on one another, so their order is part of the test. r17 is copied from r01
    // and starts an hour before it, as an engineering pass that must not become A's first run;
    // near the end it is made an ordinary failure in one statement that changes two columns. The
    // last change removes all of a station's runs at once, r02 among them, since it was moved
    // there before.
    const QString changes[] = {
        // Engineering runs: one written so (a PASS before the unit's first tested run), failed and
        // passed runs marked so afterwards, among them one with failing phases and suspect lines,
        // one under fixture suspicion and one without a serial.
        QStringLiteral("INSERT INTO runs (run_id, station, program_version, device_library, "
                       "started_at, ended_at, run_kind, planned_tests, clock_step, serial, "
                       "ref_identified, verdict, reason, locked_up, result_log, detail_log, "
                       "diagnosis, engineering) SELECT 'r17', station, program_version, "
                       "device_library, '2026-12-16T05:00:00.000Z', ended_at, run_kind, "
                       "planned_tests, clock_step, serial, ref_identified, 'PASS', reason, "
                       "locked_up, result_log, detail_log, diagnosis, 1 FROM runs "
                       "WHERE run_id = 'r01'"),
        QStringLiteral("UPDATE runs SET engineering = 1 WHERE run_id IN ('r06', 'r13', 'r15')"),
        QStringLiteral("UPDATE runs SET engineering = 1 WHERE run_id = 'r08'"),
        QStringLiteral("UPDATE runs SET verdict = 'PASS', ended_at = started_at "
                       "WHERE run_id = 'r16'"),
        QStringLiteral("UPDATE runs SET fixture_suspect = 1 WHERE run_id = 'r12'"),
        QStringLiteral("UPDATE runs SET fixture_suspect = 0 WHERE run_id = 'r08'"),
        QStringLiteral("DELETE FROM runs WHERE run_id = 'r01'"),
        QStringLiteral("UPDATE runs SET serial = 'B', station = 'st-b' WHERE run_id = 'r02'"),
        QStringLiteral("UPDATE runs SET started_at = '2026-12-16T05:00:00.000Z' "
                       "WHERE run_id = 'r14'"),
        QStringLiteral("UPDATE runs SET verdict = 'ABORTED' WHERE run_id = 'r09'"),
        QStringLiteral("INSERT INTO phases (run_id, seq, phase, verdict, duration_ms, evidence) "
                       "VALUES ('r06', 5, 'FIFO check', 'FAIL', 1, '{}')"),
        QStringLiteral("UPDATE phases SET verdict = 'PASS' WHERE run_id = 'r01' AND seq = 1"),
        QStringLiteral("UPDATE phases SET verdict = 'FAIL' WHERE run_id = 'r02'"),
        QStringLiteral("DELETE FROM suspect_lines WHERE run_id = 'r06'"),
        QStringLiteral("UPDATE suspect_lines SET bit = 7 WHERE run_id = 'r12'"),
        QStringLiteral("INSERT INTO suspect_lines (run_id, seq, bit, fault, place) "
                       "VALUES ('r04', 0, 19, 'open', 'board under test')"),
        QStringLiteral("DELETE FROM phases WHERE run_id = 'r15'"),
        QStringLiteral("UPDATE runs SET engineering = 0 WHERE run_id IN ('r06', 'r13')"),
        QStringLiteral("UPDATE runs SET engineering = 0, verdict = 'FAIL' WHERE run_id = 'r17'"),
        QStringLiteral("DELETE FROM runs WHERE station = 'st-b'"),
    };
    const QString fromTheStart = QStringLiteral("0000-01-01");
    for (const QString& change : changes) {
        // Every change is written to both stores before anything is compared, and the comparison
        // follows each single change. A kept figure that goes wrong is thus reported under the
        // statement that broke it, and a later change cannot cancel the error unseen.
        SCOPED_TRACE(change.toStdString());
        for (QSqlDatabase db : {local_, central()}) {
            QSqlQuery query(db);
            QString statement = change;
            // The server's phases and suspect lines carry their run's start (their month).
            if (db.driverName() == QLatin1String("QPSQL") &&
                statement.contains(QLatin1String(") VALUES ("))) {
                // For the phase of r06 the tail ") VALUES ('r06', 5, ...)" becomes ",
                // run_started_at) SELECT 'r06', 5, ..., started_at FROM runs WHERE run_id =
                // 'r06'". The run id is taken from between the first two single quotes, so such a
                // statement must name its run as the first quoted value. The insert of r17 already
                // uses SELECT and is left as it is.
                statement.replace(QStringLiteral(") VALUES ("), QStringLiteral(", run_started_at) "
                                                                               "SELECT "));
                statement.chop(1);
                statement += QStringLiteral(", started_at FROM runs WHERE run_id = '%1'")
                                 .arg(statement.section(QLatin1Char('\''), 1, 1));
            }
            ASSERT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
        }
        for (const RunFilter& kept : keptQuestions()) {
            RunFilter counted = kept;
            counted.Since = fromTheStart;
            // The local store's kept figures are the reference for the other three readings: the
            // local count, the server's kept figures and the server's count. Which of the three
            // differs tells whether the keeping or the store is at fault.
            const QString sqlite = keptFigures(local_, kept);
            EXPECT_EQ(sqlite.toStdString(), keptFigures(local_, counted).toStdString());
            EXPECT_EQ(sqlite.toStdString(), keptFigures(central(), kept).toStdString());
            EXPECT_EQ(sqlite.toStdString(), keptFigures(central(), counted).toStdString());
        }
    }
}

// A store of the version before engineering runs were kept apart, holding some: migrated, and
// counted again as retention does, its kept figures are those counted over its runs, on both
// stores (the line's with its runs in monthly partitions).
TEST_F(RecordModelTest, AStoreWithEngineeringRunsMigratesToExactKeptFigures) {
    constexpr qint64 BeforeKeptEngineering = 8;
    // The old schema needs a database of its own, because the test's central one already has its
    // tables when SetUp seeds it. The name is derived from the test's database, which keeps the
    // two apart.
    const QString old = database_ + QStringLiteral("_v8");
    const QString centralName = QStringLiteral("record-model-v8-central");
    const QString localName = QStringLiteral("record-model-v8-local");
    QString error;
    ASSERT_TRUE(server_.CreateDatabase(old, error)) << error.toStdString();
    ASSERT_TRUE(OpenCentralDatabase(server_.Settings(old), centralName, error))
        << error.toStdString();
    {
        // Opened through Qt directly and not with OpenStore: SetUp can seed a store from OpenStore
        // at once, so that one comes with its tables, whereas this one must start empty to be
        // brought to the older version.
        QSqlDatabase local = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), localName);
        local.setDatabaseName(dir_.filePath(QStringLiteral("v8.sqlite")));
        ASSERT_TRUE(local.open());
        for (QSqlDatabase db : {local, QSqlDatabase::database(centralName, false)}) {
            SCOPED_TRACE(db.driverName().toStdString());
            // The steps have to stay in this order: old schema, runs, engineering marks, then the
            // migration. Runs written after the migration would be counted as they arrive, and the
            // conversion of figures that already exist would not be tried at all.
            ASSERT_TRUE(MigrateSchemaTo(db, BeforeKeptEngineering, error)) << error.toStdString();
            for (const SeedRun& run : seededRuns()) {
                ASSERT_NO_FATAL_FAILURE(Seed(db, run));
            }
            QSqlQuery mark(db);
            // The four marked runs differ in kind: r01 and r06 are failures with phases and
            // suspect lines, r08 is under fixture suspicion, and r15 has no serial. Each is taken
            // out of other figures in its own way.
            ASSERT_TRUE(mark.exec(QStringLiteral(
                "UPDATE runs SET engineering = 1 WHERE run_id IN ('r01', 'r06', 'r08', 'r15')")))
                << mark.lastError().text().toStdString();
            ASSERT_TRUE(MigrateSchema(db, error)) << error.toStdString();
            ASSERT_NO_FATAL_FAILURE(ExpectKeptEqualCounted(db));
            // The engineering runs are counted apart, whichever way.
            YieldFigures line;
            ASSERT_TRUE(ResultsQuery(db).Yield({}, line, error)) << error.toStdString();
            EXPECT_EQ(line.Engineering, 4);
            // The recount runs in a transaction that the caller opens and commits, so other
            // connections see either the old figures or the new ones. The figures were right
            // before it as well, so it must leave them unchanged.
            ASSERT_TRUE(db.transaction());
            ASSERT_TRUE(RecountKeptFigures(db, error)) << error.toStdString();
            ASSERT_TRUE(db.commit());
            ASSERT_NO_FATAL_FAILURE(ExpectKeptEqualCounted(db));
        }
        local.close();
        QSqlDatabase::database(centralName, false).close();
    }
    // Removed only after the block above has ended, because the handles in it, the loop's copies
    // included, still refer to the connections.
    QSqlDatabase::removeDatabase(localName);
    QSqlDatabase::removeDatabase(centralName);
}

// The schema version is a 64-bit integer in both stores, read whole.
TEST_F(RecordModelTest, ASchemaVersionPast32BitsIsReadWhole) {
    // The number is above both the signed and the unsigned 32-bit limit. Cut to its low 32 bits it
    // would read 1215752191, so a narrow conversion anywhere on the way fails the equality. Being
    // newer than the program's own version it is refused too, and the message has to carry the
    // number whole.
    for (QSqlDatabase db : {local_, central()}) {
        SCOPED_TRACE(db.driverName().toStdString());
        QSqlQuery query(db);
        ASSERT_TRUE(
            query.exec(QStringLiteral("INSERT INTO schema_version (version) "
                                      "VALUES (99999999999)")))
            << query.lastError().text().toStdString();
        EXPECT_EQ(StoredSchemaVersion(db), 99999999999LL);
        QString error;
        EXPECT_FALSE(CheckSchema(db, error));
        EXPECT_TRUE(error.contains(QStringLiteral("99999999999"))) << error.toStdString();
    }
}

// Runs `body` on `threads` threads at once, each with its own connection to the test's database.
void atOnce(int threads, const std::function<void(int)>& body) {
    // Each thread gets its own copy of the function object, but whatever the body captured by
    // reference is still shared. All threads are joined before the return, which keeps the
    // caller's locals alive as long as a thread may use them.
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
        running.emplace_back(body, i);
    }
    for (std::thread& t : running) {
        t.join();
    }
}

// Stations writing runs of the same units at once, several runs a transaction as the forwarder
// sends them, and marking earlier ones as fixture suspects: the kept figures end equal to a count
// over the runs. A transaction the server
// refuses (a deadlock between two of them) is tried again, as the forwarder does.
TEST_F(RecordModelTest, StationsWritingTheSameUnitsAtOnceKeepExactFigures) {
    constexpr int Stations = 4;
    constexpr int Batches = 15;
    constexpr int RunsPerBatch = 3;
    const CentralSettings settings = server_.Settings(database_);
    // The vector has its full size before the threads start, and each thread touches only the
    // element of its own number, so no lock is needed. The errors are turned into test failures
    // after the join, on the test's own thread.
    std::vector<QString> errors(Stations);
    atOnce(Stations, [&](int station) {
        // A Qt connection may be used only in the thread that created it, so each station opens
        // its own, under a name that no other thread uses. The block inside ends the handle's life
        // before the connection is removed by name.
        const QString name = QStringLiteral("same-units-%1").arg(station);
        {
            QString error;
            if (!OpenCentralDatabase(settings, name, error)) {
                errors[station] = error;
                return;
            }
            QSqlDatabase db = QSqlDatabase::database(name, false);
            for (int batch = 0; batch < Batches && errors[station].isEmpty(); ++batch) {
                // One round is one try at the whole batch. A refused transaction leaves none of
                // its runs behind, so the same run ids can be inserted again. The loop ends at a
                // commit or after 21 tries, and the error noted then also ends the loop over the
                // batches.
                for (int attempt = 0;; ++attempt) {
                    // The flag carries the result through all the steps, and the first failure
                    // skips the rest. PostgreSQL refuses further statements in a transaction after
                    // an error, so the only useful next step is the rollback.
                    bool written = db.transaction();
                    for (int k = 0; k < RunsPerBatch && written; ++k) {
                        const int n = batch * RunsPerBatch + k;
                        QSqlQuery insert(db);
                        insert.prepare(QStringLiteral(
                            "INSERT INTO runs (run_id, station, program_version, device_library, "
                            "started_at, ended_at, run_kind, planned_tests, clock_step, serial, "
                            "ref_identified, verdict, reason, locked_up, result_log, detail_log, "
                            "diagnosis) VALUES (?, ?, '0.1.0', 'lib', ?, ?, 'full', '', 1, ?, 1, "
                            "?, '', 0, '', '', '[]')"));
                        // The run number gives the minute, and the station with the place in the
                        // batch gives the second, so no two of these runs start together. For
                        // station 2, batch 4, k = 1: n = 13, the start is 07:13:21, the unit is U4
                        // (39 % 7) and the verdict is FAIL, as 13 + 2 divides by 3.
                        const QString at = QStringLiteral("2026-12-16T07:%1:%2.000Z")
                                               .arg(n % 60, 2, 10, QLatin1Char('0'))
                                               .arg(station * 10 + k, 2, 10, QLatin1Char('0'));
                        // The values are bound by position and must keep the order of the question
                        // marks: run id, station, start, end, serial, verdict. In their first
                        // batch station 0 writes U0, U1, U2 and station 3 writes U0, U4, U1;
                        // taking the same units in different orders is what can make two
                        // transactions wait for each other.
                        for (const QVariant& value :
                             {QVariant(QStringLiteral("c%1-%2").arg(station).arg(n)),
                              QVariant(QStringLiteral("st-%1").arg(station)), QVariant(at),
                              QVariant(at),
                              // Few units, in a different order at each station.
                              QVariant(QStringLiteral("U%1").arg((n * (station + 1)) % 7)),
                              QVariant((n + station) % 3 == 0 ? QStringLiteral("FAIL")
                                                              : QStringLiteral("PASS"))}) {
                            insert.addBindValue(value);
                        }
                        written = insert.exec();
                    }
                    // A streak found later: an earlier failed run becomes a fixture suspect, which
                    // can take its unit out of the tested ones.
                    if (written && batch >= 2) {
                        // The run marked is the first of the batch two before, so it was committed
                        // earlier, and the update changes a unit's figures after the fact. Its
                        // number is a multiple of 3, which makes it a failure at stations 0 and 3
                        // only; at the other two the condition on the verdict matches no row, and
                        // the statement still succeeds.
                        QSqlQuery suspect(db);
                        suspect.prepare(
                            QStringLiteral("UPDATE runs SET fixture_suspect = 1 WHERE run_id = ? "
                                           "AND verdict = 'FAIL'"));
                        suspect.addBindValue(
                            QStringLiteral("c%1-%2").arg(station).arg((batch - 2) * RunsPerBatch));
                        written = suspect.exec();
                    }
                    // The commit can be refused as well, so only its success counts as written.
                    // Everything else goes on to the rollback, which clears the connection for the
                    // next try.
                    if (written && db.commit()) {
                        break;
                    }
                    db.rollback();
                    if (attempt == 20) {
                        errors[station] = db.lastError().text();
                        break;
                    }
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    });
    for (const QString& e : errors) {
        EXPECT_TRUE(e.isEmpty()) << e.toStdString();
    }
    ResultsQuery query(central());
    QString error;
    // The questions cover the whole line, one writer's station and one unit that several stations
    // wrote. The last is the most exposed to a lost update, since its first and last runs depend
    // on what all the writers did.
    for (const RunFilter& kept : {RunFilter{}, RunFilter{.Station = QStringLiteral("st-2")},
                                  RunFilter{.Serial = QStringLiteral("U3")}}) {
        RunFilter counted = kept;
        counted.Since = QStringLiteral("0000-01-01");
        YieldFigures a;
        YieldFigures b;
        std::vector<YieldFigures> stationsA;
        std::vector<YieldFigures> stationsB;
        ASSERT_TRUE(query.Yield(kept, a, error) && query.YieldByStation(kept, stationsA, error))
            << error.toStdString();
        ASSERT_TRUE(query.Yield(counted, b, error) &&
                    query.YieldByStation(counted, stationsB, error))
            << error.toStdString();
        EXPECT_EQ(yieldText(a), yieldText(b));
        // Fatal, because the loop below indexes both lists by the size of the first.
        ASSERT_EQ(stationsA.size(), stationsB.size());
        for (size_t i = 0; i < stationsA.size(); ++i) {
            EXPECT_EQ(yieldText(stationsA[i]), yieldText(stationsB[i]));
        }
    }
}

class CentralSchemaTest : public CentralTest {};

TEST_F(CentralSchemaTest, TwoFirstStartsAtOnceMigrateOnce) {
    QString error;
    // A first start needs a database without the schema, so the race gets a new one and does not
    // use the fixture's own.
    ASSERT_TRUE(server_.CreateDatabase(QStringLiteral("t_schema_race"), error))
        << error.toStdString();
    const CentralSettings settings = server_.Settings(QStringLiteral("t_schema_race"));
    std::vector<QString> errors(4);
    atOnce(4, [&](int i) {
        const QString name = QStringLiteral("schema-race-%1").arg(i);
        {
            QString e;
            // An error from opening and one from migrating end in the same text, which is checked
            // after the join. A start that comes second must wait or find the work done: to it, a
            // schema that is already there is no error.
            if (OpenCentralDatabase(settings, name, e)) {
                QSqlDatabase db = QSqlDatabase::database(name, false);
                MigrateSchema(db, e);
                db.close();
            }
            errors[i] = e;
        }
        QSqlDatabase::removeDatabase(name);
    });
    for (const QString& e : errors) {
        EXPECT_TRUE(e.isEmpty()) << e.toStdString();
    }
    const QString name = QStringLiteral("schema-race-check");
    {
        ASSERT_TRUE(OpenCentralDatabase(settings, name, error)) << error.toStdString();
        QSqlDatabase db = QSqlDatabase::database(name, false);
        QSqlQuery rows(db);
        // One row per version (versions may skip numbers): nobody migrated twice.
        ASSERT_TRUE(rows.exec(QStringLiteral(
            "SELECT COUNT(*), COUNT(DISTINCT version), MAX(version) FROM schema_version")));
        // If two starts had both recorded versions 1, 2 and 3, there would be 6 rows but 3
        // distinct versions. The highest version must also be the program's latest, which shows
        // that the migration ran to its end and did not merely avoid doubles.
        ASSERT_TRUE(rows.next());
        EXPECT_EQ(rows.value(0).toLongLong(), rows.value(1).toLongLong());
        EXPECT_EQ(rows.value(2).toLongLong(), LatestSchemaVersion());
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

TEST_F(CentralSchemaTest, ANewerSchemaIsRefusedByEveryReaderAndWriter) {
    QSqlDatabase db = central();
    QSqlQuery newer(db);
    // Only the version row is added and the tables stay as they are, so every question would still
    // work if asked. The refusals below can therefore come only from the check of the version.
    ASSERT_TRUE(newer.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)")
                               .arg(LatestSchemaVersion() + 1000)));
    // Each refusal must name the version found in the store, which also shows that the command
    // failed for this reason and not, for example, because it could not connect.
    const QString newerText = QString::number(LatestSchemaVersion() + 1000);
    QString error;
    EXPECT_FALSE(CheckSchema(db, error));
    EXPECT_TRUE(error.contains(newerText)) << error.toStdString();
    // A migration must refuse as well: it has no steps for a version it does not know.
    EXPECT_FALSE(MigrateSchema(db, error));
    EXPECT_TRUE(error.contains(newerText)) << error.toStdString();

    // The commands open their own connection from these settings, so they take the path a user's
    // call takes and do not share the connection used above. The file lies in the test's directory
    // and leaves the user's own settings alone.
    QSettings settings(dir_.filePath(QStringLiteral("station.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("central/host"), QStringLiteral("127.0.0.1"));
    settings.setValue(QStringLiteral("central/port"), server_.port());
    settings.setValue(QStringLiteral("central/database"), database_);
    settings.setValue(QStringLiteral("central/user"), QStringLiteral("tarnwick"));
    settings.setValue(QStringLiteral("central/sslmode"), QStringLiteral("disable"));
    for (const char* command : {"migrate", "list", "yield", "pareto"}) {
        SCOPED_TRACE(command);
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        // A refusal is the exit code 1 with the reason in the error stream and nothing in the
        // output. A script that reads the output thus cannot take part of an answer for a whole
        // one.
        EXPECT_EQ(CentralCommand({QString::fromLatin1(command)}, settings, outStream, errStream),
                  1);
        EXPECT_TRUE(err.contains(newerText)) << err.toStdString();
        EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    }
}

}  // namespace
