// The store's schema on SQLite: first starts that race, and a schema newer than the program.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <thread>
#include <vector>

#include "results/schema.h"
#include "results/store.h"

namespace {

// Each round points four threads at one file that does not exist yet, so creating and migrating
// the store can overlap. The file name carries the round number, since a file left by an earlier
// round would already be migrated.
TEST(StoreSchema, FirstStartsAtOnceAllOpenTheStore) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int Rounds = 8;
    constexpr int Programs = 4;
    for (int round = 0; round < Rounds; ++round) {
        const QString path = dir.filePath(QStringLiteral("new-%1.sqlite").arg(round));
        std::vector<QString> errors(Programs);
        std::vector<std::thread> programs;
        for (int i = 0; i < Programs; ++i) {
            // The index is captured by value because the loop changes it while threads run. The
            // rest is captured by reference, which holds because every thread is joined before the
            // round's variables go away.
            programs.emplace_back([&, i] {
                // Qt keeps connection names for the whole process and ties a connection to the
                // thread that made it, so each thread opens, closes and removes one under its own
                // name.
                const QString name = QStringLiteral("first-start-%1-%2").arg(round).arg(i);
                {
                    QString error;
                    QSqlDatabase db = OpenStore(name, path, 30000, error);
                    // Each thread writes only its own element, so the vector needs no lock, and it
                    // is read only after the joins.
                    errors[i] = db.isValid() ? QString() : error;
                    if (db.isValid()) {
                        db.close();
                    }
                }
                QSqlDatabase::removeDatabase(name);
            });
        }
        for (std::thread& program : programs) {
            program.join();
        }
        for (const QString& error : errors) {
            EXPECT_TRUE(error.isEmpty()) << "round " << round << ": " << error.toStdString();
        }
    }
    // Each store holds one row per version: nobody migrated twice.
    QString error;
    QSqlDatabase db = OpenStore(QStringLiteral("first-start-check"),
                                dir.filePath(QStringLiteral("new-0.sqlite")), 1000, error);
    ASSERT_TRUE(db.isValid()) << error.toStdString();
    {
        QSqlQuery rows(db);
        // The version numbers may have gaps: each once, up to the latest.
        ASSERT_TRUE(rows.exec(QStringLiteral(
            "SELECT COUNT(*), MAX(version), COUNT(DISTINCT version) FROM schema_version")));
        ASSERT_TRUE(rows.next());
        // Equal counts mean no version is repeated: rows 1, 2, 2 would give 3 against 2.
        EXPECT_EQ(rows.value(0).toLongLong(), rows.value(2).toLongLong());
        EXPECT_EQ(rows.value(1).toLongLong(), LatestSchemaVersion());
    }
    db.close();
    // This handle is still in scope, so it is emptied first; removeDatabase warns about a
    // connection that is still in use.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("first-start-check"));
}

// A version past 32 bits, as a later program could write it, is read whole and refused by the
// store's readers and writers alike (they all open it through OpenStore).
TEST(StoreSchema, ANewerStoreIsRefusedWithItsWholeVersion) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("newer.sqlite"));
    const QString name = QStringLiteral("newer-store");
    {
        QString error;
        QSqlDatabase db = OpenStore(name, path, 1000, error);
        ASSERT_TRUE(db.isValid()) << error.toStdString();
        QSqlQuery newer(db);
        // Cut to 32 bits, 99999999999 would become 1215752191, so the checks below look for the
        // full digits. The row goes in after OpenStore has accepted the file, which lets
        // CheckSchema be tried on an open connection.
        ASSERT_TRUE(newer.exec(QStringLiteral("INSERT INTO schema_version VALUES (99999999999)")));
        EXPECT_EQ(StoredSchemaVersion(db), 99999999999LL);
        EXPECT_FALSE(CheckSchema(db, error));
        EXPECT_TRUE(error.contains(QStringLiteral("99999999999"))) << error.toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    {
        QString error;
        // The same name can be used again because the first connection was removed above.
        QSqlDatabase db = OpenStore(name, path, 1000, error);
        EXPECT_FALSE(db.isValid());
        EXPECT_TRUE(error.contains(QStringLiteral("schema version 99999999999, newer")))
            << error.toStdString();
    }
    QSqlDatabase::removeDatabase(name);

    QProcess program;
    program.start(QStringLiteral(TARNWICK_RESULTS_PATH),
                  {QStringLiteral("--results"), path, QStringLiteral("list")});
    // The exit code and output mean something only once the process has ended, so a timeout stops
    // the test here.
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(program.readAllStandardError().contains("99999999999"));
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
}

}  // namespace
