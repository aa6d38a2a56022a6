/*
 * Releases profile versions on the line's database and brings a station's own store into agreement
 * with it. A release goes through ProfileStore in one transaction, after a station's login has
 * been turned away. A pull first reads and checks the line's versions, then compares them with the
 * station's by product code, version and content hash, and only then opens a write transaction on
 * the station that withdraws before it adopts. Both operations return false with the reason in
 * `error`, and a pull that fails is rolled back as a whole.
 */
#include "central/line_profiles.h"

#include <QDateTime>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <map>
#include <utility>
#include <vector>

#include "profiles/profile_store.h"
#include "results/audit_chain.h"

const QString LineChain = QStringLiteral("(line)");

namespace {

QString now() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// "0x800C version 3 (hash 1a2b3c4d5e6f)"
QString named(const TestProfile& profile, const QString& hash) {
    // Twelve characters of the hash are enough for a message; comparisons use the full hash.
    return QStringLiteral("%1 version %2 (hash %3)")
        .arg(QString::fromStdString(ProductCodeText(profile.ProductCode)))
        .arg(profile.Version)
        .arg(hash.left(12));
}

// Whether the session's login is a station's (a member of the stations' role, not a superuser).
// A server that cannot tell is asked no further here: its grants refuse a station's write anyway.
bool isStationLogin(QSqlDatabase& db, const QString& stationRole) {
    QSqlQuery query(db);
    // The CASE tests that the role exists first, because pg_has_role raises an error for an
    // unknown role name. Superusers count as members of every role, so they are excluded
    // explicitly. session_user stays the login itself even after a SET ROLE.
    query.prepare(QStringLiteral(
        "SELECT CASE WHEN EXISTS (SELECT 1 FROM pg_roles WHERE rolname = ?) "
        "THEN pg_has_role(session_user, ?, 'MEMBER') "
        "AND NOT (SELECT rolsuper FROM pg_roles WHERE rolname = session_user) ELSE false END"));
    query.addBindValue(stationRole);
    query.addBindValue(stationRole);
    return query.exec() && query.next() && query.value(0).toBool();
}

using Key = std::pair<uint32_t, int>;

}  // namespace

// `released` may already be filled when the commit fails, so use it only after a true return.
bool ReleaseForLine(QSqlDatabase& line, const QString& stationRole, const TestProfile& next,
                    const QString& engineer, const QString& reason, TestProfile& released,
                    QString& error) {
    if (isStationLogin(line, stationRole)) {
        error = QStringLiteral(
                    "the central login is a station's (member of %1): a station may not release "
                    "profiles; use the administrator's login (central/user)")
                    .arg(stationRole);
        return false;
    }
    if (!line.transaction()) {
        error = line.lastError().text().simplified();
        return false;
    }
    // The release's audit record goes on the line's chain with its row, in this transaction.
    ProfileStore store(line);
    store.SetChain(LineChain, true);
    if (!store.Release(next, engineer, reason, released, error)) {
        line.rollback();
        return false;
    }
    if (!line.commit()) {
        error = line.lastError().text().simplified();
        line.rollback();
        return false;
    }
    return true;
}

