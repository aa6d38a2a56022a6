/*
 * Switches the station between production and engineer mode and releases the plan on the window's
 * controls as a profile. The constructor wires the parts: the gate asks currentProfile() for
 * profiles, the session checks passwords against the store, and the dialog's buttons lead to
 * unlock(), release() and lock(). These change the session or the store first, then the gate, and
 * redraw the dialog through showDialogState(). The store is opened on first need, and audit
 * records pass through a relay whose target can be set later.
 */
#include "app/engineer_setup.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QSqlError>
#include <QUuid>

#include "app/engineer_dialog.h"
#include "app/main_form.h"
#include "app/operator_setup.h"
#include "app/profile_gate.h"
#include "central/central_settings.h"
#include "display/operator_display.h"
#include "platform/station_settings.h"
#include "profiles/engineer_accounts.h"
#include "profiles/engineer_session.h"
#include "profiles/profile_store.h"
#include "results/store.h"

namespace {

// How often the idle lock looks at the clock.
constexpr int IdleCheckMs = 1000;
// The window thread reads the profiles: a store another program holds locked is waited for only
// this long, and the last profile read runs meanwhile.
constexpr int ProfileBusyMs = 100;

// Tests 5 and 2 at step 4 in version 3 of a profile named P read "P version 3: tests 5,2 at clock
// step 4". The serial part is left out when the pattern is empty.
QString describe(const TestProfile& profile) {
    QStringList tests;
    for (int n : profile.Tests) {
        tests << QString::number(n);
    }
    return QStringLiteral("%1 version %2: tests %3 at clock step %4%5")
        .arg(profile.Name)
        .arg(profile.Version)
        .arg(tests.isEmpty() ? QStringLiteral("none") : tests.join(QLatin1Char(',')))
        .arg(profile.ClockStep)
        .arg(profile.SerialPattern.isEmpty()
                 ? QString()
                 : QStringLiteral(", serials ") + profile.SerialPattern);
}

}  // namespace

// The session and the profile store are handed the relay's address, so the sink behind it can
// change without rewiring them. With no target the record is dropped.
void EngineerSetup::AuditRelay::Record(const QString& kind, const QString& actor,
                                       const QJsonObject& detail) {
    if (Target != nullptr) {
        Target->Record(kind, actor, detail);
    }
}

// With no target this returns false and leaves both output arguments as they were.
bool EngineerSetup::AuditRelay::WrongPasswordsInARow(int& count, QDateTime& last) {
    return Target != nullptr && Target->WrongPasswordsInARow(count, last);
}

void EngineerSetup::SetAuditSink(AuditSink* sink) {
    // The target comes first: the session reaches the record only through the relay it was built
    // with.
    audit_.Target = sink;
    // The record may hold wrong passwords from before the station started: their wait goes on.
    session_->ResumeWrongPasswords();
}

