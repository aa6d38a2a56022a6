#include "app/operator_setup.h"

#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSettings>

#include "app/main_form.h"
#include "detect/detection.h"
#include "display/operator_display.h"
#include "engine/run_driver.h"

namespace {

const char* const ShowKey = "display/show";
const char* const GeometryKey = "display/geometry";
const char* const SerialRequiredKey = "display/serialRequired";
constexpr int Gap = 8;

// The detection poll has not run yet while its state still holds its start value.
constexpr uint8_t NotPolled = 4;

BoardsSeen boardsOf(const TMainForm& form) {
    BoardsSeen seen;
    seen.Known = DetectState != NotPolled;
    seen.Reference = (DetectState & 1) != 0;
    seen.UnderTest = (DetectState & 2) != 0;
    // The poll counts several boards under test as none and says so in its label.
    seen.TooManyUnderTest = form.DetTestLabel->text() == QStringLiteral("(too many found)");
    return seen;
}

// The tests in "execute order", by the number at the end of each "Test n".
std::vector<int> executeOrder(const TMainForm& form) {
    std::vector<int> tests;
    for (int k = 0; k < form.RunList->count(); ++k) {
        const QString text = form.RunList->item(k)->text();
        const int digit = text.size() >= 6 ? text.at(5).digitValue() : -1;
        if (digit >= 0 && digit <= 3) {
            tests.push_back(digit);
        }
    }
    return tests;
}

}  // namespace

std::unique_ptr<QSettings> StationSettings() {
    return std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("Tarnwick"),
                                       QStringLiteral("tarnwick"));
}

OperatorSetup::OperatorSetup(TMainForm& form, std::unique_ptr<QSettings> settings)
    : form_(form), settings_(std::move(settings)), plan_(form_, *settings_) {
    plan_.Restore();

    StationLink station;
    station.Boards = [this] { return boardsOf(form_); };
    station.PlannedTests = [this] { return executeOrder(form_); };
    station.CanStartRun = [this] { return form_.TestNewButton->isEnabled() && !RunInProgress(); };
    station.StartFullRun = [this] { TestButtonClick(form_.TestNewButton); };
    display_ = std::make_unique<OperatorDisplay>(std::move(station));
    // Closing the main window ends the program, whether or not the display is open.
    display_->setAttribute(Qt::WA_QuitOnClose, false);
    display_->SetSerialRequired(settings_->value(SerialRequiredKey, false).toBool());

    form_.SerialSource = [this] { return display_->Serial(); };
    form_.Events().Add(&plan_);
    form_.Events().Add(display_.get());
}

OperatorSetup::~OperatorSetup() {
    form_.Events().Remove(display_.get());
    form_.Events().Remove(&plan_);
    form_.SerialSource = nullptr;
    if (display_->isVisible()) {
        settings_->setValue(GeometryKey, display_->saveGeometry());
    }
    settings_->sync();
}

void OperatorSetup::Show() {
    if (!settings_->value(ShowKey, true).toBool()) {
        return;
    }
    if (!display_->restoreGeometry(settings_->value(GeometryKey).toByteArray())) {
        placeBesideMainWindow();
    }
    display_->show();
    display_->activateWindow();
}

void OperatorSetup::placeBesideMainWindow() {
    const QScreen* screen = form_.screen();
    if (screen == nullptr) {
        return;
    }
    const QRect room = screen->availableGeometry();
    QRect main = form_.frameGeometry();
    QSize size = display_->size().boundedTo(room.size());
    // Side by side when both fit, the pair centred; else the display at the right edge.
    const int both = main.width() + Gap + size.width();
    if (both <= room.width()) {
        const int left = room.left() + (room.width() - both) / 2;
        main.moveLeft(left);
        form_.move(main.topLeft());
        display_->move(main.right() + 1 + Gap, main.top());
    } else {
        display_->move(room.right() + 1 - size.width(), room.top());
    }
    display_->resize(size);
}
