#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

class AuditSink;

// Who holds engineer mode at the station, and the guards around it: after each wrong password the
// next attempt must wait longer (1 s, 2 s, 4 s, ... at most MaxDelaySeconds), and engineer mode
// locks itself after the idle time. The wrong passwords in a row are the audit record's, so a
// station that starts again goes on waiting as long as it would have (ResumeWrongPasswords). Time
// is the station's scalable clock (platform/clock.h), so a test can let minutes pass in
// milliseconds. Window thread only.
class EngineerSession {
  public:
    enum class Check { Match, NoMatch, Failed };
    // Answers whether `password` is `name`'s; `error` says why with Failed.
    using Verifier =
        std::function<Check(const QString& name, const QByteArray& password, QString& error)>;

    // `idleLockSeconds` of no activity (Touch) lock engineer mode; 0 never. `audit` may be null;
    // the wrong passwords in a row it holds are taken up at once.
    EngineerSession(Verifier verify, int64_t idleLockSeconds, AuditSink* audit = nullptr);

    // Takes up the wrong passwords in a row the audit sink holds: the next attempt waits what is
    // left of their delay, the wall time since the last one counted as gone by. Nothing changes
    // when the sink holds none or cannot be asked.
    void ResumeWrongPasswords();

    enum class Outcome { Unlocked, WrongPassword, TooSoon, Failed };
    // Tries to unlock engineer mode as `name`. `message` says what the engineer should read:
    // why it failed, and how long to wait before the next attempt.
    Outcome Login(const QString& name, const QByteArray& password, QString& message);
    // Locks engineer mode (nothing happens when it is locked). `why`: "logout" or "idle".
    void Logout(const QString& why = QStringLiteral("logout"));

    bool Unlocked() const { return !engineer_.isEmpty(); }
    QString Engineer() const { return engineer_; }

    // The engineer did something: the idle time starts again.
    void Touch();
    // Locks engineer mode when it was idle for the idle time; true when it locked now.
    bool LockIfIdle();
    // Milliseconds of station time before the next attempt is taken; 0 when it may come now.
    int64_t WaitMs() const;
    int WrongAttempts() const { return wrongInARow_; }

    void SetIdleLockSeconds(int64_t seconds) { idleLockSeconds_ = seconds; }

    static constexpr int64_t MaxDelaySeconds = 60;

  private:
    int64_t nowMs() const;
    static int64_t delaySeconds(int wrongInARow);

    Verifier verify_;
    int64_t idleLockSeconds_;
    AuditSink* audit_;
    QString engineer_;
    int wrongInARow_ = 0;
    int64_t nextAttemptMs_ = 0;
    int64_t lastActivityMs_ = 0;
};
