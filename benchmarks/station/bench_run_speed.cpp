// Full runs through the headless runner, at clock steps 1 and 40: the station's wall time per
// run beside the least time the boards' model and the station's fixed waits allow for the same work
// (run_model.h), and their ratio; then full runs with the machine loaded by busy threads, counting
// the FIFO sizes the check misreported.
//
//   bench_run_speed [--runs N] [--loaded-runs M] [--busy K] [--load threads|processes]
//                   [--loaded-step S] [--bench PRESET]
//     N timed runs per step after two warm-up runs (default 20); M loaded runs at step S
//     (default 1000 at step 1, 0 for none) beside K busy threads in the station's own process, or
//     K busy processes beside it (default 2 threads); PRESET the bench ("default", or "usb" for
//     boards that answer each call after a 125 us bus round trip)
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/main_form.h"
#include "bench/veskor_bench.h"
#include "engine/run_events.h"
#include "run_model.h"
#include "station_bench.h"
#include "tools/runner.h"

namespace {

struct StepResult {
    int step = 0;
    std::vector<double> runMs;
    std::vector<double> fastMs;     // the four fast tests of each run
    std::vector<double> fifoMs;     // the FIFO check of each run
    std::vector<double> beforeMs;   // from the click to the run's start event
    std::vector<double> betweenMs;  // between the phases
    std::vector<double> afterMs;    // from the end of the last phase to the run's return
    int failed = 0;
    int misreported = 0;
};

// What the run's events tell of the phases: how long the fast tests and the FIFO check took, and
// whether the check found the sizes matching.
class PhaseTimes final : public RunObserver {
  public:
    void RunStarted(const RunStart& /*start*/) override {
        *this = PhaseTimes();
        startedAt = WallSeconds();
        lastEndAt = startedAt;
    }
    void PhaseStarted(const PhaseStart& /*phase*/) override {
        betweenMs += (WallSeconds() - lastEndAt) * 1000.0;
    }
    void PhaseEnded(const PhaseEnd& phase) override {
        lastEndAt = WallSeconds();
        const double ms = std::chrono::duration<double, std::milli>(phase.Duration).count();
        if (phase.Kind == PhaseKind::FastTest) {
            fastMs += ms;
        } else if (phase.Kind == PhaseKind::FifoCheck) {
            fifoMs = ms;
            fifoMatched = phase.Fifo && phase.Fifo->Match;
            fifoFrames = phase.Fifo ? phase.Fifo->FramesWritten : -1;
        }
    }
    double fastMs = 0;
    double fifoMs = 0;
    bool fifoMatched = false;
    int fifoFrames = -1;
    double startedAt = 0;
    double lastEndAt = 0;
    double betweenMs = 0;  // includes the basic configuration check and the sweeps' set-up
};

// The calls the window thread makes one after another in a run: every traced call but the
// stream frames, which the workers make while the stream runs.
int SerialCalls(HeadlessStation& station) {
    VeskorBench_ClearTrace();
    VeskorBench_SetTrace(1);
    station.Run();
    VeskorBench_SetTrace(0);
    int calls = 0;
    const size_t lines = VeskorBench_TraceSize();
    for (size_t i = 0; i < lines; ++i) {
        char line[256] = {};
        VeskorBench_TraceLine(i, line, sizeof line);
        if (std::strncmp(line, "DIO_StreamFrame", 15) != 0) {
            ++calls;
        }
    }
    VeskorBench_ClearTrace();
    return calls;
}

StepResult measure(int step, int runs, int& serialCalls) {
    StepResult result;
    result.step = step;
    RunnerOptions options;
    options.clock = step;
    HeadlessStation station(options);
    if (!station.Prepare()) {
        std::fprintf(stderr, "the station's detection poll did not run\n");
        return result;
    }
    station.Run();
    serialCalls = SerialCalls(station);
    PhaseTimes phases;
    StationWindow()->Events().Add(&phases);
    for (int i = 0; i < runs; ++i) {
        const double start = WallSeconds();
        const RunOutcome outcome = station.Run();
        result.runMs.push_back((WallSeconds() - start) * 1000.0);
        result.fastMs.push_back(phases.fastMs);
        result.fifoMs.push_back(phases.fifoMs);
        result.beforeMs.push_back((phases.startedAt - start) * 1000.0);
        result.betweenMs.push_back(phases.betweenMs);
        result.afterMs.push_back((WallSeconds() - phases.lastEndAt) * 1000.0);
        if (outcome.verdict != RunVerdict::Pass) {
            ++result.failed;
        }
        if (!phases.fifoMatched) {
            ++result.misreported;
            std::fprintf(stderr, "run %d at step %d: the FIFO check counted %d frames\n", i + 1,
                         step, phases.fifoFrames);
        }
    }
    StationWindow()->Events().Remove(&phases);
    return result;
}

// Threads that keep the CPUs busy, as other work on the station's PC would.
class BusyLoops {
  public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                uint64_t spins = 0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    ++spins;
                }
                sink_.fetch_add(spins, std::memory_order_relaxed);
            });
        }
    }
    ~BusyLoops() {
        stop_.store(true, std::memory_order_relaxed);
        for (std::thread& t : threads_) {
            t.join();
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

  private:
    std::atomic<bool> stop_{false};  // set by the owner to end the loops
    std::atomic<uint64_t> sink_{0};  // keeps the loops from being optimised away
    std::vector<std::thread> threads_;
};

// Processes that keep the CPUs busy beside the station's: children that spin until they are
// ended, by their own ids, when this object goes.
class BusyProcesses {
  public:
    explicit BusyProcesses(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                // Only a loop: the child of a threaded process may call nothing that locks.
                std::atomic<uint64_t> spins{0};
                for (;;) {
                    spins.fetch_add(1, std::memory_order_relaxed);
                }
            }
            if (child > 0) {
                children_.push_back(child);
            }
        }
    }
    ~BusyProcesses() {
        for (pid_t child : children_) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

  private:
    std::vector<pid_t> children_;
};

