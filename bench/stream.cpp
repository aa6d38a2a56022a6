#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "bench/bench.h"
#include "device/veskor.h"

namespace veskor_bench {
namespace {

constexpr uint32_t kInvalidArgument = 87;
constexpr uint32_t kNotSupported = 50;
constexpr uint32_t kAlreadyOpen = 170;
constexpr uint32_t kNoStream = 6;
constexpr uint32_t kCancelled = 995;
constexpr double kMaxClockHz = 50'000'000.0;
// The host pipe moves at most 40 MB/s, one 16-bit word per 50 ns.
constexpr int64_t kHostNsPerWord = 50;
// A read with some words returns early once no word has come in for this long (a short packet).
constexpr int64_t kIdleNs = 1'000'000;
// A waiting transfer sleeps until about this many words can move, so a fast stream costs a few
// wake-ups per transfer rather than one per word.
constexpr uint64_t kWakeWords = 2048;
// What an idle host pipe may move at once when a transfer starts: the time the pipe sat idle
// while the host thread was between two transfers, up to about 0.4 ms of pipe time. A host
// controller keeps the bus busy while the program is late for its next call; without this
// allowance every scheduling delay of the caller would come off the pipe's rate.
constexpr uint64_t kHostBurstWords = 8192;
constexpr int64_t kForever = std::numeric_limits<int64_t>::max();

uint64_t wordsIn(int64_t ns, double clockHz) {
    return static_cast<uint64_t>(static_cast<long double>(ns) * clockHz / 1e9L);
}

int64_t nsFor(uint64_t words, double clockHz) {
    return static_cast<int64_t>(std::ceil(static_cast<long double>(words) * 1e9L / clockHz));
}

// The host pipe moves one word per kHostNsPerWord. While a transfer is in progress the pipe runs
// continuously; a pipe that sat idle lets a new transfer start with up to kHostBurstWords at
// once, so back-to-back transfers lose no rate to the moments between them.
void hostStart(Board& board, int64_t now) {
    board.hostReadyNs =
        std::max(board.hostReadyNs, now - static_cast<int64_t>(kHostBurstWords) * kHostNsPerWord);
}

uint64_t hostAllowance(const Board& board, int64_t now) {
    return now > board.hostReadyNs
               ? static_cast<uint64_t>((now - board.hostReadyNs) / kHostNsPerWord)
               : 0;
}

void hostConsume(Board& board, uint64_t words) {
    board.hostReadyNs += static_cast<int64_t>(words) * kHostNsPerWord;
}

void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t deadline) {
    if (deadline == kForever) {
        cv.wait(lock);
    } else {
        cv.wait_until(lock,
                      std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)));
    }
}

bool validClock(const double* hz) {
    return hz != nullptr && std::isfinite(*hz) && *hz >= 0.0 && *hz <= kMaxClockHz;
}

// Counts a transfer as waiting on its board from its start to its return, so a close or an
// unplug can wait until every such transfer has left; and hands its words to the model meanwhile.
class WaitingTransfer {
  public:
    WaitingTransfer(Board& board, HostTransfer& host, bool served)
        : board_(board), host_(host), epoch_(board.epoch) {
        ++board_.waiting[epoch_];
        if (served) {
            hostStart(board_, nowNs());
            board_.host.push_back(&host_);
        }
    }
    ~WaitingTransfer() {
        withdraw();
        if (--board_.waiting[epoch_] == 0) {
            board_.waiting.erase(epoch_);
        }
        board_.left.notify_all();
    }
    WaitingTransfer(const WaitingTransfer&) = delete;
    WaitingTransfer& operator=(const WaitingTransfer&) = delete;

