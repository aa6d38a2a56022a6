/*
 * Turns parts of a run's record into display text; the functions keep no state of their own and
 * can be called in any order. DiagnosisText builds each entry through SuspectLineText, so a change
 * to one line's wording changes the whole diagnosis too. CountedAsText leaves the decision to
 * CountedAs and only words its answer.
 */
#include "results/run_text.h"

#include <QStringList>

#include "engine/run_events.h"
#include "results/results_query.h"
#include "results/run_counting.h"

QString SuspectLineText(const SuspectRecord& line) {
    QString text = QString::fromStdString(LineName(line.Bit));
    if (line.PairedBit) {
        text += QStringLiteral(" with ") + QString::fromStdString(LineName(*line.PairedBit));
    }
    text += QLatin1Char(' ') + line.Fault;
    // The comma goes in with the place, so a line without one ends at its fault.
    if (!line.Place.isEmpty()) {
        text += QStringLiteral(", ") + line.Place;
    }
    return text;
}

QString DiagnosisText(const RunRecord& run) {
    QStringList lines;
    for (const SuspectRecord& line : run.Suspects) {
        lines << SuspectLineText(line);
    }
    return lines.join(QStringLiteral("; "));
}

QString CountedAsText(const RunSummary& run) {
    // There is no default case, so a compiler that checks enum switches can point out a new
    // RunCountedAs value without a wording here.
    switch (CountedAs(run.Verdict.toStdString(), run.FixtureSuspect, run.Engineering)) {
        case RunCountedAs::Passed:
            return QStringLiteral("tested: passed");
        case RunCountedAs::Failed:
            return QStringLiteral("tested: failed");
        case RunCountedAs::FixtureSuspect:
            return QStringLiteral("counted apart: fixture suspect");
        case RunCountedAs::Engineering:
            return QStringLiteral("counted apart: engineering");
        case RunCountedAs::Refused:
            return QStringLiteral("no test of the board: refused");
        case RunCountedAs::Aborted:
            return QStringLiteral("no test of the board: aborted");
        case RunCountedAs::Interrupted:
            return QStringLiteral("no test of the board: interrupted");
        case RunCountedAs::StationFault:
            return QStringLiteral("no test of the board: station fault");
        case RunCountedAs::Running:
            return QStringLiteral("no test of the board: running");
        // Leaves the switch for the final return, which also catches a value outside the enum.
        case RunCountedAs::Unknown:
            break;
    }
    return QStringLiteral("not counted: unknown verdict");
}

QString ProfileText(const RunSummary& run) {
    // All three must be unset: an empty name with version 3 and no hash gives "(unnamed) version
    // 3", not "(none)".
    if (run.ProfileName.isEmpty() && run.ProfileVersion == 0 && run.ProfileHash.isEmpty()) {
        return QStringLiteral("(none)");
    }
    QString text = run.ProfileName.isEmpty() ? QStringLiteral("(unnamed)") : run.ProfileName;
    // Only the literal goes through arg(), so a "%1" inside a profile name stays as it is.
    text += QStringLiteral(" version %1").arg(run.ProfileVersion);
    if (!run.ProfileHash.isEmpty()) {
        text += QStringLiteral(", sha256 ") + run.ProfileHash;
    }
    return text;
}

QString MarksText(const RunSummary& run) {
    QStringList marks;
    if (run.Engineering) {
        marks << QStringLiteral("engineering run");
    }
    if (run.FixtureSuspect) {
        marks << QStringLiteral("fixture suspect");
    }
    return marks.join(QStringLiteral(", "));
}
