#include "central/station_forwarder.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QSqlDatabase>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <iostream>

#include "central/central_settings.h"
#include "central/run_transfer.h"
#include "results/store.h"

namespace {

// How often the wait looks at the store besides each change of the forwarder's status: a run
// another program marked forwarded tells this forwarder nothing.
constexpr std::chrono::milliseconds LookEvery{200};

}  // namespace

std::unique_ptr<CentralForwarder> MakeStationForwarder(QSettings& settings,
                                                       const QString& storePath,
                                                       const char* program) {
    QString warning;
    const CentralSettings central = ReadCentralSettings(settings, warning);
    if (!warning.isEmpty()) {
        std::cerr << program << ": " << warning.toStdString() << "\n";
    }
    if (!central.Configured()) {
        return nullptr;
    }
    ForwarderOptions options;
    options.localStorePath = storePath;
    options.central = central;
    // The station runs the line's released profiles, kept in its own store.
    options.profilesStation = StationName();
    return std::make_unique<CentralForwarder>(std::move(options));
}

ForwardWait WaitUntilForwarded(CentralForwarder& forwarder, const QString& storePath,
                               std::chrono::milliseconds bound, const std::function<bool()>& stop) {
    ForwardWait wait;
    const QString connection = QStringLiteral("tarnwick-forward-wait-") +
                               QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QString error;
        QSqlDatabase db = OpenStore(connection, storePath, StoreBusyMs, error);
        // The last run's commit woke the forwarder already; this covers runs it has not seen.
        forwarder.RunFinished();
        QElapsedTimer waited;
        waited.start();
        QEventLoop loop;
        QTimer look;
        look.setSingleShot(true);
        QObject::connect(&look, &QTimer::timeout, &loop, &QEventLoop::quit);
        // Emitted on the forwarder's thread: queued to this one, where it ends the loop's turn.
        QObject::connect(&forwarder, &CentralForwarder::StatusChanged, &loop, &QEventLoop::quit);
        for (;;) {
            wait.pending = db.isValid() ? PendingRunCount(db) : -1;
            const auto left = bound - std::chrono::milliseconds(waited.elapsed());
            if (wait.pending == 0 || left.count() <= 0 || (stop && stop())) {
                break;
            }
            look.start(std::min(left, LookEvery));
            loop.exec();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    wait.status = forwarder.Status();
    return wait;
}

QString PendingRunsText(const ForwardWait& wait, std::chrono::milliseconds bound,
                        const QString& storePath) {
    const QString runs = wait.pending < 0 ? QStringLiteral(
                                                "runs (how many: the store is "
                                                "unreadable)")
                         : wait.pending == 1 ? QStringLiteral("1 run")
                                             : QStringLiteral("%1 runs").arg(wait.pending);
    QString status = ForwarderStatusText(wait.status);
    if (!wait.status.error.isEmpty()) {
        status += QStringLiteral(": ") + wait.status.error;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
    return QStringLiteral(
               "%1 not on the line's central store after %2 s (%3); they wait in %4 for the next "
               "program that forwards")
        .arg(runs, QString::number(seconds), status, storePath);
}
