#include "results/chain_head.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

QString ChainHeadPath(const QString& storePath) {
    return storePath + QStringLiteral(".chain-head");
}

std::map<QString, ChainHeadLink> ReadChainHead(const QString& storePath, bool* present) {
    std::map<QString, ChainHeadLink> heads;
    QFile file(ChainHeadPath(storePath));
    if (present != nullptr) {
        *present = file.exists();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return heads;
    }
    const QJsonObject stations = QJsonDocument::fromJson(file.read(1 << 20)).object();
    for (auto station = stations.begin(); station != stations.end(); ++station) {
        const QJsonObject link = station.value().toObject();
        heads[station.key()] = {link.value(QStringLiteral("seq")).toInteger(),
                                link.value(QStringLiteral("id")).toString(),
                                link.value(QStringLiteral("hash")).toString()};
    }
    return heads;
}

bool KeepChainHead(QSqlDatabase& db, const QString& station) {
    if (db.driverName() != QLatin1String("QSQLITE")) {
        return true;
    }
    const QString storePath = db.databaseName();
    std::map<QString, ChainHeadLink> heads = ReadChainHead(storePath);
    ChainHeadLink& head = heads[station];
    bool newer = false;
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
    QSaveFile file(ChainHeadPath(storePath));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(QJsonDocument(stations).toJson(QJsonDocument::Compact));
    return file.commit();
}
