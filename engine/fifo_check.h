#pragma once

#include <atomic>
#include <cstdint>

#include "engine/run_events.h"
#include "platform/thread.h"
#include "platform/thread_watch.h"

// Measures how many bytes the board pair holds before a stream from `writer` to `reader` stalls
// and warns when that does not match the product codes. Never changes a verdict. Window thread.
//
// Every wait on the device library is bounded on the station's clock: when the stream cannot be
// drained or the writer does not end, both boards are closed (which releases their pending
// calls), one line says so, and the check still reports from the frames it counted.
FifoEvidence CheckFifoSizes(uint32_t reader, uint32_t writer);

// 131072 for product code 0x800C, 8192 for any other, and 8192 when the query fails: the small
// FIFO is the common one, and a wrong guess only shows as a warning.
uint32_t ExpectedFifoBytes(uint32_t index);

// Sends frames of zeros until asked to stop or a frame fails.
// Threads: the window thread sets DeviceIndex before the start, reads FramesWritten, the call
// stamp and the watch, and sends the stop request; Execute runs on the thread.
class TCheckFIFOWriteThread : public TThread {
  public:
    uint32_t DeviceIndex = 0;
    // Frames the library accepted; written only by the thread, read by the window thread while it
    // runs. Released after each frame, so a look that acquires a later call stamp sees the count
    // of the frames before that call.
    std::atomic<int32_t> FramesWritten{0};
    // When the thread entered its current frame call, in nanoseconds of the real monotonic clock;
    // -1 before the first. Released before each call, after FramesWritten counted the one before.
    std::atomic<int64_t> CallEnteredNs{-1};

    // The kernel's view of the thread, once it has started; nothing before.
    const ThreadWatch* Watch() const {
        return watchReady_.load(std::memory_order_acquire) ? &watch_ : nullptr;
    }

  protected:
    void Execute() override;

  private:
    ThreadWatch watch_;
    // Publishes watch_, written once by the thread before its first frame.
    std::atomic<bool> watchReady_{false};
};
