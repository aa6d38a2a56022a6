#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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
// How a run gives a worker up for good: once the gate is closed the worker starts no further
// device call, since the device may by then belong to a later run. A call already inside the
// library when the gate closes is the one the run gave up on; closing every device frees it.
//
// Threads: the worker passes each device call through Enter/Leave; the window thread closes the
// gate and may wait for the calls inside to leave.
class WorkerGate {
  public:
    // False once the gate is closed: the call must not be made. Otherwise counts the call in.
    bool Enter();
    void Leave();
    void Close();
    // Waits up to `bound` for the calls inside to leave; true when none is left.
    bool WaitEmpty(std::chrono::milliseconds bound);

  private:
    // Guards open_ and inside_; left_ is signalled when inside_ drops to 0.
    std::mutex mutex_;
    std::condition_variable left_;
    bool open_ = true;
    int inside_ = 0;
};

class TIOThread : public TThread {
  public:
    uint32_t DeviceIndex = NoBoard;
    // The buffers of the run. The worker's own reference keeps them alive for as long as it can
    // still move words into or out of them, even after the run has let go of them.
    std::shared_ptr<StreamBuffers> Buffers;
    // The result log's generation when the run created the worker: its lines go to that log only.
    uint64_t Generation = 0;
    // Closed by the run when it gives the worker up.
    WorkerGate Gate;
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

    // Worker thread: queue a line for the result log / the detail log of the worker's run.
    void Log(std::string text) const;
    void Detail(std::string text) const;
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
