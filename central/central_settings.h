#pragma once

#include <QString>

class QSettings;
class QSqlDatabase;

// Where the line's central PostgreSQL store is, from the station's settings file (group "central").
// No password here: libpq takes it from the PostgreSQL password file (~/.pgpass or PGPASSFILE) or
// from PGPASSWORD, so it is never in a settings file or a log.
struct CentralSettings {
    QString host;
    int port = 5432;
    QString database = QStringLiteral("tarnwick");
    QString user;
    QString sslmode = QStringLiteral("prefer");
    // The certificate of the authority that signed the server's certificate (PEM), for
    // sslmode=verify-ca and verify-full; empty: libpq's default (~/.postgresql/root.crt).
    QString sslrootcert;
    // The roles `central migrate` creates and grants: the stations' group role (each station logs
    // in as a role of its own, named as the station, member of this one) and the readers' role.
    QString stationRole = QStringLiteral("tarnwick_station");
    QString readerRole = QStringLiteral("tarnwick_reader");
    // Seconds libpq waits for a connection before it gives up.
    int connectTimeoutSeconds = 5;
    // Seconds a program that ends (tarnwick-run) waits for its runs to reach the server; what is
    // still waiting then stays in the station's store for the next program that forwards.
    int sendWaitSeconds = 30;
    // Whole months of runs "central retention" keeps before the current month; 0 when not set
    // (the command then drops nothing). keepMonthsText is the setting as written, for messages.
    int keepMonths = 0;
    QString keepMonthsText;

    // A central store is configured when a host is set.
    bool Configured() const { return !host.isEmpty(); }
    // "user@host:port/database", for messages (holds no secret).
    QString Describe() const;
};

// Reads central/host, central/port, central/database, central/user, central/sslmode,
// central/sslrootcert, central/connect_timeout, central/sendWaitSeconds (0 to 3600),
// central/station_role, central/reader_role and central/keepMonths. `warning` is set when the file
// holds central/password, which is ignored.
CentralSettings ReadCentralSettings(QSettings& settings, QString& warning);

// Adds a QPSQL connection named `connectionName` for `settings` and opens it. False, with `error`
// set to one line, when the driver is missing or the server cannot be reached. The connection is
// added even when opening fails, so the caller removes it by name in every case.
bool OpenCentralDatabase(const CentralSettings& settings, const QString& connectionName,
                         QString& error);

// Whether `name` may name a role: a lower-case SQL identifier (letters, digits, '_'), at most 63
// characters. Role names cannot be bound as values; only such names reach a statement.
bool IsRoleName(const QString& name);
