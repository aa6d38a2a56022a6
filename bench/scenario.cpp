/*
 * Turns JSON text into a checked scenario, a single board or a single fault, or else into a
 * one-line error message. The text passes a size and a nesting check, is parsed, and then goes to
 * readScenario, readBoard or readFault. These hand a path such as $.boards[1].pid down with the
 * values and throw at the first problem, so a message names the place it is about. The result is
 * assigned only after the whole document has been read, so a failure leaves the caller's object as
 * it was. An empty message means success.
 */
#include "bench/scenario.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

namespace veskor_bench {
namespace {

using nlohmann::json;

// A fault in the meaning of a scenario; `path` locates it in the document.
struct ScenarioError : std::runtime_error {
    // Path and reason are joined once here, so what() is already the finished line, such as
    // "$.cable: a cable joins two different slots".
    ScenarioError(const std::string& path, const std::string& what)
        : std::runtime_error(path + ": " + what) {}
};

// A key as a path names it: an unknown key may be of any length, the path stays short.
std::string member(const std::string& path, const std::string& key) {
    constexpr size_t kKeyChars = 40;
    return path + "." + (key.size() > kKeyChars ? key.substr(0, kKeyChars) + "..." : key);
}
std::string element(const std::string& path, size_t i) {
    return path + "[" + std::to_string(i) + "]";
}

// A value as an error line quotes it: short, whatever the document holds.
constexpr size_t kQuoteChars = 60;

std::string quote(const json& j) {
    // Containers are described by their size alone, which keeps the line short and avoids writing
    // out a large document just to quote it.
    if (j.is_array()) {
        return "an array of " + std::to_string(j.size()) + " elements";
    }
    if (j.is_object()) {
        return "an object of " + std::to_string(j.size()) + " keys";
    }
    if (j.is_string() && j.get_ref<const std::string&>().size() > kQuoteChars) {
        const std::string& s = j.get_ref<const std::string&>();
        // The cut counts bytes and may fall inside a UTF-8 character. With the replace handler
        // dump puts a substitute there; its default would throw in the middle of building an
        // error. A string of 100 bytes shows its first 60 and then "... (100 characters)".
        return json(s.substr(0, kQuoteChars)).dump(-1, ' ', false, json::error_handler_t::replace) +
               "... (" + std::to_string(s.size()) + " characters)";
    }
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Accepts a plain integer, a float with a whole value and a hexadecimal string: 2.0 gives 2,
// "0x800C" gives 32780, and 2.5 is refused. The caller's max applies to all three forms.
uint64_t readUnsigned(const json& j, const std::string& path, uint64_t max) {
    uint64_t value = 0;
    if (j.is_number_unsigned()) {
        value = j.get<uint64_t>();
    } else if (j.is_number_integer()) {
        // The parser stores integers without a minus sign as unsigned, so what arrives here was
        // written with one.
        throw ScenarioError(path, "expected a number >= 0, got " + quote(j));
    } else if (j.is_number_float()) {
        const double d = j.get<double>();
        // The limit lies just under 2^64, about 1.845e19, because converting a double outside the
        // range of the target type is undefined. The first test is negated so that a NaN fails it
        // as well.
        if (!(d >= 0.0) || d != std::floor(d) || d > 1.8e19) {
            throw ScenarioError(path, "expected a whole number >= 0, got " + quote(j));
        }
        value = static_cast<uint64_t>(d);
    } else if (j.is_string()) {
        const std::string s = j.get<std::string>();
        // The prefix and 16 digits make 18 characters, the most a 64-bit value can need, so stoull
        // cannot overflow. Each digit is checked because stoull stops at the first bad one and
        // would take "0x12zz" as 0x12.
        const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
                         s.size() <= 18 && std::all_of(s.begin() + 2, s.end(), [](char c) {
                             return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                         });
        if (!hex) {
            throw ScenarioError(
                path, "expected a number or a hexadecimal string like \"0x800C\", got " + quote(j));
        }
        value = std::stoull(s.substr(2), nullptr, 16);
    } else {
        throw ScenarioError(path, "expected a number, got " + quote(j));
    }
    // Callers narrow the result with a cast and rely on this test: with a max of 0xFFFF, 70000 is
    // refused and not cut to 4464.
    if (value > max) {
        throw ScenarioError(path,
                            "number " + std::to_string(value) + " is above " + std::to_string(max));
    }
    return value;
}

uint32_t readU32(const json& j, const std::string& path) {
    return static_cast<uint32_t>(readUnsigned(j, path, std::numeric_limits<uint32_t>::max()));
}

// The bench's FIFO and endpoint sizes stay far below what would overflow a word count.
constexpr uint32_t kMaxFifoBytes = 1u << 24;

// A stream word is two bytes, so an odd size would hold half a word. Zero is refused because
// elsewhere a size of 0 means that no size was given.
uint32_t readFifoBytes(const json& j, const std::string& path) {
    const auto bytes = static_cast<uint32_t>(readUnsigned(j, path, kMaxFifoBytes));
    if (bytes < 2 || bytes % 2 != 0) {
        throw ScenarioError(path, "expected an even number of bytes >= 2");
    }
    return bytes;
}

uint32_t readIndex(const json& j, const std::string& path) {
    return static_cast<uint32_t>(readUnsigned(j, path, kSlotCount - 1));
}

void requireObject(const json& j, const std::string& path) {
    if (!j.is_object()) {
        throw ScenarioError(path, "expected an object, got " + quote(j));
    }
}

// An unknown key is an error and not ignored; otherwise a misspelt optional key would leave its
// default in force without a word.
void allowOnly(const json& j, const std::string& path, std::initializer_list<const char*> keys) {
    for (const auto& item : j.items()) {
        const std::string& key = item.key();
        if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return key == k; })) {
            throw ScenarioError(member(path, key), "unknown key");
        }
    }
}

