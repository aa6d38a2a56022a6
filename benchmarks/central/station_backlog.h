/*
 * Builds a SQLite results store and fills it with finished runs over one named Qt connection. The
 * schema is migrated first; then each run's row, its five phases and, for a failing run, its two
 * suspect lines go in, all inside a single transaction. The flag `ok` carries the outcome: the
 * first failure stops the loops, skips the commit and leads to the message. The connection is
 * closed and unregistered on success and on failure alike.
 */
#pragma once
// A station's backlog for the ingest benchmarks: an embedded store with finished runs of about the
// size a full run records, for a forwarder to send.
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QTextStream>
#include <QUuid>
#include <QVariant>

#include "results/schema.h"

// Fills the store at `path` with `runs` finished runs of `station`, one a second from `first`: a
// 2 KB result log, a 6 KB detail log, five phases with their evidence, two suspect lines on one
// run in ten (which fails). Says on `out` why when it cannot.
inline bool FillStationBacklog(const QString& path, const QString& station, int runs,
                               const QDateTime& first, QTextStream& out) {
    // The connection is named after the station because Qt replaces an open connection when
    // another is added under the same name.
    const QString name = QStringLiteral("fill-") + station;
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QString error;
        ok = db.open();
        // The journal mode is set before the transaction begins, since SQLite cannot switch to WAL
        // inside one. The block ends the query before the migration starts.
        if (ok) {
            QSqlQuery wal(db);
            ok = wal.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        }
        ok = ok && MigrateSchema(db, error) && db.transaction();
        const QString resultLog = QStringLiteral("Mismatch: 0000 0000 0000\n").repeated(80);
        const QString detailLog =
            QStringLiteral("Fast DIO trace 0123456789 abcdef\n").repeated(180);
        // Each repeated word brings its own comma, so the fixed "0" after them closes the list as
        // valid JSON: 25 words and the "0" make 26 elements.
        const QString evidence = QStringLiteral("{\"words\":[%1\"0\"]}")
                                     .arg(QStringLiteral("\"0000FFFF\",").repeated(25));
        QString failed;
        // Keeps the error text outside the query, which is gone by the time the message is
        // written.
        const auto exec = [&failed](QSqlQuery& query) {
            if (query.exec()) {
                return true;
            }
            failed = query.lastError().text();
            return false;
        };
        for (int i = 0; ok && i < runs; ++i) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            // Runs 3, 13, 23 and so on fail, so 300 runs hold 30 failures and a backlog of three
            // or fewer holds none.
            const bool fail = i % 10 == 3;
            const QString at = first.addSecs(i).toString(Qt::ISODateWithMs);
            QSqlQuery run(db);
            run.prepare(QStringLiteral(
                "INSERT INTO runs (run_id, station, program_version, device_library, started_at, "
                "ended_at, run_kind, planned_tests, clock_step, serial, ref_index, uut_index, "
                "ref_product_code, uut_product_code, ref_identified, verdict, reason, locked_up, "
                "result_log, detail_log, diagnosis) VALUES (?, ?, '0.1.0', 'libVESKOR.so', ?, ?, "
                "'full', '0,1,2,3', 1, ?, 0, 1, 32780, 32783, 1, ?, '', 0, ?, ?, '[]')"));
            // Values bind by position, so this order must follow the question marks above. `at`
            // goes in twice, as start and as end.
            for (const QVariant& v :
                 {QVariant(id), QVariant(station), QVariant(at), QVariant(at),
                  QVariant(station + QStringLiteral("-SN%1").arg(i)),
                  QVariant(fail ? QStringLiteral("FAIL") : QStringLiteral("PASS")),
                  QVariant(resultLog), QVariant(detailLog)}) {
                run.addBindValue(v);
            }
            ok = exec(run);
            for (int seq = 0; ok && seq < 5; ++seq) {
                QSqlQuery phase(db);
                phase.prepare(
                    QStringLiteral("INSERT INTO phases (run_id, seq, phase, test, verdict, "
                                   "duration_ms, evidence) VALUES (?, ?, ?, NULL, ?, ?, ?)"));
                for (const QVariant& v :
                     {QVariant(id), QVariant(seq), QVariant(QStringLiteral("Phase %1").arg(seq)),
                      QVariant(fail && seq == 1 ? QStringLiteral("FAIL") : QStringLiteral("PASS")),
                      QVariant(120.5), QVariant(evidence)}) {
                    phase.addBindValue(v);
                }
                ok = exec(phase);
            }
            // A failing run names bits 3 and 4, as `seq` 0 and 1.
            for (int seq = 0; ok && fail && seq < 2; ++seq) {
                QSqlQuery line(db);
                line.prepare(QStringLiteral(
                    "INSERT INTO suspect_lines (run_id, seq, bit, paired_bit, fault, place) "
                    "VALUES (?, ?, ?, NULL, 'stuck high', 'board under test')"));
                line.addBindValue(id);
                line.addBindValue(seq);
                line.addBindValue(3 + seq);
                ok = exec(line);
            }
        }
        ok = ok && db.commit();
        if (!ok) {
            out << "cannot fill " << path << ": " << failed << ' ' << db.lastError().text() << ' '
                << error << '\n';
        }
        db.close();
    }
    // Qt wants no QSqlDatabase or query left on a connection when it is removed, hence the inner
    // block around all of them.
    QSqlDatabase::removeDatabase(name);
    return ok;
}
