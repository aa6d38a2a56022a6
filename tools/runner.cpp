#include "tools/runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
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
#include "detect/detection.h"
#include "device/boards.h"
#include "device/veskor.h"
#include "engine/run_controls.h"
#include "engine/run_driver.h"
#include "log/memo.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "platform/timer.h"
#include "report/run_report.h"
#include "results/run_recorder.h"
#include "results/store.h"

namespace {

// The first detection poll comes 100 ms after the window; this leaves room for a slow machine.
constexpr int FirstPollBoundMs = 10'000;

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
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

}  // namespace

std::string RunnerUsage() {
    return R"(Usage: tarnwick-run [options]
Runs the Tarnwick station headless on the device library it finds (the virtual bench chooses its
boards by the environment variable VESKOR_BENCH: a scenario file or a preset name) and prints the
result log, one line per log line, exactly as the window holds it.

Options:
  --order LIST      comma-separated test numbers for the execute order of a full run;
                    an empty string means an empty list (default 0,1,2,3)
  --single N        a single-test run of test N (0..3) instead of a full run
  --clock N         clock slider position 1..40 (default 1)
  --time-scale K    the station's clock runs K times faster (default 1)
  --detail FILE     write the detail log to FILE (a regular file, replaced whole)
  --report FILE     write a JSON report of the (last) run to FILE (likewise)
  --runs N          N runs in one process; a summary line per run on standard error;
                    the last run's result log on standard output (default 1)
  --serial S        the serial number of the board under test, recorded with the run
  --results PATH    record the runs in the results store PATH (default: the station's store,
                    the setting results/path or ~/.local/share/tarnwick/results.sqlite)
  --no-results      record nothing
  --fifo-mismatch-fails
                    a FIFO size mismatch on the board under test fails the run (default: it
                    only warns)
  --help            show this text

Exit status:
  0   PASS
  1   FAIL
  2   the run was refused (a board is missing, or the board under test cannot run the
      single test)
  3   interrupted by SIGINT or SIGTERM: the run stopped, the boards were tristated and the
      report's verdict is INTERRUPTED
  64  a usage error, or a --report/--detail path that cannot be written (found before the run)
  74  the run ended but the report or the detail log could not be written
With --runs, 0 only when every run passed; 2 when the last run was refused. The detection poll
runs between two runs, as the window's timer would. The report and the detail log replace their
files whole (a file left by an earlier run is removed before the run starts).
)";
}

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
    RunnerOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--fifo-mismatch-fails") {
            options.fifoMismatchFails = true;
            continue;
        }
        if (arg == "--no-results") {
            options.noResults = true;
            continue;
        }
        static const std::set<std::string> withValue = {"--order",      "--single", "--clock",
                                                        "--time-scale", "--detail", "--report",
                                                        "--runs",       "--serial", "--results"};
        if (withValue.count(arg) == 0) {
            error = "unknown option '" + arg + "' (see --help)";
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            error = "option " + arg + " needs a value (see --help)";
            return std::nullopt;
        }
        const std::string& value = args[++i];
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

