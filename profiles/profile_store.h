#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "profiles/test_profile.h"

class AuditSink;
class QJsonObject;

// The released profiles in a results store (the station's, or the line's central one): every
// version kept, the newest of a product code that the record vouches for in force. A product code
// with nothing released runs its built-in default. Used on the thread that opened `db`.
//
// The profiles table is no link of the chain: a row is run only while its content has its stored
// hash and an audit record of its release (or adoption from the line) with that hash is in the
// store (results/profile_record.h). So every release and adoption writes that record itself, on
// the chain it is told, in the same transaction as the row.
class ProfileStore {
  public:
    // `audit` may be null. It is told of each release, unless it keeps its records on the very
    // chain the release's own record went to (AuditSink::KeepsStoreChain).
    explicit ProfileStore(const QSqlDatabase& db, AuditSink* audit = nullptr);

    // The chain a release's or adoption's audit record goes on (default: the station's,
    // StationName()), and whether the caller holds the write transaction already (else each
    // writes in one of its own).
    void SetChain(const QString& station, bool inCallersTransaction);

    // The profile in force for `productCode`: its newest released version that the record vouches
    // for, else the default when nothing is released. Each newer version passed over adds a line
    // to `passedOver` (when not null). False, with `error` set to one line naming the profile, when
    // versions are released but the record vouches for none (production runs are refused), or the
    // store cannot be read.
    bool Current(uint32_t productCode, TestProfile& profile, QString& error,
                 QStringList* passedOver = nullptr);
    // Whether the last Current that returned false refused the released versions (the store
    // itself answered).
    bool Refused() const { return refused_; }
    // Every released version of `productCode`, newest first (the default is not among them).
    bool History(uint32_t productCode, std::vector<TestProfile>& versions, QString& error);
    // Every released version of every product code, in code and version order.
    bool All(std::vector<TestProfile>& versions, QString& error);

    // Releases `next` as the next version of its product code by `engineer`, because of `reason`
    // (both required), and gives it back as stored in `released`. Refused, with `error` set and
    // nothing stored, when the profile has a problem (ProfileProblem) or the store fails; two
    // releases of one version at once store only one. Tells the audit sink the old and new content.
    bool Release(TestProfile next, const QString& engineer, const QString& reason,
                 TestProfile& released, QString& error);

    // Keeps a version released elsewhere (the line's store) as it was released; one already kept
    // stays as it is. False, with `error` set, when it has a problem or the store fails.
    bool Adopt(const TestProfile& profile, QString& error);

  private:
    bool insert(const TestProfile& profile, QString& error);
    // The row and its audit record, in one transaction (the caller's or one of its own).
    bool insertOnChain(const TestProfile& profile, const QString& kind, const QString& actor,
                       const QJsonObject& detail, QString& error);

    QSqlDatabase db_;
    AuditSink* audit_;
    QString chain_;
    bool inCallersTransaction_ = false;
    bool refused_ = false;
};
