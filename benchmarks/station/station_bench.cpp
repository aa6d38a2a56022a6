/*
 * Gives the station's benchmarks a headless Qt application, readings of load, time and memory from
 * Linux, and simple statistics over their samples. A benchmark parses its options first, which
 * needs no application, then builds the application and looks up the window the runner made. The
 * window and its logs are searched for afresh on each call, so no stale pointer is kept here.
 */
#include "station_bench.h"

#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <numeric>

#include "app/main_form.h"
#include "log/memo.h"

std::unique_ptr<QApplication> BenchApplication(int& argc, char** argv) {
    // QApplication picks its platform plugin while it is constructed, so the variable has to be
    // set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private runtime folder keeps Qt from warning about a missing one on every start.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString dir = QDir::tempPath() + QStringLiteral("/tarnwick-bench-%1").arg(getuid());
        QDir().mkpath(dir);
        QFile::setPermissions(
            dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", dir.toLocal8Bit());
    }
    // QApplication keeps a reference to argc and uses argv, so both must outlive the returned
    // object.
    return std::make_unique<QApplication>(argc, argv);
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
    // The epoch of steady_clock is unspecified: only the difference of two readings has a meaning.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t ResidentBytes() {
    std::ifstream in("/proc/self/statm");
    int64_t size = 0;
    int64_t resident = 0;
    in >> size >> resident;
    // The kernel counts pages here, not bytes: 2560 resident pages of 4096 bytes give 10485760. If
    // the file cannot be read the result is 0.
    return resident * sysconf(_SC_PAGESIZE);
}

TMainForm* StationWindow() {
    // The first match wins; null means there is no such window, and both log getters pass that
    // null on.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TMainForm*>(widget)) {
            return form;
        }
    }
    return nullptr;
}

TMemo* ResultLog() {
    TMainForm* form = StationWindow();
    return form != nullptr ? form->ResultMemo : nullptr;
}

TMemo* DetailLog() {
    TMainForm* form = StationWindow();
    return form != nullptr ? form->Memo1 : nullptr;
}

int ParseBenchOptions(int argc, char** argv, const char* program, const char* description,
                      std::initializer_list<IntOption> options, QCommandLineParser& parser) {
    parser.setApplicationDescription(QString::fromUtf8(description));
    for (const IntOption& option : options) {
        parser.addOption({QString::fromLatin1(option.Name),
                          QStringLiteral("%1 to %2 (default %3).")
                              .arg(option.Low)
                              .arg(option.High)
                              .arg(*option.Value),
                          QStringLiteral("N")});
    }
    const int status = HandleCommandLine(parser, ArgumentsOf(argc, argv), program);
    if (status >= 0) {
        return status;
    }
    return ReadIntOptions(parser, program, options) ? -1 : ExitUsageError;
}

double Mean(const std::vector<double>& values) {
    if (values.empty()) {
        return 0.0;
    }
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// Takes a copy, so sorting leaves the caller's samples in their order. For 4, 1, 3, 2 the middle
// index is 2 and the result (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
