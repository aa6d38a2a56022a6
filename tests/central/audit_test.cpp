// The line's store as a record that shows tampering and gives each station no more than it needs:
// the chain checked on the server, the stations' role refused by the real server, TLS with the
// server's name checked.
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QUuid>
#include <functional>

#include "central/central_command.h"
#include "central/line_profiles.h"
#include "central/run_transfer.h"
#include "central/serial_past.h"
#include "central_fixture.h"
#include "local_store.h"
#include "profiles/profile_store.h"
#include "profiles/test_profile.h"
#include "results/audit_chain.h"
#include "results/audit_trail.h"
#include "results/schema.h"

namespace {

// Exercises the line's PostgreSQL store from both sides. Runs and audit records are made and
// chained in a local SQLite store, sent over a database connection, and then judged by the verify
// command or by what the server lets a login do. One fixture supplies the command runner and the
// sending; the one built on it adds a login that is a member of the stations' role, so the same
// sending can run as owner or as station. The order is the same in most tests: fill the local
// store, send, change something, then look again through the owner's connection or verify. The
// last test gives the server a certificate and connects under two names.
struct CommandResult {
    int status;
    QString out;
    QString err;
};

// Helpers shared by the tests. Those that use ASSERT return void, and a failed ASSERT leaves only
// the helper, so a caller that must stop as well wraps the call in ASSERT_NO_FATAL_FAILURE.
class AuditTest : public CentralTest {
  protected:
    // Runs a central command in this process, with settings rebuilt from nothing on every call, so
    // that one call's `edit` can't leak into the next. `edit` runs after the defaults are set and
    // can therefore replace any of them, such as the database name or a role name. The status and
    // both output texts come back together for the caller to check.
    CommandResult Command(const QStringList& args,
                          const std::function<void(QSettings&)>& edit = {}) {
        QSettings settings(dir_.filePath(QStringLiteral("station.ini")), QSettings::IniFormat);
        settings.clear();
        settings.setValue(QStringLiteral("central/host"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("central/port"), server_.port());
        settings.setValue(QStringLiteral("central/database"), database_);
        settings.setValue(QStringLiteral("central/user"), QStringLiteral("tarnwick"));
        settings.setValue(QStringLiteral("central/sslmode"), QStringLiteral("disable"));
        if (edit) {
            edit(settings);
        }
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        const int status = CentralCommand(args, settings, outStream, errStream);
        return {status, out, err};
    }

    // `count` finished runs of `station` in a local store, chained, and an audit record; all sent
    // to the line's store over `central`.
    void SendChained(LocalStore& store, const QString& station, int count, QSqlDatabase central,
                     QStringList& runIds) {
        // Every third run fails, starting with the first: with a count of 12, runs 0, 3, 6 and 9
        // are FAIL and the others PASS. Tests rely on this when they pick a run by its index,
        // since setting PASS on run 3 is a real change and on run 4 it would not be.
        QSqlDatabase local = store.db();
        for (int i = 0; i < count; ++i) {
            const RunSpec run =
                MakeRun(station, i, i % 3 == 0 ? QStringLiteral("FAIL") : QStringLiteral("PASS"),
                        QStringLiteral("SN%1").arg(i));
            ASSERT_TRUE(store.AddRun(run)) << store.error().toStdString();
            runIds << run.runId;
        }
        {
            // The trail works on the store's path, not on the connection held here; the inner
            // block ends its life before the records are read for sending. The record is appended
            // after the runs, so it is the newest link: `count` runs give count + 1 records.
            AuditTrail trail(store.path(), station);
            QString error;
            ASSERT_TRUE(trail.Append(QStringLiteral("profile.released"), QStringLiteral("ada"),
                                     {{QStringLiteral("reason"), QStringLiteral("new cable")}},
                                     &error))
                << error.toStdString();
        }
        ASSERT_NO_FATAL_FAILURE(SendPending(local, central));
    }

    // Audit records go before runs, because the server takes a change to a final run only when the
    // superseded record for it is already there. Each item is marked as forwarded only after its
    // send succeeded, so a failure leaves it pending. One call handles at most 1000 of each kind,
    // far above what these tests create.
    static void SendPending(QSqlDatabase& local, QSqlDatabase central) {
        QString error;
        QStringList auditIds;
        ASSERT_TRUE(PendingAuditRecords(local, 1000, auditIds, error)) << error.toStdString();
        // Each record is sent on its own, in the order PendingAuditRecords lists them; the first
        // failure ends the whole helper, so no run is sent after an audit record that failed.
        for (const QString& id : auditIds) {
            ASSERT_TRUE(SendAuditRecord(local, central, id, error)) << error.toStdString();
            ASSERT_TRUE(MarkAuditForwarded(local, id, error));
        }
        QStringList runIds;
        ASSERT_TRUE(PendingRuns(local, 1000, runIds, error)) << error.toStdString();
        for (const QString& id : runIds) {
            ASSERT_TRUE(SendRun(local, central, id, error)) << error.toStdString();
            ASSERT_TRUE(MarkForwarded(local, id, error));
        }
    }

    // Executes one statement that must succeed, and shows the statement with the server's error if
    // it does not. Values are placed in the text by the caller. Statements that are expected to be
    // refused use a QSqlQuery directly instead.
    void Exec(QSqlDatabase db, const QString& statement) {
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(statement))
            << statement.toStdString() << ": " << query.lastError().text().toStdString();
    }
};

// Two edits made directly on the server, one in a run's own row and one in a phase of another run,
// must each be reported against the run they belong to, while the station's local copy stays
// intact.
TEST_F(AuditTest, VerifyOnTheServerFindsARowChangedThere) {
    LocalStore store(dir_.filePath(QStringLiteral("local.sqlite")));
    ASSERT_TRUE(store.error().isEmpty()) << store.error().toStdString();
    QStringList runIds;
    ASSERT_NO_FATAL_FAILURE(SendChained(store, QStringLiteral("st-a"), 12, central(), runIds));

    // The chain the station made, hashed by SQLite, holds on PostgreSQL.
    CommandResult verify = Command({QStringLiteral("verify")});
    EXPECT_EQ(verify.status, 0) << verify.out.toStdString() << verify.err.toStdString();
    // 13 is the 12 runs plus the one audit record that SendChained appends. With nothing to
    // report, the summary is the first line of the output.
    EXPECT_TRUE(verify.out.startsWith(QStringLiteral("13 records on 1 chain(s), 0 edited")))
        << verify.out.toStdString();

    // Run 3 was sent as FAIL, so this really alters the hashed content.
    Exec(central(),
         QStringLiteral("UPDATE runs SET verdict = 'PASS' WHERE run_id = '%1'").arg(runIds[3]));
    // Run 7 keeps its own row and loses only the evidence of one phase. That it is still reported
    // as an edited run shows that a run's hash covers its phases too.
    Exec(central(), QStringLiteral("UPDATE phases SET evidence = '{}' WHERE run_id = '%1' AND "
                                   "seq = 1")
                        .arg(runIds[7]));
    verify = Command({QStringLiteral("verify")});
    EXPECT_EQ(verify.status, ChainBroken);
    const QStringList lines = verify.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Two findings and the summary. The changed verdict brings no line about kept figures, as the
    // counts follow a write to the runs table even when the owner makes it.
    ASSERT_EQ(lines.size(), 3) << verify.out.toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("edited: run ") + runIds[3]).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("edited: run ") + runIds[7]).size(), 1);
    // The station's own store still holds the record as it was.
    QSqlDatabase local = store.db();
    // VerifyChain is called directly on the SQLite store: the edits were made on the server and
    // nothing carries them back.
    ChainReport report;
    QString error;
    ASSERT_TRUE(VerifyChain(local, report, error));
    EXPECT_TRUE(report.Findings.empty());
}

