// CPU time the idle station spends, with its detection poll running every 100 ms and both boards
// of the default bench present: once on a fresh window, once after 20 full runs (logs filled).
//
//   bench_idle_cost [--seconds S]     S seconds of each (default 10; 60 for the figure)
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "station_bench.h"
#include "tools/runner.h"

namespace {

// Percent of one core used while the window's event loop runs for `seconds`.
double idlePercent(QApplication& app, int seconds) {
    const double cpu = ProcessCpuSeconds();
    const double wall = WallSeconds();
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    app.exec();
    return (ProcessCpuSeconds() - cpu) / (WallSeconds() - wall) * 100.0;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    QCommandLineParser parser;
    if (const int status = ParseBenchOptions(
            argc, argv, "bench_idle_cost", "CPU time of the idle station, fresh and after 20 runs.",
            {{"seconds", &seconds, 1, 3600}}, parser);
        status >= 0) {
        return status;
    }
    const auto application = BenchApplication(argc, argv);
    QApplication& app = *application;
    std::printf("load average before: %s\n", LoadAverage().c_str());
    HeadlessStation station(RunnerOptions{});
    if (!station.Prepare()) {
        std::fprintf(stderr, "the station's detection poll did not run\n");
        return 1;
    }
    const double fresh = idlePercent(app, seconds);
    for (int i = 0; i < 20; ++i) {
        station.Run();
    }
    const double worked = idlePercent(app, seconds);
    std::printf("load average after:  %s\n", LoadAverage().c_str());
    std::printf(
        "idle over %d s: %.3f%% of one core on a fresh window, %.3f%% after 20 runs; "
        "target: below 1%%\n",
        seconds, fresh, worked);
    return 0;
}
