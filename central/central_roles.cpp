#include "central/central_roles.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include "central/central_settings.h"
#include "results/audit_chain.h"

namespace {

bool exec(QSqlDatabase& db, const QString& statement, QString& error) {
    QSqlQuery query(db);
    if (!query.exec(statement)) {
        error = query.lastError().text().simplified();
        return false;
    }
    return true;
}

bool ensureRole(QSqlDatabase& db, const QString& role, QString& error) {
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = ?"));
    query.addBindValue(role);
    if (!query.exec()) {
        error = query.lastError().text().simplified();
        return false;
    }
    if (query.next()) {
        return true;
    }
    // The name passed IsRoleName: quoted, it is that role and nothing more.
    return exec(db, QStringLiteral("CREATE ROLE \"%1\" NOLOGIN").arg(role), error);
}

}  // namespace

bool GrantCentralRoles(QSqlDatabase& db, const CentralSettings& settings, QString& error) {
    const QString station = settings.stationRole;
    const QString reader = settings.readerRole;
    for (const QString& role : {station, reader}) {
        if (!IsRoleName(role)) {
            error = QStringLiteral(
                        "role name \"%1\" (central/station_role, central/reader_role) must be "
                        "lower-case letters, digits and '_'")
                        .arg(role);
            return false;
        }
    }
    if (station == reader) {
        error = QStringLiteral("central/station_role and central/reader_role must differ");
        return false;
    }
    // Roles belong to the server, not to this database: made outside the transaction below, so
    // that two databases on one server share them.
    if (!ensureRole(db, station, error) || !ensureRole(db, reader, error)) {
        error = QStringLiteral("cannot create the roles: ") + error;
        return false;
    }
    const QString s = QLatin1Char('"') + station + QLatin1Char('"');
    const QString r = QLatin1Char('"') + reader + QLatin1Char('"');
    const QString mine = QStringLiteral("station = session_user");
    const QString ownRun = QStringLiteral(
        "EXISTS (SELECT 1 FROM runs WHERE runs.run_id = %1.run_id AND runs.station = "
        "session_user)");
    QStringList statements = {
        QStringLiteral("REVOKE ALL ON ALL TABLES IN SCHEMA public FROM PUBLIC"),
        QStringLiteral("REVOKE ALL ON ALL TABLES IN SCHEMA public FROM %1, %2").arg(s, r),
        QStringLiteral("GRANT USAGE ON SCHEMA public TO %1, %2").arg(s, r),
        QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1").arg(r),
        // The engineers' password hashes are no reader's business.
        QStringLiteral("REVOKE ALL ON engineers FROM %1").arg(r),
        QStringLiteral("GRANT SELECT ON schema_version TO %1").arg(s),
        QStringLiteral("GRANT SELECT, INSERT, UPDATE ON runs TO %1").arg(s),
        QStringLiteral("GRANT SELECT, INSERT ON phases, suspect_lines, audit TO %1").arg(s),
        // The kept yield and Pareto counts follow every write through triggers. They run with
        // the owner's rights: a station may not write the counts itself, and a unit's line-wide
        // row is recounted from every station's runs, not only from those its role can see.
        QStringLiteral(
            "ALTER FUNCTION run_changed(TEXT, TEXT, TEXT, TEXT, INTEGER, INTEGER, INTEGER) "
            "SECURITY DEFINER SET search_path = public"),
        QStringLiteral("ALTER FUNCTION runs_changed() SECURITY DEFINER SET search_path = public"),
        QStringLiteral("ALTER FUNCTION phases_changed() SECURITY DEFINER SET search_path = public"),
        QStringLiteral(
            "ALTER FUNCTION suspect_lines_changed() SECURITY DEFINER SET search_path = public"),
    };
    for (const QString& table : {QStringLiteral("runs"), QStringLiteral("phases"),
                                 QStringLiteral("suspect_lines"), QStringLiteral("audit")}) {
        const QString own = table == QLatin1String("runs") || table == QLatin1String("audit")
                                ? mine
                                : ownRun.arg(table);
        statements << QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(table);
        for (const QString& policy :
             {QStringLiteral("station_reads"), QStringLiteral("station_inserts"),
              QStringLiteral("station_updates"), QStringLiteral("reader_reads")}) {
            statements << QStringLiteral("DROP POLICY IF EXISTS %1 ON %2").arg(policy, table);
        }
        statements
            << QStringLiteral("CREATE POLICY station_reads ON %1 FOR SELECT TO %2 USING (%3)")
                   .arg(table, s, own)
            << QStringLiteral(
                   "CREATE POLICY station_inserts ON %1 FOR INSERT TO %2 WITH CHECK (%3)")
                   .arg(table, s, own)
            << QStringLiteral("CREATE POLICY reader_reads ON %1 FOR SELECT TO %2 USING (true)")
                   .arg(table, r);
    }
    statements << QStringLiteral(
                      "CREATE POLICY station_updates ON runs FOR UPDATE TO %1 USING (%2) "
                      "WITH CHECK (%2)")
                      .arg(s, mine);
    // A station runs the line's released profiles and only reads them: an administrator's
    // login releases them (tarnwick-admin line-release). The readers see them with every table.
    statements << QStringLiteral("GRANT SELECT ON profiles TO %1").arg(s);
    // The line's page reads each station's heartbeat; a station writes its own only.
    statements << QStringLiteral("GRANT SELECT, INSERT, UPDATE ON station_heartbeat TO %1").arg(s)
               << QStringLiteral("ALTER TABLE station_heartbeat ENABLE ROW LEVEL SECURITY");
    for (const QString& policy :
         {QStringLiteral("station_beats"), QStringLiteral("reader_reads")}) {
        statements << QStringLiteral("DROP POLICY IF EXISTS %1 ON station_heartbeat").arg(policy);
    }
    statements << QStringLiteral(
                      "CREATE POLICY station_beats ON station_heartbeat TO %1 "
                      "USING (%2) WITH CHECK (%2)")
                      .arg(s, mine)
               << QStringLiteral(
                      "CREATE POLICY reader_reads ON station_heartbeat FOR SELECT TO %1 USING "
                      "(true)")
                      .arg(r);
    // A final run is the record. A station changes it only to chain it again after a change it
    // recorded on its chain, and only as its own later changes do: the fixture mark (never taken
    // back), or the real verdict of a run an older program closed as ABORTED while it ran. The
    // record of why must be on the station's chain as the server holds it, linked to the record
    // before it there, and in the server's store before this change: a row the station slips in
    // within the same transaction is no record. Sending a run again unchanged is no change. The
    // owner and superusers are not stations.
    statements << QStringLiteral(
                      "CREATE OR REPLACE FUNCTION tarnwick_final_runs_stay() RETURNS trigger "
                      "LANGUAGE plpgsql AS $body$ BEGIN "
                      "IF OLD.verdict <> 'RUNNING' AND NEW IS DISTINCT FROM OLD "
                      "AND pg_has_role(session_user, '%1', 'MEMBER') "
                      "AND NOT (SELECT rolsuper FROM pg_roles WHERE rolname = session_user) THEN "
                      "IF NOT (OLD.verdict = 'ABORTED' OR (NEW.verdict = OLD.verdict "
                      "AND NEW.fixture_suspect >= OLD.fixture_suspect "
                      "AND to_jsonb(NEW) - ARRAY['fixture_suspect', 'chain_seq', 'prev_id', "
                      "'prev_hash', 'record_hash'] = to_jsonb(OLD) - ARRAY['fixture_suspect', "
                      "'chain_seq', 'prev_id', 'prev_hash', 'record_hash'])) THEN "
                      "RAISE EXCEPTION 'run % is final: a station may not change what it "
                      "recorded', OLD.run_id USING ERRCODE = 'insufficient_privilege'; "
                      "END IF; "
                      "IF NOT EXISTS (SELECT 1 FROM audit a "
                      "WHERE a.station = OLD.station AND a.kind = '%2' "
                      "AND a.detail::jsonb ->> 'run_id' = OLD.run_id "
                      "AND a.detail::jsonb ->> 'record_hash' = OLD.record_hash "
                      "AND a.chain_seq > OLD.chain_seq AND NEW.chain_seq > a.chain_seq "
                      "AND a.xmin <> pg_current_xact_id()::xid "
                      "AND (EXISTS (SELECT 1 FROM audit p WHERE p.station = a.station "
                      "AND p.chain_seq = a.chain_seq - 1 AND p.audit_id = a.prev_id "
                      "AND p.record_hash = a.prev_hash) "
                      "OR EXISTS (SELECT 1 FROM runs p WHERE p.station = a.station "
                      "AND p.chain_seq = a.chain_seq - 1 AND p.run_id = a.prev_id "
                      "AND p.record_hash = a.prev_hash))) THEN "
                      "RAISE EXCEPTION 'run % is final: a station may not change it without "
                      "the record of why on its chain', OLD.run_id "
                      "USING ERRCODE = 'insufficient_privilege'; "
                      "END IF; "
                      "END IF; RETURN NEW; END $body$")
                      .arg(station, SupersededKind)
               << QStringLiteral("DROP TRIGGER IF EXISTS final_runs_stay ON runs")
               << QStringLiteral(
                      "CREATE TRIGGER final_runs_stay BEFORE UPDATE ON runs FOR EACH ROW "
                      "EXECUTE FUNCTION tarnwick_final_runs_stay()");
    // A station's retest advice asks the line about a scanned serial: the tested runs of that one
    // serial, whichever station made them, with what the advice reads (no logs, no evidence).
    statements << QStringLiteral(
                      "CREATE OR REPLACE FUNCTION tarnwick_serial_past(p_serial TEXT) "
                      "RETURNS TABLE (run_id TEXT, station TEXT, verdict TEXT, started_at TEXT, "
                      "ended_at TEXT, attempt INTEGER, engineering INTEGER, "
                      "fixture_suspect INTEGER) "
                      "LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public AS $body$ "
                      "SELECT r.run_id, r.station, r.verdict, r.started_at::text, r.ended_at, "
                      "r.attempt, r.engineering, r.fixture_suspect FROM runs r "
                      "WHERE r.serial = p_serial AND p_serial <> '' "
                      "AND r.verdict IN ('PASS', 'FAIL') $body$")
               << QStringLiteral("REVOKE ALL ON FUNCTION tarnwick_serial_past(TEXT) FROM PUBLIC")
               << QStringLiteral("GRANT EXECUTE ON FUNCTION tarnwick_serial_past(TEXT) TO %1, %2")
                      .arg(s, r);
    if (!db.transaction()) {
        error = db.lastError().text().simplified();
        return false;
    }
    for (const QString& statement : std::as_const(statements)) {
        if (!exec(db, statement, error)) {
            error = QStringLiteral("cannot grant the roles: ") + error;
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        error = db.lastError().text().simplified();
        db.rollback();
        return false;
    }
    return true;
}

bool GrantReaderLogin(QSqlDatabase& db, const CentralSettings& settings, const QString& login,
                      QString& error) {
    if (!IsRoleName(login)) {
        error = QStringLiteral("line/user \"%1\" must be lower-case letters, digits and '_'")
                    .arg(login);
        return false;
    }
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "SELECT rolcanlogin, rolsuper, rolname = session_user FROM pg_roles WHERE rolname = ?"));
    query.addBindValue(login);
    if (!query.exec()) {
        error = query.lastError().text().simplified();
        return false;
    }
    if (!query.next()) {
        error = QStringLiteral(
                    "line/user %1 is no role on the server: create it as a login with a "
                    "password of its own, then run central migrate again")
                    .arg(login);
        return false;
    }
    if (!query.value(0).toBool() || query.value(1).toBool() || query.value(2).toBool()) {
        error = QStringLiteral(
                    "line/user %1 must be a login of its own, not a superuser nor the store's "
                    "owner: the line's page only reads")
                    .arg(login);
        return false;
    }
    // Both names passed IsRoleName: quoted, each is that role and nothing more.
    return exec(db, QStringLiteral("GRANT \"%1\" TO \"%2\"").arg(settings.readerRole, login),
                error);
}