// What an owner's edit of the line's store changes beside the chain is named by verify there too:
// the kept figures, a link number far past the chain's end, a release slipped into the profiles.
TEST_F(AuditTest, TampersOnTheLinesStoreBesideTheChainAreNamed) {
    // This profile agrees with itself: its content hash is computed from the very content that is
    // inserted, so comparing the two finds nothing. What gives it away is that no release of
    // version 9 was ever recorded on a chain.
    TestProfile slipped = DefaultProfile(0x800F);
    slipped.Tests = {};
    slipped.Version = 9;
    // `what` labels a failure, `tamper` makes the edit over the owner's connection, and `named` is
    // the text that verify must print for it.
    const struct {
        const char* what;
        std::function<void(QSqlDatabase)> tamper;
        const char* named;
    } cases[] = {
        {"kept figures edited",
         [this](QSqlDatabase db) { Exec(db, QStringLiteral("UPDATE run_counts SET n = n + 5")); },
         "kept figures: "},
        {"a link number far past the end",
         [this](QSqlDatabase db) {
             // The chain ends at link 7, six runs and one audit record, so links 8 to
             // 3999999999999999999 are absent: 4000000000000000000 - 8 = 3999999999999999992. The
             // number still fits a signed 64-bit integer, and verify has to count the gap without
             // stepping through it.
             Exec(db, QStringLiteral(
                          "INSERT INTO audit (audit_id, station, recorded_at, kind, actor, detail, "
                          "chain_seq, prev_id, prev_hash, record_hash) VALUES ('far', 'st-a', "
                          "'2026-12-16T08:00:00.000Z', 'x', 'x', '{}', 4000000000000000000, '', "
                          "'', '')"));
         },
         "deleted: 3999999999999999992 records"},
        {"a release slipped in with its own hash",
         [&slipped](QSqlDatabase db) {
             // Prepared and bound, unlike the other tampers, because the canonical JSON and its
             // hash must arrive exactly as computed; the hash would otherwise no longer match the
             // content.
             QSqlQuery insert(db);
             insert.prepare(QStringLiteral(
                 "INSERT INTO profiles (product_code, version, name, content, content_hash, "
                 "released_by, released_at, reason) VALUES (?, ?, ?, ?, ?, 'x', "
                 "'2026-12-16T08:00:00.000Z', 'x')"));
             insert.addBindValue(static_cast<qlonglong>(slipped.ProductCode));
             insert.addBindValue(slipped.Version);
             insert.addBindValue(slipped.Name);
             insert.addBindValue(QString::fromUtf8(CanonicalJson(slipped)));
             insert.addBindValue(ContentHash(slipped));
             ASSERT_TRUE(insert.exec()) << insert.lastError().text().toStdString();
         },
         "profile: 0x800F version 9"},
    };
    // Numbers the databases _t0, _t1 and _t2. Each case gets its own, so that the findings of one
    // tamper can't satisfy the check of the next.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString database = database_ + QStringLiteral("_t%1").arg(n++);
        const QString name = QStringLiteral("tamper-") + database;
        QString error;
        ASSERT_TRUE(server_.CreateDatabase(database, error)) << error.toStdString();
        ASSERT_TRUE(OpenCentralDatabase(server_.Settings(database), name, error))
            << error.toStdString();
        {
            // The handle lives in this block because Qt wants no QSqlDatabase copy left when
            // removeDatabase is called on the connection's name.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            // The database was created a moment ago and needs its tables before anything can be
            // sent to it.
            ASSERT_TRUE(MigrateSchema(db, error)) << error.toStdString();
            LocalStore store(dir_.filePath(database + QStringLiteral(".sqlite")));
            ASSERT_TRUE(store.error().isEmpty()) << store.error().toStdString();
            QStringList runIds;
            ASSERT_NO_FATAL_FAILURE(SendChained(store, QStringLiteral("st-a"), 6, db, runIds));
            // Points the command at this case's database; without it, verify would read the
            // fixture's own database and miss the tamper.
            const auto onThis = [&database](QSettings& settings) {
                settings.setValue(QStringLiteral("central/database"), database);
            };
            // Verify must find the store intact first, so the finding after the tamper can come
            // only from the tamper.
            CommandResult verify = Command({QStringLiteral("verify")}, onThis);
            ASSERT_EQ(verify.status, 0) << verify.out.toStdString() << verify.err.toStdString();
            ASSERT_NO_FATAL_FAILURE(c.tamper(db));
            verify = Command({QStringLiteral("verify")}, onThis);
            EXPECT_EQ(verify.status, ChainBroken) << verify.out.toStdString();
            EXPECT_TRUE(verify.out.contains(QLatin1String(c.named))) << verify.out.toStdString();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
}

// The stations' role as the real server enforces it.
class RoleTest : public AuditTest {
  protected:
    // Migrate runs before the login is created, since CREATE ROLE with IN ROLE fails unless
    // tarnwick_station exists already.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AuditTest::SetUp());
        const CommandResult migrate = Command({QStringLiteral("migrate")});
        ASSERT_EQ(migrate.status, 0) << migrate.err.toStdString();
        // A station logs in as a role named as the station, member of the stations' role.
        station_ =
            QStringLiteral("st_") + QUuid::createUuid().toString(QUuid::Id128).left(12).toLower();
        // Hexadecimal digits only, so the password can stand in the quoted literal below without
        // escaping. The role name is random as well, because PostgreSQL roles belong to the whole
        // server, not to one database, and is lower-case because an unquoted name is folded to
        // lower case, which would otherwise differ from the station's name.
        password_ = QUuid::createUuid().toString(QUuid::Id128);
        Exec(central(),
             QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE tarnwick_station")
                 .arg(station_, password_));
        // The role's name also serves as the connection's name, which keeps this connection apart
        // from the owner's.
        stationDb_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), station_);
        stationDb_.setHostName(QStringLiteral("127.0.0.1"));
        stationDb_.setPort(server_.port());
        stationDb_.setDatabaseName(database_);
        stationDb_.setUserName(station_);
        stationDb_.setPassword(password_);
        stationDb_.setConnectOptions(QStringLiteral("sslmode=disable"));
        ASSERT_TRUE(stationDb_.open()) << stationDb_.lastError().text().toStdString();
    }
    // The order matters. The member handle is emptied before removeDatabase, or Qt would still
    // count the connection as in use. DROP OWNED comes before DROP ROLE, since PostgreSQL won't
    // drop a role that still holds privileges. Both need the owner's connection, so the base class
    // is torn down last. Their results are not checked: GoogleTest also calls this after a SetUp
    // that failed halfway, when the role may not exist.
    void TearDown() override {
        stationDb_.close();
        stationDb_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(station_);
        QSqlQuery(central()).exec(QStringLiteral("DROP OWNED BY %1").arg(station_));
        QSqlQuery(central()).exec(QStringLiteral("DROP ROLE %1").arg(station_));
        AuditTest::TearDown();
    }

    // One value in three uses: the login role, the station written in the runs, and the Qt
    // connection's name. The first two must be equal for the server to take a row as the station's
    // own.
    QString station_;
    QString password_;
    QSqlDatabase stationDb_;
};