// The reference points into the document, so it is good only while the document lives. The callers
// have checked that j is an object before they ask for a key.
const json& required(const json& j, const std::string& path, const char* key) {
    const auto it = j.find(key);
    if (it == j.end()) {
        throw ScenarioError(path, std::string("missing key \"") + key + "\"");
    }
    return *it;
}

// Strict on purpose of type: 0, 1 and "true" in quotes are refused along with everything else that
// is not a JSON boolean.
bool readBool(const json& j, const std::string& path) {
    if (!j.is_boolean()) {
        throw ScenarioError(path, "expected true or false, got " + quote(j));
    }
    return j.get<bool>();
}

// Overwrites only as many leading bytes as the string gives, so "01 D0" changes two and the rest
// keep what the caller put there. Separators are dropped before the digits are paired, so they may
// stand anywhere.
void readEeprom(const json& j, const std::string& path, std::array<uint8_t, kEepromBytes>& eeprom) {
    if (!j.is_string()) {
        throw ScenarioError(path, "expected a string of hexadecimal bytes, got " + quote(j));
    }
    const std::string s = j.get<std::string>();
    std::string digits;
    for (const char c : s) {
        if (c == ' ' || c == ':' || c == '-') {
            continue;
        }
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            throw ScenarioError(path, std::string("not a hexadecimal digit: '") + c + "'");
        }
        digits += c;
    }
    // Checked before the first byte is stored, so a bad string changes nothing in the array.
    if (digits.size() % 2 != 0 || digits.size() / 2 > kEepromBytes) {
        throw ScenarioError(path, "expected whole bytes, at most 256 of them");
    }
    for (size_t i = 0; i < digits.size() / 2; ++i) {
        eeprom[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    }
}

BoardSetup readBoard(const json& j, const std::string& path) {
    requireObject(j, path);
    allowOnly(j, path, {"index", "pid", "reference", "eeprom", "fifo_bytes"});
    BoardSetup board;
    board.index = readIndex(required(j, path, "index"), member(path, "index"));
    board.pid = readU32(required(j, path, "pid"), member(path, "pid"));
    if (j.contains("reference")) {
        board.reference = readBool(j["reference"], member(path, "reference"));
    }
    // Each step may override the one before: the fill, then the four bytes of a reference board,
    // then the bytes given in the entry. A reference board with the eeprom "FF" therefore loses
    // only the first of its four.
    board.eeprom.fill(0xFF);
    if (board.reference) {
        board.eeprom[0] = 0x01;
        board.eeprom[1] = 0xD0;
        board.eeprom[2] = 0x01;
        board.eeprom[3] = 0x61;
    }
    if (j.contains("eeprom")) {
        readEeprom(j["eeprom"], member(path, "eeprom"), board.eeprom);
    }
    if (j.contains("fifo_bytes")) {
        board.fifoBytes = readFifoBytes(j["fifo_bytes"], member(path, "fifo_bytes"));
    }
    return board;
}

