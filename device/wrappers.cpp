#include "device/wrappers.h"

#include <cstdio>

#include "device/boards.h"
#include "device/veskor.h"
#include "log/logs.h"

bool RefDisconnected = false;
bool UutDisconnected = false;

namespace {

// Logs "Error <code><detail>" and notes an unplugged board; true when the call failed.
bool report(uint32_t code, uint32_t index, const std::string& detail) {
    if (code == 0) {
        return false;
    }
    LogLine("Error " + std::to_string(code) + detail);
    if (code == ERROR_DEVICE_REMOVED) {
        NoteDisconnect(index);
    }
    return true;
}

std::string hex(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

}  // namespace

std::string BoardName(uint32_t index) {
    return index == RefIndex.load(std::memory_order_relaxed) ? "REFERENCE board"
                                                             : "board under test";
}

void NoteDisconnect(uint32_t index) {
    if (index == RefIndex.load(std::memory_order_relaxed)) {
        RefDisconnected = true;
    } else {
        UutDisconnected = true;
    }
}

bool ConfigureBoard(uint32_t index, uint8_t outputMask, uint32_t outputData,
                    uint8_t tristateMask) {
    const uint32_t code = DIO_ConfigureEx(index, &outputMask, &outputData, &tristateMask);
    if (code == 0) {
        return false;
    }
    const std::string detail =
        tristateMask != 0 ? " tristating " + BoardName(index) + "."
                          : " configuring " + BoardName(index) + "(" + hex(outputMask) + ").";
    return report(code, index, detail);
}

bool WriteBoard(uint32_t index, uint32_t value) {
    return report(DIO_WriteAll(index, &value), index, " writing " + BoardName(index) + " DIO.");
}

bool ReadBoard(uint32_t index, uint32_t& value) {
    value = 0;
    return report(DIO_ReadAll(index, &value), index, " reading " + BoardName(index) + " DIO.");
}

bool OpenStream(uint32_t index, bool forReading) {
    const uint32_t direction = forReading ? VESKOR_STREAM_READ : VESKOR_STREAM_WRITE;
    return report(DIO_StreamOpen(index, direction), index,
                  " opening stream on " + BoardName(index) + ".");
}

void ReportDisconnection(SequenceResult& result) {
    LogLine("");
    LogLine("DISCONNECTION:");
    if (RefDisconnected) {
        LogLine("Reference board disconnected.");
    }
    if (UutDisconnected) {
        LogLine("Board under test disconnected.");
    }
    LogLine("Aborting test.");
    result = SequenceResult::Failed;
}
