#pragma once

#include <cstdint>
#include <memory>

#include "engine/sequence_context.h"
#include "engine/stream_buffers.h"

// Fills `buffers.WriteBuffer` with the test pattern of a stream from `writerIndex` to
// `readerIndex`.
void FillTestPattern(StreamBuffers& buffers, uint32_t writerIndex, uint32_t readerIndex);

// Runs streaming test n (0..3) of the test plan with the run's buffers: clocks, configuration,
// pattern, the two workers under the watchdog, the verdict on the test's line, or the lock-up
// procedure. Window thread only.
void RunStreamTest(int32_t n, SequenceContext& run, const std::shared_ptr<StreamBuffers>& buffers);
