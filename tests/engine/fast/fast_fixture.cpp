/*
 * Builds the bench scenarios and expected log lines of the fast tests, and drives those tests on a
 * station. StartFast must come before RunTest, because it loads the scenario and leaves the result
 * log holding just the phase line. A test then cuts that log with Slice, parts it with SplitPosted
 * and ByFrame, and compares the pieces through ExpectLines. ClockChange works beside this on its
 * own thread and shares only a stop flag with the test.
 */
#include "fast_fixture.h"

#include <QSlider>
#include <algorithm>
#include <chrono>

#include "app/main_form.h"
#include "detect/test_plan.h"
#include "device/boards.h"
#include "engine/fast_dio.h"
#include "log/logs.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

std::string PairWith(const Lines& faults) {
    std::string joined;
    for (const auto& fault : faults) {
        // Each fault is pasted in as it stands, so it must be a complete JSON value.
        joined += (joined.empty() ? "" : ", ") + fault;
    }
    return R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                          {"index": 1, "pid": "0x800F"}],
               "faults": [)" +
           joined + "]}";
}

std::string SteadyReads(uint32_t board) {
    return R"({"board": )" + std::to_string(board) + R"(, "delay_ms": 100})";
}

uint16_t SentWord(size_t i) {
    if (i == 0) {
        return 0x0010;
    }
    // The cast keeps the low 16 bits: word 5 is 0x0505, word 255 is 0xFFFF, and word 256 is
    // 0x10100 cut to 0x0100.
    return static_cast<uint16_t>(0x0101 * i);
}

Lines WholeFrame(int frame, const std::string& board) {
    return {"  for iReadFrame := 0 to 3 do begin: loop= " + std::to_string(frame),
            "    StreamFrame read 2048 from " + board,
            "    All expected data read, breaking out of repeat.",
            "    Logging received packet data while",
            "    Beginning check for mismatch/stuck bits"};
}

Lines FrameDump(const std::string& readLine, const std::map<size_t, std::string>& failures) {
    Lines lines{readLine};
    for (size_t word = 0; word < 1024; ++word) {
        const auto failure = failures.find(word);
        lines.push_back(failure == failures.end() ? "" : failure->second);
    }
    lines.emplace_back();
    return lines;
}

Posted SplitPosted(const Lines& lines) {
    Posted posted;
    for (const auto& line : lines) {
        if (startsWith(line, "    Successfully wrote ") ||
            line.find(" writing frame to ") != std::string::npos) {
            posted.writer.push_back(line);
        } else if (startsWith(line, "\tIf this doesn't lock up")) {
            posted.window.push_back(line);
        } else {
            // Whatever matches no rule above lands here, so an unexpected line shows up when the
            // reader's lines are compared.
            posted.reader.push_back(line);
        }
    }
    return posted;
}

Lines Slice(const Lines& lines, size_t begin, size_t end) {
    end = std::min(end, lines.size());
    // This must come before the iterators are formed, since one beyond the end of the vector is
    // undefined.
    if (begin >= end) {
        return {};
    }
    return Lines(lines.begin() + static_cast<std::ptrdiff_t>(begin),
                 lines.begin() + static_cast<std::ptrdiff_t>(end));
}

std::vector<Lines> ByFrame(const Lines& readerLines) {
    std::vector<Lines> frames;
    for (const auto& line : readerLines) {
        // The empty check gives back() an element even when the first line is not a loop line;
        // such leading lines then form an entry of their own.
        if (startsWith(line, "  for iReadFrame := ") || frames.empty()) {
            frames.emplace_back();
        }
        frames.back().push_back(line);
    }
    return frames;
}

Lines TraceOfBoard(uint32_t board) {
    Lines calls;
    const std::string marker = "(" + std::to_string(board);
    for (const auto& line : Trace()) {
        const size_t open = line.find('(');
        if (open == std::string::npos) {
            continue;
        }
        const std::string rest = line.substr(open);
        // The character after the number must match too: for board 1, "(1, 4096)" and "(1)" count
        // but "(10)" does not.
        if (startsWith(rest, marker + ",") || startsWith(rest, marker + ")")) {
            calls.push_back(line);
        }
    }
    return calls;
}

void ExpectLines(const Lines& actual, const Lines& expected, const std::string& what) {
    const size_t common = std::min(actual.size(), expected.size());
    for (size_t i = 0; i < common; ++i) {
        if (actual[i] != expected[i]) {
            ADD_FAILURE() << what << ": line " << i << " is \"" << actual[i] << "\", expected \""
                          << expected[i] << "\"";
            return;
        }
    }
    if (actual.size() != expected.size()) {
        ADD_FAILURE() << what << ": " << actual.size() << " lines, expected " << expected.size()
                      << "; first extra: \""
                      << (actual.size() > common ? actual[common] : expected[common]) << "\"";
    }
}

ClockChange::ClockChange(std::vector<ClockStep> steps)
    : thread_([this, steps = std::move(steps)] {
          for (const ClockStep& step : steps) {
              const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
              while (!step.ready()) {
                  // Giving up ends the thread, so the later steps are dropped as well. Each step
                  // gets its own minute.
                  if (over_.load() || std::chrono::steady_clock::now() > bound) {
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              SetClockSpeed(step.speed);
          }
      }) {}

ClockChange::~ClockChange() {
    over_.store(true);
    thread_.join();
}

void FastTest::StartFast(const std::string& scenario, int slider) {
    Start(scenario);
    form->TrackBar1->setValue(slider);
    run.Plan.ClockStep = slider;
    ClearResultLog();
    BindTestPlan(RefIndex.load(), UutIndex.load());
    // Logged after the clear, so that it becomes row 0, where PhaseRow expects it.
    run.PhaseLine = LogLine("Fast DIO: ");
}

void FastTest::RunTest(int32_t n) {
    // Taken before the run, so TestDetail leaves out what earlier tests wrote.
    detailStart_ = DetailLines().size();
    RunStreamTest(n, run, buffers);
}

void FastTest::AwaitAbandoned() {
    EXPECT_EQ(ReapAbandonedThreads(std::chrono::seconds(60)), 0) << "a worker never ended";
    Pump();
}

void FastTest::TearDown() {
    // Workers are waited for before the base class takes the station down.
    AwaitAbandoned();
    StationTest::TearDown();
}

Lines FastTest::TestDetail() const {
    return Slice(DetailLines(), detailStart_);
}
