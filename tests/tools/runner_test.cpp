// The headless runner's command line, and the program as a production line drives it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "profiles/profile_store.h"
#include "results/store.h"
#include "tools/runner.h"

namespace {

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* error;  // nullptr: accepted
};

class RunnerOptionsTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(RunnerOptionsTest, ParsesOrRefusesWithOneLine) {
    std::string error;
    const auto options = ParseRunnerOptions(GetParam().args, error);
    if (GetParam().error == nullptr) {
        EXPECT_TRUE(options.has_value()) << error;
    } else {
        EXPECT_FALSE(options.has_value());
        EXPECT_EQ(error, GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, RunnerOptionsTest,
    ::testing::Values(
        UsageCase{"Nothing", {}, nullptr},
        UsageCase{"EmptyOrderTopClock", {"--order", "", "--clock", "40"}, nullptr},
        UsageCase{
            "SingleScaledRuns", {"--single", "3", "--time-scale", "1000", "--runs", "5"}, nullptr},
        UsageCase{"UnknownOption", {"--verbose"}, "unknown option '--verbose' (see --help)"},
        UsageCase{"NotAnOption", {"3,1"}, "unexpected argument '3,1' (see --help)"},
        UsageCase{"ValueInline", {"--clock=8", "--no-results"}, nullptr},
        UsageCase{"MissingValue", {"--clock"}, "option --clock needs a value (see --help)"},
        UsageCase{
            "ClockTooHigh", {"--clock", "41"}, "--clock: '41' is not a slider position 1..40"},
        UsageCase{"ClockZero", {"--clock", "0"}, "--clock: '0' is not a slider position 1..40"},
        UsageCase{"SingleOutOfRange", {"--single", "4"}, "--single: '4' is not a test number 0..3"},
        UsageCase{"OrderNotANumber", {"--order", "1,x"}, "--order: 'x' is not a test number 0..3"},
        UsageCase{"OrderTwice", {"--order", "1,1"}, "--order: test 1 is listed twice"},
        UsageCase{"OrderTrailingComma",
                  {"--order", "1,"},
                  "--order: empty test number at the end of '1,'"},
        UsageCase{"TimeScaleNotANumber",
                  {"--time-scale", "fast"},
                  "--time-scale: 'fast' is not a number from 0.001 to 1000000"},
        UsageCase{"RunsZero", {"--runs", "0"}, "--runs: '0' is not a count 1..1000000"},
        // A serial is refused as given, never rewritten.
        UsageCase{"SerialPlain", {"--serial", "PL-24-107 \u00e9"}, nullptr},
        UsageCase{"SerialNotUtf8",
                  {"--serial",
                   "AB\xff\xfe"
                   "CD"},
                  "--serial: the serial number is not valid UTF-8 (byte 3)"},
        UsageCase{"SerialControlCharacter",
                  {"--serial", "AB\rCD"},
                  "--serial: the serial number holds a control character (character 3)"},
        UsageCase{"SerialTooLong",
                  {"--serial", std::string(65, 'x')},
                  "--serial: the serial number is longer than 64 characters (65)"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(RunnerOptions, DefaultsAreAFullRunOfAllFourTests) {
    std::string error;
    const auto options = ParseRunnerOptions({}, error);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(options->single);
    EXPECT_EQ(options->clock, 1);
    EXPECT_EQ(options->runs, 1);
    const auto empty = ParseRunnerOptions({"--order", ""}, error);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->order.empty());
}

// Both programs read their options before anything else: the window's program answers --help,
// --version and a usage error without a display (its window system is never asked for).
struct CommandLineCase {
    const char* program;
    QStringList args;
    int status;
    const char* firstLine;  // of standard output with status 0, of standard error otherwise
};

TEST(ProgramCommandLine, HelpVersionAndUsageErrors) {
    const CommandLineCase cases[] = {
        {TARNWICK_STATION_PATH, {"--help"}, 0, "Usage: tarnwick [options]"},
        {TARNWICK_STATION_PATH, {"--version"}, 0, "tarnwick " TARNWICK_VERSION},
        {TARNWICK_STATION_PATH, {"--bogus"}, 64, "tarnwick: unknown option '--bogus' (see --help)"},
        {TARNWICK_STATION_PATH,
         {"--results", ""},
         64,
         "tarnwick: option --results needs a file name"},
        {TARNWICK_RUN_PATH, {"-h"}, 0, "Usage: tarnwick-run [options]"},
        {TARNWICK_RUN_PATH, {"--version"}, 0, "tarnwick-run " TARNWICK_VERSION},
        {TARNWICK_RUN_PATH,
         {"--clock"},
         64,
         "tarnwick-run: option --clock needs a value (see --help)"},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args.join(' ').toStdString());
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        process.setProcessEnvironment(env);
        process.start(c.program, c.args);
        ASSERT_TRUE(process.waitForFinished(60'000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.status);
        const QByteArray text =
            c.status == 0 ? process.readAllStandardOutput() : process.readAllStandardError();
        const QList<QByteArray> lines = text.trimmed().split('\n');
        EXPECT_EQ(lines.front().toStdString(), c.firstLine);
        if (c.status != 0) {
            EXPECT_EQ(lines.size(), 1) << "a usage error is one line";
        }
    }
}

// Started where no display can be reached, the window's program says so in one line and ends with
// 69, rather than aborting in the window system's plugin with advice to reinstall.
TEST(ProgramCommandLine, WindowWithoutADisplayIsOneLine) {
    const struct {
        const char* platform;  // nullptr: QT_QPA_PLATFORM not set
        const char* reason;
    } cases[] = {
        {nullptr, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"xcb", "DISPLAY is not set"},
    };
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform == nullptr ? "no platform" : c.platform);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        if (c.platform != nullptr) {
            env.insert("QT_QPA_PLATFORM", c.platform);
        }
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(TARNWICK_STATION_PATH, {});
        ASSERT_TRUE(process.waitForFinished(60'000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 69);
        EXPECT_EQ(process.readAllStandardError().toStdString(),
                  std::string("tarnwick: no display to open the station's window on (") + c.reason +
                      "); for runs without a window use tarnwick-run\n");
    }
}

// A bench whose scenario cannot be loaded, with none loaded before, keeps nothing: it says which
// scenario failed, why, and that it has no boards, so no one checks cables for it.
TEST(ProgramCommandLine, BenchWithoutAScenarioSaysSo) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VESKOR_BENCH", "nosuch");
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(TARNWICK_RUN_PATH, {"--no-results"});
    ASSERT_TRUE(process.waitForFinished(60'000));
    EXPECT_EQ(process.exitCode(), 2);
    const QList<QByteArray> lines = process.readAllStandardError().split('\n');
    EXPECT_EQ(
        lines.front().toStdString(),
        "veskor bench: scenario nosuch: neither a preset nor a readable file; it could not be "
        "loaded, and the bench has no boards");
}

struct Finished {
    int status;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

std::vector<std::string> linesOf(const QByteArray& text) {
    std::vector<std::string> lines;
    std::istringstream in(text.toStdString());
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

class RunnerProgramTest : public ::testing::Test {
  protected:
    Finished Run(const std::string& bench, const QStringList& args) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VESKOR_BENCH", QString::fromStdString(bench));
        process.setProcessEnvironment(env);
        process.start(TARNWICK_RUN_PATH, args);
        EXPECT_TRUE(process.waitForFinished(300'000));
        return {process.exitCode(), linesOf(process.readAllStandardOutput()),
                linesOf(process.readAllStandardError())};
    }
    std::string Path(const char* name) const { return dir.filePath(name).toStdString(); }
    // Starts the program without waiting for it.
    void Launch(QProcess& process, const std::string& bench, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VESKOR_BENCH", QString::fromStdString(bench));
        process.setProcessEnvironment(env);
        process.start(TARNWICK_RUN_PATH, args);
        ASSERT_TRUE(process.waitForStarted(60'000));
    }
    std::string Scenario(const char* name, const std::string& faults) {
        const std::string path = Path(name);
        std::ofstream(path) << R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                                              {"index": 1, "pid": "0x800F"}], "faults": [)"
                            << faults << "]}";
        return path;
    }
    static nlohmann::json ReadJson(const std::string& path) {
        std::ifstream in(path);
        return nlohmann::json::parse(in);
    }

    QTemporaryDir dir;
};

TEST_F(RunnerProgramTest, PassingRunWithReport) {
    const auto report = Path("report.json");
    const auto detail = Path("detail.txt");
    const Finished run = Run(
        "default", {"--order", "3,0", "--clock", "5", "--report", QString::fromStdString(report),
                    "--detail", QString::fromStdString(detail)});
    EXPECT_EQ(run.status, 0);
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.front(), "Overall: PASS");

    std::ifstream in(report);
    const auto json = nlohmann::json::parse(in);
    EXPECT_EQ(json["verdict"], "PASS");
    EXPECT_EQ(json["run_kind"], "full");
    EXPECT_EQ(json["order"], (std::vector<int>{3, 0}));
    EXPECT_EQ(json["clock"], 5);
    EXPECT_EQ(json["result_log"].get<std::vector<std::string>>(), run.out);
    ASSERT_EQ(json["boards"].size(), 2u);
    EXPECT_EQ(json["boards"][0]["index"], 0);
    EXPECT_EQ(json["boards"][0]["product_code"], "0x800C");
    EXPECT_EQ(json["boards"][1]["product_code"], "0x800F");
    EXPECT_GE(json["duration_ms"].get<int64_t>(), 0);

    std::ifstream details(detail);
    std::string first;
    std::getline(details, first);
    EXPECT_EQ(first, "Memo1");
}

TEST_F(RunnerProgramTest, FailingRunExitsOne) {
    const auto scenario = Path("stuck.json");
    std::ofstream(scenario) << R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                                             {"index": 1, "pid": "0x800F"}],
                                  "faults": [{"board": 1, "stuck_high": "0x00000008"}]})";
    const auto report = Path("report.json");
    const Finished run =
        Run(scenario, {"--single", "0", "--report", QString::fromStdString(report)});
    EXPECT_EQ(run.status, 1);
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.front(), "Overall: FAIL");

    // The report names the line and the board, which the result log's stuck-bit labels cannot.
    std::ifstream in(report);
    const auto json = nlohmann::json::parse(in);
    const nlohmann::json expected = {{{"line", "port A line 3 (bit 3)"},
                                      {"bit", 3},
                                      {"fault", "stuck high"},
                                      {"where", "board under test"}}};
    EXPECT_EQ(json["diagnosis"], expected);
}

TEST_F(RunnerProgramTest, RefusedRunExitsTwo) {
    const Finished run = Run("empty", {});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, std::vector<std::string>{"No reference board found."});
}

TEST_F(RunnerProgramTest, SingleTestThePairCannotRunExitsTwo) {
    const Finished run = Run("uut-800E", {"--single", "2"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, std::vector<std::string>{"Test 2 cannot run on this board under test."});
}

TEST_F(RunnerProgramTest, SeveralRunsSummariseEachOnStandardError) {
    const Finished run = Run("default", {"--order", "", "--runs", "2"});
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.err.size(), 2u);
    EXPECT_EQ(run.err[0].rfind("run 1: PASS ", 0), 0u) << run.err[0];
    EXPECT_EQ(run.err[1].rfind("run 2: PASS ", 0), 0u) << run.err[1];
}

TEST_F(RunnerProgramTest, UsageErrorExits64WithOneLine) {
    const Finished run = Run("default", {"--clock", "99"});
    EXPECT_EQ(run.status, 64);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.err, std::vector<std::string>{
                           "tarnwick-run: --clock: '99' is not a slider position 1..40"});
}

TEST_F(RunnerProgramTest, MalformedBenchIsNamedAndRefused) {
    const auto scenario = Path("broken.json");
    std::ofstream(scenario) << R"({"boards": [{"index": 0, "pid": )";
    const Finished run = Run(scenario, {});
    EXPECT_NE(run.status, 0);
    ASSERT_FALSE(run.err.empty());
    EXPECT_NE(run.err.front().find("broken.json"), std::string::npos) << run.err.front();
}

struct OutputPathCase {
    const char* name;
    const char* option;
    const char* path;  // relative to the test's folder
    const char* why;
};

class RunnerOutputPathTest : public RunnerProgramTest,
                             public ::testing::WithParamInterface<OutputPathCase> {};

// An output the run could not keep is found before the run, as a usage error.
TEST_P(RunnerOutputPathTest, UnwritablePathIsAUsageErrorBeforeTheRun) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    const std::string path = Path(GetParam().path);
    const Finished run = Run("default", {GetParam().option, QString::fromStdString(path)});
    EXPECT_EQ(run.status, ExitUsage);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.err,
              std::vector<std::string>{"tarnwick-run: cannot write " + path + GetParam().why});
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RunnerOutputPathTest,
    ::testing::Values(OutputPathCase{"ReportInMissingFolder", "--report", "missing/run.json",
                                     ": No such file or directory"},
                      OutputPathCase{"ReportIsAFolder", "--report", "folder",
                                     ": not a regular file"},
                      OutputPathCase{"DetailInMissingFolder", "--detail", "missing/detail.txt",
                                     ": No such file or directory"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// SIGINT or SIGTERM in a run: it stops, and the report at the path (an earlier run's PASS before)
// says INTERRUPTED. The run hangs in its fast test until the 32 s watchdog, far beyond the stop.
TEST_F(RunnerProgramTest, SignalGivesAnInterruptedReportInPlaceOfTheOldOne) {
    const std::string report = Path("report.json");
    std::ofstream(report) << R"({"verdict": "PASS"})";
    const std::string bench = Scenario("hang.json", R"({"board": 0, "hang": "read"})");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        QProcess process;
        Launch(process, bench, {"--order", "0", "--report", QString::fromStdString(report)});
        // The old report goes once the paths are checked, before the run starts.
        QElapsedTimer waited;
        waited.start();
        while (QFileInfo::exists(QString::fromStdString(report)) && waited.elapsed() < 60'000) {
            process.waitForFinished(5);
        }
        ::kill(static_cast<pid_t>(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(60'000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), static_cast<int>(RunVerdict::Interrupted));
        const auto out = linesOf(process.readAllStandardOutput());
        if (!out.empty()) {  // else the signal came before the run began
            EXPECT_EQ(out.front(), "Overall: INTERRUPTED");
        }
        EXPECT_EQ(ReadJson(report)["verdict"], "INTERRUPTED");
        EXPECT_EQ(ReadJson(report)["result_log"].get<std::vector<std::string>>(), out);
    }
}

// The report's folder goes away during the run: the run ends (here by SIGTERM) and says that its
// report was not written, with a status of its own, and no partial file is left behind.
TEST_F(RunnerProgramTest, ReportThatCannotBeWrittenHasItsOwnStatus) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
    const std::string report = Path("out/report.json");
    std::ofstream(report) << "old";
    QProcess process;
    Launch(process, Scenario("hang.json", R"({"board": 0, "hang": "read"})"),
           {"--order", "0", "--report", QString::fromStdString(report)});
    QElapsedTimer waited;
    waited.start();
    while (QFileInfo::exists(QString::fromStdString(report)) && waited.elapsed() < 60'000) {
        process.waitForFinished(5);
    }
    ASSERT_TRUE(QDir(dir.filePath("out")).removeRecursively());
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(60'000));
    EXPECT_EQ(process.exitCode(), ExitReportFailed);
    const auto err = linesOf(process.readAllStandardError());
    EXPECT_NE(std::find(err.begin(), err.end(),
                        "tarnwick-run: cannot write " + report + ": No such file or directory"),
              err.end());
}

// A reader of standard output that goes away must not cost the report.
TEST_F(RunnerProgramTest, ClosedStandardOutputKeepsTheReport) {
    const std::string report = Path("report.json");
    QProcess process;
    Launch(process, "default", {"--single", "0", "--report", QString::fromStdString(report)});
    process.closeReadChannel(QProcess::StandardOutput);
    ASSERT_TRUE(process.waitForFinished(300'000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(ReadJson(report)["verdict"], "PASS");
}

// A board unplugged in run 1: the poll between runs finds it gone, so runs 2 and 3 are refused as
// the window would refuse them.
TEST_F(RunnerProgramTest, RunsArePolledBetween) {
    const Finished run =
        Run(Scenario("unplug.json", R"({"board": 1, "unplug_at": "DIO_ReadAll", "nth": 5})"),
            {"--order", "", "--runs", "3"});
    EXPECT_EQ(run.status, 2);
    ASSERT_EQ(run.err.size(), 3u);
    EXPECT_EQ(run.err[0].rfind("run 1: FAIL ", 0), 0u) << run.err[0];
    EXPECT_EQ(run.err[1].rfind("run 2: REFUSED ", 0), 0u) << run.err[1];
    EXPECT_EQ(run.err[2].rfind("run 3: REFUSED ", 0), 0u) << run.err[2];
    EXPECT_EQ(run.out, std::vector<std::string>{"No board under test found."});
}

// The report names the boards as they were when the run started, the one pulled out during it too.
TEST_F(RunnerProgramTest, UnpluggedBoardKeepsItsProductCodeInTheReport) {
    const std::string report = Path("report.json");
    const Finished run =
        Run(Scenario("unplug.json", R"({"board": 1, "unplug_at": "DIO_ReadAll", "nth": 5})"),
            {"--order", "", "--report", QString::fromStdString(report)});
    EXPECT_EQ(run.status, 1);
    const auto json = ReadJson(report);
    ASSERT_EQ(json["boards"].size(), 2u);
    EXPECT_EQ(json["boards"][1]["role"], "board under test");
    EXPECT_EQ(json["boards"][1]["product_code"], "0x800F");
}

// A run that locks up gives its workers up; the next run in the same process must not meet them:
// no device call of theirs on its boards, none of their lines in its log.
TEST_F(RunnerProgramTest, ALockedUpRunLeavesTheNextRunAlone) {
    const std::string bench = Scenario(
        "lockup.json", R"({"board": 0, "call": "DIO_StreamSetClocks", "code": 31, "nth": 1})");
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Finished run = Run(bench, {"--runs", "2", "--order", "0", "--time-scale", "32"});
        ASSERT_EQ(run.err.size(), 2u);
        // The REFERENCE board's failed call is the station's fault, not the board's.
        EXPECT_EQ(run.err[0].rfind("run 1: STATION_FAULT ", 0), 0u) << run.err[0];
        EXPECT_EQ(run.err[1].rfind("run 2: PASS ", 0), 0u) << run.err[1];
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.front(), "Overall: PASS");
        for (const auto& line : run.out) {
            EXPECT_EQ(line.find("Error"), std::string::npos) << line;
        }
    }
}

// A scenario source that is not a regular file is refused with one line at library load, instead
// of blocking the program (a FIFO) or reading for ever (a device).
TEST_F(RunnerProgramTest, ScenarioSourceThatIsNoRegularFileIsRefused) {
    const std::string fifo = Path("bench.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& source : {fifo, std::string("/dev/zero")}) {
        const Finished run = Run(source, {});
        EXPECT_EQ(run.status, 2);
        ASSERT_EQ(run.err.size(), 1u);
        EXPECT_NE(run.err.front().find(source + ": not a regular file"), std::string::npos)
            << run.err.front();
    }
}

// The runs of a store by verdict, as "VERDICT count" lines sorted, and the ids of its runs.
class StoreReader {
  public:
    explicit StoreReader(const QString& path) {
        // Qt SQL's drivers are plugins, found through the application object.
        static int argc = 1;
        static char program[] = "tools_tests";
        static char* argv[] = {program, nullptr};
        static QCoreApplication* app =
            QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
        (void)app;
        QString error;
        db_ = OpenStore(name_, path, 10'000, error);
        EXPECT_TRUE(db_.isValid()) << error.toStdString();
    }
    ~StoreReader() {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;
    std::map<std::string, int> Verdicts() {
        std::map<std::string, int> counts;
        QSqlQuery query(db_);
        EXPECT_TRUE(
            query.exec(QStringLiteral("SELECT verdict, COUNT(*) FROM runs GROUP BY verdict")));
        while (query.next()) {
            counts[query.value(0).toString().toStdString()] = query.value(1).toInt();
        }
        return counts;
    }
    std::string VerdictOf(const std::string& runId) {
        QSqlQuery query(db_);
        query.prepare(QStringLiteral("SELECT verdict FROM runs WHERE run_id = ?"));
        query.addBindValue(QString::fromStdString(runId));
        return query.exec() && query.next() ? query.value(0).toString().toStdString() : "";
    }
    QSqlDatabase& Db() { return db_; }

  private:
    const QString name_ = QStringLiteral("runner-test-reader");
    QSqlDatabase db_;
};

// The runner keeps its options; a run whose plan is the released profile's counts as production,
// any other plan (order, clock step or a single test) is recorded as an engineering run.
TEST_F(RunnerProgramTest, PlanOtherThanTheReleasedProfileIsRecordedAsEngineering) {
    const QString store = dir.filePath("results.sqlite");
    const struct {
        QStringList Args;
        int Engineering;
    } cases[] = {
        {{"--order", "0,1,2,3", "--clock", "1"}, 0},
        {{"--order", "3,2,1,0", "--clock", "1"}, 1},
        {{"--order", "0,1,2,3", "--clock", "2"}, 1},
        {{"--single", "0"}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run("default", QStringList{"--results", store} + c.Args).status, 0)
            << c.Args.join(' ').toStdString();
    }
    StoreReader reader(store);
    QSqlQuery query(reader.Db());
    ASSERT_TRUE(query.exec(QStringLiteral(
        "SELECT engineering, profile_version, profile_hash <> '' FROM runs ORDER BY started_at")));
    for (const auto& c : cases) {
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toInt(), c.Engineering) << c.Args.join(' ').toStdString();
        EXPECT_EQ(query.value(1).toInt(), 1);
        EXPECT_TRUE(query.value(2).toBool());
    }
}

// A scanner's stray bytes are refused before anything runs: no run, no record, no report.
TEST_F(RunnerProgramTest, ASerialThatIsNotUtf8IsAUsageErrorAndRecordsNothing) {
    const QString store = dir.filePath("results.sqlite");
    // The bytes as a scanner sends them, not as a QString would encode them.
    QProcess process;
    process.start(
        "/bin/sh",
        {"-c",
         "exec \"$0\" --results \"$1\" --report \"$2\" --serial \"$(printf 'AB\\377\\376CD')\"",
         TARNWICK_RUN_PATH, store, QString::fromStdString(Path("r.json"))});
    ASSERT_TRUE(process.waitForFinished(300'000));
    const Finished run{process.exitCode(), linesOf(process.readAllStandardOutput()),
                       linesOf(process.readAllStandardError())};
    EXPECT_EQ(run.status, ExitUsage);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.err, std::vector<std::string>{"tarnwick-run: --serial: the serial number is not "
                                                "valid UTF-8 (byte 3)"});
    EXPECT_FALSE(QFileInfo::exists(store));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Path("r.json"))));
}

// A store another program keeps locked: the run goes on; the runner waits a bounded time at its
// end and, the lock still held, names the run and its verdict as NOT RECORDED with a status of its
// own. A lock that goes while the runner waits costs nothing: the run is stored.
TEST_F(RunnerProgramTest, ALockedStoreEndsInTheRecordOrInNotRecorded) {
    const QString store = dir.filePath("results.sqlite");
    StoreReader reader(store);
    for (const bool released : {false, true}) {
        SCOPED_TRACE(released ? "lock released at the end of the run" : "lock kept");
        ASSERT_TRUE(QSqlQuery(reader.Db()).exec(QStringLiteral("BEGIN EXCLUSIVE")));
        QProcess process;
        Launch(process, "default", {"--order", "", "--results", store});
        if (released) {
            // The result log is printed before the record is flushed.
            QByteArray out;
            while (!out.contains("Overall:") && process.state() == QProcess::Running) {
                process.waitForReadyRead(1000);
                out += process.readAllStandardOutput();
            }
            ASSERT_TRUE(QSqlQuery(reader.Db()).exec(QStringLiteral("ROLLBACK")));
        }
        ASSERT_TRUE(process.waitForFinished(300'000));
        const auto err = linesOf(process.readAllStandardError());
        if (released) {
            EXPECT_EQ(process.exitCode(), 0);
            EXPECT_EQ(reader.Verdicts(), (std::map<std::string, int>{{"PASS", 1}}));
        } else {
            EXPECT_EQ(process.exitCode(), ExitNotRecorded);
            ASSERT_FALSE(err.empty());
            const std::string& last = err.back();
            EXPECT_EQ(last.rfind("tarnwick-run: run ", 0), 0u) << last;
            EXPECT_NE(last.find(" PASS NOT RECORDED in " + store.toStdString()), std::string::npos)
                << last;
            ASSERT_TRUE(QSqlQuery(reader.Db()).exec(QStringLiteral("ROLLBACK")));
            EXPECT_TRUE(reader.Verdicts().empty());
        }
    }
}

// A full file system (the file-size limit of the process, the signal it sends ignored): every run
// is named NOT RECORDED, with its verdict, and the status says so.
TEST_F(RunnerProgramTest, AFullFileSystemEndsInNotRecordedForEveryRun) {
    const QString store = dir.filePath("results.sqlite");
    { StoreReader created(store); }  // the store exists; its journal cannot grow
    QProcess process;
    // The program itself takes the limit for a full disk: the kernel's signal must not end it.
    process.setChildProcessModifier([] {
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    Launch(process, "default", {"--order", "", "--runs", "2", "--results", store});
    ASSERT_TRUE(process.waitForFinished(300'000));
    EXPECT_EQ(process.exitCode(), ExitNotRecorded);
    const auto err = linesOf(process.readAllStandardError());
    std::vector<std::string> notRecorded;
    for (const auto& line : err) {
        if (line.find(" NOT RECORDED in ") != std::string::npos) {
            notRecorded.push_back(line);
        }
    }
    ASSERT_EQ(notRecorded.size(), 2u) << ::testing::PrintToString(err);
    for (const auto& line : notRecorded) {
        EXPECT_NE(line.find(" PASS NOT RECORDED"), std::string::npos) << line;
    }
    StoreReader reader(store);
    EXPECT_TRUE(reader.Verdicts().empty());
}

// A stop between two runs of --runs: the report is that of a run the store holds, with the same
// verdict, never the previous run relabelled INTERRUPTED. Where the signal lands is up to the
// machine; whichever it is, report and store agree.
TEST_F(RunnerProgramTest, AStopBetweenRunsLeavesAReportTheStoreAgreesWith) {
    const QString store = dir.filePath("results.sqlite");
    const std::string report = Path("report.json");
    for (int attempt = 0; attempt < 4; ++attempt) {
        SCOPED_TRACE(attempt);
        QProcess process;
        Launch(process, "default",
               {"--order", "", "--runs", "1000", "--time-scale", "50", "--results", store,
                "--report", QString::fromStdString(report)});
        QByteArray err;
        while (!err.contains("run 2:") && process.state() == QProcess::Running) {
            process.waitForReadyRead(1000);
            err += process.readAllStandardError();
        }
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        ASSERT_TRUE(process.waitForFinished(300'000));
        EXPECT_EQ(process.exitCode(), static_cast<int>(RunVerdict::Interrupted));
        const auto json = ReadJson(report);
        const std::string runId = json.value("run_id", "");
        ASSERT_FALSE(runId.empty());
        StoreReader reader(store);
        EXPECT_EQ(reader.VerdictOf(runId), json["verdict"].get<std::string>());
        const auto result = json["result_log"].get<std::vector<std::string>>();
        ASSERT_FALSE(result.empty());
        EXPECT_EQ(result.front(), "Overall: " + json["verdict"].get<std::string>());
    }
}

// Two programs on one store: one makes 50 runs while the other is started again and again beside
// it. No run is closed as ABORTED while its program still runs it.
TEST_F(RunnerProgramTest, TwoProgramsOnOneStoreAbortNoRunOfTheOther) {
    const QString store = dir.filePath("results.sqlite");
    {
        // Every closing as ABORTED is noted, also one that the run's own end overwrites later.
        StoreReader created(store);
        ASSERT_TRUE(
            QSqlQuery(created.Db())
                .exec(QStringLiteral("CREATE TABLE closed_seen (run_id TEXT, reason TEXT)")));
        ASSERT_TRUE(
            QSqlQuery(created.Db())
                .exec(QStringLiteral(
                    "CREATE TRIGGER note_closed AFTER UPDATE OF verdict ON runs WHEN NEW.verdict = "
                    "'ABORTED' BEGIN INSERT INTO closed_seen VALUES (NEW.run_id, NEW.reason); "
                    "END")));
    }
    QProcess shift;
    // Slow enough that many starts beside it fall into its runs.
    Launch(shift, "default",
           {"--order", "", "--runs", "50", "--time-scale", "5", "--results", store});
    int beside = 0;
    while (shift.state() == QProcess::Running) {
        const Finished other =
            Run("default", {"--order", "", "--time-scale", "50", "--results", store});
        EXPECT_EQ(other.status, 0) << ::testing::PrintToString(other.err);
        ++beside;
        shift.waitForFinished(10);
    }
    EXPECT_EQ(shift.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(shift.exitCode(), 0) << shift.readAllStandardError().toStdString();
    StoreReader reader(store);
    EXPECT_EQ(reader.Verdicts(), (std::map<std::string, int>{{"PASS", 50 + beside}}));
    EXPECT_GE(beside, 1);
    QSqlQuery closed(reader.Db());
    ASSERT_TRUE(closed.exec(QStringLiteral("SELECT COUNT(*) FROM closed_seen")));
    ASSERT_TRUE(closed.next());
    EXPECT_EQ(closed.value(0).toInt(), 0);
}

}  // namespace

// A production run of tarnwick-run is held to the released profile as the window's is: a serial
// outside its pattern is refused, a board that failed as often as its retest limit allows is
// refused unless the override is given, which the chain records; the record keeps the attempt.
TEST_F(RunnerProgramTest, ARunIsHeldToTheReleasedSerialPatternAndRetestLimit) {
    const QString store = dir.filePath("results.sqlite");
    {
        StoreReader reader(store);
        ProfileStore profiles(reader.Db());
        TestProfile next = DefaultProfile(0x800F);
        next.SerialPattern = QStringLiteral("PL-[0-9]+");
        next.RetestLimit = 1;
        TestProfile released;
        QString error;
        ASSERT_TRUE(profiles.Release(next, QStringLiteral("ada"), QStringLiteral("line PL"),
                                     released, error))
            << error.toStdString();
    }
    const std::string stuck = Path("stuck.json");
    std::ofstream(stuck) << R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                                          {"index": 1, "pid": "0x800F"}],
                               "faults": [{"board": 1, "stuck_high": "0x00000008"}]})";
    const struct {
        const char* Serial;
        bool Faulty;
        bool Override;
        int Status;
        const char* Line;  // the result log's line that says why, "" when it ran
        const char* Verdict;
        int Attempt;
    } cases[] = {
        {"BADSERIAL", false, false, 2, "Serial number refused", "REFUSED", 0},
        {"PL-1", true, false, 1, "", "FAIL", 1},
        {"PL-1", false, false, 2, "PL-1 failed 1 times: send the board to repair.", "REFUSED", 0},
        {"PL-1", false, true, 0, "", "PASS", 2},
        {"PL-2", false, false, 0, "", "PASS", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Serial) + (c.Faulty ? " faulty" : "") +
                     (c.Override ? " overridden" : ""));
        QStringList args{"--results", store, "--serial", c.Serial};
        if (c.Override) {
            args << "--retest-override";
        }
        const Finished run = Run(c.Faulty ? stuck : "default", args);
        EXPECT_EQ(run.status, c.Status);
        if (*c.Line != '\0') {
            ASSERT_EQ(run.out.size(), 1u);
            EXPECT_EQ(run.out.front().rfind(c.Line, 0), 0u) << run.out.front();
        }
    }
    StoreReader reader(store);
    QSqlQuery runs(reader.Db());
    ASSERT_TRUE(runs.exec(QStringLiteral(
        "SELECT serial, verdict, engineering, attempt FROM runs ORDER BY started_at, run_id")));
    for (const auto& c : cases) {
        ASSERT_TRUE(runs.next());
        EXPECT_EQ(runs.value(0).toString().toStdString(), c.Serial);
        EXPECT_EQ(runs.value(1).toString().toStdString(), c.Verdict);
        if (std::string(c.Verdict) != "REFUSED") {
            EXPECT_EQ(runs.value(2).toInt(), 0) << c.Serial;
            EXPECT_EQ(runs.value(3).toInt(), c.Attempt) << c.Serial;
        }
    }
    QSqlQuery overrides(reader.Db());
    ASSERT_TRUE(overrides.exec(
        QStringLiteral("SELECT detail FROM audit WHERE kind = 'retest_limit_override'")));
    ASSERT_TRUE(overrides.next());
    EXPECT_TRUE(overrides.value(0).toString().contains(QStringLiteral("\"PL-1\"")));
    EXPECT_FALSE(overrides.next());
}
