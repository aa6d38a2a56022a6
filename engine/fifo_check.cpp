#include "engine/fifo_check.h"

#include <QLocale>
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "device/boards.h"
#include "device/veskor.h"
#include "device/wrappers.h"
#include "family/product_family.h"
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

// At FifoCheckClockHz a frame crosses the cable in 128 us.
constexpr int64_t FrameNs = static_cast<int64_t>(FrameWords * 1e9 / FifoCheckClockHz);
// How long the writer must have been inside one frame call, asleep and untouched by the library,
// for the stream to count as stalled: eight frame times, about 1 ms. While the pair has room the
// library completes a frame within about one frame time of cable.
constexpr int64_t StallCallNs = 8 * FrameNs;
// Looks in a row, 1 ms apart, through which the writer must have slept in that one call. One is
// nearly always enough; but on a busy machine a writer with room in the pair was seen asleep
// through a whole look about once in a thousand runs (a wake-up held back, or a lock inside the
// library whose holder had lost its processor). Three looks, 3 ms or 23 frame times, make that far
// rarer; benchmarks/README.md has the figures.
constexpr int StallLooks = 3;

// Bounds on waits for the device library. The largest pair holds LargestPairFrames, which cross
// the cable in about 66 ms at FifoCheckClockHz. The time the boards need is real time, which no
// speed of the station's clock shortens; the margin beyond it covers a loaded machine many times
// over and runs on the station's clock, so tests reach the give-up paths sooner. A call still
// blocked after both will not come back by itself.
constexpr double WaitMarginSeconds = 3.0;
// A board may take far longer per call than the cable does (a slow bus, a board that answers
// late); each bound below also allows the calls it waits for as long as the slowest call of the
// check so far took, so a slow board is measured, and only a call that never comes back ends up
// past a bound.
constexpr int32_t LargestPairFrames = 519;
// Real time allowed for the work of a drain or a writer's end besides the stream itself: thread
// starts and a few frame calls, on a busy machine.
constexpr double WaitRealSeconds = 0.1;
// A count that keeps rising this long (real time) means the stream never pushes back, or a board
// too slow to fill the pair; the check ends all the same and names the writer too slow.
constexpr int64_t StallLimitNs = 10'000'000'000;
// How long a writer must sleep in one frame call before a stall at a count the product codes do
// not foretell stands (see DetectStall). Far beyond any wake-up a loaded machine holds back; only
// a run about to report a fault pays it.
constexpr int64_t StallConfirmNs = 250'000'000;
// Where the kernel does not show whether the writer is asleep: 1 ms samples in a row without a
// new frame that count as the stall. A single unchanged sample is not enough: on a busy machine
// the writer can miss a millisecond or more of CPU long before the pair is full.
constexpr int StallSettleMs = 50;

int64_t RealNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A bound on a wait for the library: `realSeconds` of real time for the work the boards do, then
// `marginSeconds` more on the station's clock. `pacedNs`, the real time the boards were seen to
// need for the calls waited for, moves both ends on as it grows.
class Deadline {
  public:
    Deadline(double realSeconds, double marginSeconds)
        : realEnd_(RealNowNs() + static_cast<int64_t>(realSeconds * 1e9)),
          stationEnd_(QueryPerformanceCounter() +
                      static_cast<int64_t>((realSeconds + marginSeconds) * frequency())) {}
    bool Passed(int64_t pacedNs = 0) const {
        return RealNowNs() >= realEnd_ + pacedNs &&
               QueryPerformanceCounter() >=
                   stationEnd_ +
                       static_cast<int64_t>(static_cast<double>(pacedNs) * 1e-9 * frequency());
    }

  private:
    static double frequency() {
        return static_cast<double>(PerfFrequency > 0 ? PerfFrequency : QueryPerformanceFrequency());
    }
    int64_t realEnd_;
    int64_t stationEnd_;
};

