/*
 * Answers the calls that find, query, configure and read boards, from the model held in the slots.
 * A call on one board starts with enter, which hands back the lock and the board or a code that is
 * returned at once; the scans over slots take mutex_ themselves. Configuring and writing only
 * store masks and latch, and the line levels are worked out at read time from the drives of both
 * boards. Line changes, line reads and counter copies first run advanceLocked up to the present,
 * so the stream model is current before it is touched.
 */
#include <cstring>
#include <string>

#include "bench/bench.h"
#include "device/veskor.h"

namespace veskor_bench {
namespace {

constexpr uint32_t kInvalidArgument = 87;
constexpr uint32_t kQueryFailed = 31;
constexpr uint32_t kStreamLines = 0xFFFF;  // ports A and B carry the stream

}  // namespace

uint32_t Bench::getDevices() {
    const std::lock_guard lock(mutex_);
    uint32_t mask = 0;
    for (uint32_t i = 0; i < kSlotCount; ++i) {
        if (slots_[i]) {
            // Bit i stands for slot i, so boards in slots 0 and 1 give 0x3.
            mask |= 1u << i;
        }
    }
    return mask;
}

uint32_t Bench::deviceByEeprom(uint32_t start, uint32_t length, const uint8_t* data) {
    // The length is compared with the room left because start + length could wrap in 32 bits: 16
    // and 0xFFFFFFF8 add up to 8. Testing start first keeps the subtraction from wrapping too.
    if (data == nullptr || length == 0 || start >= kEepromBytes || length > kEepromBytes - start) {
        return VESKOR_NO_DEVICE;
    }
    const std::lock_guard lock(mutex_);
    // Slots are tried in rising order, so the lowest index wins when several boards hold the same
    // bytes.
    for (uint32_t i = 0; i < kSlotCount; ++i) {
        if (slots_[i] && std::memcmp(slots_[i]->setup.eeprom.data() + start, data, length) == 0) {
            return i;
        }
    }
    return VESKOR_NO_DEVICE;
}

uint32_t Bench::queryDeviceInfo(uint32_t index, uint32_t* productCode, uint32_t* nameSize,
                                char* name, uint32_t* dioBytes, uint32_t* counters) {
    std::unique_lock<std::mutex> lock;
    std::shared_ptr<Board> board;
    if (const uint32_t code = enter(index, Function::QueryDeviceInfo, lock, board); code != 0) {
        return code;
    }
    // This fault answers before any output is written, so the caller's variables keep their old
    // values.
    if (board->faults.pidQueryFails) {
        return kQueryFailed;
    }
    char pidText[16];
    std::snprintf(pidText, sizeof pidText, "%04X", board->setup.pid);
    const std::string boardName = std::string("Bench DIO-32 ") + pidText;
    if (productCode != nullptr) {
        *productCode = board->setup.pid;
    }
    // The size goes in as the room for the name and comes out as its full length without the zero,
    // even when the name was cut. With room for 10 and pid 0x800F, nine characters and a zero are
    // copied and 17 is reported.
    if (nameSize != nullptr) {
        if (name != nullptr && *nameSize > 0) {
            const size_t n = std::min<size_t>(*nameSize - 1, boardName.size());
            std::memcpy(name, boardName.data(), n);
            name[n] = '\0';
        }
        *nameSize = static_cast<uint32_t>(boardName.size());
    }
    if (dioBytes != nullptr) {
        *dioBytes = 4;
    }
    if (counters != nullptr) {
        *counters = 0;
    }
    return 0;
}

uint32_t Bench::configure(uint32_t index, const uint8_t* outMask, const uint32_t* data,
                          const uint8_t* tristateMask) {
    std::unique_lock<std::mutex> lock;
    std::shared_ptr<Board> board;
    if (const uint32_t code = enter(index, Function::ConfigureEx, lock, board); code != 0) {
        return code;
    }
    if (outMask == nullptr || data == nullptr || tristateMask == nullptr) {
        return kInvalidArgument;
    }
    // Pending stream words are judged with the lines as they were when they moved.
    advanceLocked(nowNs());
    // One bit a port, four ports. A port drives only with its output bit set and its tristate bit
    // clear: outMask 0x3 with tristateMask 0x2 leaves port A alone driving.
    board->outMask = *outMask & 0x0F;
    board->latch = *data;
    board->tristateMask = *tristateMask;
    return 0;
}

uint32_t Bench::writeAll(uint32_t index, const uint32_t* data) {
    std::unique_lock<std::mutex> lock;
    std::shared_ptr<Board> board;
    if (const uint32_t code = enter(index, Function::WriteAll, lock, board); code != 0) {
        return code;
    }
    if (data == nullptr) {
        return kInvalidArgument;
    }
    advanceLocked(nowNs());
    board->latch = *data;
    return 0;
}

uint32_t Bench::readAll(uint32_t index, uint32_t* data) {
    std::unique_lock<std::mutex> lock;
    std::shared_ptr<Board> board;
    if (const uint32_t code = enter(index, Function::ReadAll, lock, board); code != 0) {
        return code;
    }
    if (data == nullptr) {
        return kInvalidArgument;
    }
    advanceLocked(nowNs());
    const Board* partner = partnerLocked(*board);
    const Drive self = driveLocked(*board);
    Drive other;
    if (partner != nullptr) {
        other = driveLocked(*partner);
    }
    const LineView view =
        observe(self, partner != nullptr ? &other : nullptr, cableFaults_, board->faults.receiver);
    // Counted once a read, however many lines clash, and only on the board that reads.
    if (view.contention) {
        ++board->counters.contentions;
    }
    *data = view.lines;
    return 0;
}

Drive Bench::driveLocked(const Board& board) const {
    Drive drive = dioDrive(board.outMask, board.tristateMask, board.latch);
    // While a stream is open, ports A and B belong to it: a sender shows its latest word there,
    // a receiver listens.
    if (board.streamOpen && board.mode == StreamMode::Send) {
        // The stream drives ports A and B whatever the masks say, while C and D keep their
        // configuration. A latch of 0x12345678 with a last word of 0xABCD shows as 0x1234ABCD.
        drive.mask |= kStreamLines;
        drive.value = (drive.value & ~kStreamLines) | board.lastSentWord;
    } else if (board.streamOpen && board.mode == StreamMode::Capture) {
        drive.mask &= ~kStreamLines;
    }
    return drive;
}

bool Bench::counters(uint32_t index, VeskorBenchCounters& out) {
    if (index >= kSlotCount) {
        return false;
    }
    const std::lock_guard lock(mutex_);
    const auto& board = slots_[index];
    if (!board) {
        return false;
    }
    advanceLocked(nowNs());
    out = board->counters;
    // A word is two bytes, and the FIFO is taken as full before the rest counts as endpoint data:
    // 600 words with a FIFO of 1024 bytes give 1024 and 176.
    const auto held = static_cast<uint32_t>(board->words.size() * 2);
    out.fifoFillBytes = std::min(held, board->fifoBytes);
    out.endpointFillBytes = held - out.fifoFillBytes;
    return true;
}

uint32_t Bench::pendingTransfers(uint32_t index) {
    if (index >= kSlotCount) {
        return 0;
    }
    const std::lock_guard lock(mutex_);
    uint32_t pending = 0;
    if (const auto& board = slots_[index]) {
        // All epochs are summed, so a transfer that a close has cancelled still counts until it
        // has left.
        for (const auto& [epoch, count] : board->waiting) {
            pending += count;
        }
    }
    return pending;
}

}  // namespace veskor_bench
