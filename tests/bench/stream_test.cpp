/*
 * Checks the streaming side of the bench: words written on one board must arrive on the other in
 * order, at the pace of a clock, through buffers of limited size. Most tests load a scenario, add
 * faults if needed, open a write stream and a read stream with openPair, send a pattern and
 * compare what is read. Faults have to be in place before the words move, because they act on
 * words in transit. Counters show where words wait, which lets the stall tests measure the buffers
 * without reading. The final table checks the codes returned for calls that must be refused.
 */
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "bench_test_support.h"

namespace bench_test {
namespace {

// The same speed as the highest step in the StreamAtClock cases, for tests where the pace itself
// is not the subject.
constexpr double kFastHz = 40 * kClockStepHz;

// The station's test pattern: a word per index that shows misplaced, lost or doubled words.
std::vector<uint16_t> pattern(uint32_t words, uint16_t seed) {
    std::vector<uint16_t> out(words);
    for (uint32_t i = 0; i < words; ++i) {
        // The product is cut to 16 bits, so with seed 0x0101 word 26 is 0x1A1A. The added i >> 16
        // shifts the values by one after each 65536 words; otherwise the pattern would repeat
        // exactly there and a slip by that distance would go unseen.
        out[i] = static_cast<uint16_t>(seed * i + (i >> 16));
    }
    return out;
}

// Opens a write stream on `writer` and a read stream on `reader`; the clock comes from the
// writer's write clock or the reader's read clock.
void openPair(uint32_t writer, uint32_t reader, double hz, bool writerClocks = true) {
    // An ASSERT here leaves only this helper, so the calling test goes on after a failure.
    ASSERT_EQ(DIO_StreamOpen(writer, VESKOR_STREAM_WRITE), 0u);
    ASSERT_EQ(DIO_StreamOpen(reader, VESKOR_STREAM_READ), 0u);
    // setClocks takes the read clock first and the write clock second. One side gets the rate and
    // the other gets zeros, so the pair has a single clock source; with hz at 0.0 neither board
    // has one and nothing moves.
    ASSERT_EQ(setClocks(writer, 0.0, writerClocks ? hz : 0.0), 0u);
    ASSERT_EQ(setClocks(reader, writerClocks ? 0.0 : hz, 0.0), 0u);
}

// Takes its own copy of the words, because the transfer call wants a pointer to data that is not
// const. The byte count is compared with two bytes a word only when the call succeeds; on failure
// just the code matters, and the caller checks it.
uint32_t writeWords(uint32_t index, std::vector<uint16_t> words) {
    uint32_t bytes = 0;
    const uint32_t code =
        DIO_StreamFrame(index, static_cast<uint32_t>(words.size()), words.data(), &bytes);
    EXPECT_EQ(bytes, code == 0 ? 2 * words.size() : bytes);
    return code;
}

// The rate is given in steps of kClockStepHz. The flag chooses whether the writer or the reader
// supplies the clock.
struct ClockCase {
    int step;
    uint32_t writer;
    bool writerClocks;
};

class StreamAtClock : public testing::TestWithParam<ClockCase> {};

TEST_P(StreamAtClock, FrameOf4096WordsArrivesWholeAndInOrder) {
    const ClockCase& c = GetParam();
    loadPreset("default");
    // Gives the other board of the pair, which works because the two boards sit in slots 0 and 1.
    const uint32_t reader = 1 - c.writer;
    openPair(c.writer, reader, c.step * kClockStepHz, c.writerClocks);
    const std::vector<uint16_t> sent = pattern(4096, 0x0101);
    // The writer has its own thread so that sending and receiving overlap, and a write that has to
    // wait for room is relieved by the reads below.
    std::thread writer([&] { EXPECT_EQ(writeWords(c.writer, sent), 0u); });
    std::vector<uint16_t> got;
    // Four reads of 1024 words make up the 4096 sent, so a single write is also shown to survive
    // being read in pieces.
    for (int frame = 0; frame < 4; ++frame) {
        const std::vector<uint16_t> part = readWords(reader, 1024);
        got.insert(got.end(), part.begin(), part.end());
    }
    // Joined before the counters are compared, so the write call has returned by then.
    writer.join();
    EXPECT_EQ(got, sent);
    EXPECT_EQ(counters(c.writer).wordsSent, 4096u);
    EXPECT_EQ(counters(reader).wordsReceived, 4096u);
}

INSTANTIATE_TEST_SUITE_P(Steps, StreamAtClock,
                         testing::Values(ClockCase{1, kUut, true}, ClockCase{1, kRef, false},
                                         ClockCase{2, kRef, true}, ClockCase{10, kUut, false},
                                         ClockCase{20, kUut, true}, ClockCase{39, kRef, true},
                                         ClockCase{40, kUut, true}, ClockCase{40, kRef, false}),
                         [](const auto& param) {
                             return "Step" + std::to_string(param.param.step) +
                                    (param.param.writer == kUut ? "_UutWrites" : "_RefWrites") +
                                    (param.param.writerClocks ? "_WriterClock" : "_ReaderClock");
                         });

// 4096 words are 8192 bytes, and without a clock all of them must be waiting on the writer's side.
// The clock is then supplied by the reader, which shows that words queued earlier start to move as
// soon as either end provides one.
TEST(StreamTest, NothingMovesWithoutAClockUntilOneIsSet) {
    loadPreset("default");
    openPair(kUut, kRef, 0.0);
    const std::vector<uint16_t> sent = pattern(4096, 3);
    ASSERT_EQ(writeWords(kUut, sent), 0u);  // fits in the endpoint buffers and the FIFO
    EXPECT_EQ(counters(kUut).wordsSent, 0u);
    EXPECT_EQ(counters(kUut).fifoFillBytes + counters(kUut).endpointFillBytes, 8192u);
    EXPECT_EQ(counters(kRef).fifoFillBytes, 0u);
    ASSERT_EQ(setClocks(kRef, kClockStepHz, 0.0), 0u);
    EXPECT_EQ(readWords(kRef, 4096), sent);
}

// The expected total is the writer's FIFO, the reader's FIFO and the 3584 bytes of the writer's
// endpoint.
struct StallCase {
    const char* name;
    const char* scenario;
    uint32_t writer;
    uint32_t expectedBytes;  // F1 + F2 + 3584
};

// For two 8K boards the sum is 8192 + 8192 + 3584 = 19968 bytes, or 39 frames of 512. Each total
// here has to be a multiple of 512, because the test compares it with a count of whole frames. The
// last case sets one size on the board and the other through a fault, giving 24064 bytes or 47
// frames.
const StallCase kStallCases[] = {
    {"Fifo8KTo8K",
     R"({"boards": [{"index": 0, "pid": "0x800F", "reference": true}, {"index": 1, "pid": "0x800D"}]})",
     kRef, 8192 + 8192 + 3584},
    {"Fifo8KTo128K",
     R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}, {"index": 1, "pid": "0x800F"}]})",
     kUut, 8192 + 131072 + 3584},
    {"Fifo128KTo8K",
     R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}, {"index": 1, "pid": "0x800F"}]})",
     kRef, 131072 + 8192 + 3584},
    {"FifoBytesOverride",
     R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true, "fifo_bytes": 16384},
                    {"index": 1, "pid": "0x800F"}],
         "faults": [{"board": 1, "fifo_bytes": 4096}]})",
     kUut, 4096 + 16384 + 3584},
};

