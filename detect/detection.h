#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "device/station_types.h"

class QLabel;
class QAbstractButton;
class QAbstractSlider;
class QObject;
class TTimer;

// The controls of the main window that detection and the test plan read and write.
struct DetectionControls {
    TTimer* CheckTime = nullptr;
    QLabel* DetRefLabel = nullptr;
    QLabel* DetTestLabel = nullptr;
    QAbstractButton* TestNewButton = nullptr;
    QAbstractSlider* TrackBar1 = nullptr;
    QLabel* Label4 = nullptr;
    std::function<void(BannerState)> SetBanner;
};

// The four bytes at the start of a reference board's EEPROM.
constexpr std::array<uint8_t, 4> RefEepromTag = {0x01, 0xD0, 0x01, 0x61};

// Which boards the last poll saw: bit 0 the reference board, bit 1 the board under test. Starts
// at 4, a value no poll produces, so the first poll always counts as a change.
extern uint8_t DetectState;
constexpr uint8_t DetectRefFound = 1;
constexpr uint8_t DetectUutFound = 2;
constexpr uint8_t DetectNotPolled = 4;
// The first poll has run since AttachDetection.
inline bool DetectionPolled() {
    return DetectState != DetectNotPolled;
}
// The last poll found more than one board under test (and counted none).
extern bool DetectTooManyUuts;
// The test plan's descriptions are in the result log.
extern bool PlanListed;

// Connects detection to the window's controls and puts its state back to the program's start.
void AttachDetection(const DetectionControls& controls);

// The CheckTime tick, every 100 ms on the window thread: finds the reference board by its EEPROM
// tag and the board under test by its product code, shows them, and lists the test plan when it
// is not listed yet.
void CheckTimeTimer(QObject* sender);

// The slider's change handler: new clocks for the plan, an empty result log, a new listing.
void TrackBar1Change(QObject* sender);

// Binds the plan to the found boards and logs the four description lines.
void ListTestPlan();
