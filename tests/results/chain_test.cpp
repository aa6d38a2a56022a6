// The chain of hashes over a station's record: what the recorder and the audit trail link, and
// what `tarnwick-results verify` names once a record was edited, deleted or slipped in.
#include <QJsonObject>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "results/audit_chain.h"
#include "results/audit_trail.h"
#include "results/chain_head.h"
#include "results/run_recorder.h"
#include "seed.h"

namespace {

// Upper bound for each wait on the recorder's Flush in the last test. It is a limit for a stuck
// write, not a delay: the test asserts on what Flush returns.
constexpr auto Generous = std::chrono::seconds(30);

// Tests build a store by writing rows straight through db, chain them with ChainRun, change rows
// with plain SQL and then read the findings. Verify checks in this process on db, while
// VerifyProgram and AuditTrail open the store by path, so db and path must name the same file at
// all times. Run i of a fresh chain takes link i + 1, a relation that several expected link
// numbers rest on.
class ChainTest : public StoreFixture {
  protected:
    // `count` finished runs with five phases each (a suspect line on every tenth), chained as the
    // recorder chains them when they end.
    void SeedChained(int count) {
        // The runs and their links go into one transaction, committed only after the last run, so
        // another connection sees either none of them or the whole chain.
        ASSERT_TRUE(db.transaction());
        for (int i = 0; i < count; ++i) {
            // The fields follow from i, and tests count on it. Run 140 is a FAIL because 140 % 7
            // is 0, and it starts at 06:02:20 (140 / 60 is 2, the remainder 20). Run 500 is SN500
            // at 06:08:20, the serial and time that the forged run of the first test takes over.
            SeedRun run{RunId(i),
                        QStringLiteral("SN%1").arg(i),
                        i % 7 == 0 ? QStringLiteral("FAIL") : QStringLiteral("PASS"),
                        QStringLiteral("2026-12-16T06:%1:%2.000Z")
                            .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                            .arg(i % 60, 2, 10, QLatin1Char('0')),
                        {{"Basic Config", "PASS"},
                         {"Write ABC, Read D", "PASS"},
                         {"Write D, Read ABC", "PASS"},
                         {"Fast DIO test 0", "PASS"},
                         {"FIFO check", "PASS"}},
                        {}};
            if (i % 10 == 3) {
                run.Suspects = {{19, QStringLiteral("stuck low")}};
            }
            // A failed ASSERT in a helper returns from that helper only. Without the wrapper the
            // loop would go on and chain a run whose rows are missing.
            ASSERT_NO_FATAL_FAILURE(Seed(db, run));
            // Chaining comes after the run's phases and suspect lines are in place, since the link
            // covers them too: changing either later counts as an edit of the run. The order of
            // these calls is the order of the links.
            const QSqlError error = ChainRun(db, run.Id);
            ASSERT_EQ(error.type(), QSqlError::NoError) << error.text().toStdString();
        }
        ASSERT_TRUE(db.commit());
        // The head is stored for the same station name that the tests give their AuditTrail. The
        // tests that delete the newest runs depend on this call, because the rows left behind
        // still form an unbroken sequence.
        ASSERT_TRUE(KeepChainHead(db, QStringLiteral("bench-1")));
    }
    // A new store in the test's folder in place of the one open.
    void OpenFresh(const QString& name) {
        // The order matters to Qt: removeDatabase expects that no QSqlDatabase object still refers
        // to the connection. Closing it and assigning an empty handle drops the fixture's
        // reference, and then the same connection name can be opened again.
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("test-reader"));
        // The member is changed, not a local copy, so that AuditTrail and VerifyProgram follow to
        // the new file.
        path = dir.filePath(name + QStringLiteral(".sqlite"));
        QString error;
        db = OpenStore(QStringLiteral("test-reader"), path, 1000, error);
        ASSERT_TRUE(db.isValid()) << error.toStdString();
    }
    // Pads to at least four digits, so 4 becomes run-0004. The SQL texts in the tests spell these
    // ids out and would match no row if the width changed.
    static QString RunId(int i) { return QStringLiteral("run-%1").arg(i, 4, 10, QLatin1Char('0')); }

    // Runs one statement outside any transaction of its own. An UPDATE or DELETE that matches no
    // row succeeds as well, so a mistyped run id does not fail here but shows up later as a
    // finding that is absent.
    void Exec(const QString& statement) {
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
    }

    // Uses EXPECT because ASSERT cannot return from a function that has a result. If the check
    // itself fails, the test is marked as failed but the caller still gets the report, as far as
    // it was filled.
    ChainReport Verify() {
        ChainReport report;
        QString error;
        EXPECT_TRUE(VerifyChain(db, report, error)) << error.toStdString();
        return report;
    }

