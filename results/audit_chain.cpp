#include "results/audit_chain.h"

#include "results/log_text.h"

#include <openssl/evp.h>
#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTextStream>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <map>
#include <memory>

const QString ChainGenesis = QString(64, QLatin1Char('0'));
const QString SupersededKind = QStringLiteral("record.superseded");

namespace {

// SHA-256 from OpenSSL's libcrypto, which uses the processor's SHA instructions: checking a long
// store is mostly hashing its logs, several times faster than Qt's own SHA-256 would.
class Sha256 {
  public:
    Sha256() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) { reset(); }
    void reset() { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }
    void addData(QByteArrayView data) {
        EVP_DigestUpdate(context_.get(), data.data(), static_cast<size_t>(data.size()));
    }
    // The digest (32 bytes); the hash starts again.
    QByteArray result() {
        QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
        unsigned int size = 0;
        EVP_DigestFinal_ex(context_.get(), reinterpret_cast<unsigned char*>(digest.data()), &size);
        digest.resize(size);
        reset();
        return digest;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};

// Columns left out of a record's content: the chain's own (hashed apart, in a fixed order) and
// the owner of a running run, which only the station's store keeps.
bool leftOut(const QString& column) {
    static const QSet<QString> names = {
        QStringLiteral("chain_seq"),
        QStringLiteral("prev_id"),
        QStringLiteral("prev_hash"),
        QStringLiteral("record_hash"),
        QStringLiteral("owner_host"),
        QStringLiteral("owner_pid"),
        QStringLiteral("owner_started"),
        // A log's stored form (it is hashed as its text, below) and the server's own copy of a
        // run's start on its phases and suspect lines (the key of its monthly partitions).
        QStringLiteral("result_log_compressed"),
        QStringLiteral("detail_log_compressed"),
        QStringLiteral("run_started_at"),
    };
    return names.contains(column);
}

// One value as the callers see it, the same from SQLite and PostgreSQL, appended to `out`: "~" for
// NULL, numbers in decimal, text in UTF-8, bytes in hexadecimal after an "x".
void appendValue(QByteArray& out, const QVariant& value) {
    if (value.isNull()) {
        out += '~';
        return;
    }
    switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::Char:
            out += QByteArray::number(value.toLongLong());
            return;
        case QMetaType::ULongLong:
        case QMetaType::ULong:
            out += QByteArray::number(value.toULongLong());
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            out += QByteArray::number(value.toDouble(), 'g', 17);
            return;
        case QMetaType::QByteArray:
            out += 'x';
            out += value.toByteArray().toHex();
            return;
        default:
            out += value.toString().toUtf8();
            return;
    }
}

// The content columns of a row, sorted by name (their order in the table differs between a
// store built at once and one that grew by migrations).
struct Layout {
    std::vector<int> Fields;
    std::vector<QByteArray> Names;
    // For a log column, the field of its compressed form (the value hashed is the log's text,
    // however it is stored), else -1.
    std::vector<int> Compressed;
};

Layout layoutOf(const QSqlRecord& record) {
    std::vector<std::pair<QString, int>> named;
    for (int i = 0; i < record.count(); ++i) {
        const QString name = record.fieldName(i).toLower();
        if (!leftOut(name)) {
            named.emplace_back(name, i);
        }
    }
    std::sort(named.begin(), named.end());
    Layout layout;
    for (const auto& [name, field] : named) {
        layout.Fields.push_back(field);
        layout.Names.push_back(name.toUtf8());
        layout.Compressed.push_back(record.indexOf(name + QStringLiteral("_compressed")));
    }
    return layout;
}

