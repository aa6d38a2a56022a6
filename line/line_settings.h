#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include "central/central_settings.h"
#include "line/request_meter.h"

class QSettings;

// What tarnwick-line reads from the settings file: the central store (group "central", with the
// reader's login from line/user when set) and the server's own keys (group "line").
struct LineSettings {
    CentralSettings central;
    QHostAddress listen{QHostAddress::LocalHost};
    quint16 port = 8080;
    // PEM files, both or neither: set, the page is served over TLS on any address, loopback too;
    // required when listening beyond this machine.
    QString tlsCertificate;
    QString tlsKey;
    // SHA-256 (hex) of the access token; the token itself is never stored.
    QString tokenSha256;
    QString chartJs = QStringLiteral("/usr/share/javascript/chart.js/chart.min.js");
    int downAfterSeconds = 60;  // a station silent this long shows as down
    // Shift starts, UTC "HH:mm"; this shift began at the latest one before now.
    QStringList shiftStarts{QStringLiteral("06:00"), QStringLiteral("14:00"),
                            QStringLiteral("22:00")};
    int fixtureStreak = 4;  // boards in a row failing the same line on one station
    int recentRuns = 20;    // a station's latest runs, for its first-pass yield against the line's
    double lowYieldGap = 0.2;  // that much below the line's first-pass yield raises an alarm
    // Tested runs needed on the station and on the other stations before they are compared.
    int lowYieldMinRuns = 10;
    int refreshMs = 500;  // how often the server looks for news in the store
    LineLimits limits;

    // Anything but a loopback address needs TLS and a token.
    bool Exposed() const { return !listen.isLoopback(); }
    bool Tls() const { return !tlsCertificate.isEmpty() && !tlsKey.isEmpty(); }
};

// Reads the settings; false with `error` set (one line) when a value is unusable or the server
// would be exposed without TLS or a token.
bool ReadLineSettings(QSettings& settings, LineSettings& line, QString& error, QString& warning);

// The UTC start of the shift holding `nowUtc`.
QDateTime ShiftStart(const QStringList& starts, const QDateTime& nowUtc);

// SHA-256 of `token` in lower-case hex.
QString TokenHash(const QString& token);
// A fresh random token (256 bits, base64url).
QString NewToken();
