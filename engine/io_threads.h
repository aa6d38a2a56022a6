#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "device/station_types.h"
#include "engine/stream_buffers.h"
#include "platform/thread.h"

// The two workers of a fast streaming test: the writer sends WriteBuffer to one board as one
// frame, the reader takes four frames from the other board into ReadBuffer and compares them.
// Both open nothing: their streams are open before they start, and each closes its own.
//
// Threads: the window thread creates a worker, sets DeviceIndex and Buffers, starts it, polls it
// with ThreadFinished, may send the stop request (Terminate) and reads Failed once Done is seen;
// Execute runs on the worker's thread and reaches the logs only through the log queue.
class TIOThread : public TThread {
  public:
    uint32_t DeviceIndex = NoBoard;
    // The buffers of the run. The worker's own reference keeps them alive for as long as it can
    // still move words into or out of them, even after the run has let go of them.
    std::shared_ptr<StreamBuffers> Buffers;
    // Written by the worker before Done; read by the window thread only after Done was seen.
    bool Failed = false;
    uint32_t ErrorCode = 0;   // the first failing transfer's code
    uint32_t BytesMoved = 0;  // bytes the library reported moved
    // The reader's comparison: mismatching words and the bits seen high where low was sent and
    // low where high was sent, complex bits included.
    int32_t MismatchWords = 0;
    uint16_t HighMask = 0;
    uint16_t LowMask = 0;
    // Done: the worker's last store, with release order, so that Failed and every text it queued
    // are visible to the window thread once an acquire load sees true.
    std::atomic<bool> Done{false};
};

class TWriteThread : public TIOThread {
  protected:
    void Execute() override;
};

class TReadThread : public TIOThread {
  protected:
    void Execute() override;
};

// True when the worker has set Done; when it has not, waits up to 1 ms for its thread to end first.
bool ThreadFinished(TIOThread& worker);