    // Keeps only the texts, in the report's order. There is no closing summary here as in the
    // program's output, so one finding is one line from this helper but two lines from
    // VerifyProgram.
    static QStringList Lines(const ChainReport& report) {
        QStringList lines;
        for (const ChainFinding& finding : report.Findings) {
            lines << finding.Text;
        }
        return lines;
    }

    // tarnwick-results verify on the store, as a separate program: its exit status and lines.
    std::pair<int, QStringList> VerifyProgram() {
        // The program has its own connection and sees committed changes only; edits made in a
        // transaction on db must be committed before this is called.
        QProcess process;
        process.start(QStringLiteral(TARNWICK_RESULTS_PATH),
                      {QStringLiteral("--results"), path, QStringLiteral("verify")});
        // The limit is two minutes, in milliseconds. A false result also covers a program that
        // could not be started, in which case the exit status below means nothing.
        EXPECT_TRUE(process.waitForFinished(120000));
        const QString text = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        // Dropping empty parts removes the piece after the final newline, so the last entry is the
        // summary line and the size counts real lines.
        return {process.exitCode(), text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)};
    }
};

// Runs the real program twice on one store: first untouched, to show that a long chain gives no
// finding, then after three different kinds of tampering at once, to show that each is told apart
// and none hides another.
TEST_F(ChainTest, VerifyNamesOneEditedOneDeletedAndOneInsertedRunAmongAThousand) {
    ASSERT_NO_FATAL_FAILURE(SeedChained(1000));
    {
        // The audit record goes onto the same chain as the runs, which is why the summary below
        // expects 1001 records on 1 chain and not a second chain. The scope closes the trail
        // before the program opens the store.
        AuditTrail trail(path, QStringLiteral("bench-1"));
        QString error;
        ASSERT_TRUE(
            trail.Append(QStringLiteral("engineer.login"), QStringLiteral("ada"), {}, &error))
            << error.toStdString();
    }
    auto [status, lines] = VerifyProgram();
    EXPECT_EQ(status, 0) << lines.join(QLatin1Char('\n')).toStdString();
    // An intact store prints the summary and nothing else.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("1001 records on 1 chain(s), 0 edited")))
        << lines[0].toStdString();

    // A failed board turned into a pass, a run removed with its phases, a run written by hand.
    Exec(QStringLiteral("UPDATE runs SET verdict = 'PASS' WHERE run_id = 'run-0140'"));
    // Run 500 lies in the middle of the chain, so its removal leaves a gap at link 501 with
    // neighbours on both sides. Its phases go too, and the removal must still count as one
    // finding.
    Exec(QStringLiteral("DELETE FROM phases WHERE run_id = 'run-0500'"));
    Exec(QStringLiteral("DELETE FROM runs WHERE run_id = 'run-0500'"));
    // Seeded but never passed to ChainRun, so the row has no link at all. That is what makes it an
    // insertion, however plausible its serial and time are.
    ASSERT_NO_FATAL_FAILURE(Seed(db, {QStringLiteral("forged"),
                                      QStringLiteral("SN500"),
                                      QStringLiteral("PASS"),
                                      QStringLiteral("2026-12-16T06:08:20.000Z"),
                                      {{"Basic Config", "PASS"}},
                                      {}}));

    std::tie(status, lines) = VerifyProgram();
    EXPECT_EQ(status, ChainBroken);
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
    // Three findings and the summary make four lines. The summary is set aside and each finding is
    // looked for anywhere in the rest, so the test does not fix their order. The space after each
    // id keeps a longer id from matching.
    const QStringList findings = lines.mid(0, 3);
    EXPECT_EQ(findings.filter(QStringLiteral("edited: run run-0140 ")).size(), 1);
    EXPECT_EQ(findings.filter(QStringLiteral("deleted: record run-0500 ")).size(), 1);
    EXPECT_EQ(findings.filter(QStringLiteral("inserted: run forged ")).size(), 1);
    EXPECT_TRUE(lines[3].contains(QStringLiteral("3 edited, deleted or inserted")));
}

