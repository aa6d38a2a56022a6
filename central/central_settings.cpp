#include "central/central_settings.h"

#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>

QString CentralSettings::Describe() const {
    return QStringLiteral("%1@%2:%3/%4")
        .arg(user.isEmpty() ? QStringLiteral("(login)") : user, host, QString::number(port),
             database);
}

CentralSettings ReadCentralSettings(QSettings& settings, QString& warning) {
    CentralSettings central;
    settings.beginGroup(QStringLiteral("central"));
    central.host = settings.value(QStringLiteral("host")).toString().trimmed();
    central.port = settings.value(QStringLiteral("port"), central.port).toInt();
    central.database = settings.value(QStringLiteral("database"), central.database).toString();
    central.user = settings.value(QStringLiteral("user")).toString();
    central.sslmode = settings.value(QStringLiteral("sslmode"), central.sslmode).toString();
    central.connectTimeoutSeconds =
        settings.value(QStringLiteral("connect_timeout"), central.connectTimeoutSeconds).toInt();
    central.keepMonthsText = settings.value(QStringLiteral("keepMonths")).toString().trimmed();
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

// libpq's keyword values are single words; anything else would let a setting add options.
bool isPlainWord(const QString& value) {
    for (const QChar c : value) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_')) {
            return false;
        }
    }
    return !value.isEmpty();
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
    if (!isPlainWord(settings.sslmode)) {
        error = QStringLiteral(
            "central/sslmode must be one of disable, allow, prefer, require, "
            "verify-ca, verify-full");
        return false;
    }
    db.setHostName(settings.host);
    db.setPort(settings.port);
    db.setDatabaseName(settings.database);
    if (!settings.user.isEmpty()) {
        db.setUserName(settings.user);
    }
    // Keepalives let a send on a server that vanished fail within about half a minute instead of
    // waiting on the socket for ever.
    db.setConnectOptions(QStringList{
        QStringLiteral("sslmode=%1").arg(settings.sslmode),
        QStringLiteral("connect_timeout=%1").arg(qMax(1, settings.connectTimeoutSeconds)),
        QStringLiteral("application_name=tarnwick"),
        QStringLiteral("keepalives=1"),
        QStringLiteral("keepalives_idle=10"),
        QStringLiteral("keepalives_interval=5"),
        QStringLiteral("keepalives_count=3"),
    }
                             .join(QLatin1Char(';')));
    if (!db.open()) {
        error = QStringLiteral("cannot reach the central store %1: %2")
                    .arg(settings.Describe(), db.lastError().text().simplified());
        return false;
    }
    return true;
}
