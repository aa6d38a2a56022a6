/*
 * Writes audit records to a station's chain in the store, together with whatever row changes they
 * describe, and reads back the current run of wrong passwords. Write is the core: it opens the
 * store on first use, takes the write lock, hands the caller's change an append function, then
 * commits or rolls back. Append is a Write whose change is a single record. The connection stays
 * open between calls and belongs to the object, which closes and removes it at the end.
 */
#include "results/audit_trail.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <algorithm>

#include "results/audit_chain.h"
#include "results/chain_head.h"
#include "results/store.h"

// The random part of the connection name keeps two trails in one process from sharing, or
// removing, each other's connection, since Qt keeps connections by name.
AuditTrail::AuditTrail(QString storePath, QString station, int busyMs)
    : path_(std::move(storePath)),
      station_(std::move(station)),
      busyMs_(busyMs),
      connection_(QStringLiteral("tarnwick-audit-") +
                  QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

AuditTrail::~AuditTrail() {
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
}

bool AuditTrail::open(QSqlDatabase& db, QString& error) {
    db = QSqlDatabase::database(connection_, false);
    if (db.isValid() && db.isOpen()) {
        return true;
    }
    // A connection that is known but closed is dropped and made anew. The handle is cleared first
    // because Qt wants no live QSqlDatabase on a connection being removed.
    if (QSqlDatabase::contains(connection_)) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection_);
    }
    db = OpenStore(connection_, path_, busyMs_, error);
    if (!db.isValid()) {
        QSqlDatabase::removeDatabase(connection_);
        return false;
    }
    return true;
}

bool AuditTrail::Write(const Change& change, QString* error) {
    QString problem;
    const auto fail = [&](const QString& text) {
        if (error != nullptr) {
            *error = text.simplified();
        }
        return false;
    };
    QSqlDatabase db;
    if (!open(db, problem)) {
        return fail(problem);
    }
    // IMMEDIATE: the write lock before the chain's head is read, so that no other writer (the
    // recorder) adds a link between the read and the write.
    QSqlQuery begin(db);
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return fail(begin.lastError().text());
    }
    const Appender append = [&](const QString& kind, const QString& actor,
                                const QJsonObject& detail) {
        // An append failure comes back as text and ends nothing by itself: the change must return
        // false to have the transaction rolled back.
        if (kind.trimmed().isEmpty()) {
            return QStringLiteral("the audit record has no kind");
        }
        const QSqlError appended =
            AppendAuditRecord(db, station_, kind, actor, detail,
                              QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        return appended.type() == QSqlError::NoError
                   ? QString()
                   : QStringLiteral("the audit record \"%1\" is not recorded: %2")
                         .arg(kind, appended.text().simplified());
    };
    // The rollback takes back the change's own rows and the records it appended, so neither stays
    // without the other.
    if (!change(db, append, problem)) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return fail(problem);
    }
    QSqlQuery commit(db);
    if (!commit.exec(QStringLiteral("COMMIT"))) {
        const QString text = commit.lastError().text();
        // SQLite can leave the transaction open after a failed COMMIT, and the next BEGIN on this
        // kept connection would then fail.
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return fail(text);
    }
    // Runs after the commit, so a link that was rolled back never reaches it.
    KeepChainHead(db, station_);
    return true;
}

bool AuditTrail::Append(const QString& kind, const QString& actor, const QJsonObject& detail,
                        QString* error) {
    QString problem;
    const bool kept = Write(
        [&](QSqlDatabase&, const Appender& append, QString& why) {
            why = append(kind, actor, detail);
            return why.isEmpty();
        },
        &problem);
    // Text from the append function already names the record; other failures, such as a locked
    // store, get that prefix here.
    if (!kept && error != nullptr) {
        *error =
            problem.startsWith(QLatin1String("the audit record"))
                ? problem
                : QStringLiteral("the audit record \"%1\" is not recorded: %2").arg(kind, problem);
    }
    return kept;
}

bool AuditTrail::WrongPasswords(WrongPasswordStreak& streak, QString& error) {
    QSqlDatabase db;
    return open(db, error) && ReadWrongPasswordStreak(db, station_, streak, error);
}

bool ReadWrongPasswordStreak(QSqlDatabase& db, const QString& station, WrongPasswordStreak& streak,
                             QString& error) {
    streak = WrongPasswordStreak{};
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral("SELECT kind, detail, recorded_at FROM audit WHERE station = ? AND kind IN "
                       "('wrong_password', 'engineer_login') ORDER BY chain_seq DESC LIMIT 1"));
    query.addBindValue(station);
    if (!query.exec()) {
        error = query.lastError().text().simplified();
        return false;
    }
    // A newer login ends the streak: with attempts 1, 2 and then a login, the result is the empty
    // streak, and still true.
    if (!query.next() || query.value(0).toString() != QLatin1String("wrong_password")) {
        return true;
    }
    const QJsonObject detail = QJsonDocument::fromJson(query.value(1).toString().toUtf8()).object();
    // The count comes from the newest record's detail, not from counting rows: attempt 4 gives 4,
    // while a missing, non-numeric or zero attempt gives 1.
    streak.InARow = std::max(1, detail.value(QStringLiteral("attempt")).toInt(1));
    streak.Last = QDateTime::fromString(query.value(2).toString(), Qt::ISODateWithMs);
    return true;
}
