#pragma once

#include <QString>

class QSqlDatabase;

// The results store's schema: one SQL file per version (schema/NNN_*.sql, built into the program),
// applied in order. The same files build the embedded SQLite store and the central PostgreSQL one.

// The newest schema version this program knows.
int LatestSchemaVersion();

// The version a store holds: 0 for an empty database, -1 when it cannot be read.
int StoredSchemaVersion(QSqlDatabase& db);

// Brings `db` up to the latest version, each version's statements and its version row in one
// transaction, so a crash leaves the store at the old version or the new one, never between.
// Old data is kept. False, with `error` set to one line, when a step failed or the store is newer
// than this program.
bool MigrateSchema(QSqlDatabase& db, QString& error);
