/*
 * Copies finished runs and audit records from a station's local store to the central store and
 * notes locally what has arrived. Both kinds take the same steps: list what is pending, send one,
 * then mark it, and the mark may follow only a send that returned true. The Table descriptions
 * drive shared read and insert code, which carries each row as a list of values in column order
 * and binds them by position. A stop between send and mark only causes a repeat, which the ON
 * CONFLICT clauses turn into an update or into nothing.
 */
#include "central/run_transfer.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <vector>

#include "results/log_text.h"
#include "results/run_columns.h"

namespace {

// The columns of each table, named so that a later schema version adds its columns here on
// purpose rather than by accident; a run's come from the record's one list of them.
const QStringList kRunColumns = RunColumnsOnTheLine();
// run_started_at is left out here and in the suspect lines' list: readRows selects exactly these
// names from the local store, which has no such column, and insertRows adds it for the server.
const QStringList kPhaseColumns = {
    QStringLiteral("run_id"),   QStringLiteral("seq"),     QStringLiteral("phase"),
    QStringLiteral("test"),     QStringLiteral("verdict"), QStringLiteral("duration_ms"),
    QStringLiteral("evidence"),
};
const QStringList kSuspectColumns = {
    QStringLiteral("run_id"),     QStringLiteral("seq"),   QStringLiteral("bit"),
    QStringLiteral("paired_bit"), QStringLiteral("fault"), QStringLiteral("place"),
};

const QStringList kAuditColumns = {
    QStringLiteral("audit_id"),    QStringLiteral("station"), QStringLiteral("recorded_at"),
    QStringLiteral("kind"),        QStringLiteral("actor"),   QStringLiteral("detail"),
    QStringLiteral("chain_seq"),   QStringLiteral("prev_id"), QStringLiteral("prev_hash"),
    QStringLiteral("record_hash"),
};

// The central store keeps its rows in monthly partitions: runs by started_at, a run's phases and
// suspect lines by run_started_at, its run's start, which only the central store has. A
// partition's key is part of each primary key there, so the insert-or-update names it.
struct Table {
    QString name;
    const QStringList& columns;
    // The whole list is the ON CONFLICT target, and its first name is the column readRows filters
    // on, so the id must come first.
    QStringList key;
    bool withRunStart;  // the central row adds run_started_at
};

// runs must stay first: SendRun takes entry 0 as the run's own row, both to compress its logs and
// to read the start time the other two tables need.
const Table kTables[] = {
    {QStringLiteral("runs"),
     kRunColumns,
     {QStringLiteral("run_id"), QStringLiteral("started_at")},
     false},
    {QStringLiteral("phases"),
     kPhaseColumns,
     {QStringLiteral("run_id"), QStringLiteral("seq"), QStringLiteral("run_started_at")},
     true},
    {QStringLiteral("suspect_lines"),
     kSuspectColumns,
     {QStringLiteral("run_id"), QStringLiteral("seq"), QStringLiteral("run_started_at")},
     true},
};

// A run recorded before the logs were compressed has them as plain text: they go to the server
// compressed, as a run recorded since does.
void compressPlainLogs(QVariantList& run) {
    for (const auto& [plainName, packedName] :
         {std::pair{QStringLiteral("result_log"), QStringLiteral("result_log_compressed")},
          std::pair{QStringLiteral("detail_log"), QStringLiteral("detail_log_compressed")}}) {
        const qsizetype plain = kRunColumns.indexOf(plainName);
        const qsizetype packed = kRunColumns.indexOf(packedName);
        // A null compressed column marks the older form, judged for each log by itself. The text
        // must be compressed before the plain column is overwritten.
        if (run[packed].isNull()) {
            run[packed] = CompressLog(run[plain].toString());
            run[plain] = QString(QLatin1String(""));
        }
    }
}

QString sqlError(const QSqlQuery& query) {
    return query.lastError().text().simplified();
}

// The rows of `table` that belong to `runId`, each as its values in column order.
bool readRows(QSqlDatabase& local, const Table& table, const QString& runId,
              std::vector<QVariantList>& rows, QString& error) {
    QSqlQuery query(local);
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
            .arg(table.columns.join(QStringLiteral(", ")), table.name, table.key.first()));
    query.addBindValue(runId);
    if (!query.exec()) {
        error = QStringLiteral("cannot read %1 of run %2 from the local store: %3")
                    .arg(table.name, runId, sqlError(query));
        return false;
    }
    // Rows are appended to `rows`, and finding none still counts as success; the callers decide
    // what an empty result means.
    while (query.next()) {
        QVariantList values;
        for (int i = 0; i < table.columns.size(); ++i) {
            values << query.value(i);
        }
        rows.push_back(std::move(values));
    }
    return true;
}