// Row visibility and the question about a serial are tested together: the login sees none of the
// other stations' rows when it reads the table, yet gets a short history of one serial through
// SerialRunsElsewhere.
TEST_F(RoleTest, AStationsLoginAsksTheLineAboutAScannedSerial) {
    // Runs of one serial at two other stations and at this one, and another serial's run.
    LocalStore store(dir_.filePath(QStringLiteral("others.sqlite")));
    ASSERT_TRUE(store.error().isEmpty()) << store.error().toStdString();
    const struct {
        QString station;
        const char* verdict;
        const char* serial;
        int n;
    } runs[] = {{QStringLiteral("st-x"), "FAIL", "SN9", 0},
                {QStringLiteral("st-y"), "PASS", "SN9", 1},
                {QStringLiteral("st-y"), "REFUSED", "SN9", 2},
                {station_, "FAIL", "SN9", 3},
                {QStringLiteral("st-x"), "PASS", "SN8", 4}};
    // The owner's connection sends these, because a station's login may not insert another
    // station's run.
    for (const auto& r : runs) {
        RunSpec run =
            MakeRun(r.station, r.n, QString::fromLatin1(r.verdict), QString::fromLatin1(r.serial));
        ASSERT_TRUE(store.AddRun(run)) << store.error().toStdString();
        QSqlDatabase local = store.db();
        QSqlDatabase owner = central();
        QString error;
        ASSERT_TRUE(SendRun(local, owner, run.runId, error)) << error.toStdString();
    }
    // The station reads no other station's rows, but the serial's tested runs elsewhere it may.
    QSqlQuery rows(stationDb_);
    // The query succeeds and counts 0: other stations' rows are hidden from the login, not refused
    // with an error.
    ASSERT_TRUE(
        rows.exec(QStringLiteral("SELECT COUNT(*) FROM runs WHERE station <> '%1'").arg(station_)));
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.value(0).toInt(), 0);
    std::vector<RunSummary> elsewhere;
    QString error;
    ASSERT_TRUE(SerialRunsElsewhere(stationDb_, QStringLiteral("SN9"), station_, elsewhere, error))
        << error.toStdString();
    // Two of the five runs remain, the newer first. The refused run tested nothing, run 3 is the
    // asking station's own, and run 4 has another serial.
    ASSERT_EQ(elsewhere.size(), 2u);
    EXPECT_EQ(elsewhere[0].Station, QStringLiteral("st-y"));
    EXPECT_EQ(elsewhere[0].Verdict, QStringLiteral("PASS"));
    EXPECT_EQ(elsewhere[1].Station, QStringLiteral("st-x"));
    EXPECT_EQ(elsewhere[1].Verdict, QStringLiteral("FAIL"));
    // An empty serial is no error. `elsewhere` still holds two entries from the call before, so
    // this also shows that the list is cleared.
    ASSERT_TRUE(SerialRunsElsewhere(stationDb_, QString(), station_, elsewhere, error));
    EXPECT_TRUE(elsewhere.empty());
}

