#pragma once

#include <cstdint>
#include <memory>

#include "engine/sequence_context.h"
#include "engine/stream_buffers.h"

// Fills `buffers.WriteBuffer` with the test pattern of a stream from `writerIndex` to
// `readerIndex`.
void FillTestPattern(StreamBuffers& buffers, uint32_t writerIndex, uint32_t readerIndex);

// Whether this pair can run streaming test n as the run binds the test plan: a test in which the
// reference board writes (bit 1 of n) needs a board under test that can receive a stream, the
// others one that can send. Reads the detection poll's flags.
bool PairCanRunTest(int32_t n);

// Runs streaming test n (0..3) of the test plan with the run's buffers: clocks, configuration,
// pattern, the two workers under the watchdog, the verdict on the test's line, or the lock-up
// procedure. Window thread only.
void RunStreamTest(int32_t n, SequenceContext& run, const std::shared_ptr<StreamBuffers>& buffers);
