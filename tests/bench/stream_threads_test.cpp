#include <atomic>
#include <thread>

#include "bench_test_support.h"

namespace bench_test {
namespace {

constexpr double kFastHz = 40 * kClockStepHz;

// A transfer on its own thread, with the result it returned.
class Transfer {
  public:
    Transfer(uint32_t index, uint32_t words) : buffer_(words, 0x5555) {
        thread_ = std::thread([this, index] {
            uint32_t bytes = 0;
            code_ = DIO_StreamFrame(index, static_cast<uint32_t>(buffer_.size()), buffer_.data(),
                                    &bytes);
            bytes_ = bytes;
            done_.store(true);
        });
    }
    ~Transfer() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool done() const { return done_.load(); }
    uint32_t join() {
        thread_.join();
        return code_;
    }
    uint32_t bytes() const { return bytes_; }

  private:
    std::vector<uint16_t> buffer_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    uint32_t code_ = 0;
    uint32_t bytes_ = 0;
};

struct WakeCase {
    const char* name;
    const char* hang;
    bool unplug;  // else close
    uint32_t code;
};

class HungTransfer : public testing::TestWithParam<WakeCase> {};

// The reference board reads (or the board under test writes) under a hang fault; another thread
// closes or unplugs the board, which must wake the transfer before it returns.
TEST_P(HungTransfer, ReturnsWhenItsBoardIsClosedOrUnplugged) {
    const WakeCase& c = GetParam();
    loadPreset("default");
    const bool hangRead = std::string(c.hang) == "read";
    const uint32_t board = hangRead ? kRef : kUut;
    addFault(std::string(R"({"board": )") + std::to_string(board) + R"(, "hang": ")" + c.hang +
             "\"}");
    ASSERT_EQ(DIO_StreamOpen(kUut, VESKOR_STREAM_WRITE), 0u);
    ASSERT_EQ(DIO_StreamOpen(kRef, VESKOR_STREAM_READ), 0u);
    ASSERT_EQ(setClocks(kUut, 0.0, kFastHz), 0u);

    Transfer transfer(board, 512);
    if (!hangRead) {
        // A hung write still moves its words: they all reach the reader.
        EXPECT_EQ(readWords(kRef, 512), std::vector<uint16_t>(512, 0x5555));
    } else {
        const std::vector<uint16_t> words(512, 0x1234);
        uint32_t bytes = 0;
        ASSERT_EQ(DIO_StreamFrame(kUut, 512, const_cast<uint16_t*>(words.data()), &bytes), 0u);
        ASSERT_TRUE(waitFor([] { return counters(kRef).fifoFillBytes == 1024; }));
    }
    ASSERT_TRUE(waitFor([&] { return VeskorBench_PendingTransfers(board) == 1; }));
    EXPECT_FALSE(transfer.done());