// The same release is tried twice, first with the station's login and then with the owner's, so
// the login is what decides the outcome.
TEST_F(RoleTest, AStationsLoginReleasesNothingForTheLine) {
    TestProfile next = DefaultProfile(0x800F);
    next.Tests = {1, 0};
    TestProfile released;
    QString error;
    // The refusal must come back as false with a message about the station's role, and it must
    // leave nothing behind: the owner's release below still gets version 2.
    EXPECT_FALSE(ReleaseForLine(stationDb_, QStringLiteral("tarnwick_station"), next,
                                QStringLiteral("ada"), QStringLiteral("why"), released, error));
    EXPECT_TRUE(error.contains(QStringLiteral("station"))) << error.toStdString();
    // The administrator's login releases it, with its audit record on the line's chain.
    QSqlDatabase owner = central();
    ASSERT_TRUE(ReleaseForLine(owner, QStringLiteral("tarnwick_station"), next,
                               QStringLiteral("ada"), QStringLiteral("why"), released, error))
        << error.toStdString();
    EXPECT_EQ(released.Version, 2);  // after the built-in default, version 1
    std::vector<TestProfile> seen;
    // Read through the station's login, which may see released profiles though it can't write
    // them. The list has one entry, so the built-in default takes up a version number without
    // being listed.
    ASSERT_TRUE(ProfileStore(stationDb_).All(seen, error)) << error.toStdString();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(ContentHash(seen.front()), ContentHash(released));
}

