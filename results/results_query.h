#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// The record model: every question about recorded runs, asked of any store with the schema (the
// station's SQLite store, the line's central PostgreSQL store). The same SQL runs on both, values
// always bound; each figure is defined here once (results/README.md says how). Reads only.

struct RunFilter {
    QString Serial{};   // exact
    QString Verdict{};  // PASS, FAIL, REFUSED, ABORTED, INTERRUPTED, STATION_FAULT, RUNNING
    QString Since{};    // runs started at or after this UTC time text ("2026-12-16" or longer)
    QString Until{};    // runs started before this UTC time text
    QString Station{};  // exact
    std::optional<qlonglong> UutProductCode{};  // the board under test's product code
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
    QString Operator;
    int Attempt = 0;  // the serial's attempt on the line, 0 when not known
    bool FixtureSuspect = false;
    QString StationFault;  // with verdict STATION_FAULT, what failed at the station
    // The released profile the run started under, and whether its plan differed from it.
    bool Engineering = false;
    QString ProfileName;
    int ProfileVersion = 0;
    QString ProfileHash;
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

struct RunParts {
    std::vector<PhaseRecord> Phases;
    std::vector<SuspectRecord> Suspects;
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
    QString ReferenceBoard;
    QString OwnerHost;
    qlonglong OwnerPid = 0;
    QString OwnerStarted;
    // The run's link on its station's chain; none while the run is not final.
    std::optional<qlonglong> ChainSeq;
    QString PrevId;
    QString PrevHash;
    QString RecordHash;
    QString ResultLog;
    QString DetailLog;
    QString Diagnosis;  // JSON array text
    std::vector<PhaseRecord> Phases;
    std::vector<SuspectRecord> Suspects;
};

// A tested run judged the board: it ended PASS, or FAIL without the station suspecting its own
// cable or REFERENCE board (fixture suspect). Every other run is listed and counted by verdict but
// is no test of the board. Units are serial numbers; a run without a serial is a unit of its own.
// A unit is tested when it has a tested run; the first-pass yield is the share of tested units
// whose first tested run passed, the final yield the share whose last tested run passed. With a
// station named, "first" and "last" are the unit's runs on that station. An engineering run (its
// plan differed from the released profile) that ended PASS or FAIL is no production test: it is
// counted under Engineering alone, never in the yields or the Pareto.
struct YieldFigures {
    QString Station;  // empty for every station together
    int Runs = 0;     // every run, whatever its verdict
    int Passed = 0;
    int Failed = 0;          // tested runs that failed
    int FixtureSuspect = 0;  // FAIL runs under fixture suspicion: not counted as failed
    int Engineering = 0;     // engineering runs that ended PASS or FAIL: not counted as tested
    int Refused = 0;
    int Aborted = 0;
    int Interrupted = 0;
    int StationFaults = 0;
    int Running = 0;
    int Units = 0;
    int PassedFirstRun = 0;  // units whose first tested run passed
    int PassedLastRun = 0;   // units whose last tested run passed
    int Tested() const { return Passed + Failed; }
    double FirstPassYield() const { return Units == 0 ? 0.0 : double(PassedFirstRun) / Units; }
    double FinalYield() const { return Units == 0 ? 0.0 : double(PassedLastRun) / Units; }
};

struct ParetoEntry {
    QString Name;
    int Count = 0;
};

// Over tested runs only.
struct ParetoFigures {
    std::vector<ParetoEntry> Phases;  // phases that ended FAIL, most first, then by name
    std::vector<ParetoEntry> Lines;   // suspect lines with their fault, as the diagnosis names
                                      // them ("port C line 3 (bit 19) stuck high"), most first
};

// A shift at a glance for the operator display: the yield figures of the station's runs since
// the shift began, and its latest finished runs.
struct ShiftCounts {
    YieldFigures Figures;
    struct Recent {
        QString Serial;
        QString Verdict;
        QString EndedAt;
    };
    std::vector<Recent> Last;  // the latest runs that ended (PASS, FAIL, INTERRUPTED,
                               // STATION_FAULT), newest first
};

constexpr int ShiftRecentRuns = 10;

class ResultsQuery {
  public:
    explicit ResultsQuery(const QSqlDatabase& db) : db_(db) {}

