// The twelve exported functions: each asks the bench and, when tracing, records one line.
#include <cstdio>
#include <string>

#include "bench/bench.h"
#include "device/veskor.h"

using veskor_bench::Bench;

namespace {

// The digits are a minimum width: 5 with eight digits gives 0x00000005, while 0x12 with one digit
// is still shown whole.
std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// A null pointer is shown as a word and not followed, so calls that the bench refuses for a
// missing argument can be traced as well. Byte masks widen to 32 bits on the way to hex.
template <typename T>
std::string hexAt(const T* value, int digits) {
    return value != nullptr ? hex(*value, digits) : "null";
}

std::string clockAt(const double* hz) {
    if (hz == nullptr) {
        return "null";
    }
    char text[48];
    // A very large double needs hundreds of digits in this format; snprintf then cuts the text to
    // the 47 characters that fit.
    std::snprintf(text, sizeof text, "%.1f", *hz);
    return text;
}

// Records "Function(arguments) = result" when tracing is on; returns the result.
uint32_t traced(const char* function, const std::string& arguments, uint32_t result) {
    veskor_bench::Trace& trace = Bench::instance().trace();
    // Only the recording depends on this switch: the callers have built the argument text by now,
    // and their bench call has already run. A result passes through unchanged either way.
    if (trace.enabled()) {
        trace.record(std::string(function) + "(" + arguments + ") = " + std::to_string(result));
    }
    return result;
}

}  // namespace