// The record of why a final run changed must be on the station's chain as the server held it
// before the change, and a station's own later changes touch only the fixture mark: a record the
// station slips in itself vouches for nothing else.
TEST_F(RoleTest, AStationCannotVouchForAChangeOfAFinalRunItself) {
    LocalStore store(dir_.filePath(QStringLiteral("local.sqlite")));
    ASSERT_TRUE(store.error().isEmpty());
    QStringList runIds;
    ASSERT_NO_FATAL_FAILURE(SendChained(store, station_, 3, stationDb_, runIds));
    const QString failed = runIds[0];  // run 0 failed
    QSqlQuery run(stationDb_);
    // The link and hash that the server holds for the run now. The forged record has to quote
    // both, or it could be refused merely for describing another state of the run.
    ASSERT_TRUE(run.exec(QStringLiteral("SELECT chain_seq, record_hash FROM runs WHERE run_id = "
                                        "'%1'")
                             .arg(failed)));
    ASSERT_TRUE(run.next());
    const qlonglong seq = run.value(0).toLongLong();
    const QString hash = run.value(1).toString();
    QSqlQuery top(stationDb_);
    // Runs and audit records share one chain, so its newest link is the highest chain_seq over
    // both tables. Here that is link 4, after three runs and one audit record; the forged record
    // then takes 5, and the run's changed row claims 6.
    ASSERT_TRUE(top.exec(QStringLiteral(
        "SELECT id, seq, hash FROM (SELECT run_id AS id, chain_seq AS seq, record_hash AS hash "
        "FROM runs WHERE chain_seq IS NOT NULL UNION ALL SELECT audit_id, chain_seq, record_hash "
        "FROM audit) t ORDER BY seq DESC LIMIT 1")));
    ASSERT_TRUE(top.next());
    const QString topId = top.value(0).toString();
    const qlonglong topSeq = top.value(1).toLongLong();
    const QString topHash = top.value(2).toString();
    // A superseded record, linked to the station's newest record on the server.
    const QString forged =
        QStringLiteral(
            "INSERT INTO audit (audit_id, station, recorded_at, kind, actor, detail, chain_seq, "
            "prev_id, prev_hash, record_hash) VALUES ('%1', '%2', '2026-12-16T08:00:00.000Z', "
            "'%3', 'x', '{\"run_id\": \"%4\", \"record_hash\": \"%5\", \"chain_seq\": %6}', "
            "%7, '%8', '%9', 'forged')")
            .arg(QUuid::createUuid().toString(QUuid::WithoutBraces), station_, SupersededKind,
                 failed, hash)
            .arg(seq)
            .arg(topSeq + 1)
            .arg(topId, topHash);
    // The run moves to topSeq + 2 because the forged record takes topSeq + 1. As in the statement
    // above, each arg call fills the lowest-numbered places still open, so the calls must stay in
    // this order.
    const QString marked = QStringLiteral(
                               "UPDATE runs SET fixture_suspect = 1, chain_seq = %1 WHERE run_id = "
                               "'%2'")
                               .arg(topSeq + 2)
                               .arg(failed);
    // Slipped in with the change, in one transaction: refused.
    ASSERT_TRUE(stationDb_.transaction());
    // The insert itself is allowed, as a station may add to its own chain. What must fail is the
    // update that leans on it.
    ASSERT_NO_FATAL_FAILURE(Exec(stationDb_, forged));
    QSqlQuery together(stationDb_);
    EXPECT_FALSE(together.exec(marked));
    // PostgreSQL accepts no further statement in a transaction after an error, so the rollback is
    // needed before going on. It also removes the forged row, which lets the same statement, with
    // the same audit_id, be inserted again below.
    stationDb_.rollback();
    // Written before it: it vouches for a fixture mark, as the station's own change, but never for
    // a verdict.
    ASSERT_NO_FATAL_FAILURE(Exec(stationDb_, forged));
    // The superseded record is committed by now and the link number is the one that would follow
    // it, so what is left to refuse is the column being changed.
    QSqlQuery verdict(stationDb_);
    EXPECT_FALSE(verdict.exec(QStringLiteral("UPDATE runs SET verdict = 'PASS', chain_seq = %1 "
                                             "WHERE run_id = '%2'")
                                  .arg(topSeq + 2)
                                  .arg(failed)));
    // Read over the owner's connection, to see the stored row and not the station's view of it.
    QSqlQuery count(central());
    ASSERT_TRUE(
        count.exec(QStringLiteral("SELECT verdict FROM runs WHERE run_id = '%1'").arg(failed)));
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.value(0).toString(), QStringLiteral("FAIL"));
}

