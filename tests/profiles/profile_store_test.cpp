/*
 * Checks test profiles from plain values up to the store that keeps their released versions. The
 * first tests need no database: they cover the defaults, validation, the content hash, reading
 * from JSON and matching a run's plan. The fixture's tests then release and adopt versions in a
 * store in a temporary directory. A release goes both into the profiles table and onto the audit
 * chain, and reading the current version holds the one against the other. The tamper test edits
 * the table behind the store's back to show that a mismatch is noticed both there and by the
 * verify command.
 */
#include <gtest/gtest.h>

#include <QJsonArray>

#include <QCryptographicHash>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <functional>
#include <vector>

#include "profiles/audit_sink.h"
#include "profiles/profile_store.h"
#include "profiles/test_profile.h"
#include "results/audit_chain.h"
#include "results/store.h"
#include "results/verify_command.h"

namespace {

// Keeps the whole detail object, as the tests look into it for the reason, the old hash and the
// old content.
struct RecordedAudit final : AuditSink {
    struct Entry {
        QString Kind;
        QString Actor;
        QJsonObject Detail;
    };
    void Record(const QString& kind, const QString& actor, const QJsonObject& detail) override {
        Entries.push_back({kind, actor, detail});
    }
    std::vector<Entry> Entries;
};

class ProfileStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QString error;
        db_ = OpenStore(QStringLiteral("profiles-test"), dir_.filePath(QStringLiteral("r.sqlite")),
                        1000, error);
        ASSERT_TRUE(db_.isValid()) << error.toStdString();
    }
    void TearDown() override {
        // Drops the fixture's handle before the name is removed, as Qt wants no open user of a
        // connection at that point.
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("profiles-test"));
    }
    QTemporaryDir dir_;
    QSqlDatabase db_;
};

