// The longest time the window's event loop goes without handling events during the fast DIO
// phase of full runs on the default bench, at clock steps 1 and 40.
//
// A probe event, posted again each time it is handled, reaches the window thread on every pass of
// its event loop, including the passes the fast tests make while they wait for their workers (an
// event posted while posted events are being handled waits for the next pass); the gaps between
// its arrivals are the times the window could not have answered. The fast phase runs from the first
// stream clock a fast test sets to the FIFO check's clock: this program puts a thin stand-in for
// DIO_StreamSetClocks in front of the device library that notes those two moments and passes every
// call on.
//
//   bench_responsiveness [--runs N]    N runs per step (default 20)
#include <dlfcn.h>

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "device/veskor.h"
#include "station_bench.h"
#include "tools/runner.h"

namespace {

constexpr double FifoCheckClockHz = 2'000'000.0;

// Window thread only (the station sets clocks from there): when the fast phase of the current
// run began and ended, in WallSeconds; negative when not seen yet.
double PhaseStart = -1;
double PhaseEnd = -1;

// Notes the time of every pass and posts itself the next probe.
class LoopProbe : public QObject {
  public:
    std::vector<double> passes;
    bool running = false;

    void Start() {
        running = true;
        post();
    }
    void Stop() { running = false; }

  protected:
    bool event(QEvent* event) override {
        if (event->type() != ProbeType()) {
            return QObject::event(event);
        }
        if (running) {
            passes.push_back(WallSeconds());
            post();
        }
        return true;
    }

  private:
    static QEvent::Type ProbeType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    void post() {
        QCoreApplication::postEvent(this, new QEvent(ProbeType()), Qt::LowEventPriority);
    }
};

}  // namespace

extern "C" VESKOR_API uint32_t VESKOR_CALL DIO_StreamSetClocks(uint32_t deviceIndex,
                                                               double* readClockHz,
                                                               double* writeClockHz) {
    using SetClocks = uint32_t (*)(uint32_t, double*, double*);
    static const auto library =
        reinterpret_cast<SetClocks>(dlsym(RTLD_NEXT, "DIO_StreamSetClocks"));
    const double read = readClockHz != nullptr ? *readClockHz : 0.0;
    const double write = writeClockHz != nullptr ? *writeClockHz : 0.0;
    if (read == FifoCheckClockHz || write == FifoCheckClockHz) {
        if (PhaseEnd < 0) {
            PhaseEnd = WallSeconds();
        }
    } else if ((read > 0 || write > 0) && PhaseStart < 0) {
        PhaseStart = WallSeconds();
    }
    return library(deviceIndex, readClockHz, writeClockHz);
}

namespace {

struct StepResult {
    std::vector<double> worstMs;  // per run
    int probes = 0;
};

StepResult measure(int step, int runs) {
    StepResult result;
    RunnerOptions options;
    options.clock = step;
    HeadlessStation station(options);
    station.Prepare();
    LoopProbe probe;
    std::vector<double>& passes = probe.passes;
    probe.Start();
    station.Run();  // warm-up
    for (int i = 0; i < runs; ++i) {
        passes.clear();
        PhaseStart = PhaseEnd = -1;
        station.Run();
        double worst = 0;
        for (size_t k = 0; k + 1 < passes.size(); ++k) {
            const double from = std::max(passes[k], PhaseStart);
            const double to = std::min(passes[k + 1], PhaseEnd);
            worst = std::max(worst, to - from);
        }
        if (PhaseStart >= 0 && PhaseEnd >= 0) {
            result.worstMs.push_back(worst * 1000.0);
        }
        result.probes += static_cast<int>(std::count_if(passes.begin(), passes.end(), [](double t) {
            return t >= PhaseStart && t <= PhaseEnd;
        }));
    }
    probe.Stop();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    QCommandLineParser parser;
    if (const int status = ParseBenchOptions(
            argc, argv, "bench_responsiveness",
            "The longest gap of the window's event loop during the fast tests, per clock step.",
            {{"runs", &runs, 1, 1'000'000}}, parser);
        status >= 0) {
        return status;
    }
    const auto app = BenchApplication(argc, argv);
    std::printf("load average before: %s\n", LoadAverage().c_str());
    std::vector<std::pair<int, StepResult>> results;
    for (int step : {1, 40}) {
        results.emplace_back(step, measure(step, runs));
    }
    std::printf("load average after:  %s\n\n", LoadAverage().c_str());
    std::printf("%4s %8s %18s %18s %18s\n", "step", "runs", "worst gap ms", "median of runs",
                "loop passes/run");
    for (auto& [step, r] : results) {
        const double worst =
            r.worstMs.empty() ? 0 : *std::max_element(r.worstMs.begin(), r.worstMs.end());
        std::printf("%4d %8zu %18.2f %18.2f %18.0f\n", step, r.worstMs.size(), worst,
                    Median(r.worstMs),
                    r.worstMs.empty() ? 0.0 : static_cast<double>(r.probes) / r.worstMs.size());
    }
    std::printf("\ntarget: no gap above 50 ms during the fast phase\n");
    return 0;
}
