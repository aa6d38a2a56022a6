#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <set>

#include "bench/lines.h"
#include "bench/scenario.h"
#include "bench/veskor_bench.h"

namespace veskor_bench {

enum class StreamMode : uint8_t { None, Capture, Send };

// A transfer in progress, as the host pipe sees it: the model moves its words while its thread
// sleeps, so a late wake-up never starves the cable. Owned by the transfer's stack frame.
struct HostTransfer {
    const uint16_t* source = nullptr;  // write transfers
    uint16_t* sink = nullptr;          // read transfers
    uint64_t words = 0;
    uint64_t done = 0;
    bool stalled = false;  // a write waiting for room; counted once per wait
};

// What the scenario's faults do to one board, gathered from the fault list.
struct BoardFaults {
    ReceiverFaults receiver;
    bool hangRead = false;
    bool hangWrite = false;
    uint32_t delayMs = 0;
    uint32_t readChunkWords = 0;  // 0: no cap
    std::map<uint64_t, uint16_t>
        corrupt;              // stream word index since the read stream opened -> value
    std::set<uint64_t> drop;  // stream word indexes, likewise, that the receiver loses
    uint32_t fifoBytes = 0;   // 0: the depth of the product code or the board entry
    bool pidQueryFails = false;
};

// One board in a slot. Every field is guarded by the bench's model mutex; the board outlives its
// slot (shared ownership) so a call that was waiting on it can still look at it after an unplug.
struct Board {
    explicit Board(const BoardSetup& boardSpec) : setup(boardSpec) {}

    BoardSetup setup;
    bool present = true;                                                 // false once unplugged
    std::array<uint64_t, static_cast<size_t>(Function::Count)> calls{};  // since plug or load
    BoardFaults faults;
    uint32_t fifoBytes = 0;

    uint8_t outMask = 0;
    uint8_t tristateMask = 0xFF;  // power-up: nothing driven
    uint32_t latch = 0xFFFFFFFF;

    StreamMode mode = StreamMode::None;
    bool streamOpen = false;
    double readClockHz = 0.0;
    double writeClockHz = 0.0;
    // Sender: the host's words not yet on the cable, oldest first; the oldest fifoBytes of them are
    // in the FIFO, the rest in the endpoint buffers. Receiver: the FIFO.
    std::deque<uint16_t> words;
    uint64_t rxIndex = 0;            // stream words received since the read stream was opened
    int64_t lastRxNs = 0;            // when the last stream word came into the FIFO
    uint16_t lastSentWord = 0xFFFF;  // what the sender's ports A and B show between words
    int64_t hostReadyNs = 0;         // when the host pipe has moved every word handed to it
    std::deque<HostTransfer*> host;  // transfers in progress, served oldest first

    // A close bumps the epoch; a transfer that began in an older epoch has been cancelled.
    uint64_t epoch = 0;
    std::map<uint64_t, uint32_t>
        waiting;  // transfers inside the library, by the epoch they began in

    VeskorBenchCounters counters{};

    std::condition_variable wake;  // transfers on this board re-examine the model
    std::condition_variable left;  // a close or unplug learns that a transfer has left
};

}  // namespace veskor_bench
