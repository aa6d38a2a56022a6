#include "results/store.h"

#include <signal.h>
#include <unistd.h>
#include <cerrno>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimeZone>

#include "results/audit_chain.h"
#include "results/chain_head.h"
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

// The kernel's start time of process `pid` (clock ticks since boot), "" when there is no such
// process. The command name in /proc/PID/stat may hold spaces and parentheses: the fields are
// counted from the last ')'.
QString processStartTicks(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    const QByteArray stat = file.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) {
        return QString();
    }
    // After the name: state is field 3, starttime field 22.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 19 ? QString::fromLatin1(fields[19]) : QString();
}

QString startedText(qint64 pid) {
    const QString ticks = processStartTicks(pid);
    return ticks.isEmpty()
               ? QString()
               : QString::fromLatin1(QSysInfo::bootUniqueId()) + QLatin1Char('/') + ticks;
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

RunOwner CurrentRunOwner() {
    const qint64 pid = ::getpid();
    return {QSysInfo::machineHostName(), pid, startedText(pid)};
}

bool OwnerAlive(const RunOwner& owner) {
    if (owner.Host != QSysInfo::machineHostName()) {
        return true;  // not ours to judge
    }
    const QString now = startedText(owner.Pid);
    if (!now.isEmpty()) {
        return now == owner.Started;
    }
    // No start to compare (no such process, or no /proc to ask): whether the pid exists at all.
    return owner.Pid > 0 && (::kill(static_cast<pid_t>(owner.Pid), 0) == 0 || errno == EPERM);
}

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
    return DefaultStorePath(stationSettings());
}

QString DefaultStorePath(const QSettings& settings) {
    QString configured = settings.value(QStringLiteral("results/path")).toString();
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
    // A store that cannot be opened leaves no connection behind: the caller may try again under
    // the same name.
    const auto fail = [&](const QString& why) {
        error = why;
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        return QSqlDatabase();
    };
    if (!db.open()) {
        return fail(QStringLiteral("cannot open %1: %2").arg(path, db.lastError().text()));
    }
    QString step;
    // WAL: a reader (the History window, tarnwick-results) never blocks the station's writes, and
    // a commit survives the program being killed. NORMAL: no flush to the disk at every commit;
    // only a power cut can lose the last commits, never the file's integrity.
    if (!walMode(db, busyMs, step) ||
        !exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"), step) || !MigrateSchema(db, step)) {
        return fail(QStringLiteral("cannot prepare %1: %2").arg(path, step));
    }
    return db;
}

namespace {

// Runs `statements` on run `runId` (each with the run's id bound) and puts the run on its chain
// again, in one transaction: a run is never final without its link.
bool changeRun(QSqlDatabase& db, const QString& runId,
               const std::vector<std::pair<QString, QVariantList>>& statements, int& changed,
               QString& error) {
    if (!db.transaction()) {
        error = db.lastError().text();
        return false;
    }
    changed = 0;
    for (const auto& [statement, values] : statements) {
        QSqlQuery query(db);
        query.prepare(statement);
        for (const QVariant& value : values) {
            query.addBindValue(value);
        }
        query.addBindValue(runId);
        if (!query.exec()) {
            error = query.lastError().text();
            db.rollback();
            return false;
        }
        if (changed == 0) {
            changed = query.numRowsAffected();
        }
    }
    const QSqlError chained = ChainRun(db, runId);
    if (chained.type() != QSqlError::NoError) {
        error = chained.text();
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        error = db.lastError().text();
        db.rollback();
        return false;
    }
    QSqlQuery station(db);
    station.prepare(QStringLiteral("SELECT station FROM runs WHERE run_id = ?"));
    station.addBindValue(runId);
    if (station.exec() && station.next()) {
        KeepChainHead(db, station.value(0).toString());
    }
    return true;
}

const QString ClosedReason =
    QStringLiteral("the program ended during the run; closed at the next start");

// Runs that earlier programs closed as ABORTED while their own program still ran them, and that
// then ended with their real verdict: the closing's reason goes, and so does the forwarded mark,
// so that the line's store, which may hold the false ABORTED, is sent the run again.
bool repairRunsClosedWhileRunning(QSqlDatabase& db, const QString& station, QString& error) {
    QSqlQuery found(db);
    found.setForwardOnly(true);
    found.prepare(
        QStringLiteral("SELECT run_id FROM runs WHERE station = ? AND reason = ? AND "
                       "verdict <> 'ABORTED' AND verdict <> 'RUNNING'"));
    found.addBindValue(station);
    found.addBindValue(ClosedReason);
    if (!found.exec()) {
        error = found.lastError().text();
        return false;
    }
    QStringList runIds;
    while (found.next()) {
        runIds << found.value(0).toString();
    }
    found.finish();
    for (const QString& runId : std::as_const(runIds)) {
        int changed = 0;
        if (!changeRun(db, runId,
                       {{QStringLiteral("UPDATE runs SET reason = '' WHERE run_id = ?"), {}},
                        {QStringLiteral("DELETE FROM forwarded WHERE run_id = ?"), {}}},
                       changed, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int CloseAbandonedRuns(QSqlDatabase& db, const QString& station, QString& error) {
    if (!repairRunsClosedWhileRunning(db, station, error)) {
        return -1;
    }
    QSqlQuery running(db);
    running.setForwardOnly(true);
    running.prepare(
        QStringLiteral("SELECT run_id, owner_host, owner_pid, owner_started FROM runs "
                       "WHERE verdict = 'RUNNING' AND station = ?"));
    running.addBindValue(station);
    if (!running.exec()) {
        error = running.lastError().text();
        return -1;
    }
    QStringList abandoned;
    while (running.next()) {
        const RunOwner owner{running.value(1).toString(), running.value(2).toLongLong(),
                             running.value(3).toString()};
        if (owner.Host.isEmpty() || !OwnerAlive(owner)) {
            abandoned << running.value(0).toString();
        }
    }
    running.finish();
    int closed = 0;
    for (const QString& runId : std::as_const(abandoned)) {
        // Still RUNNING: a program that ended it meanwhile keeps its verdict.
        int changed = 0;
        if (!changeRun(db, runId,
                       {{QStringLiteral("UPDATE runs SET verdict = 'ABORTED', reason = ? "
                                        "WHERE run_id = ? AND verdict = 'RUNNING'"),
                         {ClosedReason}}},
                       changed, error)) {
            return -1;
        }
        closed += changed;
    }
    return closed;
}