    // The model stops moving words for this transfer (it returns, possibly short).
    void withdraw() {
        const auto it = std::find(board_.host.begin(), board_.host.end(), &host_);
        if (it != board_.host.end()) {
            board_.host.erase(it);
        }
    }
    uint64_t epoch() const { return epoch_; }
    // Non-zero once the transfer must give up: unplugged, or cancelled by a close.
    uint32_t interruption() const {
        if (!board_.present) {
            return VESKOR_ERROR_DEVICE_REMOVED;
        }
        return board_.epoch != epoch_ ? kCancelled : 0;
    }

  private:
    Board& board_;
    HostTransfer& host_;
    const uint64_t epoch_;
};

}  // namespace

uint32_t Bench::capacityWords(const Board& board) const {
    const uint32_t bytes =
        board.mode == StreamMode::Send ? board.fifoBytes + endpointBytes_ : board.fifoBytes;
    return bytes / 2;
}

void Bench::notifyCableLocked(Board& board) {
    board.wake.notify_all();
    if (Board* partner = partnerLocked(board)) {
        partner->wake.notify_all();
    }
}

void Bench::serveHostLocked(Board& board, int64_t now) {
    while (!board.host.empty()) {
        HostTransfer& t = *board.host.front();
        const uint64_t allowance = hostAllowance(board, now);
        uint64_t count = 0;
        if (t.source != nullptr && board.mode == StreamMode::Send) {
            const uint64_t capacity = capacityWords(board);
            const uint64_t room = capacity > board.words.size() ? capacity - board.words.size() : 0;
            count = std::min({t.words - t.done, room, allowance});
            board.words.insert(board.words.end(), t.source + t.done, t.source + t.done + count);
            if (count < std::min(t.words - t.done, allowance) && !t.stalled) {
                ++board.counters.writerStalls;  // the host has words, the FIFO has no room
            }
            t.stalled = count < std::min(t.words - t.done, allowance);
        } else if (t.sink != nullptr && board.mode == StreamMode::Capture) {
            count =
                std::min({t.words - t.done, static_cast<uint64_t>(board.words.size()), allowance});
            const auto first = board.words.begin();
            std::copy(first, first + static_cast<std::ptrdiff_t>(count), t.sink + t.done);
            board.words.erase(first, first + static_cast<std::ptrdiff_t>(count));
        }
        t.done += count;
        hostConsume(board, count);
        if (t.done < t.words) {
            return;
        }
        board.host.pop_front();
        board.wake.notify_all();  // its thread may be asleep until a later deadline
    }
}

void Bench::advanceLocked(int64_t now) {
    Board* a = cable_[0] >= 0 ? slots_[static_cast<size_t>(cable_[0])].get() : nullptr;
    Board* b = cable_[1] >= 0 ? slots_[static_cast<size_t>(cable_[1])].get() : nullptr;
    Board* sender = nullptr;
    Board* receiver = nullptr;
    if (a != nullptr && b != nullptr) {
        if (a->mode == StreamMode::Send && b->mode == StreamMode::Capture) {
            sender = a;
            receiver = b;
        } else if (b->mode == StreamMode::Send && a->mode == StreamMode::Capture) {
            sender = b;
            receiver = a;
        }
    }
    const double clockHz = sender == nullptr            ? 0.0
                           : sender->writeClockHz > 0.0 ? sender->writeClockHz
                                                        : receiver->readClockHz;
    if (clockHz <= 0.0) {
        flow_ = Flow{};
        return;
    }
    if (!flow_.active || flow_.sender != sender || flow_.receiver != receiver ||
        flow_.clockHz != clockHz) {
        flow_ = Flow{true, sender, receiver, clockHz, now, 0};
        return;
    }
    const uint64_t owed = wordsIn(now - flow_.startNs, clockHz) - flow_.moved;
    // The host side fills the sender and drains the receiver while the cable runs; serving both
    // between batches lets one call catch up on a long interval without losing words or time.
    uint64_t movedNow = 0;
    while (movedNow < owed) {
        serveHostLocked(*sender, now);
        serveHostLocked(*receiver, now);
        const uint64_t capacity = capacityWords(*receiver);
        const uint64_t room =
            capacity > receiver->words.size() ? capacity - receiver->words.size() : 0;
        const uint64_t count =
            std::min({owed - movedNow, static_cast<uint64_t>(sender->words.size()), room});
        if (count == 0) {
            break;
        }
        moveWordsLocked(*sender, *receiver, count);
        movedNow += count;
    }
    serveHostLocked(*sender, now);
    serveHostLocked(*receiver, now);
    if (movedNow > 0) {
        flow_.moved += movedNow;
        receiver->lastRxNs = flow_.startNs + nsFor(flow_.moved, clockHz);
    }
    if (movedNow < owed) {
        // The stream stalled (sender empty or receiver full); the clock starts counting again
        // from the moment words can move, so time spent stalled is never paid back in a burst.
        flow_.startNs = now;
        flow_.moved = 0;
    }
}

