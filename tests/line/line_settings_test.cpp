// The line server's settings: the shift it counts, and the values it refuses to start with.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "line/line_settings.h"

namespace {

// The start in force is the latest one not after `now`, and a start counts from its own second.
// With starts at 06:00, 14:00 and 22:00, 13:59:59 still belongs to 06:00. 03:00 comes before the
// day's first start, so the answer is 22:00 of the day before, which on 1 January also changes the
// month and year.
TEST(LineSettingsTest, TheShiftBeganAtTheLatestStartBeforeNowAcrossMidnight) {
    const QStringList starts{QStringLiteral("06:00"), QStringLiteral("14:00"),
                             QStringLiteral("22:00")};
    const struct {
        const char* now;
        const char* start;
    } cases[] = {
        {"2026-12-16T06:00:00Z", "2026-12-16T06:00:00Z"},  // at a start: that shift
        {"2026-12-16T13:59:59Z", "2026-12-16T06:00:00Z"},
        {"2026-12-16T23:10:00Z", "2026-12-16T22:00:00Z"},
        {"2026-12-17T03:00:00Z", "2026-12-16T22:00:00Z"},  // the night shift began yesterday
        {"2026-01-01T05:00:00Z", "2025-12-31T22:00:00Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            ShiftStart(starts, QDateTime::fromString(QString::fromLatin1(c.now), Qt::ISODate)),
            QDateTime::fromString(QString::fromLatin1(c.start), Qt::ISODate))
            << c.now;
    }
}

TEST(LineSettingsTest, RefusesUnusableValuesWithAMessage) {
    const struct {
        const char* key;
        const char* value;
        const char* message;
    } cases[] = {
        {"line/listen", "not-an-address", "line/listen"},
        {"line/port", "70000", "line/port"},
        {"line/shift_starts", "25:00", "line/shift_starts"},
        {"line/token_sha256", "abc", "token_sha256"},
        {"line/listen", "0.0.0.0", "needs TLS"},
        {"line/low_yield_min_runs", "1", "line/low_yield_min_runs"},
        {"line/max_headers", "0", "line/max_headers"},
        {"line/max_connections_per_address", "many", "line/max_connections_per_address"},
        {"line/max_body", "-1", "line/max_body"},
        {"line/header_timeout_ms", "10", "line/header_timeout_ms"},
        {"line/max_header_line", "1000000", "line/max_header_line"},
        {"line/tls_certificate", "/etc/line/cert.pem", "set together"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        // The slash becomes an underscore because it would otherwise name a subfolder. Both
        // `line/listen` cases therefore share one file, and the second value replaces the first;
        // every other case has its key alone, so no other setting can cause the refusal.
        QSettings settings(dir.filePath(QString::fromLatin1(c.key).replace('/', '_')),
                           QSettings::IniFormat);
        settings.setValue(QString::fromLatin1(c.key), QString::fromLatin1(c.value));
        LineSettings line;
        QString error;
        QString warning;
        EXPECT_FALSE(ReadLineSettings(settings, line, error, warning)) << c.key;
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.message))) << error.toStdString();
    }
    // Nothing is written to this file, so the read sees no keys and must succeed on defaults
    // alone: loopback, which needs no certificate.
    QSettings defaults(dir.filePath(QStringLiteral("empty.ini")), QSettings::IniFormat);
    LineSettings line;
    QString error;
    QString warning;
    ASSERT_TRUE(ReadLineSettings(defaults, line, error, warning)) << error.toStdString();
    EXPECT_TRUE(line.listen.isLoopback());
    EXPECT_FALSE(line.Exposed());
    EXPECT_FALSE(line.Tls());
}

// The eight limits all differ, so a key read into the wrong field shows up. A `max_body` of 0 is
// accepted here, whereas -1 is refused above.
TEST(LineSettingsTest, ReadsTheLimitsAndServesTlsOnLoopbackWhenACertificateIsSet) {
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("line.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("line/header_timeout_ms"), 200);
    settings.setValue(QStringLiteral("line/idle_timeout_ms"), 300);
    settings.setValue(QStringLiteral("line/max_headers"), 7);
    settings.setValue(QStringLiteral("line/max_header_line"), 100);
    settings.setValue(QStringLiteral("line/max_header_bytes"), 400);
    settings.setValue(QStringLiteral("line/max_body"), 0);
    settings.setValue(QStringLiteral("line/max_connections_per_address"), 2);
    settings.setValue(QStringLiteral("line/max_connections"), 9);
    // The test creates neither file, so reading the settings must succeed without opening them.
    settings.setValue(QStringLiteral("line/tls_certificate"), QStringLiteral("/etc/line/cert.pem"));
    settings.setValue(QStringLiteral("line/tls_key"), QStringLiteral("/etc/line/key.pem"));
    LineSettings line;
    QString error;
    QString warning;
    ASSERT_TRUE(ReadLineSettings(settings, line, error, warning)) << error.toStdString();
    const LineLimits& l = line.limits;
    // The lists are compared by position: keep both in the same order when adding a limit.
    EXPECT_EQ(QList<qint64>({l.headerTimeoutMs, l.idleTimeoutMs, l.maxHeaders, l.maxHeaderLine,
                             l.maxHeaderBytes, l.maxBody, l.connectionsPerAddress, l.connections}),
              QList<qint64>({200, 300, 7, 100, 400, 0, 2, 9}));
    // TLS follows from the certificate and key being set, not from exposure: the address is still
    // the loopback default.
    EXPECT_FALSE(line.Exposed());
    EXPECT_TRUE(line.Tls());
}

}  // namespace