// The table follows from direction: tests 0 and 1 need a board that sends, tests 2 and 3 one that
// receives. A board that does both runs all four.
TEST(DefaultProfile, EachProductCodeRunsEveryTestItCanTakePartIn) {
    const struct {
        uint32_t Code;
        std::vector<int> Tests;
    } cases[] = {
        {0x800C, {0, 1, 2, 3}},
        {0x800D, {2, 3}},  // receives only
        {0x800E, {0, 1}},  // sends only
        {0x800F, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        const TestProfile profile = DefaultProfile(c.Code);
        EXPECT_EQ(profile.Tests, c.Tests) << std::hex << c.Code;
        EXPECT_EQ(profile.ClockStep, 1);
        EXPECT_EQ(profile.Version, 1);
        // An empty answer means no problem was found. The defaults have to pass the same check as
        // a profile written by hand.
        EXPECT_EQ(ProfileProblem(profile), QString()) << std::hex << c.Code;
    }
}

TEST(TestProfileContent, HashFollowsThePlanAndNotTheReleaseNote) {
    TestProfile a = DefaultProfile(0x800C);
    TestProfile b = a;
    b.ReleasedBy = QStringLiteral("someone");
    b.Reason = QStringLiteral("why not");
    EXPECT_EQ(ContentHash(a), ContentHash(b));
    // 64 hex digits are 32 bytes, the length of a SHA-256.
    EXPECT_EQ(ContentHash(a).size(), 64);
    // The same four tests in another order: the order is part of the plan, so the hash has to
    // change.
    b.Tests = {0, 2, 1, 3};
    EXPECT_NE(ContentHash(a), ContentHash(b));

    TestProfile read;
    QString error;
    // A round trip through JSON must lose nothing that the hash covers, or a profile read back
    // would no longer match its own hash.
    ASSERT_TRUE(ProfileFromContent(ContentOf(b), read, error)) << error.toStdString();
    EXPECT_EQ(ContentHash(read), ContentHash(b));
}

TEST(TestProfileContent, ProblemsAreNamed) {
    const struct {
        const char* What;
        // A plain function pointer is enough, because none of these lambdas captures anything.
        void (*Change)(TestProfile&);
        const char* Expected;
    } cases[] = {
        {"unknown test",
         [](TestProfile& p) {
             p.Tests = {0, 4};
         },
         "test 4 does not exist"},
        {"repeat",
         [](TestProfile& p) {
             p.Tests = {1, 1};
         },
         "test 1 is listed twice"},
        {"board cannot",
         [](TestProfile& p) {
             // The code changes along with the list, because the 0x800C board the case starts from
             // can run test 2. A 0x800E only sends.
             p.ProductCode = 0x800E;
             p.Tests = {2};
         },
         "test 2 cannot run on a 0x800E board"},
        {"clock", [](TestProfile& p) { p.ClockStep = 41; }, "clock step 41 is outside 1..40"},
        {"pattern", [](TestProfile& p) { p.SerialPattern = QStringLiteral("(["); },
         "the serial pattern is no regular expression"},
        {"retest", [](TestProfile& p) { p.RetestLimit = 100; },
         "retest limit 100 is outside 0..99"},
        {"code", [](TestProfile& p) { p.ProductCode = 0x800B; },
         "product code 0x800B is not a board under test's"},
    };
    for (const auto& c : cases) {
        // Starts from a sound profile in each case, so the problem named comes from the change
        // alone. The "code" case keeps the four tests of 0x800C, so the product code has to be
        // judged before the question of which tests its board can run.
        TestProfile profile = DefaultProfile(0x800C);
        c.Change(profile);
        EXPECT_TRUE(ProfileProblem(profile).startsWith(QLatin1String(c.Expected)))
            << c.What << ": " << ProfileProblem(profile).toStdString();
    }
}

// A profile file's numbers are taken as written or refused with their field named: never rounded,
// and never read as 0 or -1 (a clock step of 1.5 is no clock step 0).
TEST(TestProfileContent, NumbersThatAreNoWholeNumberAreRefused) {
    // JSON has a single number type, so 3.0 is a whole number and is taken, while the text "3" is
    // not. 1e12 is whole but too large for a 32-bit int, and 1.0000000001 is close enough to 1
    // that rounding would let it through. 32780.5 is 0x800C and a half.
    const struct {
        const char* key;
        QJsonValue value;
        const char* expected;  // "" when taken
    } cases[] = {
        {"clock_step", 1.5, "the profile's clock step must be a whole number, not 1.5"},
        {"clock_step", 3.0, ""},
        {"clock_step", QStringLiteral("3"), "the profile's clock step must be a whole number"},
        {"retest_limit", 1e12, "the profile's retest limit must be a whole number"},
        {"version", true, "the profile's version must be a whole number, not true"},
        {"tests", QJsonArray{0, 1.0000000001}, "the profile's test must be a whole number"},
        {"tests", QJsonArray{0, 1.0}, ""},
        {"product_code", 32780.5, "the profile's product code must be a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        QJsonObject content = ContentOf(DefaultProfile(0x800C));
        // Inserting under a key that exists replaces its value, so the rest of the content stays
        // good and only this field can be refused.
        content.insert(QLatin1String(c.key), c.value);
        TestProfile read;
        QString error;
        const bool taken = ProfileFromContent(content, read, error);
        EXPECT_EQ(taken, std::string(c.expected).empty()) << error.toStdString();
        if (!taken) {
            EXPECT_TRUE(error.startsWith(QLatin1String(c.expected))) << error.toStdString();
        }
    }
}

// The pattern has to cover the serial from end to end. "PC12345" begins with a match of PC[0-9]{4}
// and "xPC1234" ends with one, so a search for the pattern inside the serial would accept both.
// Without a pattern, as in the default profile, "anything" passes.
TEST(TestProfileContent, SerialPatternMatchesTheWholeSerial) {
    TestProfile profile = DefaultProfile(0x800C);
    EXPECT_EQ(SerialMismatch(profile, QStringLiteral("anything")), QString());
    profile.SerialPattern = QStringLiteral("PC[0-9]{4}");
    EXPECT_EQ(SerialMismatch(profile, QStringLiteral("PC1234")), QString());
    EXPECT_NE(SerialMismatch(profile, QStringLiteral("PC12345")), QString());
    EXPECT_NE(SerialMismatch(profile, QStringLiteral("xPC1234")), QString());
}

TEST(TestProfileContent, OnlyAFullRunOfTheProfilesPlanFollowsIt) {
    const TestProfile profile = DefaultProfile(0x800C);
    // Only this call agrees in everything. The ones below differ in one point each: the order, the
    // clock step, an empty list and, last, the flag for a run that is not a full one, which fails
    // although its list and clock step are right.
    EXPECT_TRUE(PlanFollows(profile, false, {0, 1, 2, 3}, 1));
    EXPECT_FALSE(PlanFollows(profile, false, {0, 1, 3, 2}, 1));
    EXPECT_FALSE(PlanFollows(profile, false, {0, 1, 2, 3}, 2));
    EXPECT_FALSE(PlanFollows(profile, false, {}, 1));
    EXPECT_FALSE(PlanFollows(profile, true, {0, 1, 2, 3}, 1));
}

TEST_F(ProfileStoreTest, FreshStoreGivesTheDefaultsAndReleasesKeepEveryVersion) {
    RecordedAudit audit;
    ProfileStore store(db_, &audit);
    QString error;
    // The store has no release yet, so what comes back is the built-in default of each code.
    for (const ProductInfo& product : ProductFamily) {
        const uint32_t code = product.Code;
        TestProfile current;
        ASSERT_TRUE(store.Current(code, current, error)) << error.toStdString();
        EXPECT_EQ(ContentHash(current), ContentHash(DefaultProfile(code)));
    }

    // The version in this copy stays 1 through both releases. The store gives out the number
    // itself: 2 after the default's 1, then 3.
    TestProfile next = DefaultProfile(0x800C);
    next.Tests = {3, 2};
    next.ClockStep = 5;
    TestProfile released;
    ASSERT_TRUE(store.Release(next, QStringLiteral("ada"), QStringLiteral("shorter cycle"),
                              released, error))
        << error.toStdString();
    EXPECT_EQ(released.Version, 2);
    next.Tests = {3};
    ASSERT_TRUE(
        store.Release(next, QStringLiteral("bob"), QStringLiteral("only 3"), released, error));
    EXPECT_EQ(released.Version, 3);

    TestProfile current;
    ASSERT_TRUE(store.Current(0x800C, current, error));
    EXPECT_EQ(current.Version, 3);
    EXPECT_EQ(current.Tests, std::vector<int>({3}));
    EXPECT_EQ(current.ReleasedBy, QStringLiteral("bob"));
    std::vector<TestProfile> history;
    ASSERT_TRUE(store.History(0x800C, history, error));
    // Two entries, not three: the default that counts as version 1 is not a stored release. The
    // newest comes first, so index 1 is version 2.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].Tests, std::vector<int>({3, 2}));
    EXPECT_EQ(history[1].Reason, QStringLiteral("shorter cycle"));
    // Another product code is untouched.
    ASSERT_TRUE(store.Current(0x800D, current, error));
    EXPECT_EQ(current.Version, 1);

    ASSERT_EQ(audit.Entries.size(), 2u);
    EXPECT_EQ(audit.Entries[0].Kind, QStringLiteral("profile_release"));
    EXPECT_EQ(audit.Entries[0].Actor, QStringLiteral("ada"));
    EXPECT_EQ(audit.Entries[0].Detail.value(QStringLiteral("reason")).toString(),
              QStringLiteral("shorter cycle"));
    // A release also records what it replaces. The first one replaced the default, which has no
    // row of its own, and the second replaced version 2, whose full content stands under "old".
    EXPECT_EQ(audit.Entries[0].Detail.value(QStringLiteral("old_hash")).toString(),
              ContentHash(DefaultProfile(0x800C)));
    EXPECT_EQ(audit.Entries[1].Detail.value(QStringLiteral("old")).toObject(),
              ContentOf(history[1]));
}

TEST_F(ProfileStoreTest, ReleaseRefusedWithoutEngineerReasonOrSoundPlan) {
    ProfileStore store(db_);  // no audit sink: works all the same
    TestProfile bad = DefaultProfile(0x800D);
    // A 0x800D only receives, so it cannot take part in test 0.
    bad.Tests = {0};
    TestProfile released;
    QString error;
    EXPECT_FALSE(store.Release(bad, QStringLiteral("ada"), QStringLiteral("x"), released, error));
    EXPECT_TRUE(error.contains(QStringLiteral("cannot run"))) << error.toStdString();
    const TestProfile good = DefaultProfile(0x800D);
    // The plan is sound from here on, so the two refusals come from a blank engineer name and from
    // a missing reason.
    EXPECT_FALSE(store.Release(good, QStringLiteral(" "), QStringLiteral("x"), released, error));
    EXPECT_FALSE(store.Release(good, QStringLiteral("ada"), QString(), released, error));
    std::vector<TestProfile> history;
    ASSERT_TRUE(store.History(0x800D, history, error));
    // A refused release leaves no row behind, so the next accepted one would not skip a version
    // number.
    EXPECT_TRUE(history.empty());
}

TEST_F(ProfileStoreTest, AdoptKeepsAVersionReleasedElsewhereOnce) {
    ProfileStore store(db_);
    TestProfile line = DefaultProfile(0x800F);
    // Adopting keeps the number the version already has, 7, where a release would have given out
    // 2. The second call with the same version succeeds and adds no second row.
    line.Version = 7;
    line.ReleasedBy = QStringLiteral("line");
    line.Reason = QStringLiteral("pulled");
    QString error;
    ASSERT_TRUE(store.Adopt(line, error)) << error.toStdString();
    ASSERT_TRUE(store.Adopt(line, error)) << error.toStdString();
    std::vector<TestProfile> history;
    ASSERT_TRUE(store.History(0x800F, history, error));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].Version, 7);
}

}  // namespace