// Tampering beyond a run's own row, each on a fresh chain of 20 runs and two audit records.
TEST_F(ChainTest, EveryKindOfTamperingIsNamedOnce) {
    // Name serves as trace text and, with spaces turned into dashes, as the store's file name. It
    // must therefore be unique: with a repeated name, the second case would open the store that
    // the first one had already tampered with.
    struct Case {
        const char* Name;
        std::vector<QString> Statements;
        const char* Expected;  // the start of the one line
    };
    // Runs 0 to 9 take links 1 to 10, login and logout 11 and 12, runs 10 to 19 links 13 to 22.
    // Removing run-0010 and run-0011 leaves links 13 and 14 empty, one gap and so one line for two
    // records. That case leaves their phases and suspect lines behind, which must not add a line.
    // The logout record at 12 also has neighbours on both sides, so its removal shows as a gap.
    const Case cases[] = {
        {"a phase's evidence",
         {QStringLiteral("UPDATE phases SET evidence = '{\"ok\":1}' WHERE run_id = 'run-0004' "
                         "AND seq = 2")},
         "edited: run run-0004 "},
        {"a suspect line removed",
         {QStringLiteral("DELETE FROM suspect_lines WHERE run_id = 'run-0013'")},
         "edited: run run-0013 "},
        {"a fixture mark set by hand",
         {QStringLiteral("UPDATE runs SET fixture_suspect = 1 WHERE run_id = 'run-0007'")},
         "edited: run run-0007 "},
        {"an audit record's actor",
         {QStringLiteral("UPDATE audit SET actor = 'mallory' WHERE kind = 'engineer.login'")},
         "edited: audit record "},
        {"the link fields rewritten",
         {QStringLiteral("UPDATE runs SET prev_hash = record_hash WHERE run_id = 'run-0009'")},
         "edited: run run-0009 "},
        {"two runs in a row removed",
         {QStringLiteral("DELETE FROM runs WHERE run_id IN ('run-0010', 'run-0011')")},
         "deleted: 2 records "},
        {"an audit record removed",
         {QStringLiteral("DELETE FROM audit WHERE kind = 'engineer.logout'")},
         "deleted: record "},
        {"a run copied onto another's link",
         {QStringLiteral("CREATE TEMP TABLE copied AS SELECT * FROM runs WHERE run_id = "
                         "'run-0005'"),
          QStringLiteral("UPDATE copied SET run_id = 'copy', serial = 'SN-other'"),
          QStringLiteral("INSERT INTO runs SELECT * FROM copied")},
         "inserted: run copy "},
        {"a run slipped in as one from before the chain",
         {QStringLiteral("CREATE TEMP TABLE copied AS SELECT * FROM runs WHERE run_id = "
                         "'run-0005'"),
          QStringLiteral("UPDATE copied SET run_id = 'forged', chain_seq = NULL, prev_id = NULL, "
                         "prev_hash = NULL, record_hash = NULL"),
          QStringLiteral("INSERT INTO runs SELECT * FROM copied"),
          QStringLiteral("INSERT INTO chain_legacy (run_id) VALUES ('forged')")},
         "inserted: the runs listed as recorded before the chain began (1 now)"},
    };
    // Every case gets its own store, so no finding can carry over from the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_NO_FATAL_FAILURE(OpenFresh(QString::fromLatin1(c.Name).replace(' ', '-')));
        ASSERT_NO_FATAL_FAILURE(SeedChained(10));
        {
            AuditTrail trail(path, QStringLiteral("bench-1"));
            QString error;
            ASSERT_TRUE(trail.Append(QStringLiteral("engineer.login"), QStringLiteral("ada"),
                                     {{QStringLiteral("from"), QStringLiteral("station")}},
                                     &error));
            ASSERT_TRUE(
                trail.Append(QStringLiteral("engineer.logout"), QStringLiteral("ada"), {}, &error));
        }
        // These runs come after the audit records so that the records lie inside the chain and not
        // at its end.
        ASSERT_TRUE(db.transaction());
        for (int i = 10; i < 20; ++i) {
            // Each of these runs has a suspect line of its own, which gives the case on run-0013 a
            // row to delete. The seconds need no padding as i stays between 10 and 19.
            SeedRun run{RunId(i),
                        QStringLiteral("SN%1").arg(i),
                        QStringLiteral("FAIL"),
                        QStringLiteral("2026-12-16T07:00:%1.000Z").arg(i),
                        {{"Basic Config", "FAIL"}},
                        {{i, QStringLiteral("stuck low")}}};
            ASSERT_NO_FATAL_FAILURE(Seed(db, run));
            ASSERT_EQ(ChainRun(db, run.Id).type(), QSqlError::NoError);
        }
        ASSERT_TRUE(db.commit());
        // Proves that the store has no finding before the tampering, so the line found afterwards
        // can only come from the case's statements.
        ASSERT_TRUE(Verify().Findings.empty()) << Lines(Verify()).join('\n').toStdString();
        // Run in the order given: the copying cases create a temporary table, change it and insert
        // from it, and each step needs the one before. The table belongs to this connection and is
        // gone once OpenFresh closes it.
        for (const QString& statement : c.Statements) {
            ASSERT_NO_FATAL_FAILURE(Exec(statement));
        }
        const QStringList lines = Lines(Verify());
        // Exactly one line: records that follow a changed one must not be reported along with it,
        // although they were linked to what it held before.
        ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines[0].startsWith(QString::fromLatin1(c.Expected))) << lines[0].toStdString();
    }
}

