#include "bench/bench.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/presets.h"
#include "device/veskor.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace veskor_bench {

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(100);

std::mt19937_64 faultRandom(uint64_t seed, size_t position) {
    // Each probability fault draws from its own sequence, so one fault's draws do not depend on
    // how often another fault's function was called.
    return std::mt19937_64(seed ^ (0x9E3779B97F4A7C15ull * (position + 1)));
}

// A bus round trip: the call returns `latencyUs` after it was made. A real board's answer comes
// with an interrupt, on time; a sleeping thread wakes late, by its timer slack (50 us by default,
// 40% of a 125 us round trip) and by the wait for a core. Both are the bench's, not the model's:
// the sleep asks for the least slack (giving the caller's thread its own back afterwards), and
// what a thread's round trips returned late is taken off its next ones, since in the model they
// returned on time and the caller made its next calls that much sooner. Calls one after another
// thus take the model's time on average, with no busy wait.
void busRoundTrip(uint32_t latencyUs) {
    // How far this thread's round trips are behind the model, in ns; only this thread touches it.
    // Bounded, so a machine that was stalled for long does not make later calls free.
    thread_local int64_t behindNs = 0;
    constexpr int64_t kMostBehindNs = 10'000'000;
    const int64_t roundTripNs = static_cast<int64_t>(latencyUs) * 1000;
    const int64_t credit = std::min(behindNs, roundTripNs);
    const int64_t due = nowNs() + roundTripNs - credit;
    const auto dueTime = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due));
#ifdef __linux__
    const int slack = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    const bool lowered = slack > 1 && prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    std::this_thread::sleep_until(dueTime);
    if (lowered) {
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0UL, 0UL, 0UL);
    }
#else
    std::this_thread::sleep_until(dueTime);
#endif
    behindNs = std::min(kMostBehindNs, behindNs - credit + std::max<int64_t>(0, nowNs() - due));
}

// Without a good scenario before, nothing is kept: the bench has no boards, and whoever reads
// this is told so rather than left to look for a cable.
void reportFileError(const std::string& path, const std::string& error, bool hadGood) {
    if (hadGood) {
        std::fprintf(stderr, "veskor bench: scenario %s: %s (keeping the last good scenario)\n",
                     path.c_str(), error.c_str());
    } else {
        std::fprintf(stderr,
                     "veskor bench: scenario %s: %s; it could not be loaded, and the bench has no "
                     "boards\n",
                     path.c_str(), error.c_str());
    }
}