// Covers the stations' rights as a table of statements, then shows that a station's regular work
// still passes under the same login, including a late change to a run that was already sent.
TEST_F(RoleTest, AStationWritesItsOwnRecordAndNothingElse) {
    LocalStore store(dir_.filePath(QStringLiteral("local.sqlite")));
    ASSERT_TRUE(store.error().isEmpty());
    QStringList runIds;
    // The forwarder's work, under the station's own login: runs, phases, suspect lines, audit.
    ASSERT_NO_FATAL_FAILURE(SendChained(store, station_, 4, stationDb_, runIds));
    // Another station's run, written by the owner.
    LocalStore other(dir_.filePath(QStringLiteral("other.sqlite")));
    QStringList otherIds;
    ASSERT_NO_FATAL_FAILURE(SendChained(other, QStringLiteral("st_other"), 1, central(), otherIds));
    // A run of this station still in progress on the server (as an older program sent it).
    Exec(central(), QStringLiteral("INSERT INTO runs (run_id, station, program_version, "
                                   "device_library, started_at, run_kind, planned_tests, "
                                   "clock_step, serial, ref_identified, verdict, reason, "
                                   "locked_up, result_log, detail_log, diagnosis) VALUES "
                                   "('running', '%1', '1', 'lib', '2026-12-16T07:00:00.000Z', "
                                   "'full', '0', 1, 'SN', 1, 'RUNNING', '', 0, '', '', '[]')")
                        .arg(station_));

    // `Refused` means that the server answers with an error. A statement that runs but touches no
    // rows counts as allowed here, which is why the hidden rows are checked separately below.
    struct Case {
        const char* What;
        QString Statement;
        bool Refused;
    };
    // The first run failed, so turning it to PASS would be a real change. Product code 32783 is
    // 0x800F. The two allowed entries matter as much as the refused ones: they show that the login
    // can still read profiles and finish a run that is in progress.
    const Case cases[] = {
        {"update a final run of its own",
         QStringLiteral("UPDATE runs SET verdict = 'PASS' WHERE run_id = '%1'").arg(runIds[0]),
         true},
        {"delete a run of its own",
         QStringLiteral("DELETE FROM runs WHERE run_id = '%1'").arg(runIds[1]), true},
        {"delete its phases", QStringLiteral("DELETE FROM phases"), true},
        {"change its audit record", QStringLiteral("UPDATE audit SET actor = 'x'"), true},
        {"delete its audit record", QStringLiteral("DELETE FROM audit"), true},
        {"insert a run of another station",
         QStringLiteral("INSERT INTO runs (run_id, station, program_version, device_library, "
                        "started_at, run_kind, planned_tests, clock_step, serial, "
                        "ref_identified, verdict, reason, locked_up, result_log, detail_log, "
                        "diagnosis) VALUES ('forged', 'st_other', '1', 'lib', "
                        "'2026-12-16T07:00:00.000Z', 'full', '0', 1, 'SN', 1, 'PASS', '', 0, "
                        "'', '', '[]')"),
         true},
        {"write the schema's version", QStringLiteral("DELETE FROM schema_version"), true},
        {"release a profile",
         QStringLiteral("INSERT INTO profiles (product_code, version, name, content, "
                        "content_hash, released_by, released_at, reason) VALUES (32783, 9, 'x', "
                        "'{}', '', 'x', '2026-12-16T07:00:00.000Z', 'x')"),
         true},
        {"change a profile", QStringLiteral("UPDATE profiles SET name = 'x'"), true},
        {"delete a profile", QStringLiteral("DELETE FROM profiles"), true},
        {"read the line's profiles", QStringLiteral("SELECT * FROM profiles"), false},
        {"change the kept counts through their function",
         QStringLiteral("SELECT run_changed('x', 'st_other', 'SN', 'PASS', 0, 0, 1000)"), true},
        {"update its run still in progress",
         QStringLiteral("UPDATE runs SET result_log = 'Basic Config: PASS' WHERE run_id = "
                        "'running'"),
         false},
    };
    // Each statement runs outside a transaction, so an error in one doesn't make the server reject
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        QSqlQuery query(stationDb_);
        const bool ran = query.exec(c.Statement);
        EXPECT_EQ(ran, !c.Refused) << query.lastError().text().toStdString();
    }
    // Another station's rows are out of sight: an update of them changes nothing.
    QSqlQuery hidden(stationDb_);
    // The statement succeeds because the row is invisible to this login; only the affected row
    // count shows that nothing was changed.
    ASSERT_TRUE(hidden.exec(
        QStringLiteral("UPDATE runs SET verdict = 'FAIL' WHERE run_id = '%1'").arg(otherIds[0])));
    EXPECT_EQ(hidden.numRowsAffected(), 0);
    QSqlQuery count(central());
    ASSERT_TRUE(count.exec(QStringLiteral("SELECT COUNT(*) FROM runs WHERE verdict = 'PASS' AND "
                                          "run_id = '%1'")
                               .arg(runIds[0])));
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.value(0).toInt(), 0);  // run 0 failed and still does

    // A change the station recorded on its chain (a fixture mark after the run was sent) is
    // taken: the note of the old link first, then the run chained again.
    QSqlDatabase local = store.db();
    Exec(local,
         QStringLiteral("UPDATE runs SET fixture_suspect = 1 WHERE run_id = '%1'").arg(runIds[0]));
    // The local edit alone would leave a row that no longer matches its hash. ChainRun gives the
    // run a new link and leaves the superseded note that SendPending must deliver ahead of it.
    ASSERT_EQ(ChainRun(local, runIds[0]).type(), QSqlError::NoError);
    // Every run goes again, as after a mark that was lost: the unchanged ones change nothing.
    Exec(local, QStringLiteral("DELETE FROM forwarded"));
    ASSERT_NO_FATAL_FAILURE(SendPending(local, stationDb_));
    // Verify runs as the owner and sees every station. The run still in progress has no link on
    // any chain, and the store must count as intact all the same.
    const CommandResult verify = Command({QStringLiteral("verify")});
    EXPECT_EQ(verify.status, 0) << verify.out.toStdString();
    EXPECT_TRUE(verify.out.contains(QStringLiteral("1 superseded"))) << verify.out.toStdString();

    // The kept counts followed the station's writes, whose triggers it may not write itself.
    QSqlQuery kept(central());
    // Six runs on the server: four from this station, one from the other and the one in progress.
    // COALESCE turns the sum of an empty table into 0, so missing counts show up as a difference
    // and not as a null.
    ASSERT_TRUE(
        kept.exec(QStringLiteral("SELECT (SELECT COALESCE(SUM(n), 0) FROM run_counts), "
                                 "(SELECT COUNT(*) FROM runs)")));
    ASSERT_TRUE(kept.next());
    EXPECT_EQ(kept.value(0).toLongLong(), kept.value(1).toLongLong());
}

