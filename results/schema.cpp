#include "results/schema.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <algorithm>
#include <vector>

namespace {

// The schema files in version order; the number before the first '_' is the version.
QStringList schemaFiles() {
    QStringList files = QDir(QStringLiteral(":/results/schema"))
                            .entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    return files;
}

qint64 versionOf(const QString& fileName) {
    return fileName.section(QLatin1Char('_'), 0, 0).toLongLong();
}

// A statement of a schema file, and the store it is for (empty: both).
struct Statement {
    QString Text;
    QString Driver;
};

// The statements of a schema file: whole-line comments dropped, split where a line ends in ';',
// except inside a $$-quoted body (PostgreSQL functions) or a trigger's BEGIN ... END (SQLite),
// which end with their closing line. A whole-line comment "-- SQLite only" or "-- PostgreSQL only"
// gives the next statement to that store alone.
std::vector<Statement> statementsOf(const QString& text) {
    std::vector<Statement> statements;
    QString current;
    QString driver;
    bool inDollar = false;
    bool inBody = false;
    const auto finish = [&] {
        current = current.trimmed();
        if (current.endsWith(QLatin1Char(';'))) {
            current.chop(1);
        }
        if (!current.isEmpty()) {
            statements.push_back({current, driver});
        }
        current.clear();
        driver.clear();
    };
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!inDollar && !inBody) {
            if (trimmed == QLatin1String("-- SQLite only")) {
                driver = QStringLiteral("QSQLITE");
                continue;
            }
            if (trimmed == QLatin1String("-- PostgreSQL only")) {
                driver = QStringLiteral("QPSQL");
                continue;
            }
            if (trimmed.startsWith(QStringLiteral("--")) || trimmed.isEmpty()) {
                continue;
            }
        }
        current += line + QLatin1Char('\n');
        if (line.count(QStringLiteral("$$")) % 2 == 1) {
            inDollar = !inDollar;
        }
        if (inDollar) {
            continue;
        }
        const QString upper = trimmed.toUpper();
        if (!inBody && upper.endsWith(QLatin1String("BEGIN")) &&
            current.trimmed().startsWith(QLatin1String("CREATE TRIGGER"), Qt::CaseInsensitive)) {
            inBody = true;
            continue;
        }
        if (inBody) {
            if (upper == QLatin1String("END;")) {
                inBody = false;
                finish();
            }
            continue;
        }
        if (trimmed.endsWith(QLatin1Char(';'))) {
            finish();
        }
    }
    finish();
    return statements;
}

}  // namespace

qint64 LatestSchemaVersion() {
    qint64 latest = 0;
    for (const QString& file : schemaFiles()) {
        latest = std::max(latest, versionOf(file));
    }
    return latest;
}

qint64 StoredSchemaVersion(QSqlDatabase& db) {
    if (!db.tables().contains(QStringLiteral("schema_version"))) {
        return 0;
    }
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !query.next()) {
        return -1;
    }
    return query.value(0).toLongLong();
}

bool CheckSchema(QSqlDatabase& db, QString& error) {
    const qint64 stored = StoredSchemaVersion(db);
    if (stored < 0) {
        error =
            QStringLiteral("cannot read the schema version: ") + db.lastError().text().simplified();
        return false;
    }
    if (stored == 0) {
        error = QStringLiteral("the store has no schema yet");
        return false;
    }
    if (stored > LatestSchemaVersion()) {
        error = QStringLiteral("the store has schema version %1, newer than this program's %2")
                    .arg(stored)
                    .arg(LatestSchemaVersion());
        return false;
    }
    return true;
}

namespace {

// Opens the write transaction in which the version is read and the migration runs.
bool beginMigration(QSqlDatabase& db, QString& error) {
    QSqlQuery query(db);
    if (db.driverName() == QLatin1String("QSQLITE")) {
        // IMMEDIATE: the write lock before the version is read; a second program waits here (the
        // connection's busy timeout) and then finds the version the first one wrote.
        if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            error = query.lastError().text().simplified();
            return false;
        }
        return true;
    }
    if (!db.transaction()) {
        error = db.lastError().text().simplified();
        return false;
    }
    // PostgreSQL: one migration at a time on the server, held until the transaction ends. The key
    // is this schema's own number ("tarn" in ASCII).
    if (!query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(1952543342)"))) {
        error = query.lastError().text().simplified();
        db.rollback();
        return false;
    }
    return true;
}

}  // namespace

bool MigrateSchema(QSqlDatabase& db, QString& error) {
    QString step;
    if (!beginMigration(db, step)) {
        error = QStringLiteral("cannot begin the migration: ") + step;
        return false;
    }
    const qint64 stored = StoredSchemaVersion(db);
    if (stored < 0) {
        error =
            QStringLiteral("cannot read the schema version: ") + db.lastError().text().simplified();
        db.rollback();
        return false;
    }
    if (stored > LatestSchemaVersion()) {
        error = QStringLiteral("the store has schema version %1, newer than this program's %2")
                    .arg(stored)
                    .arg(LatestSchemaVersion());
        db.rollback();
        return false;
    }
    qint64 reached = stored;
    for (const QString& fileName : schemaFiles()) {
        const qint64 version = versionOf(fileName);
        if (version <= stored) {
            continue;
        }
        QFile file(QStringLiteral(":/results/schema/") + fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read schema file ") + fileName;
            db.rollback();
            return false;
        }
        const std::vector<Statement> statements = statementsOf(QString::fromUtf8(file.readAll()));
        for (const Statement& statement : statements) {
            if (!statement.Driver.isEmpty() && statement.Driver != db.driverName()) {
                continue;
            }
            QSqlQuery query(db);
            if (!query.exec(statement.Text)) {
                error = QStringLiteral("migration to version %1 failed: %2")
                            .arg(version)
                            .arg(query.lastError().text().simplified());
                db.rollback();
                return false;
            }
        }
        // Versions after the first add their own row; the first file creates the table with it.
        if (version > 1) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
            query.addBindValue(version);
            if (!query.exec()) {
                error = query.lastError().text().simplified();
                db.rollback();
                return false;
            }
        }
        reached = version;
    }
    if (!db.commit()) {
        error = QStringLiteral("cannot commit the migration to version %1: %2")
                    .arg(reached)
                    .arg(db.lastError().text().simplified());
        db.rollback();
        return false;
    }
    return true;
}
