// A stop requested during the slow sweeps is seen after the word call that was going, and the run
// ends interrupted in its events and in its record alike; the record names the REFERENCE board.
#include <QListWidget>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "app/main_form.h"
#include "bench/veskor_bench.h"
#include "bench_fixture.h"
#include "engine/run_driver.h"
#include "engine/run_events.h"
#include "results/run_recorder.h"

namespace {

class LastEnd final : public RunObserver {
  public:
    void RunEnded(const RunEnd& end) override { Verdict = end.Verdict; }
    RunResult Verdict = RunResult::Pass;
};

// Word calls in the bench's trace from line `from` on.
int WordCallsFrom(size_t from) {
    int calls = 0;
    const auto trace = Trace();
    for (size_t i = from; i < trace.size(); ++i) {
        if (trace[i].rfind("DIO_WriteAll", 0) == 0 || trace[i].rfind("DIO_ReadAll", 0) == 0) {
            ++calls;
        }
    }
    return calls;
}

class SweepStopTest : public StationTest {
  protected:
    void TearDown() override {
        ClearRunStopRequest();
        StationTest::TearDown();
    }
};

// Twenty stops at random moments of the two sweeps (2560 word calls of 1 ms each): at most the one
// call that was going when the stop came follows it, so the run stops within a call.
TEST_F(SweepStopTest, StopIsSeenWithinOneWordCall) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Start(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
              {"index": 1, "pid": "0x800F"}], "call_latency_us": 1000})");
    RunRecorder::Options options;
    options.Path = folder.filePath(QStringLiteral("runs.sqlite"));
    options.Station = QStringLiteral("test");
    auto recorder = std::make_unique<RunRecorder>(options);
    LastEnd last;
    form->Events().Add(recorder.get());
    form->Events().Add(&last);

    std::mt19937 random(23);
    std::uniform_int_distribution<size_t> moment(20, 2560);
    constexpr int Tries = 20;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        ClearRunStopRequest();
        ClearTrace();
        // The basic configuration check's calls come first; the stop falls among the word calls.
        const size_t at = moment(random);
        std::atomic<size_t> traceAtStop{0};
        std::atomic<bool> runEnded{false};
        std::thread stopper([&] {
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Polls the trace until the run has made `at` calls, then stops it as a signal would.
            // A call takes 1 ms; a look every 100 us finds the moment without a busy loop.
            while (VeskorBench_TraceSize() < at && !runEnded.load() &&
                   std::chrono::steady_clock::now() < bound) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            traceAtStop = VeskorBench_TraceSize();
            RequestRunStop();
        });
        TestButtonClick(form->TestNewButton);
        runEnded = true;
        stopper.join();
        Pump();
        EXPECT_LE(WordCallsFrom(traceAtStop.load()), 1) << "stop after call " << at;
        EXPECT_EQ(last.Verdict, RunResult::Interrupted) << "stop after call " << at;
    }
    form->Events().Remove(&last);
    form->Events().Remove(recorder.get());
    recorder.reset();  // writes what is queued

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "sweep_stop");
        db.setDatabaseName(options.Path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        // The record also counts the runs per REFERENCE board.
        ASSERT_TRUE(
            query.exec(QStringLiteral("SELECT verdict, reference_board, COUNT(*) FROM runs "
                                      "GROUP BY verdict, reference_board")));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toString(), QStringLiteral("INTERRUPTED"));
        EXPECT_EQ(query.value(1).toString(), QStringLiteral("0x800C"));
        EXPECT_EQ(query.value(2).toInt(), Tries);
        EXPECT_FALSE(query.next());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("sweep_stop"));
}

}  // namespace
