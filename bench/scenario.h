#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veskor_bench {

inline constexpr uint32_t kSlotCount = 32;
inline constexpr size_t kEepromBytes = 256;
// What a scenario may hold: larger or deeper documents are refused before they are parsed.
inline constexpr size_t kMaxScenarioBytes = 1u << 20;
inline constexpr size_t kMaxDepth = 32;
inline constexpr size_t kMaxFaults = 1000;

// The library functions that act on one board; call faults and per-board call counts use these.
enum class Function : uint8_t {
    QueryDeviceInfo,
    CloseDevice,
    ClearFIFO,
    ConfigureEx,
    WriteAll,
    ReadAll,
    StreamOpen,
    StreamClose,
    StreamFrame,
    StreamSetClocks,
    Count
};

const char* functionName(Function function);

struct BoardSetup {
    uint32_t index = 0;
    uint32_t pid = 0;
    bool reference = false;
    std::array<uint8_t, kEepromBytes> eeprom{};
    std::optional<uint32_t> fifoBytes;

    bool operator==(const BoardSetup&) const = default;
};

enum class FaultKind : uint8_t {
    StuckHigh,
    StuckLow,
    Invert,
    CableOpen,
    CableShort,
    Call,
    UnplugAt,
    Hang,
    DelayMs,
    ReadChunkWords,
    FifoBytes,
    CorruptWord,
    DropWord,
    PidQueryFails,
};

enum class CallTrigger : uint8_t { Nth, From, Probability };

struct Fault {
    FaultKind kind = FaultKind::StuckHigh;
    uint32_t board = 0;  // unused by the cable faults
    uint32_t mask = 0;   // line faults, cable_open, first mask of cable_short
    uint32_t mask2 = 0;  // second mask of cable_short
    Function function = Function::QueryDeviceInfo;
    uint32_t code = 0;
    CallTrigger trigger = CallTrigger::Nth;
    uint64_t nth = 0;
    double probability = 0.0;
    bool hangRead = false;
    bool hangWrite = false;
    uint32_t amount = 0;  // delay_ms, read_chunk_words, fifo_bytes, corrupt_word/drop_word index
    uint16_t value = 0;   // corrupt_word replacement
};

struct Scenario {
    std::vector<BoardSetup> boards;  // ascending index, no duplicates
    std::optional<std::array<uint32_t, 2>> cable;
    uint32_t endpointBytes = 3584;
    uint32_t callLatencyUs = 0;
    uint64_t seed = 1;
    std::vector<Fault> faults;
};

// Each parser returns an empty string on success. On failure it returns one line saying where
// (byte position for syntax, JSON path for meaning) and what is wrong, and leaves `out` alone.
std::string parseScenario(std::string_view text, Scenario& out);
std::string parseBoardEntry(std::string_view text, BoardSetup& out);
std::string parseFaultEntry(std::string_view text, Fault& out);

}  // namespace veskor_bench