// Each column as its name, the length of its value and the value: no value can pass for
// another's end. One buffer a row, reused, so a long store is not a long series of allocations.
void addRow(Sha256& hash, const Layout& layout, const QSqlQuery& query) {
    static thread_local QByteArray row;
    static thread_local QByteArray value;
    row.resize(0);  // keeps the buffer, unlike clear()
    for (size_t i = 0; i < layout.Fields.size(); ++i) {
        value.resize(0);
        if (layout.Compressed[i] >= 0) {
            value += StoredLog(query.value(layout.Fields[i]), query.value(layout.Compressed[i]))
                         .toUtf8();
        } else {
            appendValue(value, query.value(layout.Fields[i]));
        }
        row += layout.Names[i];
        row += '=';
        row += QByteArray::number(value.size());
        row += ':';
        row += value;
        row += '\n';
    }
    row += '\x1e';
    hash.addData(row);
}

QString linkHash(const QByteArray& kind, const QByteArray& contentDigest,
                 const QByteArray& childDigest, qint64 seq, const QString& prevId,
                 const QString& prevHash) {
    Sha256 hash;
    hash.addData(kind);
    hash.addData(QByteArrayLiteral("\n"));
    hash.addData(contentDigest);
    hash.addData(childDigest);
    hash.addData(QByteArray::number(seq) + '\n');
    const QByteArray id = prevId.toUtf8();
    hash.addData(QByteArray::number(id.size()) + ':' + id + '\n');
    hash.addData(prevHash.toLatin1());
    return QString::fromLatin1(hash.result().toHex());
}

QByteArray rowDigest(const Layout& layout, const QSqlQuery& query) {
    Sha256 hash;
    addRow(hash, layout, query);
    return hash.result();
}

QSqlError failed(const QSqlQuery& query) {
    return query.lastError();
}

// A run's phases and suspect lines in order, one digest per table, into `hash`.
QSqlError addChildren(QSqlDatabase& db, const QString& runId, Sha256& hash) {
    static const QString tables[] = {QStringLiteral("phases"), QStringLiteral("suspect_lines")};
    for (const QString& table : tables) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT * FROM %1 WHERE run_id = ? ORDER BY seq").arg(table));
        query.addBindValue(runId);
        if (!query.exec()) {
            return failed(query);
        }
        const Layout layout = layoutOf(query.record());
        Sha256 rows;
        while (query.next()) {
            addRow(rows, layout, query);
        }
        hash.addData(rows.result());
    }
    return QSqlError();
}

struct Head {
    qint64 Seq = 0;
    QString Id;
    QString Hash = ChainGenesis;
};

// The last link of `station`'s chain, from either table.
QSqlError chainHead(QSqlDatabase& db, const QString& station, Head& head) {
    head = Head();
    static const QString statements[] = {
        QStringLiteral("SELECT chain_seq, run_id, record_hash FROM runs WHERE station = ? AND "
                       "chain_seq IS NOT NULL ORDER BY chain_seq DESC LIMIT 1"),
        QStringLiteral("SELECT chain_seq, audit_id, record_hash FROM audit WHERE station = ? "
                       "ORDER BY chain_seq DESC LIMIT 1"),
    };
    for (const QString& statement : statements) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(statement);
        query.addBindValue(station);
        if (!query.exec()) {
            return failed(query);
        }
        if (query.next() && query.value(0).toLongLong() > head.Seq) {
            head.Seq = query.value(0).toLongLong();
            head.Id = query.value(1).toString();
            head.Hash = query.value(2).toString();
        }
    }
    return QSqlError();
}

}  // namespace

