#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

class QJsonObject;
class QSqlDatabase;

// The wrong passwords given in a row at a station since its last engineer login, as its chain
// holds them: how many, and when the last was (UTC).
struct WrongPasswordStreak {
    int InARow = 0;
    QDateTime Last;
};

// Reads `station`'s streak from the audit records in `db`: the `attempt` of its latest
// wrong_password record, when no engineer_login came after it. False, with `error` set, when the
// store cannot be read.
bool ReadWrongPasswordStreak(QSqlDatabase& db, const QString& station, WrongPasswordStreak& streak,
                             QString& error);

// The station's audit trail: what people did at the station (engineer logins and logouts, wrong
// passwords, profile releases, confirmations of warnings), each an audit record in the station's
// results store, chained with the station's runs (results/audit_chain.h) so that a record edited,
// removed or slipped in later shows in `tarnwick-results verify`.
//
// Writes synchronously on its own connection to the store, opened at the first Append; use it
// from one thread (the one that calls Append). A store another program holds locked is waited
// for up to `busyMs`; an append that fails says why and is not kept.
class AuditTrail {
  public:
    AuditTrail(QString storePath, QString station, int busyMs = 1000);
    ~AuditTrail();
    AuditTrail(const AuditTrail&) = delete;
    AuditTrail& operator=(const AuditTrail&) = delete;

    // Records `kind` ("engineer.login", "profile.released", ...) by `actor` with `detail`, at the
    // current time. False, with `error` (when not null) set to one line, when it is not recorded.
    bool Append(const QString& kind, const QString& actor, const QJsonObject& detail,
                QString* error);

    // Appends one audit record inside a write transaction of the caller's (see Write); an empty
    // answer when it is on the chain, else why not.
    using Appender = std::function<QString(const QString& kind, const QString& actor,
                                           const QJsonObject& detail)>;
    // A change of the store with the audit records that tell it. It returns false, with `error`
    // set, to undo the change and its records; true keeps whatever it did and appended.
    using Change = std::function<bool(QSqlDatabase& db, const Appender& append, QString& error)>;

    // Runs `change` on the trail's connection in one write transaction, so that a change and its
    // records are kept together or not at all, and no other writer takes the chain's head in
    // between. False, with `error` (when not null) set to one line, when nothing was kept.
    bool Write(const Change& change, QString* error);

    // This station's streak of wrong passwords (ReadWrongPasswordStreak).
    bool WrongPasswords(WrongPasswordStreak& streak, QString& error);

  private:
    bool open(QSqlDatabase& db, QString& error);

    const QString path_;
    const QString station_;
    const int busyMs_;
    const QString connection_;
};
