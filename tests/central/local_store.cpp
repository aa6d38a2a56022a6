/*
 * Fills SQLite station stores with made-up runs and turns the runs of a store into text that can
 * be compared with another's. MakeRun builds a RunSpec; AddRun writes it as RUNNING with its
 * phases and suspect lines in one transaction, then lets Finish set the verdict and the chain link
 * in a second. Each LocalStore owns one named connection, which the constructor opens and migrates
 * and the other methods look up by name. Failures leave their text in error_, but whether a write
 * succeeded is told by its bool.
 */
#include "local_store.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QVariant>

#include "results/audit_chain.h"
#include "results/log_text.h"
#include "results/schema.h"

namespace {

// The position here becomes the phase's seq, 0 to 4. A RunSpec's failingPhase must match one of
// these exactly, or a FAIL run is stored with all its phases PASS.
const char* const kPhases[] = {"Basic Config", "Write ABC, Read D", "Write D, Read ABC",
                               "Fast DIO test 1", "FIFO check"};

bool exec(QSqlQuery& query, QString* error) {
    if (query.exec()) {
        return true;
    }
    if (error != nullptr) {
        *error = query.lastError().text();
    }
    return false;
}

// A NULL is spelled out so that a dump tells it from an empty string.
QString text(const QVariant& v) {
    return v.isNull() ? QStringLiteral("NULL") : v.toString();
}

}  // namespace

RunSpec MakeRun(const QString& station, int n, const QString& verdict, const QString& serial,
                const QString& base) {
    RunSpec run;
    run.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    run.station = station;
    // With a base of 06:00:00.000Z, n = 75 gives 06:01:15.000Z. A base that does not parse gives
    // an empty startedAt.
    run.startedAt = QDateTime::fromString(base, Qt::ISODateWithMs)
                        .addSecs(n)
                        .toUTC()
                        .toString(Qt::ISODateWithMs);
    run.serial = serial;
    run.verdict = verdict;
    if (verdict == QStringLiteral("FAIL")) {
        // For n from 0 both bits lie in 0 to 31 and differ, since 6n + 3 is odd and so no multiple
        // of 32: n = 5 gives 5 and 38 % 32 = 6.
        run.suspectBits = {n % 32, (n * 7 + 3) % 32};
    }
    return run;
}

// A failed read returns its error text in place of the dump, so comparing it with a good dump
// fails and shows the reason. The filter takes the first column of each table as the run's id.
QString DumpRuns(QSqlDatabase& db, const QStringList& runIds) {
    QString dump;
    const char* const queries[] = {
        "SELECT * FROM runs ORDER BY run_id",
        "SELECT * FROM phases ORDER BY run_id, seq",
        "SELECT * FROM suspect_lines ORDER BY run_id, seq",
    };
    for (const char* sql : queries) {
        QSqlQuery query(db);
        if (!query.exec(QString::fromLatin1(sql))) {
            return QStringLiteral("cannot read: ") + query.lastError().text();
        }
        while (query.next()) {
            if (!runIds.isEmpty() && !runIds.contains(query.value(0).toString())) {
                continue;
            }
            // The logs as their readers see them, whether a store keeps them compressed or not
            // (a station's old runs are plain, the server's compressed); the server's partition
            // key of phases and suspect lines is its own.
            QStringList fields;
            const QSqlRecord record = query.record();
            for (int i = 0; i < record.count(); ++i) {
                const QString name = record.fieldName(i);
                if (name == QLatin1String("run_started_at") ||
                    name.endsWith(QLatin1String("_compressed"))) {
                    continue;
                }
                // For result_log this looks for result_log_compressed in the same row; -1 means
                // the table has no such column and the value is printed as it stands.
                const int packed = record.indexOf(name + QStringLiteral("_compressed"));
                fields << name + QLatin1Char('=') +
                              (packed >= 0 ? StoredLog(query.value(i), query.value(packed))
                                           : text(query.value(i)));
            }
            dump += fields.join(QLatin1Char('|')) + QLatin1Char('\n');
        }
    }
    return dump;
}

// The UUID keeps connection names apart: addDatabase with a name already in use would replace the
// other store's connection.
LocalStore::LocalStore(const QString& path)
    : path_(path), name_(QStringLiteral("local-store-") + QUuid::createUuid().toString()) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    db.setDatabaseName(path);
    // A lock held by another connection is waited for up to 10 seconds before a statement fails as
    // busy.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!db.open()) {
        error_ = db.lastError().text();
        return;
    }
    {
        // WAL lets other connections read while this one writes. The block ends the query, so it
        // is gone before the migration starts.
        QSqlQuery wal(db);
        wal.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    }
    MigrateSchema(db, error_);
}

LocalStore::~LocalStore() {
    // The handle is a temporary, gone before removeDatabase, which needs the connection to be out
    // of use. Copies handed out by db() must be gone by then too.
    QSqlDatabase::database(name_, false).close();
    QSqlDatabase::removeDatabase(name_);
}

QSqlDatabase LocalStore::db() const {
    // The false keeps the lookup from opening a connection that is closed.
    return QSqlDatabase::database(name_, false);
}