// Reads a scenario file. Only a regular file of at most kMaxScenarioBytes is read: a FIFO would
// block the program's start, a device could be read for ever. On failure says why in `why`.
std::optional<std::string> readFile(const std::string& path, std::string& why) {
    // Opened without waiting, so that a FIFO named here cannot block before it is turned away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = "neither a preset nor a readable file";
        return std::nullopt;
    }
    std::optional<std::string> text;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = "not a regular file";
    } else if (static_cast<uint64_t>(info.st_size) > kMaxScenarioBytes) {
        why = "larger than " + std::to_string(kMaxScenarioBytes) + " bytes";
    } else {
        // Read up to one byte past the limit: a file that grew since fstat is refused too.
        std::string buffer(kMaxScenarioBytes + 1, '\0');
        size_t used = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            used += static_cast<size_t>(n);
            if (used == buffer.size()) {
                break;
            }
        }
        if (used > kMaxScenarioBytes) {
            why = "larger than " + std::to_string(kMaxScenarioBytes) + " bytes";
        } else {
            buffer.resize(used);
            text = std::move(buffer);
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

Bench& Bench::instance() {
    static Bench* const bench = new Bench();  // never freed, see the class comment
    return *bench;
}

Bench::Bench() {
    // A bad VESKOR_BENCH has been reported on standard error by then; the bench starts empty.
    const char* source = std::getenv("VESKOR_BENCH");
    loadSource(source != nullptr && *source != '\0' ? source : "default");
}

std::string Bench::loadSource(const std::string& source) {
    if (const auto preset = presetScenario(source)) {
        Scenario scenario;
        std::string error = parseScenario(*preset, scenario);
        if (error.empty()) {
            load(scenario, "");
        }
        return error;
    }
    return loadFile(source);
}

std::string Bench::loadFile(const std::string& path) {
    std::error_code ec;
    const auto mtime = std::filesystem::last_write_time(path, ec);
    const auto size = std::filesystem::file_size(path, ec);
    std::string why;
    const auto text = readFile(path, why);
    if (ec || !text) {
        const std::string error = text ? "neither a preset nor a readable file" : why;
        reportFileError(path, error, everLoaded_.load(std::memory_order_acquire));
        return path + ": " + error;
    }
    Scenario scenario;
    const std::string error = parseScenario(*text, scenario);
    if (!error.empty()) {
        reportFileError(path, error, everLoaded_.load(std::memory_order_acquire));
        return path + ": " + error;
    }
    load(scenario, path);
    watchFile(WatchedFile{path, mtime, size});
    return {};
}

void Bench::watchFile(WatchedFile file) {
    const std::lock_guard watch(watchMutex_);
    watched_ = std::move(file);
    if (!watcher_.joinable()) {
        watcher_ = std::thread([this] { watchLoop(); });
    }
    watchChanged_.notify_all();
}

void Bench::watchLoop() {
    std::unique_lock watch(watchMutex_);
    for (;;) {
        watchChanged_.wait(watch, [this] { return watched_.has_value(); });
        // A new file to watch wakes the wait early; it was read just now, so a look finds it
        // unchanged.
        watchChanged_.wait_for(watch, kWatchInterval);
        checkWatchedFileLocked();
    }
}

void Bench::load(const Scenario& scenario, const std::string& watchPath) {
    {
        const std::lock_guard watch(watchMutex_);
        if (watchPath.empty()) {
            watched_.reset();
            watchChanged_.notify_all();
        }
    }
    std::unique_lock lock(mutex_);
    for (const auto& board : slots_) {
        if (board) {
            unplugLocked(board, lock);
        }
    }
    faults_.clear();
    applyScenarioSettingsLocked(scenario);
    for (const BoardSetup& setup : scenario.boards) {
        plugLocked(setup);
    }
    applyFaultsLocked();
    recomputeCableLocked();
    lock.unlock();
    trace_.clear();
    everLoaded_.store(true, std::memory_order_release);
}

void Bench::applyScenarioSettingsLocked(const Scenario& scenario) {
    explicitCable_ = scenario.cable;
    endpointBytes_ = scenario.endpointBytes;
    callLatencyUs_.store(scenario.callLatencyUs, std::memory_order_relaxed);
    seed_ = scenario.seed;
    faults_.clear();
    for (size_t i = 0; i < scenario.faults.size(); ++i) {
        faults_.push_back(ActiveFault{scenario.faults[i], faultRandom(seed_, i)});
    }
}

void Bench::checkWatchedFileLocked() {
    if (!watched_) {
        return;
    }
    std::error_code ec;
    const auto mtime = std::filesystem::last_write_time(watched_->path, ec);
    const auto size = std::filesystem::file_size(watched_->path, ec);
    if (ec || (mtime == watched_->mtime && size == watched_->size)) {
        return;  // a file that is being replaced may be missing for a moment
    }
    watched_->mtime = mtime;
    watched_->size = size;
    std::string why;
    const auto text = readFile(watched_->path, why);
    Scenario scenario;
    const std::string error = text ? parseScenario(*text, scenario) : why;
    if (!error.empty()) {
        reportFileError(watched_->path, error, true);
        return;
    }
    // Boards that stay keep their state; a slot whose product code changed holds another board.
    std::unique_lock lock(mutex_);
    std::array<const BoardSetup*, kSlotCount> wanted{};
    for (const BoardSetup& setup : scenario.boards) {
        wanted[setup.index] = &setup;
    }
    for (uint32_t i = 0; i < kSlotCount; ++i) {
        const std::shared_ptr<Board> board = slots_[i];
        if (board && (wanted[i] == nullptr || wanted[i]->pid != board->setup.pid)) {
            unplugLocked(board, lock);
        }
    }
    applyScenarioSettingsLocked(scenario);
    for (uint32_t i = 0; i < kSlotCount; ++i) {
        if (wanted[i] == nullptr) {
            continue;
        }
        if (slots_[i]) {
            slots_[i]->setup = *wanted[i];
        } else {
            plugLocked(*wanted[i]);
        }
    }
    applyFaultsLocked();
    recomputeCableLocked();
}

void Bench::plugLocked(const BoardSetup& setup) {
    slots_[setup.index] = std::make_shared<Board>(setup);
}

std::string Bench::plug(const BoardSetup& setup) {
    std::unique_lock lock(mutex_);
    if (slots_[setup.index]) {
        return "slot " + std::to_string(setup.index) + " already holds a board";
    }
    plugLocked(setup);
    applyFaultsLocked();
    recomputeCableLocked();
    return {};
}

bool Bench::unplug(uint32_t index) {
    if (index >= kSlotCount) {
        return false;
    }
    std::unique_lock lock(mutex_);
    const std::shared_ptr<Board> board = slots_[index];
    if (!board) {
        return false;
    }
    unplugLocked(board, lock);
    return true;
}

void Bench::unplugLocked(std::shared_ptr<Board> board, std::unique_lock<std::mutex>& lock) {
    advanceLocked(nowNs());
    slots_[board->setup.index].reset();
    board->present = false;
    ++board->epoch;
    board->wake.notify_all();
    recomputeCableLocked();
    // The board's memory lives on in the waiters' hands; waiting here is what guarantees no call
    // is still working on it once the unplug has returned.
    board->left.wait(lock, [&] { return board->waiting.empty(); });
}

void Bench::addFault(const Fault& fault) {
    const std::lock_guard lock(mutex_);
    faults_.push_back(ActiveFault{fault, faultRandom(seed_, faults_.size())});
    applyFaultsLocked();
}

void Bench::clearFaults() {
    const std::lock_guard lock(mutex_);
    faults_.clear();
    applyFaultsLocked();
}

void Bench::applyFaultsLocked() {
    advanceLocked(nowNs());
    cableFaults_ = CableFaults{};
    for (const auto& board : slots_) {
        if (board) {
            board->faults = BoardFaults{};
        }
    }
    for (const ActiveFault& active : faults_) {
        const Fault& f = active.fault;
        if (f.kind == FaultKind::CableOpen) {
            cableFaults_.open |= f.mask;
            continue;
        }
        if (f.kind == FaultKind::CableShort) {
            cableFaults_.shorts.emplace_back(f.mask, f.mask2);
            continue;
        }
        const auto& board = slots_[f.board];
        if (!board) {
            continue;
        }
        BoardFaults& bf = board->faults;
        switch (f.kind) {
            case FaultKind::StuckHigh:
                bf.receiver.stuckHigh |= f.mask;
                break;
            case FaultKind::StuckLow:
                bf.receiver.stuckLow |= f.mask;
                break;
            case FaultKind::Invert:
                bf.receiver.invert ^= f.mask;
                break;
            case FaultKind::Hang:
                bf.hangRead = bf.hangRead || f.hangRead;
                bf.hangWrite = bf.hangWrite || f.hangWrite;
                break;
            case FaultKind::DelayMs:
                bf.delayMs = f.amount;
                break;
            case FaultKind::ReadChunkWords:
                bf.readChunkWords = f.amount;
                break;
            case FaultKind::FifoBytes:
                bf.fifoBytes = f.amount;
                break;
            case FaultKind::CorruptWord:
                bf.corrupt[f.amount] = f.value;
                break;
            case FaultKind::DropWord:
                bf.drop.insert(f.amount);
                break;
            case FaultKind::PidQueryFails:
                bf.pidQueryFails = true;
                break;
            default:
                break;  // call faults are looked up when a call comes in
        }
    }
    for (const auto& board : slots_) {
        if (!board) {
            continue;
        }
        if (board->faults.fifoBytes != 0) {
            board->fifoBytes = board->faults.fifoBytes;
        } else if (board->setup.fifoBytes) {
            board->fifoBytes = *board->setup.fifoBytes;
        } else {
            board->fifoBytes = board->setup.pid == 0x800C ? 131072 : 8192;
        }
        board->wake.notify_all();  // a new depth or a lifted hang may let a transfer move on
    }
}

void Bench::recomputeCableLocked() {
    advanceLocked(nowNs());
    if (explicitCable_) {
        cable_ = {static_cast<int>((*explicitCable_)[0]), static_cast<int>((*explicitCable_)[1])};
    } else {
        int reference = -1;
        for (uint32_t i = 0; i < kSlotCount && reference < 0; ++i) {
            if (slots_[i] && slots_[i]->setup.reference) {
                reference = static_cast<int>(i);
            }
        }
        int other = -1;
        for (uint32_t i = 0; i < kSlotCount && other < 0; ++i) {
            if (slots_[i] && static_cast<int>(i) != reference) {
                other = static_cast<int>(i);
            }
        }
        if (reference < 0 && other >= 0) {
            // No reference board: join the two lowest slots, as a person would plug the cable.
            reference = other;
            other = -1;
            for (uint32_t i = static_cast<uint32_t>(reference) + 1; i < kSlotCount && other < 0;
                 ++i) {
                if (slots_[i]) {
                    other = static_cast<int>(i);
                }
            }
        }
        cable_ = {reference, other};
    }
    flow_ = Flow{};
    advanceLocked(nowNs());
    for (const auto& board : slots_) {
        if (board) {
            board->wake.notify_all();
        }
    }
}

Board* Bench::partnerLocked(const Board& board) {
    const int index = static_cast<int>(board.setup.index);
    int other = -1;
    if (cable_[0] == index) {
        other = cable_[1];
    } else if (cable_[1] == index) {
        other = cable_[0];
    }
    return other >= 0 ? slots_[static_cast<size_t>(other)].get() : nullptr;
}

uint32_t Bench::enter(uint32_t index, Function function, std::unique_lock<std::mutex>& lock,
                      std::shared_ptr<Board>& board) {
    if (index >= kSlotCount) {
        return 87;
    }
    const uint32_t latencyUs = callLatencyUs_.load(std::memory_order_relaxed);
    if (latencyUs != 0) {
        busRoundTrip(latencyUs);
    }
    lock = std::unique_lock(mutex_);
    board = slots_[index];
    if (!board) {
        return VESKOR_ERROR_DEVICE_REMOVED;
    }
    const uint64_t count = ++board->calls[static_cast<size_t>(function)];
    for (ActiveFault& active : faults_) {
        const Fault& f = active.fault;
        if (f.board != index || f.function != function) {
            continue;
        }
        if (f.kind == FaultKind::UnplugAt && count == f.nth) {
            unplugLocked(board, lock);
            return VESKOR_ERROR_DEVICE_REMOVED;
        }
        if (f.kind != FaultKind::Call) {
            continue;
        }
        bool fires = false;
        switch (f.trigger) {
            case CallTrigger::Nth:
                fires = count == f.nth;
                break;
            case CallTrigger::From:
                fires = count >= f.nth;
                break;
            case CallTrigger::Probability:
                fires = static_cast<double>(active.random() >> 11) * 0x1.0p-53 < f.probability;
                break;
        }
        if (fires) {
            return f.code;
        }
    }
    return 0;
}

}  // namespace veskor_bench
