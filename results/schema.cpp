#include "results/schema.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <algorithm>

namespace {

// The schema files in version order; the number before the first '_' is the version. A version's
// shared file (NNN_name.sql) runs on both stores; a file named NNN_name.postgresql.sql or
// NNN_name.sqlite.sql runs only on that store, after the shared file of its version (there may be
// none). So a version can say what only one store can: a binary column's type, PostgreSQL's
// partitions.
QStringList schemaFiles() {
    return QDir(QStringLiteral(":/results/schema"))
        .entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
}

qint64 versionOf(const QString& fileName) {
    return fileName.section(QLatin1Char('_'), 0, 0).toLongLong();
}

// The store a file is only for ("postgresql", "sqlite"), or empty for a shared file.
QString dialectOf(const QString& fileName) {
    const QStringList parts = fileName.split(QLatin1Char('.'));
    return parts.size() >= 3 ? parts[parts.size() - 2] : QString();
}

QString dialectOf(const QSqlDatabase& db) {
    if (db.driverName() == QLatin1String("QSQLITE")) {
        return QStringLiteral("sqlite");
    }
    if (db.driverName() == QLatin1String("QPSQL")) {
        return QStringLiteral("postgresql");
    }
    return db.driverName();
}

// The files that build `db`, in the order they run: by version, the shared file first.
QStringList schemaFilesFor(const QSqlDatabase& db) {
    const QString dialect = dialectOf(db);
    QStringList files;
    for (const QString& file : schemaFiles()) {
        const QString only = dialectOf(file);
        if (only.isEmpty() || only == dialect) {
            files << file;
        }
    }
    std::stable_sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        if (versionOf(a) != versionOf(b)) {
            return versionOf(a) < versionOf(b);
        }
        return dialectOf(a).isEmpty() && !dialectOf(b).isEmpty();
    });
    return files;
}

// The statements of a schema file: whole-line comments dropped, split where a line ends in ';'
// outside a dollar-quoted body ($$ ... $$, as a PostgreSQL DO block or function has).
QStringList statementsOf(const QString& text) {
    QStringList statements;
    QString current;
    bool quoted = false;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!quoted && (trimmed.startsWith(QStringLiteral("--")) || trimmed.isEmpty())) {
            continue;
        }
        current += line + QLatin1Char('\n');
        if (line.count(QStringLiteral("$$")) % 2 == 1) {
            quoted = !quoted;
        }
        if (!quoted && trimmed.endsWith(QLatin1Char(';'))) {
            current = current.trimmed();
            current.chop(1);
            statements << current;
            current.clear();
        }
    }
    if (!current.trimmed().isEmpty()) {
        statements << current.trimmed();
    }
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
    return MigrateSchemaTo(db, LatestSchemaVersion(), error);
}

bool MigrateSchemaTo(QSqlDatabase& db, qint64 target, QString& error) {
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
    qint64 recorded = stored;
    for (const QString& fileName : schemaFilesFor(db)) {
        const qint64 version = versionOf(fileName);
        if (version <= stored || version > target) {
            continue;
        }
        QFile file(QStringLiteral(":/results/schema/") + fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read schema file ") + fileName;
            db.rollback();
            return false;
        }
        const QStringList statements = statementsOf(QString::fromUtf8(file.readAll()));
        for (const QString& statement : statements) {
            QSqlQuery query(db);
            if (!query.exec(statement)) {
                error = QStringLiteral("migration to version %1 failed: %2")
                            .arg(version)
                            .arg(query.lastError().text().simplified());
                db.rollback();
                return false;
            }
        }
        // Versions after the first add their own row, once; the first file creates the table
        // with it.
        if (version > 1 && version > recorded) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
            query.addBindValue(version);
            if (!query.exec()) {
                error = query.lastError().text().simplified();
                db.rollback();
                return false;
            }
            recorded = version;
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
