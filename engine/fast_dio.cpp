#include "engine/fast_dio.h"

#include <QAbstractSlider>
#include <chrono>
#include <optional>
#include <string>

#include "detect/test_plan.h"
#include "device/boards.h"
#include "device/veskor.h"
#include "device/wrappers.h"
#include "engine/io_threads.h"
#include "engine/run_controls.h"
#include "engine/run_stop.h"
#include "family/product_family.h"
#include "log/logs.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/thread.h"

namespace {

constexpr int64_t WarningSeconds = 4;
constexpr int64_t LimitSeconds = 32;
// How long a stopped test waits for its workers, in real time: a stop must be prompt whatever the
// speed of the station's clock.
constexpr std::chrono::seconds StopWait{2};
constexpr uint32_t DeviceIndexCount = 32;
// How long a given-up worker's transfer may take to return once every device is closed.
constexpr std::chrono::milliseconds GiveUpWaitMs{2000};

// A clock field counts steps of 2^20 Hz, not of a million.
double clockHz(uint32_t clockMHz) {
    return static_cast<double>(clockMHz << 20);
}

// Gives one board its read and write clocks; true when that failed (and was logged).
bool setClocks(uint32_t index, double readClock, double writeClock) {
    const uint32_t code = DIO_StreamSetClocks(index, &readClock, &writeClock);
    if (code == 0) {
        return false;
    }
    NoteDeviceError("DIO_StreamSetClocks", index, code);
    LogLine("Error " + std::to_string(code) + " setting clocks on " + BoardName(index) + ".");
    return true;
}

// Both boards back to tristate, by role; true when either call failed.
bool configureBoards(uint8_t tristateMask) {
    const uint32_t ref = RefIndex.load(std::memory_order_relaxed);
    const uint32_t uut = UutIndex.load(std::memory_order_relaxed);
    const bool refFailed = ConfigureBoard(ref, 4, 0xFFFFFFFF, tristateMask);
    const bool uutFailed = ConfigureBoard(uut, 8, 0xFFFFFFFF, tristateMask);
    return refFailed || uutFailed;
}

// Waits for both workers while the window keeps handling its messages; warns once after 4 s and
// gives up after 32 s of the station's clock. A stop request asks both workers to stop and waits
// StopWait more at most.
void watch(TWriteThread& writer, TReadThread& reader) {
    const int64_t start = QueryPerformanceCounter();
    const int64_t limit = LimitSeconds * PerfFrequency;
    // When a stopped test gives up its workers.
    std::optional<std::chrono::steady_clock::time_point> stopLimit;
    bool WarningPending = true;
    for (;;) {
        Sleep(1);
        ProcessMessages();
        const int64_t elapsed = QueryPerformanceCounter() - start;
        if (WarningPending && elapsed > WarningSeconds * PerfFrequency) {
            LogLine("\tIf this doesn't lock up, the test may need to be re-run...");
            WarningPending = false;
        }
        // The reader is asked only once the writer has answered: each question may wait 1 ms.
        if (ThreadFinished(writer) && ThreadFinished(reader)) {
            return;
        }
        if (elapsed > limit || (stopLimit && std::chrono::steady_clock::now() > *stopLimit)) {
            return;
        }
        if (!stopLimit && RunStopRequested()) {
            writer.Terminate();
            reader.Terminate();
            stopLimit = std::chrono::steady_clock::now() + StopWait;
        }
    }
}

// Gives up the workers that have not finished: no further device call from them (the boards may
// soon belong to a later run), then every device is closed so that their blocked transfers
// return. A transfer that returns at once is waited for, briefly: one that never returns stays in
// the library and is all the worker does.
void giveUp(TIOThread* writer, TIOThread* reader) {
    for (TIOThread* worker : {writer, reader}) {
        if (worker != nullptr) {
            worker->Gate.Close();
        }
    }
    for (uint32_t index = 0; index < DeviceIndexCount; ++index) {
        VESKOR_CloseDevice(index);
    }
    for (TIOThread* worker : {writer, reader}) {
        if (worker != nullptr) {
            worker->Gate.WaitEmpty(GiveUpWaitMs);
        }
    }
}

// A worker hangs in its transfer. The run cannot go on: the operator must unplug, every device is
// closed so that blocked transfers return, and a worker that has not finished is handed to the
// platform's keeper instead of being freed, because freeing it would wait for a thread that may
// never end and its buffers must outlive its transfer.
// The evidence of a lock-up of one worker: the failure of the worker that finished explains the
// other's wait. Without one, the stream lost words between the boards, and which board lost them
// cannot be told: nothing is held against either.
void noteLockUp(PhaseEnd& phase, const TIOThread& finished, uint32_t finishedIndex) {
    if (finished.ErrorCode != 0) {
        phase.Errors.push_back({"DIO_StreamFrame", finishedIndex, finished.ErrorCode});
    }
}

void lockUp(int finished, const StreamTest& test, int32_t TestLine, SequenceContext& run,
            TThreadPtr<TWriteThread> writer, TThreadPtr<TReadThread> reader, PhaseEnd& phase) {
    phase.Fast->LockedUp = finished == 0 ? "both" : finished == 1 ? "read" : "write";
    if (finished == 0) {
        LogLine("Both DIO threads locked up.");
        // Both are asked to stop, so that a reader whose transfer returns later does not read on
        // into a run that is over.
        writer->Terminate();
        reader->Terminate();
    } else if (finished == 1) {
        LogLine("DIO read thread locked up on " + BoardName(test.ReaderIndex) + ".");
        reader->Terminate();
        noteLockUp(phase, *writer, test.WriterIndex);
        writer.reset();
    } else {
        LogLine("DIO write thread locked up on " + BoardName(test.WriterIndex) + ".");
        writer->Terminate();
        noteLockUp(phase, *reader, test.ReaderIndex);
        reader.reset();
    }
    LogLine("");
    LogLine("PLEASE UNPLUG. The test can't continue.");
    LogLine("");
    LogLine(
        "If this happens too many times, you'll also need to close and rerun this test, or it'll "
        "crash/lock up/etc.");
    MarkLine(TestLine, true);
    MarkLine(run.PhaseLine, true);
    run.Result = SequenceResult::Failed;
    giveUp(writer.get(), reader.get());
    if (writer) {
        AbandonThread(std::move(writer));
    }
    if (reader) {
        AbandonThread(std::move(reader));
    }
}

}  // namespace