// Connection names are shared by the whole process in Qt, so a fresh UUID keeps this object's
// connection apart from any other.
EngineerSetup::EngineerSetup(TMainForm& form, OperatorSetup& operatorSetup,
                             StationSettings& settings, const QString& storePath)
    : form_(form),
      operatorSetup_(operatorSetup),
      storePath_(storePath),
      connection_(QStringLiteral("tarnwick-profiles-") +
                  QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    {
        QString ignored;  // the record says it when it reads the same settings
        const CentralSettings central = ReadCentralSettings(settings.File(), ignored);
        if (central.Configured()) {
            // A non-empty lineServer_ is what makes ReleasePlan() refuse later on.
            lineServer_ = central.Describe();
        }
    }
    OperatorDisplay& display = operatorSetup_.Display();
    gate_ = std::make_unique<ProfileGate>(form_, &display, settings.RepairAfter());
    // Without a store path the gate gets no lookup from here, so currentProfile() is never called.
    if (!storePath_.isEmpty()) {
        gate_->SetLookup([this](uint32_t code, TestProfile& profile, QString& error) {
            return currentProfile(code, profile, error);
        });
    }
    // The check runs at login time and opens the store if need be. A store that cannot be opened
    // or read counts as Failed, not NoMatch, so trouble with the store is not taken for a wrong
    // password.
    session_ = std::make_unique<EngineerSession>(
        [this](const QString& name, const QByteArray& password, QString& error) {
            if (!openStore(error)) {
                return EngineerSession::Check::Failed;
            }
            switch (EngineerAccounts(db_).Verify(name, password, error)) {
                case EngineerAccounts::Check::Match:
                    return EngineerSession::Check::Match;
                case EngineerAccounts::Check::NoMatch:
                    return EngineerSession::Check::NoMatch;
                case EngineerAccounts::Check::Failed:
                    break;
            }
            return EngineerSession::Check::Failed;
        },
        static_cast<int64_t>(settings.EngineerIdleLockMinutes()) * 60, &audit_);

    // The operator is read when the confirmation arrives, not when the sink is set. The lambda
    // holds this object and the display, so the destructor has to take it out again.
    display.SetConfirmationSink([this, &display](const std::string& what,
                                                 const std::string& serial) {
        // Whatever is neither "fixture_warning" nor "retest_limit" is recorded as
        // already_passed_confirmed; a new kind of confirmation needs its own branch here.
        const QString kind = what == "fixture_warning" ? QStringLiteral("fixture_warning_confirmed")
                             : what == "retest_limit"  ? QStringLiteral("retest_limit_override")
                                                       : QStringLiteral("already_passed_confirmed");
        audit_.Record(kind, QString::fromStdString(display.Operator()),
                      QJsonObject{{QStringLiteral("serial"), QString::fromStdString(serial)}});
    });

    dialog_ = new EngineerDialog(&form_);
    dialog_->setWindowFlag(Qt::Window);
    connect(dialog_, &EngineerDialog::UnlockRequested, this, [this] { unlock(); });
    connect(dialog_, &EngineerDialog::ReleaseRequested, this, [this] { release(); });
    connect(dialog_, &EngineerDialog::LockRequested, this,
            [this] { lock(QStringLiteral("logout")); });

    // The key is only part of the text. If the action also carried Ctrl+E as its shortcut, Qt
    // would find it ambiguous with the QShortcut below and trigger neither.
    menuEntry_ = new QAction(QStringLiteral("Engineer mode... (Ctrl+E)"), &form_);
    menuEntry_->setObjectName(QStringLiteral("EngineerModeAction"));
    connect(menuEntry_, &QAction::triggered, this, [this] { OpenDialog(); });
    form_.addAction(menuEntry_);
    form_.setContextMenuPolicy(Qt::ActionsContextMenu);
    shortcut_ = new QShortcut(QKeySequence(QStringLiteral("Ctrl+E")), &form_);
    connect(shortcut_, &QShortcut::activated, this, [this] { OpenDialog(); });
    // A QShortcut works by default only while its parent's window is active, so the display needs
    // one of its own. It belongs to the display; its connection ends with this object.
    auto* displayShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+E")), &display);
    connect(displayShortcut, &QShortcut::activated, this, [this] { OpenDialog(); });

    // Any key or click in the station's windows is the engineer's activity.
    qApp->installEventFilter(this);
    idle_.setInterval(IdleCheckMs);
    connect(&idle_, &QTimer::timeout, this, [this] {
        // lock() is needed on top of the session's own check, because it also puts the gate back
        // to production and hides the dialog.
        if (session_->Unlocked() && session_->LockIfIdle()) {
            lock(QStringLiteral("idle"));
        }
    });
    idle_.start();
    showDialogState(QString());
}

// Everything that can call back into this object is stopped first: timer, event filter,
// confirmation sink. The gate goes before the database because its lookup uses db_.
EngineerSetup::~EngineerSetup() {
    idle_.stop();
    qApp->removeEventFilter(this);
    session_->Logout(QStringLiteral("station closed"));
    operatorSetup_.Display().SetConfirmationSink(nullptr);
    form_.removeAction(menuEntry_);
    delete menuEntry_;
    delete shortcut_;
    delete dialog_;
    gate_.reset();
    if (db_.isValid()) {
        db_.close();
    }
    // Qt wants no QSqlDatabase handle left on a connection when it is removed, so the member is
    // emptied before removeDatabase().
    db_ = QSqlDatabase();
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::removeDatabase(connection_);
    }
}

// Only watches: the base class's result is returned, so the event still reaches its receiver.
// Moving the mouse without a click does not count as activity.
bool EngineerSetup::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
            if (session_ && session_->Unlocked()) {
                session_->Touch();
            }
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

// Reuses the connection while it is open. After a failed attempt the next call tries again, so a
// store that becomes readable later is picked up without a restart.
bool EngineerSetup::openStore(QString& error) {
    if (storePath_.isEmpty()) {
        error = QStringLiteral("this station keeps no results store (--no-results)");
        return false;
    }
    if (db_.isValid() && db_.isOpen()) {
        return true;
    }
    db_ = OpenStore(connection_, storePath_, ProfileBusyMs, error);
    return db_.isValid();
}

// Each successful read is kept by product code, and any failure falls back to that copy. The
// result is false only if this code was never read or released here; on a fallback `error` may be
// filled although the result is true.
bool EngineerSetup::currentProfile(uint32_t productCode, TestProfile& profile, QString& error) {
    if (openStore(error) && ProfileStore(db_).Current(productCode, profile, error)) {
        lastRead_[productCode] = profile;
        return true;
    }
    const auto kept = lastRead_.find(productCode);
    if (kept != lastRead_.end()) {
        profile = kept->second;
        return true;
    }
    return false;
}

void EngineerSetup::OpenDialog() {
    // The label's own text is passed back in, so reopening the dialog keeps the last message.
    showDialogState(dialog_->MessageLabel->text());
    // A dialog that is already open stays where the engineer moved it.
    if (!dialog_->isVisible()) {
        placeDialog();
    }
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
    if (!session_->Unlocked()) {
        (dialog_->NameEdit->text().isEmpty() ? dialog_->NameEdit : dialog_->PasswordEdit)
            ->setFocus();
    }
}

