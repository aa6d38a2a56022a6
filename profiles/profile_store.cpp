/*
 * Stores released test profiles as numbered rows and picks the one in force. Reading goes through
 * select and profileOf, which rebuild a profile from its stored JSON; Current also holds each row
 * against its audit record and its hash before it lets the row run. Writing goes through
 * insertOnChain, shared by Release and Adopt, which puts the row and its audit record in one
 * transaction so that neither is stored alone. SetChain changes where those records go and who
 * owns the transaction, so it has to come before the writes it is meant for.
 */
#include "profiles/profile_store.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <map>

#include "family/product_family.h"
#include "profiles/audit_sink.h"
#include "results/audit_chain.h"
#include "results/profile_record.h"
#include "results/store.h"

namespace {

// profileOf reads these by position, 0 to 3, so the order here and the indexes there must change
// together.
const QString Columns = QStringLiteral("content, released_by, released_at, reason");

// The release details come from their own columns and the rest of the profile from the content.
// JSON that is valid but no object, such as an array, is refused as well.
bool profileOf(const QSqlQuery& query, TestProfile& profile, QString& error) {
    QJsonParseError parse{};
    const QJsonDocument content = QJsonDocument::fromJson(query.value(0).toByteArray(), &parse);
    if (!content.isObject()) {
        error = QStringLiteral("a stored profile cannot be read: ") + parse.errorString();
        return false;
    }
    if (!ProfileFromContent(content.object(), profile, error)) {
        return false;
    }
    profile.ReleasedBy = query.value(1).toString();
    profile.ReleasedAt = query.value(2).toString();
    profile.Reason = query.value(3).toString();
    return true;
}

// A text a NOT NULL column takes: a null QString binds as NULL.
QString text(const QString& value) {
    return value.isNull() ? QStringLiteral("") : value;
}

// `where` is joined into the SQL as it stands, so callers pass fixed text with a placeholder for
// each value in `values`. Rows are added to `profiles` without clearing it first, and one
// unreadable row ends the read with the rows before it still in the vector.
bool select(QSqlDatabase& db, const QString& where, const QVariantList& values,
            std::vector<TestProfile>& profiles, QString& error) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT ") + Columns + QStringLiteral(" FROM profiles ") + where);
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        error = query.lastError().text().simplified();
        return false;
    }
    while (query.next()) {
        TestProfile profile;
        if (!profileOf(query, profile, error)) {
            return false;
        }
        profiles.push_back(profile);
    }
    return true;
}

}  // namespace

ProfileStore::ProfileStore(const QSqlDatabase& db, AuditSink* audit)
    : db_(db), audit_(audit), chain_(StationName()) {}

void ProfileStore::SetChain(const QString& station, bool inCallersTransaction) {
    chain_ = station;
    inCallersTransaction_ = inCallersTransaction;
}

bool ProfileStore::Current(uint32_t productCode, TestProfile& profile, QString& error,
                           QStringList* passedOver) {
    // Cleared before anything can fail, so that after a failed read Refused() does not repeat the
    // answer of an earlier call.
    refused_ = false;
    std::vector<ProfileRowRecord> records;
    if (!ReadProfileRecords(db_, records, error)) {
        return false;
    }
    // Keyed by version, so the map sorts the rows and the loop below can walk them from the newest
    // down, whatever order they were read in.
    std::map<int, ProfileRowRecord> ofCode;
    for (const ProfileRowRecord& record : records) {
        if (record.ProductCode == productCode) {
            ofCode[record.Version] = record;
        }
    }
    if (ofCode.empty()) {
        profile = DefaultProfile(productCode);
        return true;
    }
    const QString code = QString::fromStdString(ProductCodeText(productCode));
    QStringList untrusted;
    // Newest first. A reverse range view would do, but clang-tidy 14 cannot read libstdc++ 12's.
    // NOLINTNEXTLINE(modernize-loop-convert)
    for (auto version = ofCode.rbegin(); version != ofCode.rend(); ++version) {
        const ProfileRowRecord& record = version->second;
        // The audit record is checked first; the content is fetched and parsed only for a row that
        // passes.
        QString problem = ProfileRecordProblem(record);
        std::vector<TestProfile> stored;
        QString unreadable;
        if (problem.isEmpty()) {
            // The hash is over the canonical form: content that hashes right but is written
            // another way is no released content either.
            if (!select(db_, QStringLiteral("WHERE product_code = ? AND version = ?"),
                        {static_cast<qlonglong>(productCode), record.Version}, stored,
                        unreadable) ||
                stored.empty() || ContentHash(stored.front()) != record.StoredHash) {
                problem = QStringLiteral("its content does not match its hash");
            }
        }
        if (problem.isEmpty()) {
            profile = stored.front();
            // Example: versions 1, 2 and 3 are stored and 3 fails its check. Version 2 goes into
            // `profile`, and `passedOver` gains one line that names version 3 and says version 2
            // runs. Lines are added to what the list already holds, and only when some version
            // could be used.
            if (passedOver != nullptr) {
                for (const QString& line : std::as_const(untrusted)) {
                    *passedOver << line + QStringLiteral(
                                              ": version %1 runs until an engineer "
                                              "releases it again.")
                                              .arg(profile.Version);
                }
            }
            return true;
        }
        untrusted << QStringLiteral(
                         "The released profile %1 version %2 does not match its "
                         "record (%3)")
                         .arg(code)
                         .arg(record.Version)
                         .arg(problem);
    }
    // The first entry is the newest version, since the loop went downwards, so the one-line error
    // names that one even when several failed.
    error = untrusted.front() +
            QStringLiteral(": production runs are refused until an engineer releases it again.");
    refused_ = true;
    return false;
}

