/*
 * Runs the coverage tool under a headless Qt: the platform is prepared before QApplication exists,
 * then the options are parsed, and the parser's status or the run's becomes the exit status.
 */
#include <QApplication>
#include <QTemporaryDir>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "platform/file_limits.h"
#include "platform/thread.h"
#include "results/store.h"
#include "tools/coverage.h"
#include "tools/runner.h"

int main(int argc, char** argv) {
    TreatFileSizeLimitAsFullDisk();
    QTemporaryDir runtimeDir;
    PrepareHeadlessPlatform(runtimeDir);
    // Qt is shown only the program name, so it cannot take the tool's options as its own.
    // QApplication keeps a reference to this count, so it must outlive app.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QCoreApplication::setApplicationVersion(ProgramVersion());
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    int status = 0;
    const auto options = ParseCoverageOptions(arguments, status);
    if (!options) {
        return status;
    }
    status = RunCoverage(*options);
    ReapAbandonedThreads(std::chrono::seconds(2));
    return status;
}
