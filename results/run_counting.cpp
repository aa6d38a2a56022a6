/*
 * Sorts a run into one counting class from its verdict and two flags, by exact, case-sensitive
 * comparison.
 */
#include "results/run_counting.h"

RunCountedAs CountedAs(std::string_view verdict, bool fixtureSuspect, bool engineering) {
    const bool judged = verdict == "PASS" || verdict == "FAIL";
    // Tested before the plain verdicts: an engineering PASS must not reach Passed, while an
    // engineering REFUSED run still counts as Refused.
    if (judged && engineering) {
        return RunCountedAs::Engineering;
    }
    if (verdict == "PASS") {
        return RunCountedAs::Passed;
    }
    if (verdict == "FAIL") {
        return fixtureSuspect ? RunCountedAs::FixtureSuspect : RunCountedAs::Failed;
    }
    if (verdict == "REFUSED") {
        return RunCountedAs::Refused;
    }
    if (verdict == "ABORTED") {
        return RunCountedAs::Aborted;
    }
    if (verdict == "INTERRUPTED") {
        return RunCountedAs::Interrupted;
    }
    if (verdict == "STATION_FAULT") {
        return RunCountedAs::StationFault;
    }
    if (verdict == "RUNNING") {
        return RunCountedAs::Running;
    }
    return RunCountedAs::Unknown;
}
