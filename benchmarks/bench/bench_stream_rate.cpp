// Streams 4096-word transfers from the board under test to the reference board at several clock
// steps and prints the achieved word rate against the model's, and what the bench costs in CPU
// time per second of wall time while idle (with and without a watched scenario file) and while
// streaming; then the time of a word call at a given bus round trip against that round trip.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/veskor_bench.h"
#include "device/veskor.h"

namespace {

constexpr uint32_t kRef = 0;
constexpr uint32_t kUut = 1;
constexpr uint32_t kFrameWords = 4096;
constexpr double kClockStepHz = 1048576.0;
constexpr double kHostWordsPerSecond = 20e6;  // a 40 MB/s pipe, two bytes a word

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void setClocks(uint32_t index, double readHz, double writeHz) {
    DIO_StreamSetClocks(index, &readHz, &writeHz);
}

// CPU seconds per wall second over `seconds` while the caller's state stays as it is.
double idleCpuPerSecond(double seconds) {
    const double cpu0 = processCpuSeconds();
    const double wall0 = wallSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return (processCpuSeconds() - cpu0) / (wallSeconds() - wall0);
}

struct Run {
    double ratio;
    double cpuPerSecond;
    bool intact;
};

Run streamAt(int step) {
    VeskorBench_LoadPreset("default", nullptr, 0);
    const double hz = step * kClockStepHz;
    DIO_StreamOpen(kUut, VESKOR_STREAM_WRITE);
    DIO_StreamOpen(kRef, VESKOR_STREAM_READ);
    setClocks(kUut, 0.0, hz);
    setClocks(kRef, 0.0, 0.0);

    // About half a second of streaming, at least 16 transfers.
    const auto frames = static_cast<uint32_t>(std::max(16.0, hz * 0.5 / kFrameWords));
    std::vector<uint16_t> sent(kFrameWords);
    for (uint32_t i = 0; i < kFrameWords; ++i) {
        sent[i] = static_cast<uint16_t>(i * 0x0101);
    }
    const double cpu0 = processCpuSeconds();
    const double wall0 = wallSeconds();
    std::thread writer([&] {
        for (uint32_t f = 0; f < frames; ++f) {
            uint32_t bytes = 0;
            DIO_StreamFrame(kUut, kFrameWords, sent.data(), &bytes);
        }
    });
    bool intact = true;
    std::vector<uint16_t> got(kFrameWords);
    for (uint32_t f = 0; f < frames; ++f) {
        uint32_t have = 0;
        while (have < kFrameWords) {
            uint32_t bytes = 0;
            if (DIO_StreamFrame(kRef, kFrameWords - have, got.data() + have, &bytes) != 0) {
                intact = false;
                break;
            }
            have += bytes / 2;
        }
        intact = intact && got == sent;
    }
    const double wall = wallSeconds() - wall0;
    const double cpu = processCpuSeconds() - cpu0;
    writer.join();
    VESKOR_CloseDevice(kUut);
    VESKOR_CloseDevice(kRef);
    const double modelRate = std::min(hz, kHostWordsPerSecond);
    const double achieved = static_cast<double>(frames) * kFrameWords / wall;
    return Run{achieved / modelRate, cpu / wall, intact};
}

// Mean wall time of one word read at a round trip of `latencyUs`, over `calls` calls, as a ratio
// of the round trip. The calling thread keeps the kernel's default timer slack, as a station
// thread that never asked for less does.
double callLatencyRatio(uint32_t latencyUs, int calls) {
    const std::string json = R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},)"
                             R"({"index": 1, "pid": "0x800F"}], "call_latency_us": )" +
                             std::to_string(latencyUs) + "}";
    VeskorBench_LoadJson(json.c_str(), nullptr, 0);
    uint32_t word = 0;
    const double start = wallSeconds();
    for (int i = 0; i < calls; ++i) {
        DIO_ReadAll(kUut, &word);
    }
    return (wallSeconds() - start) / calls / (latencyUs * 1e-6);
}

}  // namespace

int main() {
    VeskorBench_LoadPreset("default", nullptr, 0);
    std::printf("idle, boards plugged:          %.4f CPU s per s\n", idleCpuPerSecond(1.0));
    DIO_StreamOpen(kRef, VESKOR_STREAM_READ);
    std::thread blocked([] {
        std::vector<uint16_t> words(kFrameWords);
        uint32_t bytes = 0;
        DIO_StreamFrame(kRef, kFrameWords, words.data(), &bytes);  // no clock: waits for a close
    });
    std::printf("idle, a read waiting, no clock: %.4f CPU s per s\n", idleCpuPerSecond(1.0));
    VESKOR_CloseDevice(kRef);
    blocked.join();
    {
        const std::string path = "/tmp/bench_stream_rate_watched.json";
        std::ofstream(path) << R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},)"
                               R"({"index": 1, "pid": "0x800F"}]})";
        VeskorBench_LoadFile(path.c_str(), nullptr, 0);
        std::printf("idle, scenario file watched:   %.4f CPU s per s\n", idleCpuPerSecond(2.0));
        VeskorBench_LoadPreset("default", nullptr, 0);
        std::remove(path.c_str());
    }

    std::printf("%5s %14s %14s %8s %14s %6s\n", "step", "clock Hz", "model words/s", "ratio",
                "CPU s per s", "data");
    for (const int step : {1, 10, 20, 40}) {
        const Run run = streamAt(step);
        const double hz = step * kClockStepHz;
        std::printf("%5d %14.0f %14.0f %8.3f %14.3f %6s\n", step, hz,
                    std::min(hz, kHostWordsPerSecond), run.ratio, run.cpuPerSecond,
                    run.intact ? "ok" : "BAD");
    }
    std::printf("%12s %8s %22s\n", "round trip", "calls", "time per call / model");
    for (const uint32_t latencyUs : {125u, 250u, 1000u}) {
        const int calls = static_cast<int>(400'000 / latencyUs);
        std::printf("%9u us %8d %22.3f\n", latencyUs, calls, callLatencyRatio(latencyUs, calls));
    }
    return 0;
}
