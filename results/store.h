#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include "engine/run_events.h"

class QSettings;

// Where the results store lives and how a program opens it. The station, the runner and
// tarnwick-results find the same file: `--results PATH`, else the setting results/path, else
// results.sqlite in the data folder of the application "tarnwick"
// (~/.local/share/tarnwick/results.sqlite on Linux).

struct StoreChoice {
    QString Path;
    bool Enabled = true;  // false with --no-results
};

// Takes --results PATH and --no-results out of `args` (the program name excluded). False, with
// `error` set, when --results has no value.
bool TakeStoreOptions(QStringList& args, StoreChoice& choice, QString& error);

// The store's file when no --results was given.
QString DefaultStorePath();
// The same, from another settings file than the station's (a program's --settings FILE).
QString DefaultStorePath(const QSettings& settings);
// This station's name in the record: the setting results/station, else the host name.
QString StationName();
// The program version the record names.
QString ProgramVersion();

// "2026-12-16T05:04:31.123Z"
QString UtcText(RunClock::time_point when);

// Opens (creating it and its folder when missing) the store at `path` as connection `name` of the
// calling thread, in WAL mode, and brings its schema up to date. `busyMs` bounds how long a
// statement waits for a lock held by another program. Returns an invalid database, with `error`
// set to one line, when the store cannot be opened or migrated.
QSqlDatabase OpenStore(const QString& name, const QString& path, int busyMs, QString& error);

// How long a statement waits for a lock another program holds on the store before it gives up
// (the station's writes are then kept and tried again). A reader such as the History window or
// tarnwick-results holds a WAL store's lock for milliseconds; a program that locks the whole file
// (an sqlite3 shell's BEGIN EXCLUSIVE) is waited out for this long.
constexpr int StoreBusyMs = 5000;

// The program that writes a run in progress: its host, process id and the process's start (the
// boot's id with the kernel's start time of the process), so a process id that the system gave
// to another program since is not taken for the owner.
struct RunOwner {
    QString Host;
    qint64 Pid = 0;
    QString Started;
};
// This process.
RunOwner CurrentRunOwner();
// True while the process `owner` names runs on this host. False when it ended, or its pid now
// belongs to a process that started later.
bool OwnerAlive(const RunOwner& owner);

// Closes runs of `station` that a program left RUNNING when it died: ABORTED, every committed phase
// kept. A run is closed only when its owner is this host and that process is gone; a run of
// another host is left as it is (only that host can tell whether its program still runs), and a
// run without an owner (written before the store knew owners) is closed as before. Returns how
// many, or -1 with `error` set.
int CloseAbandonedRuns(QSqlDatabase& db, const QString& station, QString& error);
