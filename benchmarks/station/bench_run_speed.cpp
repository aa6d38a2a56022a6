// Full runs on the default bench through the headless runner, at clock steps 1 and 40: the
// station's wall time per run beside the least time the bench's model and the station's own
// waits allow for the same work (run_model.h), and their ratio.
//
//   bench_run_speed [--runs N]     N timed runs per step after two warm-up runs (default 20)
#include <cstdio>
#include <vector>

#include "run_model.h"
#include "station_bench.h"
#include "tools/runner.h"

namespace {

struct StepResult {
    int step = 0;
    std::vector<double> runMs;
    int failed = 0;
};

StepResult measure(int step, int runs) {
    StepResult result;
    result.step = step;
    RunnerOptions options;
    options.clock = step;
    HeadlessStation station(options);
    if (!station.Prepare()) {
        std::fprintf(stderr, "the station's detection poll did not run\n");
        return result;
    }
    for (int i = 0; i < 2; ++i) {
        station.Run();
    }
    for (int i = 0; i < runs; ++i) {
        const double start = WallSeconds();
        const RunOutcome outcome = station.Run();
        result.runMs.push_back((WallSeconds() - start) * 1000.0);
        if (outcome.verdict != RunVerdict::Pass) {
            ++result.failed;
        }
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    BenchApplication(argc, argv);
    const int runs = IntOption(argc, argv, "--runs", 20);
    std::printf("load average before: %s\n", LoadAverage().c_str());
    std::vector<StepResult> results;
    for (int step : {1, 40}) {
        results.push_back(measure(step, runs));
    }
    std::printf("load average after:  %s\n\n", LoadAverage().c_str());

    std::printf("%4s %9s %9s %9s %9s %10s | %9s %9s %9s %9s | %6s %6s\n", "step", "fast", "fill",
                "settle", "drain", "bound ms", "median", "mean", "min", "max", "ratio", "fails");
    int status = 0;
    for (const StepResult& r : results) {
        const RunModel model = LowerBound(r.step);
        double low = r.runMs.empty() ? 0 : r.runMs.front();
        double high = low;
        for (double ms : r.runMs) {
            low = std::min(low, ms);
            high = std::max(high, ms);
        }
        const double median = Median(r.runMs);
        std::printf("%4d %9.1f %9.1f %9.1f %9.1f %10.1f | %9.1f %9.1f %9.1f %9.1f | %6.2f %6d\n",
                    r.step, model.fastMs, model.fifoFillMs, model.fifoSettleMs, model.fifoDrainMs,
                    model.TotalMs(), median, Mean(r.runMs), low, high, median / model.TotalMs(),
                    r.failed);
        if (r.failed > 0 || r.runMs.empty()) {
            status = 1;
        }
    }
    std::printf("\nratio = median wall time per run / bound; target: at most 1.2\n");
    return status;
}
