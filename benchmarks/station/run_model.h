#pragma once

#include <algorithm>

// The least time the boards can take for the work of one full run: the bench's model of the
// boards (the same model real boards follow) plus the fixed waits the station keeps on purpose (its
// 1 ms pacing). Whatever the station waits beyond this is what a benchmark's ratio measures.
//
// The default bench: reference board 0x800C (131072-byte FIFO) at index 0, board under test
// 0x800F (8192-byte FIFO) at index 1, 3584 bytes of endpoint buffers. A slider step is
// 1,048,576 Hz; each board's host pipe moves at most 40 MB/s, 20,000,000 words/s. Every library
// call may cost a bus round trip of L (0 on the default bench, 125 us on the "usb" preset).
//
// Calls the window thread makes one after another (the basic configuration check, the slow DIO
// sweeps' word calls, the set-up and tear-down of each fast test and of the FIFO check): one round
// trip each, counted from the bench's call trace of a run (every call but the stream frames,
// which the worker threads make while the stream runs and are counted below).
//
// Each of the four fast tests, at step s with word rate r = min(s x 1,048,576, 20,000,000):
//   1 ms   the pause between starting the reader and starting the writer;
//   max(L + max(4096 / r, 4 L), 1 ms)
//          the writer's one transfer of 4096 words, which starts after its round trip; the reader
//          takes them in four frame calls, each a round trip; the watchdog looks at the workers
//          only after its first 1 ms sleep, so a test never takes less than that sleep.
//
// The FIFO check, after the fast tests (the board under test writes, the reference reads), at
// its own 2,000,000 Hz. The pair holds (F1 + F2 + 3584) bytes = 279 frames of 512 bytes.
//   fill   the stream runs until the writer stalls: the receiving FIFO (131072 bytes, 65,536
//          words) crosses the cable at 2,000,000 words/s, 32.8 ms, while the sender's FIFO and
//          endpoint buffers fill from the host; but no sooner than the writer's 279 frame calls
//          have made their round trips;
//   notice the stall is seen at the 1 ms look after it (the check samples every 1 ms);
//   drain  one frame (a round trip), the 1 ms pause, then the other 278 frames, each a round trip,
//          through the host pipe at 20,000,000 words/s: 71,424 words, 3.6 ms at L = 0.
struct RunModel {
    double callsMs = 0;
    double fastMs = 0;
    double fifoFillMs = 0;
    double fifoNoticeMs = 0;
    double fifoDrainMs = 0;
    double TotalMs() const { return callsMs + fastMs + fifoFillMs + fifoNoticeMs + fifoDrainMs; }
};

inline RunModel LowerBound(int step, double latencyUs = 0, int serialCalls = 0) {
    constexpr double StepHz = 1'048'576.0;
    constexpr double HostWordsPerSecond = 20'000'000.0;
    constexpr double FastWords = 4096;
    constexpr double FastTests = 4;
    constexpr double FastFrames = 4;
    constexpr double FifoClockHz = 2'000'000.0;
    constexpr double ReceiverFifoBytes = 131'072;
    constexpr double SenderFifoBytes = 8'192;
    constexpr double EndpointBytes = 3'584;
    constexpr double FrameBytes = 512;

    const double l = latencyUs / 1000.0;
    RunModel model;
    model.callsMs = serialCalls * l;
    const double rate = std::min(step * StepHz, HostWordsPerSecond);
    const double transferMs = FastWords / rate * 1000.0;
    model.fastMs = FastTests * (1.0 + std::max(l + std::max(transferMs, FastFrames * l), 1.0));
    const double pairBytes = ReceiverFifoBytes + SenderFifoBytes + EndpointBytes;
    const double frames = pairBytes / FrameBytes;
    model.fifoFillMs = std::max(ReceiverFifoBytes / 2 / FifoClockHz * 1000.0, frames * l);
    model.fifoNoticeMs = 1.0;
    const double pipeMs = pairBytes / 2 / HostWordsPerSecond * 1000.0;
    model.fifoDrainMs = l + 1.0 + std::max(pipeMs, (frames - 1) * l);
    return model;
}
