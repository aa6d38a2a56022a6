#pragma once

#include <atomic>
#include <cstdint>

// The boards the detection poll found. Written only by the poll on the window thread; fixed while
// a run is going. They are atomics (relaxed order is enough) because worker threads name boards in
// their messages, and a worker abandoned after a lock-up may still do so while the next poll runs.
extern std::atomic<uint32_t> RefIndex;
extern std::atomic<uint32_t> UutIndex;
// The board under test can receive / send a stream.
extern std::atomic<bool> UutCanRead;
extern std::atomic<bool> UutCanWrite;
// The product code of the board under test as the poll found it; 0 until one was found.
extern std::atomic<uint32_t> UutProductCode;

// Back to the values before the first poll: indexes 0, abilities false.
void ResetBoards();