// A link number written by hand far past the chain's end is one finding among the rows that
// exist: the check walks the rows, never the numbers between them.
TEST_F(ChainTest, AHugeLinkNumberIsNamedWithoutWalkingTheGap) {
    ASSERT_NO_FATAL_FAILURE(SeedChained(10));
    // Run-0009 had link 10, so the last link before it is now 9. The empty numbers run from 10 to
    // 3999999999999999999, which is 4000000000000000000 - 10 = 3999999999999999990 of them. The
    // new number still fits a signed 64-bit integer.
    Exec(
        QStringLiteral("UPDATE runs SET chain_seq = 4000000000000000000 WHERE run_id = "
                       "'run-0009'"));
    const QStringList lines = Lines(Verify());
    // Two lines are expected: the gap, and the moved run itself, because its link number is part
    // of what the check holds a record to.
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("deleted: 3999999999999999990 records")).size(), 1)
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("edited: run run-0009 ")).size(), 1);
}

// The newest records deleted leave no gap in the tables; the chain's head kept beside the store
// names them, and a later record takes the next number, never one a deleted record had.
TEST_F(ChainTest, TheNewestRecordsDeletedAreNamedAndTheirNumbersNeverReused) {
    // One, two and half of the runs are deleted, each time with and without a later run. Without
    // one, nothing in the tables follows the missing links; with one, the gap lies between two
    // rows. Both must give the same kind of finding.
    for (const int deleted : {1, 2, 10}) {
        for (const bool later : {false, true}) {
            SCOPED_TRACE(QStringLiteral("%1 deleted, %2")
                             .arg(deleted)
                             .arg(later ? "a run after" : "nothing after")
                             .toStdString());
            // Both loop values go into the file name, so that each combination starts from a new
            // store.
            ASSERT_NO_FATAL_FAILURE(
                OpenFresh(QStringLiteral("newest-%1-%2").arg(deleted).arg(later)));
            ASSERT_NO_FATAL_FAILURE(SeedChained(20));
            // Counts up to the newest run: with 2 deleted these are runs 18 and 19, links 19 and
            // 20. Phases and suspect lines go as well, so these tables keep no trace of the run.
            for (int i = 20 - deleted; i < 20; ++i) {
                Exec(QStringLiteral("DELETE FROM phases WHERE run_id = '%1'").arg(RunId(i)));
                Exec(QStringLiteral("DELETE FROM suspect_lines WHERE run_id = '%1'").arg(RunId(i)));
                Exec(QStringLiteral("DELETE FROM runs WHERE run_id = '%1'").arg(RunId(i)));
            }
            if (later) {
                ASSERT_NO_FATAL_FAILURE(Seed(db, {QStringLiteral("later"),
                                                  QStringLiteral("SN-later"),
                                                  QStringLiteral("PASS"),
                                                  QStringLiteral("2026-12-16T08:00:00.000Z"),
                                                  {{"Basic Config", "PASS"}},
                                                  {}}));
                ASSERT_EQ(ChainRun(db, QStringLiteral("later")).type(), QSqlError::NoError);
                QSqlQuery seq(db);
                ASSERT_TRUE(
                    seq.exec(QStringLiteral("SELECT chain_seq FROM runs WHERE run_id = 'later'")));
                ASSERT_TRUE(seq.next());
                // Twenty links were given out, so the next is 21 however many were deleted. With
                // ten deleted the highest link left in runs is 10, and a number taken from the
                // table alone would be 11.
                EXPECT_EQ(seq.value(0).toLongLong(), 21);
            }
            const QStringList lines = Lines(Verify());
            // Even ten missing runs are one line, and it names run-0019, the last of them.
            ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(lines[0].startsWith(QStringLiteral("deleted: "))) << lines[0].toStdString();
            EXPECT_TRUE(lines[0].contains(RunId(19))) << lines[0].toStdString();
        }
    }
}

// A record deleted just before a link that a later record took the place of (a run marked after
// the fact) is named: the replacement vouches for its own link only.
TEST_F(ChainTest, ARecordDeletedBeforeASupersededLinkIsNamed) {
    ASSERT_NO_FATAL_FAILURE(SeedChained(10));
    // Run-0005 holds link 6. Changing the row alone would be reported as an edit; chaining it
    // again gives it a new link at the end and leaves 6 as a superseded number with no run of its
    // own behind it. The check that follows confirms that this is accepted.
    Exec(QStringLiteral("UPDATE runs SET fixture_suspect = 1 WHERE run_id = '%1'").arg(RunId(5)));
    ASSERT_EQ(ChainRun(db, RunId(5)).type(), QSqlError::NoError);
    ASSERT_TRUE(Verify().Findings.empty()) << Lines(Verify()).join('\n').toStdString();
    Exec(QStringLiteral("DELETE FROM phases WHERE run_id = '%1'").arg(RunId(4)));
    Exec(QStringLiteral("DELETE FROM runs WHERE run_id = '%1'").arg(RunId(4)));
    const QStringList lines = Lines(Verify());
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    // Run-0004 had link 5, right beside the superseded link 6. The expected range is 5 to 5: the
    // missing record is neither excused along with link 6 nor counted together with it.
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("deleted: 1 record(s) (station bench-1, links 5 "
                                           "to 5)")))
        << lines[0].toStdString();
}

