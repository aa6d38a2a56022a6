/*
 * Keeps a small JSON file beside a SQLite store with the newest chain link of each station and a
 * text that fixes the set of runs recorded before the chain. KeepChainHead reads what the file
 * holds, asks the database for the station's newest run and audit links, and rewrites the file
 * only when one of them has a higher sequence number. The database is only read here; the file is
 * the one thing written.
 */
#include "results/chain_head.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

QString ChainHeadPath(const QString& storePath) {
    return storePath + QStringLiteral(".chain-head");
}

namespace {

// A file that cannot be opened or parsed gives an empty object, so callers see no stations rather
// than an error; `present` is what tells an absent file from an unreadable one.
QJsonObject readFile(const QString& storePath, bool* present) {
    QFile file(ChainHeadPath(storePath));
    if (present != nullptr) {
        *present = file.exists();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.read(1 << 20)).object();
}

}  // namespace

std::map<QString, ChainHeadLink> ReadChainHead(const QString& storePath, bool* present) {
    std::map<QString, ChainHeadLink> heads;
    const QJsonObject stations =
        readFile(storePath, present).value(QStringLiteral("stations")).toObject();
    for (auto station = stations.begin(); station != stations.end(); ++station) {
        const QJsonObject link = station.value().toObject();
        heads[station.key()] = {link.value(QStringLiteral("seq")).toInteger(),
                                link.value(QStringLiteral("id")).toString(),
                                link.value(QStringLiteral("hash")).toString()};
    }
    return heads;
}

// An empty table still gives a text, the count 0 and the digest of no bytes, so an empty answer
// means failure, which KeepChainHead relies on.
QString RunsBeforeTheChain(QSqlDatabase& db, QString& error) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT run_id FROM chain_legacy ORDER BY run_id"))) {
        error = query.lastError().text().simplified();
        return {};
    }
    QCryptographicHash digest(QCryptographicHash::Sha256);
    qint64 count = 0;
    while (query.next()) {
        digest.addData(query.value(0).toString().toUtf8());
        // The newline ends each id, so that "ab" and "c" do not hash like "a" and "bc".
        digest.addData(QByteArrayView("\n"));
        ++count;
    }
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromLatin1(digest.result().toHex()));
}

QString KeptRunsBeforeTheChain(const QString& storePath) {
    return readFile(storePath, nullptr).value(QStringLiteral("before_chain")).toString();
}

bool KeepChainHead(QSqlDatabase& db, const QString& station) {
    if (db.driverName() != QLatin1String("QSQLITE")) {
        return true;
    }
    const QString storePath = db.databaseName();
    std::map<QString, ChainHeadLink> heads = ReadChainHead(storePath);
    // A station the file does not hold yet starts at Seq 0. The reference points into `heads`, so
    // assigning to it below changes what is written, beside the other stations' links.
    ChainHeadLink& head = heads[station];
    bool newer = false;
    // The newest link may be in either table: with the file at 7, a run at 9 and an audit record
    // at 8, the run is taken and the audit record is then not above 9.
    for (const char* statement :
         {"SELECT chain_seq, run_id, record_hash FROM runs WHERE station = ? AND chain_seq IS "
          "NOT NULL ORDER BY chain_seq DESC LIMIT 1",
          "SELECT chain_seq, audit_id, record_hash FROM audit WHERE station = ? ORDER BY "
          "chain_seq DESC LIMIT 1"}) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(QString::fromLatin1(statement));
        query.addBindValue(station);
        if (!query.exec()) {
            return false;
        }
        if (query.next() && query.value(0).toLongLong() > head.Seq) {
            head = {query.value(0).toLongLong(), query.value(1).toString(),
                    query.value(2).toString()};
            newer = true;
        }
    }
    if (!newer) {
        return true;
    }
    QJsonObject stations;
    for (const auto& [name, link] : heads) {
        stations.insert(name, QJsonObject{{QStringLiteral("seq"), link.Seq},
                                          {QStringLiteral("id"), link.Id},
                                          {QStringLiteral("hash"), link.Hash}});
    }
    // The runs from before the chain, as they were when the file was first written: that set is
    // fixed once the chain has begun.
    QString before = KeptRunsBeforeTheChain(storePath);
    if (before.isEmpty()) {
        QString error;
        before = RunsBeforeTheChain(db, error);
        if (before.isEmpty()) {
            return false;
        }
    }
    // QSaveFile replaces the old file only in commit(), so a failed write leaves that one whole. A
    // write error also makes commit() return false, which is why the result of write() is not
    // looked at.
    QSaveFile file(ChainHeadPath(storePath));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("stations"), stations},
                                         {QStringLiteral("before_chain"), before}})
                   .toJson(QJsonDocument::Compact));
    return file.commit();
}
