// What recording costs a run: the same full run on the default bench, alternately with and
// without the recorder, and how much the store grows per run against the run's log text.
// Usage: bench_record_cost [--runs N] [--time-scale-x1000 K]
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "device/loaded_library.h"
#include "engine/run_events.h"
#include "results/run_recorder.h"
#include "results/store.h"
#include "station_bench.h"
#include "tools/runner.h"

namespace {

// Adds up the text of the logs the runs handed to the record.
class LogSize final : public RunObserver {
  public:
    void RunEnded(const RunEnd& end) override {
        for (const auto* log : {&end.ResultLog, &end.DetailLog}) {
            for (const std::string& line : *log) {
                bytes += static_cast<int64_t>(line.size()) + 1;
            }
        }
    }
    int64_t bytes = 0;
};

// The recorder as the run sees it: the window thread's time inside its handlers, run by run. This
// is what recording adds to a run, free of the run-to-run spread of the run itself.
class Timed final : public RunObserver {
  public:
    explicit Timed(RunObserver& inner) : inner_(inner) {}
    void RunStarted(const RunStart& e) override {
        time([&] { inner_.RunStarted(e); });
    }
    void PhaseEnded(const PhaseEnd& e) override {
        time([&] { inner_.PhaseEnded(e); });
    }
    void RunEnded(const RunEnd& e) override {
        time([&] { inner_.RunEnded(e); });
    }
    double TakeMs() {
        const double ms = static_cast<double>(ns_) / 1e6;
        ns_ = 0;
        return ms;
    }

  private:
    template <typename F>
    void time(F f) {
        QElapsedTimer timer;
        timer.start();
        f();
        ns_ += timer.nsecsElapsed();
    }
    RunObserver& inner_;
    qint64 ns_ = 0;
};

int64_t fileSize(const QString& path) {
    return QFileInfo::exists(path) ? QFileInfo(path).size() : 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 60;
    int timeScaleX1000 = 1000;
    QCommandLineParser parser;
    if (const int status =
            ParseBenchOptions(argc, argv, "bench_record_cost", "What recording costs a run.",
                              {{"runs", &runs, 1, 1'000'000},
                               {"time-scale-x1000", &timeScaleX1000, 1, 1'000'000'000}},
                              parser);
        status >= 0) {
        return status;
    }
    const auto app = BenchApplication(argc, argv);
    RunnerOptions options;
    options.noResults = true;
    options.timeScale = timeScaleX1000 / 1000.0;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.sqlite"));
    std::printf("load average before: %s\n", LoadAverage().c_str());
    std::vector<double> with;
    std::vector<double> without;
    std::vector<double> inside;  // ms a recorded run spent in the recorder's handlers
    std::vector<double> lag;     // ms from the run's end until its record was committed
    LogSize logs;
    {
        HeadlessStation station(options);
        if (!station.Prepare()) {
            std::fprintf(stderr, "the detection poll did not run\n");
            return 1;
        }
        RunRecorder recorder(RunRecorder::Options{path, QStringLiteral("bench"), ProgramVersion(),
                                                  QString::fromStdString(LoadedDeviceLibrary())});
        recorder.Flush(std::chrono::seconds(10));
        Timed timed(recorder);
        station.Run();  // warm-up
        for (int i = 0; i < runs; ++i) {
            const bool record = i % 2 == 0;
            if (record) {
                station.Events().Add(&timed);
                station.Events().Add(&logs);
            }
            QElapsedTimer timer;
            timer.start();
            station.Run();
            const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            if (record) {
                station.Events().Remove(&logs);
                station.Events().Remove(&timed);
                inside.push_back(timed.TakeMs());
                // How long after the run's end its record is on the disk.
                QElapsedTimer lagTimer;
                lagTimer.start();
                recorder.Flush(std::chrono::seconds(10));
                lag.push_back(static_cast<double>(lagTimer.nsecsElapsed()) / 1e6);
            }
            (record ? with : without).push_back(ms);
        }
        recorder.Flush(std::chrono::seconds(10));
    }
    const int64_t store = fileSize(path) + fileSize(path + QStringLiteral("-wal"));
    std::printf("runs: %zu recorded, %zu not (alternating), time scale %.3f\n", with.size(),
                without.size(), options.timeScale);
    std::printf("median run: %.2f ms recorded, %.2f ms not; recording adds %.2f ms\n", Median(with),
                Median(without), Median(with) - Median(without));
    std::printf(
        "in the recorder's handlers (window thread: rows made and queued): "
        "median %.3f ms a run, max %.3f ms\n",
        Median(inside), *std::max_element(inside.begin(), inside.end()));
    std::printf("record committed after the run's end: median %.3f ms, max %.3f ms\n", Median(lag),
                *std::max_element(lag.begin(), lag.end()));
    std::printf("mean run:   %.2f ms recorded, %.2f ms not\n", Mean(with), Mean(without));
    std::printf(
        "store: %lld bytes (file and WAL, schema included) for %zu runs = %.0f bytes a "
        "run; log text %.0f bytes a run; ratio %.2f\n",
        static_cast<long long>(store), with.size(), double(store) / with.size(),
        double(logs.bytes) / with.size(), double(store) / double(logs.bytes));
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return 0;
}