// A failed run laundered: the newest run deleted, the failure put back to RUNNING without its
// link, then closed and chained again as if its program had died.
TEST_F(ChainTest, AFailureLaunderedThroughRunningIsNamed) {
    // Run 14 is one of the failures of SeedChained, as 14 is a multiple of 7, and holds link 15.
    // Run 19 holds link 20, the end of the chain.
    ASSERT_NO_FATAL_FAILURE(SeedChained(20));
    Exec(QStringLiteral("DELETE FROM phases WHERE run_id = '%1'").arg(RunId(19)));
    Exec(QStringLiteral("DELETE FROM runs WHERE run_id = '%1'").arg(RunId(19)));
    Exec(QStringLiteral("UPDATE runs SET verdict = 'RUNNING', chain_seq = NULL, prev_id = NULL, "
                        "prev_hash = NULL, record_hash = NULL WHERE run_id = '%1'")
             .arg(RunId(14)));
    // From here the row looks like a run that never finished, and ChainRun accepts it without an
    // error. The new link cannot hide that the numbers of the old ones are no longer held by any
    // record.
    Exec(QStringLiteral("UPDATE runs SET verdict = 'ABORTED' WHERE run_id = '%1'").arg(RunId(14)));
    ASSERT_EQ(ChainRun(db, RunId(14)).type(), QSqlError::NoError);
    const QStringList lines = Lines(Verify());
    // Asks only for at least one such line; how the missing links are grouped into findings is
    // left open.
    EXPECT_FALSE(lines.filter(QStringLiteral("deleted: ")).isEmpty())
        << lines.join(QLatin1Char('\n')).toStdString();
}

// The yields and Paretos kept beside the runs are no link of the chain: verify counts them again
// from the runs and names each that was edited.
TEST_F(ChainTest, AnEngineerAddedByHandIsNamed) {
    ASSERT_NO_FATAL_FAILURE(OpenFresh(QStringLiteral("engineers")));
    // "old" was made before account changes were recorded, as the schema's migration found it.
    ASSERT_NO_FATAL_FAILURE(Exec(QStringLiteral(
        "INSERT INTO engineers VALUES ('old', '$argon2id$x', '2026-01-01T00:00:00.000Z')")));
    // This entry is what accounts for "old", who has no engineer_added record. The summary counts
    // such accounts apart, as 1 engineer(s) made before.
    ASSERT_NO_FATAL_FAILURE(
        Exec(QStringLiteral("INSERT INTO engineers_before_chain VALUES ('old')")));
    // Stays open while the program checks the store, since the removal is appended through it
    // later.
    AuditTrail trail(path, QStringLiteral("bench-1"));
    QString error;
    // The callback adds the account and its audit record together, working on the store it is
    // handed. It reports failure by returning false with the reason in its last argument.
    ASSERT_TRUE(trail.Write(
        [](QSqlDatabase& store, const AuditTrail::Appender& append, QString& why) {
            QSqlQuery insert(store);
            if (!insert.exec(QStringLiteral("INSERT INTO engineers VALUES ('Ada', '$argon2id$y', "
                                            "'2026-01-02T00:00:00.000Z')"))) {
                why = insert.lastError().text();
                return false;
            }
            // append returns an error text, empty when the record was added. The name in the
            // record is what ties it to the row in engineers.
            why = append(QStringLiteral("engineer_added"), QStringLiteral("(first account)"),
                         QJsonObject{{QStringLiteral("name"), QStringLiteral("Ada")}});
            return why.isEmpty();
        },
        &error))
        << error.toStdString();
    auto [status, lines] = VerifyProgram();
    ASSERT_EQ(status, 0) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.last().contains(QStringLiteral("1 engineer(s) made before")))
        << lines.last().toStdString();

    // A row slipped in, and an account removed on the record and put back by hand.
    ASSERT_NO_FATAL_FAILURE(
        Exec(QStringLiteral("INSERT INTO engineers VALUES ('eve', 'h', '2026-01-03')")));
    // The record says "ada" while the row says "Ada", and the removal is still expected to count
    // against that account: names are compared without regard to case. As the row is still in
    // engineers after the removal, it stands for an account put back by hand.
    ASSERT_TRUE(trail.Append(QStringLiteral("engineer_removed"), QStringLiteral("old"),
                             QJsonObject{{QStringLiteral("name"), QStringLiteral("ada")}}, &error))
        << error.toStdString();
    std::tie(status, lines) = VerifyProgram();
    EXPECT_EQ(status, ChainBroken);
    // Eve never had a record, and Ada's was cancelled by the later removal, which makes the 2 in
    // the summary. "old" stays accounted for. contains on a list compares whole lines, so the
    // wording must match exactly.
    for (const char* name : {"eve", "Ada"}) {
        EXPECT_TRUE(lines.contains(
            QStringLiteral("unrecorded: engineer %1 has no engineer_added record on the chain")
                .arg(QLatin1String(name))))
            << name << "\n"
            << lines.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_TRUE(lines.last().contains(QStringLiteral("2 engineer(s) without")))
        << lines.last().toStdString();
}

