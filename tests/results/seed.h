/*
 * Fills a results store with runs for tests to read back, by plain SQL. StoreFixture opens a store
 * in a temporary folder, Seed inserts a described run with its phases and suspect lines, and Trace
 * then updates that run's row, so Seed has to come first. Both functions report through gtest's
 * fatal assertions, which leave only the function they are in: the calling test carries on after a
 * failed insert unless it checks for that itself.
 */
#pragma once

#include <gtest/gtest.h>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <utility>
#include <vector>

#include "results/store.h"

// Runs written straight into a store, as a recorder would have left them.
struct SeedPhase {
    QString Name;
    QString Verdict;
};

// Plain data for Seed. Suspects end up in the suspect_lines table only; the run's diagnosis column
// is written as '[]' whatever they hold.
struct SeedRun {
    QString Id;
    QString Serial;
    QString Verdict;
    QString StartedAt;
    std::vector<SeedPhase> Phases;
    std::vector<std::pair<int, QString>> Suspects;  // bit, fault
    QString Station = QStringLiteral("bench-1");
    bool FixtureSuspect = false;
    QString StationFault = QString();
};

inline void Seed(QSqlDatabase& db, const SeedRun& run) {
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "INSERT INTO runs (run_id, station, program_version, device_library, started_at, ended_at, "
        "run_kind, planned_tests, clock_step, serial, ref_identified, verdict, reason, locked_up, "
        "result_log, detail_log, diagnosis, fixture_suspect, station_fault) VALUES (?, ?, '0.1.0', "
        "'libVESKOR.so', ?, ?, 'full', '0,1,2,3', 1, ?, 1, ?, '', 0, ?, '', '[]', ?, ?)"));
    // Binding is by position, so this list must keep the order of the question marks above.
    // StartedAt appears twice because it fills both started_at and ended_at. A verdict of PASS
    // gives the result log "Overall: PASS" and a newline.
    for (const QVariant& value :
         {QVariant(run.Id), QVariant(run.Station), QVariant(run.StartedAt), QVariant(run.StartedAt),
          QVariant(run.Serial), QVariant(run.Verdict),
          QVariant(QStringLiteral("Overall: ") + run.Verdict + QLatin1Char('\n')),
          QVariant(run.FixtureSuspect ? 1 : 0),
          // never NULL: the column is NOT NULL
          QVariant(run.StationFault.isNull() ? QStringLiteral("") : run.StationFault)}) {
        query.addBindValue(value);
    }
    ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    // The line's store keeps a run's phases and suspect lines in the month of the run's start, as
    // the sender writes them.
    const bool central =
        db.record(QStringLiteral("phases")).contains(QStringLiteral("run_started_at"));
    // Column and placeholder must appear together, and the extra bind below depends on the same
    // flag. With the column, the phase insert has five marks and five binds; without it, four of
    // each.
    const QString runStartColumn = central ? QStringLiteral(", run_started_at") : QString();
    const QString runStartValue = central ? QStringLiteral(", ?") : QString();
    for (size_t i = 0; i < run.Phases.size(); ++i) {
        QSqlQuery phase(db);
        phase.prepare(
            QStringLiteral("INSERT INTO phases (run_id, seq, phase, verdict, duration_ms, "
                           "evidence%1) VALUES (?, ?, ?, ?, 1.5, '{}'%2)")
                .arg(runStartColumn, runStartValue));
        phase.addBindValue(run.Id);
        // The position in the vector becomes seq, counted from 0.
        phase.addBindValue(static_cast<int>(i));
        phase.addBindValue(run.Phases[i].Name);
        phase.addBindValue(run.Phases[i].Verdict);
        if (central) {
            phase.addBindValue(run.StartedAt);
        }
        ASSERT_TRUE(phase.exec()) << phase.lastError().text().toStdString();
    }
    for (size_t i = 0; i < run.Suspects.size(); ++i) {
        QSqlQuery line(db);
        line.prepare(QStringLiteral("INSERT INTO suspect_lines (run_id, seq, bit, fault, place%1) "
                                    "VALUES (?, ?, ?, ?, 'board under test'%2)")
                         .arg(runStartColumn, runStartValue));
        line.addBindValue(run.Id);
        line.addBindValue(static_cast<int>(i));
        line.addBindValue(run.Suspects[i].first);
        line.addBindValue(run.Suspects[i].second);
        if (central) {
            line.addBindValue(run.StartedAt);
        }
        ASSERT_TRUE(line.exec()) << line.lastError().text().toStdString();
    }
}

// Who ran a seeded run and under what, as the recorder writes it.
struct SeedTrace {
    QString Operator;
    int Attempt = 0;
    QString ProfileName;
    int ProfileVersion = 0;
    QString ProfileHash;
    bool Engineering = false;
};

// Adds the trace fields to a run already in the store. All six columns are overwritten, so fields
// left at their defaults replace what the row held.
inline void Trace(QSqlDatabase& db, const QString& runId, const SeedTrace& trace) {
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "UPDATE runs SET operator = ?, attempt = ?, profile_name = ?, profile_version = ?, "
        "profile_hash = ?, engineering = ? WHERE run_id = ?"));
    for (const QVariant& value :
         {QVariant(trace.Operator), QVariant(trace.Attempt), QVariant(trace.ProfileName),
          QVariant(trace.ProfileVersion), QVariant(trace.ProfileHash),
          QVariant(trace.Engineering ? 1 : 0), QVariant(runId)}) {
        query.addBindValue(value);
    }
    ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    // An UPDATE that matches no row still succeeds; the count is what catches an unknown run id.
    ASSERT_EQ(query.numRowsAffected(), 1);
}

// A fresh store in a folder of its own, open for reading what the test wrote or recorded.
class StoreFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("results.sqlite"));
        QString error;
        db = OpenStore(QStringLiteral("test-reader"), path, 1000, error);
        ASSERT_TRUE(db.isValid()) << error.toStdString();
    }
    void TearDown() override {
        db.close();
        // Qt wants no QSqlDatabase handle left on a connection when it is removed, so the member
        // is emptied first. The fixed connection name is then free for the next test's SetUp.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("test-reader"));
    }

    QTemporaryDir dir;
    QString path;
    QSqlDatabase db;
};
