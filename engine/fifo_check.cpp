#include "engine/fifo_check.h"

#include <QLocale>
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "device/boards.h"
#include "device/veskor.h"
#include "device/wrappers.h"
#include "log/logs.h"
#include "platform/clock.h"

namespace {

// A fixed clock, whatever the slider says, so that the measurement does not depend on the rate
// the operator chose: exactly 2,000,000 Hz, not 2 x 2^20.
constexpr double FifoCheckClockHz = 2'000'000.0;
// Bytes assumed held in the USB endpoint buffers besides the two FIFOs.
constexpr int64_t EndpointAllowanceBytes = 3584;
constexpr uint32_t FrameWords = 256;
constexpr int64_t FrameBytes = FrameWords * 2;
constexpr uint32_t LargeFifoProductCode = 0x800C;

// Bounds on the station's clock. The largest pair holds 519 frames, which cross the cable in
// about 66 ms at FifoCheckClockHz; the margin covers a loaded machine many times over, and a
// call still blocked after it will not come back by itself.
constexpr double WaitMarginSeconds = 3.0;
// A count that keeps rising this long means the stream never pushes back; the check must end
// all the same.
constexpr double StallLimitSeconds = 10.0;
// 1 ms samples in a row without a new frame that count as the stall.
constexpr int StallSettleMs = 50;

// A point on the station's clock `seconds` from now.
class Deadline {
  public:
    explicit Deadline(double seconds)
        : end_(QueryPerformanceCounter() + static_cast<int64_t>(seconds * frequency())) {}
    bool Passed() const { return QueryPerformanceCounter() >= end_; }

  private:
    static double frequency() {
        return static_cast<double>(PerfFrequency > 0 ? PerfFrequency : QueryPerformanceFrequency());
    }
    int64_t end_;
};

// Waits in 1 ms slices, so the station's clock (which tests may speed up) decides when to stop.
bool WaitForThread(TThread& thread, const Deadline& deadline) {
    while (!thread.WaitFor(std::chrono::milliseconds(1))) {
        if (deadline.Passed()) {
            return false;
        }
    }
    return true;
}

// Closing a board cancels every transfer pending on it; nothing else releases a frame call that
// waits for data that never comes.
void CloseBoards(uint32_t reader, uint32_t writer) {
    VESKOR_CloseDevice(reader);
    VESKOR_CloseDevice(writer);
}

// Reads drain frames from the reading board, as many as requested, on a thread of its own. A frame
// call can block for ever (the writer sent nothing, or the board hangs), and a call cannot be
// timed out from inside; so the window thread keeps the drain's loop and its bound, and only the
// call itself runs here, where the window can give up on it and close the boards to release it.
// The thread touches nothing but its own members, so it can be left behind safely.
//
// Threads: the window thread calls Request, WaitRead and Stop; Execute runs on the thread.
class TDrainReadThread : public TThread {
  public:
    uint32_t DeviceIndex = 0;

    // Asks for frames until `count` have been read in all. They are read back to back: a
    // round trip to the window thread for each of a few hundred frames costs two thread switches
    // a frame, which on a busy machine add up to tens of milliseconds.
    void RequestUpTo(int32_t count) {
        {
            std::lock_guard lock(mutex_);
            requested_ = std::max(requested_, count);
        }
        signal_.notify_all();
    }

    // True once `count` frames have been read; false when the deadline passed first.
    bool WaitRead(int32_t count, const Deadline& deadline) {
        std::unique_lock lock(mutex_);
        while (read_ < count) {
            if (deadline.Passed()) {
                return false;
            }
            signal_.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }

    void Stop() {
        {
            // Set under the lock so the thread cannot miss it between its look and its wait.
            std::lock_guard lock(mutex_);
            Terminate();
        }
        signal_.notify_all();
    }

  protected:
    void Execute() override {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                signal_.wait(lock, [this] { return Terminated() || requested_ > read_; });
                if (Terminated()) {
                    return;
                }
            }
            // The drain only makes room; what it reads and whether the call failed do not matter.
            uint32_t bytes = 0;
            DIO_StreamFrame(DeviceIndex, FrameWords, frame_.data(), &bytes);
            bool allRead = false;
            {
                std::lock_guard lock(mutex_);
                allRead = ++read_ >= requested_;
            }
            // WaitRead waits for the whole request; a wake-up per frame would only cost time.
            if (allRead) {
                signal_.notify_all();
            }
        }
    }

