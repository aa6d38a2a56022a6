#include "tools/runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCommandLineParser>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPushButton>
#include <QSlider>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/main_form.h"
#include "central/central_settings.h"
#include "central/forwarder.h"
#include "central/station_forwarder.h"
#include "detect/detection.h"
#include "device/boards.h"
#include "device/loaded_library.h"
#include "device/veskor.h"
#include "display/retest_policy.h"
#include "engine/run_controls.h"
#include "engine/run_driver.h"
#include "engine/run_events.h"
#include "family/product_family.h"
#include "log/memo.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/messages.h"
#include "platform/station_settings.h"
#include "platform/thread.h"
#include "platform/timer.h"
#include "profiles/profile_store.h"
#include "report/run_report.h"
#include "results/audit_trail.h"
#include "results/results_query.h"
#include "results/run_recorder.h"
#include "results/store.h"

namespace {

// The first detection poll comes 100 ms after the window; this leaves room for a slow machine.
constexpr int FirstPollBoundMs = 10'000;

// Accepts only a whole decimal number inside the range: from_chars takes no leading space or plus
// sign, and `ptr == end` rejects "12x". An empty text fails as well. `value` is already
// overwritten when the range check fails ("41" for a limit of 40 leaves 41), so a caller must drop
// it on false.
bool parseInt(const std::string& text, int low, int high, int& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= low && value <= high;
}

std::string productCodeOf(uint32_t index) {
    uint32_t code = 0;
    if (index >= 32 || QueryDeviceInfo(index, &code, nullptr, nullptr, nullptr, nullptr) != 0) {
        return {};
    }
    return ProductCodeText(code);
}

// The verdict of the last run, from its events: RunEnded's verdict, or RunRefused.
class VerdictListener final : public RunObserver {
  public:
    // Forgets the verdict of the run before, so that a run which started but never ended cannot be
    // read as having its predecessor's result.
    void RunStarted(const RunStart& /*start*/) override { verdict_.reset(); }
    void RunRefused(const RunRefusal& /*refusal*/) override { verdict_ = RunVerdict::Refused; }
    void RunEnded(const RunEnd& end) override {
        switch (end.Verdict) {
            case RunResult::Pass:
                verdict_ = RunVerdict::Pass;
                break;
            case RunResult::Fail:
                verdict_ = RunVerdict::Fail;
                break;
            case RunResult::Interrupted:
                verdict_ = RunVerdict::Interrupted;
                break;
            case RunResult::StationFault:
                verdict_ = RunVerdict::StationFault;
                break;
        }
    }
    // Needed besides RunStarted, because a click may raise no event; Run would then read the
    // verdict of the run before.
    void Clear() { verdict_.reset(); }
    std::optional<RunVerdict> Verdict() const { return verdict_; }

  private:
    // Empty until a run was refused or ended; Run turns an empty value into a refusal.
    std::optional<RunVerdict> verdict_;
};

}  // namespace

// These names go into the report's "verdict" and the summary lines on standard error, so changing
// one changes what readers of either must match. The switch has no default, which lets the
// compiler warn about a new enumerator; the return after it serves values outside the enumeration.
const char* RunVerdictName(RunVerdict verdict) {
    switch (verdict) {
        case RunVerdict::Pass:
            return "PASS";
        case RunVerdict::Fail:
            return "FAIL";
        case RunVerdict::Refused:
            return "REFUSED";
        case RunVerdict::Interrupted:
            return "INTERRUPTED";
        case RunVerdict::StationFault:
            return "STATION_FAULT";
    }
    return "FAIL";
}

