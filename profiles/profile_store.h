#pragma once

#include <QSqlDatabase>
#include <QString>
#include <cstdint>
#include <vector>

#include "profiles/test_profile.h"

class AuditSink;

// The released profiles in a results store (the station's, or the line's central one): every
// version kept, the newest of a product code in force. A product code with nothing released runs
// its built-in default. Used on the thread that opened `db`.
class ProfileStore {
  public:
    // `audit` may be null: releases are then recorded in the profiles table alone.
    explicit ProfileStore(const QSqlDatabase& db, AuditSink* audit = nullptr);

    // The profile in force for `productCode`: its newest released version, else the default.
    bool Current(uint32_t productCode, TestProfile& profile, QString& error);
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

    QSqlDatabase db_;
    AuditSink* audit_;
};
