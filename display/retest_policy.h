#pragma once

#include <functional>
#include <string>
#include <vector>

struct RunSummary;

// What the record holds on one serial number before its next run: its tested runs (PASS or FAIL),
// how many of them failed, and its last pass, if any.
struct SerialPast {
    int Tested = 0;
    int Failed = 0;
    bool Passed = false;
    std::string PassedAt;       // when it last passed, as the operator should read it
    std::string PassedStation;  // where
    // Which record answered: the station's own (no line's store set up), the line's store with
    // the station's own, or the station's own alone because the line's store did not answer.
    enum class From { Station, Line, StationWithoutLine };
    From Source = From::Station;
};

// Counts a serial's recorded runs (newest first) as the record model counts them: an engineering
// run or a failure suspected of the fixture is no attempt of the board. `whenText` writes the
// last pass's time (UTC text) as the operator should read it. Source stays Station.
SerialPast PastOfRuns(const std::vector<RunSummary>& newestFirst,
                      const std::function<std::string(const std::string& utc)>& whenText);

// What the display says about a serial before it runs, and whether the run needs the operator's
// deliberate confirmation: a board that already passed (a duplicate label, or a good board back
// on the bench) and a board that failed too often to be tested again before repair both do.
struct RetestAdvice {
    enum class Kind { FirstRun, Retest, AlreadyPassed, SendToRepair };
    Kind Verdict = Kind::FirstRun;
    int Attempt = 1;   // the attempt the next run would be, 1 for the first
    std::string Text;  // "" for a first run
    bool NeedsConfirmation = false;
};

// `repairAfter`: failed attempts after which the board goes to repair.
RetestAdvice AdviseRetest(const std::string& serial, const SerialPast& past, int repairAfter);
