#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "profiles/test_profile.h"

class OperatorDisplay;
class QWidget;
class TMainForm;
struct RunStart;

// Holds the window's test plan to the released profile of the board under test found. In
// production mode (the default) the execute order and the clock slider show the profile, and the
// controls that would change the plan or run outside it (">", "<", the slider, RunSingleTest and
// its test number, the FIFO buttons) are greyed out; every full run puts the profile back on the
// controls before it reads them, and a scanned serial must match the profile's pattern. In
// engineer mode the controls work as designed. Every run is stamped with the profile in force and
// marked an engineering run when its plan differs. Window thread only.
class ProfileGate final : public QObject {
  public:
    // The released profile of a product code; false with `error` set when it cannot be read.
    using Lookup = std::function<bool(uint32_t productCode, TestProfile& profile, QString& error)>;

    // `display` may be null. Unless SetLookup is called, every product code runs its default.
    ProfileGate(TMainForm& form, OperatorDisplay* display, int stationRepairAfter);
    ~ProfileGate() override;
    ProfileGate(const ProfileGate&) = delete;
    ProfileGate& operator=(const ProfileGate&) = delete;

    void SetLookup(Lookup lookup);
    void SetEngineerMode(bool on);
    bool EngineerMode() const { return engineer_; }

    // The released profile of the board under test found now; none without a board under test,
    // or when the profile cannot be read (`Problem` says why).
    std::optional<TestProfile> Current() const { return current_; }
    QString Problem() const { return problem_; }
    // Reads the profile of the board found again and, in production mode, shows it.
    void Refresh();

    // The hooks of the window's runs (TMainForm::PreparePlan and StampProfile).
    std::string PreparePlan(bool singleTest);
    void StampProfile(RunStart& start);
    // The display's serial check: "" when `serial` fits the profile of the board found.
    std::string SerialCheck(const std::string& serial) const;

  private:
    void showProfile(const TestProfile& profile);
    void lockControls(bool locked);
    bool lookup(uint32_t productCode, TestProfile& profile, QString& error) const;

    TMainForm& form_;
    OperatorDisplay* display_;
    int stationRepairAfter_;
    Lookup lookup_;
    bool engineer_ = false;
    std::optional<TestProfile> current_;
    QString problem_;
    uint32_t shownCode_ = 0;
    // The profile the run being started is stamped with.
    std::optional<TestProfile> runProfile_;
    // Follows the detection poll: a board plugged in shows its profile without waiting for a run.
    QTimer follow_;
    uint32_t followed_ = 0;  // the product code the last tick saw found, 0 for none
};
