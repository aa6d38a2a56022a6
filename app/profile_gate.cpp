/*
 * Keeps the window's execute order, clock slider and serial check in line with the profile looked
 * up for the board under test. Refresh alone sets current_ and problem_; the constructor, the poll
 * timer, a new lookup, a mode change and the start of a run all go through it. Outside engineer
 * mode it passes a changed profile to showProfile, which moves the list entries and the slider.
 * PreparePlan copies the profile into runProfile_ and returns a refusal or an empty string;
 * StampProfile reads that copy, so it must run after PreparePlan.
 */
#include "app/profile_gate.h"

#include <QListWidget>
#include <QPushButton>
#include <QSlider>

#include "app/main_form.h"
#include "detect/detection.h"
#include "device/boards.h"
#include "display/operator_display.h"
#include "engine/run_controls.h"
#include "engine/run_driver.h"
#include "engine/run_events.h"

namespace {

// How often the window's plan follows the detection poll.
constexpr int FollowMs = 250;

}  // namespace

ProfileGate::ProfileGate(TMainForm& form, OperatorDisplay* display, int stationRepairAfter)
    : form_(form), display_(display), stationRepairAfter_(stationRepairAfter) {
    SetPlanHooks([this](bool singleTest) { return PreparePlan(singleTest); },
                 [this](RunStart& start) { StampProfile(start); });
    if (display_ != nullptr) {
        display_->SetSerialCheck([this](const std::string& serial) { return SerialCheck(serial); });
    }
    follow_.setInterval(FollowMs);
    connect(&follow_, &QTimer::timeout, this, [this] {
        // The store is read when the board found changes, not on every tick.
        const uint32_t seen = (DetectState & DetectUutFound) != 0 ? UutProductCode.load() : 0;
        // followed_ stays untouched during a run, so a board swapped meanwhile still counts as a
        // change at the first tick after the run.
        if (!RunInProgress() && seen != followed_) {
            followed_ = seen;
            Refresh();
        }
    });
    follow_.start();
    lockControls(true);
    Refresh();
}

// The hooks and the serial check capture this, so they are taken back here; the display must
// outlive the gate.
ProfileGate::~ProfileGate() {
    follow_.stop();
    SetPlanHooks(nullptr, nullptr);
    if (display_ != nullptr) {
        display_->SetSerialCheck(nullptr);
        display_->SetEngineering(false);
    }
}

void ProfileGate::SetLookup(Lookup lookup) {
    lookup_ = std::move(lookup);
    // Forgetting the shown code makes Refresh put the plan on the controls again even if the new
    // lookup yields identical content.
    shownCode_ = 0;
    Refresh();
}

void ProfileGate::SetEngineerMode(bool on) {
    engineer_ = on;
    lockControls(!on);
    if (display_ != nullptr) {
        display_->SetEngineering(on);
    }
    // Back in production, the released plan returns at once.
    shownCode_ = 0;
    Refresh();
}

bool ProfileGate::lookup(uint32_t productCode, TestProfile& profile, QString& error) const {
    if (!lookup_) {
        profile = DefaultProfile(productCode);
        return true;
    }
    return lookup_(productCode, profile, error);
}

void ProfileGate::Refresh() {
    const bool found = (DetectState & DetectUutFound) != 0;
    const uint32_t code = UutProductCode.load();
    if (!found || !InFamily(code)) {
        current_.reset();
        problem_.clear();
        shownCode_ = 0;
        return;
    }
    TestProfile profile;
    QString error;
    if (!lookup(code, profile, error)) {
        current_.reset();
        // The controls and shownCode_ stay as they were; the empty current_ is what makes
        // PreparePlan refuse a production run.
        problem_ = error;
        return;
    }
    // The hash catches a profile edited under the same product code, the code a board swap between
    // equal profiles.
    const bool changed =
        !current_ || ContentHash(*current_) != ContentHash(profile) || shownCode_ != code;
    current_ = profile;
    problem_.clear();
    if (display_ != nullptr) {
        display_->SetRepairAfter(profile.RetestLimit > 0 ? profile.RetestLimit
                                                         : stationRepairAfter_);
    }
    if (changed && !engineer_) {
        showProfile(profile);
        shownCode_ = code;
    }
}

