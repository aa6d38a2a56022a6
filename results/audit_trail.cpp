#include "results/audit_trail.h"

#include <QDateTime>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include "results/audit_chain.h"
#include "results/chain_head.h"
#include "results/store.h"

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

bool AuditTrail::Append(const QString& kind, const QString& actor, const QJsonObject& detail,
                        QString* error) {
    QString problem;
    const auto fail = [&](const QString& text) {
        if (error != nullptr) {
            *error = QStringLiteral("the audit record \"%1\" is not recorded: %2")
                         .arg(kind, text.simplified());
        }
        return false;
    };
    if (kind.trimmed().isEmpty()) {
        return fail(QStringLiteral("it has no kind"));
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.isValid() || !db.isOpen()) {
        if (QSqlDatabase::contains(connection_)) {
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connection_);
        }
        db = OpenStore(connection_, path_, busyMs_, problem);
        if (!db.isValid()) {
            QSqlDatabase::removeDatabase(connection_);
            return fail(problem);
        }
    }
    // IMMEDIATE: the write lock before the chain's head is read, so that no other writer (the
    // recorder) adds a link between the read and the write.
    QSqlQuery begin(db);
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return fail(begin.lastError().text());
    }
    const QSqlError appended =
        AppendAuditRecord(db, station_, kind, actor, detail,
                          QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    if (appended.type() != QSqlError::NoError) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return fail(appended.text());
    }
    QSqlQuery commit(db);
    if (!commit.exec(QStringLiteral("COMMIT"))) {
        const QString text = commit.lastError().text();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return fail(text);
    }
    KeepChainHead(db, station_);
    return true;
}
