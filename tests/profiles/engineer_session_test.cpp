/*
 * Checks engineer accounts and the login session against a real store file in a temporary
 * directory. The fixture adds one account, and a login runs from the session through the fixture's
 * verifier to the password hash in that store. Waits and idle time are measured on the station's
 * clock, which the tests speed up instead of sleeping. That speed is not part of the fixture
 * object, so it has to be put back to 1 after a test.
 */
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <vector>

#include "app/store_audit_sink.h"
#include "platform/clock.h"
#include "profiles/audit_sink.h"
#include "profiles/engineer_accounts.h"
#include "profiles/engineer_session.h"
#include "results/store.h"

namespace {

// Flattens a record to "kind:actor" and drops its detail, so that a test can compare a whole
// sequence of records in one step.
struct KindsAudit final : AuditSink {
    void Record(const QString& kind, const QString& actor, const QJsonObject&) override {
        Kinds.push_back(kind + QLatin1Char(':') + actor);
    }
    std::vector<QString> Kinds;
};

// Waits, with a generous bound, for the station's clock (sped up) to let `done` come true.
bool waitFor(const std::function<bool()>& done) {
    // Real milliseconds: QDeadlineTimer keeps Qt's own time, so SetClockSpeed does not shorten
    // these 30 seconds.
    QDeadlineTimer bound(30'000);
    while (!done()) {
        if (bound.hasExpired()) {
            return false;
        }
        QThread::yieldCurrentThread();
    }
    return true;
}

class EngineerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QString error;
        db_ = OpenStore(QStringLiteral("engineer-test"), dir_.filePath(QStringLiteral("r.sqlite")),
                        1000, error);
        ASSERT_TRUE(db_.isValid()) << error.toStdString();
        accounts_ = std::make_unique<EngineerAccounts>(db_);
        ASSERT_TRUE(accounts_->Add(QStringLiteral("ada"), "correct horse", error))
            << error.toStdString();
    }
    void TearDown() override {
        SetClockSpeed(1);
        // The order matters: Qt wants no user of a connection left when its name is removed. The
        // accounts built on it go first, then the fixture's handle, then the name.
        accounts_.reset();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("engineer-test"));
    }
    // The returned function captures the fixture, so a session using it must not outlive the test.
    // The sessions here are locals of the test bodies and end before TearDown.
    EngineerSession::Verifier verifier() {
        return [this](const QString& name, const QByteArray& password, QString& error) {
            switch (accounts_->Verify(name, password, error)) {
                case EngineerAccounts::Check::Match:
                    return EngineerSession::Check::Match;
                case EngineerAccounts::Check::NoMatch:
                    return EngineerSession::Check::NoMatch;
                case EngineerAccounts::Check::Failed:
                    // Leaves the switch for the return below it, so a check that could not be made
                    // is neither a match nor a wrong password.
                    break;
            }
            return EngineerSession::Check::Failed;
        };
    }
    // Declared first and so destroyed last: the directory is deleted after the members that use
    // the store file in it.
    QTemporaryDir dir_;
    QSqlDatabase db_;
    std::unique_ptr<EngineerAccounts> accounts_;
};

TEST_F(EngineerTest, PasswordIsStoredOnlyAsArgon2idHash) {
    QSqlQuery query(db_);
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT password_hash FROM engineers")));
    ASSERT_TRUE(query.next());
    const QString hash = query.value(0).toString();
    EXPECT_TRUE(hash.startsWith(QStringLiteral("$argon2id$"))) << hash.toStdString();
    EXPECT_FALSE(hash.contains(QStringLiteral("correct horse")));

    QString error;
    // Refused in turn for a name already taken, a password of five characters and a name of blanks
    // only. The other argument is acceptable in each call, so it cannot be the cause.
    EXPECT_FALSE(accounts_->Add(QStringLiteral("ada"), "another password", error));
    EXPECT_FALSE(accounts_->Add(QStringLiteral("bob"), "short", error));
    EXPECT_FALSE(accounts_->Add(QStringLiteral(" "), "long enough", error));
}