// Each case changes a table of counts and leaves runs alone, so no record on the chain is edited.
// Of the 20 runs, 0, 7 and 14 fail and 17 pass, each with its own serial; a kept pass count raised
// by one or a first-pass count set to all units therefore no longer agrees with the runs.
TEST_F(ChainTest, KeptFiguresEditedByHandAreNamed) {
    const struct {
        const char* name;
        const char* statement;
        const char* named;
    } cases[] = {
        {"a failure turned into a pass", "UPDATE run_counts SET n = n + 1 WHERE verdict = 'PASS'",
         "the store's kept as"},
        {"every unit passed first", "UPDATE unit_counts SET passed_first = units",
         "kept figures: station"},
        {"the suspect lines emptied", "DELETE FROM pareto_lines", "suspect lines kept as none"},
        {"a suspect line counted twice", "UPDATE pareto_lines SET n = n * 2",
         "kept figures: suspect lines kept as"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(OpenFresh(QString::fromLatin1(c.name).replace(' ', '-')));
        ASSERT_NO_FATAL_FAILURE(SeedChained(20));
        // The first check shows that the kept figures agree with the runs as seeded; otherwise the
        // edit could not be told from a difference that was there before.
        auto [status, lines] = VerifyProgram();
        ASSERT_EQ(status, 0) << lines.join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(db.transaction());
        ASSERT_NO_FATAL_FAILURE(Exec(QString::fromLatin1(c.statement)));
        // The program reads through its own connection, so the edit has to be committed before it
        // starts.
        ASSERT_TRUE(db.commit()) << db.lastError().text().toStdString();
        std::tie(status, lines) = VerifyProgram();
        EXPECT_EQ(status, ChainBroken);
        // One statement may change several kept figures, so the test asks for at least one
        // matching line and leaves their number open.
        EXPECT_FALSE(lines.filter(QString::fromLatin1(c.named)).isEmpty())
            << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.last().contains(QStringLiteral("kept figure(s) that differ")))
            << lines.last().toStdString();
    }
}

// The check reads phases as they lie in the table: rows of runs written interleaved, and a run's
// rows out of order, hash as the run's rows in order, as when the run was chained.
TEST_F(ChainTest, PhasesWrittenInterleavedOrOutOfOrderVerify) {
    ASSERT_TRUE(db.transaction());
    for (const char* id : {"a", "b"}) {
        ASSERT_NO_FATAL_FAILURE(Seed(db, {QString::fromLatin1(id),
                                          QStringLiteral("SN"),
                                          QStringLiteral("PASS"),
                                          QStringLiteral("2026-12-16T06:00:00.000Z"),
                                          {},
                                          {}}));
    }
    // In this order run a's rows come as 1, 0, 2 and run b's as 0, 2, 1, switching between the
    // runs on the way. A check that assumed ascending rows, or one run's rows side by side, would
    // get a different hash for both.
    const std::pair<const char*, int> rows[] = {{"a", 1}, {"b", 0}, {"a", 0},
                                                {"b", 2}, {"b", 1}, {"a", 2}};
    for (const auto& [id, seq] : rows) {
        QSqlQuery phase(db);
        phase.prepare(
            QStringLiteral("INSERT INTO phases (run_id, seq, phase, verdict, "
                           "duration_ms, evidence) VALUES (?, ?, 'Basic Config', "
                           "'PASS', 0.25, '{}')"));
        phase.addBindValue(QString::fromLatin1(id));
        phase.addBindValue(seq);
        ASSERT_TRUE(phase.exec()) << phase.lastError().text().toStdString();
    }
    // Chained only after the last phase is in: a link made earlier would not cover the rows added
    // after it, and both runs would show as edited.
    for (const char* id : {"a", "b"}) {
        ASSERT_EQ(ChainRun(db, QString::fromLatin1(id)).type(), QSqlError::NoError);
    }
    ASSERT_TRUE(db.commit());
    ChainReport report = Verify();
    EXPECT_TRUE(report.Findings.empty()) << Lines(report).join('\n').toStdString();
    // The edited row was written before the run's phase 1. Naming run b alone shows that a row out
    // of order is still counted for its own run and that a change in it is seen.
    ASSERT_NO_FATAL_FAILURE(
        Exec(QStringLiteral("UPDATE phases SET duration_ms = 0.5 WHERE run_id = 'b' AND seq = 2")));
    report = Verify();
    ASSERT_EQ(report.Findings.size(), 1u);
    EXPECT_TRUE(report.Findings[0].Text.startsWith(QStringLiteral("edited: run b ")));
}