// The profiles table is no link of the chain: whoever can write the station's store file could
// slip in a release or edit one. Each way makes the version refused at the next run (with the
// last good copy run in its place when there is one) and named by verify.
TEST_F(ProfileStoreTest, ATamperedReleaseIsRefusedAndNamedByVerify) {
    // Hashes raw bytes, unlike ContentHash, which starts from a profile. The last case needs it
    // for text that is not in canonical form.
    const auto sha256 = [](const QByteArray& bytes) {
        return QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    };
    // The plan written into the store by three of the cases: one without tests, under which a
    // board would be passed without being tested.
    TestProfile empty = DefaultProfile(0x800C);
    empty.Tests.clear();
    const struct {
        const char* Name;
        // Does to version `version` of 0x800C what an editor of the store file would.
        std::function<void(QSqlDatabase&, int version)> Tamper;
    } cases[] = {
        {"SlippedInWithItsOwnRightHash",
         [&](QSqlDatabase& db, int version) {
             TestProfile slipped = empty;
             // The version is part of the content, so it has to agree with the row's, or the row
             // could be refused for that alone. Content and hash fit each other here; what is
             // missing is a release record on the chain.
             slipped.Version = version;
             QSqlQuery insert(db);
             insert.prepare(QStringLiteral(
                 "INSERT INTO profiles (product_code, version, name, content, content_hash, "
                 "released_by, released_at, reason) VALUES (?, ?, ?, ?, ?, 'eve', '', 'x')"));
             insert.addBindValue(0x800C);
             insert.addBindValue(version);
             insert.addBindValue(slipped.Name);
             insert.addBindValue(QString::fromUtf8(CanonicalJson(slipped)));
             insert.addBindValue(ContentHash(slipped));
             ASSERT_TRUE(insert.exec());
         }},
        {"ContentEdited",
         [&](QSqlDatabase& db, int version) {
             // The hash column is left alone, so the new content no longer fits the hash beside
             // it.
             TestProfile edited = empty;
             edited.Version = version;
             QSqlQuery update(db);
             update.prepare(QStringLiteral(
                 "UPDATE profiles SET content = ? WHERE product_code = ? AND version = ?"));
             update.addBindValue(QString::fromUtf8(CanonicalJson(edited)));
             update.addBindValue(0x800C);
             update.addBindValue(version);
             ASSERT_TRUE(update.exec());
         }},
        {"ContentAndHashEdited",
         [&](QSqlDatabase& db, int version) {
             // Content and hash agree again, so the row looks sound by itself. Only the hash in
             // the chain's release record still tells of the old content.
             TestProfile edited = empty;
             edited.Version = version;
             QSqlQuery update(db);
             update.prepare(
                 QStringLiteral("UPDATE profiles SET content = ?, content_hash = ? WHERE "
                                "product_code = ? AND version = ?"));
             update.addBindValue(QString::fromUtf8(CanonicalJson(edited)));
             update.addBindValue(ContentHash(edited));
             update.addBindValue(0x800C);
             update.addBindValue(version);
             ASSERT_TRUE(update.exec());
         }},
        {"ContentRewrittenOutOfCanonicalFormWithItsBytesHash",
         [&](QSqlDatabase& db, int version) {
             QSqlQuery read(db);
             read.prepare(QStringLiteral(
                 "SELECT content FROM profiles WHERE product_code = ? AND version = ?"));
             read.addBindValue(0x800C);
             read.addBindValue(version);
             ASSERT_TRUE(read.exec() && read.next());
             // A space after a comma between JSON values does not change the profile that is read
             // from it. The hash written below fits these very bytes, so neither the parsed
             // profile nor the row's own hash gives the edit away.
             const QByteArray spaced = read.value(0).toString().toUtf8().replace(',', ", ");
             // Ends the SELECT before the same row is updated, so that no open statement holds on
             // to it. The text has been copied by then.
             read.finish();
             QSqlQuery update(db);
             update.prepare(
                 QStringLiteral("UPDATE profiles SET content = ?, content_hash = ? WHERE "
                                "product_code = ? AND version = ?"));
             update.addBindValue(QString::fromUtf8(spaced));
             update.addBindValue(sha256(spaced));
             update.addBindValue(0x800C);
             update.addBindValue(version);
             ASSERT_TRUE(update.exec());
         }},
    };
    int store = 0;
    for (const auto& c : cases) {
        for (const bool lastGoodCopy : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (lastGoodCopy ? ", with a good copy" : ""));
            // Each of the eight combinations gets a connection and a file of its own, "tamper-1"
            // to "tamper-8", so no row or chain record carries over.
            const QString name = QStringLiteral("tamper-%1").arg(++store);
            QString error;
            QSqlDatabase db =
                OpenStore(name, dir_.filePath(name + QStringLiteral(".sqlite")), 1000, error);
            ASSERT_TRUE(db.isValid()) << error.toStdString();
            {
                // The inner block ends the store object before the connection's name is removed
                // below it.
                ProfileStore profiles(db);
                TestProfile next = DefaultProfile(0x800C);
                TestProfile released;
                // Version 2 is the good copy; version 3 the one tampered with, released unless
                // it is slipped in.
                const int releases =
                    (lastGoodCopy ? 1 : 0) +
                    (std::string(c.Name) == "SlippedInWithItsOwnRightHash" ? 0 : 1);
                for (int i = 0; i < releases; ++i) {
                    next.Tests = {3, 2, 1, 0};
                    // The clock step tells the versions apart: 4 in version 2 and 5 in version 3.
                    // Finding 4 further down shows that version 2's own content is run.
                    next.ClockStep = 4 + i;
                    ASSERT_TRUE(profiles.Release(next, QStringLiteral("ada"),
                                                 QStringLiteral("faster"), released, error))
                        << error.toStdString();
                }
                // The newest version in the table after tampering. With a good copy the slipped-in
                // case releases once and adds row 3, and the others release twice and edit row 3.
                // Without one it is row 2 in both.
                const int tampered = lastGoodCopy ? 3 : 2;
                c.Tamper(db, tampered);

                TestProfile current;
                QStringList passedOver;
                const QString line = QStringLiteral(
                                         "The released profile 0x800C version %1 does "
                                         "not match its record")
                                         .arg(tampered);
                if (lastGoodCopy) {
                    ASSERT_TRUE(profiles.Current(0x800C, current, error, &passedOver))
                        << error.toStdString();
                    EXPECT_EQ(current.Version, 2);
                    EXPECT_EQ(current.ClockStep, 4);
                    // The call succeeds, so the refused version is reported through this list and
                    // not as an error. It holds the bad version alone.
                    ASSERT_EQ(passedOver.size(), 1);
                    EXPECT_TRUE(passedOver.front().startsWith(line))
                        << passedOver.front().toStdString();
                    EXPECT_TRUE(passedOver.front().endsWith(
                        QStringLiteral("version 2 runs until an engineer releases it again.")));
                } else {
                    // The built-in default does not step in here, although a store without
                    // releases would give it. Otherwise spoiling the only release would be enough
                    // to bring the default plan back.
                    EXPECT_FALSE(profiles.Current(0x800C, current, error, &passedOver));
                    EXPECT_TRUE(profiles.Refused());
                    EXPECT_TRUE(error.startsWith(line)) << error.toStdString();
                    EXPECT_TRUE(error.endsWith(QStringLiteral(
                        "production runs are refused until an engineer releases it again.")));
                }

                QString out;
                QString err;
                QTextStream outStream(&out);
                QTextStream errStream(&err);
                // Verify is given only the database, so it has to find the mismatch from the table
                // and the chain without help from the store object.
                EXPECT_EQ(VerifyCommand(db, outStream, errStream), ChainBroken);
                EXPECT_TRUE(
                    out.contains(QStringLiteral("profile: 0x800C version %1").arg(tampered)))
                    << out.toStdString();
                // Exactly one line, so the good copy beside the bad version is not named.
                EXPECT_EQ(out.count(QStringLiteral("profile: ")), 1) << out.toStdString();

                // Released again, the station runs the new version and verify has nothing to say
                // of it (the version tampered with stays named).
                next.Tests = {0, 1};
                ASSERT_TRUE(profiles.Release(next, QStringLiteral("ada"), QStringLiteral("again"),
                                             released, error))
                    << error.toStdString();
                // The number of the refused version is used up, even where its row was slipped in:
                // that store's first real release is then version 3.
                EXPECT_EQ(released.Version, tampered + 1);
                ASSERT_TRUE(profiles.Current(0x800C, current, error)) << error.toStdString();
                EXPECT_EQ(current.Version, tampered + 1);
            }
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
        }
    }
}