void FillTestPattern(StreamBuffers& buffers, uint32_t writerIndex, uint32_t readerIndex) {
    auto& words = buffers.WriteBuffer;
    words[0] = static_cast<uint16_t>((writerIndex << 4) | readerIndex);
    words[1] = static_cast<uint16_t>((static_cast<uint32_t>(words[0]) << 4) | 1u);
    for (size_t i = 2; i < StreamBuffers::Words; ++i) {
        words[i] = static_cast<uint16_t>(words[1] * i);
    }
}

bool PairCanRunTest(int32_t n) {
    return CanTakePart(UutCanWrite.load(std::memory_order_relaxed),
                       UutCanRead.load(std::memory_order_relaxed), n);
}

void RunStreamTest(int32_t n, SequenceContext& run, const std::shared_ptr<StreamBuffers>& buffers) {
    const auto began = std::chrono::steady_clock::now();
    TakeDeviceErrors();
    EventsOf(run).PhaseStarted({PhaseKind::FastTest, n});
    PhaseEnd phase;
    phase.Kind = PhaseKind::FastTest;
    phase.Test = n;
    // Told once, however the test ends.
    const auto tell = [&](PhaseVerdict verdict) {
        phase.Verdict = verdict;
        phase.Duration = std::chrono::steady_clock::now() - began;
        auto errors = TakeDeviceErrors();
        phase.Errors.insert(phase.Errors.begin(), errors.begin(), errors.end());
        EventsOf(run).PhaseEnded(phase);
    };
    AppendDetail("\r\n-------- Test " + std::to_string(n) + " --------");
    StreamTest& test = TestPlan.at(static_cast<size_t>(n));
    UpdateTestClocks(n, static_cast<uint32_t>(run.Plan.ClockStep));

    const bool refWrites = test.WriterIndex == RefIndex.load(std::memory_order_relaxed);
    const bool able = refWrites ? UutCanRead.load(std::memory_order_relaxed)
                                : UutCanWrite.load(std::memory_order_relaxed);
    if (!able) {
        tell(PhaseVerdict::Skipped);
        return;
    }

    const int32_t TestLine = LogLine("\r\n" + TestDescription(n, refWrites));
    bool TestFailed = false;

    // Nothing before the transfer skips it: the workers show what the boards do anyway.
    TestFailed |= OpenStream(test.WriterIndex, false);
    TestFailed |= OpenStream(test.ReaderIndex, true);
    TestFailed |= setClocks(test.WriterIndex, 0.0, clockHz(test.WriterClockMHz));
    TestFailed |= setClocks(test.ReaderIndex, clockHz(test.ReaderClockMHz), 0.0);
    TestFailed |= configureBoards(1);
    FillTestPattern(*buffers, test.WriterIndex, test.ReaderIndex);

    auto writer = MakeThread<TWriteThread>();
    writer->DeviceIndex = test.WriterIndex;
    writer->Buffers = buffers;
    writer->Generation = LogGeneration();
    auto reader = MakeThread<TReadThread>();
    reader->DeviceIndex = test.ReaderIndex;
    reader->Buffers = buffers;
    reader->Generation = writer->Generation;
    // The reader waits first, so the start of the stream is not lost.
    reader->Start();
    Sleep(1);
    writer->Start();
    watch(*writer, *reader);

    TestFailed |= configureBoards(0xFF);
    // The workers' last lines reach the logs before the verdict.
    ProcessMessages();

    // Asked again, the writer first: a worker may have finished since the loop gave up.
    int finished = ThreadFinished(*writer) ? 1 : 0;
    finished += ThreadFinished(*reader) ? 2 : 0;
    phase.Fast = FastEvidence{};
    phase.Fast->WriterIndex = test.WriterIndex;
    phase.Fast->ReaderIndex = test.ReaderIndex;
    phase.Fast->ClockMHz = test.WriterClockMHz != 0 ? test.WriterClockMHz : test.ReaderClockMHz;
    if (finished != 3 && RunStopRequested()) {
        // Stopped, not locked up: the workers still busy are given up without the lock-up's
        // lines, and the run ends as interrupted.
        giveUp(finished & 1 ? nullptr : writer.get(), finished & 2 ? nullptr : reader.get());
        if (!(finished & 1)) {
            AbandonThread(std::move(writer));
        }
        if (!(finished & 2)) {
            AbandonThread(std::move(reader));
        }
        run.Result = SequenceResult::Failed;
        tell(PhaseVerdict::Fail);
        return;
    }
    if (finished != 3) {
        lockUp(finished, test, TestLine, run, std::move(writer), std::move(reader), phase);
        tell(PhaseVerdict::Fail);
        return;
    }
    TestFailed |= writer->Failed || reader->Failed;
    FastEvidence& evidence = *phase.Fast;
    evidence.WriterFailed = writer->Failed;
    evidence.ReaderFailed = reader->Failed;
    evidence.BytesWritten = writer->BytesMoved;
    evidence.BytesRead = reader->BytesMoved;
    evidence.MismatchWords = reader->MismatchWords;
    evidence.Complex = static_cast<uint16_t>(reader->HighMask & reader->LowMask);
    evidence.StuckHigh = static_cast<uint16_t>(reader->HighMask & ~evidence.Complex);
    evidence.StuckLow = static_cast<uint16_t>(reader->LowMask & ~evidence.Complex);
    if (writer->ErrorCode != 0) {
        phase.Errors.push_back({"DIO_StreamFrame", test.WriterIndex, writer->ErrorCode});
    }
    if (reader->ErrorCode != 0) {
        phase.Errors.push_back({"DIO_StreamFrame", test.ReaderIndex, reader->ErrorCode});
    }
    writer.reset();
    reader.reset();
    MarkLine(TestLine, TestFailed);
    if (TestFailed) {
        run.PhaseFailed = true;
    }
    tell(TestFailed ? PhaseVerdict::Fail : PhaseVerdict::Pass);
}
