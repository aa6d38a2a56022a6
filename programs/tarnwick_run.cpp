#include <csignal>

#include <QApplication>
#include <QTemporaryDir>
#include <iostream>
#include <string>
#include <vector>

#include "engine/run_driver.h"
#include "platform/command_line.h"
#include "platform/file_limits.h"
#include "tools/runner.h"

namespace {

// SIGINT and SIGTERM ask the run to stop; the runner then writes an interrupted report. A second
// signal ends the program at once (the handler is reset by the first).
void onStopSignal(int /*signal*/) {
    RequestRunStop();
}

void handleSignals() {
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    // A reader of standard output that went away must not end the program before its files are
    // written; the failed writes are simply lost.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
    TreatFileSizeLimitAsFullDisk();
    std::string error;
    const auto options = ParseRunnerOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::cerr << "tarnwick-run: " << error << "\n";
        return ExitUsageError;
    }
    if (options->help) {
        std::cout << RunnerUsage();
        return 0;
    }
    if (options->version) {
        std::cout << "tarnwick-run " << StationVersion().toStdString() << "\n";
        return 0;
    }
    QTemporaryDir runtimeDir;
    PrepareHeadlessPlatform(runtimeDir);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    handleSignals();
    return RunHeadless(*options);
}
