// The FIFO size check on the bench: the stall point of real pairs, the warning with its numbers,
// the device calls it makes, and a check that still ends when its stream cannot be drained.
#include <QLocale>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "bench_fixture.h"
#include "device/boards.h"
#include "device/wrappers.h"
#include "engine/fifo_check.h"
#include "log/logs.h"
#include "platform/clock.h"

namespace {

using Lines = std::vector<std::string>;

// A reference board at index 0 and a board under test at index 1, with `extra` scenario keys.
std::string Pair(const std::string& refPid, const std::string& uutPid,
                 const std::string& extra = "") {
    return R"({"boards": [{"index": 0, "pid": ")" + refPid + R"(", "reference": true},)" +
           R"({"index": 1, "pid": ")" + uutPid + R"("}])" + extra + "}";
}

std::string WithFaults(const std::string& refPid, const std::string& faults) {
    return Pair(refPid, "0x800F", R"(, "faults": [)" + faults + "]");
}

Lines Warning(const std::string& refKb, const std::string& allowanceKb,
              const std::string& measuredKb, const std::string& expectedKb) {
    return {"Warning:",
            "FIFO size mismatch detected!",
            "Reference board FIFO: " + refKb + "kB",
            "Bytes assumed held in other EP buffers: " + allowanceKb + "kB",
            "Board under test FIFO: " + measuredKb + "kB measured, expected " + expectedKb +
                "kB from PID.",
            "Board under test may need to be re-Skelvanered!"};
}

Lines Join(Lines first, const Lines& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& tested) {
    return tested.param.name;
}

// Every call of the check but the frames, which its threads interleave.
Lines CallsButFrames() {
    Lines calls;
    for (auto& line : Trace()) {
        if (line.rfind("DIO_StreamFrame", 0) != 0) {
            calls.push_back(line);
        }
    }
    return calls;
}

// How the writer's frames went: `accepted` frames, then one that returned `lastCode`, if any;
// then, when the sizes did not add up, `alone` frames of the writer measured on its own.
struct WriterFrames {
    int accepted;
    uint32_t lastCode = 0;
    int alone = 0;
};

class FifoCheckTest : public StationTest {
  protected:
    void TearDown() override {
        QLocale::setDefault(savedLocale_);
        StationTest::TearDown();
    }

    // Runs the check on a fresh bench, with reader and writer picked as a run picks them, and
    // tells whether the writer's frames went as `frames` says: the pair's worth of frames, then
    // the one the drain or a close released. The result log then holds the run's lines, queued
    // ones included. The check must reach the real stall in every run, however busy the machine:
    // a writer that is merely slow to be scheduled is never a full pair.
    ::testing::AssertionResult CheckUntilStalled(const std::string& scenario, WriterFrames frames,
                                                 double clockSpeed = 1.0) {
        form.reset();  // the old window's end would detach the logs from the new one
        Start(scenario);
        SetClockSpeed(clockSpeed);
        const bool uutWrites = UutCanWrite.load();
        reader = uutWrites ? RefIndex.load() : UutIndex.load();
        writer = uutWrites ? UutIndex.load() : RefIndex.load();
        ClearResultLog();    // of the plan that the first poll listed
        TakeDeviceErrors();  // only the check's own failures are looked at
        CheckFifoSizes(reader, writer);
        Pump();
        const std::string frame = "DIO_StreamFrame(" + std::to_string(writer) + ", 256) = ";
        Lines expected(static_cast<size_t>(frames.accepted), frame + "0");
        if (frames.lastCode != 0) {
            expected.push_back(frame + std::to_string(frames.lastCode));
        }
        expected.insert(expected.end(), static_cast<size_t>(frames.alone), frame + "0");
        const Lines seen = TraceOf("DIO_StreamFrame(" + std::to_string(writer) + ",");
        if (seen == expected) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "expected " << frames.accepted << " accepted writer frames, saw " << seen.size()
               << (seen.empty() ? "" : ", ending in " + seen.back());
    }