struct HeadlessStation::Impl {
    explicit Impl(const RunnerOptions& runnerOptions) : options(runnerOptions) {
        form.Events().Add(&report);
        if (!options.noResults) {
            RunRecorder::Options store;
            store.Path = options.resultsPath.empty() ? DefaultStorePath()
                                                     : QString::fromStdString(options.resultsPath);
            store.Station = StationName();
            store.ProgramVersion = ProgramVersion();
            store.DeviceLibrary = LoadedDeviceLibrary();
            recorder = std::make_unique<RunRecorder>(store);
            form.Events().Add(recorder.get());
        }
        const std::string serial = options.serial;
        form.SerialSource = [serial] { return serial; };
    }
    ~Impl() {
        if (recorder) {
            form.Events().Remove(recorder.get());
        }
        form.Events().Remove(&report);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    RunnerOptions options;
    TMainForm form;
    JsonRunReport report;
    // Ended (what is still queued written) before the window goes.
    std::unique_ptr<RunRecorder> recorder;
};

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

bool HeadlessStation::Prepare() {
    QElapsedTimer waited;
    waited.start();
    while (DetectState == 4 && waited.elapsed() < FirstPollBoundMs && !RunStopRequested()) {
        ProcessMessages();
        Sleep(5);
    }
    if (DetectState == 4) {
        return false;
    }
    TMainForm& form = impl_->form;
    form.TrackBar1->setValue(impl_->options.clock);
    for (int n : impl_->options.order) {
        const auto found =
            form.TestsList->findItems(QStringLiteral("Test %1").arg(n), Qt::MatchExactly);
        if (found.isEmpty()) {
            continue;
        }
        form.TestsList->setCurrentItem(found.front());
        form.AddButtonClick(form.AddButton);
    }
    if (impl_->options.single) {
        form.TestNumber->setValue(*impl_->options.single);
    }
    // The slider cleared the result log; let the next poll list the plan as an operator sees it.
    ProcessMessages();
    return true;
}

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
    TestButtonClick(impl_->options.single ? static_cast<QObject*>(form.RunSingleTest)
                                          : static_cast<QObject*>(form.TestNewButton));
    ProcessMessages();
    outcome.milliseconds = timer.elapsed();
    switch (form.Banner()) {
        case BannerState::Pass:
            outcome.verdict = RunVerdict::Pass;
            break;
        case BannerState::Fail:
            outcome.verdict = RunVerdict::Fail;
            break;
        default:
            outcome.verdict = RunVerdict::Refused;
            break;
    }
    if (impl_->report.Json().value("verdict", "") == "INTERRUPTED") {
        outcome.verdict = RunVerdict::Interrupted;
    }
    outcome.resultLines = form.ResultMemo->Lines();
    return outcome;
}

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

std::string HeadlessStation::Report(const RunOutcome& outcome) const {
    const RunnerOptions& options = impl_->options;
    static const char* const verdicts[] = {"PASS", "FAIL", "REFUSED", "INTERRUPTED"};
    // What the run's events told, with what only the runner knows.
    nlohmann::json report = impl_->report.Json();
    if (!report.is_object()) {
        report = nlohmann::json::object();
    }
    report["verdict"] = verdicts[static_cast<int>(outcome.verdict)];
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
    if (!report.contains("phases")) {
        report["phases"] = nlohmann::json::array();
    }
    if (!report.contains("diagnosis")) {
        report["diagnosis"] = nlohmann::json::array();
    }
    report["start_time"] = outcome.startTime;
    report["duration_ms"] = outcome.milliseconds;
    report["result_log"] = outcome.resultLines;
    return report.dump(2) + "\n";
}

namespace {

std::string folderOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// A new, empty file beside `path`; -1 with errno set when the folder takes none.
int temporaryBeside(const std::string& path, std::string& name) {
    const std::filesystem::path target(path);
    name = (std::filesystem::path(folderOf(path)) / ("." + target.filename().string() + ".XXXXXX"))
               .string();
    return ::mkstemp(name.data());
}

}  // namespace

bool PrepareOutputFile(const std::string& path, std::string& error) {
    // Only a regular file is replaced: the rename would put a file in the place of a device or a
    // folder (as root, even of /dev/null).
    std::error_code ec;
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
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error) {
    std::string temporary;
    const int fd = temporaryBeside(path, temporary);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t written = 0;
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
    const int writeErrno = errno;
    // Readable by others, like the file it replaces would have been; mkstemp makes it private.
    const bool synced = whole && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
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
        for (int run = 1; run <= options.runs; ++run) {
            if (RunStopRequested()) {
                interrupted = true;
                break;
            }
            if (run > 1) {
                station.Poll();
            }
            outcome = station.Run();
            allPassed = allPassed && outcome.verdict == RunVerdict::Pass;
            if (options.runs > 1) {
                static const char* const verdicts[] = {"PASS", "FAIL", "REFUSED", "INTERRUPTED"};
                std::cerr << "run " << run << ": " << verdicts[static_cast<int>(outcome.verdict)]
                          << " " << outcome.milliseconds << " ms\n";
            }
            if (outcome.verdict == RunVerdict::Interrupted) {
                interrupted = true;
                break;
            }
        }
        if (interrupted) {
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
        if (!written) {
            status = ExitReportFailed;
        } else if (interrupted) {
            status = static_cast<int>(RunVerdict::Interrupted);
        } else {
            status = outcome.verdict == RunVerdict::Refused ? 2 : (allPassed ? 0 : 1);
        }
    }
    ReapAbandonedThreads(std::chrono::seconds(2));
    return status;
}
