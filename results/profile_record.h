#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class QSqlDatabase;

// Whether the record vouches for each released profile row: its content still has the hash it
// was stored with, and an audit record of its release (or, at a station following the line, of
// its adoption) carries that hash. The profiles table is no link of the chain; the audit records
// are, so a row slipped in or edited without a release has nothing on the chain to stand on.
// Read over any store with the schema (the station's or the line's).

// The audit kinds whose detail's "new_hash" vouches for a profile row.
extern const QString ProfileReleaseKind;  // "profile_release"
extern const QString ProfileAdoptedKind;  // "profile_adopted"

struct ProfileRowRecord {
    uint32_t ProductCode = 0;
    int Version = 0;
    QString StoredHash;           // content_hash as the row holds it
    bool ContentMatches = false;  // SHA-256 of the stored content is the stored hash
    bool Released = false;        // an audit record of its release carries the stored hash
    bool Vouched() const { return ContentMatches && Released; }
};

// Every row of `profiles`, in product code and version order. False, with `error` set to one
// line, when the store cannot be read.
bool ReadProfileRecords(QSqlDatabase& db, std::vector<ProfileRowRecord>& rows, QString& error);

// Why the record does not vouch for `row`, as the end of a sentence ("its content does not match
// its hash"), or "" when it does.
QString ProfileRecordProblem(const ProfileRowRecord& row);

// A line for each profile row the record does not vouch for, naming it. False, with `error`
// set, when the store cannot be read.
bool CheckProfileRecords(QSqlDatabase& db, QStringList& findings, QString& error);
