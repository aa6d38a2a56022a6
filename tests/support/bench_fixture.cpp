/*
 * Loads simulated benches, reads back their call trace and runs a station window on them for the
 * tests. Start has to come before Poll, Pump and the line getters, because they dereference the
 * window that it creates. The bench, its trace and the clock speed are not members of the fixture,
 * so Start and TearDown both set the speed back to 1.0.
 */
#include "bench_fixture.h"

#include <QCoreApplication>
#include <chrono>

#include "app/main_form.h"
#include "bench/veskor_bench.h"
#include "detect/detection.h"
#include "log/memo.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "platform/timer.h"

void LoadBench(const std::string& jsonOrPreset) {
    char error[512] = {};
    // A brace anywhere selects JSON, so "uut-800E" goes to the preset loader.
    const bool isJson = jsonOrPreset.find('{') != std::string::npos;
    const int status = isJson ? VeskorBench_LoadJson(jsonOrPreset.c_str(), error, sizeof error)
                              : VeskorBench_LoadPreset(jsonOrPreset.c_str(), error, sizeof error);
    // A fatal assertion returns from this function only; Start would still go on to create the
    // window.
    ASSERT_EQ(status, 0) << error;
}

void AddFault(const std::string& faultJson) {
    char error[512] = {};
    ASSERT_EQ(VeskorBench_AddFault(faultJson.c_str(), error, sizeof error), 0) << error;
}

std::vector<std::string> Trace() {
    std::vector<std::string> lines;
    const size_t size = VeskorBench_TraceSize();
    lines.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        // The first call only asks for the length; the second gets length + 1 to leave room for
        // the terminating null.
        const size_t length = VeskorBench_TraceLine(i, nullptr, 0);
        std::string line(length, '\0');
        VeskorBench_TraceLine(i, line.data(), length + 1);
        lines.push_back(line);
    }
    return lines;
}

void ClearTrace() {
    VeskorBench_ClearTrace();
}

std::vector<std::string> TraceOf(const std::string& prefix) {
    std::vector<std::string> matching;
    for (auto& line : Trace()) {
        if (line.rfind(prefix, 0) == 0) {
            matching.push_back(line);
        }
    }
    return matching;
}

void StationTest::Start(const std::string& scenario, bool poll) {
    SetClockSpeed(1.0);
    // The old window goes first: its destruction closes the log queue the new one opens.
    form.reset();
    LoadBench(scenario);
    form = std::make_unique<TMainForm>();
    form->CheckTime->SetEnabled(false);
    VeskorBench_SetTrace(1);
    if (poll) {
        Poll();
    }
    // Drops what the first poll traced, so a test sees only its own calls.
    VeskorBench_ClearTrace();
}

void StationTest::TearDown() {
    form.reset();
    // A lock-up leaves its workers to end by themselves once the devices are closed; join them
    // here so that no test leaves a thread behind for the next one (or for the sanitizers).
    ReapAbandonedThreads(std::chrono::seconds(10));
    VeskorBench_SetTrace(0);
    SetClockSpeed(1.0);
}

void StationTest::Poll() {
    // Puts back the earlier state after the handler, so a timer that Start switched off stays off.
    const bool wasEnabled = form->CheckTime->Enabled();
    form->CheckTime->SetEnabled(true);
    CheckTimeTimer(form->CheckTime);
    form->CheckTime->SetEnabled(wasEnabled);
}

void StationTest::Pump() {
    ProcessMessages();
}

std::vector<std::string> StationTest::ResultLines() const {
    return form->ResultMemo->Lines();
}

std::vector<std::string> StationTest::DetailLines() const {
    return form->Memo1->Lines();
}
