// The line model of the logs and the queue that brings worker threads' texts to the window.
#include <thread>

#include "app/main_form.h"
#include "bench_fixture.h"
#include "log/logs.h"
#include "log/memo.h"
#include "platform/messages.h"

namespace {

class LogsTest : public StationTest {
  protected:
    void SetUp() override { Start("empty", false); }
};

TEST_F(LogsTest, LinesAndIndexes) {
    EXPECT_EQ(LogLine("Basic Config: "), 0);
    MarkLine(0, false);
    EXPECT_EQ(LogLine(""), 1);
    EXPECT_EQ(LogLine("\r\nTest 3 => Reference board."), 2);
    MarkLine(2, true);
    EXPECT_EQ(LogLine("a\r\nb\r\n"), 4);
    EXPECT_EQ(LogLine("\tMismatch @ 1A: 1A1B <> 1A1A"), 7);
    EXPECT_EQ(ResultLines(), (std::vector<std::string>{"Basic Config: PASS", "", "FAIL",
                                                       "Test 3 => Reference board.", "a", "b", "",
                                                       "\tMismatch @ 1A: 1A1B <> 1A1A"}));
}

TEST_F(LogsTest, MarksAppendEachTime) {
    const int line = LogLine("Fast DIO: ");
    MarkLine(line, true);
    MarkLine(line, false);
    EXPECT_EQ(ResultLines(), std::vector<std::string>{"Fast DIO: FAILPASS"});
}

TEST_F(LogsTest, MarkOnAClearedLogChangesNothing) {
    LogLine("one");
    const int line = LogLine("two: ");
    ClearResultLog();
    MarkLine(line, false);
    MarkLine(-1, false);
    EXPECT_TRUE(ResultLines().empty());
    LogLine("after");
    MarkLine(line, false);
    EXPECT_EQ(ResultLines(), std::vector<std::string>{"after"});
}

TEST_F(LogsTest, PostedTextsWaitForTheWindowThread) {
    PostDetailLine("x\r\ny\r\nz\r\n");
    PostLogLine("posted");
    LogLine("direct");
    EXPECT_EQ(ResultLines(), std::vector<std::string>{"direct"});
    Pump();
    EXPECT_EQ(ResultLines(), (std::vector<std::string>{"direct", "posted"}));
    EXPECT_EQ(DetailLines(), (std::vector<std::string>{"Memo1", "x", "y", "z", ""}));
}

// A text posted for a log generation reaches the logs only while that result log has not been
// cleared since: texts queued before the clear and texts posted after it are both dropped, from
// the detail log too. Untagged texts go to whatever log is current.
TEST_F(LogsTest, TextsOfAClearedLogsGenerationAreDropped) {
    const uint64_t old = LogGeneration();
    PostLogLine("queued before the clear", old);
    PostDetailLine("detail before the clear", old);
    ClearResultLog();
    const uint64_t now = LogGeneration();
    EXPECT_NE(now, old);
    PostLogLine("posted after the clear", old);
    PostLogLine("current", now);
    PostLogLine("untagged");
    Pump();
    EXPECT_EQ(ResultLines(), (std::vector<std::string>{"current", "untagged"}));
    EXPECT_EQ(DetailLines(), std::vector<std::string>{"Memo1"});
}

TEST_F(LogsTest, TwoThreadsPostingWhileTheWindowIsBusy) {
    constexpr int PerThread = 500;
    auto poster = [](char name) {
        for (int i = 0; i < PerThread; ++i) {
            PostLogLine(std::string(1, name) + std::to_string(i));
        }
    };
    std::thread a(poster, 'a');
    std::thread b(poster, 'b');
    a.join();
    b.join();
    EXPECT_TRUE(ResultLines().empty());

    FlushLogQueue();
    const auto lines = ResultLines();
    ASSERT_EQ(lines.size(), 2u * PerThread);
    int nextA = 0;
    int nextB = 0;
    for (const auto& line : lines) {
        int& next = line[0] == 'a' ? nextA : nextB;
        EXPECT_EQ(line.substr(1), std::to_string(next)) << "out of order: " << line;
        ++next;
    }
    EXPECT_EQ(nextA, PerThread);
    EXPECT_EQ(nextB, PerThread);

    // The thousand messages behind the batch find the queues empty.
    Pump();
    EXPECT_EQ(ResultLines().size(), 2u * PerThread);
}

}  // namespace
