#include "engine/io_threads.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "device/veskor.h"
#include "device/wrappers.h"
#include "log/logs.h"

namespace {

constexpr int32_t FrameCount = 4;
constexpr int32_t FrameWords = static_cast<int32_t>(StreamBuffers::Words) / FrameCount;

// At least four upper-case hex digits, zero-filled: data words and bit masks.
std::string hex4(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// Upper-case hex without leading zeros: word indexes.
std::string hex1(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// How the transfer of one frame ended.
enum class FrameOutcome { Received, Failed, Stopped };

// The reader's state across its four frames.
struct ReadState {
    int32_t mismatches = 0;
    // Bits received as 1 where 0 was sent, and as 0 where 1 was sent, over all frames.
    uint32_t highMask = 0;
    uint32_t lowMask = 0;
};

// Makes one device call unless the worker's run has given it up; false when it did not.
template <typename Call>
bool gated(TIOThread& worker, Call call) {
    if (!worker.Gate.Enter()) {
        return false;
    }
    call();
    worker.Gate.Leave();
    return true;
}

// A transfer refused because the run gave the worker up: the library's "operation aborted".
constexpr uint32_t GivenUpCode = 995;

}  // namespace

bool WorkerGate::Enter() {
    std::lock_guard lock(mutex_);
    if (!open_) {
        return false;
    }
    ++inside_;
    return true;
}

void WorkerGate::Leave() {
    std::lock_guard lock(mutex_);
    if (--inside_ == 0) {
        left_.notify_all();
    }
}

void WorkerGate::Close() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

bool WorkerGate::WaitEmpty(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return left_.wait_for(lock, bound, [this] { return inside_ == 0; });
}

void TIOThread::Log(std::string text) const {
    PostLogLine(std::move(text), Generation);
}

void TIOThread::Detail(std::string text) const {
    PostDetailLine(std::move(text), Generation);
}

void TWriteThread::Execute() {
    const std::string board = BoardName(DeviceIndex);
    uint32_t bytes = 0;
    uint32_t code = GivenUpCode;
    gated(*this, [&] {
        code =
            DIO_StreamFrame(DeviceIndex, StreamBuffers::Words, Buffers->WriteBuffer.data(), &bytes);
    });
    if (code != 0) {
        Log("  Error " + std::to_string(code) + " writing frame to " + board + ".");
        Failed = true;
        ErrorCode = code;
    } else {
        // A short write is not judged here: the reader sees what is missing.
        Log("    Successfully wrote " + std::to_string(bytes) + " to " + board + ".");
    }
    BytesMoved = bytes;
    gated(*this, [&] { DIO_StreamClose(DeviceIndex); });
    Done.store(true, std::memory_order_release);
}

namespace {

// Moves frame `frame` into ReadBuffer, in as many transfers as the library needs, and starts
// `dump` with the line of its last part. A transfer never reaches outside the frame, whatever
// byte count the library reports.
FrameOutcome readFrame(TReadThread& reader, uint32_t device, StreamBuffers& buffers, int32_t frame,
                       const std::string& board, bool& failed, std::string& dump) {
    uint16_t* const first = buffers.ReadBuffer.data() + static_cast<size_t>(frame) * FrameWords;
    int32_t remaining = FrameWords;
    for (;;) {
        uint32_t bytes = 0;
        uint32_t code = 0;
        const bool made = gated(reader, [&] {
            code = DIO_StreamFrame(device, static_cast<uint32_t>(remaining),
                                   first + (FrameWords - remaining), &bytes);
        });
        if (!made || reader.Terminated()) {
            return FrameOutcome::Stopped;
        }
        if (code != 0) {
            failed = true;
            if (reader.ErrorCode == 0) {
                reader.ErrorCode = code;
            }
            reader.Log("  Error " + std::to_string(code) + " reading frame from " + board + ".");
            return FrameOutcome::Failed;
        }
        reader.BytesMoved += bytes;
        const std::string readLine =
            "    StreamFrame read " + std::to_string(bytes) + " from " + board;
        reader.Log(readLine);
        dump = readLine + "\r\n";
        const auto asked = static_cast<uint32_t>(2 * remaining);
        if (bytes == asked) {
            reader.Log("    All expected data read, breaking out of repeat.");
            return FrameOutcome::Received;
        }
        if (bytes > asked) {
            // More than was asked for breaks the library's contract: what landed in the buffer
            // cannot be trusted, and taking the count would move the next transfer out of the
            // frame. The frame fails like a read error, so the test cannot pass on it.
            failed = true;
            reader.Log("  Error: read " + std::to_string(bytes) + " bytes from " + board +
                       " when " + std::to_string(asked) + " were asked.");
            return FrameOutcome::Failed;
        }
        // An odd count leaves the half-received word to be asked for again.
        remaining -= static_cast<int32_t>(bytes / 2);
        reader.Log("    Bytes Remaining to transfer: " + std::to_string(2 * remaining));
    }
}

// Compares frame `frame` with what was sent, adds one dump line per word, and reports the first
// eight mismatches of the whole test. Stops at a mismatch once the stop request has come.
void compareFrame(const TReadThread& reader, const StreamBuffers& buffers, int32_t frame,
                  bool& failed, ReadState& state, std::string& dump) {
    const size_t begin = static_cast<size_t>(frame) * FrameWords;
    for (size_t i = begin; i < begin + FrameWords; ++i) {
        const uint16_t got = buffers.ReadBuffer[i];
        const uint16_t sent = buffers.WriteBuffer[i];
        if (got == sent) {
            dump += "\r\n";
            continue;
        }
        dump += "got " + hex4(got) + " expected " + hex4(sent) + "," + " --- fail";
        failed = true;
        state.highMask |= got & ~sent & 0xFFFFu;
        state.lowMask |= sent & ~got & 0xFFFFu;
        if (reader.Terminated()) {
            return;
        }
        if (state.mismatches < 8) {
            reader.Log("\tMismatch @ " + hex1(static_cast<uint32_t>(i)) + ": " + hex4(got) +
                       " <> " + hex4(sent));
        } else if (state.mismatches == 8) {
            reader.Log("\tMore mismatches...");
        }
        ++state.mismatches;
        dump += "\r\n";
    }
}

// A bit seen wrong both ways is not stuck; it is reported on its own line.
void reportStuckBits(const TReadThread& reader, ReadState& state) {
    const uint32_t both = state.highMask & state.lowMask;
    const uint32_t high = state.highMask & ~both;
    const uint32_t low = state.lowMask & ~both;
    if (high != 0) {
        reader.Log("\tBits that may be stuck high: " + hex4(high));
    }
    if (low != 0) {
        reader.Log("\tBits that may be stuck low: " + hex4(low));
    }
    if (both != 0) {
        reader.Log("\tBits with more complex errors: " + hex4(both));
    }
}

}  // namespace

void TReadThread::Execute() {
    // Named once: an abandoned reader keeps the role its board had in this run even if a later
    // detection poll moves the reference board.
    const std::string board = BoardName(DeviceIndex);
    StreamBuffers& buffers = *Buffers;
    ReadState state;
    for (int32_t frame = 0; frame < FrameCount; ++frame) {
        Log("  for iReadFrame := 0 to 3 do begin: loop= " + std::to_string(frame));
        if (Terminated()) {
            break;
        }
        std::string dump;
        const FrameOutcome outcome =
            readFrame(*this, DeviceIndex, buffers, frame, board, Failed, dump);
        if (outcome == FrameOutcome::Stopped || Terminated()) {
            break;
        }
        if (outcome == FrameOutcome::Failed) {
            continue;
        }
        Log("    Logging received packet data while");
        Log("    Beginning check for mismatch/stuck bits");
        compareFrame(*this, buffers, frame, Failed, state, dump);
        Detail(std::move(dump));
    }
    gated(*this, [&] { DIO_StreamClose(DeviceIndex); });
    MismatchWords = state.mismatches;
    HighMask = static_cast<uint16_t>(state.highMask);
    LowMask = static_cast<uint16_t>(state.lowMask);
    if (!Terminated()) {
        reportStuckBits(*this, state);
    }
    Done.store(true, std::memory_order_release);
}

bool ThreadFinished(TIOThread& worker) {
    if (!worker.Done.load(std::memory_order_acquire)) {
        worker.WaitFor(std::chrono::milliseconds(1));
    }
    return worker.Done.load(std::memory_order_acquire);
}
