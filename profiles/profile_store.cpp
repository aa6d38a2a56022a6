#include "profiles/profile_store.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "profiles/audit_sink.h"

namespace {

const QString Columns = QStringLiteral("content, released_by, released_at, reason");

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

ProfileStore::ProfileStore(const QSqlDatabase& db, AuditSink* audit) : db_(db), audit_(audit) {}

bool ProfileStore::Current(uint32_t productCode, TestProfile& profile, QString& error) {
    std::vector<TestProfile> newest;
    if (!select(db_, QStringLiteral("WHERE product_code = ? ORDER BY version DESC LIMIT 1"),
                {static_cast<qlonglong>(productCode)}, newest, error)) {
        return false;
    }
    profile = newest.empty() ? DefaultProfile(productCode) : newest.front();
    return true;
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

bool ProfileStore::insert(const TestProfile& profile, QString& error) {
    QSqlQuery query(db_);
    query.prepare(QStringLiteral(
        "INSERT INTO profiles (product_code, version, name, content, content_hash, released_by, "
        "released_at, reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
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
    TestProfile old;
    if (!Current(next.ProductCode, old, error)) {
        return false;
    }
    next.Version = old.Version + 1;
    next.ReleasedBy = engineer.trimmed();
    next.Reason = reason.trimmed();
    next.ReleasedAt =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    const QString problem = ProfileProblem(next);
    if (!problem.isEmpty()) {
        error = problem;
        return false;
    }
    // The primary key (product code, version) refuses a second release of the same version.
    if (!insert(next, error)) {
        return false;
    }
    released = next;
    if (audit_ != nullptr) {
        audit_->Record(QStringLiteral("profile_release"), next.ReleasedBy,
                       QJsonObject{{QStringLiteral("product_code"),
                                    QString::fromStdString(ProductCodeText(next.ProductCode))},
                                   {QStringLiteral("old"), ContentOf(old)},
                                   {QStringLiteral("old_hash"), ContentHash(old)},
                                   {QStringLiteral("new"), ContentOf(next)},
                                   {QStringLiteral("new_hash"), ContentHash(next)},
                                   {QStringLiteral("reason"), next.Reason}});
    }
    return true;
}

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
    return !kept.empty() || insert(profile, error);
}