class WriterStall : public testing::TestWithParam<StallCase> {};

// The writer sends 512-byte frames to a board in capture mode that nobody reads, the way the
// station measures FIFO sizes; it must stall with exactly both FIFOs and the endpoint full.
TEST_P(WriterStall, AfterBothFifosAndTheEndpointAreFull) {
    const StallCase& c = GetParam();
    loadJson(c.scenario);
    const uint32_t writer = c.writer;
    const uint32_t reader = 1 - writer;
    // Opened and closed once before the writer starts, so the reader is already in capture mode
    // when the pair is opened.
    ASSERT_EQ(DIO_StreamOpen(reader, VESKOR_STREAM_READ), 0u);
    ASSERT_EQ(DIO_StreamClose(reader), 0u);  // capture mode stays after the close
    openPair(writer, reader, kFastHz);
    // Closed again so that nothing takes words out of the reader's FIFO while it fills.
    ASSERT_EQ(DIO_StreamClose(reader), 0u);

    // Eight frames more than can be held, so the writer is certain to block: 19968 bytes give 39 +
    // 8 = 47 frames.
    const uint32_t totalFrames = c.expectedBytes / 512 + 8;
    const std::vector<uint16_t> sent = pattern(totalFrames * 256, 0x0203);
    std::atomic<uint32_t> framesWritten{0};
    std::thread thread([&] {
        for (uint32_t f = 0; f < totalFrames; ++f) {
            uint32_t bytes = 0;
            auto* frame = const_cast<uint16_t*>(sent.data() + f * 256);
            ASSERT_EQ(DIO_StreamFrame(writer, 256, frame, &bytes), 0u);
            ASSERT_EQ(bytes, 512u);
            // Counted only after the call has returned, so a frame still blocked is not included.
            framesWritten.fetch_add(1);
        }
    });
    // Adds up the three places where unread words can wait. The counters are read one after the
    // other while the writer runs, so a single sum may be out of date; that is why it is polled.
    const auto held = [&] {
        const VeskorBenchCounters w = counters(writer);
        const VeskorBenchCounters r = counters(reader);
        return w.fifoFillBytes + w.endpointFillBytes + r.fifoFillBytes;
    };
    // The frame that fills the pair has moved all its words before its call returns; wait for the
    // writer to have counted it and to be blocked in the next one.
    ASSERT_TRUE(waitFor([&] {
        // One pending transfer shows that the writer is stuck inside a call, and the frame count
        // shows that all earlier calls have finished. The byte total alone could be reached a
        // moment before the last of them returned.
        return held() == c.expectedBytes && VeskorBench_PendingTransfers(writer) == 1 &&
               framesWritten.load() * 512 == c.expectedBytes;
    })) << held()
        << " bytes held, " << framesWritten.load() << " frames written";
    EXPECT_EQ(framesWritten.load() * 512, c.expectedBytes);
    EXPECT_GE(counters(writer).writerStalls, 1u);
    EXPECT_EQ(counters(writer).endpointFillBytes, 3584u);

    // Opening the stream again must keep the captured words. Reading makes room and lets the
    // blocked writer finish its last eight frames, so it has to come before the join, which would
    // otherwise wait for ever.
    ASSERT_EQ(DIO_StreamOpen(reader, VESKOR_STREAM_READ), 0u);
    EXPECT_EQ(readWords(reader, static_cast<uint32_t>(sent.size())), sent);
    thread.join();
    EXPECT_EQ(framesWritten.load(), totalFrames);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterStall, testing::ValuesIn(kStallCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A read of 1024 words meets only 100, so it returns 200 bytes with success and does not wait for
// the rest. The buffer is filled with 0xDEAD so that a write beyond the last word would show.
TEST(StreamReadTest, ShortPacketReturnsWhatCameWhenTheBusGoesIdle) {
    loadPreset("default");
    openPair(kUut, kRef, kFastHz);
    const std::vector<uint16_t> sent = pattern(100, 5);
    ASSERT_EQ(writeWords(kUut, sent), 0u);
    std::vector<uint16_t> got(1024, 0xDEAD);
    uint32_t bytes = 0;
    ASSERT_EQ(DIO_StreamFrame(kRef, 1024, got.data(), &bytes), 0u);
    ASSERT_EQ(bytes, 200u);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.begin()));
    EXPECT_EQ(got[100], 0xDEAD);  // nothing written past what was moved
}