// The check reads a station's store its own way (the bytes of each value); a record chained as
// the recorder chains it must verify whatever its columns hold: numbers with 17 digits or at a
// rounding tie, text that is not UTF-8, bytes in a text column, a log as plain text, damaged or
// compressed, NULLs.
TEST_F(ChainTest, ValuesOfEveryKindVerifyAsTheyWereChained) {
    // Each change is made before its run is chained, so it is ordinary content and not tampering.
    // The first number has 18 digits and a double holds it exactly; cut to 17 digits it ends in
    // .62 with a 5 left over, an exact tie. In SQLite a bare X'..' is stored as a blob, while CAST
    // to TEXT keeps the same bytes as text without checking them.
    const char* const changes[] = {
        "UPDATE phases SET duration_ms = 944872900749417.625 WHERE seq = 0",
        "UPDATE phases SET duration_ms = -0.0 WHERE seq = 1",
        "UPDATE phases SET duration_ms = 0.1 WHERE seq = 2",
        "UPDATE phases SET duration_ms = 1e300, test = NULL WHERE seq = 3",
        "UPDATE phases SET duration_ms = -2.5e-310, evidence = CAST(X'C328FF' AS TEXT) "
        "WHERE seq = 4",
        "UPDATE runs SET reason = X'00FF10'",
        "UPDATE runs SET operator = CAST(X'6F70E282AC' AS TEXT), serial = CAST(X'53FE' AS TEXT)",
        "UPDATE runs SET result_log_compressed = NULL, result_log = CAST(X'4C6FC3' AS TEXT)",
        "UPDATE runs SET result_log_compressed = NULL, ended_at = NULL, ref_index = NULL",
        "UPDATE runs SET detail_log_compressed = X'000000FF0102'",
        "UPDATE runs SET detail_log_compressed = 'not compressed'",
        "UPDATE runs SET ended_at = 1766000000, attempt = 2.75",
    };
    // A fixed seed makes a failure repeatable: running the same program again tries the same
    // numbers.
    std::mt19937_64 random(7);
    ASSERT_TRUE(db.transaction());
    int n = 0;
    for (const char* change : changes) {
        const QString id = RunId(n++);
        ASSERT_NO_FATAL_FAILURE(Seed(db, {id,
                                          QStringLiteral("SN"),
                                          QStringLiteral("PASS"),
                                          QStringLiteral("2026-12-16T06:00:00.000Z"),
                                          {{"Basic Config", "PASS"},
                                           {"Write ABC, Read D", "PASS"},
                                           {"Write D, Read ABC", "PASS"},
                                           {"Fast DIO test 0", "PASS"},
                                           {"FIFO check", "PASS"}},
                                          {}}));
        // Limits the change to the run just seeded, joined with AND or WHERE depending on whether
        // the statement has a condition already. Without the limit a change would also hit runs
        // chained in earlier rounds, and these would be reported as edited. The id is filled into
        // the added part only.
        ASSERT_NO_FATAL_FAILURE(Exec(QString::fromLatin1(change) +
                                     (QString::fromLatin1(change).contains(QLatin1String("WHERE"))
                                          ? QStringLiteral(" AND run_id = '%1'")
                                          : QStringLiteral(" WHERE run_id = '%1'"))
                                         .arg(id)));
        ASSERT_EQ(ChainRun(db, id).type(), QSqlError::NoError) << change;
    }
    // Numbers of every size, each its own phase.
    const QString id = RunId(n);
    ASSERT_NO_FATAL_FAILURE(Seed(db, {id,
                                      QStringLiteral("SN"),
                                      QStringLiteral("PASS"),
                                      QStringLiteral("2026-12-16T06:00:00.000Z"),
                                      {},
                                      {}}));
    for (int seq = 0; seq < 400; ++seq) {
        double value = 0;
        // Even phases take 64 random bits as a double, which reaches very large, very small and
        // negative values; memcpy is the defined way to do this. Odd ones take a whole number
        // below 1000000 times a power of two from -40 to 39, for example 3 and -2 give 0.75.
        if (seq % 2 == 0) {
            const quint64 bits = random();
            std::memcpy(&value, &bits, sizeof value);
        } else {
            value = std::ldexp(double(random() % 1000000), int(random() % 80) - 40);
        }
        // Random bits can form an infinity or a NaN. SQLite stores a NaN as NULL, so such a phase
        // would no longer test a number; its seq is used instead.
        if (!std::isfinite(value)) {
            value = seq;
        }
        QSqlQuery phase(db);
        phase.prepare(
            QStringLiteral("INSERT INTO phases (run_id, seq, phase, verdict, duration_ms, "
                           "evidence) VALUES (?, ?, 'Basic Config', 'PASS', ?, '{}')"));
        phase.addBindValue(id);
        phase.addBindValue(seq);
        phase.addBindValue(value);
        ASSERT_TRUE(phase.exec()) << phase.lastError().text().toStdString();
    }
    ASSERT_EQ(ChainRun(db, id).type(), QSqlError::NoError);
    ASSERT_TRUE(db.commit());

    const ChainReport report = Verify();
    EXPECT_TRUE(report.Findings.empty()) << Lines(report).join('\n').toStdString();
    // One link for each changed run plus one for the run with 400 phases: with twelve changes n is
    // 12 and the report must count 13. Phases are covered by their run's link and add none.
    EXPECT_EQ(report.Links, n + 1);
    // And an edit of any of them is still seen.
    ASSERT_NO_FATAL_FAILURE(
        Exec(QStringLiteral("UPDATE phases SET duration_ms = 944872900749416.625 WHERE seq = 0 "
                            "AND run_id = '%1'")
                 .arg(RunId(0))));
    // The new value is just 1 below the old one, in a number with 15 whole digits. A hash over a
    // shortened form, of ten digits say, would be the same for both and miss the edit.
    const ChainReport edited = Verify();
    ASSERT_EQ(edited.Findings.size(), 1u) << Lines(edited).join('\n').toStdString();
    EXPECT_TRUE(
        edited.Findings[0].Text.startsWith(QStringLiteral("edited: run %1 ").arg(RunId(0))));
}