namespace {

const char* const RunnerDescription =
    "Runs the Tarnwick station headless on the device library it finds (the virtual bench chooses\n"
    "its boards by the environment variable VESKOR_BENCH: a scenario file or a preset name) and\n"
    "prints the result log, one line per log line, exactly as the window holds it.";

const char* const RunnerExitCodes = R"(
Exit status:
  0   PASS
  1   FAIL
  2   the run was refused: a board is missing, the board under test cannot run the single
      test, the serial does not match the released profile's pattern, the board failed as
      often as the profile's retest limit allows (without --retest-override), or the released
      profile does not match its record (its content or its release's audit record)
  3   interrupted by SIGINT or SIGTERM: the run stopped, the boards were tristated and the
      report's verdict is INTERRUPTED; with --runs, a signal between two runs leaves the
      report of the run that ended, with its own verdict, and starts no further run
  4   station fault: the station could not judge the board (its REFERENCE board failed)
  64  a usage error, or a --report/--detail path that cannot be written (found before the run)
  74  the run ended but the report or the detail log could not be written
  75  a run could not be recorded in the results store (a line on standard error names each
      such run and its verdict as NOT RECORDED); this status wins over the others
With --runs, 0 only when every run passed; 2 or 4 when the last run was refused or a station
fault. The detection poll runs between two runs, as the window's timer would. The report and the
detail log replace their files whole (a file left by an earlier run is removed before the run
starts). With a central server in the settings ([central] host=...), the runs are sent to it as
the window sends them, and the runner waits up to [central] sendWaitSeconds (default 30) for them
before it exits; a server away changes no exit status, the runs wait in the store.
)";

void addRunnerOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(QString::fromUtf8(RunnerDescription));
    parser.addOptions({
        {QStringLiteral("order"),
         QStringLiteral("Comma-separated test numbers for the execute order of a full run; an "
                        "empty string means an empty list (default 0,1,2,3)."),
         QStringLiteral("LIST")},
        {QStringLiteral("single"),
         QStringLiteral("A single-test run of test N (0..3) instead of a full run."),
         QStringLiteral("N")},
        {QStringLiteral("clock"), QStringLiteral("Clock slider position 1..40 (default 1)."),
         QStringLiteral("N")},
        {QStringLiteral("time-scale"),
         QStringLiteral("The station's clock runs K times faster (default 1)."),
         QStringLiteral("K")},
        {QStringLiteral("detail"),
         QStringLiteral("Write the detail log to FILE (a regular file, replaced whole)."),
         QStringLiteral("FILE")},
        {QStringLiteral("report"),
         QStringLiteral("Write a JSON report of the (last) run to FILE (likewise)."),
         QStringLiteral("FILE")},
        {QStringLiteral("runs"),
         QStringLiteral("N runs in one process; a summary line per run on standard error; the "
                        "last run's result log on standard output (default 1)."),
         QStringLiteral("N")},
        {QStringLiteral("serial"),
         QStringLiteral("The serial number of the board under test, recorded with the run (at "
                        "most 64 characters of UTF-8, no control characters)."),
         QStringLiteral("S")},
        {QStringLiteral("results"),
         QStringLiteral("Record the runs in the results store PATH (default: the station's "
                        "store, the setting results/path or "
                        "~/.local/share/tarnwick/results.sqlite)."),
         QStringLiteral("PATH")},
        {QStringLiteral("no-results"), QStringLiteral("Record nothing.")},
        {QStringLiteral("fifo-mismatch-fails"),
         QStringLiteral("A FIFO size mismatch on the board under test fails the run (default: it "
                        "only warns).")},
        {QStringLiteral("retest-override"),
         QStringLiteral("Test a board that failed as often as the released profile's retest limit "
                        "allows (else refused); recorded as the audit record "
                        "retest_limit_override.")},
    });
}

// QCommandLineParser takes the first entry for the program's name and does not parse it, while
// `args` starts with the first real argument; without the added name that argument would be lost.
QStringList runnerArguments(const std::vector<std::string>& args) {
    QStringList arguments{QStringLiteral("tarnwick-run")};
    for (const std::string& arg : args) {
        arguments << QString::fromStdString(arg);
    }
    return arguments;
}

}  // namespace

std::string RunnerUsage() {
    QCommandLineParser parser;
    addRunnerOptions(parser);
    std::string error;
    ParseCommandLine(parser, runnerArguments({}), error);
    return HelpText(parser, "tarnwick-run") + RunnerExitCodes;
}

