#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

// A station's embedded store filled by hand, the way the recorder fills it: a run row opened as
// RUNNING with its phases, then closed with a verdict.
struct RunSpec {
    QString runId;
    QString station;
    QString startedAt;  // ISO 8601 UTC
    QString serial;
    QString verdict;  // the final verdict; PASS, FAIL, REFUSED, ABORTED, INTERRUPTED or RUNNING
    QVector<int> suspectBits;  // suspect lines of a failing run
    QString failingPhase = QStringLiteral("Write ABC, Read D");
};

// A run of station `station`, number `n` of its shift, started n seconds after `base`.
RunSpec MakeRun(const QString& station, int n, const QString& verdict, const QString& serial,
                const QString& base = QStringLiteral("2026-12-16T06:00:00.000Z"));

// The rows of runs, phases and suspect_lines, one line each in key order, for comparing stores;
// only runs of `runIds` when given.
QString DumpRuns(QSqlDatabase& db, const QStringList& runIds = {});

class LocalStore {
  public:
    explicit LocalStore(const QString& path);
    ~LocalStore();
    LocalStore(const LocalStore&) = delete;
    LocalStore& operator=(const LocalStore&) = delete;

    // Empty when the store was created and migrated.
    QString error() const { return error_; }
    QString path() const { return path_; }
    QSqlDatabase db() const;

    // Writes the run as the recorder does: RUNNING with its phases, then (unless RUNNING) closed.
    bool AddRun(const RunSpec& run);
    bool Finish(const QString& runId, const QString& verdict);
    QStringList Forwarded();
    bool ForgetForwarded();

  private:
    QString path_;
    QString name_;
    QString error_;
};
