// The runner's station with its recorder, telling on standard output what the recorder has
// committed: "start ID" once the run's row is in, "phase ID SEQ" once that phase's row is in,
// "end ID" once the run is closed. The kill test kills it at random moments and compares.
// Usage: results_kill_child STORE RUNS TIME_SCALE
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "device/loaded_library.h"
#include "engine/run_events.h"
#include "results/run_recorder.h"
#include "results/store.h"
#include "tools/runner.h"

namespace {

// Added after the recorder: the recorder has handed each event over, and waited for its commit,
// before this one hears of it.
class Teller final : public RunObserver {
  public:
    void RunStarted(const RunStart& start) override {
        id_ = start.RunId;
        seq_ = 0;
        say("start " + id_);
    }
    void PhaseEnded(const PhaseEnd& /*phase*/) override {
        say("phase " + id_ + " " + std::to_string(seq_++));
    }
    void RunEnded(const RunEnd& /*end*/) override { say("end " + id_); }

  private:
    static void say(std::string line) {
        line += '\n';
        // Straight to the pipe, unbuffered: a kill must not lose a line already told.
        const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
        (void)written;
    }
    std::string id_;
    int seq_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: results_kill_child STORE RUNS TIME_SCALE\n");
        return 64;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    RunnerOptions options;
    options.noResults = true;  // the recorder below, with a hand-off bound no machine reaches
    options.runs = std::atoi(argv[2]);
    options.timeScale = std::atof(argv[3]);
    options.serial = "KILL-" + std::to_string(::getpid());
    HeadlessStation station(options);
    RunRecorder::Options store{QString::fromLocal8Bit(argv[1]), QStringLiteral("kill-test"),
                               ProgramVersion(), QString::fromStdString(LoadedDeviceLibrary())};
    store.HandOffBound = std::chrono::minutes(2);
    RunRecorder recorder(store);
    Teller teller;
    station.Events().Add(&recorder);
    station.Events().Add(&teller);
    int status = recorder.Flush(std::chrono::minutes(2)) ? 0 : 1;
    if (status == 0 && options.runs > 0) {
        status = station.Prepare() ? 0 : 1;
        for (int run = 0; status == 0 && run < options.runs; ++run) {
            station.Run();
        }
    }
    station.Events().Remove(&teller);
    station.Events().Remove(&recorder);
    return status;
}