// Has to run before the QApplication is made, which reads the platform name as it is constructed.
// A runtime folder already set in the environment is kept; otherwise the caller's temporary one is
// used, restricted to its owner as a runtime folder must be. QTemporaryDir deletes its folder when
// destroyed, so the caller keeps it for as long as the application lives.
void PrepareHeadlessPlatform(QTemporaryDir& runtimeDir) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDir.isValid()) {
        QFile::setPermissions(runtimeDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
    }
}

std::optional<RunnerOptions> ParseRunnerOptions(const std::vector<std::string>& args,
                                                std::string& error) {
    // The serial is judged on the bytes as given: decoding the arguments for the parser would
    // turn bytes that are not UTF-8 into replacement characters and hide them.
    for (size_t i = 0; i < args.size(); ++i) {
        std::optional<std::string> serial;
        if (args[i] == "--serial" && i + 1 < args.size()) {
            serial = args[i + 1];
        } else if (args[i].rfind("--serial=", 0) == 0) {
            serial = args[i].substr(9);
        }
        if (serial) {
            // Refused as given, never rewritten: the record must hold what the scanner read.
            const std::string problem = SerialProblem(*serial);
            if (!problem.empty()) {
                error = "--serial: " + problem;
                return std::nullopt;
            }
        }
    }
    QCommandLineParser parser;
    addRunnerOptions(parser);
    if (!ParseCommandLine(parser, runnerArguments(args), error)) {
        return std::nullopt;
    }
    RunnerOptions options;
    options.help = parser.isSet(QStringLiteral("help"));
    options.version = parser.isSet(QStringLiteral("version"));
    options.noResults = parser.isSet(QStringLiteral("no-results"));
    options.fifoMismatchFails = parser.isSet(QStringLiteral("fifo-mismatch-fails"));
    options.retestOverride = parser.isSet(QStringLiteral("retest-override"));
    // Each option in turn, its last value winning, as written on the command line.
    for (const QString& name : parser.optionNames()) {
        if (name == QStringLiteral("help") || name == QStringLiteral("version") ||
            name == QStringLiteral("no-results") || name == QStringLiteral("fifo-mismatch-fails") ||
            name == QStringLiteral("retest-override") || name == QStringLiteral("h") ||
            name == QStringLiteral("v") || name == QStringLiteral("help-all")) {
            continue;
        }
        const std::string arg = "--" + name.toStdString();
        const std::string value = parser.value(name).toStdString();
        if (arg == "--order") {
            options.order.clear();
            std::set<int> seen;
            std::stringstream items(value);
            std::string item;
            while (!value.empty() && std::getline(items, item, ',')) {
                int n = 0;
                if (!parseInt(item, 0, 3, n)) {
                    error = "--order: '" + item + "' is not a test number 0..3";
                    return std::nullopt;
                }
                if (!seen.insert(n).second) {
                    error = "--order: test " + item + " is listed twice";
                    return std::nullopt;
                }
                options.order.push_back(n);
            }
            if (!value.empty() && value.back() == ',') {
                error = "--order: empty test number at the end of '" + value + "'";
                return std::nullopt;
            }
        } else if (arg == "--single") {
            int n = 0;
            if (!parseInt(value, 0, 3, n)) {
                error = "--single: '" + value + "' is not a test number 0..3";
                return std::nullopt;
            }
            options.single = n;
        } else if (arg == "--clock") {
            if (!parseInt(value, 1, 40, options.clock)) {
                error = "--clock: '" + value + "' is not a slider position 1..40";
                return std::nullopt;
            }
        } else if (arg == "--time-scale") {
            char* end = nullptr;
            const double k = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(k >= 1e-3 && k <= 1e6)) {
                error = "--time-scale: '" + value + "' is not a number from 0.001 to 1000000";
                return std::nullopt;
            }
            options.timeScale = k;
        } else if (arg == "--detail") {
            options.detailFile = value;
        } else if (arg == "--report") {
            options.reportFile = value;
        } else if (arg == "--serial") {
            options.serial = value;
        } else if (arg == "--results") {
            if (value.empty()) {
                error = "--results: needs a file name";
                return std::nullopt;
            }
            options.resultsPath = value;
        } else if (arg == "--runs") {
            if (!parseInt(value, 1, 1'000'000, options.runs)) {
                error = "--runs: '" + value + "' is not a count 1..1000000";
                return std::nullopt;
            }
        }
    }
    return options;
}

