#pragma once

#include <QString>

class QJsonObject;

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

  private:
    const QString path_;
    const QString station_;
    const int busyMs_;
    const QString connection_;
};
