#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// Where the station's audit records go: engineer logins and logouts, wrong passwords, profile
// releases, and the operator's deliberate confirmations. Whoever owns the station's record
// supplies one; every caller works without it (a null sink records nothing).
class AuditSink {
  public:
    virtual ~AuditSink() = default;
    virtual void Record(const QString& kind, const QString& actor, const QJsonObject& detail) = 0;
    // The wrong passwords given in a row since the last engineer login, as the record holds them,
    // and when the last was (UTC): what a station that starts again must go on waiting for. False
    // when the sink has no record to ask.
    virtual bool WrongPasswordsInARow(int& count, QDateTime& last) {
        (void)count;
        (void)last;
        return false;
    }
    // True when the records go on the station's chain in the store the profiles are kept in: a
    // release writes its own record there with its row, and is not told again.
    virtual bool KeepsStoreChain() const { return false; }
};
