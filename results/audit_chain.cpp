#include "results/audit_chain.h"

#include "results/chain_head.h"
#include "results/log_text.h"

#include <openssl/evp.h>
#include <sqlite3.h>
#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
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
    void reset() { EVP_DigestInit_ex(context_.get(), algorithm(), nullptr); }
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
    // Fetched once: EVP_sha256() looks the algorithm up again at every start of a hash, which a
    // check of a long store would otherwise do several times a record.
    static const EVP_MD* algorithm() {
        static const EVP_MD* const md = [] {
            const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
            return fetched != nullptr ? fetched : EVP_sha256();
        }();
        return md;
    }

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

// `value` as QByteArray::number(value, 'g', 17) writes it. The standard library's conversion
// writes the same text many times faster, except where the value lies halfway between two
// 17-digit decimals (Qt rounds such a tie up, the standard library to even), and for zero's sign
// and what is not finite: those, found by an 18th digit of 5, go to Qt.
void appendDouble(QByteArray& out, double value) {
    char digits[64];
    if (std::isfinite(value) && value != 0.0) {
        // d.ddddddddddddddddde+XX: the 18th significant digit stands 18 places after the first.
        const auto scientific = std::to_chars(std::begin(digits), std::end(digits), value,
                                              std::chars_format::scientific, 17);
        const int first = digits[0] == '-' ? 1 : 0;
        if (scientific.ec == std::errc() && digits[first + 18] != '5') {
            const auto general = std::to_chars(std::begin(digits), std::end(digits), value,
                                               std::chars_format::general, 17);
            if (general.ec == std::errc()) {
                out.append(digits, general.ptr - digits);
                return;
            }
        }
    }
    out += QByteArray::number(value, 'g', 17);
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

// `columns`: the names of a row's columns in the order the row holds them.
Layout layoutOf(const QStringList& columns) {
    QStringList lower;
    for (const QString& column : columns) {
        lower << column.toLower();
    }
    std::vector<std::pair<QString, int>> named;
    for (int i = 0; i < lower.size(); ++i) {
        if (!leftOut(lower[i])) {
            named.emplace_back(lower[i], i);
        }
    }
    std::sort(named.begin(), named.end());
    Layout layout;
    for (const auto& [name, field] : named) {
        layout.Fields.push_back(field);
        layout.Names.push_back(name.toUtf8());
        layout.Compressed.push_back(
            static_cast<int>(lower.indexOf(name + QStringLiteral("_compressed"))));
    }
    return layout;
}

Layout layoutOf(const QSqlRecord& record) {
    QStringList columns;
    for (int i = 0; i < record.count(); ++i) {
        columns << record.fieldName(i);
    }
    return layoutOf(columns);
}

// Each column as its name, the length of its value and the value: no value can pass for
// another's end. `append(value, i)` appends the value of the layout's column i. One buffer a row,
// reused, so a long store is not a long series of allocations.
template <typename AppendValue>
void addRowWith(Sha256& hash, const Layout& layout, AppendValue&& append) {
    static thread_local QByteArray row;
    static thread_local QByteArray value;
    row.resize(0);  // keeps the buffer, unlike clear()
    for (size_t i = 0; i < layout.Fields.size(); ++i) {
        value.resize(0);
        append(value, i);
        row += layout.Names[i];
        row += '=';
        char digits[24];
        const auto written = std::to_chars(std::begin(digits), std::end(digits), value.size());
        row.append(digits, written.ptr - digits);
        row += ':';
        row += value;
        row += '\n';
    }
    row += '\x1e';
    hash.addData(row);
}

// The row `query` stands on, with values as Qt SQL gives them: the definition of the content.
void addRow(Sha256& hash, const Layout& layout, const QSqlQuery& query) {
    addRowWith(hash, layout, [&](QByteArray& value, size_t i) {
        if (layout.Compressed[i] >= 0) {
            value += StoredLog(query.value(layout.Fields[i]), query.value(layout.Compressed[i]))
                         .toUtf8();
        } else {
            appendValue(value, query.value(layout.Fields[i]));
        }
    });
}

// A table read by the check, row after row: through Qt SQL, or on a station's SQLite store through
// SQLite's own API on Qt's connection, which gives each value as the bytes the hash takes without
// making a QVariant and a QString of it (most of the check's time otherwise). Both give every value
// as addRow above takes it.
class TableReader {
  public:
    virtual ~TableReader() = default;
    // Empty when the statement ran; else why not (also after next() returned false).
    virtual QString error() const = 0;
    virtual QStringList columns() const = 0;
    virtual bool next() = 0;
    virtual bool isNull(int field) = 0;
    virtual qint64 integer(int field) = 0;
    virtual QString text(int field) = 0;
    // The value as appendValue() writes it, or a log from its two columns as StoredLog() gives it
    // in UTF-8.
    virtual void appendValue(QByteArray& out, int field) = 0;
    virtual void appendLog(QByteArray& out, int plain, int compressed) = 0;
    // A value's bytes, to tell whether the next row holds the same (equals) without a QString.
    virtual QByteArray key(int field) { return text(field).toUtf8(); }
    virtual bool equals(int field, const QByteArray& key) { return text(field).toUtf8() == key; }

    void addRow(Sha256& hash, const Layout& layout) {
        addRowWith(hash, layout, [&](QByteArray& value, size_t i) {
            if (layout.Compressed[i] >= 0) {
                appendLog(value, layout.Fields[i], layout.Compressed[i]);
            } else {
                appendValue(value, layout.Fields[i]);
            }
        });
    }
};

class QtReader : public TableReader {
  public:
    QtReader(QSqlDatabase& db, const QString& statement, const QString& bound) : query_(db) {
        query_.setForwardOnly(true);
        if (!query_.prepare(statement)) {
            error_ = query_.lastError().text().simplified();
            return;
        }
        if (!bound.isNull()) {
            query_.addBindValue(bound);
        }
        if (!query_.exec()) {
            error_ = query_.lastError().text().simplified();
            return;
        }
        const QSqlRecord record = query_.record();
        for (int i = 0; i < record.count(); ++i) {
            columns_ << record.fieldName(i);
        }
    }
    QString error() const override { return error_; }
    QStringList columns() const override { return columns_; }
    bool next() override {
        if (!error_.isEmpty() || !query_.next()) {
            if (error_.isEmpty() && query_.lastError().type() != QSqlError::NoError) {
                error_ = query_.lastError().text().simplified();
            }
            return false;
        }
        return true;
    }
    bool isNull(int field) override { return query_.isNull(field); }
    qint64 integer(int field) override { return query_.value(field).toLongLong(); }
    QString text(int field) override { return query_.value(field).toString(); }
    void appendValue(QByteArray& out, int field) override {
        ::appendValue(out, query_.value(field));
    }
    void appendLog(QByteArray& out, int plain, int compressed) override {
        out += StoredLog(query_.value(plain), query_.value(compressed)).toUtf8();
    }

  private:
    QSqlQuery query_;
    QString error_;
    QStringList columns_;
};

class SqliteReader : public TableReader {
  public:
    SqliteReader(sqlite3* handle, const QString& statement, const QString& bound)
        : handle_(handle) {
        const QByteArray sql = statement.toUtf8();
        if (sqlite3_prepare_v2(handle_, sql.constData(), static_cast<int>(sql.size()), &statement_,
                               nullptr) != SQLITE_OK) {
            error_ = QString::fromUtf8(sqlite3_errmsg(handle_));
            return;
        }
        if (!bound.isNull()) {
            bound_ = bound.toUtf8();
            sqlite3_bind_text(statement_, 1, bound_.constData(), static_cast<int>(bound_.size()),
                              SQLITE_STATIC);
        }
        for (int i = 0; i < sqlite3_column_count(statement_); ++i) {
            columns_ << QString::fromUtf8(sqlite3_column_name(statement_, i));
        }
    }
    ~SqliteReader() override { sqlite3_finalize(statement_); }
    SqliteReader(const SqliteReader&) = delete;
    SqliteReader& operator=(const SqliteReader&) = delete;

    QString error() const override { return error_; }
    QStringList columns() const override { return columns_; }
    bool next() override {
        if (statement_ == nullptr || done_) {
            return false;
        }
        const int step = sqlite3_step(statement_);
        if (step == SQLITE_ROW) {
            return true;
        }
        done_ = true;
        if (step != SQLITE_DONE) {
            error_ = QString::fromUtf8(sqlite3_errmsg(handle_));
        }
        return false;
    }
    bool isNull(int field) override {
        return sqlite3_column_type(statement_, field) == SQLITE_NULL;
    }
    qint64 integer(int field) override {
        return sqlite3_column_type(statement_, field) == SQLITE_INTEGER
                   ? sqlite3_column_int64(statement_, field)
                   : qtValue(field).toLongLong();
    }
    QString text(int field) override {
        if (sqlite3_column_type(statement_, field) == SQLITE_TEXT) {
            const QByteArrayView utf8 = textOf(field);
            if (utf8.isValidUtf8()) {
                return QString::fromUtf8(utf8);
            }
        }
        return qtValue(field).toString();
    }
    void appendValue(QByteArray& out, int field) override {
        switch (sqlite3_column_type(statement_, field)) {
            case SQLITE_NULL:
                out += '~';
                return;
            case SQLITE_INTEGER: {
                char digits[24];
                const auto written = std::to_chars(std::begin(digits), std::end(digits),
                                                   sqlite3_column_int64(statement_, field));
                out.append(digits, written.ptr - digits);
                return;
            }
            case SQLITE_FLOAT:
                appendDouble(out, sqlite3_column_double(statement_, field));
                return;
            case SQLITE_TEXT: {
                const QByteArrayView utf8 = textOf(field);
                if (utf8.isValidUtf8()) {
                    out.append(utf8);
                    return;
                }
                break;
            }
            default:
                break;
        }
        ::appendValue(out, qtValue(field));
    }
    void appendLog(QByteArray& out, int plain, int compressed) override {
        const int storedAs = sqlite3_column_type(statement_, compressed);
        if (storedAs == SQLITE_BLOB) {
            const QByteArray stored = QByteArray::fromRawData(
                static_cast<const char*>(sqlite3_column_blob(statement_, compressed)),
                sqlite3_column_bytes(statement_, compressed));
            const QByteArray utf8 = ExpandLogBytes(stored);
            if (utf8.isValidUtf8()) {
                out += utf8;
            } else {
                out += QString::fromUtf8(utf8).toUtf8();
            }
            return;
        }
        if (storedAs == SQLITE_NULL) {
            const int plainAs = sqlite3_column_type(statement_, plain);
            if (plainAs == SQLITE_NULL) {
                return;  // no text
            }
            if (plainAs == SQLITE_TEXT) {
                const QByteArrayView utf8 = textOf(plain);
                if (utf8.isValidUtf8()) {
                    out.append(utf8);
                    return;
                }
            }
        }
        out += StoredLog(qtValue(plain), qtValue(compressed)).toUtf8();
    }

    // Text as its bytes after "t", anything else as Qt gives it after "v" (asking SQLite for the
    // text of a number would convert the value in place).
    QByteArray key(int field) override {
        if (sqlite3_column_type(statement_, field) == SQLITE_TEXT) {
            QByteArray bytes("t");
            bytes.append(textOf(field));
            return bytes;
        }
        return QByteArray("v") + qtValue(field).toString().toUtf8();
    }
    bool equals(int field, const QByteArray& key) override {
        if (sqlite3_column_type(statement_, field) == SQLITE_TEXT) {
            const QByteArrayView bytes = textOf(field);
            return key.size() == bytes.size() + 1 && key.startsWith('t') &&
                   std::memcmp(key.constData() + 1, bytes.data(), bytes.size()) == 0;
        }
        return key == this->key(field);
    }

  private:
    QByteArrayView textOf(int field) {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, field));
        return QByteArrayView(data, sqlite3_column_bytes(statement_, field));
    }
    // The value as Qt's SQLite driver gives it, for what the paths above do not take as bytes
    // (text that is not UTF-8: SQLite's own UTF-16 of it).
    QVariant qtValue(int field) {
        switch (sqlite3_column_type(statement_, field)) {
            case SQLITE_BLOB:
                return QByteArray(static_cast<const char*>(sqlite3_column_blob(statement_, field)),
                                  sqlite3_column_bytes(statement_, field));
            case SQLITE_INTEGER:
                return QVariant(static_cast<qlonglong>(sqlite3_column_int64(statement_, field)));
            case SQLITE_FLOAT:
                return QVariant(sqlite3_column_double(statement_, field));
            case SQLITE_NULL:
                return QVariant(QMetaType::fromType<QString>());
            default:
                return QString(
                    reinterpret_cast<const QChar*>(sqlite3_column_text16(statement_, field)),
                    sqlite3_column_bytes16(statement_, field) / static_cast<int>(sizeof(QChar)));
        }
    }

    sqlite3* handle_;
    sqlite3_stmt* statement_ = nullptr;
    QByteArray bound_;
    QString error_;
    QStringList columns_;
    bool done_ = false;
};