QSqlError ChainRun(QSqlDatabase& db, const QString& runId) {
    QSqlQuery row(db);
    row.setForwardOnly(true);
    row.prepare(QStringLiteral("SELECT * FROM runs WHERE run_id = ?"));
    row.addBindValue(runId);
    if (!row.exec()) {
        return failed(row);
    }
    if (!row.next()) {
        return QSqlError();
    }
    const QSqlRecord record = row.record();
    const QString station = row.value(record.indexOf(QStringLiteral("station"))).toString();
    if (row.value(record.indexOf(QStringLiteral("verdict"))).toString() ==
        QLatin1String("RUNNING")) {
        return QSqlError();
    }
    const QVariant oldSeq = row.value(record.indexOf(QStringLiteral("chain_seq")));
    const QString oldPrevId = row.value(record.indexOf(QStringLiteral("prev_id"))).toString();
    const QString oldPrevHash = row.value(record.indexOf(QStringLiteral("prev_hash"))).toString();
    const QString oldHash = row.value(record.indexOf(QStringLiteral("record_hash"))).toString();
    const QByteArray content = rowDigest(layoutOf(record), row);
    row.finish();

    Sha256 children;
    if (QSqlError error = addChildren(db, runId, children); error.type() != QSqlError::NoError) {
        return error;
    }
    const QByteArray childDigest = children.result();
    if (!oldSeq.isNull()) {
        if (linkHash("run", content, childDigest, oldSeq.toLongLong(), oldPrevId, oldPrevHash) ==
            oldHash) {
            return QSqlError();  // chained as it is
        }
        const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        const QJsonObject detail{{QStringLiteral("run_id"), runId},
                                 {QStringLiteral("chain_seq"), oldSeq.toLongLong()},
                                 {QStringLiteral("record_hash"), oldHash}};
        if (QSqlError error =
                AppendAuditRecord(db, station, SupersededKind, QString(), detail, now);
            error.type() != QSqlError::NoError) {
            return error;
        }
    }
    Head head;
    if (QSqlError error = chainHead(db, station, head); error.type() != QSqlError::NoError) {
        return error;
    }
    const qint64 seq = head.Seq + 1;
    QSqlQuery update(db);
    update.prepare(
        QStringLiteral("UPDATE runs SET chain_seq = ?, prev_id = ?, prev_hash = ?, record_hash = ? "
                       "WHERE run_id = ?"));
    update.addBindValue(seq);
    update.addBindValue(head.Id.isNull() ? QStringLiteral("") : head.Id);
    update.addBindValue(head.Hash);
    update.addBindValue(linkHash("run", content, childDigest, seq, head.Id, head.Hash));
    update.addBindValue(runId);
    if (!update.exec()) {
        return failed(update);
    }
    return QSqlError();
}

QSqlError AppendAuditRecord(QSqlDatabase& db, const QString& station, const QString& kind,
                            const QString& actor, const QJsonObject& detail, const QString& when) {
    Head head;
    if (QSqlError error = chainHead(db, station, head); error.type() != QSqlError::NoError) {
        return error;
    }
    const qint64 seq = head.Seq + 1;
    const QString auditId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString prevId = head.Id.isNull() ? QStringLiteral("") : head.Id;
    QSqlQuery insert(db);
    insert.prepare(
        QStringLiteral("INSERT INTO audit (audit_id, station, recorded_at, kind, actor, detail, "
                       "chain_seq, prev_id, prev_hash, record_hash) VALUES (?, ?, ?, ?, ?, ?, ?, "
                       "?, ?, '')"));
    for (const QVariant& value :
         {QVariant(auditId), QVariant(station), QVariant(when), QVariant(kind),
          QVariant(actor.isNull() ? QStringLiteral("") : actor),
          QVariant(QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact))),
          QVariant(seq), QVariant(prevId), QVariant(head.Hash)}) {
        insert.addBindValue(value);
    }
    if (!insert.exec()) {
        return failed(insert);
    }
    // The hash over the row as stored, as the check reads it back.
    QSqlQuery row(db);
    row.setForwardOnly(true);
    row.prepare(QStringLiteral("SELECT * FROM audit WHERE audit_id = ?"));
    row.addBindValue(auditId);
    if (!row.exec()) {
        return failed(row);
    }
    if (!row.next()) {
        return QSqlError(
            QStringLiteral("audit record %1 is not there after its insert").arg(auditId), QString(),
            QSqlError::StatementError);
    }
    const QByteArray content = rowDigest(layoutOf(row.record()), row);
    row.finish();
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE audit SET record_hash = ? WHERE audit_id = ?"));
    update.addBindValue(linkHash("audit", content, QByteArray(), seq, prevId, head.Hash));
    update.addBindValue(auditId);
    if (!update.exec()) {
        return failed(update);
    }
    return QSqlError();
}

