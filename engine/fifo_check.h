#pragma once

#include <atomic>
#include <cstdint>

#include "engine/run_events.h"
#include "platform/thread.h"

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
// Threads: the window thread sets DeviceIndex before the start, reads FramesWritten and sends the
// stop request; Execute runs on the thread.
class TCheckFIFOWriteThread : public TThread {
  public:
    uint32_t DeviceIndex = 0;
    // Frames the library accepted; written only by the thread, read by the window thread while it
    // runs (relaxed: the count needs no other memory with it).
    std::atomic<int32_t> FramesWritten{0};

  protected:
    void Execute() override;
};
