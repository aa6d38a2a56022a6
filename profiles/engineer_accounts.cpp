/*
 * Keeps engineers' names and password hashes in the engineers table and checks passwords against
 * them. Add and SetPassword test the password's length, hash it with HashPassword and only then
 * write; Verify reads the stored string back and hands it to PasswordMatches. Names are trimmed
 * before they reach a query, so " eng1 " and "eng1" are one engineer. Both hash functions go
 * through sodiumReady first, because libsodium must be initialised before its other calls. A
 * failed query leaves the driver's text in `error`.
 */
#include "profiles/engineer_accounts.h"

#include <sodium.h>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// sodium_init returns 0 the first time and 1 when the library is already initialised, so only a
// negative result is a failure.
bool sodiumReady(QString& error) {
    // sodium_init is safe to call more than once and from several threads.
    if (sodium_init() < 0) {
        error = QStringLiteral("libsodium cannot start");
        return false;
    }
    return true;
}

// Gives an empty string for an acceptable name, otherwise the reason for refusing it. The trimmed
// name is judged because that is what Add stores: 64 UTF-16 units pass, 65 do not.
QString nameProblem(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("an engineer needs a name");
    }
    if (trimmed.size() > EngineerAccounts::MaxNameLength) {
        return QStringLiteral("an engineer's name has at most %1 characters")
            .arg(EngineerAccounts::MaxNameLength);
    }
    // trimmed() removes white space at the ends only. A newline inside a name would make one
    // engineer look like two in a list printed one name per line.
    for (const QChar c : trimmed) {
        if (c.category() == QChar::Other_Control) {
            return QStringLiteral("an engineer's name has no control characters");
        }
    }
    return QString();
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
    // libsodium writes a NUL-terminated string into a buffer of exactly this size, so the array
    // must have its full length before the call.
    QByteArray hash(crypto_pwhash_STRBYTES, '\0');
    if (crypto_pwhash_str_alg(
            hash.data(), password.constData(), static_cast<unsigned long long>(password.size()),
            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
            crypto_pwhash_ALG_ARGON2ID13) != 0) {
        error = QStringLiteral("the password cannot be hashed (out of memory)");
        return {};
    }
    // Cuts the array at the first NUL, so that the padding does not end up in the database text.
    hash.truncate(static_cast<int>(qstrnlen(hash.constData(), hash.size())));
    return hash;
}

bool PasswordMatches(const QByteArray& hash, const QByteArray& password) {
    QString error;
    // A stored string must leave room for its terminator within crypto_pwhash_STRBYTES; an empty
    // or longer one cannot come from HashPassword and counts as no match.
    if (!sodiumReady(error) || hash.isEmpty() || hash.size() >= crypto_pwhash_STRBYTES) {
        return false;
    }
    QByteArray terminated = hash;
    terminated.append('\0');
    return crypto_pwhash_str_verify(terminated.constData(), password.constData(),
                                    static_cast<unsigned long long>(password.size())) == 0;
}

EngineerAccounts::EngineerAccounts(const QSqlDatabase& db) : db_(db) {}

bool EngineerAccounts::Add(const QString& name, const QByteArray& password, QString& error) {
    // A good name also clears whatever `error` held before, since nameProblem then returns an
    // empty string.
    error = nameProblem(name);
    if (!error.isEmpty()) {
        return false;
    }
    // The length is in bytes, not characters: 7 bytes are refused, 8 are taken.
    if (password.size() < MinPasswordLength) {
        error = QStringLiteral("a password has at least %1 characters").arg(MinPasswordLength);
        return false;
    }
    const QByteArray hash = HashPassword(password, error);
    if (hash.isEmpty()) {
        return false;
    }
    QSqlQuery query(db_);
    // Looking the name up first gives a readable refusal instead of a database error from the
    // insert.
    query.prepare(QStringLiteral("SELECT 1 FROM engineers WHERE name = ?"));
    query.addBindValue(name.trimmed());
    if (!exec(query, error)) {
        return false;
    }
    if (query.next()) {
        error = QStringLiteral("engineer %1 exists already").arg(name.trimmed());
        return false;
    }
    QSqlQuery insert(db_);
    insert.prepare(
        QStringLiteral("INSERT INTO engineers (name, password_hash, created_at) VALUES (?, ?, ?)"));
    insert.addBindValue(name.trimmed());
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
    const QByteArray hash = HashPassword(password, error);
    if (hash.isEmpty()) {
        return false;
    }
    QSqlQuery query(db_);
    query.prepare(QStringLiteral("UPDATE engineers SET password_hash = ? WHERE name = ?"));
    query.addBindValue(QString::fromLatin1(hash));
    query.addBindValue(name.trimmed());
    if (!exec(query, error)) {
        return false;
    }
    // An UPDATE that matches no row still succeeds as a query, so the row count is what reveals an
    // unknown name.
    if (query.numRowsAffected() != 1) {
        error = QStringLiteral("there is no engineer %1").arg(name.trimmed());
        return false;
    }
    return true;
}

bool EngineerAccounts::Remove(const QString& name, QString& error) {
    QSqlQuery query(db_);
    query.prepare(QStringLiteral("DELETE FROM engineers WHERE name = ?"));
    query.addBindValue(name.trimmed());
    if (!exec(query, error)) {
        return false;
    }
    if (query.numRowsAffected() != 1) {
        error = QStringLiteral("there is no engineer %1").arg(name.trimmed());
        return false;
    }
    return true;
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

EngineerAccounts::Check EngineerAccounts::Verify(const QString& name, const QByteArray& password,
                                                 QString& error) {
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT password_hash FROM engineers WHERE name = ?"));
    query.addBindValue(name.trimmed());
    if (!exec(query, error)) {
        // Failed means that the question could not be answered; it is kept apart from NoMatch so
        // that a store error does not pass for a wrong password.
        return Check::Failed;
    }
    if (!query.next()) {
        // The same work as a wrong password, against a hash that matches nothing.
        static const QByteArray decoy = [] {
            QString ignored;
            return HashPassword(QByteArray(32, '\x01'), ignored);
        }();
        // The added byte keeps the two from ever being equal: the decoy's password ends in 0x01,
        // the tried one now in 0x02. The result is dropped, and the answer is NoMatch either way.
        PasswordMatches(decoy, password + QByteArray(1, '\x02'));
        return Check::NoMatch;
    }
    return PasswordMatches(query.value(0).toString().toLatin1(), password) ? Check::Match
                                                                           : Check::NoMatch;
}