// The key that says what a fault does; every fault names exactly one.
constexpr const char* kEffectKeys[] = {
    "stuck_high",      "stuck_low", "invert",   "cable_open",       "cable_short", "call",
    "unplug_at",       "hang",      "delay_ms", "read_chunk_words", "fifo_bytes",  "corrupt_word",
    "pid_query_fails", "drop_word"};

// Searches the names that functionName gives, so the spelling lives in one place. A new function
// is found once it stands before Count and has its name there. A value that is not a string ends
// in the same error as an unknown name.
Function readFunction(const json& j, const std::string& path) {
    if (j.is_string()) {
        const std::string name = j.get<std::string>();
        for (uint8_t f = 0; f < static_cast<uint8_t>(Function::Count); ++f) {
            if (name == functionName(static_cast<Function>(f))) {
                return static_cast<Function>(f);
            }
        }
    }
    throw ScenarioError(path, "unknown function " + quote(j) +
                                  " (a function that takes a device index, e.g. \"DIO_ReadAll\")");
}

uint64_t readNth(const json& j, const std::string& path) {
    const uint64_t n = readUnsigned(j, path, std::numeric_limits<uint64_t>::max());
    if (n == 0) {
        throw ScenarioError(path, "calls count from 1");
    }
    return n;
}

// First finds the one key that says what the fault does, then reads the rest by the rules of that
// effect. Keys are tried in table order, not document order: with both "stuck_low" and "invert"
// present, the error is placed at "invert".
Fault readFault(const json& j, const std::string& path) {
    requireObject(j, path);
    std::string effect;
    for (const char* key : kEffectKeys) {
        if (j.contains(key)) {
            if (!effect.empty()) {
                throw ScenarioError(
                    member(path, key),
                    "a fault has one effect, this one already has \"" + effect + "\"");
            }
            effect = key;
        }
    }
    if (effect.empty()) {
        throw ScenarioError(path, "no fault effect (stuck_high, call, hang, ...)");
    }
    Fault fault;
    // Indexing a const object with a missing key is undefined in this JSON library; the search
    // above has made sure that the key is there.
    const json& e = j[effect];
    const std::string ePath = member(path, effect);
    // Called only by effects that belong to one board. Cable faults have none, so for them "board"
    // is an unknown key. The branches run allowOnly first, so a misspelt key is reported before a
    // missing board.
    auto board = [&] {
        fault.board = readIndex(required(j, path, "board"), member(path, "board"));
    };
    if (effect == "stuck_high" || effect == "stuck_low" || effect == "invert") {
        allowOnly(j, path, {"board", effect.c_str()});
        board();
        fault.kind = effect == "stuck_high"  ? FaultKind::StuckHigh
                     : effect == "stuck_low" ? FaultKind::StuckLow
                                             : FaultKind::Invert;
        fault.mask = readU32(e, ePath);
    } else if (effect == "cable_open") {
        allowOnly(j, path, {"cable_open"});
        fault.kind = FaultKind::CableOpen;
        fault.mask = readU32(e, ePath);
    } else if (effect == "cable_short") {
        allowOnly(j, path, {"cable_short"});
        if (!e.is_array() || e.size() != 2) {
            throw ScenarioError(ePath, "expected two line masks, got " + quote(e));
        }
        fault.kind = FaultKind::CableShort;
        fault.mask = readU32(e[0], element(ePath, 0));
        fault.mask2 = readU32(e[1], element(ePath, 1));
    } else if (effect == "call") {
        allowOnly(j, path, {"board", "call", "code", "nth", "from", "probability"});
        board();
        fault.kind = FaultKind::Call;
        fault.function = readFunction(e, ePath);
        fault.code = readU32(required(j, path, "code"), member(path, "code"));
        // Adding up the three tests catches both no trigger and more than one.
        const int triggers = static_cast<int>(j.contains("nth")) +
                             static_cast<int>(j.contains("from")) +
                             static_cast<int>(j.contains("probability"));
        if (triggers != 1) {
            throw ScenarioError(
                path, "a call fault needs exactly one of \"nth\", \"from\", \"probability\"");
        }
        if (j.contains("nth")) {
            fault.trigger = CallTrigger::Nth;
            fault.nth = readNth(j["nth"], member(path, "nth"));
        } else if (j.contains("from")) {
            fault.trigger = CallTrigger::From;
            fault.nth = readNth(j["from"], member(path, "from"));
        } else {
            const json& p = j["probability"];
            // The integers 0 and 1 count as numbers and are accepted, as are both ends of the
            // range.
            if (!p.is_number() || !(p.get<double>() >= 0.0 && p.get<double>() <= 1.0)) {
                throw ScenarioError(member(path, "probability"),
                                    "expected a number from 0 to 1, got " + quote(p));
            }
            fault.trigger = CallTrigger::Probability;
            fault.probability = p.get<double>();
        }
    } else if (effect == "unplug_at") {
        allowOnly(j, path, {"board", "unplug_at", "nth"});
        board();
        fault.kind = FaultKind::UnplugAt;
        fault.function = readFunction(e, ePath);
        fault.nth = readNth(required(j, path, "nth"), member(path, "nth"));
    } else if (effect == "hang") {
        allowOnly(j, path, {"board", "hang"});
        board();
        fault.kind = FaultKind::Hang;
        const std::string mode = e.is_string() ? e.get<std::string>() : std::string();
        if (mode != "read" && mode != "write" && mode != "both") {
            throw ScenarioError(ePath, "expected \"read\", \"write\" or \"both\", got " + quote(e));
        }
        // "both" passes the two tests, while "read" and "write" each fail the one that names them.
        fault.hangRead = mode != "write";
        fault.hangWrite = mode != "read";
    } else if (effect == "delay_ms") {
        allowOnly(j, path, {"board", "delay_ms"});
        board();
        fault.kind = FaultKind::DelayMs;
        // The limit is one hour in milliseconds, far inside 32 bits.
        fault.amount = static_cast<uint32_t>(readUnsigned(e, ePath, 3'600'000));
    } else if (effect == "read_chunk_words") {
        allowOnly(j, path, {"board", "read_chunk_words"});
        board();
        fault.kind = FaultKind::ReadChunkWords;
        fault.amount = readU32(e, ePath);
        // In a board's gathered faults a chunk size of 0 means no cap, so a zero let through here
        // would look like no fault at all.
        if (fault.amount == 0) {
            throw ScenarioError(ePath, "a read moves at least one word");
        }
    } else if (effect == "fifo_bytes") {
        allowOnly(j, path, {"board", "fifo_bytes"});
        board();
        fault.kind = FaultKind::FifoBytes;
        fault.amount = readFifoBytes(e, ePath);
    } else if (effect == "corrupt_word") {
        allowOnly(j, path, {"board", "corrupt_word", "value"});
        board();
        fault.kind = FaultKind::CorruptWord;
        fault.amount = readU32(e, ePath);
        fault.value = static_cast<uint16_t>(
            readUnsigned(required(j, path, "value"), member(path, "value"), 0xFFFF));
    } else if (effect == "drop_word") {
        allowOnly(j, path, {"board", "drop_word"});
        board();
        fault.kind = FaultKind::DropWord;
        fault.amount = readU32(e, ePath);
    } else {
        // Whatever has no branch above lands here. A key added to kEffectKeys needs its own
        // branch, or this list refuses it as unknown.
        allowOnly(j, path, {"board", "pid_query_fails"});
        board();
        fault.kind = FaultKind::PidQueryFails;
        if (!readBool(e, ePath)) {
            throw ScenarioError(ePath, "only true makes sense here; leave the fault out instead");
        }
    }
    return fault;
}

