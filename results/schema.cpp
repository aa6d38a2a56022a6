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

// The statements of the newest version up to `upTo` that counts the kept figures of stored runs:
// those that follow the kept tables and triggers of the schema at that version.
bool recountKeptFigures(QSqlDatabase& db, qint64 upTo, QString& error) {
    const QString begin = QStringLiteral("-- kept figures: begin");
    const QString end = QStringLiteral("-- kept figures: end");
    QString text;
    qsizetype from = -1;
    qsizetype to = -1;
    for (const QString& fileName : schemaFilesFor(db)) {
        if (versionOf(fileName) > upTo) {
            continue;
        }
        QFile file(QStringLiteral(":/results/schema/") + fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read schema file ") + fileName;
            return false;
        }
        const QString candidate = QString::fromUtf8(file.readAll());
        const qsizetype candidateFrom = candidate.indexOf(begin);
        const qsizetype candidateTo = candidate.indexOf(end);
        if (candidateFrom >= 0 && candidateTo > candidateFrom) {
            text = candidate;
            from = candidateFrom;
            to = candidateTo;
        }
    }
    if (from < 0) {
        error = QStringLiteral("the kept figures' statements are not marked in the schema");
        return false;
    }
    QSqlQuery query(db);
    for (const QString& table : {QStringLiteral("run_counts"), QStringLiteral("line_units"),
                                 QStringLiteral("station_units"), QStringLiteral("unit_counts"),
                                 QStringLiteral("pareto_phases"), QStringLiteral("pareto_lines")}) {
        if (!query.exec(QStringLiteral("DELETE FROM ") + table)) {
            error = query.lastError().text().simplified();
            return false;
        }
    }
    for (const Statement& statement : statementsOf(text.mid(from, to - from))) {
        if (!statement.Driver.isEmpty() && statement.Driver != db.driverName()) {
            continue;
        }
        if (!query.exec(statement.Text)) {
            error = QStringLiteral("cannot count the kept figures again: ") +
                    query.lastError().text().simplified();
            return false;
        }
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
        const QString text = QString::fromUtf8(file.readAll());
        const std::vector<Statement> statements = statementsOf(text);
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
        // A version that mends the kept figures of stores hurt before counts them again, with
        // the statements of the versions up to its own.
        if (text.contains(QLatin1String("\n-- kept figures: count again"))) {
            QString recount;
            if (!recountKeptFigures(db, version, recount)) {
                error =
                    QStringLiteral("migration to version %1 failed: %2").arg(version).arg(recount);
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

bool RecountKeptFigures(QSqlDatabase& db, QString& error) {
    return recountKeptFigures(db, LatestSchemaVersion(), error);
}