namespace {

// A link as the check read it.
struct Link {
    qint64 Seq = 0;
    QString Name;  // "run ID" or "audit record ID (KIND)"
    QString Id;
    QString PrevId;
    QString PrevHash;
    QString Hash;
    bool Intact = false;  // its hash matches its content
};

// Reads `table` (phases or suspect_lines): one digest of each run's rows in seq order. The rows
// are read as they lie in the table, one pass without a sort or an index, since a station writes
// a run's rows together and in order; a run whose rows do not lie so (split, or out of order) is
// read again by itself.
bool readChildren(QSqlDatabase& db, const QString& table, QHash<QString, QByteArray>& digests,
                  QString& error) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT * FROM %1").arg(table))) {
        error = query.lastError().text().simplified();
        return false;
    }
    const Layout layout = layoutOf(query.record());
    const int runField = query.record().indexOf(QStringLiteral("run_id"));
    const int seqField = query.record().indexOf(QStringLiteral("seq"));
    QSet<QString> scattered;
    QString current;
    qint64 lastSeq = -1;
    Sha256 hash;
    bool any = false;
    while (query.next()) {
        const QString runId = query.value(runField).toString();
        const qint64 seq = query.value(seqField).toLongLong();
        if (!any || runId != current) {
            if (any) {
                digests.insert(current, hash.result());
            }
            if (digests.contains(runId)) {
                scattered.insert(runId);
            }
            current = runId;
            lastSeq = -1;
            any = true;
        }
        if (seq <= lastSeq) {
            scattered.insert(runId);
        }
        lastSeq = seq;
        addRow(hash, layout, query);
    }
    if (any) {
        digests.insert(current, hash.result());
    }
    query.finish();
    if (scattered.isEmpty()) {
        return true;
    }
    QSqlQuery ordered(db);
    ordered.setForwardOnly(true);
    if (!ordered.prepare(
            QStringLiteral("SELECT * FROM %1 WHERE run_id = ? ORDER BY seq").arg(table))) {
        error = ordered.lastError().text().simplified();
        return false;
    }
    for (const QString& runId : std::as_const(scattered)) {
        ordered.addBindValue(runId);
        if (!ordered.exec()) {
            error = ordered.lastError().text().simplified();
            return false;
        }
        while (ordered.next()) {
            addRow(hash, layout, ordered);
        }
        digests.insert(runId, hash.result());
    }
    return true;
}

QByteArray emptyDigest() {
    return Sha256().result();
}

struct Voucher {
    QString RunId;
    QString Hash;
};

}  // namespace

