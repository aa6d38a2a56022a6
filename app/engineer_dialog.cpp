/*
 * Builds a dialog of two stacked pages, a login form and a release form, above one message line
 * they share. Clicks on the three buttons leave as signals; the dialog checks no input itself and
 * changes page when its owner calls ShowLocked or ShowUnlocked. Those two find the pages by index,
 * so the order in which the constructor adds them matters: the login form is 0 and the release
 * form is 1.
 */
#include "app/engineer_dialog.h"

#include <QFormLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "display/scan_router.h"

EngineerDialog::EngineerDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("EngineerDialog"));
    setWindowTitle(QStringLiteral("Tarnwick engineer mode"));
    setModal(false);
    setMinimumWidth(420);
    // A name, password or reason typed fast here is no barcode scan.
    setProperty(ScanRouter::KeepsKeysProperty, true);
    auto* outer = new QVBoxLayout(this);
    pages_ = new QStackedWidget(this);
    outer->addWidget(pages_);
    MessageLabel = new QLabel(this);
    MessageLabel->setObjectName(QStringLiteral("EngineerMessage"));
    MessageLabel->setWordWrap(true);
    outer->addWidget(MessageLabel);

    auto* locked = new QWidget(pages_);
    auto* lockedForm = new QFormLayout(locked);
    NameEdit = new QLineEdit(locked);
    NameEdit->setObjectName(QStringLiteral("EngineerName"));
    PasswordEdit = new QLineEdit(locked);
    PasswordEdit->setObjectName(QStringLiteral("EngineerPassword"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    UnlockButton = new QPushButton(QStringLiteral("Unlock engineer mode"), locked);
    UnlockButton->setObjectName(QStringLiteral("EngineerUnlock"));
    UnlockButton->setDefault(true);
    lockedForm->addRow(QStringLiteral("Engineer"), NameEdit);
    lockedForm->addRow(QStringLiteral("Password"), PasswordEdit);
    lockedForm->addRow(UnlockButton);
    pages_->addWidget(locked);

    auto* open = new QWidget(pages_);
    auto* openForm = new QFormLayout(open);
    EngineerLabel = new QLabel(open);
    ProfileLabel = new QLabel(open);
    ProfileLabel->setWordWrap(true);
    SerialPatternEdit = new QLineEdit(open);
    SerialPatternEdit->setObjectName(QStringLiteral("EngineerSerialPattern"));
    SerialPatternEdit->setPlaceholderText(QStringLiteral("any serial"));
    RetestLimitSpin = new QSpinBox(open);
    RetestLimitSpin->setObjectName(QStringLiteral("EngineerRetestLimit"));
    RetestLimitSpin->setRange(0, 99);
    // QSpinBox shows this text in place of its minimum, so a value of 0 reads as the station's
    // setting and 1 to 99 read as numbers.
    RetestLimitSpin->setSpecialValueText(QStringLiteral("the station's setting"));
    ReasonEdit = new QLineEdit(open);
    ReasonEdit->setObjectName(QStringLiteral("EngineerReason"));
    ReleaseButton = new QPushButton(QStringLiteral("Release the plan on screen"), open);
    ReleaseButton->setObjectName(QStringLiteral("EngineerRelease"));
    LockButton = new QPushButton(QStringLiteral("Lock: back to production (Ctrl+L)"), open);
    LockButton->setObjectName(QStringLiteral("EngineerLock"));
    // A button's shortcut works only while the button is visible, so Ctrl+L does nothing while the
    // login page is shown.
    LockButton->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
    openForm->addRow(EngineerLabel);
    openForm->addRow(QStringLiteral("Released"), ProfileLabel);
    openForm->addRow(QStringLiteral("Serial pattern"), SerialPatternEdit);
    openForm->addRow(QStringLiteral("Retest limit"), RetestLimitSpin);
    openForm->addRow(QStringLiteral("Reason"), ReasonEdit);
    openForm->addRow(ReleaseButton);
    openForm->addRow(LockButton);
    pages_->addWidget(open);

    connect(UnlockButton, &QPushButton::clicked, this, &EngineerDialog::UnlockRequested);
    connect(ReleaseButton, &QPushButton::clicked, this, &EngineerDialog::ReleaseRequested);
    connect(LockButton, &QPushButton::clicked, this, &EngineerDialog::LockRequested);
    ShowLocked(QString());
}

// The name stays in its field for the next attempt; only the password is emptied. Since this also
// runs when the dialog is merely reopened while locked, a half-typed password is dropped then too.
void EngineerDialog::ShowLocked(const QString& message) {
    pages_->setCurrentIndex(0);
    UnlockButton->setDefault(true);
    PasswordEdit->clear();
    SetMessage(message);
}

// Fills the labels only. The serial pattern and retest limit are left to the caller, and a reason
// already typed stays.
void EngineerDialog::ShowUnlocked(const QString& engineer, const QString& profile,
                                  const QString& message) {
    pages_->setCurrentIndex(1);
    // Enter in the reason releases; the hidden page's button is no default any more.
    ReleaseButton->setDefault(true);
    // Comes after the page change, because a field on a hidden page cannot take the focus at once.
    ReasonEdit->setFocus();
    PasswordEdit->clear();
    EngineerLabel->setText(QStringLiteral("Engineer mode: %1").arg(engineer));
    ProfileLabel->setText(profile);
    SetMessage(message);
}

void EngineerDialog::SetMessage(const QString& message) {
    MessageLabel->setText(message);
}
