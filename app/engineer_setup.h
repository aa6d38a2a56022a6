#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QTimer>
#include <map>
#include <memory>

#include "profiles/audit_sink.h"
#include "profiles/test_profile.h"

class EngineerDialog;
class EngineerSession;
class OperatorSetup;
class ProfileGate;
class QAction;
class QShortcut;
class StationSettings;
class TMainForm;

// Production and engineer mode beside the designed window, wired in one place: the profile gate
// that holds the window to the released profile, the released profiles and the engineers'
// accounts in the station's results store, the engineer's dialog (Ctrl+E, or "Engineer mode..."
// on the window's context menu), the idle lock, and the audit records of logins, releases and the
// operator's confirmations. Created after the window, the operator display and the record,
// destroyed before them. Window thread only.
class EngineerSetup final : public QObject {
  public:
    // `storePath` empty: no store (--no-results); the defaults are released and nobody can
    // unlock engineer mode.
    EngineerSetup(TMainForm& form, OperatorSetup& operatorSetup, StationSettings& settings,
                  const QString& storePath);
    ~EngineerSetup() override;
    EngineerSetup(const EngineerSetup&) = delete;
    EngineerSetup& operator=(const EngineerSetup&) = delete;

    // Where the audit records go from now on; null: nowhere.
    void SetAuditSink(AuditSink* sink);

    // Shows the engineer's dialog beside the window.
    void OpenDialog();
    // Releases the plan on the window's controls (execute order, clock step) with the dialog's
    // serial pattern and retest limit as the next version of the profile of the board found.
    // False, with `message` saying why, when engineer mode is locked, no board is found, the
    // reason is empty or the store refuses; and always when the settings name a central server:
    // the station then runs the line's profiles, released for the line with tarnwick-admin
    // (the station's own login may not write them), and the message says so.
    bool ReleasePlan(const QString& reason, const QString& serialPattern, int retestLimit,
                     QString& message);

    ProfileGate& Gate() { return *gate_; }
    EngineerSession& Session() { return *session_; }
    EngineerDialog& Dialog() { return *dialog_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Forwards to the audit sink set, if any.
    struct AuditRelay final : AuditSink {
        void Record(const QString& kind, const QString& actor, const QJsonObject& detail) override;
        bool WrongPasswordsInARow(int& count, QDateTime& last) override;
        bool KeepsStoreChain() const override {
            return Target != nullptr && Target->KeepsStoreChain();
        }
        AuditSink* Target = nullptr;
    };

    bool openStore(QString& error);
    bool currentProfile(uint32_t productCode, TestProfile& profile, QString& error);
    void unlock();
    void release();
    void lock(const QString& why);
    void showDialogState(const QString& message);
    void placeDialog();

    TMainForm& form_;
    OperatorSetup& operatorSetup_;
    QString storePath_;
    // The central server whose released profiles the station runs; empty: its own.
    QString lineServer_;
    QString connection_;
    QSqlDatabase db_;
    AuditRelay audit_;
    // The last profile read of each product code: the station keeps running it while its store
    // cannot be read.
    std::map<uint32_t, TestProfile> lastRead_;
    std::unique_ptr<ProfileGate> gate_;
    std::unique_ptr<EngineerSession> session_;
    EngineerDialog* dialog_ = nullptr;
    QAction* menuEntry_ = nullptr;
    QShortcut* shortcut_ = nullptr;
    QTimer idle_;
};
