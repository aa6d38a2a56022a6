#include "app/operator_setup.h"

#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSysInfo>
#include <algorithm>
#include <functional>

#include "app/main_form.h"
#include "detect/detection.h"
#include "display/operator_display.h"
#include "engine/run_driver.h"
#include "log/memo.h"
#include "platform/station_settings.h"

namespace {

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

// Re-places a button at the foot of the host's left column whenever the host is resized.
class FootPlacer final : public QObject {
  public:
    FootPlacer(QWidget* host, std::function<void()> place) : host_(host), place_(std::move(place)) {
        host_->installEventFilter(this);
        place_();
    }
    ~FootPlacer() override { host_->removeEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == host_ && event->type() == QEvent::Resize) {
            place_();
        }
        return false;
    }

  private:
    QWidget* host_;
    std::function<void()> place_;
};

}  // namespace

OperatorSetup::OperatorSetup(TMainForm& form, std::unique_ptr<StationSettings> settings)
    : form_(form), settings_(std::move(settings)), plan_(form_, *settings_) {
    plan_.Restore();
    // The detail log is the engineer's trace: nothing may be typed into it, least of all a scan.
    form_.Memo1->setReadOnly(true);

    StationLink station;
    station.Boards = [] { return boardsOf(); };
    station.PlannedTests = [this] { return form_.ExecuteOrder(); };
    station.CanStartRun = [this] { return form_.TestNewButton->isEnabled() && !RunInProgress(); };
    station.StartFullRun = [this] { TestButtonClick(form_.TestNewButton); };
    station.Busy = [] { return RunInProgress(); };
    display_ = std::make_unique<OperatorDisplay>(std::move(station));
    // Closing the main window ends the program, whether or not the display is open.
    display_->setAttribute(Qt::WA_QuitOnClose, false);
    display_->SetSerialRequired(settings_->SerialRequired());
    display_->SetFixtureStreak(settings_->FixtureStreak());
    display_->SetRepairAfter(settings_->RepairAfter());
    display_->SetOperatorRequired(settings_->OperatorRequired());
    display_->SetStation(QSysInfo::machineHostName());
    display_->Placed = [this] { settings_->SetDisplayGeometry(display_->saveGeometry()); };

    form_.SerialSource = [this] { return display_->Serial(); };
    form_.OperatorSource = [this] { return display_->Operator(); };
    form_.AttemptSource = [this](const std::string& serial) {
        return display_->AttemptFor(serial);
    };
    form_.Events().Add(&plan_);
    form_.Events().Add(display_.get());

    reopen_ = new QPushButton(QStringLiteral("Display"), &form_);
    reopen_->setObjectName(QStringLiteral("DisplayButton"));
    reopen_->setToolTip(QStringLiteral("The operator display (Ctrl+D)"));
    reopen_->setFocusPolicy(Qt::NoFocus);  // the designed tab order stays as it is
    QObject::connect(reopen_, &QPushButton::clicked, reopen_, [this] { Reopen(); });
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+D")), &form_);
    QObject::connect(shortcut, &QShortcut::activated, reopen_, [this] { Reopen(); });
    buttonPlacer_ = std::make_unique<FootPlacer>(&form_, [this] { placeButton(); });
    reopen_->raise();
}

OperatorSetup::~OperatorSetup() {
    buttonPlacer_.reset();
    form_.Events().Remove(display_.get());
    form_.Events().Remove(&plan_);
    form_.SerialSource = nullptr;
    form_.OperatorSource = nullptr;
    form_.AttemptSource = nullptr;
    display_->Placed = nullptr;
    if (display_->isVisible()) {
        settings_->SetDisplayGeometry(display_->saveGeometry());
    }
    settings_->Sync();
}

void OperatorSetup::placeButton() {
    // The right end of the strip at the foot of the left column; the History button and the
    // record's marks keep the rest.
    const int width = ButtonRoom - 8;
    reopen_->setGeometry(8 + form_.Panel1->width() - 16 - width, form_.height() - 30, width, 22);
}

void OperatorSetup::Show() {
    if (!settings_->ShowDisplay()) {
        return;
    }
    Reopen();
}

void OperatorSetup::Reopen() {
    if (!display_->isVisible()) {
        if (!display_->restoreGeometry(settings_->DisplayGeometry())) {
            placeBesideMainWindow();
        }
        fitToScreen();
    }
    display_->show();
    display_->raise();
    display_->activateWindow();
}

void OperatorSetup::fitToScreen() {
    const QScreen* screen = display_->screen();
    if (screen == nullptr) {
        return;
    }
    const QRect room = screen->availableGeometry();
    // The frame the window manager adds is known only once the window was shown; before that,
    // leave a title bar's worth.
    const QRect frame = display_->frameGeometry();
    const QRect inner = display_->geometry();
    const int extraWidth = std::max(frame.width() - inner.width(), 0);
    const int extraHeight = std::max(frame.height() - inner.height(), 32);
    display_->setMinimumSize(0, 0);
    const QSize size =
        display_->size().boundedTo(QSize(room.width() - extraWidth, room.height() - extraHeight));
    display_->resize(size);
    QPoint at = display_->pos();
    at.setX(std::clamp(at.x(), room.left(),
                       std::max(room.left(), room.right() + 1 - size.width() - extraWidth)));
    at.setY(std::clamp(at.y(), room.top(),
                       std::max(room.top(), room.bottom() + 1 - size.height() - extraHeight)));
    display_->move(at);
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
