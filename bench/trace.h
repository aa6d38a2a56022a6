#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace veskor_bench {

// The call trace: the last kCapacity lines, oldest first. Any thread records and reads.
class Trace {
  public:
    static constexpr size_t kCapacity = 1'000'000;

    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    void setEnabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
    void record(std::string line);
    void clear();
    size_t size() const;
    bool line(size_t i, std::string& out) const;

  private:
    // Publishes the on/off switch; a call checks it before it formats its line at all.
    std::atomic<bool> enabled_{false};
    mutable std::mutex mutex_;        // guards lines_ and first_
    std::vector<std::string> lines_;  // a ring once it holds kCapacity lines
    size_t first_ = 0;                // index of the oldest line in the full ring
};

}  // namespace veskor_bench