    uint32_t reader = 0;
    uint32_t writer = 0;

  private:
    QLocale savedLocale_;
};

struct MatchCase {
    const char* name;
    std::string scenario;
    // The pair's capacity in frames, plus the frame released by the drain.
    int accepted;
    Lines calls;
    // The station's clock against the wall clock: the boards run in real time whatever it says.
    double clockSpeed = 1.0;
};

// The calls of a check in which the reference board writes to a board under test at index 1.
const Lines ReferenceWritesCalls = {"DIO_StreamSetClocks(0, 2000000.0, 2000000.0) = 0",
                                    "DIO_StreamSetClocks(1, 0.0, 0.0) = 0",
                                    "DIO_ConfigureEx(0, 0x8, 0xFFFFFFFF, 0xFF) = 0",
                                    "DIO_ConfigureEx(1, 0x4, 0xFFFFFFFF, 0xFF) = 0",
                                    "DIO_StreamOpen(1, read) = 0",
                                    "DIO_StreamClose(1) = 0",
                                    "DIO_StreamOpen(0, write) = 0",
                                    "DIO_ConfigureEx(0, 0x8, 0xFFFFFFFF, 0x0) = 0",
                                    "DIO_ConfigureEx(1, 0x4, 0xFFFFFFFF, 0x0) = 0",
                                    "DIO_StreamOpen(1, read) = 0",
                                    "DIO_StreamClose(1) = 0",
                                    "DIO_StreamClose(0) = 0",
                                    "QueryDeviceInfo(0) = 0",
                                    "QueryDeviceInfo(1) = 0"};

const MatchCase MatchCases[] = {
    // 128 KiB + 8 KiB + 3.5 KiB: the pair stalls after 279 frames.
    {"ReferenceWritesWhenUutCannotSend", "uut-800D", 279 + 1, ReferenceWritesCalls},
    // 8 KiB + 8 KiB + 3.5 KiB: 39 frames.
    {"UutWritesWithTwoSmallFifos",
     Pair("0x800F", "0x800F"),
     39 + 1,
     {"DIO_StreamSetClocks(1, 2000000.0, 2000000.0) = 0", "DIO_StreamSetClocks(0, 0.0, 0.0) = 0",
      "DIO_ConfigureEx(0, 0x8, 0xFFFFFFFF, 0xFF) = 0",
      "DIO_ConfigureEx(1, 0x4, 0xFFFFFFFF, 0xFF) = 0", "DIO_StreamOpen(0, read) = 0",
      "DIO_StreamClose(0) = 0", "DIO_StreamOpen(1, write) = 0",
      "DIO_ConfigureEx(0, 0x8, 0xFFFFFFFF, 0x0) = 0",
      "DIO_ConfigureEx(1, 0x4, 0xFFFFFFFF, 0x0) = 0", "DIO_StreamOpen(0, read) = 0",
      "DIO_StreamClose(0) = 0", "DIO_StreamClose(1) = 0", "QueryDeviceInfo(0) = 0",
      "QueryDeviceInfo(1) = 0"}},
    // The first pair on a station clock a thousand times faster, as `tarnwick-run --time-scale
    // 1000` runs it: the check's limits must not shrink below the time the stream takes.
    {"OnAClockAThousandTimesFaster", "uut-800D", 279 + 1, ReferenceWritesCalls, 1000},
};

class FifoMatchTest : public FifoCheckTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(FifoMatchTest, MatchesAtTheStallOfTheRealPair) {
    ASSERT_TRUE(
        CheckUntilStalled(GetParam().scenario, {GetParam().accepted}, GetParam().clockSpeed));
    EXPECT_EQ(ResultLines(), Lines({"Checking FIFO sizes...", "FIFO sizes match."}));
    EXPECT_EQ(CallsButFrames(), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(Pairs, FifoMatchTest, ::testing::ValuesIn(MatchCases),
                         CaseName<MatchCase>);

struct SlowCase {
    const char* name;
    std::string scenario;
    int accepted;
    double clockSpeed;
};

// Boards that take 20 ms for every frame call. The drain reads through the REFERENCE board when
// the board under test writes; on a clock a hundred times faster the check's margins shrink to
// nothing, so only waits that follow the boards' own pace keep it from giving up on them.
const SlowCase SlowCases[] = {
    {"ReferenceReadsSlowly",
     Pair("0x800F", "0x800F", R"(, "faults": [{"board": 0, "delay_ms": 20}])"), 39 + 1, 100},
    {"UutWritesSlowly", Pair("0x800F", "0x800F", R"(, "faults": [{"board": 1, "delay_ms": 20}])"),
     39 + 1, 100},
    {"BothSlow",
     Pair("0x800F", "0x800F",
          R"(, "faults": [{"board": 0, "delay_ms": 20}, {"board": 1, "delay_ms": 20}])"),
     39 + 1, 100},
    // 279 reads at 20 ms: 5.6 s of real time, beyond the check's fixed margin.
    {"LargeReferenceReadsSlowly",
     Pair("0x800C", "0x800F", R"(, "faults": [{"board": 0, "delay_ms": 20}])"), 279 + 1, 1},
};

class FifoSlowTest : public FifoCheckTest, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(FifoSlowTest, MeasuresASlowPairLikeAnyOther) {
    ASSERT_TRUE(
        CheckUntilStalled(GetParam().scenario, {GetParam().accepted}, GetParam().clockSpeed));
    EXPECT_EQ(ResultLines(), Lines({"Checking FIFO sizes...", "FIFO sizes match."}));
    EXPECT_EQ(TraceOf("VESKOR_CloseDevice"), Lines{});
    EXPECT_TRUE(TakeDeviceErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(Pace, FifoSlowTest, ::testing::ValuesIn(SlowCases), CaseName<SlowCase>);

struct MismatchCase {
    const char* name;
    std::string scenario;
    WriterFrames frames;
    QLocale::Language language;
    Lines warning;
};

const Lines ReferenceQueryFailed = {"Error 31 reading the product code of REFERENCE board."};

// The board under test writes. When the sizes do not add up it writes once more alone, which
// tells its FIFO from the REFERENCE board's.
const MismatchCase MismatchCases[] = {
    {"SmallUutFifo",
     WithFaults("0x800C", R"({"board": 1, "fifo_bytes": 4096})"),
     {271 + 1, 0, 15 + 1},
     QLocale::English,
     Warning("128", "3.5", "4", "8")},
    {"HalfKilobyteMore",
     WithFaults("0x800C", R"({"board": 1, "fifo_bytes": 8704})"),
     {280 + 1, 0, 24 + 1},
     QLocale::English,
     Warning("128", "3.5", "8.5", "8")},
    {"DecimalCommaOfTheUser",
     WithFaults("0x800C", R"({"board": 1, "fifo_bytes": 8704})"),
     {280 + 1, 0, 24 + 1},
     QLocale::German,
     Warning("128", "3,5", "8,5", "8")},
    // The REFERENCE board is held to its product code, and the board under test is not blamed.
    {"SmallReferenceFifo",
     WithFaults("0x800C", R"({"board": 0, "fifo_bytes": 8192})"),
     {39 + 1, 0, 23 + 1},
     QLocale::English,
     {"Warning:", "The REFERENCE board's FIFO measured 8kB; its product code must have 128kB."}},
    {"LargeReferenceFifo",
     WithFaults("0x800C", R"({"board": 0, "fifo_bytes": 262144})"),
     {535 + 1, 0, 23 + 1},
     QLocale::English,
     {"Warning:", "The REFERENCE board's FIFO measured 256kB; its product code must have 128kB."}},
    // A reference board that does not answer its query is taken for a small-FIFO board, so the
    // rest of its 128 KiB shows up as the board under test's; its failed query says why.
    {"ReferenceQueryFails",
     WithFaults("0x800C", R"({"board": 0, "pid_query_fails": true})"),
     {279 + 1},
     QLocale::English,
     Join(ReferenceQueryFailed, Warning("8", "3.5", "128", "8"))},
};

class FifoMismatchTest : public FifoCheckTest,
                         public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(FifoMismatchTest, WarnsWithTheMeasuredSize) {
    QLocale::setDefault(QLocale(GetParam().language));
    ASSERT_TRUE(CheckUntilStalled(GetParam().scenario, GetParam().frames));
    EXPECT_EQ(ResultLines(), Join({"Checking FIFO sizes..."}, GetParam().warning));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FifoMismatchTest, ::testing::ValuesIn(MismatchCases),
                         CaseName<MismatchCase>);

struct StuckCase {
    const char* name;
    std::string faults;
    WriterFrames frames;
    // The whole result log once the writer's queued line has been handled.
    Lines lines;
    // The boards the check closed to release its calls.
    Lines closes;
    // The failed calls noted for the run's evidence: call, board, code.
    Lines errors;
};

const std::string CouldNotDrain = "FIFO check could not drain the stream; both boards were closed.";

// Two boards with 8 KiB FIFOs; the board under test writes.
const StuckCase StuckCases[] = {
    // Nothing was sent, so the drain's read waits for words that never come.
    {"WriterFailsOnItsFirstFrame",
     R"({"board": 1, "call": "DIO_StreamFrame", "code": 31, "nth": 1})",
     {0, 31},
     Join(Join({"Checking FIFO sizes...", CouldNotDrain}, Warning("8", "3.5", "-11.5", "8")),
          {"Error 31 writing frame to board under test."}),
     {"VESKOR_CloseDevice(0) = 0", "VESKOR_CloseDevice(1) = 0"},
     {"DIO_StreamFrame 1 31"}},
    // The stall is measured, but no drain read returns; closing the boards also releases the
    // writer's pending frame, whose 995 is the close's doing: the reading board is to blame.
    {"ReaderHangs",
     R"({"board": 0, "hang": "read"})",
     {39, 995},
     {"Checking FIFO sizes...", CouldNotDrain, "FIFO sizes match.",
      "Error 995 writing frame to board under test."},
     {"VESKOR_CloseDevice(0) = 0", "VESKOR_CloseDevice(1) = 0"},
     {"DIO_StreamFrame 0 1460"}},
    // The first frame never returns, so nothing is counted; the drain's one read gets that
    // frame's words, and closing the writer's stream releases it.
    {"WriterHangs",
     R"({"board": 1, "hang": "write"})",
     {0, 995},
     Join(Join({"Checking FIFO sizes..."}, Warning("8", "3.5", "-11.5", "8")),
          {"Error 995 writing frame to board under test."}),
     {},
     {"DIO_StreamFrame 1 1460"}},
    // A drain read that fails is the reading board's failure, though the stream drains.
    {"DrainReadFails",
     R"({"board": 0, "call": "DIO_StreamFrame", "code": 31, "nth": 1})",
     {39 + 1},
     {"Checking FIFO sizes...", "Error 31 reading frame from REFERENCE board.",
      "FIFO sizes match."},
     {},
     {"DIO_StreamFrame 0 31"}},
};

class FifoStuckTest : public FifoCheckTest, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(FifoStuckTest, EndsWithItsReport) {
    QLocale::setDefault(QLocale(QLocale::English));
    // The check's bounds pass a hundred times faster; the stream itself still takes real time.
    ASSERT_TRUE(CheckUntilStalled(WithFaults("0x800F", GetParam().faults), GetParam().frames, 100));
    EXPECT_EQ(ResultLines(), GetParam().lines);
    EXPECT_EQ(TraceOf("VESKOR_CloseDevice"), GetParam().closes);
    Lines errors;
    for (const DeviceError& error : TakeDeviceErrors()) {
        errors.push_back(error.Call + " " + std::to_string(error.Board) + " " +
                         std::to_string(error.Code));
    }
    EXPECT_EQ(errors, GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(Faults, FifoStuckTest, ::testing::ValuesIn(StuckCases),
                         CaseName<StuckCase>);

}  // namespace
