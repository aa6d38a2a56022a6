/*
 * Checks each row of the profiles table against its own hash and against the audit records that
 * release or adopt a profile. ReadProfileRecords first gathers the hashes those audit records
 * name, then recomputes each row's content hash and sets two flags. ProfileRecordProblem turns the
 * flags into a reason, and CheckProfileRecords makes a line of each reason. Nothing is written to
 * the store.
 */
#include "results/profile_record.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "family/product_family.h"

const QString ProfileReleaseKind = QStringLiteral("profile_release");
const QString ProfileAdoptedKind = QStringLiteral("profile_adopted");

bool ReadProfileRecords(QSqlDatabase& db, std::vector<ProfileRowRecord>& rows, QString& error) {
    rows.clear();
    QSet<QString> released;
    {
        QSqlQuery audit(db);
        audit.setForwardOnly(true);
        audit.prepare(QStringLiteral("SELECT detail FROM audit WHERE kind = ? OR kind = ?"));
        audit.addBindValue(ProfileReleaseKind);
        audit.addBindValue(ProfileAdoptedKind);
        if (!audit.exec()) {
            error = audit.lastError().text().simplified();
            return false;
        }
        while (audit.next()) {
            const QJsonObject detail =
                QJsonDocument::fromJson(audit.value(0).toString().toUtf8()).object();
            // A detail that is no JSON object or has no new_hash adds an empty string here, which
            // is why a row with an empty hash is refused below.
            released.insert(detail.value(QStringLiteral("new_hash")).toString());
        }
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT product_code, version, content, content_hash FROM "
                                   "profiles ORDER BY product_code, version"))) {
        error = query.lastError().text().simplified();
        return false;
    }
    while (query.next()) {
        ProfileRowRecord row;
        row.ProductCode = static_cast<uint32_t>(query.value(0).toLongLong());
        row.Version = query.value(1).toInt();
        row.StoredHash = query.value(3).toString();
        // toHex() gives lower case and the comparison is case-sensitive, so a stored hash matches
        // only in lower case.
        const QString content = QString::fromLatin1(
            QCryptographicHash::hash(query.value(2).toString().toUtf8(), QCryptographicHash::Sha256)
                .toHex());
        row.ContentMatches = !row.StoredHash.isEmpty() && content == row.StoredHash;
        row.Released = !row.StoredHash.isEmpty() && released.contains(row.StoredHash);
        rows.push_back(row);
    }
    return true;
}

// Content is looked at first, so a row that fails both checks, as one with an empty hash does,
// gets the content reason.
QString ProfileRecordProblem(const ProfileRowRecord& row) {
    if (!row.ContentMatches) {
        return QStringLiteral("its content does not match its hash");
    }
    if (!row.Released) {
        return QStringLiteral("no release with its hash is on the chain");
    }
    return {};
}

// True means that the store was read, not that the rows are in order: the caller has to look at
// `findings`.
bool CheckProfileRecords(QSqlDatabase& db, QStringList& findings, QString& error) {
    findings.clear();
    std::vector<ProfileRowRecord> rows;
    if (!ReadProfileRecords(db, rows, error)) {
        return false;
    }
    for (const ProfileRowRecord& row : rows) {
        const QString problem = ProfileRecordProblem(row);
        if (!problem.isEmpty()) {
            findings << QStringLiteral("profile: %1 version %2 (hash %3): %4")
                            .arg(QString::fromStdString(ProductCodeText(row.ProductCode)))
                            .arg(row.Version)
                            .arg(row.StoredHash.left(12), problem);
        }
    }
    return true;
}
