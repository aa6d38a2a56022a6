// The central store's commands on their own: tarnwick-central [--settings FILE] COMMAND ...
// The same commands run as "tarnwick-results central ..." and "tarnwick-results --central ...".
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSettings>
#include <QTextStream>
#include <cstdio>
#include <iostream>
#include <memory>

#include "central/central_command.h"
#include "platform/file_limits.h"
#include "results/store.h"

int main(int argc, char** argv) {
    // Comes first, so that what it arranges is in place before Qt or a command opens a file.
    TreatFileSizeLimitAsFullDisk();
    QCoreApplication app(argc, argv);
    // The default QSettings below finds its file from these two names, so they must be set before
    // it is built.
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick"));
    QCoreApplication::setApplicationVersion(ProgramVersion());
    QStringList args = QCoreApplication::arguments();
    // The program's own options come before the command; the command's options are its own.
    QCommandLineParser parser;
    // Everything from the first plain word on is left alone. With "--settings a.ini list --limit
    // 5" the positional arguments are list, --limit and 5; in the default mode --limit would be an
    // unknown option here and parsing would fail.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption settingsFile(QStringLiteral("settings"), QString(),
                                          QStringLiteral("FILE"));
    parser.addOptions({help, version, settingsFile});
    if (!parser.parse(args)) {
        std::cerr << "tarnwick-central: " << parser.errorText().toStdString() << " (see --help)\n";
        return 64;
    }
    if (parser.isSet(help)) {
        std::cout << "Usage: tarnwick-central [--settings FILE] COMMAND [options]\n"
                     "The line's central store (the settings' [central] group; the password only\n"
                     "from ~/.pgpass, PGPASSFILE or PGPASSWORD).\n"
                     "Exit status: 0 done, 1 a server error, 2 no server configured or no "
                     "retention set, 3 verify found\nrecords edited, deleted or inserted, 64 a "
                     "usage error.\n";
        // The usage head has to leave cout before the text stream on the same stdout adds the
        // command's own help, or the two parts could come out in the wrong order.
        std::cout.flush();
        QSettings unused;
        QTextStream out(stdout);
        QTextStream err(stderr);
        return CentralCommand({QStringLiteral("--help")}, unused, out, err);
    }
    if (parser.isSet(version)) {
        std::cout << "tarnwick-central " << ProgramVersion().toStdString() << "\n";
        return 0;
    }
    // A QSettings cannot be copied, so the pointer lets either constructor be chosen at run time.
    std::unique_ptr<QSettings> settings;
    if (parser.isSet(settingsFile)) {
        settings = std::make_unique<QSettings>(parser.value(settingsFile), QSettings::IniFormat);
    } else {
        settings = std::make_unique<QSettings>();
    }
    QTextStream out(stdout);
    QTextStream err(stderr);
    // No event loop is started: the command runs to its end inside this call and its result is the
    // exit status. With no command given, the list passed is empty.
    return CentralCommand(parser.positionalArguments(), *settings, out, err);
}