void PrintRow(const char* label, const StepResult& r, const RunModel& model) {
    double low = r.runMs.empty() ? 0 : r.runMs.front();
    double high = low;
    for (double ms : r.runMs) {
        low = std::min(low, ms);
        high = std::max(high, ms);
    }
    const double median = Median(r.runMs);
    std::printf(
        "%-6s %4d %7.1f %7.1f %7.1f %7.1f %7.1f %8.1f | %8.1f %8.1f %8.1f %8.1f | %6.2f "
        "%5d %7d/%d | %7.1f %7.1f %7.1f %7.1f %7.1f\n",
        label, r.step, model.callsMs, model.fastMs, model.fifoFillMs, model.fifoNoticeMs,
        model.fifoDrainMs, model.TotalMs(), median, Mean(r.runMs), low, high,
        median / model.TotalMs(), r.failed, r.misreported, static_cast<int>(r.runMs.size()),
        Median(r.fastMs), Median(r.fifoMs), Median(r.beforeMs), Median(r.betweenMs),
        Median(r.afterMs));
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    int loadedRuns = 1000;
    int busy = 2;
    int loadedStep = 1;
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("bench"),
                      QStringLiteral("The bench preset: default, or usb for boards that answer "
                                     "each call after a 125 us bus round trip."),
                      QStringLiteral("PRESET"), QStringLiteral("default")});
    parser.addOption({QStringLiteral("load"),
                      QStringLiteral("What loads the machine during the loaded runs: threads (in "
                                     "the station's own process) or processes (beside it)."),
                      QStringLiteral("KIND"), QStringLiteral("threads")});
    if (const int status = ParseBenchOptions(argc, argv, "bench_run_speed",
                                             "Full runs against the model's least time.",
                                             {{"runs", &runs, 1, 1'000'000},
                                              {"loaded-runs", &loadedRuns, 0, 1'000'000},
                                              {"busy", &busy, 0, 64},
                                              {"loaded-step", &loadedStep, 1, 40}},
                                             parser);
        status >= 0) {
        return status;
    }
    const std::string preset = parser.value(QStringLiteral("bench")).toStdString();
    const std::string load = parser.value(QStringLiteral("load")).toStdString();
    if (load != "threads" && load != "processes") {
        std::fprintf(stderr, "bench_run_speed: --load: threads or processes\n");
        return 64;
    }
    const auto app = BenchApplication(argc, argv);
    char error[256] = {};
    if (VeskorBench_LoadPreset(preset.c_str(), error, sizeof error) != 0) {
        std::fprintf(stderr, "%s\n", error);
        return 2;
    }
    // The model's round trip: what the preset's call latency says each call costs.
    const double latencyUs = preset == "usb" ? 125.0 : 0.0;

    std::printf("bench: %s; load average before: %s\n", preset.c_str(), LoadAverage().c_str());
    std::vector<StepResult> results;
    std::vector<int> calls;
    for (int step : {1, 40}) {
        int serial = 0;
        results.push_back(measure(step, runs, serial));
        calls.push_back(serial);
    }
    std::printf("load average after:  %s\n", LoadAverage().c_str());

    StepResult loaded;
    int loadedCalls = 0;
    std::string loadBefore;
    std::string loadAfter;
    if (loadedRuns > 0) {
        loadBefore = LoadAverage();
        const BusyLoops loops(load == "threads" ? busy : 0);
        const BusyProcesses others(load == "processes" ? busy : 0);
        loaded = measure(loadedStep, loadedRuns, loadedCalls);
        loadAfter = LoadAverage();
    }

    std::printf(
        "\n%-6s %4s %7s %7s %7s %7s %7s %8s | %8s %8s %8s %8s | %6s %5s %9s | %7s %7s %7s %7s "
        "%7s\n",
        "", "step", "calls", "fast", "fill", "notice", "drain", "bound ms", "median", "mean", "min",
        "max", "ratio", "fails", "FIFO miss", "fast", "FIFO", "before", "between", "after");
    int status = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        const StepResult& r = results[i];
        PrintRow("quiet", r, LowerBound(r.step, latencyUs, calls[i]));
        if (r.failed > 0 || r.misreported > 0 || r.runMs.empty()) {
            status = 1;
        }
    }
    if (loadedRuns > 0) {
        PrintRow("loaded", loaded, LowerBound(loadedStep, latencyUs, loadedCalls));
        std::printf("(loaded: %d busy %s; load average %s before, %s after)\n", busy,
                    load == "threads" ? "threads in the station's process" : "processes beside it",
                    loadBefore.c_str(), loadAfter.c_str());
        if (loaded.failed > 0 || loaded.misreported > 0) {
            status = 1;
        }
    }
    std::printf(
        "\nratio = median wall time per run / bound; target: at most 1.2. FIFO miss = runs "
        "whose FIFO check did not find the sizes matching; target: 0. Last two columns: "
        "median ms of the four fast tests, of the FIFO check, before the run's start event, "
        "between phases, after the last phase, from the run's events.\n");
    return status;
}
