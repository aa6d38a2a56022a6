#pragma once

#include <atomic>
#include <cstdint>

#include "engine/run_events.h"
#include "platform/thread.h"
#include "platform/thread_watch.h"

// Measures how many bytes the board pair holds before a stream from `writer` to `reader` stalls
// and warns when that does not match the product codes. Window thread.
//
// Every device call of the check is checked, the writer's and the drain's included: a failure is
// logged with the call that failed and noted (NoteDeviceError) for the phase's evidence, where the
// run driver judges it. A writer too slow to fill even the endpoint buffers before it stands still
// is named as such, and no size is judged from it.
//
// Every wait on the device library is bounded on the station's clock: when the stream cannot be
// drained or the writer does not end, both boards are closed (which releases their pending
// calls), one line says so, and the check still reports from the frames it counted. The bounds
// grow with the time the boards were seen to take per frame call: a board that answers late is
// measured like any other, and only a call that does not come back is given up on.
//
// `expectedPairBytes`, when known (above 0), is what the two product codes say the pair holds,
// FIFOs only: a stream that stalls there is full at once; one that stalls elsewhere must stand
// still far longer before it counts, so that a busy machine cannot fake a wrong size. When the
// sizes do not add up, the writer is measured alone, which tells the two FIFOs apart: a REFERENCE
// board whose FIFO is not what its product code must have is logged and shown in the evidence.
FifoEvidence CheckFifoSizes(uint32_t reader, uint32_t writer, int64_t expectedPairBytes = 0);

// 131072 for product code 0x800C, 8192 for any other.
uint32_t FifoBytesOfProductCode(uint32_t productCode);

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
    // The longest any of its frame calls took to return, in nanoseconds of the real monotonic
    // clock; the check's waits for the writer grow with it, so that a slow board is waited for
    // and only a call that does not come back is given up on. Written only by the thread.
    std::atomic<int64_t> LongestCallNs{0};
    // The code of the frame that ended the thread, 0 when it ended on the stop request. Released
    // before the thread ends; read by the window thread once it has.
    std::atomic<uint32_t> ErrorCode{0};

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
