#include <QApplication>
#include <QCommandLineParser>
#include <QProcessEnvironment>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>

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

// Why no window can be opened, or nothing when one may. Qt aborts when its platform plugin finds
// no display, with advice to reinstall; a station started from a terminal without one (over ssh, in
// a service) is told so in one line instead. Only the platforms that need a display server are
// judged: any other (offscreen, vnc, eglfs) is left to Qt.
std::string NoDisplayReason(const QCommandLineParser& parser) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.value(QStringLiteral("DISPLAY")).isEmpty() ||
        !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
        parser.isSet(QStringLiteral("display"))) {
        return {};
    }
    const QString platforms = parser.isSet(QStringLiteral("platform"))
                                  ? parser.value(QStringLiteral("platform"))
                                  : env.value(QStringLiteral("QT_QPA_PLATFORM"));
    bool onlyX = true;
    // A list of platforms is tried in turn; each may have options after a colon.
    for (const QString& entry : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        if (name.startsWith(QStringLiteral("wayland"))) {
            onlyX = false;
        } else if (!name.isEmpty() && name != QStringLiteral("xcb")) {
            return {};
        }
    }
    if (platforms.trimmed().isEmpty()) {
        onlyX = false;  // Qt's default may be either
    }
    return onlyX ? "DISPLAY is not set" : "neither DISPLAY nor WAYLAND_DISPLAY is set";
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
    const int handled = HandleCommandLine(
        parser, ArgumentsOf(argc, argv), "tarnwick",
        QStringLiteral("Exit status 69 when there is no display to open the window on (DISPLAY and "
                       "WAYLAND_DISPLAY not set); for runs without a window use tarnwick-run."));
    if (handled >= 0) {
        return handled;
    }
    if (parser.isSet(results) && parser.value(results).isEmpty()) {
        std::cerr << "tarnwick: option --results needs a file name\n";
        return ExitUsageError;
    }

    if (const std::string reason = NoDisplayReason(parser); !reason.empty()) {
        std::cerr << "tarnwick: no display to open the station's window on (" << reason
                  << "); for runs without a window use tarnwick-run\n";
        return ExitUnavailable;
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
