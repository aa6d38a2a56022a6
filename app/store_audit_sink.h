#pragma once

#include "profiles/audit_sink.h"
#include "results/audit_trail.h"

#include <QDebug>
#include <QString>

// The station's audit records, chained in its results store with its runs. A record that cannot
// be stored (the store locked past its wait, a full disk) is named on the program's error output,
// never dropped in silence.
class StoreAuditSink final : public AuditSink {
  public:
    StoreAuditSink(const QString& storePath, const QString& station) : trail_(storePath, station) {}

    void Record(const QString& kind, const QString& actor, const QJsonObject& detail) override {
        QString error;
        if (!trail_.Append(kind, actor, detail, &error)) {
            qWarning().noquote() << "tarnwick: audit record" << kind << "by" << actor
                                 << "NOT RECORDED:" << error;
        }
    }

    bool WrongPasswordsInARow(int& count, QDateTime& last) override {
        WrongPasswordStreak streak;
        QString error;
        if (!trail_.WrongPasswords(streak, error)) {
            qWarning().noquote() << "tarnwick: the wrong passwords in a row cannot be read:"
                                 << error;
            return false;
        }
        count = streak.InARow;
        last = streak.Last;
        return true;
    }
    bool KeepsStoreChain() const override { return true; }

  private:
    AuditTrail trail_;
};
