#pragma once

#include <QString>
#include <map>

class QSqlDatabase;

// The newest link of each station's chain on a station's SQLite store is also kept beside it, in
// a small file rewritten after each commit that adds a link ("results.sqlite.chain-head"). A
// delete of the newest rows takes the chain's end along with them; this file stays, so that
// `verify` names a missing end, and the next link is numbered after it, never reusing a number a
// deleted record had. It is the operator's file like the store itself (results/README.md says
// what that can and cannot prove); the line's store keeps its own copy of every link it was sent.

struct ChainHeadLink {
    qint64 Seq = 0;
    QString Id;
    QString Hash;
};

// "PATH.chain-head" for the store at `storePath`.
QString ChainHeadPath(const QString& storePath);

// What the file beside the store at `storePath` holds, by station; empty when there is none (a
// store from before it was kept, or one never chained). `present` says whether the file exists.
std::map<QString, ChainHeadLink> ReadChainHead(const QString& storePath, bool* present = nullptr);

// The runs recorded before the store kept a chain (the chain_legacy table) as one text: their
// count and a digest of their ids; empty with `error` set when the store cannot answer.
QString RunsBeforeTheChain(QSqlDatabase& db, QString& error);
// The same text as the file beside the store kept it when it was first written; empty when none.
QString KeptRunsBeforeTheChain(const QString& storePath);

// After a commit on `db` (a station's SQLite store; other stores are left alone): writes
// `station`'s newest link into the file when it is newer than what the file holds, the file
// replaced whole. False when it cannot be written (a full disk): the store's own record is
// unchanged, and the next commit tries again.
bool KeepChainHead(QSqlDatabase& db, const QString& station);
