/*
 * Holds the detection results that other threads may read; each value is atomic by itself, not the
 * set.
 */
#include "device/boards.h"

std::atomic<uint32_t> RefIndex{0};
std::atomic<uint32_t> UutIndex{0};
std::atomic<bool> UutCanRead{false};
std::atomic<bool> UutCanWrite{false};
std::atomic<uint32_t> UutProductCode{0};

void ResetBoards() {
    RefIndex = 0;
    UutIndex = 0;
    UutCanRead = false;
    UutCanWrite = false;
    UutProductCode = 0;
}
