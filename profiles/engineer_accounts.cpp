/*
 * Keeps engineer accounts as rows of the engineers table and checks passwords against their
 * Argon2id strings. A method given a name first calls Find, which compares names by NameKey and
 * hands back the spelling in the table; the SQL that follows binds that spelling, because its
 * `name = ?` does not know the key rule. Writes run the cheap refusals first and HashPassword, the
 * slow step, just before the statement. A false return or Check::Failed comes with `error` set.
 */
#include "profiles/engineer_accounts.h"

#include <sodium.h>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "platform/name_key.h"

namespace {

// Runs before each use of crypto_pwhash here. sodium_init answers 0 the first time and 1 when it
// has already run, so only a negative result is a failure.
bool sodiumReady(QString& error) {
    // sodium_init is safe to call more than once and from several threads.
    if (sodium_init() < 0) {
        error = QStringLiteral("libsodium cannot start");
        return false;
    }
    return true;
}

bool exec(QSqlQuery& query, QString& error) {
    if (!query.exec()) {
        error = query.lastError().text().simplified();
        return false;
    }
    return true;
}

}  // namespace

QByteArray HashPassword(const QByteArray& password, QString& error) {
    if (!sodiumReady(error)) {
        return {};
    }
    // crypto_pwhash_STRBYTES counts the terminating zero. The whole buffer is kept for libsodium
    // to fill and is cut at the first zero below, so the stored text carries no padding.
    QByteArray hash(crypto_pwhash_STRBYTES, '\0');
    // The algorithm is named rather than left to libsodium's default. The cost limits are written
    // into the string, so changing them here affects new hashes only and old ones still verify.
    if (crypto_pwhash_str_alg(
            hash.data(), password.constData(), static_cast<unsigned long long>(password.size()),
            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
            crypto_pwhash_ALG_ARGON2ID13) != 0) {
        error = QStringLiteral("the password cannot be hashed (out of memory)");
        return {};
    }
    hash.truncate(static_cast<int>(qstrnlen(hash.constData(), hash.size())));
    return hash;
}

bool PasswordMatches(const QByteArray& hash, const QByteArray& password) {
    QString error;
    // A string that fills crypto_pwhash_STRBYTES or more leaves no room for its terminator, so it
    // cannot be one that HashPassword made.
    if (!sodiumReady(error) || hash.isEmpty() || hash.size() >= crypto_pwhash_STRBYTES) {
        return false;
    }
    QByteArray terminated = hash;
    terminated.append('\0');
    return crypto_pwhash_str_verify(terminated.constData(), password.constData(),
                                    static_cast<unsigned long long>(password.size())) == 0;
}

EngineerAccounts::EngineerAccounts(const QSqlDatabase& db) : db_(db) {}

// True with `stored` empty means that no such engineer exists, so a caller has to test both the
// result and `stored`.
bool EngineerAccounts::Find(const QString& name, QString& stored, QString& error) {
    stored.clear();
    // The accounts are few: each name's key is worked out here, by the one rule, rather than
    // kept in a column that would have to follow that rule's every change.
    const QString key = NameKey(name);
    QStringList names;
    if (!List(names, error)) {
        return false;
    }
    for (const QString& candidate : std::as_const(names)) {
        if (NameKey(candidate) == key) {
            stored = candidate;
            return true;
        }
    }
    return true;
}