// Adds the reader role to the station's login. The connection is already open and needs no new
// login, as PostgreSQL applies a granted membership to later statements. Runs can then be read,
// but the password_hash column must stay refused.
TEST_F(RoleTest, AReaderSeesTheRecordButNoPasswordHash) {
    Exec(central(), QStringLiteral("GRANT tarnwick_reader TO %1").arg(station_));
    QSqlQuery runs(stationDb_);
    EXPECT_TRUE(runs.exec(QStringLiteral("SELECT COUNT(*) FROM runs")))
        << runs.lastError().text().toStdString();
    QSqlQuery hashes(stationDb_);
    EXPECT_FALSE(hashes.exec(QStringLiteral("SELECT password_hash FROM engineers")));
}

// One name for each way to break the rule: a quote that would end the identifier and let SQL
// follow, an upper-case letter, an empty name, and a leading digit.
TEST_F(AuditTest, RoleNamesFromTheSettingsAreIdentifiersOnly) {
    for (const char* name : {"tarnwick_station\" LOGIN SUPERUSER --", "Station", "", "1st"}) {
        SCOPED_TRACE(name);
        const CommandResult migrate =
            Command({QStringLiteral("migrate")}, [name](QSettings& settings) {
                settings.setValue(QStringLiteral("central/station_role"), QString::fromUtf8(name));
            });
        // Refused with status 1 and a message about the form of the name, so a failure for some
        // other reason, such as no connection, doesn't pass for a refusal.
        EXPECT_EQ(migrate.status, 1);
        EXPECT_TRUE(migrate.err.contains(QStringLiteral("must be lower-case letters")))
            << migrate.err.toStdString();
        QSqlQuery query(central());
        // Looks in the server's own list of roles, to show that the name was turned down before
        // any role was made from it.
        ASSERT_TRUE(
            query.exec(QStringLiteral("SELECT COUNT(*) FROM pg_roles WHERE rolname LIKE "
                                      "'%LOGIN SUPERUSER%' OR rolname = 'Station'")));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toInt(), 0);
    }
}