// Prepares one statement and runs it for each row, stopping at the first failure. It neither
// begins nor rolls back a transaction: SendRun does that around the three tables of a run, while
// an audit record is a single row sent alone.
bool insertRows(QSqlDatabase& central, const Table& table, const std::vector<QVariantList>& rows,
                const QString& runStart, QString& error) {
    if (rows.empty()) {
        return true;
    }
    QStringList columns = table.columns;
    if (table.withRunStart) {
        columns << QStringLiteral("run_started_at");
    }
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i) {
        marks << QStringLiteral("?");
    }
    QSqlQuery query(central);
    // A run's row follows the station's: a run sent again (its record changed after it was sent,
    // such as a verdict an older program had closed as ABORTED while it still ran) updates the
    // row the server has. Phases and suspect lines never change once written.
    QString onConflict = QStringLiteral("DO NOTHING");
    // Key columns stay out of the SET list because they already match when a conflict arises:
    // `verdict` gives "verdict = EXCLUDED.verdict", while run_id and started_at give nothing.
    if (table.name == QLatin1String("runs")) {
        QStringList sets;
        for (const QString& column : columns) {
            if (!table.key.contains(column)) {
                sets << column + QStringLiteral(" = EXCLUDED.") + column;
            }
        }
        onConflict = QStringLiteral("DO UPDATE SET ") + sets.join(QStringLiteral(", "));
    }
    if (!query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (%4) %5")
                           .arg(table.name, columns.join(QStringLiteral(", ")),
                                marks.join(QStringLiteral(", ")),
                                table.key.join(QStringLiteral(", ")), onConflict))) {
        error = QStringLiteral("cannot prepare the insert into %1: %2")
                    .arg(table.name, sqlError(query));
        return false;
    }
    for (const QVariantList& values : rows) {
        for (int i = 0; i < values.size(); ++i) {
            query.bindValue(i, values[i]);
        }
        // Placeholders count from 0, so a phase's seven values fill 0 to 6 and run_started_at,
        // appended last to the columns, takes 7.
        if (table.withRunStart) {
            query.bindValue(values.size(), runStart);
        }
        if (!query.exec()) {
            error = QStringLiteral("cannot insert into %1 on the central store: %2")
                        .arg(table.name, sqlError(query));
            return false;
        }
    }
    return true;
}

QString utcNow() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Shared by the list and the count so that both mean the same runs. The mark is the presence of a
// `forwarded` row, so deleting that row makes the run pending again. A NULL verdict fails the
// comparison and leaves the run out.
const QString kPendingWhere = QStringLiteral(
    "WHERE verdict <> 'RUNNING' AND NOT EXISTS "
    "(SELECT 1 FROM forwarded WHERE forwarded.run_id = runs.run_id)");

}  // namespace

// Only reads: a run comes back on each call until MarkForwarded notes it, which is what moves the
// window of `limit` runs along. run_id settles the order of runs with the same start. Ids are
// appended to what `runIds` already holds.
bool PendingRuns(QSqlDatabase& local, int limit, QStringList& runIds, QString& error) {
    QSqlQuery query(local);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT run_id FROM runs %1 ORDER BY started_at, run_id LIMIT ?")
                      .arg(kPendingWhere));
    query.addBindValue(limit);
    if (!query.exec()) {
        error = QStringLiteral("cannot read the local store: ") + sqlError(query);
        return false;
    }
    while (query.next()) {
        runIds << query.value(0).toString();
    }
    return true;
}

// The -1 must not be taken for an empty queue: WaitUntilForwarded counts only 0 as done and goes
// on waiting, within its bound, while the store cannot be read.
int PendingRunCount(QSqlDatabase& local) {
    QSqlQuery query(local);
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM runs ") + kPendingWhere) ||
        !query.next()) {
        return -1;
    }
    return query.value(0).toInt();
}

