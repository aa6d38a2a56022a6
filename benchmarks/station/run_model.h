#pragma once

#include <algorithm>

// The least time the default bench can take for the work of one full run, from the bench's own
// model of the boards plus the waits the station itself keeps.
//
// The default bench: reference board 0x800C (131072-byte FIFO) at index 0, board under test
// 0x800F (8192-byte FIFO) at index 1, 3584 bytes of endpoint buffers, no call latency. A slider
// step is 1,048,576 Hz; each board's host pipe moves at most 40 MB/s, 20,000,000 words/s.
//
// Basic configuration check and slow DIO: about 2 x 1280 word calls, which cost nothing on the
// bench (no call latency). Counted as 0.
//
// Each of the four fast tests, at step s with word rate r = min(s x 1,048,576, 20,000,000):
//   1 ms   the pause between starting the reader and starting the writer;
//   max(4096 / r, 1 ms)
//          the transfer of 4096 words, during which the watchdog sleeps in 1 ms slices; it looks
//          at the workers only after its first sleep, so a test never takes less than that sleep.
//
// The FIFO check, after the fast tests (the board under test writes, the reference reads), at
// its own 2,000,000 Hz:
//   fill   the stream runs until the writer stalls: the receiving FIFO (131072 bytes, 65,536
//          words) crosses the cable at 2,000,000 words/s, 32.8 ms; the sender's FIFO and endpoint
//          buffers fill from the host at the same time and much faster;
//   settle the count must stand still for 50 samples 1 ms apart, 50 ms;
//   drain  one frame, the 1 ms pause, then every frame sent: (F1 + F2 + 3584) bytes, 71,424
//          words, read through the host pipe at 20,000,000 words/s, 3.6 ms (the last 5,888 words
//          cross the cable at 2 MHz meanwhile, 2.9 ms, so the pipe sets the pace).
struct RunModel {
    double fastMs = 0;
    double fifoFillMs = 0;
    double fifoSettleMs = 0;
    double fifoDrainMs = 0;
    double TotalMs() const { return fastMs + fifoFillMs + fifoSettleMs + fifoDrainMs; }
};

inline RunModel LowerBound(int step) {
    constexpr double StepHz = 1'048'576.0;
    constexpr double HostWordsPerSecond = 20'000'000.0;
    constexpr double FastWords = 4096;
    constexpr double FastTests = 4;
    constexpr double FifoClockHz = 2'000'000.0;
    constexpr double ReceiverFifoBytes = 131'072;
    constexpr double SenderFifoBytes = 8'192;
    constexpr double EndpointBytes = 3'584;
    constexpr double SettleSamples = 50;

    RunModel model;
    const double rate = std::min(step * StepHz, HostWordsPerSecond);
    const double transferMs = std::max(FastWords / rate * 1000.0, 1.0);
    model.fastMs = FastTests * (1.0 + transferMs);
    model.fifoFillMs = ReceiverFifoBytes / 2 / FifoClockHz * 1000.0;
    model.fifoSettleMs = SettleSamples * 1.0;
    const double drainWords = (ReceiverFifoBytes + SenderFifoBytes + EndpointBytes) / 2;
    model.fifoDrainMs = 1.0 + drainWords / HostWordsPerSecond * 1000.0;
    return model;
}
