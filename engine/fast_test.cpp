#include "engine/fast_test.h"

void FillTestPattern(StreamBuffers& /*buffers*/, uint32_t /*writerIndex*/,
                     uint32_t /*readerIndex*/) {}

void RunStreamTest(int32_t /*n*/, SequenceContext& /*run*/,
                   const std::shared_ptr<StreamBuffers>& /*buffers*/) {}
