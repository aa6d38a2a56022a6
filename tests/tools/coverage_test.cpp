// The fault-coverage tool on a small part of its universe: the station's runs on faulty benches
// fail and their diagnosis names the faulty line and board.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Finished {
    int status;
    std::vector<std::string> out;
    std::string err;
};

Finished RunCoverageTool(const QStringList& args, const QProcessEnvironment& env =
                                                      QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(TARNWICK_COVERAGE_PATH, args);
    EXPECT_TRUE(process.waitForFinished(300'000));
    std::vector<std::string> lines;
    std::istringstream in(process.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return {process.exitCode(), lines, process.readAllStandardError().toStdString()};
}

TEST(CoverageTool, FirstFaultOfEachKindFailsAndIsNamed) {
    const Finished run =
        RunCoverageTool({"--bench", "uut-800E", "--limit", "1", "--faults", "lines"});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out.size(), 13u) << run.err;
    EXPECT_EQ(run.out.front(), "Bench uut-800E, healthy pair: PASS, nothing diagnosed");
    // Ten kinds, one fault each: failed, right line, right place.
    for (size_t row = 2; row < 12; ++row) {
        EXPECT_NE(run.out[row].find("      1       1      1      1"), std::string::npos)
            << run.out[row];
    }
    EXPECT_EQ(run.out.back().rfind("Fault coverage on uut-800E: 10 of 10 faults failed the run; "
                                   "diagnosis: right line 10, right line and place 10 of 10; ",
                                   0),
              0u)
        << run.out.back();
}

// Every fault beyond the lines ends as its class demands: the board under test's failures fail
// the run, the REFERENCE board's end it as a station fault, and the rest need not fail.
TEST(CoverageTool, FaultsBeyondTheLinesEndAsTheirClassDemands) {
    const Finished run = RunCoverageTool({"--faults", "beyond", "--limit", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.out.empty()) << run.err;
    EXPECT_EQ(run.out.front(), "Bench default, healthy pair: PASS, nothing diagnosed");
    const std::string& last = run.out.back();
    const std::string head = "Faults beyond the lines on default: ";
    ASSERT_EQ(last.rfind(head, 0), 0u) << last;
    // "N of N ended as their class demands"
    const std::string counts = last.substr(head.size(), last.find(" ended") - head.size());
    const size_t of = counts.find(" of ");
    ASSERT_NE(of, std::string::npos) << last;
    EXPECT_EQ(counts.substr(0, of), counts.substr(of + 4)) << last;
}

// The runs in the store at `path`; -1 when it cannot be read.
int RunsIn(const QString& path) {
    // Qt SQL's drivers are plugins, found through the application object.
    static int argc = 1;
    static char program[] = "tools_tests";
    static char* argv[] = {program, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    int runs = -1;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("coverage-runs"));
        db.setDatabaseName(path);
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT COUNT(*) FROM runs")) && query.next()) {
            runs = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("coverage-runs"));
    return runs;
}

// The tool's runs are of faults the bench made, not of boards: the station's own record never
// takes them, and a store named with --results takes every one (the healthy pair and ten faults).
TEST(CoverageTool, RecordsItsRunsOnlyIntoTheStoreNamed) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    const QString stationStore = home.filePath("data/tarnwick/results.sqlite");
    const QString named = home.filePath("coverage.sqlite");
    const struct {
        QStringList extra;
        int namedRuns;  // -1: no store made there
    } cases[] = {{{}, -1}, {{"--results", named}, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.join(' ').toStdString());
        const Finished run = RunCoverageTool(
            QStringList{"--bench", "uut-800E", "--limit", "1", "--faults", "lines"} + c.extra, env);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(QFileInfo::exists(stationStore));
        EXPECT_EQ(QFileInfo::exists(named) ? RunsIn(named) : -1, c.namedRuns);
    }
}

struct UsageCase {
    QStringList args;
    int status;
    std::string err;  // the beginning of standard error
    std::string out;  // the beginning of standard output
};

TEST(CoverageTool, UsageErrorsExit64AndHelpAndVersionExit0) {
    const UsageCase cases[] = {
        {{"--bench", "empty"},
         64,
         "tarnwick-coverage: --bench: 'empty' is not a preset with two boards\n",
         ""},
        {{"--faults", "some"}, 64, "tarnwick-coverage: --faults: 'some' is not lines,", ""},
        {{"--limit"}, 64, "tarnwick-coverage: Missing value after '--limit'.", ""},
        {{"--results", ""}, 64, "tarnwick-coverage: option --results needs a file name\n", ""},
        {{"--no-such-option"}, 64, "tarnwick-coverage: Unknown option 'no-such-option'.", ""},
        {{"--help"}, 0, "", "Usage: "},
        {{"--version"}, 0, "", "tarnwick-coverage "},
    };
    for (const UsageCase& c : cases) {
        const Finished run = RunCoverageTool(c.args);
        const std::string joined = c.args.join(' ').toStdString();
        EXPECT_EQ(run.status, c.status) << joined;
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << joined << ": " << run.err;
        const std::string out = run.out.empty() ? std::string() : run.out.front();
        EXPECT_EQ(out.rfind(c.out, 0), 0u) << joined << ": " << out;
    }
}

}  // namespace
