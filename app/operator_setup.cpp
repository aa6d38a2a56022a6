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

BoardsSeen boardsOf() {
    BoardsSeen seen;
    seen.Known = DetectionPolled();
    seen.Reference = (DetectState & DetectRefFound) != 0;
    seen.UnderTest = (DetectState & DetectUutFound) != 0;
    // The poll counts several boards under test as none.
    seen.TooManyUnderTest = DetectTooManyUuts;
    return seen;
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
    station.Boards = [] { return boardsOf(); };
    station.PlannedTests = [this] { return form_.ExecuteOrder(); };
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
