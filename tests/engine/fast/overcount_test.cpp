// A device library that reports more bytes for a read than it was asked for. The bench keeps to
// the library's contract, so this program puts a thin stand-in for DIO_StreamFrame in front of it
// that passes every call on and, when armed, misreports one count.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>

#include "device/veskor.h"
#include "fast_fixture.h"

namespace {

// The byte count to report for the next successful read on the reference board; 0: none. Set by
// the test on the window thread, taken (and cleared) by the reader's thread.
std::atomic<uint32_t> MisreportedBytes{0};

}  // namespace

extern "C" VESKOR_API uint32_t VESKOR_CALL DIO_StreamFrame(uint32_t deviceIndex, uint32_t words,
                                                           uint16_t* buffer,
                                                           uint32_t* bytesTransferred) {
    using Frame = uint32_t (*)(uint32_t, uint32_t, uint16_t*, uint32_t*);
    static const auto library = reinterpret_cast<Frame>(dlsym(RTLD_NEXT, "DIO_StreamFrame"));
    const uint32_t code = library(deviceIndex, words, buffer, bytesTransferred);
    if (code == 0 && deviceIndex == RefSlot) {
        if (const uint32_t bytes = MisreportedBytes.exchange(0); bytes != 0) {
            *bytesTransferred = bytes;
        }
    }
    return code;
}

namespace {

class OvercountTest : public FastTest, public ::testing::WithParamInterface<uint32_t> {
  protected:
    void TearDown() override {
        MisreportedBytes = 0;
        FastTest::TearDown();
    }
};

// The frame fails like a read error: its words cannot be trusted, and the next transfer must not
// start outside the frame.
TEST_P(OvercountTest, FailsTheFrameAndKeepsTheNextTransferInItsFrame) {
    const uint32_t bytes = GetParam();
    StartFast(PairWith({SteadyReads(RefSlot)}));
    MisreportedBytes = bytes;
    RunTest(0);

    const Lines log = ResultLines();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[VerdictRow], "FAIL");
    const Posted posted = SplitPosted(Slice(log, DescriptionRow + 1));
    const std::vector<Lines> frames = ByFrame(posted.reader);
    ASSERT_EQ(frames.size(), 4u);
    const std::string count = std::to_string(bytes);
    ExpectLines(frames[0],
                {"  for iReadFrame := 0 to 3 do begin: loop= 0",
                 "    StreamFrame read " + count + " from REFERENCE board",
                 "  Error: read " + count + " bytes from REFERENCE board when 2048 were asked."},
                "frame 0");
    for (int frame = 1; frame < 4; ++frame) {
        ExpectLines(frames[static_cast<size_t>(frame)], WholeFrame(frame, "REFERENCE board"),
                    "frame " + std::to_string(frame));
    }
    const std::string asked = "DIO_StreamFrame(0, 1024) = 0";
    ExpectLines(TraceOf("DIO_StreamFrame(0,"), {asked, asked, asked, asked}, "reader's transfers");
    EXPECT_EQ(TestDetail().size(), 2 + 3 * FrameDump("").size()) << "frame 0 was dumped";
    EXPECT_TRUE(run.PhaseFailed);
}

INSTANTIATE_TEST_SUITE_P(Counts, OvercountTest, ::testing::Values(2050u, 0xFFFFFFFFu),
                         [](const auto& tested) {
                             return tested.param == 2050u ? "OneWordTooMany" : "AllBitsSet";
                         });

}  // namespace