TEST(StreamReadTest, NeverMoreThanAskedAndTheRestStaysQueued) {
    loadPreset("default");
    openPair(kUut, kRef, kFastHz);
    const std::vector<uint16_t> sent = pattern(1024, 9);
    ASSERT_EQ(writeWords(kUut, sent), 0u);
    // One element longer than the read asks for: the last keeps 0xDEAD unless the transfer
    // overruns. The 724 words left over must then follow from word 300 on.
    std::vector<uint16_t> got(301, 0xDEAD);
    uint32_t bytes = 0;
    ASSERT_EQ(DIO_StreamFrame(kRef, 300, got.data(), &bytes), 0u);
    EXPECT_EQ(bytes, 600u);
    EXPECT_EQ(got[300], 0xDEAD);
    const std::vector<uint16_t> rest = readWords(kRef, 724);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), sent.begin() + 300));
}

// With the cap at 768 words, a request for 1024 returns 1536 bytes. The second read asks for the
// remaining 256 words, below the cap, and gets all 512 bytes, so the cap loses nothing.
TEST(StreamReadTest, ReadChunkWordsCapsEachTransfer) {
    loadPreset("default");
    addFault(R"({"board": 0, "read_chunk_words": 768})");
    openPair(kUut, kRef, kFastHz);
    const std::vector<uint16_t> sent = pattern(1024, 11);
    ASSERT_EQ(writeWords(kUut, sent), 0u);
    std::vector<uint16_t> got(1024);
    uint32_t bytes = 0;
    ASSERT_EQ(DIO_StreamFrame(kRef, 1024, got.data(), &bytes), 0u);
    EXPECT_EQ(bytes, 1536u);
    ASSERT_EQ(DIO_StreamFrame(kRef, 256, got.data() + 768, &bytes), 0u);
    EXPECT_EQ(bytes, 512u);
    EXPECT_EQ(got, sent);
}

