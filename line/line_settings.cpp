/*
 * Loads and checks the line server's configuration, and makes the values that go with it: the
 * start of a shift, an access token and that token's hash. ReadLineSettings reads the keys first
 * and reports afterwards, stopping at the first problem, so a caller gets one error at a time.
 * ShiftStart expects starts in the form that check accepts. TokenHash gives the form in which the
 * settings hold a token from NewToken.
 */
#include "line/line_settings.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QSettings>
#include <QTime>
#include <array>
#include <utility>

// When this returns false, `line` is already partly overwritten and is not fit for use. Keys such
// as down_after and chart_js fall back on what `line` holds on entry, so pass in a freshly
// constructed one to get the defaults.
bool ReadLineSettings(QSettings& settings, LineSettings& line, QString& error, QString& warning) {
    line.central = ReadCentralSettings(settings, warning);
    settings.beginGroup(QStringLiteral("line"));
    const QString user = settings.value(QStringLiteral("user")).toString();
    if (!user.isEmpty()) {
        line.central.user = user;
    }
    const QString listen =
        settings.value(QStringLiteral("listen"), QStringLiteral("127.0.0.1")).toString();
    bool ok = true;
    const int port = settings.value(QStringLiteral("port"), 8080).toInt(&ok);
    line.tlsCertificate = settings.value(QStringLiteral("tls_certificate")).toString();
    line.tlsKey = settings.value(QStringLiteral("tls_key")).toString();
    // Lower case, to have the same form as TokenHash's result.
    line.tokenSha256 = settings.value(QStringLiteral("token_sha256")).toString().toLower();
    line.chartJs = settings.value(QStringLiteral("chart_js"), line.chartJs).toString();
    line.downAfterSeconds =
        settings.value(QStringLiteral("down_after"), line.downAfterSeconds).toInt();
    const QVariant shifts = settings.value(QStringLiteral("shift_starts"));
    if (shifts.isValid()) {
        line.shiftStarts = shifts.toStringList();
    }
    line.fixtureStreak =
        settings.value(QStringLiteral("fixture_streak"), line.fixtureStreak).toInt();
    line.recentRuns = settings.value(QStringLiteral("recent_runs"), line.recentRuns).toInt();
    line.lowYieldGap = settings.value(QStringLiteral("low_yield_gap"), line.lowYieldGap).toDouble();
    line.lowYieldMinRuns =
        settings.value(QStringLiteral("low_yield_min_runs"), line.lowYieldMinRuns).toInt();
    line.refreshMs = settings.value(QStringLiteral("refresh_ms"), line.refreshMs).toInt();
    LineLimits& limits = line.limits;
    const std::pair<const char*, int*> limitKeys[] = {
        {"header_timeout_ms", &limits.headerTimeoutMs},
        {"idle_timeout_ms", &limits.idleTimeoutMs},
        {"max_headers", &limits.maxHeaders},
        {"max_header_line", &limits.maxHeaderLine},
        {"max_header_bytes", &limits.maxHeaderBytes},
        {"max_connections_per_address", &limits.connectionsPerAddress},
        {"max_connections", &limits.connections},
    };
    // Remembered here and reported after endGroup(), so the group is closed on every way out. With
    // several bad limits the last one read is named.
    QString badLimit;
    for (const auto& [key, value] : limitKeys) {
        bool number = true;
        *value = settings.value(QString::fromLatin1(key), *value).toInt(&number);
        if (!number || *value < 1) {
            badLimit = QString::fromLatin1(key);
        }
    }
    bool bodyNumber = true;
    limits.maxBody =
        settings.value(QStringLiteral("max_body"), limits.maxBody).toLongLong(&bodyNumber);
    if (!bodyNumber || limits.maxBody < 0) {
        badLimit = QStringLiteral("max_body");
    }
    settings.endGroup();

    if (!line.listen.setAddress(listen)) {
        error = QStringLiteral("line/listen is not an address: ") + listen;
        return false;
    }
    // Checked while still an int: narrowed to quint16 first, 65536 would turn into 0 and pass as a
    // request for any port.
    if (!ok || port < 0 || port > 65535) {
        error = QStringLiteral("line/port must be 0 to 65535");
        return false;
    }
    line.port = quint16(port);
    for (const QString& start : std::as_const(line.shiftStarts)) {
        if (!QTime::fromString(start.trimmed(), QStringLiteral("HH:mm")).isValid()) {
            error = QStringLiteral("line/shift_starts holds %1, not HH:mm").arg(start);
            return false;
        }
    }
    // These were read without a conversion flag. Text that is no number comes out of toInt() as 0,
    // which is below each of these minimums and is refused here too.
    if (line.downAfterSeconds < 1 || line.fixtureStreak < 2 || line.recentRuns < 2 ||
        line.refreshMs < 50 || line.lowYieldMinRuns < 2) {
        error = QStringLiteral(
            "line/down_after must be at least 1, line/fixture_streak, line/recent_runs and "
            "line/low_yield_min_runs at least 2, line/refresh_ms at least 50");
        return false;
    }
    if (!badLimit.isEmpty()) {
        error = QStringLiteral("line/%1 must be a whole number, at least 1 (max_body: 0)")
                    .arg(badLimit);
        return false;
    }
    if (limits.headerTimeoutMs < 50 || limits.idleTimeoutMs < 50) {
        error =
            QStringLiteral("line/header_timeout_ms and line/idle_timeout_ms must be at least 50");
        return false;
    }
    // A limit on a part that lies above the limit on the whole could never take effect.
    if (limits.maxHeaderLine > limits.maxHeaderBytes ||
        limits.connectionsPerAddress > limits.connections) {
        error = QStringLiteral(
            "line/max_header_line must not exceed line/max_header_bytes, nor "
            "line/max_connections_per_address line/max_connections");
        return false;
    }
    if (line.tlsCertificate.isEmpty() != line.tlsKey.isEmpty()) {
        error =
            QStringLiteral("line/tls_certificate and line/tls_key are set together or not at all");
        return false;
    }
    // fromHex() skips characters that are not hex digits, so the decoded length is checked besides
    // the text's: 64 characters with four stray ones decode to 30 bytes and are refused.
    if (!line.tokenSha256.isEmpty() &&
        (line.tokenSha256.size() != 64 ||
         QByteArray::fromHex(line.tokenSha256.toLatin1()).size() != 32)) {
        error = QStringLiteral("line/token_sha256 is not a SHA-256 in hex");
        return false;
    }
    // On a loopback address both TLS and the token stay optional; beyond it each one missing stops
    // the start.
    if (line.Exposed()) {
        if (!line.Tls()) {
            error = QStringLiteral(
                        "listening on %1 needs TLS: set line/tls_certificate and line/tls_key")
                        .arg(listen);
            return false;
        }
        if (line.tokenSha256.isEmpty()) {
            error = QStringLiteral(
                        "listening on %1 needs an access token: run tarnwick-line --new-token")
                        .arg(listen);
            return false;
        }
    }
    return true;
}

QDateTime ShiftStart(const QStringList& starts, const QDateTime& nowUtc) {
    const QDateTime now = nowUtc.toUTC();
    QDateTime best;
    // Yesterday's starts count too, for the hours before today's first one. With 06:00, 14:00 and
    // 22:00, at 03:00 none of today's has come, and yesterday's 22:00 is the latest.
    for (int daysBack = 0; daysBack <= 1; ++daysBack) {
        const QDate day = now.date().addDays(-daysBack);
        for (const QString& start : starts) {
            const QDateTime at(day, QTime::fromString(start.trimmed(), QStringLiteral("HH:mm")),
                               Qt::UTC);
            if (at <= now && (!best.isValid() || at > best)) {
                best = at;
            }
        }
    }
    // With no starts configured the shift is the UTC day.
    return best.isValid() ? best : QDateTime(now.date(), QTime(0, 0), Qt::UTC);
}

QString TokenHash(const QString& token) {
    return QString::fromLatin1(
        QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString NewToken() {
    // Eight words of 32 bits are the 256 bits, drawn from the system's generator and not from a
    // seeded one.
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()),
                           int(words.size() * sizeof(quint32)));
    // 32 bytes make 43 characters without the padding, none of which needs escaping in a URL.
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
