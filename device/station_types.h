#pragma once

#include <cstdint>

// Values shared by the station's subsystems.

// Device index that means "no board".
constexpr uint32_t NoBoard = 0xFFFFFFFFu;
// Result code of a call on a board that was unplugged.
constexpr uint32_t ERROR_DEVICE_REMOVED = 1617;

// The outcome of one test sequence. There is no 0.
enum class SequenceResult : uint8_t { Running = 1, Passed = 2, Failed = 3 };

// The look of the verdict banner.
enum class BannerState : uint8_t { Idle = 0, Testing = 1, Pass = 2, Fail = 3 };