bool SendRun(QSqlDatabase& local, QSqlDatabase& central, const QString& runId, QString& error,
             const SendProbe& probe) {
    std::vector<QVariantList> rows[std::size(kTables)];
    // All local rows are read before the central transaction opens, so a local failure leaves the
    // server untouched and no transaction stays open during the reads.
    for (size_t t = 0; t < std::size(kTables); ++t) {
        if (!readRows(local, kTables[t], runId, rows[t], error)) {
            return false;
        }
    }
    if (rows[0].empty()) {
        error = QStringLiteral("run %1 is not in the local store").arg(runId);
        return false;
    }
    compressPlainLogs(rows[0].front());
    // The same text goes into the run's started_at and each child row's run_started_at, so a run
    // started in December 2026 has its rows in that month's partition of all three tables.
    const QString runStart =
        rows[0].front()[kRunColumns.indexOf(QStringLiteral("started_at"))].toString();
    if (!central.transaction()) {
        error = QStringLiteral("cannot begin a transaction on the central store: ") +
                central.lastError().text().simplified();
        return false;
    }
    for (size_t t = 0; t < std::size(kTables); ++t) {
        if (!insertRows(central, kTables[t], rows[t], runStart, error)) {
            central.rollback();
            return false;
        }
    }
    // Still inside the transaction: a server lost at this point keeps none of the run's rows.
    if (probe) {
        probe(SendStep::RowsWritten, runId);
    }
    // A failed commit can leave the outcome unknown, for example when the connection drops before
    // the reply. False tells the caller to leave the run unmarked; sending it again then updates
    // the run's row and skips phases and suspect lines already there.
    if (!central.commit()) {
        error = QStringLiteral("the central store did not commit run %1: %2")
                    .arg(runId, central.lastError().text().simplified());
        central.rollback();
        return false;
    }
    if (probe) {
        probe(SendStep::Committed, runId);
    }
    return true;
}

// Call it only after SendRun returned true, since PendingRuns skips the run from here on. Marking
// a run twice keeps the first sent_at.
bool MarkForwarded(QSqlDatabase& local, const QString& runId, QString& error) {
    QSqlQuery query(local);
    query.prepare(QStringLiteral(
        "INSERT INTO forwarded (run_id, sent_at) VALUES (?, ?) ON CONFLICT (run_id) DO NOTHING"));
    query.addBindValue(runId);
    query.addBindValue(utcNow());
    if (!query.exec()) {
        error = QStringLiteral("cannot mark run %1 as forwarded in the local store: %2")
                    .arg(runId, sqlError(query));
        return false;
    }
    return true;
}

namespace {

const Table kAuditTable{
    QStringLiteral("audit"), kAuditColumns, {QStringLiteral("audit_id")}, false};

// Unlike a run, an audit record has no unfinished state to wait out: it is pending as soon as it
// is stored.
const QString kPendingAuditWhere = QStringLiteral(
    "WHERE NOT EXISTS (SELECT 1 FROM audit_forwarded WHERE audit_forwarded.audit_id = "
    "audit.audit_id)");

}  // namespace

// Lowest chain_seq comes first, so a caller that sends in this order and stops at the first
// failure leaves no gap in the chain on the server.
bool PendingAuditRecords(QSqlDatabase& local, int limit, QStringList& auditIds, QString& error) {
    QSqlQuery query(local);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT audit_id FROM audit %1 ORDER BY chain_seq LIMIT ?")
                      .arg(kPendingAuditWhere));
    query.addBindValue(limit);
    if (!query.exec()) {
        error = QStringLiteral("cannot read the local store: ") + sqlError(query);
        return false;
    }
    while (query.next()) {
        auditIds << query.value(0).toString();
    }
    return true;
}

int PendingAuditCount(QSqlDatabase& local) {
    QSqlQuery query(local);
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM audit ") + kPendingAuditWhere) ||
        !query.next()) {
        return -1;
    }
    return query.value(0).toInt();
}

bool SendAuditRecord(QSqlDatabase& local, QSqlDatabase& central, const QString& auditId,
                     QString& error) {
    std::vector<QVariantList> rows;
    if (!readRows(local, kAuditTable, auditId, rows, error)) {
        return false;
    }
    // A missing record is an error and not a quiet success, or the caller would mark something
    // that was never sent.
    if (rows.empty()) {
        error = QStringLiteral("audit record %1 is not in the local store").arg(auditId);
        return false;
    }
    // An audit record never changes: one the server holds already stays as it is.
    return insertRows(central, kAuditTable, rows, QString(), error);
}

// Takes the record out of both the pending list and PendingAuditCount, so it must follow a
// successful SendAuditRecord.
bool MarkAuditForwarded(QSqlDatabase& local, const QString& auditId, QString& error) {
    QSqlQuery query(local);
    query.prepare(
        QStringLiteral("INSERT INTO audit_forwarded (audit_id, sent_at) VALUES (?, ?) "
                       "ON CONFLICT (audit_id) DO NOTHING"));
    query.addBindValue(auditId);
    query.addBindValue(utcNow());
    if (!query.exec()) {
        error = QStringLiteral("cannot mark audit record %1 as forwarded in the local store: %2")
                    .arg(auditId, sqlError(query));
        return false;
    }
    return true;
}
