#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The engineers who may unlock engineer mode, in a results store's engineers table. A password is
// kept only as its Argon2id hash (libsodium's crypto_pwhash_str: salt and cost inside the string),
// never as given. A name is kept as typed (NFC) and found by its key (platform/name_key.h), so
// "alice" and "ALICE" are one account. Used on the thread that opened `db`.
class EngineerAccounts {
  public:
    explicit EngineerAccounts(const QSqlDatabase& db);

    enum class Check { Match, NoMatch, Failed };

    // The account `name` is, as kept (empty when there is none); false only when the store fails.
    bool Find(const QString& name, QString& stored, QString& error);
    // Adds `name` with `password`; refused when the name exists under any spelling of its key, is
    // empty, too long or has invisible or control characters, or the password is shorter than
    // MinPasswordLength.
    bool Add(const QString& name, const QByteArray& password, QString& error);
    bool SetPassword(const QString& name, const QByteArray& password, QString& error);
    bool Remove(const QString& name, QString& error);
    bool List(QStringList& names, QString& error);
    // Match only when the name exists and the password is its own. An unknown name takes as long
    // as a wrong password, so the answer's time does not tell which names exist.
    Check Verify(const QString& name, const QByteArray& password, QString& error);

    static constexpr int MinPasswordLength = 8;
    static constexpr int MaxNameLength = 64;

  private:
    QSqlDatabase db_;
};

// The Argon2id string of `password`, or empty with `error` set when libsodium fails.
QByteArray HashPassword(const QByteArray& password, QString& error);
// Whether `password` matches the Argon2id string `hash`.
bool PasswordMatches(const QByteArray& hash, const QByteArray& password);
