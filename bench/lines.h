#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace veskor_bench {

// What one board puts on the 32 lines: the lines it drives and their values.
struct Drive {
    uint32_t mask = 0;
    uint32_t value = 0xFFFFFFFF;
};

// Faults in a board's receivers; they change what that board reads, never what it drives.
struct ReceiverFaults {
    uint32_t stuckHigh = 0;
    uint32_t stuckLow = 0;
    uint32_t invert = 0;
};

// Faults of the cable between the two boards.
struct CableFaults {
    uint32_t open = 0;
    std::vector<std::pair<uint32_t, uint32_t>> shorts;
};

struct LineView {
    uint32_t lines = 0xFFFFFFFF;
    bool contention = false;  // a line had two drivers
};

// Lines 8n..8n+7 for every port n set in `ports` (bit 0 = port A).
uint32_t portLines(uint8_t ports);

// A board's drive from its DIO configuration: output ports that are not tristated carry the latch.
Drive dioDrive(uint8_t outMask, uint8_t tristateMask, uint32_t latch);

// The lines as `self`'s receivers see them. `partner` is the board at the other end of the cable,
// or null when `self` is not on the cable (then the cable faults do not apply either).
LineView observe(const Drive& self, const Drive* partner, const CableFaults& cable,
                 const ReceiverFaults& receiver);

}  // namespace veskor_bench