bool VerifyChain(QSqlDatabase& db, ChainReport& report, QString& error) {
    report = ChainReport();
    QHash<QString, QByteArray> phases;
    QHash<QString, QByteArray> suspects;
    if (!readChildren(db, QStringLiteral("phases"), phases, error) ||
        !readChildren(db, QStringLiteral("suspect_lines"), suspects, error)) {
        return false;
    }
    QSet<QString> legacy;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT run_id FROM chain_legacy"))) {
            error = query.lastError().text().simplified();
            return false;
        }
        while (query.next()) {
            legacy.insert(query.value(0).toString());
        }
    }
    std::map<QString, std::vector<Link>> chains;
    std::map<std::pair<QString, qint64>, Voucher> vouchers;
    const QByteArray none = emptyDigest();
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT * FROM runs"))) {
            error = query.lastError().text().simplified();
            return false;
        }
        const QSqlRecord record = query.record();
        const Layout layout = layoutOf(record);
        const int idField = record.indexOf(QStringLiteral("run_id"));
        const int stationField = record.indexOf(QStringLiteral("station"));
        const int verdictField = record.indexOf(QStringLiteral("verdict"));
        const int seqField = record.indexOf(QStringLiteral("chain_seq"));
        const int prevIdField = record.indexOf(QStringLiteral("prev_id"));
        const int prevHashField = record.indexOf(QStringLiteral("prev_hash"));
        const int hashField = record.indexOf(QStringLiteral("record_hash"));
        while (query.next()) {
            const QString runId = query.value(idField).toString();
            const QString station = query.value(stationField).toString();
            if (query.value(seqField).isNull()) {
                // A run in progress is chained when it ends.
                if (query.value(verdictField).toString() == QLatin1String("RUNNING")) {
                    continue;
                }
                if (legacy.contains(runId)) {
                    ++report.Legacy;
                    continue;
                }
                report.Findings.push_back(
                    {ChainFinding::Kind::Inserted, station,
                     QStringLiteral("inserted: run %1 (station %2) is not on the chain")
                         .arg(runId, station)});
                continue;
            }
            Link link;
            link.Seq = query.value(seqField).toLongLong();
            link.Id = runId;
            link.Name = QStringLiteral("run ") + runId;
            link.PrevId = query.value(prevIdField).toString();
            link.PrevHash = query.value(prevHashField).toString();
            link.Hash = query.value(hashField).toString();
            Sha256 children;
            children.addData(phases.value(runId, none));
            children.addData(suspects.value(runId, none));
            link.Intact = linkHash("run", rowDigest(layout, query), children.result(), link.Seq,
                                   link.PrevId, link.PrevHash) == link.Hash;
            chains[station].push_back(std::move(link));
        }
    }
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT * FROM audit"))) {
            error = query.lastError().text().simplified();
            return false;
        }
        const QSqlRecord record = query.record();
        const Layout layout = layoutOf(record);
        const int idField = record.indexOf(QStringLiteral("audit_id"));
        const int stationField = record.indexOf(QStringLiteral("station"));
        const int kindField = record.indexOf(QStringLiteral("kind"));
        const int detailField = record.indexOf(QStringLiteral("detail"));
        const int seqField = record.indexOf(QStringLiteral("chain_seq"));
        const int prevIdField = record.indexOf(QStringLiteral("prev_id"));
        const int prevHashField = record.indexOf(QStringLiteral("prev_hash"));
        const int hashField = record.indexOf(QStringLiteral("record_hash"));
        while (query.next()) {
            const QString station = query.value(stationField).toString();
            const QString kind = query.value(kindField).toString();
            Link link;
            link.Seq = query.value(seqField).toLongLong();
            link.Id = query.value(idField).toString();
            link.Name = QStringLiteral("audit record %1 (%2)").arg(link.Id, kind);
            link.PrevId = query.value(prevIdField).toString();
            link.PrevHash = query.value(prevHashField).toString();
            link.Hash = query.value(hashField).toString();
            link.Intact = linkHash("audit", rowDigest(layout, query), QByteArray(), link.Seq,
                                   link.PrevId, link.PrevHash) == link.Hash;
            if (link.Intact && kind == SupersededKind) {
                const QJsonObject detail =
                    QJsonDocument::fromJson(query.value(detailField).toString().toUtf8()).object();
                vouchers[{station, detail.value(QStringLiteral("chain_seq")).toInteger()}] = {
                    detail.value(QStringLiteral("run_id")).toString(),
                    detail.value(QStringLiteral("record_hash")).toString()};
            }
            chains[station].push_back(std::move(link));
        }
    }
    for (auto& [station, links] : chains) {
        ++report.Stations;
        report.Links += static_cast<qint64>(links.size());
        std::sort(links.begin(), links.end(),
                  // Of two records on one link, the intact one is the chain's.
                  [](const Link& a, const Link& b) {
                      return a.Seq != b.Seq ? a.Seq < b.Seq : a.Intact && !b.Intact;
                  });
        qint64 expected = 1;
        QString prevId;
        QString prevHash = ChainGenesis;
        for (const Link& link : links) {
            if (link.Seq < expected) {
                report.Findings.push_back(
                    {ChainFinding::Kind::Inserted, station,
                     QStringLiteral("inserted: %1 (station %2) takes link %3, which %4 holds")
                         .arg(link.Name, station)
                         .arg(link.Seq)
                         .arg(prevId)});
                continue;
            }
            // Links a later one took the place of, as recorded, and links that are gone.
            qint64 missingFrom = 0;
            for (; expected < link.Seq; ++expected) {
                const auto voucher = vouchers.find({station, expected});
                if (voucher != vouchers.end()) {
                    ++report.Superseded;
                    prevId = voucher->second.RunId;
                    prevHash = voucher->second.Hash;
                    missingFrom = 0;
                    continue;
                }
                if (missingFrom == 0) {
                    missingFrom = expected;
                }
            }
            bool deleted = false;
            if (missingFrom != 0) {
                deleted = true;
                const qint64 count = link.Seq - missingFrom;
                report.Findings.push_back(
                    {ChainFinding::Kind::Deleted, station,
                     count == 1
                         ? QStringLiteral("deleted: record %1 (station %2, link %3), named by %4 "
                                          "as the one before it")
                               .arg(link.PrevId, station)
                               .arg(missingFrom)
                               .arg(link.Name)
                         : QStringLiteral("deleted: %1 records (station %2, links %3 to %4), the "
                                          "last of them %5, named by %6 as the one before it")
                               .arg(count)
                               .arg(station)
                               .arg(missingFrom)
                               .arg(link.Seq - 1)
                               .arg(link.PrevId, link.Name)});
            }
            if (!link.Intact) {
                report.Findings.push_back(
                    {ChainFinding::Kind::Edited, station,
                     QStringLiteral("edited: %1 (station %2, link %3) no longer matches its hash")
                         .arg(link.Name, station)
                         .arg(link.Seq)});
            } else if (!deleted && (link.PrevHash != prevHash || link.PrevId != prevId)) {
                // Intact itself, but not the successor of the link before it: one of the two
                // was put in place of the record the chain had.
                report.Findings.push_back(
                    {ChainFinding::Kind::Inserted, station,
                     QStringLiteral("inserted: %1 (station %2, link %3) or the record before it "
                                    "replaced what the chain held (it follows %4, not %5)")
                         .arg(link.Name, station)
                         .arg(link.Seq)
                         .arg(link.PrevId.isEmpty() ? QStringLiteral("the start") : link.PrevId,
                              prevId.isEmpty() ? QStringLiteral("the start") : prevId)});
            }
            prevId = link.Id;
            prevHash = link.Hash;
            expected = link.Seq + 1;
        }
    }
    return true;
}

int VerifyCommand(QSqlDatabase& db, QTextStream& out, QTextStream& err) {
    ChainReport report;
    QString error;
    if (!VerifyChain(db, report, error)) {
        err << "verify: cannot read the store: " << error << '\n';
        err.flush();
        return 1;
    }
    for (const ChainFinding& finding : report.Findings) {
        out << finding.Text << '\n';
    }
    out << report.Links << " records on " << report.Stations << " chain(s), "
        << report.Findings.size() << " edited, deleted or inserted";
    if (report.Superseded > 0) {
        out << "; " << report.Superseded << " superseded by a later record, as recorded";
    }
    if (report.Legacy > 0) {
        out << "; " << report.Legacy << " runs recorded before the chain began, not verifiable";
    }
    out << '\n';
    out.flush();
    return report.Findings.empty() ? 0 : ChainBroken;
}
