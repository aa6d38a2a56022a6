#include "device/wrappers.h"

#include <cstdio>
#include <string_view>

#include "device/boards.h"
#include "device/veskor.h"
#include "log/logs.h"

bool RefDisconnected = false;
bool UutDisconnected = false;

namespace {

// The failures since the phase that is going began; taken by that phase for its evidence.
std::vector<DeviceError>& errorJournal() {
    static std::vector<DeviceError> journal;
    return journal;
}

// Logs "Error " + code + before + board + after for a failed call and notes an unplugged board;
// true when the call failed. The text is only built for a failure: the slow sweeps make 1280
// calls each.
bool report(const char* call, uint32_t code, uint32_t index, std::string_view before,
            std::string_view after) {
    if (code == 0) {
        return false;
    }
    NoteDeviceError(call, index, code);
    std::string text = "Error " + std::to_string(code);
    text.append(before).append(BoardName(index)).append(after);
    LogLine(text);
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

bool ConfigureBoard(uint32_t index, uint8_t outputMask, uint32_t outputData, uint8_t tristateMask) {
    const uint32_t code = DIO_ConfigureEx(index, &outputMask, &outputData, &tristateMask);
    if (code == 0) {
        return false;
    }
    // Any non-zero tristate mask counts as tristating, whatever the output mask says.
    if (tristateMask != 0) {
        return report("DIO_ConfigureEx", code, index, " tristating ", ".");
    }
    return report("DIO_ConfigureEx", code, index, " configuring ", "(" + hex(outputMask) + ").");
}

bool WriteBoard(uint32_t index, uint32_t value) {
    return report("DIO_WriteAll", DIO_WriteAll(index, &value), index, " writing ", " DIO.");
}

bool ReadBoard(uint32_t index, uint32_t& value) {
    // A failing library may leave the variable alone; the caller then compares a 0.
    value = 0;
    return report("DIO_ReadAll", DIO_ReadAll(index, &value), index, " reading ", " DIO.");
}

bool OpenStream(uint32_t index, bool forReading) {
    const uint32_t direction = forReading ? VESKOR_STREAM_READ : VESKOR_STREAM_WRITE;
    return report("DIO_StreamOpen", DIO_StreamOpen(index, direction), index, " opening stream on ",
                  ".");
}

void NoteDeviceError(const char* call, uint32_t index, uint32_t code) {
    errorJournal().push_back({call, index, code});
}

std::vector<DeviceError> TakeDeviceErrors() {
    std::vector<DeviceError> taken;
    taken.swap(errorJournal());
    return taken;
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
