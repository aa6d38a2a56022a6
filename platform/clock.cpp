#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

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
#ifdef __linux__
    // The station paces its waits in 1 ms sleeps (the fast tests' watchdog, the FIFO check's 50
    // samples). The kernel lets a sleep run up to 50 us late by default, 5% of each; asking for
    // the least slack, once per thread that sleeps, keeps them close to 1 ms.
    thread_local const bool precise = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    static_cast<void>(precise);
#endif
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