// `station` must not be inside a transaction, since SQLite refuses a nested BEGIN. A true return
// with an empty `pulled` means the station already matched the line.
bool PullLineProfiles(QSqlDatabase& line, QSqlDatabase& station, const QString& stationName,
                      LinePull& pulled, QString& error) {
    pulled = LinePull();
    std::vector<TestProfile> lineVersions;
    if (!ProfileStore(line).All(lineVersions, error)) {
        error = QStringLiteral("cannot read the line's profiles: ") + error;
        return false;
    }
    // The hash each version was released with: a row whose content was changed on the server
    // afterwards no longer matches it, and is not run.
    std::map<Key, QString> releasedHash;
    {
        // This is a second read, so the two results can differ. A version released in between
        // appears only here and is left for the next pull; one missing here gives a null string
        // below, which fails the hash check.
        QSqlQuery hashes(line);
        hashes.setForwardOnly(true);
        if (!hashes.exec(
                QStringLiteral("SELECT product_code, version, content_hash FROM profiles"))) {
            error = QStringLiteral("cannot read the line's profiles: ") +
                    hashes.lastError().text().simplified();
            return false;
        }
        while (hashes.next()) {
            // Read as 64 bits before narrowing: a code such as 0x80000000 (2147483648) does not
            // fit a signed int.
            releasedHash[{static_cast<uint32_t>(hashes.value(0).toLongLong()),
                          hashes.value(1).toInt()}] = hashes.value(2).toString();
        }
    }
    std::map<Key, std::pair<TestProfile, QString>> onLine;
    for (const TestProfile& profile : lineVersions) {
        // One bad version ends the whole pull before the station is touched, so the station keeps
        // its present set. The hash in the message is that of the content as it is now, not the
        // released one.
        if (releasedHash[{profile.ProductCode, profile.Version}] != ContentHash(profile)) {
            error = QStringLiteral(
                        "the line's profile %1 was changed after its release: its content no "
                        "longer has the hash it was released with")
                        .arg(named(profile, ContentHash(profile)));
            return false;
        }
        const QString problem = ProfileProblem(profile);
        if (!problem.isEmpty()) {
            error = QStringLiteral("the line's profile %1 cannot be run: %2")
                        .arg(named(profile, ContentHash(profile)), problem);
            return false;
        }
        onLine[{profile.ProductCode, profile.Version}] = {profile, ContentHash(profile)};
    }
    std::vector<TestProfile> ownVersions;
    if (!ProfileStore(station).All(ownVersions, error)) {
        return false;
    }
    std::map<Key, QString> kept;
    std::vector<std::pair<TestProfile, QString>> withdraw;
    // Example: the line has version 1 with hash A and 2 with hash B; the station has 1 with A, 2
    // with C and 3. Version 1 is kept, 2 is withdrawn with line hash B, 3 is withdrawn with an
    // empty line hash, and 2 is then adopted from the line. If the line has no versions, all of
    // the station's are withdrawn.
    for (const TestProfile& profile : ownVersions) {
        const QString hash = ContentHash(profile);
        const auto match = onLine.find({profile.ProductCode, profile.Version});
        if (match != onLine.end() && match->second.second == hash) {
            kept[match->first] = hash;
        } else {
            withdraw.emplace_back(profile,
                                  match == onLine.end() ? QString() : match->second.second);
        }
    }
    // The pointers lead into `onLine`, which must stay alive and unchanged until the adoptions are
    // done.
    std::vector<const TestProfile*> adopt;
    for (const auto& [key, entry] : onLine) {
        if (kept.find(key) == kept.end()) {
            adopt.push_back(&entry.first);
        }
    }
    // A pull that finds no difference takes no write lock and adds no audit record, so it can be
    // repeated often.
    if (withdraw.empty() && adopt.empty()) {
        return true;
    }

    // IMMEDIATE: the write lock before the chain's head is read, as every writer of the chain.
    QSqlQuery begin(station);
    // Sent as SQL because QSqlDatabase::transaction() issues a plain BEGIN on SQLite, which takes
    // the write lock only at the first write.
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        error = begin.lastError().text().simplified();
        return false;
    }
    const auto fail = [&](const QString& why) {
        error = why;
        QSqlQuery(station).exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    // Collected apart from `pulled`, so the caller is not told of changes that were rolled back.
    LinePull done;
    // Withdrawals come before adoptions: a version with other content is in both lists, and its
    // old row must be gone before the line's takes the same product code and version.
    for (const auto& [profile, lineHash] : withdraw) {
        const QString hash = ContentHash(profile);
        const QString why =
            lineHash.isEmpty()
                ? QStringLiteral("the line has not released this version")
                : QStringLiteral("the line released this version with other content (hash %1)")
                      .arg(lineHash);
        // The record carries the full content and release details because the row is deleted next.
        // Both are in one transaction, so neither stands without the other.
        const QSqlError recorded = AppendAuditRecord(
            station, stationName, QStringLiteral("profile_withdrawn"), QString(),
            QJsonObject{{QStringLiteral("product_code"),
                         QString::fromStdString(ProductCodeText(profile.ProductCode))},
                        {QStringLiteral("version"), profile.Version},
                        {QStringLiteral("content"), ContentOf(profile)},
                        {QStringLiteral("hash"), hash},
                        {QStringLiteral("released_by"), profile.ReleasedBy},
                        {QStringLiteral("released_at"), profile.ReleasedAt},
                        {QStringLiteral("reason"), profile.Reason},
                        {QStringLiteral("line_hash"), lineHash},
                        {QStringLiteral("why"), why}},
            now());
        if (recorded.type() != QSqlError::NoError) {
            return fail(recorded.text().simplified());
        }
        QSqlQuery remove(station);
        remove.prepare(
            QStringLiteral("DELETE FROM profiles WHERE product_code = ? AND version = ?"));
        remove.addBindValue(static_cast<qlonglong>(profile.ProductCode));
        remove.addBindValue(profile.Version);
        if (!remove.exec()) {
            return fail(remove.lastError().text().simplified());
        }
        done.Withdrawn << QStringLiteral(
                              "the station's profile %1, released here by %2, is withdrawn: %3; "
                              "the line's profiles are in force")
                              .arg(named(profile, hash),
                                   profile.ReleasedBy.isEmpty() ? QStringLiteral("nobody")
                                                                : profile.ReleasedBy,
                                   why);
    }
    // Each version taken from the line stands on its adoption's audit record on the station's
    // chain, as a station's own release stands on its release's.
    ProfileStore store(station);
    store.SetChain(stationName, true);
    for (const TestProfile* profile : adopt) {
        QString problem;
        if (!store.Adopt(*profile, problem)) {
            return fail(problem);
        }
        done.Adopted << QStringLiteral("the line's profile %1 \"%2\", released by %3, is kept")
                            .arg(named(*profile, ContentHash(*profile)), profile->Name,
                                 profile->ReleasedBy);
    }
    QSqlQuery commit(station);
    if (!commit.exec(QStringLiteral("COMMIT"))) {
        // A COMMIT refused because the database is busy leaves the transaction open; the rollback
        // in `fail` ends it and frees the lock.
        return fail(commit.lastError().text().simplified());
    }
    pulled = done;
    return true;
}