// Only "boards" is required, and it may be an empty array. Other keys that are left out keep the
// defaults of Scenario.
Scenario readScenario(const json& j) {
    const std::string root = "$";
    requireObject(j, root);
    allowOnly(j, root, {"boards", "cable", "endpoint_bytes", "call_latency_us", "seed", "faults"});
    Scenario scenario;
    const json& boards = required(j, root, "boards");
    if (!boards.is_array()) {
        throw ScenarioError("$.boards", "expected an array, got " + quote(boards));
    }
    if (boards.size() > kSlotCount) {
        throw ScenarioError("$.boards", "more than " + std::to_string(kSlotCount) +
                                            " boards (one a slot), got " + quote(boards));
    }
    std::set<uint32_t> seen;
    for (size_t i = 0; i < boards.size(); ++i) {
        const std::string path = element("$.boards", i);
        BoardSetup board = readBoard(boards[i], path);
        // The later of two equal indexes gets the blame: when the first two entries both say 1,
        // the error is at $.boards[1].index.
        if (!seen.insert(board.index).second) {
            throw ScenarioError(member(path, "index"),
                                "duplicate index " + std::to_string(board.index));
        }
        scenario.boards.push_back(board);
    }
    // Sorted only after the loop, so the paths in errors count entries as the document lists them.
    std::sort(scenario.boards.begin(), scenario.boards.end(),
              [](const BoardSetup& a, const BoardSetup& b) { return a.index < b.index; });
    if (j.contains("cable")) {
        const json& cable = j["cable"];
        if (!cable.is_array() || cable.size() != 2) {
            throw ScenarioError("$.cable", "expected two device indexes, got " + quote(cable));
        }
        // Both ends must be valid slots, but neither has to hold a board from the list.
        const uint32_t a = readIndex(cable[0], "$.cable[0]");
        const uint32_t b = readIndex(cable[1], "$.cable[1]");
        if (a == b) {
            throw ScenarioError("$.cable", "a cable joins two different slots");
        }
        scenario.cable = std::array<uint32_t, 2>{a, b};
    }
    if (j.contains("endpoint_bytes")) {
        // Zero is allowed here, unlike for a FIFO; an odd number would again split a word.
        scenario.endpointBytes =
            static_cast<uint32_t>(readUnsigned(j["endpoint_bytes"], "$.endpoint_bytes", 1u << 24));
        if (scenario.endpointBytes % 2 != 0) {
            throw ScenarioError("$.endpoint_bytes", "expected an even number of bytes");
        }
    }
    if (j.contains("call_latency_us")) {
        scenario.callLatencyUs = static_cast<uint32_t>(
            readUnsigned(j["call_latency_us"], "$.call_latency_us", 1'000'000));
    }
    if (j.contains("seed")) {
        scenario.seed = readUnsigned(j["seed"], "$.seed", std::numeric_limits<uint64_t>::max());
    }
    if (j.contains("faults")) {
        const json& faults = j["faults"];
        if (!faults.is_array()) {
            throw ScenarioError("$.faults", "expected an array, got " + quote(faults));
        }
        // Checked before the first entry is read, so an oversized list costs no further work.
        if (faults.size() > kMaxFaults) {
            throw ScenarioError("$.faults", "more than " + std::to_string(kMaxFaults) +
                                                " faults, got " + quote(faults));
        }
        for (size_t i = 0; i < faults.size(); ++i) {
            scenario.faults.push_back(readFault(faults[i], element("$.faults", i)));
        }
    }
    return scenario;
}

