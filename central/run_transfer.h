#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QSqlDatabase;

// Moving one run from a station's embedded store to the central store. Both stores have the same
// schema; a run's rows (runs, phases, suspect_lines) go to the server in one transaction. Only a
// finished run is sent. A run sent again (the station's record of it changed since, and the
// recorder took back its forwarded mark) updates the server's row of it: one row per run, always
// the station's latest.

// Where a send stands, for the test that breaks the server in the middle of one.
enum class SendStep { RowsWritten, Committed };
using SendProbe = std::function<void(SendStep, const QString& runId)>;

// The finished runs (any verdict but RUNNING) not yet marked as forwarded, oldest first.
bool PendingRuns(QSqlDatabase& local, int limit, QStringList& runIds, QString& error);

// How many finished runs wait to be forwarded; -1 when the store cannot be read.
int PendingRunCount(QSqlDatabase& local);

// Copies run `runId` with its phases and suspect lines from `local` into `central` in one
// transaction. True once the server committed it (or already held it).
bool SendRun(QSqlDatabase& local, QSqlDatabase& central, const QString& runId, QString& error,
             const SendProbe& probe = {});

// Notes in the local store that the server committed `runId`.
bool MarkForwarded(QSqlDatabase& local, const QString& runId, QString& error);

// The station's audit records travel the same way, each once: pending ones in chain order, sent
// (kept as it is when the server has it), then marked in the local store.
bool PendingAuditRecords(QSqlDatabase& local, int limit, QStringList& auditIds, QString& error);
int PendingAuditCount(QSqlDatabase& local);
bool SendAuditRecord(QSqlDatabase& local, QSqlDatabase& central, const QString& auditId,
                     QString& error);
bool MarkAuditForwarded(QSqlDatabase& local, const QString& auditId, QString& error);
