#include <QApplication>
#include <QTemporaryDir>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "tools/coverage.h"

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
    // As tarnwick-run: the window is real but never shown, with a private runtime folder.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDir.isValid()) {
        QFile::setPermissions(runtimeDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const int status = RunCoverage(*options);
    ReapAbandonedThreads(std::chrono::seconds(2));
    return status;
}
