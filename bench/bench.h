#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/board.h"
#include "bench/lines.h"
#include "bench/scenario.h"
#include "bench/trace.h"

namespace veskor_bench {

// The whole virtual bench: slots, boards, cable, faults, streams and the trace.
//
// Any thread calls in. One model mutex guards every board and the cable; it is held only while
// the model is read or changed, never across a wait or a sleep, so a transfer blocked on one
// board never keeps a call on another board waiting. Blocked transfers wait on their board's
// condition variable with a deadline computed from the model, so an idle bench uses no CPU.
//
// The instance is created on first use and never destroyed: a station thread still blocked in a
// transfer at process exit must not find the bench torn down by static destructors.
class Bench {
  public:
    static Bench& instance();

    uint32_t getDevices();
    uint32_t deviceByEeprom(uint32_t start, uint32_t length, const uint8_t* data);
    uint32_t queryDeviceInfo(uint32_t index, uint32_t* productCode, uint32_t* nameSize, char* name,
                             uint32_t* dioBytes, uint32_t* counters);
    uint32_t closeDevice(uint32_t index);
    uint32_t clearFifo(uint32_t index);
    uint32_t configure(uint32_t index, const uint8_t* outMask, const uint32_t* data,
                       const uint8_t* tristateMask);
    uint32_t writeAll(uint32_t index, const uint32_t* data);
    uint32_t readAll(uint32_t index, uint32_t* data);
    uint32_t streamOpen(uint32_t index, uint32_t direction);
    uint32_t streamClose(uint32_t index);
    uint32_t streamFrame(uint32_t index, uint32_t words, uint16_t* buffer, uint32_t* bytes);
    uint32_t setClocks(uint32_t index, const double* readClockHz, const double* writeClockHz);

    // Replaces every board; `watchPath` names the file to re-read on changes, if any.
    void load(const Scenario& scenario, const std::string& watchPath);
    std::string plug(const BoardSetup& setup);
    bool unplug(uint32_t index);
    void addFault(const Fault& fault);
    void clearFaults();
    bool counters(uint32_t index, VeskorBenchCounters& out);
    uint32_t pendingTransfers(uint32_t index);
    Trace& trace() { return trace_; }

    // Loads a file or a preset name as the bench does at start; returns the error line or "".
    std::string loadSource(const std::string& source);
    std::string loadFile(const std::string& path);

  private:
    Bench();

    struct ActiveFault {
        Fault fault;
        std::mt19937_64 random;  // draws of a probability fault, seeded from the scenario
    };

    // The cable's data flow: words owed since startNs at clockHz, counted without rounding drift.
    struct Flow {
        bool active = false;
        Board* sender = nullptr;
        Board* receiver = nullptr;
        double clockHz = 0.0;
        int64_t startNs = 0;
        uint64_t moved = 0;
    };

    struct WatchedFile {
        std::string path;
        std::filesystem::file_time_type mtime{};
        uintmax_t size = 0;
    };

    // Common start of every call on one board: latency, slot lookup, call counting and call
    // faults. Returns 0 with the lock held and `board` set when the call goes on.
    uint32_t enter(uint32_t index, Function function, std::unique_lock<std::mutex>& lock,
                   std::shared_ptr<Board>& board);
    void unplugLocked(std::shared_ptr<Board> board, std::unique_lock<std::mutex>& lock);
    void plugLocked(const BoardSetup& setup);
    void applyScenarioSettingsLocked(const Scenario& scenario);
    void applyFaultsLocked();
    void recomputeCableLocked();
    Board* partnerLocked(const Board& board);
    Drive driveLocked(const Board& board) const;
    // Applies the watched file if it changed; called with watchMutex_ held.
    void checkWatchedFileLocked();
    void watchFile(WatchedFile file);
    void watchLoop();

    // Streams.
    uint32_t capacityWords(const Board& board) const;
    void advanceLocked(int64_t nowNs);
    void moveWordsLocked(Board& sender, Board& receiver, uint64_t count);
    void serveHostLocked(Board& board, int64_t nowNs);
    void notifyCableLocked(Board& board);
    void cancelLocked(Board& board, std::unique_lock<std::mutex>& lock);
    uint32_t writeFrameLocked(Board& board, uint32_t words, const uint16_t* buffer, uint32_t* bytes,
                              std::unique_lock<std::mutex>& lock);
    uint32_t readFrameLocked(Board& board, uint32_t words, uint16_t* buffer, uint32_t* bytes,
                             std::unique_lock<std::mutex>& lock);
    uint32_t finishTransferLocked(Board& board, uint64_t epoch, bool hang,
                                  std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;  // the model mutex: guards everything below up to trace_
    std::array<std::shared_ptr<Board>, kSlotCount> slots_{};
    std::optional<std::array<uint32_t, 2>> explicitCable_;
    std::array<int, 2> cable_{-1, -1};  // the slots the cable joins now, -1 for none
    CableFaults cableFaults_;
    std::vector<ActiveFault> faults_;
    uint64_t seed_ = 1;
    uint32_t endpointBytes_ = 3584;
    Flow flow_;

    // Read by every call before it takes the model mutex, written on load.
    std::atomic<uint32_t> callLatencyUs_{0};
    // Publishes that a scenario was loaded once: a file that cannot be loaded after that leaves
    // the last good one in place, before it leaves a bench without boards, which must say so.
    std::atomic<bool> everLoaded_{false};

    // Guards watched_ and watcher_; held while a changed file is applied (taken before mutex_).
    std::mutex watchMutex_;
    std::optional<WatchedFile> watched_;
    // Looks at the watched file every 100 ms, so an edit reaches the boards within that time
    // whatever calls are being made, in a run as at idle. Started with the first watched file;
    // with none it sleeps on watchChanged_ without a timeout. Never joined, like the bench.
    std::thread watcher_;
    std::condition_variable watchChanged_;  // a file is watched, or none any more

    Trace trace_;
};

int64_t nowNs();

}  // namespace veskor_bench