bool ProfileStore::History(uint32_t productCode, std::vector<TestProfile>& versions,
                           QString& error) {
    versions.clear();
    return select(db_, QStringLiteral("WHERE product_code = ? ORDER BY version DESC"),
                  {static_cast<qlonglong>(productCode)}, versions, error);
}

bool ProfileStore::All(std::vector<TestProfile>& versions, QString& error) {
    versions.clear();
    return select(db_, QStringLiteral("ORDER BY product_code, version"), {}, versions, error);
}

// Writes the row only; the transaction and the audit record are insertOnChain's. Content and hash
// are both made from the same `profile`, which Current relies on when it hashes the content again.
bool ProfileStore::insert(const TestProfile& profile, QString& error) {
    QSqlQuery query(db_);
    query.prepare(QStringLiteral(
        "INSERT INTO profiles (product_code, version, name, content, content_hash, released_by, "
        "released_at, reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    // A product code is an unsigned 32-bit number; as a 64-bit value, codes above 2,147,483,647
    // stay positive.
    query.addBindValue(static_cast<qlonglong>(profile.ProductCode));
    query.addBindValue(profile.Version);
    query.addBindValue(text(profile.Name));
    query.addBindValue(QString::fromUtf8(CanonicalJson(profile)));
    query.addBindValue(ContentHash(profile));
    query.addBindValue(text(profile.ReleasedBy));
    query.addBindValue(text(profile.ReleasedAt));
    query.addBindValue(text(profile.Reason));
    if (!query.exec()) {
        error = query.lastError().text().simplified();
        return false;
    }
    return true;
}

// Without a transaction of the caller's, this begins, commits and rolls back its own. Inside the
// caller's it does none of these, so after a false return the caller must roll back: the row may
// already be in when its audit record fails.
bool ProfileStore::insertOnChain(const TestProfile& profile, const QString& kind,
                                 const QString& actor, const QJsonObject& detail, QString& error) {
    const bool sqlite = db_.driverName() == QStringLiteral("QSQLITE");
    if (!inCallersTransaction_) {
        // IMMEDIATE: the write lock before the chain's head is read, as every writer of the chain.
        QSqlQuery begin(db_);
        // SQLite gets its BEGIN as plain SQL because db_.transaction() issues an ordinary BEGIN,
        // which takes no write lock until the first write. Other drivers use their own transaction
        // call.
        if (sqlite ? !begin.exec(QStringLiteral("BEGIN IMMEDIATE")) : !db_.transaction()) {
            error = (sqlite ? begin.lastError() : db_.lastError()).text().simplified();
            return false;
        }
    }
    // Always gives false, so a failing step can end with `return rollback()`. Each step sets
    // `error` before it, and the ROLLBACK's own outcome does not replace that message.
    const auto rollback = [&] {
        if (!inCallersTransaction_) {
            QSqlQuery(db_).exec(QStringLiteral("ROLLBACK"));
        }
        return false;
    };
    if (!insert(profile, error)) {
        return rollback();
    }
    const QSqlError recorded =
        AppendAuditRecord(db_, chain_, kind, actor, detail,
                          QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    if (recorded.type() != QSqlError::NoError) {
        error =
            QStringLiteral("the audit record \"%1\" is not stored, so neither is the profile: %2")
                .arg(kind, recorded.text().simplified());
        return rollback();
    }
    if (!inCallersTransaction_) {
        QSqlQuery commit(db_);
        if (!commit.exec(QStringLiteral("COMMIT"))) {
            error = commit.lastError().text().simplified();
            // A COMMIT that fails can leave the transaction open, which would block the next BEGIN
            // on this connection, so it is rolled back too.
            return rollback();
        }
    }
    return true;
}

// Works on its own copy of `next`: the version, engineer, reason and time that came with it are
// replaced. `released` is written only on success. Because Current is called on the way, Refused()
// answers for that call afterwards.
bool ProfileStore::Release(TestProfile next, const QString& engineer, const QString& reason,
                           TestProfile& released, QString& error) {
    if (engineer.trimmed().isEmpty()) {
        error = QStringLiteral("a profile is released by a named engineer");
        return false;
    }
    if (reason.trimmed().isEmpty()) {
        error = QStringLiteral("a profile is released with a reason");
        return false;
    }
    // The old content is the one in force; a newer version the record does not vouch for is
    // replaced by this release all the same, so the version follows the newest stored.
    TestProfile old;
    if (!Current(next.ProductCode, old, error)) {
        // With no usable version, the audit record's "old" content is the built-in default.
        old = DefaultProfile(next.ProductCode);
    }
    QSqlQuery newest(db_);
    newest.prepare(QStringLiteral("SELECT MAX(version) FROM profiles WHERE product_code = ?"));
    newest.addBindValue(static_cast<qlonglong>(next.ProductCode));
    if (!newest.exec() || !newest.next()) {
        error = newest.lastError().text().simplified();
        return false;
    }
    // If version 3 is stored but not vouched for and 2 is in force, this gives max(2, 3) + 1 = 4;
    // counting from 2 alone would run into the existing row 3. With no rows MAX is NULL, which
    // reads as 0, so the default's own version is what is counted from.
    next.Version = std::max(old.Version, newest.value(0).toInt()) + 1;
    // A read left open holds its snapshot: the write after it would be refused outright once
    // another writer (the recorder) committed since.
    newest.finish();
    next.ReleasedBy = engineer.trimmed();
    next.Reason = reason.trimmed();
    next.ReleasedAt =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    // Checked only now, with the version, names and time filled in, so that what is judged is the
    // profile exactly as it will be stored.
    const QString problem = ProfileProblem(next);
    if (!problem.isEmpty()) {
        error = problem;
        return false;
    }
    // Holds both contents in full as well as their hashes, so the change can be read from the
    // record alone. It is built after the last change to `next`, since "new_hash" has to be the
    // hash stored with the row.
    const QJsonObject detail{
        {QStringLiteral("product_code"), QString::fromStdString(ProductCodeText(next.ProductCode))},
        {QStringLiteral("old"), ContentOf(old)},
        {QStringLiteral("old_hash"), ContentHash(old)},
        {QStringLiteral("new"), ContentOf(next)},
        {QStringLiteral("new_hash"), ContentHash(next)},
        {QStringLiteral("reason"), next.Reason}};
    // The primary key (product code, version) refuses a second release of the same version.
    if (!insertOnChain(next, ProfileReleaseKind, next.ReleasedBy, detail, error)) {
        return false;
    }
    released = next;
    // The sink hears of a release only after insertOnChain succeeded, and not when its records
    // share the store's chain, where the release would then appear twice.
    if (audit_ != nullptr && !audit_->KeepsStoreChain()) {
        audit_->Record(ProfileReleaseKind, next.ReleasedBy, detail);
    }
    return true;
}

// Unlike Release, this gives no new version, engineer or time: the profile keeps those it came
// with, and the audit record names the original releaser as its actor.
bool ProfileStore::Adopt(const TestProfile& profile, QString& error) {
    const QString problem = ProfileProblem(profile);
    if (!problem.isEmpty()) {
        error = problem;
        return false;
    }
    std::vector<TestProfile> kept;
    if (!select(db_, QStringLiteral("WHERE product_code = ? AND version = ?"),
                {static_cast<qlonglong>(profile.ProductCode), profile.Version}, kept, error)) {
        return false;
    }
    // A version already here counts as success without comparing its content, so adopting the same
    // list again writes no rows and no audit records.
    if (!kept.empty()) {
        return true;
    }
    return insertOnChain(profile, ProfileAdoptedKind, profile.ReleasedBy,
                         QJsonObject{{QStringLiteral("product_code"),
                                      QString::fromStdString(ProductCodeText(profile.ProductCode))},
                                     {QStringLiteral("new"), ContentOf(profile)},
                                     {QStringLiteral("new_hash"), ContentHash(profile)},
                                     {QStringLiteral("released_at"), profile.ReleasedAt},
                                     {QStringLiteral("reason"), profile.Reason}},
                         error);
}
