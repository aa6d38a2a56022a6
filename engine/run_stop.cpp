#include "engine/run_stop.h"

#include <atomic>

namespace {

// The stop request. Static and lock-free, so a signal handler may set it; it publishes nothing
// else.
std::atomic<bool> StopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void RequestRunStop() {
    StopRequested.store(true, std::memory_order_relaxed);
}

void ClearRunStopRequest() {
    StopRequested.store(false, std::memory_order_relaxed);
}

bool RunStopRequested() {
    return StopRequested.load(std::memory_order_relaxed);
}
