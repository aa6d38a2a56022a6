#pragma once

#include <QString>
#include <QtGlobal>

class QSqlDatabase;

// The results store's schema: one SQL file per version (schema/NNN_*.sql, built into the program),
// applied in order. The same files build the embedded SQLite store and the central PostgreSQL one.
// Versions are 64-bit integers wherever they are read.

// Schema files: NNN_name.sql runs on both stores; NNN_name.postgresql.sql and NNN_name.sqlite.sql
// run only on that store, after the shared file of their version (if any). A file's statements
// end with ";" at the end of a line, outside a $$-quoted body.

// The newest schema version this program knows.
qint64 LatestSchemaVersion();

// The version a store holds: 0 for an empty database, -1 when it cannot be read.
qint64 StoredSchemaVersion(QSqlDatabase& db);

// Whether this program may read or write the store: false, with `error` set to one line, when the
// store has no schema yet, a schema newer than this program's, or cannot be read. Every reader
// and writer asks before its first use of a store it did not migrate itself.
bool CheckSchema(QSqlDatabase& db, QString& error);

// Brings `db` up to the latest version in one write transaction that also reads the version
// (SQLite: BEGIN IMMEDIATE; PostgreSQL: a transaction-scoped advisory lock), so two programs that
// start on a new store at once never both migrate it, and a crash leaves the store at the old
// version or the new one, never between. Old data is kept. False, with `error` set to one line,
// when a step failed or the store is newer than this program.
bool MigrateSchema(QSqlDatabase& db, QString& error);

// As MigrateSchema, but stops at `target` (the versions up to it): a store as an older program left
// it, for the tests of what a migration keeps.
bool MigrateSchemaTo(QSqlDatabase& db, qint64 target, QString& error);

// Counts the kept yield and Pareto figures again from the runs, phases and suspect lines: for a
// change the triggers do not see (whole months dropped at once). Runs in the caller's transaction,
// which must keep writers out until it ends.
bool RecountKeptFigures(QSqlDatabase& db, QString& error);
