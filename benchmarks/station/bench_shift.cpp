// A shift in one process: N full runs (default 1000) at clock step 1 on the default bench through
// the headless runner. Prints the time of the first 50 runs against the last 50, the resident
// memory and the detail log's line count after each 100 runs, and the memory the process gains
// per run beside the text the detail log gains per run. Memo1 is never cleared, so a log view
// that slows down or holds its lines expensively shows here.
//
//   bench_shift [--runs N]
#include <cstdio>
#include <vector>

#include "log/memo.h"
#include "station_bench.h"
#include "tools/runner.h"

int main(int argc, char** argv) {
    int runs = 1000;
    QCommandLineParser parser;
    if (const int status =
            ParseBenchOptions(argc, argv, "bench_shift", "A shift of full runs in one process.",
                              {{"runs", &runs, 1, 1'000'000}}, parser);
        status >= 0) {
        return status;
    }
    const auto app = BenchApplication(argc, argv);
    const int window = std::min(50, std::max(1, runs / 2));
    std::printf("load average before: %s\n", LoadAverage().c_str());

    HeadlessStation station(RunnerOptions{});
    if (!station.Prepare()) {
        std::fprintf(stderr, "the station's detection poll did not run\n");
        return 1;
    }
    TMemo* detail = DetailLog();
    std::vector<double> runMs;
    int failed = 0;
    int64_t textBytes =
        0;  // what the detail log's lines hold: their characters and a line end each
    int lines = detail->Count();
    int64_t residentAtFirstMark = 0;
    int64_t textAtFirstMark = 0;
    const double start = WallSeconds();
    std::printf("%6s %12s %14s %16s %14s\n", "runs", "resident MB", "Memo1 lines", "Memo1 text MB",
                "mean ms (100)");
    for (int run = 1; run <= runs; ++run) {
        const double begin = WallSeconds();
        const RunOutcome outcome = station.Run();
        runMs.push_back((WallSeconds() - begin) * 1000.0);
        failed += outcome.verdict == RunVerdict::Pass ? 0 : 1;
        const int count = detail->Count();
        for (int i = lines; i < count; ++i) {
            textBytes += static_cast<int64_t>(detail->Line(i).size()) + 1;
        }
        lines = count;
        if (run % 100 == 0 || run == runs) {
            const int64_t resident = ResidentBytes();
            if (residentAtFirstMark == 0) {
                residentAtFirstMark = resident;
                textAtFirstMark = textBytes;
            }
            const size_t from = runMs.size() >= 100 ? runMs.size() - 100 : 0;
            const std::vector<double> recent(runMs.begin() + static_cast<long>(from), runMs.end());
            std::printf("%6d %12.1f %14d %16.2f %14.1f\n", run, resident / 1048576.0, count,
                        textBytes / 1048576.0, Mean(recent));
            std::fflush(stdout);
        }
    }
    const double total = WallSeconds() - start;
    const std::vector<double> first(runMs.begin(), runMs.begin() + window);
    const std::vector<double> last(runMs.end() - window, runMs.end());
    std::printf("\nload average after: %s; %d runs in %.1f s, %d not PASS\n", LoadAverage().c_str(),
                runs, total, failed);
    std::printf("runs 1-%d: mean %.1f ms, median %.1f ms\n", window, Mean(first), Median(first));
    std::printf("runs %d-%d: mean %.1f ms, median %.1f ms\n", runs - window + 1, runs, Mean(last),
                Median(last));
    std::printf("last / first: %.3f (mean), %.3f (median); target: at most 1.1\n",
                Mean(last) / Mean(first), Median(last) / Median(first));
    if (runs > 100) {
        const double perRun =
            static_cast<double>(ResidentBytes() - residentAtFirstMark) / (runs - 100);
        const double textPerRun = static_cast<double>(textBytes - textAtFirstMark) / (runs - 100);
        std::printf(
            "after run 100: resident memory +%.0f bytes per run, Memo1 text +%.0f bytes per run: "
            "factor %.2f\n",
            perRun, textPerRun, perRun / textPerRun);
    }
    return failed == 0 ? 0 : 1;
}