TEST(StreamFaultTest, LineFaultsAndCorruptWordShowInTheReceivedWords) {
    loadPreset("default");
    addFault(R"({"board": 0, "stuck_high": "0x00000008"})");
    addFault(R"({"board": 0, "stuck_low": "0x00008000"})");
    addFault(R"({"board": 0, "corrupt_word": 26, "value": "0x1A1B"})");
    openPair(kUut, kRef, kFastHz);
    const std::vector<uint16_t> sent = pattern(1024, 0x0101);
    ASSERT_EQ(writeWords(kUut, sent), 0u);
    const std::vector<uint16_t> got = readWords(kRef, 1024);
    for (size_t i = 0; i < got.size(); ++i) {
        // Bit 3 is forced high and bit 15 low: word 128 is sent as 0x8080 and arrives as 0x0088.
        // Word 26 is replaced by 0x1A1B, which already has bit 3 set and bit 15 clear, so the
        // expected value is the same whichever fault is applied first.
        const uint16_t expected =
            i == 26 ? 0x1A1B : static_cast<uint16_t>((sent[i] | 0x0008) & ~0x8000);
        ASSERT_EQ(got[i], expected) << "word " << i;
    }
}

// A dropped word is lost on its way: the words after it move up, and one fewer arrives.
TEST(StreamFaultTest, DroppedWordNeverReachesTheReceiver) {
    loadPreset("default");
    addFault(R"({"board": 0, "drop_word": 26})");
    openPair(kUut, kRef, kFastHz);
    std::vector<uint16_t> sent = pattern(1024, 0x0101);
    ASSERT_EQ(writeWords(kUut, sent), 0u);
    // Taking word 26 out of the copy gives the expected result: 0x1B1B, sent as word 27, arrives
    // in its place. Only 1023 words are asked for, since no more will come.
    sent.erase(sent.begin() + 26);
    EXPECT_EQ(readWords(kRef, 1023), sent);
}

TEST(StreamFaultTest, CableOpenLineReadsThePullUpInTheStream) {
    loadPreset("default");
    addFault(R"({"cable_open": "0x00000001"})");
    openPair(kRef, kUut, kFastHz);
    const std::vector<uint16_t> sent(256, 0x0000);
    ASSERT_EQ(writeWords(kRef, sent), 0u);
    EXPECT_EQ(readWords(kUut, 256), std::vector<uint16_t>(256, 0x0001));
}