    if (c.unplug) {
        ASSERT_EQ(VeskorBench_Unplug(board), 0);
    } else {
        ASSERT_EQ(VESKOR_CloseDevice(board), 0u);
        EXPECT_EQ(VeskorBench_PendingTransfers(board), 0u);  // woken before the close returned
    }
    EXPECT_EQ(transfer.join(), c.code);
    EXPECT_EQ(transfer.bytes(), hangRead ? 0u : 1024u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HungTransfer,
                         testing::Values(WakeCase{"ReadClosed", "read", false, 995},
                                         WakeCase{"ReadUnplugged", "read", true, 1617},
                                         WakeCase{"WriteClosed", "write", false, 995},
                                         WakeCase{"WriteUnplugged", "write", true, 1617}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(StreamThreadsTest, CloseCancelsAStalledWriterWithTheBytesMovedSoFar) {
    loadPreset("default");
    ASSERT_EQ(DIO_StreamOpen(kUut, VESKOR_STREAM_WRITE), 0u);
    Transfer transfer(kUut, 8192);  // more than the endpoint and FIFO hold, and no clock
    ASSERT_TRUE(waitFor([] {
        return VeskorBench_PendingTransfers(kUut) == 1 &&
               counters(kUut).fifoFillBytes + counters(kUut).endpointFillBytes == 8192 + 3584;
    }));
    ASSERT_EQ(VESKOR_CloseDevice(kUut), 0u);
    EXPECT_EQ(transfer.join(), 995u);
    EXPECT_EQ(transfer.bytes(), 8192u + 3584u);
    const VeskorBenchCounters after = counters(kUut);
    EXPECT_EQ(after.fifoFillBytes + after.endpointFillBytes, 0u);
    uint32_t bytes = 0;
    uint16_t word = 0;
    EXPECT_EQ(DIO_StreamFrame(kUut, 1, &word, &bytes), 6u);  // the stream is closed too
}

TEST(StreamThreadsTest, StalledWriterDoesNotHoldUpCallsOnOtherBoards) {
    loadJson(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                            {"index": 1, "pid": "0x800F"}, {"index": 2, "pid": "0x800F"},
                            {"index": 3, "pid": "0x800F"}],
                 "faults": [{"board": 3, "hang": "read"}]})");
    ASSERT_EQ(DIO_StreamOpen(kUut, VESKOR_STREAM_WRITE), 0u);
    ASSERT_EQ(DIO_StreamOpen(kRef, VESKOR_STREAM_READ), 0u);
    ASSERT_EQ(DIO_StreamOpen(3, VESKOR_STREAM_READ), 0u);
    ASSERT_EQ(setClocks(kRef, kFastHz, 0.0), 0u);
    const uint32_t total = 131072 / 2 + 8192 / 2 + 3584 / 2 + 4096;
    Transfer writer(kUut, total);  // stalls once everything is full
    Transfer hung(3, 16);          // never returns on its own
    ASSERT_TRUE(waitFor([] { return counters(kUut).writerStalls > 0; }));
    ASSERT_TRUE(waitFor([] { return VeskorBench_PendingTransfers(3) == 1; }));

    // With the writer and the hung reader blocked, other boards still answer at once.
    uint32_t seen = 0;
    EXPECT_EQ(configure(2, 0x1, 0x00, 0), 0u);
    EXPECT_EQ(DIO_ReadAll(2, &seen), 0u);
    EXPECT_EQ(seen, 0xFFFFFF00u);
    EXPECT_EQ(readWords(kRef, total).size(), total);
    EXPECT_EQ(writer.join(), 0u);
    EXPECT_EQ(writer.bytes(), 2 * total);
    ASSERT_EQ(VESKOR_CloseDevice(3), 0u);
    EXPECT_EQ(hung.join(), 995u);
}

TEST(StreamThreadsTest, TwoPairsOfThreadsStreamAtTheSameTime) {
    loadPreset("default");
    // Board 1 writes to board 0 while, on the same cable, nothing else interferes; a second
    // writer/reader pair hammers the word functions of both boards meanwhile.
    ASSERT_EQ(DIO_StreamOpen(kUut, VESKOR_STREAM_WRITE), 0u);
    ASSERT_EQ(DIO_StreamOpen(kRef, VESKOR_STREAM_READ), 0u);
    ASSERT_EQ(setClocks(kUut, 0.0, 20 * kClockStepHz), 0u);
    std::vector<uint16_t> sent(32768);
    for (size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<uint16_t>(i * 7);
    }
    std::atomic<bool> stop{false};
    std::thread words([&] {
        while (!stop.load()) {
            uint32_t seen = 0;
            EXPECT_EQ(DIO_ReadAll(kRef, &seen), 0u);
            EXPECT_EQ(configure(kUut, 0x8, 0x0, 0), 0u);
            EXPECT_EQ(GetDevices(), 0x3u);
        }
    });
    std::thread writer([&] {
        for (size_t f = 0; f < sent.size() / 4096; ++f) {
            uint32_t bytes = 0;
            EXPECT_EQ(DIO_StreamFrame(kUut, 4096, sent.data() + f * 4096, &bytes), 0u);
        }
    });
    std::vector<uint16_t> got;
    for (size_t f = 0; f < sent.size() / 1024; ++f) {
        const std::vector<uint16_t> part = readWords(kRef, 1024);
        got.insert(got.end(), part.begin(), part.end());
    }
    writer.join();
    stop.store(true);
    words.join();
    EXPECT_EQ(got, sent);
}

}  // namespace
}  // namespace bench_test
