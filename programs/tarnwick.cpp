#include <QApplication>
#include <QCommandLineParser>
#include <chrono>
#include <iostream>
#include <memory>

#include "app/engineer_setup.h"
#include "app/main_form.h"
#include "app/operator_setup.h"
#include "app/station_record.h"
#include "app/store_audit_sink.h"
#include "platform/command_line.h"
#include "platform/file_limits.h"
#include "platform/station_settings.h"
#include "platform/thread.h"
#include "results/store.h"

namespace {

// The options QApplication takes for itself: known here so that they are no usage error, and left
// in argv for QApplication to act on.
void addWindowSystemOptions(QCommandLineParser& parser) {
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "display",
                             "geometry", "qwindowgeometry", "title", "qwindowtitle", "qwindowicon",
                             "name", "style", "stylesheet", "session", "qmljsdebugger"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

}  // namespace

int main(int argc, char** argv) {
    TreatFileSizeLimitAsFullDisk();
    // The options are read before the window system is asked for, so that --help, --version and a
    // usage error need no display.
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("The Tarnwick production test station: its window and operator display."));
    const QCommandLineOption results(
        QStringLiteral("results"),
        QStringLiteral("Record the runs in the results store PATH (default: the setting "
                       "results/path or ~/.local/share/tarnwick/results.sqlite)."),
        QStringLiteral("PATH"));
    const QCommandLineOption noResults(QStringLiteral("no-results"),
                                       QStringLiteral("Record nothing."));
    parser.addOptions({results, noResults});
    addWindowSystemOptions(parser);
    const int handled = HandleCommandLine(parser, ArgumentsOf(argc, argv), "tarnwick");
    if (handled >= 0) {
        return handled;
    }
    if (parser.isSet(results) && parser.value(results).isEmpty()) {
        std::cerr << "tarnwick: option --results needs a file name\n";
        return ExitUsageError;
    }

    QApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tarnwick"));
    StoreChoice store;
    store.Enabled = !parser.isSet(noResults);
    store.Path = parser.isSet(results) ? parser.value(results) : DefaultStorePath();
    int status = 0;
    {
        // Built in this order and torn down in the reverse one: the window, the operator display
        // beside it, the record of the runs (--no-results: none), which listens to both, then the
        // production and engineer modes over all of them.
        TMainForm MainForm;
        OperatorSetup operatorSetup(MainForm, StationSettings::Open());
        std::unique_ptr<StationRecord> record;
        if (store.Enabled) {
            record = std::make_unique<StationRecord>(MainForm, operatorSetup,
                                                     operatorSetup.Settings(), store.Path);
        }
        // Production mode holds the window to the released profiles; engineer mode opens it.
        // The audit records outlive the engineer mode, whose end ("station closed") is one.
        std::unique_ptr<StoreAuditSink> audit;
        if (store.Enabled) {
            audit = std::make_unique<StoreAuditSink>(store.Path, StationName());
        }
        EngineerSetup engineer(MainForm, operatorSetup, operatorSetup.Settings(),
                               store.Enabled ? store.Path : QString());
        engineer.SetAuditSink(audit.get());
        MainForm.show();
        operatorSetup.Show();
        status = QApplication::exec();
    }
    // A worker left behind by a lock-up ends once its transfer returns (the lock-up closed every
    // device); give it a moment so the program ends with every thread accounted for.
    ReapAbandonedThreads(std::chrono::seconds(2));
    return status;
}