// Waits in 1 ms slices, so the station's clock (which tests may speed up) decides when to stop.
// `pacedNs`: the real time the call waited for may take, as the boards' calls took so far.
bool WaitForThread(TThread& thread, const Deadline& deadline, int64_t pacedNs = 0) {
    while (!thread.WaitFor(std::chrono::milliseconds(1))) {
        if (deadline.Passed(pacedNs)) {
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

    // True once `count` frames have been read; false when the deadline passed first. The
    // deadline allows every frame requested as long as the slowest read so far took: a reading
    // board that answers late is waited for, one whose read never returns is not.
    bool WaitRead(int32_t count, const Deadline& deadline) {
        std::unique_lock lock(mutex_);
        while (read_ < count) {
            if (deadline.Passed(static_cast<int64_t>(requested_) * longestCallNs_)) {
                return false;
            }
            signal_.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }

    // The code of the first read that failed, 0 when none did.
    uint32_t ErrorCode() {
        std::lock_guard lock(mutex_);
        return errorCode_;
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
            // The drain only makes room; what it reads does not matter, but a failed read is a
            // board that failed, and is kept for the window thread.
            uint32_t bytes = 0;
            const int64_t enteredNs = RealNowNs();
            const uint32_t code = DIO_StreamFrame(DeviceIndex, FrameWords, frame_.data(), &bytes);
            const int64_t tookNs = RealNowNs() - enteredNs;
            bool allRead = false;
            {
                std::lock_guard lock(mutex_);
                longestCallNs_ = std::max(longestCallNs_, tookNs);
                if (code != 0 && errorCode_ == 0) {
                    errorCode_ = code;
                }
                allRead = ++read_ >= requested_;
            }
            // WaitRead waits for the whole request; a wake-up per frame would only cost time.
            if (allRead) {
                signal_.notify_all();
            }
        }
    }

  private:
    // Guards requested_, read_, errorCode_ and longestCallNs_; signalled when more is requested,
    // when all requested frames are read, and when a stop is requested.
    std::mutex mutex_;
    std::condition_variable signal_;
    int32_t requested_ = 0;
    int32_t read_ = 0;
    uint32_t errorCode_ = 0;
    int64_t longestCallNs_ = 0;  // the longest read so far, real time
    std::array<uint16_t, FrameWords> frame_{};
};

// What the window thread sees of the writer at one look.
struct WriterLook {
    int32_t frames = 0;
    int64_t enteredNs = -1;
    ThreadWatch::Sample kernel;
};

WriterLook LookAt(const TCheckFIFOWriteThread& thread) {
    WriterLook look;
    look.frames = thread.FramesWritten.load(std::memory_order_acquire);
    look.enteredNs = thread.CallEnteredNs.load(std::memory_order_acquire);
    // Read last: the kernel's view must cover the moment the two values above were read.
    if (const ThreadWatch* watch = thread.Watch()) {
        look.kernel = watch->Read();
    }
    return look;
}

// One step of the stall, decided from what the writer cannot fake by being late: between the two
// looks the writer did not run at all (the same CPU time) and it is asleep now, so it slept
// through the whole interval, at least the 1 ms sleep between the looks; it slept inside one
// frame call (the same count and call stamp, a stamp being stored before each call), which it
// entered at least StallCallNs ago. A writer that the library woke but the machine did not
// schedule is runnable, not asleep, and one that ran has used CPU time; neither is ever taken for
// a full pair.
bool StalledBetween(const WriterLook& before, const WriterLook& now, int64_t nowNs) {
    return before.kernel.known && now.kernel.known && now.kernel.asleep &&
           now.kernel.cpuNs == before.kernel.cpuNs && now.frames == before.frames &&
           now.enteredNs == before.enteredNs && now.enteredNs >= 0 &&
           nowNs - now.enteredNs >= StallCallNs;
}

// Waits, looking at the writer every 1 ms, until it has slept in one frame call through
// StallLooks looks in a row, or has ended. Where the kernel does not show the writer's state, the
// count must stand still for StallSettleMs samples. A writer that has not begun (a busy machine
// can keep a new thread waiting for tens of milliseconds) has said nothing yet, and nothing is
// decided from it.
//
// A stall at `expectedFrames`, the count the product codes foretell, is a full pair: nothing else
// stops a stream exactly there. A stall at any other count would be reported as a fault, and a
// writer kept from room it has (a wake-up held back, or a lock inside the library whose holder lost
// its processor) looks the same for a while; so such a stall stands only once the writer has slept
// in that one call for StallConfirmNs. A false one ends long before, and the count goes on rising;
// a slow board's frames come in meanwhile, so it is measured rather than taken for a small FIFO.
// Returns false when the count was still rising at StallLimitNs, or at twice the pair's frames at
// the writer's slowest call when that is longer.
bool DetectStall(const TCheckFIFOWriteThread& thread, int32_t expectedFrames) {
    const int64_t startNs = RealNowNs();
    // A writer whose every frame takes long fills the pair slowly but surely: twice the pair's
    // frames at its slowest call so far, when that is longer than StallLimitNs.
    const int64_t pairFrames = std::max(expectedFrames, LargestPairFrames);
    WriterLook last;
    int stillFor = 0;
    int asleepFor = 0;
    for (;;) {
        Sleep(1);
        if (thread.Finished()) {
            return true;  // the writer's frame failed: its count is final
        }
        const int64_t nowNs = RealNowNs();
        const int64_t pacedNs =
            2 * pairFrames * thread.LongestCallNs.load(std::memory_order_relaxed);
        if (nowNs - startNs >= std::max(StallLimitNs, pacedNs)) {
            return false;
        }
        if (thread.Watch() == nullptr) {
            continue;
        }
        const WriterLook look = LookAt(thread);
        asleepFor = StalledBetween(last, look, nowNs) ? asleepFor + 1 : 0;
        if (asleepFor >= StallLooks &&
            (look.frames == expectedFrames || nowNs - look.enteredNs >= StallConfirmNs)) {
            return true;
        }
        stillFor = look.frames == last.frames ? stillFor + 1 : 0;
        if (!look.kernel.known && stillFor >= StallSettleMs) {
            return true;
        }
        last = look;
    }
}

// Reads the stalled stream back out of the reading board so that the writer's pending frame
// completes and the writer sees its stop request. One frame first, a pause for the writer to take
// the room it made, then as many frames as the writer has sent, counting frames it completes
// meanwhile: the count is read again once every frame asked for is in. Returns false when a read
// did not come back in time; the boards are closed then.
bool DrainStream(uint32_t reader, uint32_t writer, const TCheckFIFOWriteThread& thread,
                 TThreadPtr<TDrainReadThread> drain, int32_t frames, uint32_t& drainCode) {
    const double secondsOnCable = static_cast<double>(frames) * FrameWords / FifoCheckClockHz;
    const Deadline deadline(WaitRealSeconds + 2 * secondsOnCable, WaitMarginSeconds);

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
    // Taken before any close of ours, whose cancelled reads are no failure of the board.
    drainCode = drain->ErrorCode();
    if (!drained) {
        CloseBoards(reader, writer);
    }
    drain->Stop();
    if (!WaitForThread(*drain, Deadline(WaitRealSeconds, WaitMarginSeconds))) {
        AbandonThread(std::move(drain));
    }
    return drained;
}

// The writer ends once its pending frame returns: after the drain, or when its stream closes.
// Should neither release it, closing the boards does; failing that it is left behind, alive,
// rather than holding the window.
// `code` is the code of the frame that ended the writer, 0 when it stopped on request or was left
// behind.
void FreeWriter(TThreadPtr<TCheckFIFOWriteThread> thread, uint32_t reader, uint32_t writer,
                uint32_t& code) {
    code = 0;
    const int64_t pacedNs = thread->LongestCallNs.load(std::memory_order_relaxed);
    if (WaitForThread(*thread, Deadline(WaitRealSeconds, WaitMarginSeconds), pacedNs)) {
        code = thread->ErrorCode.load(std::memory_order_acquire);
        return;
    }
    CloseBoards(reader, writer);
    if (WaitForThread(*thread, Deadline(WaitRealSeconds, WaitMarginSeconds), pacedNs)) {
        code = thread->ErrorCode.load(std::memory_order_acquire);
    } else {
        LogLine("FIFO check's writer did not stop; it was left running.");
        AbandonThread(std::move(thread));
    }
}

// A call the check makes directly: a failure is logged with what failed, on which board, and
// noted for the phase's evidence; an unplug is noted as the wrappers note it.
bool CallFailed(uint32_t code, const char* call, uint32_t index, const char* doing) {
    if (code == 0) {
        return false;
    }
    NoteDeviceError(call, index, code);
    LogLine("Error " + std::to_string(code) + doing + BoardName(index) + ".");
    if (code == ERROR_DEVICE_REMOVED) {
        NoteDisconnect(index);
    }
    return true;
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

// The product code's FIFO size of a board; a failed query is noted and logged, and gets the
// small size.
int64_t ExpectedFifoBytesChecked(uint32_t index, bool& failed) {
    uint32_t productCode = 0;
    const uint32_t code = QueryDeviceInfo(index, &productCode, nullptr, nullptr, nullptr, nullptr);
    failed |= CallFailed(code, "QueryDeviceInfo", index, " reading the product code of ");
    return code == 0 ? FifoBytesOfProductCode(productCode) : SmallestFifoBytes;
}

std::string KbText(int64_t bytes) {
    return FloatText(static_cast<double>(bytes) / 1024) + "kB";
}

// What the count says against the product codes; nothing is logged but a failed query, which
// sets `queryFailed`. A fill that `failed` is judged as counted, never as too slow.
FifoEvidence JudgeFifoSizes(int32_t frames, bool stillRising, bool failed, bool& queryFailed) {
    const int64_t ref =
        ExpectedFifoBytesChecked(RefIndex.load(std::memory_order_relaxed), queryFailed);
    const int64_t measured = frames * FrameBytes - ref - EndpointAllowanceBytes;
    const int64_t expected =
        ExpectedFifoBytesChecked(UutIndex.load(std::memory_order_relaxed), queryFailed);
    FifoEvidence evidence;
    evidence.FramesWritten = frames;
    evidence.MeasuredBytes = measured;
    evidence.ReferenceBytes = static_cast<uint32_t>(ref);
    evidence.ExpectedBytes = static_cast<uint32_t>(expected);
    evidence.EndpointBytes = static_cast<uint32_t>(EndpointAllowanceBytes);
    evidence.Match = measured == expected;
    // Any pair holds the endpoint buffers' worth; a stream that stood still before even that was
    // held back by a slow board, not by full FIFOs, and the frames say nothing of their sizes.
    // A count still rising when the check gave up is a board too slow to fill the pair in time.
    if (!failed && (stillRising || frames * FrameBytes < EndpointAllowanceBytes)) {
        evidence.Match = false;
        evidence.TooSlow = true;
    }
    return evidence;
}

void ReportFifoSizes(const FifoEvidence& evidence, uint32_t writer) {
    if (evidence.TooSlow) {
        LogLine("Warning:");
        LogLine("The " + BoardName(writer) + " was too slow for the FIFO check (" +
                std::to_string(evidence.FramesWritten) + " frames before the check gave up); " +
                "FIFO sizes not measured.");
        return;
    }
    if (evidence.Match) {
        LogLine("FIFO sizes match.");
        return;
    }
    if (evidence.ReferenceMeasuredBytes >= 0 &&
        evidence.ReferenceMeasuredBytes != evidence.ReferenceBytes) {
        // The formula below would put the reference's error on the board under test.
        LogLine("Warning:");
        LogLine("The REFERENCE board's FIFO measured " + KbText(evidence.ReferenceMeasuredBytes) +
                "; its product code must have " + KbText(evidence.ReferenceBytes) + ".");
        return;
    }
    LogLine("Warning:");
    LogLine("FIFO size mismatch detected!");
    LogLine("Reference board FIFO: " + std::to_string(evidence.ReferenceBytes / 1024) + "kB");
    LogLine("Bytes assumed held in other EP buffers: " +
            FloatText(static_cast<double>(EndpointAllowanceBytes) / 1024) + "kB");
    LogLine(
        "Board under test FIFO: " + FloatText(static_cast<double>(evidence.MeasuredBytes) / 1024) +
        "kB measured, expected " + std::to_string(evidence.ExpectedBytes / 1024) + "kB from PID.");
    LogLine("Board under test may need to be re-Skelvanered!");
}

// One fill of the stream from `writer` (whose write stream is open) until it stalls, and its
// drain through `reader`, whose read stream this opens; both streams are closed at the end.
struct Fill {
    int32_t frames = 0;
    bool stoodStill = true;  // false: the count was still rising when the check gave up
    bool failed = false;     // a board failed; its error is logged and noted
};

Fill FillAndDrain(uint32_t reader, uint32_t writer, int32_t expectedFrames) {
    Fill fill;
    auto thread = MakeThread<TCheckFIFOWriteThread>();
    thread->DeviceIndex = writer;
    thread->Start();
    // Started now and idle until the drain asks: on a busy machine a thread can take milliseconds
    // to get going, which the stall detection spends waiting anyway.
    auto drain = MakeThread<TDrainReadThread>();
    drain->DeviceIndex = reader;
    drain->Start();
    fill.stoodStill = DetectStall(*thread, expectedFrames);
    fill.frames = thread->FramesWritten.load(std::memory_order_relaxed);
    // Not waited for here: the writer is blocked in a frame until the drain makes room.
    thread->Terminate();

    fill.failed |= CallFailed(DIO_StreamOpen(reader, VESKOR_STREAM_READ), "DIO_StreamOpen", reader,
                              " opening stream on ");
    uint32_t drainCode = 0;
    // The writer ended by itself, before the check closed a stream or a board (which cancels its
    // frame, 995): only then is the code of its last frame its own.
    bool writerEndedAlone = false;
    bool hung = false;
    const bool drained =
        DrainStream(reader, writer, *thread, std::move(drain), fill.frames, drainCode);
    if (drained) {
        // The drain made room for the writer's last frame, whose call returns once the writer is
        // scheduled; on a busy machine that can be after the drain. Closing the stream first
        // would cancel that frame, and the writer would report an error that never was.
        writerEndedAlone = WaitForThread(*thread, Deadline(WaitRealSeconds, WaitMarginSeconds),
                                         thread->LongestCallNs.load(std::memory_order_relaxed));
        // Room was made and nothing failed, yet the frame did not return: the writer hangs.
        if (!writerEndedAlone && drainCode == 0) {
            NoteDeviceError("DIO_StreamFrame", writer, DeviceCallHung);
            hung = true;
        }
        fill.failed |=
            CallFailed(DIO_StreamClose(reader), "DIO_StreamClose", reader, " closing stream on ");
        fill.failed |=
            CallFailed(DIO_StreamClose(writer), "DIO_StreamClose", writer, " closing stream on ");
    } else {
        // The close released whatever the writer waited in; a 995 it then got is the close's.
        LogLine("FIFO check could not drain the stream; both boards were closed.");
    }
    // The writer's own line was posted by its thread; its failure is noted here, on the window
    // thread, for the evidence.
    uint32_t writerCode = 0;
    FreeWriter(std::move(thread), reader, writer, writerCode);
    const bool writerFailed = writerCode != 0 && (writerEndedAlone || writerCode != 995);
    if (writerFailed) {
        NoteDeviceError("DIO_StreamFrame", writer, writerCode);
        if (writerCode == ERROR_DEVICE_REMOVED) {
            NoteDisconnect(writer);
        }
    }
    if (drainCode != 0) {
        CallFailed(drainCode, "DIO_StreamFrame", reader, " reading frame from ");
    } else if (!drained && !writerFailed) {
        // Neither board said it failed, yet a frame call never came back (the line above says
        // so): the drain's reads wait on the reading board, which is held to blame.
        NoteDeviceError("DIO_StreamFrame", reader, DeviceCallHung);
        hung = true;
    }
    fill.failed |= hung || writerFailed || drainCode != 0;
    return fill;
}

// The writer alone: a reading board that is not capturing takes nothing off the cable, so the
// stream stalls once the writer's FIFO and the endpoint buffers are full. Closing the reading
// board ends its capture mode; the drain's read stream starts it again. Returns the writer's
// FIFO in bytes, or nothing when the fill failed or never stood still.
std::optional<int64_t> MeasureWriterAlone(uint32_t reader, uint32_t writer,
                                          int64_t expectedWriterBytes) {
    if (CallFailed(VESKOR_CloseDevice(reader), "VESKOR_CloseDevice", reader, " closing ") ||
        CallFailed(DIO_StreamOpen(writer, VESKOR_STREAM_WRITE), "DIO_StreamOpen", writer,
                   " opening stream on ")) {
        return std::nullopt;
    }
    const Fill alone = FillAndDrain(
        reader, writer,
        static_cast<int32_t>((expectedWriterBytes + EndpointAllowanceBytes) / FrameBytes));
    if (alone.failed || !alone.stoodStill) {
        return std::nullopt;
    }
    return alone.frames * FrameBytes - EndpointAllowanceBytes;
}

}  // namespace

uint32_t ExpectedFifoBytes(uint32_t index) {
    uint32_t productCode = 0;
    const uint32_t code = QueryDeviceInfo(index, &productCode, nullptr, nullptr, nullptr, nullptr);
    return code == 0 ? FifoBytesOfProductCode(productCode) : SmallestFifoBytes;
}

uint32_t FifoBytesOfProductCode(uint32_t productCode) {
    const ProductInfo* product = FindProduct(productCode);
    return product != nullptr ? product->FifoBytes : SmallestFifoBytes;
}

FifoEvidence CheckFifoSizes(uint32_t reader, uint32_t writer, int64_t expectedPairBytes) {
    // The library does not read the clocks back, so one variable serves for both.
    double clockHz = FifoCheckClockHz;
    CallFailed(DIO_StreamSetClocks(writer, &clockHz, &clockHz), "DIO_StreamSetClocks", writer,
               " setting stream clocks on ");
    double noClock = 0.0;
    CallFailed(DIO_StreamSetClocks(reader, &noClock, &noClock), "DIO_StreamSetClocks", reader,
               " setting stream clocks on ");
    LogLine("Checking FIFO sizes...");

    // By board, not by role: each board drives a port of its own (D on the reference board, C on
    // the board under test), so whichever of them writes, the two never fight over a line.
    const uint32_t ref = RefIndex.load(std::memory_order_relaxed);
    const uint32_t uut = UutIndex.load(std::memory_order_relaxed);
    ConfigureBoard(ref, 8, 0xFFFFFFFF, 0xFF);
    ConfigureBoard(uut, 4, 0xFFFFFFFF, 0xFF);
    // Opening and closing the read stream leaves the reading board capturing, so the stream fills
    // its FIFO as well, while the host takes nothing out until the drain.
    CallFailed(DIO_StreamOpen(reader, VESKOR_STREAM_READ), "DIO_StreamOpen", reader,
               " opening stream on ");
    CallFailed(DIO_StreamClose(reader), "DIO_StreamClose", reader, " closing stream on ");
    CallFailed(DIO_StreamOpen(writer, VESKOR_STREAM_WRITE), "DIO_StreamOpen", writer,
               " opening stream on ");
    ConfigureBoard(ref, 8, 0xFFFFFFFF, 0);
    ConfigureBoard(uut, 4, 0xFFFFFFFF, 0);

    const int32_t expectedFrames =
        expectedPairBytes > 0
            ? static_cast<int32_t>((expectedPairBytes + EndpointAllowanceBytes) / FrameBytes)
            : -1;
    const Fill pair = FillAndDrain(reader, writer, expectedFrames);
    bool queryFailed = false;
    FifoEvidence evidence = JudgeFifoSizes(pair.frames, !pair.stoodStill, pair.failed, queryFailed);
    // Without both product codes, nothing can be held against the REFERENCE board's FIFO.
    if (evidence.Match || evidence.TooSlow || pair.failed || queryFailed) {
        ReportFifoSizes(evidence, writer);
        return evidence;
    }
    // The sizes do not add up. Whose FIFO is off? The writer alone says its own, the rest is the
    // reader's; the REFERENCE board is held to what its product code must have.
    const bool refWrites = writer == ref;
    const std::optional<int64_t> writerBytes = MeasureWriterAlone(
        reader, writer, refWrites ? evidence.ReferenceBytes : evidence.ExpectedBytes);
    if (writerBytes) {
        const int64_t readerBytes =
            pair.frames * FrameBytes - EndpointAllowanceBytes - *writerBytes;
        evidence.ReferenceMeasuredBytes = refWrites ? *writerBytes : readerBytes;
    }
    ReportFifoSizes(evidence, writer);
    return evidence;
}

void TCheckFIFOWriteThread::Execute() {
    FramesWritten.store(0, std::memory_order_relaxed);
    watch_ = ThreadWatch::OfCallingThread();
    watchReady_.store(true, std::memory_order_release);
    std::array<uint16_t, FrameWords> frame{};
    for (;;) {
        const int64_t enteredNs = RealNowNs();
        CallEnteredNs.store(enteredNs, std::memory_order_release);
        uint32_t bytes = 0;
        const uint32_t code = DIO_StreamFrame(DeviceIndex, FrameWords, frame.data(), &bytes);
        LongestCallNs.store(
            std::max(LongestCallNs.load(std::memory_order_relaxed), RealNowNs() - enteredNs),
            std::memory_order_relaxed);
        if (code != 0) {
            ErrorCode.store(code, std::memory_order_release);
            PostLogLine("Error " + std::to_string(code) + " writing frame to " +
                        BoardName(DeviceIndex) + ".");
            return;
        }
        FramesWritten.store(FramesWritten.load(std::memory_order_relaxed) + 1,
                            std::memory_order_release);
        if (Terminated()) {
            return;
        }
    }
}