// With no clock the 8192 bytes cannot drain to the other board, so a fill of zero afterwards can
// only come from the clear.
TEST(StreamTest, ClearFifoEmptiesFifoAndEndpoint) {
    loadPreset("default");
    openPair(kUut, kRef, 0.0);
    ASSERT_EQ(writeWords(kUut, pattern(4096, 1)), 0u);
    ASSERT_EQ(VESKOR_ClearFIFO(kUut, 0), 0u);
    EXPECT_EQ(counters(kUut).fifoFillBytes + counters(kUut).endpointFillBytes, 0u);
}

// The stream is closed right after the write returns, at the lowest clock step and before anything
// has been read. A close must therefore not discard words that the write has already accepted.
TEST(StreamTest, WriterClosingItsStreamStillDeliversWhatItHandedOver) {
    loadPreset("default");
    openPair(kUut, kRef, kClockStepHz);
    const std::vector<uint16_t> sent = pattern(4096, 0x0101);
    ASSERT_EQ(writeWords(kUut, sent), 0u);
    ASSERT_EQ(DIO_StreamClose(kUut), 0u);
    EXPECT_EQ(readWords(kRef, 4096), sent);
}

// The call is stored as a function, so a case can make several calls and return the code of the
// one that matters. It runs after the preset is loaded.
struct CodeCase {
    const char* name;
    const char* preset;
    std::function<uint32_t()> call;
    uint32_t code;
};

class ResultCode : public testing::TestWithParam<CodeCase> {};

TEST_P(ResultCode, Returned) {
    loadPreset(GetParam().preset);
    EXPECT_EQ(GetParam().call(), GetParam().code);
}

// Kept at namespace scope so that the lambdas in the table can use it without a capture.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The clock cases cover a negative rate, a value that is not a number, one hertz above 50 MHz and
// null pointers, all refused with 87. The two product code cases show that a board lacking a
// direction answers 50 when a stream is opened that way.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultCode,
    testing::Values(
        CodeCase{"IndexAbove31", "default",
                 [] {
                     uint32_t d = 0;
                     return DIO_ReadAll(32, &d);
                 },
                 87},
        CodeCase{"NullData", "default", [] { return DIO_ReadAll(0, nullptr); }, 87},
        CodeCase{"BadDirection", "default", [] { return DIO_StreamOpen(0, 1); }, 87},
        CodeCase{"NegativeClock", "default", [] { return setClocks(0, -1.0, 0.0); }, 87},
        CodeCase{"NaNClock", "default", [] { return setClocks(0, 0.0, kNaN); }, 87},
        CodeCase{"ClockAbove50MHz", "default", [] { return setClocks(0, 50e6 + 1, 0.0); }, 87},
        CodeCase{"NullClock", "default", [] { return DIO_StreamSetClocks(0, nullptr, nullptr); },
                 87},
        CodeCase{"800DCannotSend", "uut-800D",
                 [] { return DIO_StreamOpen(1, VESKOR_STREAM_WRITE); }, 50},
        CodeCase{"800ECannotReceive", "uut-800E",
                 [] { return DIO_StreamOpen(1, VESKOR_STREAM_READ); }, 50},
        CodeCase{"AlreadyOpen", "default",
                 [] {
                     // This first open is there to occupy the board. The second asks for the other
                     // direction and is still refused, so a board has one stream at a time.
                     DIO_StreamOpen(0, VESKOR_STREAM_READ);
                     return DIO_StreamOpen(0, VESKOR_STREAM_WRITE);
                 },
                 170},
        CodeCase{"TransferWithoutStream", "default",
                 [] {
                     // The buffer and the count are valid, which leaves the missing stream as the
                     // only reason for code 6.
                     uint16_t w[4] = {};
                     uint32_t bytes = 0;
                     return DIO_StreamFrame(0, 4, w, &bytes);
                 },
                 6},
        CodeCase{"EmptySlot", "default", [] { return VESKOR_CloseDevice(5); }, 1617}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace bench_test
