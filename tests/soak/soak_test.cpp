// Full runs, one after another in one window, each on a bench with seeded random faults: calls
// that fail now and then, transfers that hang, boards that leave in the middle, short and late
// reads, broken lines. After every run the run has ended, the banner and the "Overall: " line
// agree, and the window still answers.
//
// TARNWICK_SOAK_RUNS sets the number of runs (default 25) and TARNWICK_SOAK_SEED the seed
// (default 1); the long soak is 500 runs, see benchmarks/README.md.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "app/main_form.h"
#include "bench_fixture.h"
#include "engine/run_driver.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "platform/timer.h"

namespace {

// The station's clock runs this much faster, so a lock-up's 32 s watchdog ends in 0.64 s while
// the FIFO check's bounds still leave a loaded machine room for a healthy stream.
constexpr double TimeScale = 50;
// Generous bounds for the window to answer and for abandoned workers to end.
constexpr int AnswerBoundMs = 10'000;
constexpr auto ReapBound = std::chrono::seconds(10);

int envOr(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// Draws the faults of one run.
class FaultDraw {
  public:
    explicit FaultDraw(unsigned seed) : random_(seed) {}

    std::string Scenario(int run) {
        std::string faults;
        const int count = pick(7) == 0 ? 0 : 1 + pick(2);
        for (int i = 0; i < count; ++i) {
            faults += (i > 0 ? ", " : "") + fault();
        }
        return R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},)"
               R"( {"index": 1, "pid": "0x800F"}], "seed": )" +
               std::to_string(run) + R"(, "faults": [)" + faults + "]}";
    }

  private:
    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }
    template <class T, size_t N>
    const T& oneOf(const T (&items)[N]) {
        return items[pick(static_cast<int>(N))];
    }

    std::string fault() {
        static const char* const calls[] = {
            "DIO_ConfigureEx", "DIO_WriteAll",    "DIO_ReadAll",         "DIO_StreamOpen",
            "DIO_StreamClose", "DIO_StreamFrame", "DIO_StreamSetClocks", "QueryDeviceInfo"};
        static const char* const unplugCalls[] = {"DIO_ConfigureEx", "DIO_WriteAll", "DIO_ReadAll",
                                                  "DIO_StreamFrame", "DIO_StreamOpen"};
        static const int codes[] = {31, 87, 995, 1617};
        static const char* const probabilities[] = {"0.001", "0.01", "0.05", "0.3"};
        static const char* const hangs[] = {"read", "write", "both"};
        static const int nths[] = {1, 2, 5, 40, 300, 1200, 2500};
        static const int chunks[] = {1, 7, 100, 768, 1023};
        static const int delays[] = {1, 3, 10};
        static const char* const lines[] = {"0x00000008", "0x00010000", "0x00000100"};
        const std::string board = R"({"board": )" + std::to_string(pick(2)) + ", ";
        switch (pick(8)) {
            case 0:
            case 1:
                return board + R"("call": ")" + oneOf(calls) + R"(", "code": )" +
                       std::to_string(oneOf(codes)) + R"(, "probability": )" +
                       oneOf(probabilities) + "}";
            case 2:
                return board + R"("hang": ")" + oneOf(hangs) + R"("})";
            case 3:
                return board + R"("unplug_at": ")" + oneOf(unplugCalls) + R"(", "nth": )" +
                       std::to_string(oneOf(nths)) + "}";
            case 4:
                return board + R"("read_chunk_words": )" + std::to_string(oneOf(chunks)) + "}";
            case 5:
                return board + R"("delay_ms": )" + std::to_string(oneOf(delays)) + "}";
            case 6:
                return board + R"("stuck_high": ")" + oneOf(lines) + R"("})";
            default:
                return pick(4) == 0 ? std::string(R"({"board": 1, "pid_query_fails": true})")
                                    : board + R"("corrupt_word": )" + std::to_string(pick(4096)) +
                                          R"(, "value": "0x1A1B"})";
        }
    }

    std::mt19937 random_;
};

class SoakTest : public StationTest {
  protected:
    // The window handles a message posted to it within a generous bound.
    bool WindowAnswers() {
        bool answered = false;
        QMetaObject::invokeMethod(
            form.get(), [&answered] { answered = true; }, Qt::QueuedConnection);
        QElapsedTimer waited;
        waited.start();
        while (!answered && waited.elapsed() < AnswerBoundMs) {
            ProcessMessages();
        }
        return answered;
    }
};

TEST_F(SoakTest, EveryRunOnAFaultyBenchEndsWithAVerdictTheWindowAgreesWith) {
    const int runs = envOr("TARNWICK_SOAK_RUNS", 25);
    const auto seed = static_cast<unsigned>(envOr("TARNWICK_SOAK_SEED", 1));
    FaultDraw draw(seed);
    Start("default", false);
    SetClockSpeed(TimeScale);
    int passed = 0;
    int failed = 0;
    int refused = 0;
    for (int run = 1; run <= runs; ++run) {
        const std::string scenario = draw.Scenario(run);
        SCOPED_TRACE("run " + std::to_string(run) + " of seed " + std::to_string(seed) + ": " +
                     scenario);
        LoadBench(scenario);
        Poll();
        TestButtonClick(form->TestNewButton);
        Pump();

        ASSERT_FALSE(RunInProgress());
        const auto lines = ResultLines();
        const auto overall = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("Overall: ", 0) == 0;
        });
        const bool started =
            form->Banner() == BannerState::Pass || form->Banner() == BannerState::Fail;
        switch (form->Banner()) {
            case BannerState::Pass:
                ASSERT_NE(overall, lines.end());
                EXPECT_EQ(*overall, "Overall: PASS");
                ++passed;
                break;
            case BannerState::Fail:
                ASSERT_NE(overall, lines.end());
                EXPECT_EQ(*overall, "Overall: FAIL");
                ++failed;
                break;
            default:
                // Refused: a board was missing, so the run never started.
                EXPECT_EQ(overall, lines.end());
                ASSERT_FALSE(lines.empty());
                EXPECT_TRUE(lines.front() == "No reference board found." ||
                            lines.front() == "No board under test found.")
                    << lines.front();
                ++refused;
                break;
        }
        // The run gave the controls back, and a run that started gave the detection poll back.
        EXPECT_TRUE(form->RunSingleTest->isEnabled());
        if (started) {
            EXPECT_TRUE(form->CheckTime->Enabled());
        }
        ASSERT_TRUE(WindowAnswers());
        if (HasFatalFailure()) {
            return;
        }
    }
    std::cout << runs << " runs: " << passed << " PASS, " << failed << " FAIL, " << refused
              << " refused\n";
    // Workers left behind by lock-ups end once their boards are closed.
    EXPECT_EQ(
        ReapAbandonedThreads(std::chrono::duration_cast<std::chrono::milliseconds>(ReapBound)), 0);
}

}  // namespace
