/*
 * Keeps a bounded log of text lines under one mutex: the vector grows to kCapacity, then turns
 * into a ring in which each new line replaces the oldest.
 */
#include "bench/trace.h"

namespace veskor_bench {

void Trace::record(std::string line) {
    const std::lock_guard lock(mutex_);
    if (lines_.size() < kCapacity) {
        lines_.push_back(std::move(line));
        return;
    }
    lines_[first_] = std::move(line);
    first_ = (first_ + 1) % kCapacity;
}

void Trace::clear() {
    const std::lock_guard lock(mutex_);
    lines_.clear();
    lines_.shrink_to_fit();
    first_ = 0;
}

size_t Trace::size() const {
    const std::lock_guard lock(mutex_);
    return lines_.size();
}

bool Trace::line(size_t i, std::string& out) const {
    const std::lock_guard lock(mutex_);
    if (i >= lines_.size()) {
        return false;
    }
    // Until the ring is full first_ is 0, so i is then the plain index.
    out = lines_[(first_ + i) % lines_.size()];
    return true;
}

}  // namespace veskor_bench
