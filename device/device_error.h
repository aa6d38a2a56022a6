#pragma once

#include <cstdint>
#include <string>

// A device call that returned a non-zero code.
struct DeviceError {
    std::string Call;  // the library function, "DIO_WriteAll"
    uint32_t Board = 0;
    uint32_t Code = 0;
};
