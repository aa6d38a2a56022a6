/*
 * Decides when a password may be tried, who holds engineer mode and when it locks. Login first
 * takes up the sink's streak, then refuses while a wait is running, and only then asks the
 * verifier; its answer either lengthens the wait or unlocks. An empty `engineer_` is the locked
 * state, so there is no separate flag to keep in step. No timer runs here: the owner has to call
 * Touch on activity and LockIfIdle from time to time.
 */
#include "profiles/engineer_session.h"

#include <QDateTime>
#include <QJsonObject>
#include <algorithm>

#include "platform/clock.h"
#include "profiles/audit_sink.h"

EngineerSession::EngineerSession(Verifier verify, int64_t idleLockSeconds, AuditSink* audit)
    : verify_(std::move(verify)), idleLockSeconds_(idleLockSeconds), audit_(audit) {
    ResumeWrongPasswords();
}

int64_t EngineerSession::delaySeconds(int wrongInARow) {
    // The exponent is clamped before the shift, so a long streak cannot overflow it. Three wrong
    // passwords give 1 << 2 = 4 s; seven give 64, cut to 60.
    return std::min<int64_t>(MaxDelaySeconds, int64_t{1} << std::clamp(wrongInARow - 1, 0, 10));
}

void EngineerSession::ResumeWrongPasswords() {
    int count = 0;
    QDateTime last;
    // A count no higher than this session's own brings nothing new: its wait was set when that
    // count was reached.
    if (audit_ == nullptr || !audit_->WrongPasswordsInARow(count, last) || count <= wrongInARow_) {
        return;
    }
    wrongInARow_ = count;
    // The station's clock started again with the program; the wall clock says how much of the
    // delay went by while it was not running. A last attempt "in the future" (a clock set back)
    // counts as just now, so the full delay is waited.
    const int64_t gone =
        last.isValid() ? std::max<qint64>(0, last.msecsTo(QDateTime::currentDateTimeUtc())) : 0;
    // With 4 in a row the delay is 8 s; if the last was 3 s ago, 8000 - 3000 leaves 5000 ms. The
    // max below means a wait already running is never shortened.
    const int64_t left = std::max<int64_t>(0, delaySeconds(count) * 1000 - gone);
    nextAttemptMs_ = std::max(nextAttemptMs_, nowMs() + left);
}

int64_t EngineerSession::nowMs() const {
    // Ticks per millisecond are worked out first, so the frequency must be at least 1000. At
    // 10,000,000 ticks a second, 25,000,000 ticks are 2500 ms.
    return QueryPerformanceCounter() / (QueryPerformanceFrequency() / 1000);
}

int64_t EngineerSession::WaitMs() const {
    return std::max<int64_t>(0, nextAttemptMs_ - nowMs());
}

EngineerSession::Outcome EngineerSession::Login(const QString& name, const QByteArray& password,
                                                QString& message) {
    // Another program at this station (tarnwick-admin) may have added to the streak.
    ResumeWrongPasswords();
    const int64_t wait = WaitMs();
    if (wait > 0) {
        // Rounded up, so 1 ms left reads as 1 s and never as 0 s. An attempt made too soon neither
        // reaches the verifier nor adds to the streak.
        message = QStringLiteral("Wait %1 s before the next attempt.").arg((wait + 999) / 1000);
        return Outcome::TooSoon;
    }
    const QString who = name.trimmed();
    QString error;
    const Check check = verify_ ? verify_(who, password, error) : Check::Failed;
    // A check that could not be made is not a wrong password: the streak, the wait and the record
    // stay as they are.
    if (check == Check::Failed) {
        message = QStringLiteral("Engineer mode cannot check passwords: ") + error;
        return Outcome::Failed;
    }
    if (check == Check::NoMatch) {
        ++wrongInARow_;
        const int64_t delay = delaySeconds(wrongInARow_);
        nextAttemptMs_ = nowMs() + delay * 1000;
        message = QStringLiteral("Wrong name or password. Try again in %1 s.").arg(delay);
        if (audit_ != nullptr) {
            audit_->Record(QStringLiteral("wrong_password"), who,
                           QJsonObject{{QStringLiteral("attempt"), wrongInARow_}});
        }
        return Outcome::WrongPassword;
    }
    // A change of engineer records the first one's logout before the second one's login. A wrong
    // password never gets this far, so it leaves whoever is unlocked in place.
    if (Unlocked() && engineer_ != who) {
        Logout();
    }
    wrongInARow_ = 0;
    nextAttemptMs_ = 0;
    engineer_ = who;
    lastActivityMs_ = nowMs();
    message = QStringLiteral("Engineer mode: %1").arg(who);
    if (audit_ != nullptr) {
        audit_->Record(QStringLiteral("engineer_login"), who, QJsonObject{});
    }
    return Outcome::Unlocked;
}

void EngineerSession::Logout(const QString& why) {
    if (!Unlocked()) {
        return;
    }
    // The name is copied because the record needs it after `engineer_` is cleared; the session is
    // already locked when the sink is called.
    const QString who = engineer_;
    engineer_.clear();
    if (audit_ != nullptr) {
        audit_->Record(QStringLiteral("engineer_logout"), who,
                       QJsonObject{{QStringLiteral("why"), why}});
    }
}

void EngineerSession::Touch() {
    lastActivityMs_ = nowMs();
}

bool EngineerSession::LockIfIdle() {
    if (!Unlocked() || idleLockSeconds_ <= 0) {
        return false;
    }
    // The lock falls exactly at the limit: with 600 s, 599,999 ms of idleness stays unlocked and
    // 600,000 ms locks.
    if (nowMs() - lastActivityMs_ < idleLockSeconds_ * 1000) {
        return false;
    }
    Logout(QStringLiteral("idle"));
    return true;
}
