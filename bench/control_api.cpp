// The control API: thin C glue over the bench for tests, tools and benchmarks.
#include <algorithm>
#include <cstring>
#include <string>

#include "bench/bench.h"
#include "bench/presets.h"
#include "bench/scenario.h"
#include "bench/veskor_bench.h"

using veskor_bench::Bench;

namespace {

// Cuts the message to what fits and still ends it with a zero: with errorSize 8, seven characters
// and the zero are written. A null buffer or a size of 0 drops the text, but the result is 1 all
// the same.
int fail(const std::string& message, char* error, size_t errorSize) {
    if (error != nullptr && errorSize > 0) {
        const size_t n = std::min(errorSize - 1, message.size());
        std::memcpy(error, message.data(), n);
        error[n] = '\0';
    }
    return 1;
}

// An empty message means success here. The caller's buffer is then left alone, so a text from an
// earlier failure stays in it and only the result tells the two apart.
int outcome(const std::string& message, char* error, size_t errorSize) {
    return message.empty() ? 0 : fail(message, error, errorSize);
}

}  // namespace

extern "C" {

VESKOR_BENCH_API int VeskorBench_LoadJson(const char* json, char* error, size_t errorSize) {
    if (json == nullptr) {
        return fail("scenario: no text", error, errorSize);
    }
    // Parsed into a local first, so a text with an error never reaches the bench and whatever was
    // loaded before stays in place.
    veskor_bench::Scenario scenario;
    const std::string message = veskor_bench::parseScenario(json, scenario);
    if (!message.empty()) {
        return fail("scenario: " + message, error, errorSize);
    }
    Bench::instance().load(scenario, "");
    return 0;
}

VESKOR_BENCH_API int VeskorBench_LoadPreset(const char* name, char* error, size_t errorSize) {
    const auto text = veskor_bench::presetScenario(name != nullptr ? name : "");
    if (!text) {
        return fail(std::string("no preset named \"") + (name != nullptr ? name : "") + "\"", error,
                    errorSize);
    }
    // A preset is scenario text like any other and takes the same parser, so a mistake in one
    // comes back through the same buffer.
    return VeskorBench_LoadJson(text->c_str(), error, errorSize);
}

VESKOR_BENCH_API int VeskorBench_LoadFile(const char* path, char* error, size_t errorSize) {
    if (path == nullptr) {
        return fail("no file named", error, errorSize);
    }
    return outcome(Bench::instance().loadFile(path), error, errorSize);
}

// Two kinds of failure share the buffer: a bad entry, marked "board: ", and the bench's own
// refusal to plug it, passed on as worded.
VESKOR_BENCH_API int VeskorBench_Plug(const char* boardJson, char* error, size_t errorSize) {
    veskor_bench::BoardSetup setup;
    const std::string message =
        veskor_bench::parseBoardEntry(boardJson != nullptr ? boardJson : "", setup);
    if (!message.empty()) {
        return fail("board: " + message, error, errorSize);
    }
    return outcome(Bench::instance().plug(setup), error, errorSize);
}

VESKOR_BENCH_API int VeskorBench_Unplug(uint32_t index) {
    return Bench::instance().unplug(index) ? 0 : 1;
}

VESKOR_BENCH_API int VeskorBench_AddFault(const char* faultJson, char* error, size_t errorSize) {
    veskor_bench::Fault fault;
    const std::string message =
        veskor_bench::parseFaultEntry(faultJson != nullptr ? faultJson : "", fault);
    if (!message.empty()) {
        return fail("fault: " + message, error, errorSize);
    }
    Bench::instance().addFault(fault);
    return 0;
}

VESKOR_BENCH_API void VeskorBench_ClearFaults(void) {
    Bench::instance().clearFaults();
}

// Returns 1 for a null pointer, an index out of range or an empty slot; in these cases nothing is
// written to the caller's structure.
VESKOR_BENCH_API int VeskorBench_GetCounters(uint32_t index, VeskorBenchCounters* out) {
    if (out == nullptr) {
        return 1;
    }
    return Bench::instance().counters(index, *out) ? 0 : 1;
}

VESKOR_BENCH_API void VeskorBench_SetTrace(int enabled) {
    Bench::instance().trace().setEnabled(enabled != 0);
}

VESKOR_BENCH_API void VeskorBench_ClearTrace(void) {
    Bench::instance().trace().clear();
}

VESKOR_BENCH_API size_t VeskorBench_TraceSize(void) {
    return Bench::instance().trace().size();
}

// Returns the full length of the line even when the copy is cut or no buffer is given. A caller
// can ask with a null buffer first, then call again with length + 1 bytes. For an index the trace
// does not hold, the result is 0 and the buffer is untouched.
VESKOR_BENCH_API size_t VeskorBench_TraceLine(size_t i, char* buffer, size_t bufferSize) {
    std::string line;
    if (!Bench::instance().trace().line(i, line)) {
        return 0;
    }
    if (buffer != nullptr && bufferSize > 0) {
        const size_t n = std::min(bufferSize - 1, line.size());
        std::memcpy(buffer, line.data(), n);
        buffer[n] = '\0';
    }
    return line.size();
}

VESKOR_BENCH_API uint32_t VeskorBench_PendingTransfers(uint32_t index) {
    return Bench::instance().pendingTransfers(index);
}

}  // extern "C"