void ProfileGate::showProfile(const TestProfile& profile) {
    // Every test back under "available tests" in number order, then the profile's across in its
    // order: the lists hold the same four entries as designed, only their places change.
    while (form_.RunList->count() > 0) {
        QListWidgetItem* item = form_.RunList->takeItem(0);
        const int n = TMainForm::TestNumberOf(item);
        int row = 0;
        // With 0,2 available and 3,1 in the execute order, 3 goes in at row 2 and 1 at row 1,
        // giving 0,1,2,3.
        while (row < form_.TestsList->count() &&
               TMainForm::TestNumberOf(form_.TestsList->item(row)) < n) {
            ++row;
        }
        form_.TestsList->insertItem(row, item);
    }
    for (int n : profile.Tests) {
        // A test the profile names twice moves once: the second time it is no longer available and
        // is skipped.
        if (QListWidgetItem* test = form_.AvailableTest(n)) {
            form_.RunList->addItem(form_.TestsList->takeItem(form_.TestsList->row(test)));
        }
    }
    form_.TrackBar1->setValue(profile.ClockStep);
}

// Disabling stops only the user; showProfile can still set the slider. The full-run button is left
// out, so production runs can start.
void ProfileGate::lockControls(bool locked) {
    for (QWidget* control : std::initializer_list<QWidget*>{
             form_.AddButton, form_.SubButton, form_.TrackBar1, form_.RunSingleTest,
             form_.TestNumber, form_.ClearRefFIFO, form_.ClearUutFIFO}) {
        control->setEnabled(!locked);
    }
}

std::string ProfileGate::PreparePlan(bool singleTest) {
    // Cleared first, so a refused start cannot leave an earlier run's profile to be stamped.
    runProfile_.reset();
    shownCode_ = 0;
    Refresh();
    if (!current_) {
        if (engineer_) {
            return "";
        }
        return "The released test profile cannot be read: " +
               (problem_.isEmpty() ? std::string("no board under test of the family")
                                   : problem_.toStdString()) +
               ".";
    }
    // Taken before the engineer check, so engineer runs are also stamped and compared with the
    // profile.
    runProfile_ = current_;
    if (engineer_) {
        return "";
    }
    if (singleTest) {
        return "RunSingleTest is for engineer mode: production runs follow the released profile.";
    }
    // The plan on the controls is the profile's, whatever was done to them.
    showProfile(*current_);
    const std::string serial = form_.SerialSource ? form_.SerialSource() : std::string();
    const std::string mismatch = SerialCheck(serial);
    // A run without a serial is not refused here, even if the pattern would reject empty text.
    if (!serial.empty() && !mismatch.empty()) {
        return "Serial number refused: " + mismatch + ".";
    }
    return "";
}

void ProfileGate::StampProfile(RunStart& start) {
    if (!runProfile_) {
        start.Engineering = true;
        return;
    }
    const TestProfile& profile = *runProfile_;
    start.ProfileName = profile.Name.toStdString();
    start.ProfileVersion = profile.Version;
    start.ProfileHash = ContentHash(profile).toStdString();
    // Needs SingleTest, PlannedTests and ClockStep already filled in. Engineer mode alone does not
    // mark the run; a differing plan does.
    start.Engineering =
        !PlanFollows(profile, start.SingleTest, start.PlannedTests, start.ClockStep);
}

std::string ProfileGate::SerialCheck(const std::string& serial) const {
    if (!current_) {
        return "";
    }
    return SerialMismatch(*current_, QString::fromStdString(serial)).toStdString();
}
