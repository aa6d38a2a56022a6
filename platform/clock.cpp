#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using Steady = std::chrono::steady_clock;

struct ScaledClock {
    // Guards the three fields below; they change together when the speed changes.
    std::mutex mutex;
    Steady::time_point anchorReal = Steady::now();
    int64_t anchorCount = 0;
    double speed = 1.0;

    int64_t countAt(Steady::time_point now) const {
        const auto realNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - anchorReal).count();
        return anchorCount + static_cast<int64_t>(static_cast<double>(realNs) * speed);
    }
};

ScaledClock& scaledClock() {
    static ScaledClock clock;
    return clock;
}

}  // namespace

int64_t PerfFrequency = 0;

int64_t QueryPerformanceFrequency() {
    return 1'000'000'000;
}

int64_t QueryPerformanceCounter() {
    auto& clock = scaledClock();
    std::lock_guard lock(clock.mutex);
    return clock.countAt(Steady::now());
}

void SetClockSpeed(double factor) {
    auto& clock = scaledClock();
    std::lock_guard lock(clock.mutex);
    const auto now = Steady::now();
    clock.anchorCount = clock.countAt(now);
    clock.anchorReal = now;
    clock.speed = std::max(factor, 1e-3);
}

double ClockSpeed() {
    auto& clock = scaledClock();
    std::lock_guard lock(clock.mutex);
    return clock.speed;
}

void Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
