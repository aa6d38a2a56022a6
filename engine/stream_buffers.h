#pragma once

#include <array>
#include <cstdint>
#include <memory>

// The words a fast streaming test sends and the words it receives.
//
// The run driver creates them for a run and lets go of them after it; every stream worker holds
// its own reference, so a worker that a lock-up left blocked in a transfer keeps them alive until
// its transfer returns.
struct StreamBuffers {
    static constexpr size_t Words = 4096;
    std::array<uint16_t, Words> WriteBuffer{};
    std::array<uint16_t, Words> ReadBuffer{};
};