TEST_F(EngineerTest, WrongPasswordsWaitLongerEachTimeAndARightOneUnlocks) {
    KindsAudit audit;
    EngineerSession session(verifier(), 0, &audit);
    QString message;
    EXPECT_EQ(session.Login(QStringLiteral("ada"), "wrong", message),
              EngineerSession::Outcome::WrongPassword);
    EXPECT_EQ(message, QStringLiteral("Wrong name or password. Try again in 1 s."));
    // Even the right password waits its turn.
    EXPECT_EQ(session.Login(QStringLiteral("ada"), "correct horse", message),
              EngineerSession::Outcome::TooSoon);
    EXPECT_FALSE(session.Unlocked());

    // Raised only now: at normal speed the first wait of 1 s was surely still running for the
    // TooSoon check above. From here a wait of 8 s takes 8 ms.
    SetClockSpeed(1000);
    const char* const expected[] = {"2 s", "4 s", "8 s"};
    for (const char* delay : expected) {
        ASSERT_TRUE(waitFor([&] { return session.WaitMs() == 0; }));
        // An unknown name is answered as a wrong password is.
        EXPECT_EQ(session.Login(QStringLiteral("nobody"), "correct horse", message),
                  EngineerSession::Outcome::WrongPassword);
        EXPECT_TRUE(message.endsWith(QLatin1String(delay) + QLatin1Char('.')))
            << message.toStdString();
    }
    ASSERT_TRUE(waitFor([&] { return session.WaitMs() == 0; }));
    EXPECT_EQ(session.Login(QStringLiteral("ada"), "correct horse", message),
              EngineerSession::Outcome::Unlocked);
    EXPECT_EQ(session.Engineer(), QStringLiteral("ada"));
    EXPECT_EQ(session.WrongAttempts(), 0);
    session.Logout();
    EXPECT_FALSE(session.Unlocked());

    // Five login attempts were answered before the unlocking one, yet only four are recorded as
    // wrong: the one that came too soon leaves no record.
    const std::vector<QString> kinds = {
        QStringLiteral("wrong_password:ada"),    QStringLiteral("wrong_password:nobody"),
        QStringLiteral("wrong_password:nobody"), QStringLiteral("wrong_password:nobody"),
        QStringLiteral("engineer_login:ada"),    QStringLiteral("engineer_logout:ada")};
    EXPECT_EQ(audit.Kinds, kinds);
}

TEST_F(EngineerTest, IdleEngineerModeLocksItself) {
    KindsAudit audit;
    EngineerSession session(verifier(), 5 * 60, &audit);
    QString message;
    ASSERT_EQ(session.Login(QStringLiteral("ada"), "correct horse", message),
              EngineerSession::Outcome::Unlocked);
    EXPECT_FALSE(session.LockIfIdle());
    SetClockSpeed(100'000);  // five minutes in 3 ms
    // The test does the polling. The call that returns true must already have locked the session
    // and recorded the logout.
    ASSERT_TRUE(waitFor([&] { return session.LockIfIdle(); }));
    EXPECT_FALSE(session.Unlocked());
    EXPECT_EQ(audit.Kinds.back(), QStringLiteral("engineer_logout:ada"));
}

TEST_F(EngineerTest, TheWaitAfterWrongPasswordsSurvivesARestart) {
    const QString path = dir_.filePath(QStringLiteral("r.sqlite"));
    QString message;
    {
        StoreAuditSink audit(path, QStringLiteral("bench-1"));
        EngineerSession session(verifier(), 0, &audit);
        SetClockSpeed(1000);
        // The delays double from 1 s: 1, 2, 4, 8, 16 and, for the sixth wrong password, 32.
        for (int attempt = 0; attempt < 6; ++attempt) {
            ASSERT_TRUE(waitFor([&] { return session.WaitMs() == 0; }));
            ASSERT_EQ(session.Login(QStringLiteral("ada"), "wrong", message),
                      EngineerSession::Outcome::WrongPassword);
        }
        EXPECT_TRUE(message.endsWith(QLatin1String("32 s."))) << message.toStdString();
        // Slowed before the restart, or the 32 s would be over in 32 ms and the new session might
        // find nothing left to wait for.
        SetClockSpeed(1);
    }
    // The station starts again: a new session on the same store goes on waiting, and the next
    // wrong password waits the next delay, not the first.
    StoreAuditSink audit(path, QStringLiteral("bench-1"));
    EngineerSession session(verifier(), 0, &audit);
    EXPECT_EQ(session.WrongAttempts(), 6);
    EXPECT_GT(session.WaitMs(), 0);
    EXPECT_EQ(session.Login(QStringLiteral("ada"), "correct horse", message),
              EngineerSession::Outcome::TooSoon);
    SetClockSpeed(1000);
    ASSERT_TRUE(waitFor([&] { return session.WaitMs() == 0; }));
    EXPECT_EQ(session.Login(QStringLiteral("ada"), "wrong", message),
              EngineerSession::Outcome::WrongPassword);
    // Doubling 32 would give 64, but the seventh delay is 60: the growth stops there.
    EXPECT_TRUE(message.endsWith(QLatin1String("60 s."))) << message.toStdString();
    ASSERT_TRUE(waitFor([&] { return session.WaitMs() == 0; }));
    ASSERT_EQ(session.Login(QStringLiteral("ada"), "correct horse", message),
              EngineerSession::Outcome::Unlocked);
    session.Logout();

    // After a login the record holds no streak: a restart starts with none.
    EngineerSession after(verifier(), 0, &audit);
    EXPECT_EQ(after.WrongAttempts(), 0);
    EXPECT_EQ(after.WaitMs(), 0);
}

}  // namespace