void Bench::moveWordsLocked(Board& sender, Board& receiver, uint64_t count) {
    // The sender drives ports A and B with each word; the receiver, in capture mode, only listens
    // there; ports C and D carry whatever the two DIO configurations drive.
    Drive sent = dioDrive(sender.outMask, sender.tristateMask, sender.latch);
    sent.mask |= 0xFFFF;
    Drive listening = dioDrive(receiver.outMask, receiver.tristateMask, receiver.latch);
    listening.mask &= ~0xFFFFu;
    const ReceiverFaults& faults = receiver.faults.receiver;
    const bool contention = observe(listening, &sent, cableFaults_, faults).contention;
    // Without a fault on the stream's lines a word arrives as it was sent; that is the common case
    // and the per-word line model would cost most of the bench's CPU at the top clocks.
    const bool plain = cableFaults_.shorts.empty() && (cableFaults_.open & 0xFFFF) == 0 &&
                       ((faults.stuckHigh | faults.stuckLow | faults.invert) & 0xFFFF) == 0;
    const auto& corrupt = receiver.faults.corrupt;
    const auto& drop = receiver.faults.drop;
    uint64_t dropped = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint16_t word = sender.words.front();
        sender.words.pop_front();
        auto seen = word;
        if (!plain) {
            sent.value = (sent.value & 0xFFFF0000u) | word;
            seen = static_cast<uint16_t>(observe(listening, &sent, cableFaults_, faults).lines);
        }
        if (!corrupt.empty()) {
            if (const auto it = corrupt.find(receiver.rxIndex); it != corrupt.end()) {
                seen = it->second;
            }
        }
        sender.lastSentWord = word;
        // A dropped word left the sender but never reaches the receiver's FIFO.
        if (!drop.empty() && drop.count(receiver.rxIndex) != 0) {
            ++receiver.rxIndex;
            ++dropped;
            continue;
        }
        receiver.words.push_back(seen);
        ++receiver.rxIndex;
    }
    if (contention) {
        receiver.counters.contentions += count;
    }
    sender.counters.wordsSent += count;
    receiver.counters.wordsReceived += count - dropped;
}

void Bench::cancelLocked(Board& board, std::unique_lock<std::mutex>& lock) {
    const uint64_t cancelled = ++board.epoch;
    notifyCableLocked(board);
    board.left.wait(
        lock, [&] { return board.waiting.empty() || board.waiting.begin()->first >= cancelled; });
}

uint32_t Bench::closeDevice(uint32_t index) {
    std::unique_lock<std::mutex> lock;
    std::shared_ptr<Board> board;
    if (const uint32_t code = enter(index, Function::CloseDevice, lock, board); code != 0) {
        return code;
    }
    advanceLocked(nowNs());
    board->streamOpen = false;
    board->mode = StreamMode::None;
    board->readClockHz = 0.0;
    board->writeClockHz = 0.0;
    board->words.clear();
    advanceLocked(nowNs());
    cancelLocked(*board, lock);
    return 0;
}

