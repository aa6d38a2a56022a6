#include "tools/runner.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <charconv>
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
#include "engine/run_driver.h"
#include "log/memo.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/thread.h"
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
  --detail FILE     write the detail log to FILE
  --report FILE     write a JSON report of the (last) run to FILE
  --runs N          N runs in one process; a summary line per run on standard error;
                    the last run's result log on standard output (default 1)
  --serial S        the serial number of the board under test, recorded with the run
  --results PATH    record the runs in the results store PATH (default: the station's store,
                    the setting results/path or ~/.local/share/tarnwick/results.sqlite)
  --no-results      record nothing
  --help            show this text

Exit status: 0 PASS, 1 FAIL, 2 the run was refused (a board is missing), 64 a usage error.
With --runs, 0 only when every run passed; 2 when the last run was refused.
)";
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
    impl_->form.show();
}

HeadlessStation::~HeadlessStation() {
    delete impl_;
}

bool HeadlessStation::Prepare() {
    QElapsedTimer waited;
    waited.start();
    while (DetectState == 4 && waited.elapsed() < FirstPollBoundMs) {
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
    outcome.resultLines = form.ResultMemo->Lines();
    return outcome;
}

RunEvents& HeadlessStation::Events() {
    return impl_->form.Events();
}

std::vector<std::string> HeadlessStation::DetailLines() const {
    return impl_->form.Memo1->Lines();
}

std::string HeadlessStation::Report(const RunOutcome& outcome) const {
    const RunnerOptions& options = impl_->options;
    static const char* const verdicts[] = {"PASS", "FAIL", "REFUSED"};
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

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "tarnwick-run: cannot write " << path << "\n";
        return false;
    }
    return true;
}

}  // namespace

int RunHeadless(const RunnerOptions& options) {
    int status = 0;
    {
        HeadlessStation station(options);
        if (!station.Prepare()) {
            std::cerr << "tarnwick-run: the station's detection poll did not run\n";
            return 1;
        }
        RunOutcome outcome;
        bool allPassed = true;
        for (int run = 1; run <= options.runs; ++run) {
            outcome = station.Run();
            allPassed = allPassed && outcome.verdict == RunVerdict::Pass;
            if (options.runs > 1) {
                static const char* const verdicts[] = {"PASS", "FAIL", "REFUSED"};
                std::cerr << "run " << run << ": " << verdicts[static_cast<int>(outcome.verdict)]
                          << " " << outcome.milliseconds << " ms\n";
            }
        }
        for (const auto& line : outcome.resultLines) {
            std::cout << line << "\n";
        }
        std::cout.flush();
        if (!options.detailFile.empty()) {
            std::string text;
            for (const auto& line : station.DetailLines()) {
                text += line + "\n";
            }
            if (!writeFile(options.detailFile, text)) {
                status = 1;
            }
        }
        if (!options.reportFile.empty() &&
            !writeFile(options.reportFile, station.Report(outcome))) {
            status = 1;
        }
        if (status == 0) {
            status = outcome.verdict == RunVerdict::Refused ? 2 : (allPassed ? 0 : 1);
        }
    }
    ReapAbandonedThreads(std::chrono::seconds(2));
    return status;
}
