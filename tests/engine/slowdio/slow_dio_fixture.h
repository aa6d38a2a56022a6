#pragma once

#include <string>
#include <vector>

#include "app/main_form.h"
#include "bench_fixture.h"
#include "engine/sequence_context.h"
#include "log/logs.h"

using Lines = std::vector<std::string>;

// The default pair (reference board 0x800C at 0, board under test 0x800F at 1, cabled) with the
// given entries of a scenario's "faults" array.
inline std::string DefaultPairWith(const std::string& faults) {
    return R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                          {"index": 1, "pid": "0x800F"}],
               "faults": [)" +
           faults + "]}";
}

// A station after its first poll, with the plan listing cleared from the result log so that a
// test sees only the lines of the phase it runs on a fresh SequenceContext.
class SlowDioTest : public StationTest {
  protected:
    void StartPair(const std::string& scenario) {
        Start(scenario);
        ClearResultLog();
    }

    SequenceContext run;
};