uint32_t Bench::clearFifo(uint32_t index) {
    std::unique_lock<std::mutex> lock;
    std::shared_ptr<Board> board;
    if (const uint32_t code = enter(index, Function::ClearFIFO, lock, board); code != 0) {
        return code;
    }
    advanceLocked(nowNs());
    board->words.clear();
    advanceLocked(nowNs());
    notifyCableLocked(*board);
    return 0;
}

uint32_t Bench::streamOpen(uint32_t index, uint32_t direction) {
    std::unique_lock<std::mutex> lock;
    std::shared_ptr<Board> board;
    if (const uint32_t code = enter(index, Function::StreamOpen, lock, board); code != 0) {
        return code;
    }
    if (direction != VESKOR_STREAM_READ && direction != VESKOR_STREAM_WRITE) {
        return kInvalidArgument;
    }
    const bool read = direction == VESKOR_STREAM_READ;
    if ((read && board->setup.pid == 0x800E) || (!read && board->setup.pid == 0x800D)) {
        return kNotSupported;
    }
    if (board->streamOpen) {
        return kAlreadyOpen;
    }
    advanceLocked(nowNs());
    const StreamMode mode = read ? StreamMode::Capture : StreamMode::Send;
    if (board->mode != mode) {
        board->words.clear();  // the FIFO turns round; what it held was going the other way
    }
    board->mode = mode;
    board->streamOpen = true;
    if (read) {
        board->rxIndex = 0;
    }
    advanceLocked(nowNs());
    notifyCableLocked(*board);
    return 0;
}

uint32_t Bench::streamClose(uint32_t index) {
    std::unique_lock<std::mutex> lock;
    std::shared_ptr<Board> board;
    if (const uint32_t code = enter(index, Function::StreamClose, lock, board); code != 0) {
        return code;
    }
    if (!board->streamOpen) {
        return 0;
    }
    // The mode stays, so words already handed over keep moving; only the host side stops.
    board->streamOpen = false;
    cancelLocked(*board, lock);
    return 0;
}

uint32_t Bench::setClocks(uint32_t index, const double* readClockHz, const double* writeClockHz) {
    std::unique_lock<std::mutex> lock;
    std::shared_ptr<Board> board;
    if (const uint32_t code = enter(index, Function::StreamSetClocks, lock, board); code != 0) {
        return code;
    }
    if (!validClock(readClockHz) || !validClock(writeClockHz)) {
        return kInvalidArgument;
    }
    advanceLocked(nowNs());
    board->readClockHz = *readClockHz;
    board->writeClockHz = *writeClockHz;
    advanceLocked(nowNs());
    notifyCableLocked(*board);
    return 0;
}

uint32_t Bench::streamFrame(uint32_t index, uint32_t words, uint16_t* buffer, uint32_t* bytes) {
    std::unique_lock<std::mutex> lock;
    std::shared_ptr<Board> board;
    if (const uint32_t code = enter(index, Function::StreamFrame, lock, board); code != 0) {
        return code;
    }
    if (bytes == nullptr || (buffer == nullptr && words > 0)) {
        return kInvalidArgument;
    }
    *bytes = 0;
    if (!board->streamOpen) {
        return kNoStream;
    }
    if (board->mode == StreamMode::Send) {
        return writeFrameLocked(*board, words, buffer, bytes, lock);
    }
    return readFrameLocked(*board, words, buffer, bytes, lock);
}

