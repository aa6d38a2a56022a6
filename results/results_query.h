#pragma once

#include <QSqlDatabase>
#include <QString>
#include <optional>
#include <vector>

// Questions about recorded runs, over any store with the schema: the embedded SQLite one or the
// central PostgreSQL one (portable SQL only, values always bound). Reads only.

struct RunFilter {
    QString Serial;   // exact
    QString Verdict;  // PASS, FAIL, REFUSED, ABORTED, INTERRUPTED, RUNNING
    QString Since;    // runs started at or after this UTC time text ("2026-12-16" or longer)
    QString Until;    // runs started before this UTC time text
    QString Station;  // exact
};

struct RunSummary {
    QString RunId;
    QString StartedAt;
    QString EndedAt;
    QString Station;
    QString Serial;
    QString Verdict;
    QString RunKind;
    QString Reason;
};

struct PhaseRecord {
    int Seq = 0;
    QString Phase;
    std::optional<int> Test;
    QString Verdict;
    double DurationMs = 0;
    QString Evidence;  // JSON object text
};

struct SuspectRecord {
    int Bit = 0;
    std::optional<int> PairedBit;
    QString Fault;
    QString Place;
};

struct RunRecord {
    RunSummary Summary;
    QString ProgramVersion;
    QString DeviceLibrary;
    QString PlannedTests;
    int ClockStep = 0;
    std::optional<qlonglong> RefIndex;
    std::optional<qlonglong> UutIndex;
    std::optional<qlonglong> RefProductCode;
    std::optional<qlonglong> UutProductCode;
    bool RefIdentified = false;
    bool LockedUp = false;
    QString ResultLog;
    QString DetailLog;
    QString Diagnosis;  // JSON array text
    std::vector<PhaseRecord> Phases;
    std::vector<SuspectRecord> Suspects;
};

// Units are serial numbers; a run without a serial counts as a unit of its own. A unit is tested
// when it has a run that ended PASS or FAIL; refused, aborted and interrupted runs are counted but
// are no test of the unit.
struct YieldFigures {
    int Runs = 0;
    int Passed = 0;
    int Failed = 0;
    int Refused = 0;
    int Aborted = 0;
    int Units = 0;
    int PassedFirstRun = 0;  // units whose first PASS/FAIL run passed
    int PassedLastRun = 0;   // units whose last PASS/FAIL run passed
    double FirstPassYield() const { return Units == 0 ? 0.0 : double(PassedFirstRun) / Units; }
    double FinalYield() const { return Units == 0 ? 0.0 : double(PassedLastRun) / Units; }
};

struct ParetoEntry {
    QString Name;
    int Count = 0;
};

struct ParetoFigures {
    std::vector<ParetoEntry> Phases;  // phases that ended FAIL, most first
    std::vector<ParetoEntry> Lines;   // suspect lines of failed runs ("port A line 3 (bit 3)")
};

// A shift at a glance for the operator display.
struct ShiftCounts {
    int Tested = 0;  // runs that ended PASS or FAIL
    int Passed = 0;
    int Failed = 0;
    double FirstPassYield = 0;  // as YieldFigures::FirstPassYield over the same runs
    int Units = 0;              // boards tested (YieldFigures::Units)
    int PassedFirstRun = 0;     // of those, the ones whose first run passed
    struct Recent {
        QString Serial;
        QString Verdict;
        QString EndedAt;
    };
    std::vector<Recent> Last;  // the latest tested runs (PASS, FAIL, INTERRUPTED), newest first,
                               // at most 10
};

class ResultsQuery {
  public:
    explicit ResultsQuery(QSqlDatabase db) : db_(std::move(db)) {}

    // Newest first; `limit` 0 means all. False with `error` set when the store cannot be read.
    bool List(const RunFilter& filter, int limit, std::vector<RunSummary>& runs, QString& error);
    // A run by its id or a prefix of it that names one run.
    std::optional<RunRecord> Run(const QString& idOrPrefix, QString& error);
    bool Yield(const RunFilter& filter, YieldFigures& figures, QString& error);
    bool Pareto(const RunFilter& filter, ParetoFigures& figures, QString& error);
    // Runs of `station` started at or after `since`.
    bool Shift(const QString& station, const QString& since, ShiftCounts& counts, QString& error);

  private:
    QSqlDatabase db_;
};