bool EngineerAccounts::Add(const QString& name, const QByteArray& password, QString& error) {
    // NameProblem's answer goes straight into `error`; an empty text means the name is acceptable.
    error = NameProblem(name, QStringLiteral("an engineer's name"), MaxNameLength);
    if (!error.isEmpty()) {
        return false;
    }
    if (password.size() < MinPasswordLength) {
        error = QStringLiteral("a password has at least %1 characters").arg(MinPasswordLength);
        return false;
    }
    QString existing;
    if (!Find(name, existing, error)) {
        return false;
    }
    // With "alice" in the table, adding "ALICE" finds the same key and is refused here, and the
    // message shows the spelling already kept.
    if (!existing.isEmpty()) {
        error = QStringLiteral("engineer %1 exists already").arg(existing);
        return false;
    }
    const QByteArray hash = HashPassword(password, error);
    if (hash.isEmpty()) {
        return false;
    }
    QSqlQuery insert(db_);
    insert.prepare(
        QStringLiteral("INSERT INTO engineers (name, password_hash, created_at) VALUES (?, ?, ?)"));
    insert.addBindValue(NameAsKept(name));
    // The Argon2id string is plain ASCII, so Latin-1 carries it into the text column and back (see
    // Verify) unchanged.
    insert.addBindValue(QString::fromLatin1(hash));
    insert.addBindValue(
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
    return exec(insert, error);
}

bool EngineerAccounts::SetPassword(const QString& name, const QByteArray& password,
                                   QString& error) {
    if (password.size() < MinPasswordLength) {
        error = QStringLiteral("a password has at least %1 characters").arg(MinPasswordLength);
        return false;
    }
    QString stored;
    if (!Find(name, stored, error)) {
        return false;
    }
    // An UPDATE that matches no row is no SQL error, so an unknown name must be caught here or the
    // change would be reported as done.
    if (stored.isEmpty()) {
        error = QStringLiteral("there is no engineer %1").arg(NameAsKept(name));
        return false;
    }
    const QByteArray hash = HashPassword(password, error);
    if (hash.isEmpty()) {
        return false;
    }
    QSqlQuery query(db_);
    query.prepare(QStringLiteral("UPDATE engineers SET password_hash = ? WHERE name = ?"));
    query.addBindValue(QString::fromLatin1(hash));
    query.addBindValue(stored);
    return exec(query, error);
}

bool EngineerAccounts::Remove(const QString& name, QString& error) {
    QString stored;
    if (!Find(name, stored, error)) {
        return false;
    }
    if (stored.isEmpty()) {
        error = QStringLiteral("there is no engineer %1").arg(NameAsKept(name));
        return false;
    }
    QSqlQuery query(db_);
    query.prepare(QStringLiteral("DELETE FROM engineers WHERE name = ?"));
    query.addBindValue(stored);
    // An account made again under this name is a new one, with a record of its own.
    QSqlQuery before(db_);
    before.prepare(QStringLiteral("DELETE FROM engineers_before_chain WHERE name = ?"));
    before.addBindValue(stored);
    // The second DELETE runs only when the first succeeded. It may match no row, which counts as
    // success.
    return exec(query, error) && exec(before, error);
}

bool EngineerAccounts::List(QStringList& names, QString& error) {
    names.clear();
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT name FROM engineers ORDER BY name"));
    if (!exec(query, error)) {
        return false;
    }
    while (query.next()) {
        names << query.value(0).toString();
    }
    return true;
}

// Check::Failed is kept for a store that cannot be read; an unknown name and a wrong password both
// give NoMatch, so a caller cannot tell them apart by the result.
EngineerAccounts::Check EngineerAccounts::Verify(const QString& name, const QByteArray& password,
                                                 QString& error) {
    QString stored;
    if (!Find(name, stored, error)) {
        return Check::Failed;
    }
    // This query runs for an unknown name too, with `stored` empty, so both cases make the same
    // trips to the store.
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT password_hash FROM engineers WHERE name = ?"));
    query.addBindValue(stored);
    if (!exec(query, error)) {
        return Check::Failed;
    }
    if (stored.isEmpty() || !query.next()) {
        // The same work as a wrong password, against a hash that matches nothing.
        static const QByteArray decoy = [] {
            QString ignored;
            return HashPassword(QByteArray(32, '\x01'), ignored);
        }();
        // The decoy's password is 32 bytes of 1, while the one tried here ends in a byte of 2, so
        // the two differ whatever was typed. Only the time spent matters; the result is dropped.
        PasswordMatches(decoy, password + QByteArray(1, '\x02'));
        return Check::NoMatch;
    }
    return PasswordMatches(query.value(0).toString().toLatin1(), password) ? Check::Match
                                                                           : Check::NoMatch;
}