TEST_F(AuditTest, TlsWithVerifyFullChecksTheServersName) {
    // A test CA, and a server certificate it signed for "localhost" only.
    const QString ca = dir_.filePath(QStringLiteral("ca"));
    const QString server = dir_.filePath(QStringLiteral("server"));
    // Runs one openssl command and waits up to two minutes. Error output is merged into the normal
    // output so that a failure shows openssl's own message; the returned bool lets the caller's
    // ASSERT stop the test.
    const auto openssl = [](const QStringList& args) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"), args);
        const bool done = process.waitForFinished(120000) && process.exitCode() == 0;
        if (!done) {
            ADD_FAILURE() << process.readAll().toStdString();
        }
        return done;
    };
    // With -x509, req writes a self-signed certificate directly, and this one acts as the CA.
    // -nodes leaves the key without a passphrase, so nothing waits for input.
    ASSERT_TRUE(openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=Tarnwick test CA"), QStringLiteral("-keyout"),
                         ca + QStringLiteral(".key"), QStringLiteral("-out"),
                         ca + QStringLiteral(".crt")}));
    // Without -x509, the same command writes only a signing request, which the CA signs below.
    ASSERT_TRUE(
        openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                 QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                 QStringLiteral("-keyout"), server + QStringLiteral(".key"), QStringLiteral("-out"),
                 server + QStringLiteral(".csr")}));
    // The host name goes in as a subjectAltName, passed to the signing step in a file. The file is
    // closed first so that its content is on disk when openssl reads it.
    QFile extensions(dir_.filePath(QStringLiteral("san.ext")));
    ASSERT_TRUE(extensions.open(QIODevice::WriteOnly));
    extensions.write("subjectAltName=DNS:localhost\n");
    extensions.close();
    // Signs the request with the CA's key. -CAcreateserial makes the serial number file that a new
    // CA doesn't have yet.
    ASSERT_TRUE(openssl(
        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
         server + QStringLiteral(".csr"), QStringLiteral("-CA"), ca + QStringLiteral(".crt"),
         QStringLiteral("-CAkey"), ca + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
         extensions.fileName(), QStringLiteral("-out"), server + QStringLiteral(".crt")}));
    {
        // Passes the certificate and its key to the script that controls the test server. The test
        // goes on only once the script has ended with exit code 0; its output appears in the
        // test's own.
        QProcess script;
        script.setProcessChannelMode(QProcess::ForwardedChannels);
        script.start(QStringLiteral("bash"),
                     {QStringLiteral(TARNWICK_PG_SERVER), QStringLiteral("tls"),
                      QStringLiteral(TARNWICK_PG_STATE), server + QStringLiteral(".crt"),
                      server + QStringLiteral(".key")});
        ASSERT_TRUE(script.waitForFinished(120000) && script.exitCode() == 0);
    }

    // The password under both names the test connects by, in a password file of the test's own.
    const QByteArray fixturePassFile = qgetenv("PGPASSFILE");
    QFile passFile(dir_.filePath(QStringLiteral("pgpass")));
    ASSERT_TRUE(passFile.open(QIODevice::WriteOnly));
    for (const char* host : {"localhost", "127.0.0.1"}) {
        // The libpq format is host:port:database:user:password, and the star matches any database.
        // With port 5432, a line would begin localhost:5432:*:tarnwick.
        passFile.write(QStringLiteral("%1:%2:*:tarnwick:%3\n")
                           .arg(QString::fromLatin1(host))
                           .arg(server_.port())
                           .arg(server_.password())
                           .toUtf8());
    }
    passFile.close();
    // On Unix, libpq ignores a password file that group or others can read, and the connection
    // would then fail for lack of a password and not because of the name.
    passFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qputenv("PGPASSFILE", passFile.fileName().toLocal8Bit());
    // Restores the variable in its destructor, so it happens on every way out, including the early
    // return of a failed ASSERT. The environment belongs to the whole process and would otherwise
    // affect later tests.
    struct Restore {
        QByteArray value;
        ~Restore() { qputenv("PGPASSFILE", value); }
    } restore{fixturePassFile};

    struct Case {
        const char* What;
        QString Host;
        bool Connects;
    };
    // Both names reach the same server with the same certificate, so only the comparison of names
    // can make the outcomes differ.
    const Case cases[] = {
        {"the name in the certificate", QStringLiteral("localhost"), true},
        {"the same server by another name", QStringLiteral("127.0.0.1"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CentralSettings settings = server_.Settings(database_);
        settings.host = c.Host;
        // verify-full asks for two things: a certificate signed by the CA in sslrootcert, and a
        // host name that matches it. The second case meets the first condition and fails the
        // second.
        settings.sslmode = QStringLiteral("verify-full");
        settings.sslrootcert = ca + QStringLiteral(".crt");
        const QString name = QStringLiteral("tls-") + c.Host;
        QString error;
        const bool opened = OpenCentralDatabase(settings, name, error);
        EXPECT_EQ(opened, c.Connects) << error.toStdString();
        if (opened) {
            QSqlQuery query(QSqlDatabase::database(name, false));
            // Asks the server about this very session, so the check is that the connection is
            // really encrypted and not merely that it opened.
            ASSERT_TRUE(query.exec(
                QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()")));
            ASSERT_TRUE(query.next());
            EXPECT_TRUE(query.value(0).toBool());
        } else {
            // Both parts of the message are required, so a wrong password or an unknown CA can't
            // pass for the name check.
            EXPECT_TRUE(error.contains(QStringLiteral("127.0.0.1")) &&
                        error.contains(QStringLiteral("does not match")))
                << error.toStdString();
        }
        // Done for the refused connection as well. The query above went out of scope with its
        // block, so nothing still uses the connection when it is removed.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

}  // namespace