void EngineerSetup::placeDialog() {
    // Beside the designed window, never over its controls: below it when the screen has room,
    // else at its left, else at the screen's bottom left corner.
    dialog_->adjustSize();
    const QRect main = form_.frameGeometry();
    const QSize size = dialog_->frameGeometry().size().expandedTo(dialog_->sizeHint());
    // With the window's left at 100 and bottom at 543 the dialog goes to (100, 551). If it is 300
    // by 200 and the room ends at 700, it does not fit below; the left would need x = -208, so
    // with the room's left at 0 it lands at (0, 501), its last row on 700.
    QPoint at(main.left(), main.bottom() + 8);
    if (const QScreen* screen = form_.screen()) {
        const QRect room = screen->availableGeometry();
        if (at.y() + size.height() > room.bottom()) {
            at = main.left() - size.width() - 8 >= room.left()
                     ? QPoint(main.left() - size.width() - 8, main.top())
                     : QPoint(room.left(), room.bottom() + 1 - size.height());
        }
    }
    dialog_->move(at);
}

// The session decides the page, so callers must change the session before calling this. The gate
// is refreshed first so that the profile shown is that of the board now found.
void EngineerSetup::showDialogState(const QString& message) {
    if (!session_->Unlocked()) {
        dialog_->ShowLocked(message);
        return;
    }
    gate_->Refresh();
    const std::optional<TestProfile> current = gate_->Current();
    dialog_->ShowUnlocked(
        session_->Engineer(),
        current ? describe(*current) : QStringLiteral("no board under test found"), message);
    if (current) {
        dialog_->SerialPatternEdit->setText(current->SerialPattern);
        dialog_->RetestLimitSpin->setValue(current->RetestLimit);
    }
}

void EngineerSetup::unlock() {
    QByteArray password = dialog_->PasswordEdit->text().toUtf8();
    // Emptied before the login is tried, so the password does not stay in the field whatever the
    // outcome.
    dialog_->PasswordEdit->clear();
    QString message;
    const EngineerSession::Outcome outcome =
        session_->Login(dialog_->NameEdit->text(), password, message);
    password.fill('\0');
    if (outcome == EngineerSession::Outcome::Unlocked) {
        gate_->SetEngineerMode(true);
    }
    showDialogState(message);
}

// Logout comes first because showDialogState() picks the locked page from the session. Only "idle"
// changes the wording; any other reason gives the general message.
void EngineerSetup::lock(const QString& why) {
    session_->Logout(why);
    gate_->SetEngineerMode(false);
    showDialogState(why == QStringLiteral("idle")
                        ? QStringLiteral("Engineer mode locked after the idle time.")
                        : QStringLiteral("Engineer mode locked: production."));
    // Back to production: the login form goes with the engineer, so that the next scan lands in
    // the serial field and never in the password field the locked page would show (Ctrl+E opens
    // it again).
    dialog_->hide();
    form_.activateWindow();
}

bool EngineerSetup::ReleasePlan(const QString& reason, const QString& serialPattern,
                                int retestLimit, QString& message) {
    if (!session_->Unlocked()) {
        message = QStringLiteral("Unlock engineer mode to release a profile.");
        return false;
    }
    if (!lineServer_.isEmpty()) {
        message = QStringLiteral(
                      "Not released: this station runs the line's profiles from the central "
                      "server %1. Release for the line with \"tarnwick-admin line-release\" or "
                      "\"tarnwick-admin line-promote\" on the administrator's login.")
                      .arg(lineServer_);
        return false;
    }
    gate_->Refresh();
    const std::optional<TestProfile> current = gate_->Current();
    if (!current) {
        message = QStringLiteral("No board under test found: its product code names the profile.");
        return false;
    }
    // Starting from a copy of the current profile carries over every field that has no control
    // here.
    TestProfile next = *current;
    next.Tests = form_.ExecuteOrder();
    next.ClockStep = form_.TrackBar1->value();
    next.SerialPattern = serialPattern.trimmed();
    next.RetestLimit = retestLimit;
    // A name starting with "default " is replaced on release by "production " and the product
    // code's text; other names are kept.
    if (next.Name.startsWith(QStringLiteral("default "))) {
        next.Name = QStringLiteral("production ") +
                    QString::fromStdString(ProductCodeText(next.ProductCode));
    }
    QString error;
    TestProfile released;
    if (!openStore(error) ||
        !ProfileStore(db_, &audit_).Release(next, session_->Engineer(), reason, released, error)) {
        message = QStringLiteral("Not released: ") + error + QLatin1Char('.');
        return false;
    }
    // What the store returned is kept, not `next`, so that a later fallback in currentProfile()
    // runs this release and not the profile before it.
    lastRead_[released.ProductCode] = released;
    gate_->Refresh();
    message = QStringLiteral("Released ") + describe(released) + QLatin1Char('.');
    return true;
}

// The reason is cleared only after success; a refused release leaves it to be used again.
void EngineerSetup::release() {
    QString message;
    if (ReleasePlan(dialog_->ReasonEdit->text(), dialog_->SerialPatternEdit->text(),
                    dialog_->RetestLimitSpin->value(), message)) {
        dialog_->ReasonEdit->clear();
    }
    showDialogState(message);
}
