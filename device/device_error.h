#pragma once

#include <cstdint>
#include <string>

// A device call that returned a non-zero code.
struct DeviceError {
    std::string Call;  // the library function, "DIO_WriteAll"
    uint32_t Board = 0;
    uint32_t Code = 0;
};

// Noted for a device call that never returned, so the station had to close the board to end it.
// The library has no code of its own for that; the system's "timed out" stands in.
constexpr uint32_t DeviceCallHung = 1460;
