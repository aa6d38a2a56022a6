/*
 * Turns a serial number's recorded runs into advice for the operator before the next test.
 * PastOfRuns reduces the run list to counts and the latest pass; AdviseRetest reads that summary,
 * picks one verdict and writes its text. Counting leaves Source alone, so it has to be filled in
 * before AdviseRetest for the text to tell which record answered.
 */
#include "display/retest_policy.h"

#include "results/results_query.h"
#include "results/run_counting.h"

SerialPast PastOfRuns(const std::vector<RunSummary>& newestFirst,
                      const std::function<std::string(const std::string& utc)>& whenText) {
    SerialPast past;
    for (const RunSummary& run : newestFirst) {
        const RunCountedAs counted =
            CountedAs(run.Verdict.toStdString(), run.FixtureSuspect, run.Engineering);
        if (!IsTestedRun(counted)) {
            continue;
        }
        ++past.Tested;
        if (counted == RunCountedAs::Failed) {
            ++past.Failed;
        }
        // The list runs newest first, so the first pass met is the latest one; older passes must
        // not overwrite its time and station.
        if (counted == RunCountedAs::Passed && !past.Passed) {
            past.Passed = true;
            const QString when = run.EndedAt.isEmpty() ? run.StartedAt : run.EndedAt;
            past.PassedAt = whenText ? whenText(when.toStdString()) : when.toStdString();
            past.PassedStation = run.Station.toStdString();
        }
    }
    return past;
}

// `repairAfter` must be at least 1: at 0 even a serial with no tested run would be sent to repair.
RetestAdvice AdviseRetest(const std::string& serial, const SerialPast& past, int repairAfter) {
    RetestAdvice advice;
    advice.Attempt = past.Tested + 1;
    // A pass outranks the failure count: with `repairAfter` 3, three failures and one pass still
    // give AlreadyPassed, while two failures and no pass give Retest as attempt 3.
    if (past.Passed) {
        advice.Verdict = RetestAdvice::Kind::AlreadyPassed;
        advice.Text = serial + " already passed" +
                      (past.PassedStation.empty() ? "" : " on " + past.PassedStation) +
                      (past.PassedAt.empty() ? "" : " at " + past.PassedAt) +
                      ". Check the label; test it again only on purpose.";
        advice.NeedsConfirmation = true;
    } else if (past.Failed >= repairAfter) {
        advice.Verdict = RetestAdvice::Kind::SendToRepair;
        advice.Text =
            serial + " failed " + std::to_string(past.Failed) + " times: send the board to repair.";
        advice.NeedsConfirmation = true;
    } else if (past.Tested > 0) {
        advice.Verdict = RetestAdvice::Kind::Retest;
        advice.Text = "Retest of " + serial + ": attempt " + std::to_string(advice.Attempt) +
                      " (failed " + std::to_string(past.Failed) + " of " +
                      std::to_string(past.Tested) + " before).";
    }
    // The operator should know when the line could not be asked: a board tested at another
    // station may be among those the advice does not know.
    if (past.Source == SerialPast::From::StationWithoutLine) {
        // Text is still empty only for a first run, which gets a full sentence here instead of a
        // suffix; its verdict stays FirstRun.
        advice.Text += advice.Text.empty()
                           ? "No earlier test of " + serial +
                                 " on this station; the line's record did not answer."
                           : " From this station's record only: the line's did not answer.";
    } else if (past.Source == SerialPast::From::Line && !advice.Text.empty()) {
        advice.Text += " From the line's record.";
    }
    return advice;
}