  private:
    // Guards requested_ and read_; signalled when more is requested, when all requested frames
    // are read, and when a stop is requested.
    std::mutex mutex_;
    std::condition_variable signal_;
    int32_t requested_ = 0;
    int32_t read_ = 0;
    std::array<uint16_t, FrameWords> frame_{};
};

// Waits while the count keeps rising, sampling every 1 ms, until it has stood still for
// StallSettleMs. A single unchanged sample is not enough: on a busy machine the writer thread can
// miss a millisecond or more of CPU long before the pair is full, and the check would then report
// a FIFO size that is plainly wrong. At FifoCheckClockHz a frame crosses the cable in 128 us, so a
// count that stands still for this long is a stream that has stalled.
void DetectStall(const TCheckFIFOWriteThread& thread) {
    const Deadline limit(StallLimitSeconds);
    int32_t last = 0;
    int stillFor = 0;
    while (stillFor < StallSettleMs && !limit.Passed()) {
        Sleep(1);
        const int32_t frames = thread.FramesWritten.load(std::memory_order_relaxed);
        stillFor = frames == last ? stillFor + 1 : 0;
        last = frames;
    }
}

// Reads the stalled stream back out of the reading board so that the writer's pending frame
// completes and the writer sees its stop request. One frame first, a pause for the writer to take
// the room it made, then as many frames as the writer has sent, counting frames it completes
// meanwhile: the count is read again once every frame asked for is in. Returns false when a read
// did not come back in time; the boards are closed then.
bool DrainStream(uint32_t reader, uint32_t writer, const TCheckFIFOWriteThread& thread,
                 TThreadPtr<TDrainReadThread> drain, int32_t frames) {
    const double secondsOnCable = static_cast<double>(frames) * FrameWords / FifoCheckClockHz;
    const Deadline deadline(WaitMarginSeconds + 2 * secondsOnCable);

    int32_t read = 1;
    drain->RequestUpTo(read);
    bool drained = drain->WaitRead(read, deadline);
    if (drained) {
        Sleep(1);
        for (int32_t sent = thread.FramesWritten.load(std::memory_order_relaxed);
             drained && read < sent; sent = thread.FramesWritten.load(std::memory_order_relaxed)) {
            drain->RequestUpTo(sent);
            read = sent;
            drained = drain->WaitRead(read, deadline);
        }
    }
    if (!drained) {
        CloseBoards(reader, writer);
    }
    drain->Stop();
    if (!WaitForThread(*drain, Deadline(WaitMarginSeconds))) {
        AbandonThread(std::move(drain));
    }
    return drained;
}

// The writer ends once its pending frame returns: after the drain, or when its stream closes.
// Should neither release it, closing the boards does; failing that it is left behind, alive,
// rather than holding the window.
void FreeWriter(TThreadPtr<TCheckFIFOWriteThread> thread, uint32_t reader, uint32_t writer) {
    if (WaitForThread(*thread, Deadline(WaitMarginSeconds))) {
        return;
    }
    CloseBoards(reader, writer);
    if (!WaitForThread(*thread, Deadline(WaitMarginSeconds))) {
        LogLine("FIFO check's writer did not stop; it was left running.");
        AbandonThread(std::move(thread));
    }
}

// Shortest general form, at most 15 significant digits, with the user's decimal separator.
std::string FloatText(double value) {
    std::array<char, 32> digits{};
    char* end = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                              std::chars_format::general, 15)
                    .ptr;
    std::string text(digits.data(), end);
    if (const auto point = text.find('.'); point != std::string::npos) {
        text.replace(point, 1, QLocale().decimalPoint().toLatin1().toStdString());
    }
    return text;
}