// The release's own record goes on the station's chain with its row, whatever sink listens; a
// sink that keeps its records on that chain is not told again, so no release is recorded twice.
TEST_F(ProfileStoreTest, AReleaseRecordsItselfOnTheChainOnce) {
    // Lets the test choose the answer to KeepsStoreChain. This sink writes nothing to the chain
    // itself, so a record counted below comes from the release.
    struct ChainSink final : AuditSink {
        void Record(const QString& kind, const QString&, const QJsonObject&) override {
            kinds.push_back(kind);
        }
        bool KeepsStoreChain() const override { return keeps; }
        bool keeps = false;
        std::vector<QString> kinds;
    };
    for (const bool keeps : {false, true}) {
        SCOPED_TRACE(keeps ? "sink on the chain" : "sink elsewhere");
        ChainSink sink;
        sink.keeps = keeps;
        ProfileStore store(db_, &sink);
        TestProfile next = DefaultProfile(0x800D);
        // Another clock step in each round gives the two releases different content hashes, so the
        // count below finds only the record of its own round.
        next.ClockStep = keeps ? 3 : 2;
        TestProfile released;
        QString error;
        ASSERT_TRUE(
            store.Release(next, QStringLiteral("ada"), QStringLiteral("why"), released, error))
            << error.toStdString();
        EXPECT_EQ(sink.kinds.size(), keeps ? 0u : 1u);
        QSqlQuery count(db_);
        count.prepare(QStringLiteral(
            "SELECT COUNT(*) FROM audit WHERE kind = 'profile_release' AND detail LIKE ?"));
        // The hash may stand anywhere in the detail's text. It is hex digits only, so it holds no
        // LIKE wildcard of its own.
        count.addBindValue(QStringLiteral("%") + ContentHash(released) + QStringLiteral("%"));
        ASSERT_TRUE(count.exec() && count.next());
        EXPECT_EQ(count.value(0).toInt(), 1);
    }
    ChainReport report;
    QString error;
    // Both releases went onto the one chain, and it must still verify from end to end with them in
    // it.
    ASSERT_TRUE(VerifyChain(db_, report, error)) << error.toStdString();
    EXPECT_TRUE(report.Findings.empty());
}