extern "C" {

// The result is a mask and not a status, so it is recorded in hexadecimal here instead of going
// through traced, which writes results in decimal. Slots 0 and 1 show as 0x00000003.
VESKOR_API uint32_t VESKOR_CALL GetDevices(void) {
    Bench& bench = Bench::instance();
    const uint32_t mask = bench.getDevices();
    if (bench.trace().enabled()) {
        bench.trace().record("GetDevices() = " + hex(mask, 8));
    }
    return mask;
}

VESKOR_API uint32_t VESKOR_CALL GetDeviceByEEPROMData(uint32_t start, uint32_t length,
                                                      const uint8_t* data) {
    Bench& bench = Bench::instance();
    const uint32_t index = bench.deviceByEeprom(start, length, data);
    // Tested here as well as in traced, so the byte listing is built only when it will be
    // recorded. The lookup itself has run before and does not depend on tracing.
    if (bench.trace().enabled()) {
        std::string bytes;
        if (data == nullptr) {
            bytes = "null";
        } else {
            // The length is the caller's, and a length the bench has refused still comes through
            // here, so the listing has its own bound. Bytes are parted by single spaces, as in "01
            // D0".
            for (uint32_t i = 0; i < length && i < veskor_bench::kEepromBytes; ++i) {
                char text[4];
                std::snprintf(text, sizeof text, "%02X", data[i]);
                bytes += (i == 0 ? "" : " ") + std::string(text);
            }
        }
        traced("GetDeviceByEEPROMData",
               std::to_string(start) + ", " + std::to_string(length) + ", " + bytes, index);
    }
    return index;
}

VESKOR_API uint32_t VESKOR_CALL QueryDeviceInfo(uint32_t deviceIndex, uint32_t* productCode,
                                                uint32_t* nameSize, char* name, uint32_t* dioBytes,
                                                uint32_t* counters) {
    // The bench call is an argument of traced, so it has finished before the line is recorded.
    // Only the index is shown; the output pointers and what was written through them are not.
    return traced("QueryDeviceInfo", std::to_string(deviceIndex),
                  Bench::instance().queryDeviceInfo(deviceIndex, productCode, nameSize, name,
                                                    dioBytes, counters));
}

VESKOR_API uint32_t VESKOR_CALL VESKOR_CloseDevice(uint32_t deviceIndex) {
    return traced("VESKOR_CloseDevice", std::to_string(deviceIndex),
                  Bench::instance().closeDevice(deviceIndex));
}

VESKOR_API uint32_t VESKOR_CALL VESKOR_ClearFIFO(uint32_t deviceIndex, uint32_t timeoutMs) {
    return traced("VESKOR_ClearFIFO",
                  std::to_string(deviceIndex) + ", " + std::to_string(timeoutMs),
                  Bench::instance().clearFifo(deviceIndex));
}

VESKOR_API uint32_t VESKOR_CALL DIO_ConfigureEx(uint32_t deviceIndex, const uint8_t* outMask,
                                                const uint32_t* data, const uint8_t* tristateMask) {
    // The call runs first and the pointers are followed afterwards for the trace. They are const
    // for the bench, so the values shown are those it was given.
    const uint32_t result = Bench::instance().configure(deviceIndex, outMask, data, tristateMask);
    return traced("DIO_ConfigureEx",
                  std::to_string(deviceIndex) + ", " + hexAt(outMask, 1) + ", " + hexAt(data, 8) +
                      ", " + hexAt(tristateMask, 1),
                  result);
}

VESKOR_API uint32_t VESKOR_CALL DIO_WriteAll(uint32_t deviceIndex, const uint32_t* data) {
    const uint32_t result = Bench::instance().writeAll(deviceIndex, data);
    return traced("DIO_WriteAll", std::to_string(deviceIndex) + ", " + hexAt(data, 8), result);
}

VESKOR_API uint32_t VESKOR_CALL DIO_ReadAll(uint32_t deviceIndex, uint32_t* data) {
    // The trace holds the index and the status but not the word that was read. C++ sets no order
    // between the arguments of one call, so showing the word would need the read to come first in
    // a statement of its own.
    return traced("DIO_ReadAll", std::to_string(deviceIndex),
                  Bench::instance().readAll(deviceIndex, data));
}

VESKOR_API uint32_t VESKOR_CALL DIO_StreamOpen(uint32_t deviceIndex, uint32_t direction) {
    // A direction that is neither constant is shown as a number, such as 0x7, and still goes to
    // the bench, which decides on the result.
    const std::string shown = direction == VESKOR_STREAM_READ    ? "read"
                              : direction == VESKOR_STREAM_WRITE ? "write"
                                                                 : hex(direction, 1);
    return traced("DIO_StreamOpen", std::to_string(deviceIndex) + ", " + shown,
                  Bench::instance().streamOpen(deviceIndex, direction));
}

VESKOR_API uint32_t VESKOR_CALL DIO_StreamClose(uint32_t deviceIndex) {
    return traced("DIO_StreamClose", std::to_string(deviceIndex),
                  Bench::instance().streamClose(deviceIndex));
}

VESKOR_API uint32_t VESKOR_CALL DIO_StreamFrame(uint32_t deviceIndex, uint32_t words,
                                                uint16_t* buffer, uint32_t* bytesTransferred) {
    // A line is recorded when its call returns, so a frame that waited stands after calls from
    // other threads that finished meanwhile. The words asked for are shown, not the bytes moved.
    return traced("DIO_StreamFrame", std::to_string(deviceIndex) + ", " + std::to_string(words),
                  Bench::instance().streamFrame(deviceIndex, words, buffer, bytesTransferred));
}

VESKOR_API uint32_t VESKOR_CALL DIO_StreamSetClocks(uint32_t deviceIndex, double* readClockHz,
                                                    double* writeClockHz) {
    // The arguments are shown as they were passed: the bench does not write the clocks back.
    const uint32_t result = Bench::instance().setClocks(deviceIndex, readClockHz, writeClockHz);
    return traced(
        "DIO_StreamSetClocks",
        std::to_string(deviceIndex) + ", " + clockAt(readClockHz) + ", " + clockAt(writeClockHz),
        result);
}

}  // extern "C"

// Loads the scenario when the library is loaded, so a bad VESKOR_BENCH is reported at start.
__attribute__((constructor)) static void loadBenchAtStart() {
    // Called for its effect alone; the reference it returns is not needed here.
    Bench::instance();
}
