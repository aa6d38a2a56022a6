#include "bench/lines.h"

namespace veskor_bench {

uint32_t portLines(uint8_t ports) {
    uint32_t lines = 0;
    for (int port = 0; port < 4; ++port) {
        if ((ports & (1u << port)) != 0) {
            lines |= 0xFFu << (8 * port);
        }
    }
    return lines;
}

Drive dioDrive(uint8_t outMask, uint8_t tristateMask, uint32_t latch) {
    return Drive{portLines(static_cast<uint8_t>(outMask & ~tristateMask)), latch};
}

LineView observe(const Drive& self, const Drive* partner, const CableFaults& cable,
                 const ReceiverFaults& receiver) {
    // An undriven line is pulled up, and a line with two drivers goes low if either pulls it low:
    // so each driver contributes its value where it drives and 1 elsewhere, and the line is the
    // AND.
    uint32_t lines = self.value | ~self.mask;
    bool contention = false;
    if (partner != nullptr) {
        const uint32_t joined = partner->mask & ~cable.open;
        lines &= partner->value | ~joined;
        contention = (self.mask & joined) != 0;
        for (const auto& [a, b] : cable.shorts) {
            const uint32_t group = a | b;
            if ((lines & group) != group) {
                lines &= ~group;
            }
        }
    }
    lines ^= receiver.invert;
    lines &= ~receiver.stuckLow;
    lines |= receiver.stuckHigh;
    return LineView{lines, contention};
}

}  // namespace veskor_bench