    // Newest first (start time, then run id); `limit` 0 means all. False with `error` set when
    // the store cannot be read.
    bool List(const RunFilter& filter, int limit, std::vector<RunSummary>& runs, QString& error);
    // A run by its id or a prefix of it that names one run.
    std::optional<RunRecord> Run(const QString& idOrPrefix, QString& error);
    // The filter's verdict is not applied: the figures are about every verdict.
    bool Yield(const RunFilter& filter, YieldFigures& figures, QString& error);
    // The same figures for each station with runs in the filter, by station name, in one pass.
    bool YieldByStation(const RunFilter& filter, std::vector<YieldFigures>& stations,
                        QString& error);
    bool Pareto(const RunFilter& filter, ParetoFigures& figures, QString& error);
    // The same figures for each station with a failing phase or a suspect line in the filter, by
    // station name, in one grouped pass (a station missing has empty figures).
    bool ParetoByStation(const RunFilter& filter, std::map<QString, ParetoFigures>& stations,
                         QString& error);
    // Runs of `station` started at or after `since`.
    bool Shift(const QString& station, const QString& since, ShiftCounts& counts, QString& error);

    // Both of the above at once, the runs counted in one pass.
    bool YieldOfAll(const RunFilter& filter, YieldFigures& all, std::vector<YieldFigures>& stations,
                    QString& error);

    // Counts every figure over the runs the connection sees, never from the kept figures: those
    // hold every station's runs, which a login that sees only some of them (a station's, through
    // the server's row-level security) may not read.
    void CountFromTheRuns() { countRuns_ = true; }

    // The questions above for many stations or times at once, each answering what the question
    // it stands for answers, asked once for all of them: a question per station costs a round trip
    // and a look-up in every month's partition each, so a line of many stations asks these.
    //
    // Each named station's newest `limit` runs that match `filter` (its station left out), newest
    // first, as List with the station gives them; a station without such runs has none.
    bool NewestByStation(const RunFilter& filter, const std::vector<QString>& stations, int limit,
                         std::map<QString, std::vector<RunSummary>>& runs, QString& error);
    // Each named station's figures over its runs started at or after its own time (`since`, by
    // station), as Yield with the station and that time gives them; the filter's other terms
    // apply to every station.
    bool YieldSinceByStation(const RunFilter& filter, const std::map<QString, QString>& since,
                             std::map<QString, YieldFigures>& stations, QString& error);
    // The line's figures and each station's in each time window (runs started at or after its
    // first time, before its second unless that is empty), as YieldOfAll with those times gives
    // them; the filter's other terms apply to every window.
    bool YieldOfAllByTime(const RunFilter& filter,
                          const std::vector<std::pair<QString, QString>>& windows,
                          std::vector<YieldFigures>& lines,
                          std::vector<std::vector<YieldFigures>>& stations, QString& error);
    // Each named run's phases and suspect lines, as Run gives them; a run not in the store has
    // none.
    bool PartsOfRuns(const std::vector<QString>& runIds, std::map<QString, RunParts>& parts,
                     QString& error);

  private:
    // Figures are gathered by window (empty when the question has none) and station (empty for
    // the line).
    using Key = std::pair<QString, QString>;
    // The runs `r` joined to a table `w` of windows, its first column naming each window.
    struct Windows {
        QString Join;
        QVariantList Values;
    };
    bool counts(const RunFilter& filter, const Windows* windows, std::map<Key, YieldFigures>& into,
                QString& error);
    bool units(const RunFilter& filter, const Windows* windows, bool byStation,
               std::map<Key, YieldFigures>& into, QString& error);
    bool windowedYield(const RunFilter& filter, const Windows& windows, bool withStations,
                       std::map<Key, YieldFigures>& lines, std::map<Key, YieldFigures>& stations,
                       QString& error);
    bool pareto(const RunFilter& filter, bool byStation, std::map<QString, ParetoFigures>& into,
                QString& error);
    // Whether the figures kept as runs are written can answer `filter`.
    bool kept(const RunFilter& filter);
    bool summarisedUnits(const RunFilter& filter, bool byStation, std::map<Key, YieldFigures>& into,
                         QString& error);

    QSqlDatabase db_;
    // The store keeps its figures with the engineering runs apart (a store of an earlier version,
    // not migrated yet, is counted over its runs).
    bool keptApart_ = false;
    bool countRuns_ = false;
};
