#include "results/store.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimeZone>

#include "results/schema.h"

namespace {

QSettings stationSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tarnwick"),
                     QStringLiteral("tarnwick"));
}

bool exec(QSqlDatabase& db, const QString& statement, QString& error) {
    QSqlQuery query(db);
    if (!query.exec(statement)) {
        error = query.lastError().text();
        return false;
    }
    return true;
}

// Switching a new store to WAL needs the file alone for a moment, and SQLite does not wait for that
// lock: a program starting beside this one may hold it. Tries again for up to `busyMs`.
bool walMode(QSqlDatabase& db, int busyMs, QString& error) {
    QElapsedTimer clock;
    clock.start();
    while (!exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), error)) {
        if (clock.elapsed() >= busyMs) {
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

}  // namespace

bool TakeStoreOptions(QStringList& args, StoreChoice& choice, QString& error) {
    QStringList rest;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QStringLiteral("--no-results")) {
            choice.Enabled = false;
        } else if (arg == QStringLiteral("--results")) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty()) {
                error = QStringLiteral("option --results needs a file name");
                return false;
            }
            choice.Path = args[++i];
        } else {
            rest << arg;
        }
    }
    if (choice.Path.isEmpty()) {
        choice.Path = DefaultStorePath();
    }
    args = rest;
    return true;
}

QString DefaultStorePath() {
    const QString configured = stationSettings().value(QStringLiteral("results/path")).toString();
    if (!configured.isEmpty()) {
        return configured;
    }
    // The AppDataLocation of an application named "tarnwick", whichever of the programs asks.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/tarnwick/results.sqlite");
}

QString StationName() {
    const QString configured =
        stationSettings().value(QStringLiteral("results/station")).toString().trimmed();
    return configured.isEmpty() ? QSysInfo::machineHostName() : configured;
}

QString ProgramVersion() {
    return QStringLiteral(TARNWICK_VERSION);
}

QString UtcText(RunClock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

QSqlDatabase OpenStore(const QString& name, const QString& path, int busyMs, QString& error) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyMs));
    if (!db.open()) {
        error = QStringLiteral("cannot open %1: %2").arg(path, db.lastError().text());
        return QSqlDatabase();
    }
    QString step;
    // WAL: a reader (the History window, tarnwick-results) never blocks the station's writes, and
    // a commit survives the program being killed. NORMAL: no flush to the disk at every commit;
    // only a power cut can lose the last commits, never the file's integrity.
    if (!walMode(db, busyMs, step) ||
        !exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"), step) || !MigrateSchema(db, step)) {
        error = QStringLiteral("cannot prepare %1: %2").arg(path, step);
        db.close();
        return QSqlDatabase();
    }
    return db;
}

int CloseAbandonedRuns(QSqlDatabase& db, const QString& station, QString& error) {
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("UPDATE runs SET verdict = 'ABORTED', reason = ? WHERE verdict = 'RUNNING' "
                       "AND station = ?"));
    query.addBindValue(
        QStringLiteral("the program ended during the run; closed at the next start"));
    query.addBindValue(station);
    if (!query.exec()) {
        error = query.lastError().text();
        return -1;
    }
    return query.numRowsAffected();
}