// What the station itself writes stays verifiable: runs that end, a refused run, a fixture mark
// after the fact (the old link noted as superseded), a run the next start closes as ABORTED, and
// audit records between them.
TEST_F(ChainTest, TheStationsOwnWritesKeepTheChainIntact) {
    // A run left in RUNNING and without a link, as after a program that died. It must be in the
    // store before the recorder is created, which is what closes it.
    ASSERT_NO_FATAL_FAILURE(Seed(db, {QStringLiteral("dead"),
                                      QStringLiteral("S0"),
                                      QStringLiteral("RUNNING"),
                                      QStringLiteral("2026-12-16T05:00:00.000Z"),
                                      {{"Basic Config", "PASS"}},
                                      {}}));
    AuditTrail trail(path, QStringLiteral("bench-1"));
    // Collects the ids of the finished runs, as all three are marked only after the loop.
    std::vector<std::string> ended;
    {
        // The scope ends the recorder before the store is checked, so nothing is still being
        // written while Verify reads.
        RunRecorder recorder({path, QStringLiteral("bench-1"), QStringLiteral("0.1.0"),
                              QStringLiteral("lib"), std::chrono::seconds(10)});
        for (int i = 0; i < 3; ++i) {
            RunStart start;
            start.RunId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
            start.Started = RunClock::now();
            start.PlannedTests = {0, 1};
            start.Serial = "SN-" + std::to_string(i);
            recorder.RunStarted(start);
            PhaseEnd phase;
            phase.Verdict = PhaseVerdict::Fail;
            recorder.PhaseEnded(phase);
            RunEnd end;
            end.Ended = RunClock::now();
            end.Diagnosis = {{3, -1, "stuck low", "board under test"}};
            end.ResultLog = {"Overall: FAIL"};
            recorder.RunEnded(end);
            ended.push_back(start.RunId);
            // The recorder's writes must be in the store before the trail appends a record about
            // this run. Recorder and trail then take turns on the same chain, and each must go on
            // from the other's last link.
            ASSERT_TRUE(recorder.Flush(Generous));
            QString error;
            ASSERT_TRUE(trail.Append(QStringLiteral("fixture.confirmed"), QStringLiteral("op"),
                                     {{QStringLiteral("run"), QString::fromStdString(start.RunId)}},
                                     &error))
                << error.toStdString();
        }
        RunRefusal refusal;
        refusal.When = RunClock::now();
        refusal.Reason = "No reference board found.";
        recorder.RunRefused(refusal);
        // Changes three rows that already have links. Each is chained again at the end and its old
        // link noted as superseded, which is why the marks add three links and three superseded
        // ones to the report.
        recorder.MarkFixtureSuspect(ended);
        ASSERT_TRUE(recorder.Flush(Generous));
    }
    const ChainReport report = Verify();
    EXPECT_TRUE(report.Findings.empty()) << Lines(report).join('\n').toStdString();
    // "dead" closed as ABORTED, three runs, the refusal, three confirmations, three runs marked
    // again with a superseded note each.
    EXPECT_EQ(report.Links, 1 + 3 + 1 + 3 + 3);
    EXPECT_EQ(report.Superseded, 3);
    QSqlQuery query(db);
    // Links counts records of several kinds, so this asks the runs table directly: no row may be
    // left without a link, "dead" included.
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT COUNT(*) FROM runs WHERE chain_seq IS NULL")));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toInt(), 0);
}

}  // namespace
