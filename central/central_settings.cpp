/*
 * Turns the "central" group of the settings file into a CentralSettings and opens a PostgreSQL
 * connection from it through Qt SQL. Reading reports no failure: odd numbers are clamped or
 * replaced, and the connection settings are judged only when a connection is opened. Opening
 * checks the driver and the settings first, so a configuration mistake is reported without
 * touching the network. The role name check stands apart from both and guards names that are
 * written into SQL text.
 */
#include "central/central_settings.h"

#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>
#include <algorithm>

// The four values go in through one arg call, so a '%' followed by a digit in the user or host is
// not taken for a placeholder. Without a user the text reads like "(login)@db1:5432/tarnwick".
QString CentralSettings::Describe() const {
    return QStringLiteral("%1@%2:%3/%4")
        .arg(user.isEmpty() ? QStringLiteral("(login)") : user, host, QString::number(port),
             database);
}

// The struct's own defaults are the fallbacks, and they stand in only for missing keys. `warning`
// is left untouched when there is nothing to warn about.
CentralSettings ReadCentralSettings(QSettings& settings, QString& warning) {
    CentralSettings central;
    settings.beginGroup(QStringLiteral("central"));
    central.host = settings.value(QStringLiteral("host")).toString().trimmed();
    central.port = settings.value(QStringLiteral("port"), central.port).toInt();
    central.database = settings.value(QStringLiteral("database"), central.database).toString();
    central.user = settings.value(QStringLiteral("user")).toString();
    central.sslmode = settings.value(QStringLiteral("sslmode"), central.sslmode).toString();
    central.sslrootcert = settings.value(QStringLiteral("sslrootcert")).toString();
    central.stationRole =
        settings.value(QStringLiteral("station_role"), central.stationRole).toString();
    central.readerRole =
        settings.value(QStringLiteral("reader_role"), central.readerRole).toString();
    // Text that is no number reads as 0; OpenCentralDatabase raises that to 1 second, because
    // libpq takes 0 as no time limit.
    central.connectTimeoutSeconds =
        settings.value(QStringLiteral("connect_timeout"), central.connectTimeoutSeconds).toInt();
    bool waitWhole = false;
    // A missing or non-numeric value fails the conversion and leaves the default of 30; 7200
    // becomes 3600 and -5 becomes 0.
    const int wait = settings.value(QStringLiteral("sendWaitSeconds")).toString().toInt(&waitWhole);
    if (waitWhole) {
        central.sendWaitSeconds = std::clamp(wait, 0, 3600);
    }
    central.keepMonthsText = settings.value(QStringLiteral("keepMonths")).toString().trimmed();
    // "12" gives 12, while "12.5", "-3" and an empty text all give 0, so a mistyped value never
    // sets a retention period.
    bool whole = false;
    const int keep = central.keepMonthsText.toInt(&whole);
    central.keepMonths = whole && keep > 0 ? keep : 0;
    if (settings.contains(QStringLiteral("password"))) {
        warning = QStringLiteral(
            "central/password in the settings file is ignored: put the password in the PostgreSQL "
            "password file (~/.pgpass or PGPASSFILE) or in PGPASSWORD");
    }
    settings.endGroup();
    return central;
}

namespace {

// The match is exact, so "Require" is refused. The mode goes unquoted into the connect options,
// and this list keeps a ';' out of them.
bool isSslMode(const QString& value) {
    static const QStringList modes = {QStringLiteral("disable"),   QStringLiteral("allow"),
                                      QStringLiteral("prefer"),    QStringLiteral("require"),
                                      QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    return modes.contains(value);
}

// A value in libpq's connection string, quoted so that spaces, quotes and backslashes stay part
// of it. Qt joins the options with ';', so a value holding one cannot be passed at all.
QString quotedValue(QString value) {
    // Backslashes go first: the other way round, the backslash added before a quote would itself
    // be doubled and the quote would end the value.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

}  // namespace

bool OpenCentralDatabase(const CentralSettings& settings, const QString& connectionName,
                         QString& error) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    if (!db.isValid()) {
        error = QStringLiteral("the PostgreSQL driver of Qt SQL is missing (libqt6sql6-psql)");
        return false;
    }
    if (!settings.Configured()) {
        error = QStringLiteral("no central server configured (central/host in the settings file)");
        return false;
    }
    if (!isSslMode(settings.sslmode)) {
        error = QStringLiteral(
            "central/sslmode must be one of disable, allow, prefer, require, "
            "verify-ca, verify-full");
        return false;
    }
    if (settings.sslrootcert.contains(QLatin1Char(';'))) {
        error = QStringLiteral("central/sslrootcert cannot hold a ';'");
        return false;
    }
    db.setHostName(settings.host);
    db.setPort(settings.port);
    db.setDatabaseName(settings.database);
    // With no user set, libpq picks the login name itself.
    if (!settings.user.isEmpty()) {
        db.setUserName(settings.user);
    }
    // Keepalives let an idle connection to a server that vanished fail within about half a
    // minute; the user timeout does the same for a statement whose data the network no longer
    // carries (a cut cable), which keepalives never probe and the kernel would retransmit for a
    // quarter of an hour.
    QStringList options{
        QStringLiteral("sslmode=%1").arg(settings.sslmode),
        QStringLiteral("connect_timeout=%1").arg(qMax(1, settings.connectTimeoutSeconds)),
        QStringLiteral("application_name=tarnwick"),
        QStringLiteral("keepalives=1"),
        QStringLiteral("keepalives_idle=10"),
        QStringLiteral("keepalives_interval=5"),
        QStringLiteral("keepalives_count=3"),
        QStringLiteral("tcp_user_timeout=30000"),
    };
    if (!settings.sslrootcert.isEmpty()) {
        options << QStringLiteral("sslrootcert=") + quotedValue(settings.sslrootcert);
    }
    // Must come before open(), as the options apply only when a connection is made.
    db.setConnectOptions(options.join(QLatin1Char(';')));
    if (!db.open()) {
        error = QStringLiteral("cannot reach the central store %1: %2")
                    .arg(settings.Describe(), db.lastError().text().simplified());
        return false;
    }
    return true;
}

// 63 is PostgreSQL's usual limit for a name, in bytes; with ASCII alone, characters and bytes are
// the same count. "station_7" passes; "7station", "Station" and an empty name do not.
bool IsRoleName(const QString& name) {
    // Compared by range because QChar::isDigit also accepts the digits of other scripts.
    const auto digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    if (name.isEmpty() || name.size() > 63 || digit(name.front())) {
        return false;
    }
    for (const QChar c : name) {
        if (!(c >= QLatin1Char('a') && c <= QLatin1Char('z')) && !digit(c) &&
            c != QLatin1Char('_')) {
            return false;
        }
    }
    return true;
}