bool LocalStore::AddRun(const RunSpec& run) {
    QSqlDatabase store = db();
    store.transaction();
    QSqlQuery insert(store);
    // Four values are bound, in the order of the question marks: id, station, start and serial.
    // The verdict is RUNNING whatever the RunSpec says; Finish sets the final one.
    insert.prepare(QStringLiteral(
        "INSERT INTO runs (run_id, station, program_version, device_library, started_at, "
        "ended_at, run_kind, planned_tests, clock_step, serial, ref_index, uut_index, "
        "ref_product_code, uut_product_code, ref_identified, verdict, reason, locked_up, "
        "result_log, detail_log, diagnosis) VALUES (?, ?, '0.1.0', '/opt/lib/libVESKOR.so', ?, "
        "NULL, 'full', '1,3', 8, ?, 0, 1, 32780, 32783, 1, 'RUNNING', '', 0, '', '', '{}')"));
    insert.addBindValue(run.runId);
    insert.addBindValue(run.station);
    insert.addBindValue(run.startedAt);
    insert.addBindValue(run.serial);
    if (!exec(insert, &error_)) {
        store.rollback();
        return false;
    }
    const bool failed = run.verdict == QStringLiteral("FAIL");
    int seq = 0;
    for (const char* name : kPhases) {
        const QString phase = QString::fromLatin1(name);
        QSqlQuery p(store);
        p.prepare(
            QStringLiteral("INSERT INTO phases (run_id, seq, phase, test, verdict, "
                           "duration_ms, evidence) VALUES (?, ?, ?, ?, ?, ?, ?)"));
        p.addBindValue(run.runId);
        p.addBindValue(seq);
        p.addBindValue(phase);
        // Only "Fast DIO test 1" gets a test number; the others store a NULL of integer type.
        p.addBindValue(phase.startsWith(QStringLiteral("Fast"))
                           ? QVariant(1)
                           : QVariant(QMetaType::fromType<int>()));
        p.addBindValue(failed && phase == run.failingPhase ? QStringLiteral("FAIL")
                                                           : QStringLiteral("PASS"));
        p.addBindValue(12.5 + seq);
        // The stored text holds an apostrophe, double quotes and backslashes, so a copy that
        // mishandles quoting shows up as a difference.
        p.addBindValue(QStringLiteral("{\"mismatches\":[],\"note\":\"it's \\\"quoted\\\"\"}"));
        if (!exec(p, &error_)) {
            store.rollback();
            return false;
        }
        ++seq;
    }
    int line = 0;
    // Lines are written for whatever bits the spec lists, numbered from 0 in list order; the
    // verdict is not looked at here.
    for (int bit : run.suspectBits) {
        QSqlQuery s(store);
        s.prepare(
            QStringLiteral("INSERT INTO suspect_lines (run_id, seq, bit, paired_bit, fault, "
                           "place) VALUES (?, ?, ?, NULL, 'stuck high', 'board under test')"));
        s.addBindValue(run.runId);
        s.addBindValue(line++);
        s.addBindValue(bit);
        if (!exec(s, &error_)) {
            store.rollback();
            return false;
        }
    }
    if (!store.commit()) {
        error_ = store.lastError().text();
        return false;
    }
    // Finish begins its own transaction, and SQLite does not nest them, so it can run only after
    // the commit above. If it fails, the run stays stored as RUNNING.
    return run.verdict == QStringLiteral("RUNNING") || Finish(run.runId, run.verdict);
}

bool LocalStore::Finish(const QString& runId, const QString& verdict) {
    // The verdict and the chain link in one transaction, as the recorder writes them: a forwarder
    // reading between the two would send a final run without its link.
    QSqlDatabase store = db();
    if (!store.transaction()) {
        error_ = store.lastError().text();
        return false;
    }
    QSqlQuery update(store);
    // The end is set to the start, so the row does not depend on the clock at the time of writing.
    update.prepare(QStringLiteral(
        "UPDATE runs SET verdict = ?, ended_at = started_at, result_log = ?, detail_log = ? "
        "WHERE run_id = ?"));
    update.addBindValue(verdict);
    update.addBindValue(QStringLiteral("Overall: %1\nBasic Config: PASS\n").arg(verdict));
    update.addBindValue(QStringLiteral("Running Test 1\n"));
    update.addBindValue(runId);
    if (!exec(update, &error_)) {
        store.rollback();
        return false;
    }
    // Final now: on the station's chain, as the recorder puts it.
    const QSqlError chained = ChainRun(store, runId);
    if (chained.type() != QSqlError::NoError) {
        error_ = chained.text();
        store.rollback();
        return false;
    }
    // A commit refused as busy leaves SQLite's transaction open; the rollback closes it so that
    // the next one can begin.
    if (!store.commit()) {
        error_ = store.lastError().text();
        store.rollback();
        return false;
    }
    return true;
}

QStringList LocalStore::Forwarded() {
    QStringList ids;
    QSqlQuery query(db());
    query.exec(QStringLiteral("SELECT run_id FROM forwarded ORDER BY run_id"));
    while (query.next()) {
        ids << query.value(0).toString();
    }
    return ids;
}

// Just the marks of what was sent are deleted; the runs themselves stay in the store.
bool LocalStore::ForgetForwarded() {
    QSqlQuery query(db());
    query.prepare(QStringLiteral("DELETE FROM forwarded"));
    return exec(query, &error_);
}
