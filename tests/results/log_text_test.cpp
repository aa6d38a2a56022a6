// Log text as the stores keep it: any text comes back as it went in, damaged bytes say so without
// failing, and a store's runs from before the logs were compressed still read as they were.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtEndian>

#include "results/log_text.h"
#include "results/results_query.h"
#include "results/schema.h"
#include "results/store.h"
#include "seed.h"

namespace {

TEST(LogText, AnyUnicodeTextComesBackAsItWent) {
    QString long_;
    for (int i = 0; i < 20000; ++i) {
        long_ += QStringLiteral("Mismatch: %1 %2 bits 0000%3 ✓\n")
                     .arg(i, 8, 16, QLatin1Char('0'))
                     .arg(i * 7, 8, 16, QLatin1Char('0'))
                     .arg(i % 256, 2, 16, QLatin1Char('0'));
    }
    const QString texts[] = {
        QString(),
        QStringLiteral(""),
        QStringLiteral("Overall: PASS\n"),
        QStringLiteral("no newline at the end"),
        QStringLiteral("CR LF\r\nand a tab\tand NUL ") + QChar(0) + QStringLiteral(" inside\n"),
        QStringLiteral("Serial «Ω-7» 試験 한국어 العربية עברית e\u0301 ß\n"),
        QStringLiteral("beyond the basic plane: 🔧🧪 𝔘 \U0010FFFD and U+FFFF: \uFFFF\n"),
        QStringLiteral("<script>alert(1)</script> '; DROP TABLE runs; --\n"),
        long_,
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(40).toStdString());
        bool ok = false;
        const QByteArray stored = CompressLog(text);
        EXPECT_EQ(ExpandLog(stored, &ok), text);
        EXPECT_TRUE(ok);
    }
    // What the compression is for: a long log is a small part of its text.
    EXPECT_LT(CompressLog(long_).size() * 5, long_.toUtf8().size());
}

TEST(LogText, DamagedBytesSaySoAndNeverThrow) {
    const QByteArray good = CompressLog(QStringLiteral("Overall: FAIL\nMismatch: 1 2 3\n"));
    QByteArray huge = good;
    qToBigEndian<quint32>(0xFFFFFFF0u, huge.data());
    QByteArray longer = good;
    qToBigEndian<quint32>(quint32(good.size() * 10), longer.data());
    const QByteArray damaged[] = {
        QByteArray("abc"),
        QByteArray("plain text, never compressed"),
        good.left(good.size() - 3),
        huge,
        longer,
        QByteArray(64, '\xFF'),
    };
    for (const QByteArray& bytes : damaged) {
        SCOPED_TRACE(bytes.toHex().left(40).toStdString());
        bool ok = true;
        const QString text = ExpandLog(bytes, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, QStringLiteral("(this log cannot be read back: its stored form is "
                                       "damaged)\n"));
    }
}

// A station's store as the program before left it, with a run and its plain logs: the program of
// now migrates it on open and reads the run's logs as they were, in the record model and in
// "tarnwick-results show"; a run written since keeps its logs compressed.
TEST(LogText, AnOldStoresRunsReadAsTheyWere) {
    constexpr qint64 BeforeCompression = 7;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("old.sqlite"));
    const QString name = QStringLiteral("old-store");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QString error;
        ASSERT_TRUE(MigrateSchemaTo(db, BeforeCompression, error)) << error.toStdString();
        ASSERT_NO_FATAL_FAILURE(Seed(db, {"0ld0ld00",
                                          "S-ü",
                                          "FAIL",
                                          "2026-12-16T06:00:00.000Z",
                                          {{"Write ABC, Read D", "FAIL"}},
                                          {{3, "stuck high"}}}));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    {
        QString error;
        QSqlDatabase db = OpenStore(name, path, 1000, error);
        ASSERT_TRUE(db.isValid()) << error.toStdString();
        EXPECT_EQ(StoredSchemaVersion(db), LatestSchemaVersion());
        ResultsQuery query(db);
        const auto old = query.Run(QStringLiteral("0ld0ld00"), error);
        ASSERT_TRUE(old.has_value()) << error.toStdString();
        EXPECT_EQ(old->ResultLog, QStringLiteral("Overall: FAIL\n"));
        EXPECT_EQ(old->Phases.size(), 1u);

        // A run written the way the recorder writes now: plain columns empty, logs compressed.
        const QString log = QStringLiteral("Overall: PASS\nSerial «Ω-7» 試験 🔧\n");
        QSqlQuery insert(db);
        ASSERT_TRUE(insert.prepare(QStringLiteral(
            "INSERT INTO runs (run_id, station, program_version, device_library, started_at, "
            "run_kind, planned_tests, clock_step, serial, ref_identified, verdict, reason, "
            "locked_up, result_log, detail_log, diagnosis, result_log_compressed, "
            "detail_log_compressed) VALUES ('new0new0', 'bench-1', '0.1.0', 'libVESKOR.so', "
            "'2026-12-16T07:00:00.000Z', 'full', '0', 1, 'S-2', 1, 'PASS', '', 0, '', '', '[]', "
            "?, ?)")));
        insert.addBindValue(CompressLog(log));
        insert.addBindValue(CompressLog(QStringLiteral("Running Test 0\n")));
        ASSERT_TRUE(insert.exec());
        const auto fresh = query.Run(QStringLiteral("new0"), error);
        ASSERT_TRUE(fresh.has_value()) << error.toStdString();
        EXPECT_EQ(fresh->ResultLog, log);
        EXPECT_EQ(fresh->DetailLog, QStringLiteral("Running Test 0\n"));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);

    for (const auto& [id, wanted] :
         {std::pair{"0ld0", "Overall: FAIL"}, std::pair{"new0", "Serial «Ω-7» 試験 🔧"}}) {
        QProcess show;
        show.start(
            QStringLiteral(TARNWICK_RESULTS_PATH),
            {QStringLiteral("--results"), path, QStringLiteral("show"), QString::fromLatin1(id)});
        ASSERT_TRUE(show.waitForFinished(120'000));
        EXPECT_EQ(show.exitCode(), 0);
        const QString out = QString::fromUtf8(show.readAllStandardOutput());
        EXPECT_TRUE(out.contains(QString::fromUtf8(wanted))) << out.toStdString();
    }
}

}  // namespace
