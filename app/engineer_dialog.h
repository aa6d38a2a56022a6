#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;

// The small window beside the station's designed one where an engineer unlocks engineer mode with
// a name and password, releases the plan on the station's controls as the next version of the
// released profile (with a reason), and locks the station again. It only shows and forwards: the
// engineer setup acts. Window thread only.
class EngineerDialog final : public QDialog {
    Q_OBJECT
  public:
    explicit EngineerDialog(QWidget* parent = nullptr);

    // The locked page (name and password) or the engineer's page.
    void ShowLocked(const QString& message);
    void ShowUnlocked(const QString& engineer, const QString& profile, const QString& message);
    void SetMessage(const QString& message);

    QLineEdit* NameEdit;
    QLineEdit* PasswordEdit;
    QPushButton* UnlockButton;
    QLabel* MessageLabel;
    QLabel* EngineerLabel;
    QLabel* ProfileLabel;
    QLineEdit* SerialPatternEdit;
    QSpinBox* RetestLimitSpin;
    QLineEdit* ReasonEdit;
    QPushButton* ReleaseButton;
    QPushButton* LockButton;

  signals:
    void UnlockRequested();
    void ReleaseRequested();
    void LockRequested();

  private:
    QStackedWidget* pages_;
};
