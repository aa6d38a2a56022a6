#pragma once

#include <QSqlError>
#include <QString>
#include <QtGlobal>
#include <vector>

class QJsonObject;
class QSqlDatabase;

// The chain that makes later edits to a station's record visible. Each finished run and each
// audit record of a station is a link: its number on the station's chain (chain_seq, from 1), the
// record before it (prev_id, prev_hash) and its own hash, SHA-256 over its canonical content, the
// link number, and the previous record's id and hash. Editing a record breaks its own hash;
// removing one leaves a gap the next link names; a row slipped in has no place on the chain.
//
// The canonical content is the record's logical values: every column of its row by name in
// sorted order (so a column a later schema adds is covered without a change here), except the
// bookkeeping that may differ between the station's store and the line's (the owner of a running
// run) and the chain's own columns; for a run also its phases and suspect lines in order. Values
// are written as the callers see them (numbers in decimal, text as text), so the same run hashes
// alike in SQLite and PostgreSQL. The chain has no secret: what it shows is an edit of the record
// that did not rewrite every link after it; the line's store keeps the links as they were sent.

// The previous hash of a station's first link.
extern const QString ChainGenesis;

// The audit kind of a note that a final run changed (a fixture mark, a late verdict) and is
// chained again: its detail names the run and its old link (run_id, chain_seq, record_hash).
extern const QString SupersededKind;

// Puts run `runId` on its station's chain when it is final (any verdict but RUNNING); nothing when
// it is RUNNING, missing, or chained with the content it has now. A run chained before whose
// content changed gets a "record.superseded" audit record and a new link at the end. Runs inside
// the caller's write transaction.
QSqlError ChainRun(QSqlDatabase& db, const QString& runId);

// Appends an audit record to `station`'s chain; `when` is UTC ISO 8601 with milliseconds. Runs
// inside the caller's write transaction.
QSqlError AppendAuditRecord(QSqlDatabase& db, const QString& station, const QString& kind,
                            const QString& actor, const QJsonObject& detail, const QString& when);

// One thing the check found, as a line for people: "edited: ...", "deleted: ...",
// "inserted: ...".
struct ChainFinding {
    enum class Kind { Edited, Deleted, Inserted };
    Kind What;
    QString Station;
    QString Text;
};

struct ChainReport {
    std::vector<ChainFinding> Findings;
    qint64 Links = 0;       // records on the chains, all stations
    qint64 Stations = 0;    // chains walked
    qint64 Superseded = 0;  // links a later one took the place of, as recorded
    qint64 Legacy = 0;      // final runs recorded before the store kept a chain (not verifiable)
};

// Walks every station's chain in `db` (a station's store or the line's). False, with `error` set
// to one line, only when the store cannot be read; what was found is in `report`.
bool VerifyChain(QSqlDatabase& db, ChainReport& report, QString& error);

// The exit status of a check that found records edited, deleted or inserted.
constexpr int ChainBroken = 3;
