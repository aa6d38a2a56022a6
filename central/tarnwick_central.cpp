// The central store's commands on their own: tarnwick-central [--settings FILE] COMMAND ...
// The same commands run as "tarnwick-results central ..." and "tarnwick-results --central ...".
#include <QCoreApplication>
#include <QSettings>
#include <QTextStream>
#include <cstdio>
#include <memory>

#include "central/central_command.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick"));
    QStringList args = QCoreApplication::arguments().mid(1);
    std::unique_ptr<QSettings> settings;
    if (args.size() >= 2 && args[0] == QStringLiteral("--settings")) {
        settings = std::make_unique<QSettings>(args[1], QSettings::IniFormat);
        args = args.mid(2);
    } else {
        settings = std::make_unique<QSettings>();
    }
    QTextStream out(stdout);
    QTextStream err(stderr);
    return CentralCommand(args, *settings, out, err);
}