// The profile in force is read as a run starts: a store another program holds locked is waited
// for only this long, and the run is then recorded as an engineering run.
constexpr int ProfileBusyMs = 1000;

struct HeadlessStation::Impl {
    explicit Impl(const RunnerOptions& runnerOptions) : options(runnerOptions) {
        form.Events().Add(&verdict);
        form.Events().Add(&report);
        if (!options.noResults) {
            RunRecorder::Options store;
            store.Path = options.resultsPath.empty() ? DefaultStorePath()
                                                     : QString::fromStdString(options.resultsPath);
            store.Station = StationName();
            store.ProgramVersion = ProgramVersion();
            store.DeviceLibrary = QString::fromStdString(LoadedDeviceLibrary());
            // With a central server in the settings the runs go to the line as the window's do.
            if (options.forward) {
                forwarder = MakeStationForwarder(settings->File(), store.Path, "tarnwick-run");
            }
            if (forwarder) {
                QString ignored;  // said once, by MakeStationForwarder
                sendWait = std::chrono::seconds(
                    ReadCentralSettings(settings->File(), ignored).sendWaitSeconds);
                // Any thread may wake the forwarder; a run that just ended goes at once.
                store.Committed = [sender = forwarder.get()] { sender->RunFinished(); };
            }
            recorder = std::make_unique<RunRecorder>(store);
            form.Events().Add(recorder.get());
            if (forwarder) {
                forwarder->Start();
            }
        }
        form.SerialSource = [serial = options.serial] { return std::string(serial); };
        form.AttemptSource = [this](const std::string& /*serial*/) { return attempt; };
        // The runner keeps its options, but holds a production run to the released profile as
        // the window does: the serial's pattern and the retest limit. The record says which
        // profile was in force and whether the run followed it.
        SetPlanHooks([this](bool singleTest) { return preparePlan(singleTest); },
                     [this](RunStart& start) { stampProfile(start); });
    }
    QSqlDatabase profileStore(QString& error) {
        const QString connection = QStringLiteral("tarnwick-run-profiles");
        if (QSqlDatabase::contains(connection)) {
            return QSqlDatabase::database(connection);
        }
        return OpenStore(connection, storePath(), ProfileBusyMs, error);
    }
    QString storePath() const {
        return options.resultsPath.empty() ? DefaultStorePath()
                                           : QString::fromStdString(options.resultsPath);
    }
    std::string preparePlan(bool singleTest) {
        runProfile.reset();
        attempt = 0;
        if (options.noResults) {
            runProfile = DefaultProfile(UutProductCode.load());
            return "";
        }
        QString error;
        QSqlDatabase db = profileStore(error);
        if (!db.isValid()) {
            // Which plan is released cannot be told: the run cannot count as production.
            return "";
        }
        ProfileStore store(db);
        TestProfile profile;
        QStringList passedOver;
        if (!store.Current(UutProductCode.load(), profile, error, &passedOver)) {
            return store.Refused() ? error.toStdString() : std::string();
        }
        for (const QString& line : std::as_const(passedOver)) {
            std::cerr << "tarnwick-run: " << line.toStdString() << "\n";
        }
        runProfile = profile;
        // A plan of the runner's own is an engineering run, as in the window's engineer mode:
        // the serial and retest rules hold production runs only.
        if (!PlanFollows(profile, singleTest,
                         options.single ? std::vector<int>{*options.single} : options.order,
                         options.clock)) {
            return "";
        }
        const QString serial = QString::fromStdString(options.serial);
        if (serial.isEmpty()) {
            return "";
        }
        const QString mismatch = SerialMismatch(profile, serial);
        if (!mismatch.isEmpty()) {
            return "Serial number refused: " + mismatch.toStdString() + ".";
        }
        return checkRetest(profile, db);
    }
    // The window's retest rule over the station's own record: the attempt this run is, and a
    // board due for repair refused unless the override was given.
    std::string checkRetest(const TestProfile& profile, QSqlDatabase& db) {
        if (recorder) {
            // The runs this process made before count: let them reach the store first.
            recorder->Flush(std::chrono::milliseconds(RecordFlushBoundMs));
        }
        std::vector<RunSummary> runs;
        RunFilter filter;
        filter.Serial = QString::fromStdString(options.serial);
        QString error;
        if (!ResultsQuery(db).List(filter, 10000, runs, error)) {
            std::cerr << "tarnwick-run: the record of " << options.serial
                      << " cannot be read: " << error.toStdString() << "\n";
            return "The record of " + options.serial +
                   " cannot be read, so its retest limit cannot be applied.";
        }
        const int limit = profile.RetestLimit > 0 ? profile.RetestLimit : settings->RepairAfter();
        const RetestAdvice advice = AdviseRetest(options.serial, PastOfRuns(runs, nullptr), limit);
        attempt = advice.Attempt;
        if (advice.Verdict != RetestAdvice::Kind::SendToRepair) {
            return "";
        }
        if (!options.retestOverride) {
            return advice.Text + " (--retest-override tests it all the same)";
        }
        // Recorded before the run, as the operator's F8 is: an override that is not on the
        // chain does not let the board through.
        AuditTrail trail(storePath(), StationName());
        QString problem;
        if (!trail.Append(QStringLiteral("retest_limit_override"), operatorName(),
                          QJsonObject{{QStringLiteral("serial"), filter.Serial}}, &problem)) {
            return "The retest limit override is not recorded: " + problem.toStdString() + ".";
        }
        return "";
    }
    // Who gave the override: the login that ran the program.
    static QString operatorName() {
        const QString user = qEnvironmentVariable("USER");
        return user.isEmpty() ? qEnvironmentVariable("LOGNAME") : user;
    }
    void stampProfile(RunStart& start) {
        if (!runProfile) {
            // Which plan is released cannot be told: the run cannot count as production.
            start.Engineering = true;
            return;
        }
        const TestProfile& profile = *runProfile;
        start.ProfileName = profile.Name.toStdString();
        start.ProfileVersion = profile.Version;
        start.ProfileHash = ContentHash(profile).toStdString();
        start.Engineering =
            !PlanFollows(profile, start.SingleTest, start.PlannedTests, start.ClockStep);
    }
    ~Impl() {
        SetPlanHooks(nullptr, nullptr);
        if (QSqlDatabase::contains(QStringLiteral("tarnwick-run-profiles"))) {
            QSqlDatabase::removeDatabase(QStringLiteral("tarnwick-run-profiles"));
        }
        if (recorder) {
            form.Events().Remove(recorder.get());
        }
        form.Events().Remove(&report);
        form.Events().Remove(&verdict);
        // The recorder writes what is still queued and wakes the forwarder for it; the forwarder
        // ends after it, its send in progress first.
        recorder.reset();
        if (forwarder) {
            forwarder->Stop();
        }
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    RunnerOptions options;
    TMainForm form;
    VerdictListener verdict;
    JsonRunReport report;
    std::unique_ptr<StationSettings> settings = StationSettings::Open();
    // Sends the recorded runs to the line's central store when the settings name one; outlives
    // the recorder, whose commits wake it.
    std::unique_ptr<CentralForwarder> forwarder;
    // How long the runner's end waits for its runs to reach the server (central/sendWaitSeconds).
    std::chrono::milliseconds sendWait{0};
    // Ended (what is still queued written) before the window goes.
    std::unique_ptr<RunRecorder> recorder;
    // The profile the run being started follows, read as its plan is prepared; none when the
    // store could not say.
    std::optional<TestProfile> runProfile;
    int attempt = 0;  // the serial's attempt, as the record counts it; 0 unknown
};

// The window and its listeners are built in the initializer. Clock speed and run policy are then
// set before the window is shown, and so before the first detection poll that follows it.
HeadlessStation::HeadlessStation(const RunnerOptions& options) : impl_(new Impl(options)) {
    SetClockSpeed(options.timeScale);
    RunPolicy policy;
    policy.FifoMismatchFails = options.fifoMismatchFails;
    SetRunPolicy(policy);
    impl_->form.show();
}

HeadlessStation::~HeadlessStation() {
    delete impl_;
}

// Lets the window detect its boards, then enters the clock position and the plan through its own
// controls. False means that no poll came, either because the time ran out or because a stop was
// requested; the caller tells the two apart by RunStopRequested.
bool HeadlessStation::Prepare() {
    QElapsedTimer waited;
    waited.start();
    // Nothing else runs the event loop here, so the window's timer can fire only inside
    // ProcessMessages. The bound is measured by QElapsedTimer in real time, and a stop request
    // ends the wait early.
    while (!DetectionPolled() && waited.elapsed() < FirstPollBoundMs && !RunStopRequested()) {
        ProcessMessages();
        Sleep(5);
    }
    if (!DetectionPolled()) {
        return false;
    }
    TMainForm& form = impl_->form;
    form.TrackBar1->setValue(impl_->options.clock);
    for (int n : impl_->options.order) {
        QListWidgetItem* test = form.AvailableTest(n);
        if (test == nullptr) {
            continue;
        }
        // The test is selected first because the click handler is given only the button, not the
        // test to add. A number that the window does not offer was skipped above.
        form.TestsList->setCurrentItem(test);
        form.AddButtonClick(form.AddButton);
    }
    if (impl_->options.single) {
        form.TestNumber->setValue(*impl_->options.single);
    }
    // The slider cleared the result log; let the next poll list the plan as an operator sees it.
    ProcessMessages();
    return true;
}

// Presses the button for a full or single run as an operator would, then gathers the outcome. The
// verdict is read right after the click and one pass of the event loop, so the run's events must
// have been delivered by then. Prepare has to come first, as it enters the plan.
RunOutcome HeadlessStation::Run() {
    TMainForm& form = impl_->form;
    RunOutcome outcome;
    outcome.startTime = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    // Asked before the run: a board unplugged during it no longer answers.
    const uint32_t ref = RefIndex;
    const uint32_t uut = UutIndex;
    if (ref != NoBoard) {
        outcome.boards.push_back({"reference", ref, productCodeOf(ref)});
    }
    if (uut != NoBoard) {
        outcome.boards.push_back({"board under test", uut, productCodeOf(uut)});
    }
    QElapsedTimer timer;
    timer.start();
    impl_->verdict.Clear();
    // The two buttons are cast to QObject* so that both arms of the conditional have one type.
    TestButtonClick(impl_->options.single ? static_cast<QObject*>(form.RunSingleTest)
                                          : static_cast<QObject*>(form.TestNewButton));
    ProcessMessages();
    // Real elapsed time, not the station's: with --time-scale 50, a wait of 1000 ms on the
    // station's clock adds about 20 ms here.
    outcome.milliseconds = timer.elapsed();
    // A click that told no event (none is known) judged nothing: it counts as refused.
    outcome.verdict = impl_->verdict.Verdict().value_or(RunVerdict::Refused);
    outcome.resultLines = form.ResultMemo->Lines();
    return outcome;
}

// Calls the timer's handler directly rather than waiting for the timer to fire, so exactly one
// detection poll is started before the next run. The messages are then processed to let its
// effects reach the window.
void HeadlessStation::Poll() {
    TTimer* timer = impl_->form.CheckTime;
    if (timer->OnTimer) {
        timer->OnTimer(timer);
    }
    ProcessMessages();
}

RunEvents& HeadlessStation::Events() {
    return impl_->form.Events();
}

std::vector<std::string> HeadlessStation::DetailLines() const {
    return impl_->form.Memo1->Lines();
}

// Starts from the JSON that the event listener gathered and lays the runner's own facts over it; a
// key present in both takes the runner's value. The result describes the last run only.
std::string HeadlessStation::Report(const RunOutcome& outcome) const {
    const RunnerOptions& options = impl_->options;
    // What the run's events told, with what only the runner knows.
    nlohmann::json report = nlohmann::json::parse(impl_->report.Text(), nullptr, false);
    if (!report.is_object()) {
        report = nlohmann::json::object();
    }
    report["verdict"] = RunVerdictName(outcome.verdict);
    report["run_kind"] = options.single ? "single" : "full";
    if (options.single) {
        report["test"] = *options.single;
    } else {
        report["order"] = options.order;
    }
    report["clock"] = options.clock;
    nlohmann::json boards = nlohmann::json::array();
    for (const RunOutcome::Board& board : outcome.boards) {
        boards.push_back(
            {{"role", board.role}, {"index", board.index}, {"product_code", board.productCode}});
    }
    report["boards"] = boards;
    // Filled in only when the events gave none, as when no run started, so a reader finds an array
    // under both keys in either case.
    if (!report.contains("phases")) {
        report["phases"] = nlohmann::json::array();
    }
    if (!report.contains("diagnosis")) {
        report["diagnosis"] = nlohmann::json::array();
    }
    report["start_time"] = outcome.startTime;
    report["duration_ms"] = outcome.milliseconds;
    report["result_log"] = outcome.resultLines;
    // Any text the run carried is written; a byte that is not UTF-8 becomes U+FFFD.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Waits up to `bound` for the recorder to finish writing. An empty result means there is nothing
// to report, which is also the answer under --no-results; otherwise there is one line per run that
// did not reach the store.
std::vector<std::string> HeadlessStation::FlushRecord(std::chrono::milliseconds bound) {
    std::vector<std::string> lines;
    RunRecorder* recorder = impl_->recorder.get();
    if (recorder == nullptr || recorder->Flush(bound)) {
        return lines;
    }
    ProcessMessages();  // the recorder's status reaches its Problem() through the event loop
    const QString problem = recorder->Problem();
    for (const RunRecorder::Unrecorded& run : recorder->UnrecordedRuns()) {
        lines.push_back("run " + run.RunId.toStdString() + " " + run.Verdict.toStdString() +
                        " NOT RECORDED in " + recorder->Path().toStdString() +
                        (problem.isEmpty() ? std::string() : " (" + problem.toStdString() + ")"));
    }
    return lines;
}

std::string HeadlessStation::WaitForwarded() {
    CentralForwarder* forwarder = impl_->forwarder.get();
    if (forwarder == nullptr) {
        return {};
    }
    const QString path = impl_->recorder->Path();
    const ForwardWait wait =
        WaitUntilForwarded(*forwarder, path, impl_->sendWait, [] { return RunStopRequested(); });
    if (wait.pending == 0) {
        return {};
    }
    return PendingRunsText(wait, impl_->sendWait, path).toStdString();
}

namespace {

// A bare name such as "out.json" has an empty parent path, which stands for the working directory
// and becomes "." here.
std::string folderOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// A new, empty file beside `path`; -1 with errno set when the folder takes none.
int temporaryBeside(const std::string& path, std::string& name) {
    const std::filesystem::path target(path);
    // For "out/report.json" the pattern is "out/.report.json.XXXXXX"; mkstemp replaces the six X
    // in place, so `name` comes back as the real file. It must lie in the target's own folder,
    // because rename cannot move a file to another file system.
    name = (std::filesystem::path(folderOf(path)) / ("." + target.filename().string() + ".XXXXXX"))
               .string();
    return ::mkstemp(name.data());
}

}  // namespace

// Finds out before the run whether the file can be written later, and removes what an earlier run
// left, so that an old report cannot pass for the new one if this run dies. The steps go from
// harmless to destructive: the old file goes only after the folder has taken a probe file.
bool PrepareOutputFile(const std::string& path, std::string& error) {
    // Only a regular file is replaced: the rename would put a file in the place of a device or a
    // folder (as root, even of /dev/null).
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link is refused too, even one that
    // points to a regular file. A path that does not exist passes.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        error = "cannot write " + path + ": not a regular file";
        return false;
    }
    std::string probe;
    const int fd = temporaryBeside(path, probe);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    // ENOENT is the usual case of no earlier file and no failure.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Writes the whole text to a temporary file beside the target and renames it into place. A reader
// sees either no new file or the complete one, and a failure at any step leaves the target as it
// was.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error) {
    std::string temporary;
    const int fd = temporaryBeside(path, temporary);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t written = 0;
    // write may take only part of the text, so the loop goes on from where it stopped. A call
    // interrupted by a signal is repeated, which matters here because SIGINT and SIGTERM are
    // expected during a run.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    const bool whole = written == text.size();
    // Saved at once, because the close below may change errno before the message is built.
    const int writeErrno = errno;
    // Readable by others, like the file it replaces would have been; mkstemp makes it private.
    const bool synced = whole && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // A statement of its own, outside the chain of conditions, so the descriptor is closed even
    // when the write or the sync failed.
    const bool closed = ::close(fd) == 0;
    // The conditions are tested from left to right, so the rename is reached only when everything
    // before it succeeded.
    if (!whole || !synced || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(whole ? errno : writeErrno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

int RunHeadless(const RunnerOptions& options) {
    // Checked before anything runs: a run whose record cannot be kept is not worth making.
    for (const std::string* path : {&options.reportFile, &options.detailFile}) {
        std::string error;
        if (!path->empty() && !PrepareOutputFile(*path, error)) {
            std::cerr << "tarnwick-run: " << error << "\n";
            return ExitUsage;
        }
    }
    int status = 0;
    {
        HeadlessStation station(options);
        if (!station.Prepare() && !RunStopRequested()) {
            std::cerr << "tarnwick-run: the station's detection poll did not run\n";
            return 1;
        }
        RunOutcome outcome;
        bool allPassed = true;
        bool interrupted = false;
        int made = 0;
        for (int run = 1; run <= options.runs; ++run) {
            if (RunStopRequested()) {
                interrupted = true;
                break;
            }
            made = run;
            if (run > 1) {
                station.Poll();
            }
            outcome = station.Run();
            allPassed = allPassed && outcome.verdict == RunVerdict::Pass;
            if (options.runs > 1) {
                std::cerr << "run " << run << ": " << RunVerdictName(outcome.verdict) << " "
                          << outcome.milliseconds << " ms\n";
            }
            if (outcome.verdict == RunVerdict::Interrupted) {
                interrupted = true;
                break;
            }
        }
        if (interrupted && made > 0 && outcome.verdict != RunVerdict::Interrupted) {
            // The stop came after run `made` ended: that run's report stands as the store has it,
            // and the next one never started.
            std::cerr << "tarnwick-run: interrupted after run " << made << " of " << options.runs
                      << " ended; no further run started\n";
        } else if (interrupted) {
            outcome.verdict = RunVerdict::Interrupted;
            std::cerr << "tarnwick-run: interrupted\n";
        }
        // The files first: a closed standard output must not cost the record.
        bool written = true;
        std::string error;
        if (!options.detailFile.empty()) {
            std::string text;
            for (const auto& line : station.DetailLines()) {
                text += line + "\n";
            }
            if (!WriteFileAtomically(options.detailFile, text, error)) {
                std::cerr << "tarnwick-run: " << error << "\n";
                written = false;
            }
        }
        if (!options.reportFile.empty() &&
            !WriteFileAtomically(options.reportFile, station.Report(outcome), error)) {
            std::cerr << "tarnwick-run: " << error << "\n";
            written = false;
        }
        for (const auto& line : outcome.resultLines) {
            std::cout << line << "\n";
        }
        std::cout.flush();
        const std::vector<std::string> unrecorded =
            station.FlushRecord(std::chrono::milliseconds(RecordFlushBoundMs));
        for (const std::string& line : unrecorded) {
            std::cerr << "tarnwick-run: " << line << "\n";
        }
        // A server away costs no verdict: the runs stay queued in the store.
        const std::string pending = station.WaitForwarded();
        if (!pending.empty()) {
            std::cerr << "tarnwick-run: " << pending << "\n";
        }
        if (!unrecorded.empty()) {
            status = ExitNotRecorded;
        } else if (!written) {
            status = ExitReportFailed;
        } else if (interrupted) {
            status = static_cast<int>(RunVerdict::Interrupted);
        } else {
            const bool unjudged = outcome.verdict == RunVerdict::Refused ||
                                  outcome.verdict == RunVerdict::StationFault;
            status = unjudged ? static_cast<int>(outcome.verdict) : (allPassed ? 0 : 1);
        }
    }
    ReapAbandonedThreads(std::chrono::seconds(2));
    return status;
}