// The byte where the document's nesting passes kMaxDepth, or nothing. Checked before the JSON
// library sees the text: its parser and its writer recurse once per level.
std::optional<size_t> tooDeep(std::string_view text) {
    // Counts open brackets outside strings, so a string full of "[" adds no depth. This is no
    // syntax check: mismatched brackets and unclosed strings are left for the parser to report.
    size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) {
                return i;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

// A syntax error as the JSON library words it, with the text it quotes cut short.
std::string syntaxError(const json::parse_error& e) {
    std::string what = e.what();
    // The library's text starts with a tag in square brackets that names its exception; the first
    // "] " ends that tag, and the message proper comes after it.
    const auto bracket = what.find("] ");
    if (bracket != std::string::npos) {
        what = what.substr(bracket + 2);
    }
    // The library ends its line with the token it last read, which may be the whole document.
    const std::string lastRead = "last read: '";
    const auto quoted = what.find(lastRead);
    // Only a token that runs past 60 characters is cut, and the closing quote lost with its tail
    // is put back.
    if (quoted != std::string::npos && what.size() - quoted > lastRead.size() + kQuoteChars) {
        what = what.substr(0, quoted + lastRead.size() + kQuoteChars) + "...'";
    }
    return "byte " + std::to_string(e.byte) + ": " + what;
}

// Keys and characters quoted from the document may hold line breaks; the line must stay one.
std::string oneLine(std::string line) {
    for (char& c : line) {
        // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 there, below
        // 0x20, and accented text would turn into question marks.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return line;
}

template <typename T, typename Reader>
std::string parseOrSay(std::string_view text, T& out, Reader read) {
    if (text.size() > kMaxScenarioBytes) {
        return "larger than " + std::to_string(kMaxScenarioBytes) + " bytes";
    }
    if (const auto byte = tooDeep(text)) {
        // The index counts from 0 but the message from 1, so index 64 is reported as byte 65.
        return "byte " + std::to_string(*byte + 1) + ": nested deeper than " +
               std::to_string(kMaxDepth) + " levels";
    }
    // The two specific handlers must stand before the one for std::exception, their common base,
    // or it would take their errors and lose the special wording.
    try {
        const json j = json::parse(text);
        out = read(j);
        return {};
    } catch (const json::parse_error& e) {
        return syntaxError(e);
    } catch (const ScenarioError& e) {
        return e.what();
    } catch (const std::exception& e) {
        // E.g. a number too large for any type: the library's text quotes all its digits.
        std::string what = e.what();
        if (what.size() > 2 * kQuoteChars) {
            what = what.substr(0, 2 * kQuoteChars) + "...";
        }
        return "unreadable scenario: " + what;
    }
}

// Runs `read` on the parsed text and turns every failure into one line.
template <typename T, typename Reader>
std::string parseWith(std::string_view text, T& out, Reader read) {
    return oneLine(parseOrSay(text, out, read));
}

}  // namespace

// Gives the exported names, which are not always the enumerator names: CloseDevice is
// "VESKOR_CloseDevice". Scenarios are matched against these strings, so a changed spelling makes
// existing ones fail. Count and values outside the enumeration give "?".
const char* functionName(Function function) {
    switch (function) {
        case Function::QueryDeviceInfo:
            return "QueryDeviceInfo";
        case Function::CloseDevice:
            return "VESKOR_CloseDevice";
        case Function::ClearFIFO:
            return "VESKOR_ClearFIFO";
        case Function::ConfigureEx:
            return "DIO_ConfigureEx";
        case Function::WriteAll:
            return "DIO_WriteAll";
        case Function::ReadAll:
            return "DIO_ReadAll";
        case Function::StreamOpen:
            return "DIO_StreamOpen";
        case Function::StreamClose:
            return "DIO_StreamClose";
        case Function::StreamFrame:
            return "DIO_StreamFrame";
        case Function::StreamSetClocks:
            return "DIO_StreamSetClocks";
        case Function::Count:
            break;
    }
    return "?";
}

std::string parseScenario(std::string_view text, Scenario& out) {
    return parseWith(text, out, readScenario);
}

// A single entry is its own document, so its paths start at the root: a bad pid is reported at
// $.pid and not at $.boards[0].pid.
std::string parseBoardEntry(std::string_view text, BoardSetup& out) {
    return parseWith(text, out, [](const json& j) { return readBoard(j, "$"); });
}

// Applies the same rules as an entry in a scenario's fault list. The board index is checked
// against the number of slots only, not against the boards that are plugged.
std::string parseFaultEntry(std::string_view text, Fault& out) {
    return parseWith(text, out, [](const json& j) { return readFault(j, "$"); });
}

}  // namespace veskor_bench
