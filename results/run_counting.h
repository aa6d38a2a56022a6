#pragma once

#include <string_view>

// How the record model counts one run, the one definition that the record's figures (ResultsQuery,
// the kept counts), the operator display's shift counts and the retest advice all follow
// (results/README.md):
// - a PASS or a FAIL judged its board: a tested run, unless it is an engineering run (its plan
//   differed from the released profile), which is counted apart and never as tested;
// - a FAIL that the station suspects of its fixture is counted apart: the fixture is the suspect,
//   not the board;
// - refused, aborted, interrupted, station-fault and running runs tested no board.
enum class RunCountedAs {
    Passed,
    Failed,
    FixtureSuspect,
    Engineering,
    Refused,
    Aborted,
    Interrupted,
    StationFault,
    Running,
    Unknown,  // a verdict this program does not know
};

RunCountedAs CountedAs(std::string_view verdict, bool fixtureSuspect, bool engineering);

// A run that tested its board: it counts towards the tested runs, the units and the yields.
inline bool IsTestedRun(RunCountedAs counted) {
    return counted == RunCountedAs::Passed || counted == RunCountedAs::Failed;
}

// The same definition of a tested run as an SQL condition over the runs table `r`.
inline constexpr std::string_view TestedRunSql =
    "((r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0)) AND "
    "r.engineering = 0)";