uint32_t Bench::writeFrameLocked(Board& board, uint32_t words, const uint16_t* buffer,
                                 uint32_t* bytes, std::unique_lock<std::mutex>& lock) {
    HostTransfer host{buffer, nullptr, words};
    WaitingTransfer transfer(board, host, true);
    notifyCableLocked(board);  // a reader waiting for words times itself anew
    while (true) {
        if (const uint32_t code = transfer.interruption(); code != 0) {
            transfer.withdraw();
            *bytes = static_cast<uint32_t>(host.done * 2);
            return code;
        }
        const int64_t now = nowNs();
        advanceLocked(now);
        serveHostLocked(board, now);
        if (host.done == words) {
            break;
        }
        // Wake when the rest could have gone: the host pipe's pace, or the cable's while the
        // FIFO is full. With the receiver full or no clock only another call can make room, and
        // that call wakes us.
        const uint64_t rest = words - host.done;
        int64_t deadline = board.hostReadyNs + static_cast<int64_t>(rest) * kHostNsPerWord;
        if (host.stalled) {
            deadline = kForever;
            if (flow_.active && flow_.sender == &board) {
                const uint64_t rxCapacity = capacityWords(*flow_.receiver);
                if (flow_.receiver->words.size() < rxCapacity || !flow_.receiver->host.empty()) {
                    deadline = now + nsFor(std::min(rest, kWakeWords), flow_.clockHz);
                }
            }
        }
        waitUntil(board.wake, lock, deadline);
    }
    *bytes = static_cast<uint32_t>(host.done * 2);
    return finishTransferLocked(board, transfer.epoch(), board.faults.hangWrite, lock);
}

uint32_t Bench::readFrameLocked(Board& board, uint32_t words, uint16_t* buffer, uint32_t* bytes,
                                std::unique_lock<std::mutex>& lock) {
    const uint64_t wanted =
        board.faults.readChunkWords != 0 ? std::min(words, board.faults.readChunkWords) : words;
    const bool hang = board.faults.hangRead;
    HostTransfer host{nullptr, buffer, wanted};
    WaitingTransfer transfer(board, host, !hang);
    notifyCableLocked(board);  // a writer waiting for room times itself anew
    while (true) {
        if (const uint32_t code = transfer.interruption(); code != 0) {
            transfer.withdraw();
            *bytes = static_cast<uint32_t>(host.done * 2);
            return code;
        }
        if (hang) {
            waitUntil(board.wake, lock, kForever);  // delivers nothing until a close or unplug
            continue;
        }
        const int64_t now = nowNs();
        advanceLocked(now);
        serveHostLocked(board, now);
        if (host.done == wanted) {
            break;
        }
        if (host.done > 0 && board.words.empty() && now - board.lastRxNs >= kIdleNs) {
            break;  // short packet: the bus has gone quiet
        }
        const uint64_t rest = wanted - host.done;
        int64_t deadline = kForever;
        if (!board.words.empty()) {
            deadline = board.hostReadyNs + static_cast<int64_t>(rest) * kHostNsPerWord;
        } else if (flow_.active && flow_.receiver == &board &&
                   (!flow_.sender->words.empty() || !flow_.sender->host.empty())) {
            deadline = now + nsFor(std::min(rest, kWakeWords), flow_.clockHz);
        }
        if (host.done > 0) {
            deadline = std::min(deadline, board.lastRxNs + kIdleNs);
        }
        waitUntil(board.wake, lock, deadline);
    }
    transfer.withdraw();
    *bytes = static_cast<uint32_t>(host.done * 2);
    return finishTransferLocked(board, transfer.epoch(), hang, lock);
}

uint32_t Bench::finishTransferLocked(Board& board, uint64_t epoch, bool hang,
                                     std::unique_lock<std::mutex>& lock) {
    const auto interruption = [&]() -> uint32_t {
        if (!board.present) {
            return VESKOR_ERROR_DEVICE_REMOVED;
        }
        return board.epoch != epoch ? kCancelled : 0;
    };
    const int64_t due = nowNs() + static_cast<int64_t>(board.faults.delayMs) * 1'000'000;
    while (interruption() == 0 && (hang || nowNs() < due)) {
        waitUntil(board.wake, lock, hang ? kForever : due);
    }
    return interruption();
}

}  // namespace veskor_bench