FifoEvidence ReportFifoSizes(int32_t frames) {
    const int64_t ref = ExpectedFifoBytes(RefIndex.load(std::memory_order_relaxed));
    const int64_t measured = frames * FrameBytes - ref - EndpointAllowanceBytes;
    const int64_t expected = ExpectedFifoBytes(UutIndex.load(std::memory_order_relaxed));
    FifoEvidence evidence;
    evidence.FramesWritten = frames;
    evidence.MeasuredBytes = measured;
    evidence.ReferenceBytes = static_cast<uint32_t>(ref);
    evidence.ExpectedBytes = static_cast<uint32_t>(expected);
    evidence.EndpointBytes = static_cast<uint32_t>(EndpointAllowanceBytes);
    evidence.Match = measured == expected;
    if (evidence.Match) {
        LogLine("FIFO sizes match.");
        return evidence;
    }
    LogLine("Warning:");
    LogLine("FIFO size mismatch detected!");
    LogLine("Reference board FIFO: " + std::to_string(ref / 1024) + "kB");
    LogLine("Bytes assumed held in other EP buffers: " +
            FloatText(static_cast<double>(EndpointAllowanceBytes) / 1024) + "kB");
    LogLine("Board under test FIFO: " + FloatText(static_cast<double>(measured) / 1024) +
            "kB measured, expected " + std::to_string(expected / 1024) + "kB from PID.");
    LogLine("Board under test may need to be re-Skelvanered!");
    return evidence;
}

}  // namespace

uint32_t ExpectedFifoBytes(uint32_t index) {
    uint32_t productCode = 0;
    const uint32_t code = QueryDeviceInfo(index, &productCode, nullptr, nullptr, nullptr, nullptr);
    return code == 0 && productCode == LargeFifoProductCode ? 131072 : 8192;
}

FifoEvidence CheckFifoSizes(uint32_t reader, uint32_t writer) {
    // The library does not read the clocks back, so one variable serves for both.
    double clockHz = FifoCheckClockHz;
    DIO_StreamSetClocks(writer, &clockHz, &clockHz);
    double noClock = 0.0;
    DIO_StreamSetClocks(reader, &noClock, &noClock);
    LogLine("Checking FIFO sizes...");

    // By board, not by role: each board drives a port of its own (D on the reference board, C on
    // the board under test), so whichever of them writes, the two never fight over a line.
    const uint32_t ref = RefIndex.load(std::memory_order_relaxed);
    const uint32_t uut = UutIndex.load(std::memory_order_relaxed);
    ConfigureBoard(ref, 8, 0xFFFFFFFF, 0xFF);
    ConfigureBoard(uut, 4, 0xFFFFFFFF, 0xFF);
    // Opening and closing the read stream leaves the reading board capturing, so the stream fills
    // its FIFO as well, while the host takes nothing out until the drain.
    DIO_StreamOpen(reader, VESKOR_STREAM_READ);
    DIO_StreamClose(reader);
    DIO_StreamOpen(writer, VESKOR_STREAM_WRITE);
    ConfigureBoard(ref, 8, 0xFFFFFFFF, 0);
    ConfigureBoard(uut, 4, 0xFFFFFFFF, 0);

    auto thread = MakeThread<TCheckFIFOWriteThread>();
    thread->DeviceIndex = writer;
    thread->Start();
    // Started now and idle until the drain asks: on a busy machine a thread can take milliseconds
    // to get going, which the stall detection spends waiting anyway.
    auto drain = MakeThread<TDrainReadThread>();
    drain->DeviceIndex = reader;
    drain->Start();
    DetectStall(*thread);
    const int32_t frames = thread->FramesWritten.load(std::memory_order_relaxed);
    // Not waited for here: the writer is blocked in a frame until the drain makes room.
    thread->Terminate();

    DIO_StreamOpen(reader, VESKOR_STREAM_READ);
    if (DrainStream(reader, writer, *thread, std::move(drain), frames)) {
        DIO_StreamClose(reader);
        DIO_StreamClose(writer);
    } else {
        LogLine("FIFO check could not drain the stream; both boards were closed.");
    }
    FreeWriter(std::move(thread), reader, writer);
    return ReportFifoSizes(frames);
}

void TCheckFIFOWriteThread::Execute() {
    FramesWritten.store(0, std::memory_order_relaxed);
    std::array<uint16_t, FrameWords> frame{};
    for (;;) {
        uint32_t bytes = 0;
        const uint32_t code = DIO_StreamFrame(DeviceIndex, FrameWords, frame.data(), &bytes);
        if (code != 0) {
            PostLogLine("Error " + std::to_string(code) + " writing frame to " +
                        BoardName(DeviceIndex) + ".");
            return;
        }
        FramesWritten.store(FramesWritten.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
        if (Terminated()) {
            return;
        }
    }
}
