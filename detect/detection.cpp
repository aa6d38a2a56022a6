/*
 * Polls for the two boards of a test and keeps the window and the shared board state in step with
 * what it finds. Each enabled tick closes the devices, scans 32 indexes, stores RefIndex and
 * UutIndex, and updates the labels, the test button and the banner. AttachDetection must come
 * first, as it supplies the controls. The slider relies on the same tick: it changes the clocks
 * and clears PlanListed, and the next poll lists the plan again.
 */
#include "detect/detection.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QLabel>

#include "detect/test_plan.h"
#include "device/boards.h"
#include "device/veskor.h"
#include "family/product_family.h"
#include "log/logs.h"
#include "platform/timer.h"

uint8_t DetectState = DetectNotPolled;
bool DetectTooManyUuts = false;
bool PlanListed = false;

namespace {

// A board under test that was one of several found in this poll.
constexpr uint32_t TooMany = 0xFFFFFFFDu;

DetectionControls Controls;

QString found(uint32_t index) {
    return QStringLiteral("FOUND @ %1").arg(index);
}

}  // namespace

void AttachDetection(const DetectionControls& controls) {
    // Copies the pointers without owning the controls, which must outlive the ticks and slider
    // events that use them.
    Controls = controls;
    DetectState = DetectNotPolled;
    DetectTooManyUuts = false;
    PlanListed = false;
    ResetBoards();
    ResetTestPlan();
}

void CheckTimeTimer(QObject* /*sender*/) {
    // A tick can still arrive while a run has switched the timer off (runs handle messages); it
    // must not touch the boards.
    if (Controls.CheckTime == nullptr || !Controls.CheckTime->Enabled()) {
        return;
    }
    for (uint32_t index = 0; index < 32; ++index) {
        VESKOR_CloseDevice(index);
    }
    const uint32_t mask = GetDevices();
    const uint32_t ref = GetDeviceByEEPROMData(0, RefEepromTag.size(), RefEepromTag.data());
    RefIndex = ref;

    uint32_t uut = NoBoard;
    for (uint32_t j = 0; j < 32; ++j) {
        if (j == ref || (mask & (1u << j)) == 0) {
            continue;
        }
        uint32_t code = 0;
        if (QueryDeviceInfo(j, &code, nullptr, nullptr, nullptr, nullptr) != 0) {
            continue;
        }
        const ProductInfo* product = FindProduct(code);
        if (product == nullptr) {
            continue;
        }
        // Further matches leave `uut` at TooMany, as it is no longer NoBoard: boards at 3, 5 and 9
        // give 3, then TooMany twice.
        if (uut == NoBoard) {
            UutCanRead = product->Receives;
            UutCanWrite = product->Sends;
            UutProductCode = code;
            uut = j;
        } else {
            uut = TooMany;
        }
    }

    Controls.DetRefLabel->setText(ref == NoBoard ? QStringLiteral("(not found)") : found(ref));
    Controls.DetTestLabel->setText(uut == NoBoard   ? QStringLiteral("(none found)")
                                   : uut == TooMany ? QStringLiteral("(too many found)")
                                                    : found(uut));
    DetectTooManyUuts = uut == TooMany;
    // TooMany ends here, after the label and the flag have used it: UutIndex gets only a real
    // index or NoBoard.
    if (uut == TooMany) {
        uut = NoBoard;
    }
    UutIndex = uut;
    Controls.TestNewButton->setEnabled(ref != NoBoard && uut != NoBoard);

    const uint8_t state =
        (ref != NoBoard ? DetectRefFound : 0) | (uut != NoBoard ? DetectUutFound : 0);
    // The banner is left alone while the same kinds of board stay found. With the reference board
    // present, a second test board turns state 3 into 1 and resets it, while going from none to
    // several stays at 1 and does not.
    if (state != DetectState) {
        DetectState = state;
        Controls.SetBanner(BannerState::Idle);
    }
    if (!PlanListed) {
        PlanListed = true;
        ListTestPlan();
    }
}

void ListTestPlan() {
    for (const FastTestInfo& test : FastTests) {
        BindTest(test.Number, RefIndex, UutIndex);
        LogLine(TestDescription(test.Number));
    }
}

void TrackBar1Change(QObject* /*sender*/) {
    const int position = Controls.TrackBar1->value();
    Controls.Label4->setText(QStringLiteral("%1 MHz").arg(position));
    UpdateAllClocks(static_cast<uint32_t>(position));
    ClearResultLog();
    PlanListed = false;
}