// The field of column `name` among `columns`, whatever its case; -1 when there is none.
int fieldOf(const QStringList& columns, const QString& name) {
    for (int i = 0; i < columns.size(); ++i) {
        if (columns[i].compare(name, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

// `statement` over `db`, with `bound` (unless null) for its one "?".
std::unique_ptr<TableReader> readTable(QSqlDatabase& db, const QString& statement,
                                       const QString& bound = QString()) {
    if (db.driverName() == QLatin1String("QSQLITE")) {
        const QVariant handle = db.driver()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
            sqlite3* connection = *static_cast<sqlite3* const*>(handle.data());
            if (connection != nullptr) {
                return std::make_unique<SqliteReader>(connection, statement, bound);
            }
        }
    }
    return std::make_unique<QtReader>(db, statement, bound);
}

QString linkHash(const QByteArray& kind, const QByteArray& contentDigest,
                 const QByteArray& childDigest, qint64 seq, const QString& prevId,
                 const QString& prevHash) {
    static thread_local Sha256 hash;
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
    static thread_local Sha256 hash;
    addRow(hash, layout, query);
    return hash.result();
}

QByteArray rowDigest(const Layout& layout, TableReader& reader) {
    static thread_local Sha256 hash;
    reader.addRow(hash, layout);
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
    // A delete of the newest records takes them from the tables, not from the file beside the
    // store: the next link is numbered after the newest the station ever made, and names it.
    if (db.driverName() == QLatin1String("QSQLITE")) {
        const std::map<QString, ChainHeadLink> kept = ReadChainHead(db.databaseName());
        const auto link = kept.find(station);
        if (link != kept.end() && link->second.Seq > head.Seq) {
            head.Seq = link->second.Seq;
            head.Id = link->second.Id;
            head.Hash = link->second.Hash;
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
    QString Kind;  // an audit record's kind; null for a run
    QString Id;
    QString PrevId;
    QString PrevHash;
    QString Hash;
    bool Intact = false;  // its hash matches its content

    // "run ID" or "audit record ID (KIND)", made only for a finding: a long store holds many.
    QString Name() const {
        return Kind.isNull() ? QStringLiteral("run ") + Id
                             : QStringLiteral("audit record %1 (%2)").arg(Id, Kind);
    }
};

// Reads `table` (phases or suspect_lines): one digest of each run's rows in seq order. The rows
// are read as they lie in the table, one pass without a sort or an index, since a station writes
// a run's rows together and in order; a run whose rows do not lie so (split, or out of order) is
// read again by itself.
bool readChildren(QSqlDatabase& db, const QString& table, QHash<QString, QByteArray>& digests,
                  QString& error) {
    const std::unique_ptr<TableReader> rows =
        readTable(db, QStringLiteral("SELECT * FROM %1").arg(table));
    if (!rows->error().isEmpty()) {
        error = rows->error();
        return false;
    }
    const QStringList columns = rows->columns();
    const Layout layout = layoutOf(columns);
    const int runField = fieldOf(columns, QStringLiteral("run_id"));
    const int seqField = fieldOf(columns, QStringLiteral("seq"));
    QSet<QString> scattered;
    QString current;
    QByteArray currentKey;
    qint64 lastSeq = -1;
    Sha256 hash;
    bool any = false;
    while (rows->next()) {
        const qint64 seq = rows->integer(seqField);
        if (!any || !rows->equals(runField, currentKey)) {
            if (any) {
                digests.insert(current, hash.result());
            }
            current = rows->text(runField);
            currentKey = rows->key(runField);
            if (digests.contains(current)) {
                scattered.insert(current);
            }
            lastSeq = -1;
            any = true;
        }
        if (seq <= lastSeq) {
            scattered.insert(current);
        }
        lastSeq = seq;
        rows->addRow(hash, layout);
    }
    if (!rows->error().isEmpty()) {
        error = rows->error();
        return false;
    }
    if (any) {
        digests.insert(current, hash.result());
    }
    for (const QString& runId : std::as_const(scattered)) {
        const std::unique_ptr<TableReader> ordered = readTable(
            db, QStringLiteral("SELECT * FROM %1 WHERE run_id = ? ORDER BY seq").arg(table), runId);
        while (ordered->next()) {
            ordered->addRow(hash, layout);
        }
        if (!ordered->error().isEmpty()) {
            error = ordered->error();
            return false;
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
        const std::unique_ptr<TableReader> rows =
            readTable(db, QStringLiteral("SELECT run_id FROM chain_legacy"));
        while (rows->next()) {
            legacy.insert(rows->text(0));
        }
        if (!rows->error().isEmpty()) {
            error = rows->error();
            return false;
        }
    }
    std::map<QString, std::vector<Link>> chains;
    std::map<std::pair<QString, qint64>, Voucher> vouchers;
    const QByteArray none = emptyDigest();
    {
        const std::unique_ptr<TableReader> rows =
            readTable(db, QStringLiteral("SELECT * FROM runs"));
        if (!rows->error().isEmpty()) {
            error = rows->error();
            return false;
        }
        const QStringList record = rows->columns();
        const Layout layout = layoutOf(record);
        const int idField = fieldOf(record, QStringLiteral("run_id"));
        const int stationField = fieldOf(record, QStringLiteral("station"));
        const int verdictField = fieldOf(record, QStringLiteral("verdict"));
        const int seqField = fieldOf(record, QStringLiteral("chain_seq"));
        const int prevIdField = fieldOf(record, QStringLiteral("prev_id"));
        const int prevHashField = fieldOf(record, QStringLiteral("prev_hash"));
        const int hashField = fieldOf(record, QStringLiteral("record_hash"));
        while (rows->next()) {
            const QString runId = rows->text(idField);
            const QString station = rows->text(stationField);
            if (rows->isNull(seqField)) {
                // A run in progress is chained when it ends.
                if (rows->text(verdictField) == QLatin1String("RUNNING")) {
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
            link.Seq = rows->integer(seqField);
            link.Id = runId;
            link.PrevId = rows->text(prevIdField);
            link.PrevHash = rows->text(prevHashField);
            link.Hash = rows->text(hashField);
            Sha256 children;
            children.addData(phases.value(runId, none));
            children.addData(suspects.value(runId, none));
            link.Intact = linkHash("run", rowDigest(layout, *rows), children.result(), link.Seq,
                                   link.PrevId, link.PrevHash) == link.Hash;
            chains[station].push_back(std::move(link));
        }
    }
    {
        const std::unique_ptr<TableReader> rows =
            readTable(db, QStringLiteral("SELECT * FROM audit"));
        if (!rows->error().isEmpty()) {
            error = rows->error();
            return false;
        }
        const QStringList record = rows->columns();
        const Layout layout = layoutOf(record);
        const int idField = fieldOf(record, QStringLiteral("audit_id"));
        const int stationField = fieldOf(record, QStringLiteral("station"));
        const int kindField = fieldOf(record, QStringLiteral("kind"));
        const int detailField = fieldOf(record, QStringLiteral("detail"));
        const int seqField = fieldOf(record, QStringLiteral("chain_seq"));
        const int prevIdField = fieldOf(record, QStringLiteral("prev_id"));
        const int prevHashField = fieldOf(record, QStringLiteral("prev_hash"));
        const int hashField = fieldOf(record, QStringLiteral("record_hash"));
        while (rows->next()) {
            const QString station = rows->text(stationField);
            const QString kind = rows->text(kindField);
            Link link;
            link.Seq = rows->integer(seqField);
            link.Id = rows->text(idField);
            link.Kind = kind.isNull() ? QStringLiteral("") : kind;
            link.PrevId = rows->text(prevIdField);
            link.PrevHash = rows->text(prevHashField);
            link.Hash = rows->text(hashField);
            link.Intact = linkHash("audit", rowDigest(layout, *rows), QByteArray(), link.Seq,
                                   link.PrevId, link.PrevHash) == link.Hash;
            if (link.Intact && kind == SupersededKind) {
                const QJsonObject detail =
                    QJsonDocument::fromJson(rows->text(detailField).toUtf8()).object();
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
                     prevId.isEmpty()
                         ? QStringLiteral("inserted: %1 (station %2) takes link %3, before the "
                                          "chain's first")
                               .arg(link.Name(), station)
                               .arg(link.Seq)
                         : QStringLiteral("inserted: %1 (station %2) takes link %3, which %4 holds")
                               .arg(link.Name(), station)
                               .arg(link.Seq)
                               .arg(prevId)});
                continue;
            }
            // Links a later one took the place of, as recorded, and links that are gone. Only
            // the recorded replacements are visited, never each missing number: a link number
            // written by hand may leave a gap of billions.
            qint64 missingFrom = 0;
            for (auto voucher = vouchers.lower_bound({station, expected});
                 voucher != vouchers.end() && voucher->first.first == station &&
                 voucher->first.second < link.Seq;
                 ++voucher) {
                // Records gone before a replaced link are gone all the same: the replacement
                // vouches for its own link only.
                if (voucher->first.second > expected) {
                    const qint64 count = voucher->first.second - expected;
                    report.Findings.push_back(
                        {ChainFinding::Kind::Deleted, station,
                         QStringLiteral("deleted: %1 record(s) (station %2, links %3 to %4), "
                                        "before link %5, which a later record took the place of")
                             .arg(count)
                             .arg(station)
                             .arg(expected)
                             .arg(voucher->first.second - 1)
                             .arg(voucher->first.second)});
                }
                ++report.Superseded;
                prevId = voucher->second.RunId;
                prevHash = voucher->second.Hash;
                missingFrom = 0;
                expected = voucher->first.second + 1;
            }
            if (expected < link.Seq && missingFrom == 0) {
                missingFrom = expected;
            }
            expected = std::max(expected, link.Seq);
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
                               .arg(link.Name())
                         : QStringLiteral("deleted: %1 records (station %2, links %3 to %4), the "
                                          "last of them %5, named by %6 as the one before it")
                               .arg(count)
                               .arg(station)
                               .arg(missingFrom)
                               .arg(link.Seq - 1)
                               .arg(link.PrevId, link.Name())});
            }
            if (!link.Intact) {
                report.Findings.push_back(
                    {ChainFinding::Kind::Edited, station,
                     QStringLiteral("edited: %1 (station %2, link %3) no longer matches its hash")
                         .arg(link.Name(), station)
                         .arg(link.Seq)});
            } else if (!deleted && (link.PrevHash != prevHash || link.PrevId != prevId)) {
                // Intact itself, but not the successor of the link before it: one of the two
                // was put in place of the record the chain had.
                report.Findings.push_back(
                    {ChainFinding::Kind::Inserted, station,
                     QStringLiteral("inserted: %1 (station %2, link %3) or the record before it "
                                    "replaced what the chain held (it follows %4, not %5)")
                         .arg(link.Name(), station)
                         .arg(link.Seq)
                         .arg(link.PrevId.isEmpty() ? QStringLiteral("the start") : link.PrevId,
                              prevId.isEmpty() ? QStringLiteral("the start") : prevId)});
            }
            prevId = link.Id;
            prevHash = link.Hash;
            expected = link.Seq + 1;
        }
    }
    // The chain's end as the file beside a station's store keeps it: records deleted from the end
    // leave no gap in the tables, only a head the tables no longer reach. And the runs from before
    // the chain, a set fixed when the chain began: a run listed there later is no such run.
    if (db.driverName() == QLatin1String("QSQLITE")) {
        const QString kept = KeptRunsBeforeTheChain(db.databaseName());
        QString beforeError;
        const QString now = kept.isEmpty() ? QString() : RunsBeforeTheChain(db, beforeError);
        if (!kept.isEmpty() && !now.isEmpty() && now != kept) {
            report.Findings.push_back(
                {ChainFinding::Kind::Inserted, QString(),
                 QStringLiteral("inserted: the runs listed as recorded before the chain began "
                                "(%1 now) are not those the chain began with (%2)")
                     .arg(now.section(QLatin1Char(' '), 0, 0),
                          kept.section(QLatin1Char(' '), 0, 0))});
        }
        for (const auto& [station, head] : ReadChainHead(db.databaseName())) {
            const auto chain = chains.find(station);
            const Link* newest =
                chain == chains.end() || chain->second.empty() ? nullptr : &chain->second.back();
            const qint64 reached = newest != nullptr ? newest->Seq : 0;
            if (head.Seq > reached) {
                const qint64 count = head.Seq - reached;
                report.Findings.push_back(
                    {ChainFinding::Kind::Deleted, station,
                     QStringLiteral("deleted: the newest %1 record(s) of station %2 (links %3 to "
                                    "%4, the last of them %5), as the chain's head kept beside "
                                    "the store names them")
                         .arg(count)
                         .arg(station)
                         .arg(reached + 1)
                         .arg(head.Seq)
                         .arg(head.Id)});
            } else if (head.Seq == reached &&
                       (newest->Id != head.Id || newest->Hash != head.Hash)) {
                report.Findings.push_back(
                    {ChainFinding::Kind::Inserted, station,
                     QStringLiteral("inserted: %1 (station %2) holds link %3, which the chain's "
                                    "head kept beside the store names as %4")
                         .arg(newest->Name(), station)
                         .arg(head.Seq)
                         .arg(head.Id)});
            }
        }
    }
    return true;
}
