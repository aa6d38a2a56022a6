/*
 * Wraps the simulated bench and the device calls for the bench tests. A test loads a bench from
 * JSON or a preset, may add faults, drives the boards through the small wrappers, and then reads
 * counters or the call trace. The wrappers share no state of their own; what lasts between calls
 * lives in the bench behind them.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/veskor_bench.h"
#include "device/veskor.h"

namespace bench_test {

constexpr uint32_t kRef = 0;
constexpr uint32_t kUut = 1;
constexpr double kClockStepHz = 1048576.0;

// A failed ASSERT leaves only this helper, not the test that called it, so the test goes on unless
// it checks for a fatal failure itself.
inline void loadJson(const std::string& json) {
    char error[512] = "";
    ASSERT_EQ(VeskorBench_LoadJson(json.c_str(), error, sizeof error), 0) << error;
}

inline void loadPreset(const char* name) {
    char error[512] = "";
    ASSERT_EQ(VeskorBench_LoadPreset(name, error, sizeof error), 0) << error;
}

inline void addFault(const std::string& json) {
    char error[512] = "";
    ASSERT_EQ(VeskorBench_AddFault(json.c_str(), error, sizeof error), 0) << error;
}

inline VeskorBenchCounters counters(uint32_t index) {
    VeskorBenchCounters c{};
    EXPECT_EQ(VeskorBench_GetCounters(index, &c), 0);
    return c;
}

// Waits for a state of the bench, polling; the bound is generous because the machine is shared.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        // The deadline is looked at only after the condition has failed, so the condition is tried
        // at least once even with a bound of zero.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The device call takes pointers, so the by-value parameters give it addresses that stay valid for
// the call.
inline uint32_t configure(uint32_t index, uint8_t outMask, uint32_t data, uint8_t tristate) {
    return DIO_ConfigureEx(index, &outMask, &data, &tristate);
}

inline uint32_t setClocks(uint32_t index, double readHz, double writeHz) {
    return DIO_StreamSetClocks(index, &readHz, &writeHz);
}

// Reads exactly `words` words, asking again after short reads; fails the test on an error.
inline std::vector<uint16_t> readWords(uint32_t index, uint32_t words) {
    std::vector<uint16_t> out(words);
    uint32_t got = 0;
    while (got < words) {
        uint32_t bytes = 0;
        const uint32_t code = DIO_StreamFrame(index, words - got, out.data() + got, &bytes);
        EXPECT_EQ(code, 0u);
        EXPECT_LE(bytes, 2 * (words - got));
        if (code != 0) {
            break;
        }
        // The count comes back in bytes and a word has two: 10 bytes advance the write position by
        // 5 words. After an error the remaining words stay zero.
        got += bytes / 2;
    }
    return out;
}

inline std::vector<std::string> traceLines() {
    std::vector<std::string> lines;
    char buffer[512];
    for (size_t i = 0; i < VeskorBench_TraceSize(); ++i) {
        VeskorBench_TraceLine(i, buffer, sizeof buffer);
        lines.emplace_back(buffer);
    }
    return lines;
}

}  // namespace bench_test
