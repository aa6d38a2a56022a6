#include <QApplication>
#include <QTemporaryDir>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "tools/coverage.h"
#include "tools/runner.h"

int main(int argc, char** argv) {
    std::string error;
    const auto options =
        ParseCoverageOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::cerr << "tarnwick-coverage: " << error << "\n";
        return 64;
    }
    if (options->help) {
        std::cout << CoverageUsage();
        return 0;
    }
    QTemporaryDir runtimeDir;
    PrepareHeadlessPlatform(runtimeDir);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const int status = RunCoverage(*options);
    ReapAbandonedThreads(std::chrono::seconds(2));
    return status;
}
