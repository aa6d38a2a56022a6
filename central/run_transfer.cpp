#include "central/run_transfer.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <vector>

namespace {

// The columns of each table, named so that a later schema version adds its columns here on
// purpose rather than by accident.
const QStringList kRunColumns = {
    QStringLiteral("run_id"),           QStringLiteral("station"),
    QStringLiteral("program_version"),  QStringLiteral("device_library"),
    QStringLiteral("started_at"),       QStringLiteral("ended_at"),
    QStringLiteral("run_kind"),         QStringLiteral("planned_tests"),
    QStringLiteral("clock_step"),       QStringLiteral("serial"),
    QStringLiteral("ref_index"),        QStringLiteral("uut_index"),
    QStringLiteral("ref_product_code"), QStringLiteral("uut_product_code"),
    QStringLiteral("ref_identified"),   QStringLiteral("verdict"),
    QStringLiteral("reason"),           QStringLiteral("locked_up"),
    QStringLiteral("result_log"),       QStringLiteral("detail_log"),
    QStringLiteral("diagnosis"),        QStringLiteral("operator"),
    QStringLiteral("attempt"),          QStringLiteral("fixture_suspect"),
    QStringLiteral("station_fault"),    QStringLiteral("reference_board"),
    QStringLiteral("profile_name"),     QStringLiteral("profile_version"),
    QStringLiteral("profile_hash"),     QStringLiteral("engineering"),
};
const QStringList kPhaseColumns = {
    QStringLiteral("run_id"),   QStringLiteral("seq"),     QStringLiteral("phase"),
    QStringLiteral("test"),     QStringLiteral("verdict"), QStringLiteral("duration_ms"),
    QStringLiteral("evidence"),
};
const QStringList kSuspectColumns = {
    QStringLiteral("run_id"),     QStringLiteral("seq"),   QStringLiteral("bit"),
    QStringLiteral("paired_bit"), QStringLiteral("fault"), QStringLiteral("place"),
};

struct Table {
    QString name;
    const QStringList& columns;
    QString key;
};

const Table kTables[] = {
    {QStringLiteral("runs"), kRunColumns, QStringLiteral("run_id")},
    {QStringLiteral("phases"), kPhaseColumns, QStringLiteral("run_id, seq")},
    {QStringLiteral("suspect_lines"), kSuspectColumns, QStringLiteral("run_id, seq")},
};

QString sqlError(const QSqlQuery& query) {
    return query.lastError().text().simplified();
}

// The rows of `table` that belong to `runId`, each as its values in column order.
bool readRows(QSqlDatabase& local, const Table& table, const QString& runId,
              std::vector<QVariantList>& rows, QString& error) {
    QSqlQuery query(local);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE run_id = ?")
                      .arg(table.columns.join(QStringLiteral(", ")), table.name));
    query.addBindValue(runId);
    if (!query.exec()) {
        error = QStringLiteral("cannot read %1 of run %2 from the local store: %3")
                    .arg(table.name, runId, sqlError(query));
        return false;
    }
    while (query.next()) {
        QVariantList values;
        for (int i = 0; i < table.columns.size(); ++i) {
            values << query.value(i);
        }
        rows.push_back(std::move(values));
    }
    return true;
}

bool insertRows(QSqlDatabase& central, const Table& table, const std::vector<QVariantList>& rows,
                QString& error) {
    if (rows.empty()) {
        return true;
    }
    QStringList marks;
    for (int i = 0; i < table.columns.size(); ++i) {
        marks << QStringLiteral("?");
    }
    QSqlQuery query(central);
    // A run's row follows the station's: a run sent again (its record changed after it was sent,
    // such as a verdict an older program had closed as ABORTED while it still ran) updates the
    // row the server has. Phases and suspect lines never change once written.
    QString onConflict = QStringLiteral("DO NOTHING");
    if (table.name == QLatin1String("runs")) {
        QStringList sets;
        for (const QString& column : table.columns) {
            if (column != table.key) {
                sets << column + QStringLiteral(" = EXCLUDED.") + column;
            }
        }
        onConflict = QStringLiteral("DO UPDATE SET ") + sets.join(QStringLiteral(", "));
    }
    if (!query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (%4) %5")
                           .arg(table.name, table.columns.join(QStringLiteral(", ")),
                                marks.join(QStringLiteral(", ")), table.key, onConflict))) {
        error = QStringLiteral("cannot prepare the insert into %1: %2")
                    .arg(table.name, sqlError(query));
        return false;
    }
    for (const QVariantList& values : rows) {
        for (int i = 0; i < values.size(); ++i) {
            query.bindValue(i, values[i]);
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

const QString kPendingWhere = QStringLiteral(
    "WHERE verdict <> 'RUNNING' AND NOT EXISTS "
    "(SELECT 1 FROM forwarded WHERE forwarded.run_id = runs.run_id)");

}  // namespace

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
    for (size_t t = 0; t < std::size(kTables); ++t) {
        if (!readRows(local, kTables[t], runId, rows[t], error)) {
            return false;
        }
    }
    if (rows[0].empty()) {
        error = QStringLiteral("run %1 is not in the local store").arg(runId);
        return false;
    }
    if (!central.transaction()) {
        error = QStringLiteral("cannot begin a transaction on the central store: ") +
                central.lastError().text().simplified();
        return false;
    }
    for (size_t t = 0; t < std::size(kTables); ++t) {
        if (!insertRows(central, kTables[t], rows[t], error)) {
            central.rollback();
            return false;
        }
    }
    if (probe) {
        probe(SendStep::RowsWritten, runId);
    }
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
