/*
 * Answers questions about recorded runs by building SQL with positional parameters and folding the
 * returned rows into summaries, whole records, yield figures and failure rankings. A filter
 * becomes WHERE terms plus a list of values, and the values must be appended in the order their
 * question marks appear in the finished statement. Yield is made in two steps: one pass sums runs
 * by window and station, a second adds the units that have a serial. The line's totals must be
 * taken between those steps, because one unit may have runs on several stations. Where the filter
 * allows, the counting questions read ready-made count tables; otherwise they read the runs
 * themselves.
 */
#include "results/results_query.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <map>
#include <utility>

#include "engine/run_events.h"
#include "results/log_text.h"
#include "results/run_counting.h"

namespace {

// The first schema version whose kept figures hold the engineering runs apart.
constexpr qint64 KeptApartSchemaVersion = 9;

// The one definition of a run that tested its board (results/run_counting.h), over the runs
// table `r`.
const QString TestedRun =
    QString::fromLatin1(TestedRunSql.data(), static_cast<qsizetype>(TestedRunSql.size()));

// The filter's terms over the runs table `r`, each starting with " AND ", values appended.
QString termsOf(const RunFilter& filter, QVariantList& values, bool withVerdict = true) {
    // Each term and its value are added together, so the list stays in step with the question
    // marks. A caller with placeholders earlier in its statement must append those values before
    // calling this.
    QString terms;
    if (!filter.Serial.isEmpty()) {
        terms += QStringLiteral(" AND r.serial = ?");
        values << filter.Serial;
    }
    // The yield questions pass withVerdict as false: they sort runs into passed, failed and the
    // rest themselves, and a verdict term would remove part of what they compare.
    if (withVerdict && !filter.Verdict.isEmpty()) {
        terms += QStringLiteral(" AND r.verdict = ?");
        values << filter.Verdict.toUpper();
    }
    // Since is inclusive and Until exclusive, so back-to-back ranges share no run: one started
    // exactly at the boundary belongs to the later range. The times are compared as the store
    // holds them.
    if (!filter.Since.isEmpty()) {
        terms += QStringLiteral(" AND r.started_at >= ?");
        values << filter.Since;
    }
    if (!filter.Until.isEmpty()) {
        terms += QStringLiteral(" AND r.started_at < ?");
        values << filter.Until;
    }
    if (!filter.Station.isEmpty()) {
        terms += QStringLiteral(" AND r.station = ?");
        values << filter.Station;
    }
    // The product code is an optional, so a code of 0 is still a condition; the absence of a value
    // is what leaves the term out.
    if (filter.UutProductCode) {
        terms += QStringLiteral(" AND r.uut_product_code = ?");
        values << *filter.UutProductCode;
    }
    return terms;
}

// Prepares, binds and runs one statement, values going to the question marks from left to right.
// On failure it puts the driver's message, with line breaks and repeated spaces collapsed, into
// error and returns false; on success error is left as it was. The query then stands before its
// first row, so callers must call next() before reading.
bool exec(QSqlQuery& query, const QString& statement, const QVariantList& values, QString& error) {
    // Rows are read once, from first to last, so the driver need not keep those already passed.
    // This has to be set before the statement is run.
    query.setForwardOnly(true);
    if (!query.prepare(statement)) {
        error = query.lastError().text().simplified();
        return false;
    }
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        error = query.lastError().text().simplified();
        return false;
    }
    return true;
}

// Keeps a NULL column apart from a stored 0, which toInt() alone would both turn into 0.
std::optional<int> optionalInt(const QVariant& value) {
    return value.isNull() ? std::nullopt : std::optional<int>(value.toInt());
}

// The 64-bit counterpart of optionalInt, for indexes, product codes and chain numbers that may be
// NULL.
std::optional<qlonglong> optionalLong(const QVariant& value) {
    return value.isNull() ? std::nullopt : std::optional<qlonglong>(value.toLongLong());
}

// summaryOf reads these columns by position, so the order here and the indexes there must change
// together, and SummaryColumnCount with them. Each column carries the prefix "r." because
// NewestByStation rewrites that prefix to "t." to read the same columns from its subquery.
const QString SummaryColumns = QStringLiteral(
    "r.run_id, r.started_at, r.ended_at, r.station, r.serial, r.verdict, r.run_kind, r.reason, "
    "r.operator, r.attempt, r.fixture_suspect, r.station_fault, r.engineering, r.profile_name, "
    "r.profile_version, r.profile_hash");
// Run starts reading its own further columns at this index. If it disagreed with the list above,
// every later field of the record would be filled from the wrong column.
constexpr int SummaryColumnCount = 16;

// Reads the row the query stands on, without moving it. The statement must select SummaryColumns
// first; whatever follows them is left to the caller.
RunSummary summaryOf(const QSqlQuery& query) {
    RunSummary run;
    run.RunId = query.value(0).toString();
    run.StartedAt = query.value(1).toString();
    run.EndedAt = query.value(2).toString();
    run.Station = query.value(3).toString();
    run.Serial = query.value(4).toString();
    run.Verdict = query.value(5).toString();
    run.RunKind = query.value(6).toString();
    run.Reason = query.value(7).toString();
    run.Operator = query.value(8).toString();
    run.Attempt = query.value(9).toInt();
    run.FixtureSuspect = query.value(10).toInt() != 0;
    run.StationFault = query.value(11).toString();
    run.Engineering = query.value(12).toInt() != 0;
    run.ProfileName = query.value(13).toString();
    run.ProfileVersion = query.value(14).toInt();
    run.ProfileHash = query.value(15).toString();
    return run;
}

// Both stores order the same way whatever their collation: counts descending, then the name's
// UTF-16 code units.
void sortEntries(std::vector<ParetoEntry>& entries) {
    // For example, B with 5, C with 7 and A with 5 come out as C, A, B: the highest count first,
    // then the tie broken by name.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ParetoEntry& a, const ParetoEntry& b) {
                         return a.Count != b.Count ? a.Count > b.Count : a.Name < b.Name;
                     });
}

}  // namespace

// Tells whether the ready-made count tables may answer this filter. Serial is not looked at here,
// since those tables differ in whether they can be narrowed by it: counts and pareto test for an
// empty serial themselves, while units passes a serial on to summarisedUnits.
bool ResultsQuery::kept(const RunFilter& filter) {
    // The figures kept as runs are written hold every run since the beginning, by station, the
    // engineering runs apart: they answer when no time or product code narrows the question.
    if (countRuns_ || !filter.Since.isEmpty() || !filter.Until.isEmpty() || filter.UutProductCode) {
        return false;
    }
    // Only a positive answer is remembered. While the schema is too old, or the version can't be
    // read, each call asks again and the caller falls back to reading the runs. An empty version
    // table gives NULL, which reads as 0 and so counts as too old.
    if (!keptApart_) {
        QSqlQuery query(db_);
        query.setForwardOnly(true);
        keptApart_ = query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) &&
                     query.next() && query.value(0).toLongLong() >= KeptApartSchemaVersion;
    }
    return keptApart_;
}

// Lists matching runs newest first, with the run id deciding between equal start times so that the
// order is repeatable. A limit of 0 or less means no limit. The old contents of runs are dropped
// after the statement has succeeded, so a failed question leaves them in place.
bool ResultsQuery::List(const RunFilter& filter, int limit, std::vector<RunSummary>& runs,
                        QString& error) {
    QVariantList values;
    QString statement = QStringLiteral("SELECT ") + SummaryColumns +
                        QStringLiteral(" FROM runs r WHERE 1 = 1") + termsOf(filter, values) +
                        QStringLiteral(" ORDER BY r.started_at DESC, r.run_id DESC");
    if (limit > 0) {
        statement += QStringLiteral(" LIMIT ?");
        values << limit;
    }
    QSqlQuery query(db_);
    if (!exec(query, statement, values, error)) {
        return false;
    }
    runs.clear();
    while (query.next()) {
        runs.push_back(summaryOf(query));
    }
    return true;
}

// Finds one run by its whole id or by an unambiguous prefix, then adds its phases and suspect
// lines from their own tables. An empty name is refused at once, since as a prefix it would match
// every run. An empty result always comes with a text in error.
std::optional<RunRecord> ResultsQuery::Run(const QString& idOrPrefix, QString& error) {
    if (idOrPrefix.isEmpty()) {
        error = QStringLiteral("no run named");
        return std::nullopt;
    }
    // The columns after the summary are read below by a running index, so a column added here
    // needs its read at the same place there.
    const QString columns =
        QStringLiteral("SELECT ") + SummaryColumns +
        QStringLiteral(
            ", r.program_version, r.device_library, r.planned_tests, r.clock_step, "
            "r.ref_index, r.uut_index, r.ref_product_code, r.uut_product_code, "
            "r.ref_identified, r.locked_up, r.reference_board, r.owner_host, "
            "r.owner_pid, r.owner_started, r.chain_seq, r.prev_id, r.prev_hash, "
            "r.record_hash, r.result_log, r.result_log_compressed, "
            "r.detail_log, r.detail_log_compressed, r.diagnosis "
            "FROM runs r WHERE ");
    // A whole id first (the key's index: an export asks for every run by its id), then a prefix.
    QSqlQuery query(db_);
    if (!exec(query, columns + QStringLiteral("r.run_id = ?"), {idOrPrefix}, error)) {
        return std::nullopt;
    }
    // A whole id wins even when it is also the start of longer ids. The prefix is compared with
    // SUBSTR rather than LIKE, so a percent sign or underscore in it has no special meaning. Two
    // rows are enough to tell a unique prefix from an ambiguous one.
    if (!query.next()) {
        query = QSqlQuery(db_);
        if (!exec(query,
                  columns + QStringLiteral("SUBSTR(r.run_id, 1, ?) = ? ORDER BY r.run_id LIMIT 2"),
                  {static_cast<int>(idOrPrefix.size()), idOrPrefix}, error)) {
            return std::nullopt;
        }
        if (!query.next()) {
            error = QStringLiteral("no run %1 in the store").arg(idOrPrefix);
            return std::nullopt;
        }
    }
    RunRecord run;
    run.Summary = summaryOf(query);
    // From here c must advance once for every column, in the order of the SELECT list.
    int c = SummaryColumnCount;
    run.ProgramVersion = query.value(c++).toString();
    run.DeviceLibrary = query.value(c++).toString();
    run.PlannedTests = query.value(c++).toString();
    run.ClockStep = query.value(c++).toInt();
    run.RefIndex = optionalLong(query.value(c++));
    run.UutIndex = optionalLong(query.value(c++));
    run.RefProductCode = optionalLong(query.value(c++));
    run.UutProductCode = optionalLong(query.value(c++));
    run.RefIdentified = query.value(c++).toInt() != 0;
    run.LockedUp = query.value(c++).toInt() != 0;
    run.ReferenceBoard = query.value(c++).toString();
    run.OwnerHost = query.value(c++).toString();
    run.OwnerPid = query.value(c++).toLongLong();
    run.OwnerStarted = query.value(c++).toString();
    run.ChainSeq = optionalLong(query.value(c++));
    run.PrevId = query.value(c++).toString();
    run.PrevHash = query.value(c++).toString();
    run.RecordHash = query.value(c++).toString();
    // A log and its compression flag are two neighbouring columns. They are addressed as c and c +
    // 1, with c moved afterwards, because C++ does not fix the order in which function arguments
    // are evaluated and two c++ in one call could swap them.
    run.ResultLog = StoredLog(query.value(c), query.value(c + 1));
    c += 2;
    run.DetailLog = StoredLog(query.value(c), query.value(c + 1));
    c += 2;
    run.Diagnosis = query.value(c++).toString();
    // This must come after all the reads above, because next() leaves the first row and a
    // forward-only query can't go back. A second row means the prefix fits several runs, and the
    // record just filled is thrown away.
    if (query.next()) {
        error = QStringLiteral("%1 names more than one run; give more of the id").arg(idOrPrefix);
        return std::nullopt;
    }
    // Uses the id from the row found, not the text asked for, which may have been a prefix.
    QSqlQuery phases(db_);
    if (!exec(phases,
              QStringLiteral("SELECT seq, phase, test, verdict, duration_ms, evidence FROM phases "
                             "WHERE run_id = ? ORDER BY seq"),
              {run.Summary.RunId}, error)) {
        return std::nullopt;
    }
    while (phases.next()) {
        // The test number may be NULL, and stays empty then instead of becoming test 0.
        run.Phases.push_back({phases.value(0).toInt(), phases.value(1).toString(),
                              optionalInt(phases.value(2)), phases.value(3).toString(),
                              phases.value(4).toDouble(), phases.value(5).toString()});
    }
    QSqlQuery suspects(db_);
    if (!exec(suspects,
              QStringLiteral("SELECT bit, paired_bit, fault, place FROM suspect_lines "
                             "WHERE run_id = ? ORDER BY seq"),
              {run.Summary.RunId}, error)) {
        return std::nullopt;
    }
    while (suspects.next()) {
        run.Suspects.push_back({suspects.value(0).toInt(), optionalInt(suspects.value(1)),
                                suspects.value(2).toString(), suspects.value(3).toString()});
    }
    return run;
}

// Adds run counts into the map under window and station, the window being the empty string when no
// windows are given. A verdict in the filter is ignored on both paths. Units with a serial are
// left to units(), because a grouped count can't tell which of a unit's runs was its first or
// last.
bool ResultsQuery::counts(const RunFilter& filter, const Windows* windows,
                          std::map<Key, YieldFigures>& into, QString& error) {
    // Every figure but the units with a serial, by window and station. A tested run without a
    // serial is a unit of its own, its first and its last tested run at once. Without a time or a
    // serial, the counts kept as runs are written answer (schema version 4); otherwise one grouped
    // pass over the runs.
    QVariantList values;
    QString statement;
    // The table of counts has no serial, only a mark for runs without one, so a question about one
    // serial has to read the runs.
    if (!windows && kept(filter) && filter.Serial.isEmpty()) {
        statement = QStringLiteral(
            "SELECT '', c.station, c.verdict, c.fixture_suspect, c.anonymous, c.n, c.engineering "
            "FROM run_counts c "
            "WHERE c.n <> 0");
        if (!filter.Station.isEmpty()) {
            statement += QStringLiteral(" AND c.station = ?");
            values << filter.Station;
        }
    } else {
        // column1 is the name a VALUES list gives its first column, which holds the window's name.
        // Without windows a constant stands in its place, so both forms return the same seven
        // columns to the loop below.
        const QString window = windows ? QStringLiteral("w.column1") : QStringLiteral("''");
        const QString group = windows ? QStringLiteral("w.column1, ") : QString();
        // The windows' values go first because the join stands before the WHERE terms in the
        // statement.
        if (windows) {
            values << windows->Values;
        }
        statement = QStringLiteral(
                        "SELECT %1, r.station, r.verdict, r.fixture_suspect, "
                        "CASE WHEN r.serial = '' THEN 1 ELSE 0 END, COUNT(*), r.engineering "
                        "FROM runs r%2 WHERE 1 = 1")
                        .arg(window, windows ? windows->Join : QString()) +
                    termsOf(filter, values, false) +
                    QStringLiteral(
                        " GROUP BY %1r.station, r.verdict, r.fixture_suspect, "
                        "CASE WHEN r.serial = '' THEN 1 ELSE 0 END, r.engineering")
                        .arg(group);
    }
    QSqlQuery query(db_);
    if (!exec(query, statement, values, error)) {
        return false;
    }
    while (query.next()) {
        const QString station = query.value(1).toString();
        // One station usually has several rows, one per combination of verdict, marks and so on,
        // so each row is added to the entry instead of replacing it.
        YieldFigures& y = into[{query.value(0).toString(), station}];
        y.Station = station;
        const QString verdict = query.value(2).toString();
        const bool suspect = query.value(3).toInt() != 0;
        const bool anonymous = query.value(4).toInt() != 0;
        const int n = query.value(5).toInt();
        const bool engineering = query.value(6).toInt() != 0;
        // Runs takes in every row, whatever it is counted as below. Suppose a station has 2 passed
        // runs without a serial, 1 failed run without one and 5 passed runs with serials: Runs is
        // 8, Passed 7, Failed 1, but Units is 3 and PassedFirstRun 2 until units() adds the rest.
        y.Runs += n;
        // The bytes are held in a named variable because the string_view passed to CountedAs
        // points into them.
        const QByteArray verdictText = verdict.toUtf8();
        switch (CountedAs(
            std::string_view(verdictText.constData(), static_cast<size_t>(verdictText.size())),
            suspect, engineering)) {
            case RunCountedAs::Passed:
                y.Passed += n;
                if (anonymous) {
                    y.Units += n;
                    y.PassedFirstRun += n;
                    y.PassedLastRun += n;
                }
                break;
            case RunCountedAs::Failed:
                y.Failed += n;
                // A failed run without a serial is a unit that passed neither at first nor at
                // last, so it raises the unit count alone.
                y.Units += anonymous ? n : 0;
                break;
            case RunCountedAs::FixtureSuspect:
                y.FixtureSuspect += n;
                break;
            case RunCountedAs::Engineering:
                y.Engineering += n;
                break;
            case RunCountedAs::Refused:
                y.Refused += n;
                break;
            case RunCountedAs::Aborted:
                y.Aborted += n;
                break;
            case RunCountedAs::Interrupted:
                y.Interrupted += n;
                break;
            case RunCountedAs::StationFault:
                y.StationFaults += n;
                break;
            case RunCountedAs::Running:
                y.Running += n;
                break;
            // Such a run appears in Runs and in no other figure, so the separate figures can add
            // up to less than Runs.
            case RunCountedAs::Unknown:
                break;
        }
    }
    return true;
}

// Adds to the entries already in the map, which at this point hold the units without a serial from
// counts(). Like counts(), it ignores a verdict in the filter.
bool ResultsQuery::units(const RunFilter& filter, const Windows* windows, bool byStation,
                         std::map<Key, YieldFigures>& into, QString& error) {
    // The units with a serial. Without a time, the units kept as runs are written answer (schema
    // version 4). Otherwise each unit's tested runs are numbered in time order (run id breaking
    // ties) in one ordered pass, which the indexes runs_by_unit and runs_by_station_unit give
    // without a sort; the first is number 1, the last the unit's count. In windows, a unit's runs
    // are numbered within each window. Without byStation, the figures go to the line's key.
    if (!windows && kept(filter)) {
        return summarisedUnits(filter, byStation, into, error);
    }
    QVariantList values;
    if (windows) {
        values << windows->Values;
    }
    const QString terms = termsOf(filter, values, false);
    // The partition decides what one unit is. A serial tested on two stations is a unit at each of
    // them when asked by station, but one unit for the line.
    QString partition =
        byStation ? QStringLiteral("r.station, r.serial") : QStringLiteral("r.serial");
    QString window = QStringLiteral("''");
    QString group;
    if (windows) {
        partition = QStringLiteral("w.column1, ") + partition;
        window = QStringLiteral("t.w");
        group = byStation ? QStringLiteral(" GROUP BY t.w, t.station")
                          : QStringLiteral(" GROUP BY t.w");
    } else if (byStation) {
        group = QStringLiteral(" GROUP BY t.station");
    }
    QSqlQuery query(db_);
    // Take a unit whose tested runs in time order are FAIL, PASS, PASS. They get n = 1, 2, 3 and c
    // = 3, so it adds 1 to the units, 0 to those passed at first and 1 to those passed at last. A
    // unit with a single run has n = 1 = c, and its verdict serves as both.
    if (!exec(query,
              QStringLiteral("SELECT %1, %2, SUM(CASE WHEN t.n = 1 THEN 1 ELSE 0 END), "
                             "SUM(CASE WHEN t.n = 1 AND t.verdict = 'PASS' THEN 1 ELSE 0 END), "
                             "SUM(CASE WHEN t.n = t.c AND t.verdict = 'PASS' THEN 1 ELSE 0 END) "
                             "FROM (SELECT %3 AS w, r.station, r.verdict, ROW_NUMBER() OVER "
                             "(PARTITION BY %4 ORDER BY r.started_at, r.run_id) AS n, COUNT(*) "
                             "OVER (PARTITION BY %4) AS c FROM runs r%5 WHERE r.serial <> '' AND "
                             "%6%7) t%8")
                  .arg(window, byStation ? QStringLiteral("t.station") : QStringLiteral("''"),
                       windows ? QStringLiteral("w.column1") : QStringLiteral("''"), partition,
                       windows ? windows->Join : QString(), TestedRun, terms, group),
              values, error)) {
        return false;
    }
    // With neither windows nor stations there is no GROUP BY, so one row comes back even when
    // nothing matches; its sums are NULL and read as 0.
    while (query.next()) {
        const QString station = byStation ? query.value(1).toString() : QString();
        YieldFigures& y = into[{windows ? query.value(0).toString() : QString(), station}];
        y.Station = station;
        y.Units += query.value(2).toInt();
        y.PassedFirstRun += query.value(3).toInt();
        y.PassedLastRun += query.value(4).toInt();
    }
    return true;
}

// Gives the same figures as units() from ready-made tables, for a filter that kept() has accepted.
// The four columns have the same meaning in all four statements, so one loop reads them.
bool ResultsQuery::summarisedUnits(const RunFilter& filter, bool byStation,
                                   std::map<Key, YieldFigures>& into, QString& error) {
    // By station, and for the line asked about one station: that station's units. The line's
    // units: one row per unit, or the sum of the line's shares.
    QVariantList values;
    QString statement;
    // A question for the line that names a station is answered from that station's rows: the
    // line's own rows hold no figures for a single station.
    const bool ofStations = byStation || !filter.Station.isEmpty();
    // With a serial each row is one unit, hence the constant 1, and its passed marks are added as
    // 0 or 1.
    if (!filter.Serial.isEmpty()) {
        statement = ofStations ? QStringLiteral(
                                     "SELECT u.station, 1, u.first_passed, u.last_passed "
                                     "FROM station_units u WHERE u.serial = ?")
                               : QStringLiteral(
                                     "SELECT '', 1, u.first_passed, u.last_passed "
                                     "FROM line_units u WHERE u.serial = ?");
        values << filter.Serial;
    } else {
        // Rows with line = 0 hold a station's own units and rows with line = 1 the shares of the
        // line's units. Adding up the line = 0 rows instead would count a unit once for every
        // station it visited.
        statement = ofStations ? QStringLiteral(
                                     "SELECT u.station, u.units, u.passed_first, "
                                     "u.passed_last FROM unit_counts u WHERE u.line = 0 "
                                     "AND u.units <> 0")
                               : QStringLiteral(
                                     "SELECT '', SUM(u.units), SUM(u.passed_first), "
                                     "SUM(u.passed_last) FROM unit_counts u WHERE u.line = 1");
    }
    if (!filter.Station.isEmpty()) {
        // A named station always makes ofStations true, so the term and its value are added
        // together.
        statement += ofStations ? QStringLiteral(" AND u.station = ?") : QString();
        values << filter.Station;
    }
    QSqlQuery query(db_);
    if (!exec(query, statement, values, error)) {
        return false;
    }
    while (query.next()) {
        // When the line was asked for, the units go under the empty key even if they came from one
        // station's rows, because that is where the callers look for the line.
        const QString station = byStation ? query.value(0).toString() : QString();
        YieldFigures& y = into[{QString(), station}];
        y.Station = station;
        y.Units += query.value(1).toInt();
        y.PassedFirstRun += query.value(2).toInt();
        y.PassedLastRun += query.value(3).toInt();
    }
    return true;
}

namespace {

// The stations' counts added up in each window, units left out: a unit may have runs on several
// stations. The line of a question without windows is always there, with runs or without.
std::map<std::pair<QString, QString>, YieldFigures> countsOfAll(
    const std::map<std::pair<QString, QString>, YieldFigures>& stations) {
    // Keyed by window with an empty station, the same key under which units() stores the line's
    // figures.
    std::map<std::pair<QString, QString>, YieldFigures> lines;
    for (const auto& [key, y] : stations) {
        YieldFigures& all = lines[{key.first, QString()}];
        all.Runs += y.Runs;
        all.Passed += y.Passed;
        all.Failed += y.Failed;
        all.FixtureSuspect += y.FixtureSuspect;
        all.Engineering += y.Engineering;
        all.Refused += y.Refused;
        all.Aborted += y.Aborted;
        all.Interrupted += y.Interrupted;
        all.StationFaults += y.StationFaults;
        all.Running += y.Running;
        // So far a station's units are its tested runs without a serial: units wherever they ran.
        all.Units += y.Units;
        all.PassedFirstRun += y.PassedFirstRun;
        all.PassedLastRun += y.PassedLastRun;
    }
    return lines;
}

// More windows than this go to the store in several questions: each window is a few bound values.
constexpr size_t WindowsPerQuestion = 500;

}  // namespace

// Gives the line's figures and each station's from one pass over the counts and two questions
// about units. The stations come out in the order of their names, as the map keeps them.
bool ResultsQuery::YieldOfAll(const RunFilter& filter, YieldFigures& all,
                              std::vector<YieldFigures>& stations, QString& error) {
    std::map<Key, YieldFigures> byStation;
    if (!counts(filter, nullptr, byStation, error)) {
        return false;
    }
    // The line must be summed before the units by station are added. A unit tested on S1 and S2
    // adds 1 to each station; summed afterwards, the line would show 2 units where units() counts
    // 1.
    std::map<Key, YieldFigures> line = countsOfAll(byStation);
    if (!units(filter, nullptr, false, line, error) ||
        !units(filter, nullptr, true, byStation, error)) {
        return false;
    }
    // operator[] creates the entry if no station had any run, so an empty store gives figures and
    // not an error.
    all = line[Key()];
    all.Station = filter.Station;
    stations.clear();
    for (auto& [key, y] : byStation) {
        stations.push_back(y);
    }
    return true;
}

// The same as YieldOfAll without the question about units by station, whose result would not be
// used here. The counts still arrive by station and are added up.
bool ResultsQuery::Yield(const RunFilter& filter, YieldFigures& figures, QString& error) {
    std::map<Key, YieldFigures> byStation;
    if (!counts(filter, nullptr, byStation, error)) {
        return false;
    }
    std::map<Key, YieldFigures> line = countsOfAll(byStation);
    if (!units(filter, nullptr, false, line, error)) {
        return false;
    }
    figures = line[Key()];
    figures.Station = filter.Station;
    return true;
}

// Needs no line totals, so both steps write into the same map: counts() puts in the runs, units()
// adds the serials' units.
bool ResultsQuery::YieldByStation(const RunFilter& filter, std::vector<YieldFigures>& stations,
                                  QString& error) {
    std::map<Key, YieldFigures> byStation;
    if (!counts(filter, nullptr, byStation, error) ||
        !units(filter, nullptr, true, byStation, error)) {
        return false;
    }
    stations.clear();
    for (auto& [key, y] : byStation) {
        stations.push_back(y);
    }
    return true;
}

// Runs the two yield steps for one batch of windows and adds the result to maps that collect all
// batches. Without withStations, the station entries lack the units that have a serial, so a
// caller passing false must not use their unit figures.
bool ResultsQuery::windowedYield(const RunFilter& filter, const Windows& windows, bool withStations,
                                 std::map<Key, YieldFigures>& lines,
                                 std::map<Key, YieldFigures>& stations, QString& error) {
    std::map<Key, YieldFigures> byStation;
    if (!counts(filter, &windows, byStation, error)) {
        return false;
    }
    std::map<Key, YieldFigures> line = countsOfAll(byStation);
    if (!units(filter, &windows, false, line, error) ||
        (withStations && !units(filter, &windows, true, byStation, error))) {
        return false;
    }
    // merge moves an entry across when its key is not there yet and never adds two entries
    // together. This works because each window is asked about in one batch only, so the batches
    // share no key.
    lines.merge(line);
    stations.merge(byStation);
    return true;
}

// Fetches the newest runs of many stations with one statement per batch. A station without a
// matching run gets no entry in the map. A limit of 0 or less returns all its matching runs.
bool ResultsQuery::NewestByStation(const RunFilter& filter, const std::vector<QString>& stations,
                                   int limit, std::map<QString, std::vector<RunSummary>>& runs,
                                   QString& error) {
    // Each station's runs are numbered newest first, from the oldest of its `limit` newest on: the
    // index runs_by_station finds that run's start for each station, so a station's older runs
    // are never read, however many the store holds. The start alone orders that look-up: runs
    // started at the same moment share it, whichever of them is the `limit`-th, and the index
    // then answers without a sort.
    RunFilter any = filter;
    // The list of stations decides which are read; a station left in the filter would rule out all
    // the others.
    any.Station.clear();
    runs.clear();
    for (size_t from = 0; from < stations.size(); from += WindowsPerQuestion) {
        const size_t to = std::min(stations.size(), from + WindowsPerQuestion);
        QVariantList values;
        QString bound = QStringLiteral("NULL");
        if (limit > 0) {
            // With a limit of 3 the offset is 2, which gives the third newest start. If the starts
            // are 10:00, 09:00, 08:00 and 08:00, the bound is 08:00 and four runs pass it; the
            // condition on t.n further down then cuts them to three. A station with fewer than
            // three runs gets NULL, which COALESCE turns into an empty text that every start time
            // reaches.
            bound = QStringLiteral(
                        "(SELECT r.started_at FROM runs r WHERE r.station = v.column1%1 ORDER BY "
                        "r.started_at DESC LIMIT 1 OFFSET ?)")
                        .arg(termsOf(any, values));
            values << limit - 1;
        }
        QStringList rows;
        for (size_t i = from; i < to; ++i) {
            // A bare parameter in a VALUES list has no column to take its type from, so the cast
            // makes it text like the columns it is compared with.
            rows << QStringLiteral("(CAST(? AS TEXT))");
            values << stations[i];
        }
        // The filter's terms appear twice in the statement, inside the bound and on the joined
        // runs, so their values are appended twice. The whole order is bound terms, offset,
        // stations, terms, limit.
        const QString terms = termsOf(any, values);
        QString statement =
            QStringLiteral(
                "SELECT %1 FROM (SELECT %2, ROW_NUMBER() OVER (PARTITION BY r.station ORDER BY "
                "r.started_at DESC, r.run_id DESC) AS n FROM (SELECT v.column1 AS station, %3 AS "
                "bound FROM (VALUES %4) v) b JOIN runs r ON r.station = b.station AND "
                "r.started_at >= COALESCE(b.bound, '') WHERE 1 = 1%5) t")
                .arg(QString(SummaryColumns).replace(QStringLiteral("r."), QStringLiteral("t.")),
                     SummaryColumns, bound, rows.join(QStringLiteral(", ")), terms);
        if (limit > 0) {
            statement += QStringLiteral(" WHERE t.n <= ?");
            values << limit;
        }
        // The numbering inside the subquery does not order the result. This does, so that each
        // station's vector is filled newest first.
        statement += QStringLiteral(" ORDER BY t.station, t.n");
        QSqlQuery query(db_);
        if (!exec(query, statement, values, error)) {
            return false;
        }
        while (query.next()) {
            RunSummary run = summaryOf(query);
            runs[run.Station].push_back(std::move(run));
        }
    }
    return true;
}

// Gives each station its yield since a time of its own. The filter's station and start time are
// replaced by those in the map, while its other conditions still hold.
bool ResultsQuery::YieldSinceByStation(const RunFilter& filter,
                                       const std::map<QString, QString>& since,
                                       std::map<QString, YieldFigures>& stations, QString& error) {
    // Each station is a window of its own, named by the station: its line figures are the
    // station's, its units numbered among the station's runs, as a question with the station
    // numbers them.
    RunFilter rest = filter;
    rest.Station.clear();
    rest.Since.clear();
    stations.clear();
    std::map<Key, YieldFigures> lines;
    std::map<Key, YieldFigures> unused;
    // The inner loop advances the iterator, so the outer one has no step of its own. 1200 stations
    // are asked about in batches of 500, 500 and 200.
    for (auto it = since.begin(); it != since.end();) {
        Windows windows;
        QStringList rows;
        // The earliest of the stations' times bounds the question too, so the store reads the
        // runs since then by the index of start times, not every run against every station.
        rest.Since.clear();
        for (size_t n = 0; it != since.end() && n < WindowsPerQuestion; ++it, ++n) {
            rows << QStringLiteral("(CAST(? AS TEXT), CAST(? AS TEXT))");
            windows.Values << it->first << it->second;
            // A null text means no time has been taken in this batch yet. The bound merely spares
            // reading: each station's own start is still checked in the join.
            if (rest.Since.isNull() || it->second < rest.Since) {
                rest.Since = it->second;
            }
        }
        windows.Join = QStringLiteral(
                           " JOIN (VALUES %1) w ON r.station = w.column1 AND "
                           "r.started_at >= w.column2")
                           .arg(rows.join(QStringLiteral(", ")));
        if (!windowedYield(rest, windows, false, lines, unused, error)) {
            return false;
        }
    }
    // Walks the stations asked for, not those found, so a station without runs still gets an
    // entry.
    for (const auto& [station, time] : since) {
        YieldFigures y = lines[{station, QString()}];
        y.Station = station;
        stations[station] = y;
    }
    return true;
}

// Gives the line's and the stations' yield for a list of time windows, in the order of the list.
// Windows may overlap: a run is joined to every window it falls in and counts in each.
bool ResultsQuery::YieldOfAllByTime(const RunFilter& filter,
                                    const std::vector<std::pair<QString, QString>>& windows,
                                    std::vector<YieldFigures>& lines,
                                    std::vector<std::vector<YieldFigures>>& stations,
                                    QString& error) {
    // Each window is named by its place in the list. The runs of all of them together bound the
    // question as well: the store then reads the runs of those times alone, by the index of start
    // times, instead of every run against every window.
    RunFilter rest = filter;
    rest.Since.clear();
    rest.Until.clear();
    // One window without an end removes the common upper bound. For 08:00 to 12:00 and 10:00 with
    // no end, the bound is 08:00 onwards; keeping 12:00 would cut off the second window's later
    // runs.
    bool ends = true;
    for (const auto& [since, until] : windows) {
        if (rest.Since.isNull() || since < rest.Since) {
            rest.Since = since;
        }
        ends = ends && !until.isEmpty();
        if (rest.Until.isNull() || until > rest.Until) {
            rest.Until = until;
        }
    }
    if (!ends) {
        rest.Until.clear();
    }
    std::map<Key, YieldFigures> line;
    std::map<Key, YieldFigures> byStation;
    for (size_t from = 0; from < windows.size(); from += WindowsPerQuestion) {
        const size_t to = std::min(windows.size(), from + WindowsPerQuestion);
        Windows w;
        QStringList rows;
        for (size_t i = from; i < to; ++i) {
            rows << QStringLiteral("(CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT))");
            // An empty end is bound as text, never as NULL, so the join can tell it.
            w.Values << QString::number(i) << windows[i].first
                     << (windows[i].second.isEmpty() ? QStringLiteral("") : windows[i].second);
        }
        // An empty end matches every later run. The start is inclusive and the end exclusive, as
        // in termsOf.
        w.Join = QStringLiteral(
                     " JOIN (VALUES %1) w ON r.started_at >= w.column2 AND "
                     "(w.column3 = '' OR r.started_at < w.column3)")
                     .arg(rows.join(QStringLiteral(", ")));
        if (!windowedYield(rest, w, true, line, byStation, error)) {
            return false;
        }
    }
    // Both results are sized to the list first, so a window without runs keeps its place, with an
    // empty vector of stations.
    lines.assign(windows.size(), YieldFigures{});
    stations.assign(windows.size(), {});
    for (size_t i = 0; i < windows.size(); ++i) {
        lines[i] = line[{QString::number(i), QString()}];
        lines[i].Station = filter.Station;
    }
    for (auto& [key, y] : byStation) {
        // The window's name is turned back into its place in the list. The map sorts names as
        // text, with "10" before "2", which does no harm because the index picks the slot; inside
        // a window the stations stay in name order.
        stations[key.first.toULongLong()].push_back(y);
    }
    return true;
}

// Asks for all matching runs under the empty key. operator[] gives empty figures when nothing
// failed.
bool ResultsQuery::Pareto(const RunFilter& filter, ParetoFigures& figures, QString& error) {
    std::map<QString, ParetoFigures> all;
    if (!pareto(filter, false, all, error)) {
        return false;
    }
    figures = all[QString()];
    return true;
}

bool ResultsQuery::ParetoByStation(const RunFilter& filter,
                                   std::map<QString, ParetoFigures>& stations, QString& error) {
    stations.clear();
    return pareto(filter, true, stations, error);
}

// Fills into with failing phases and suspect lines, each ranked by how often it occurs. Unlike the
// yield questions, it does apply the filter's verdict.
bool ResultsQuery::pareto(const RunFilter& filter, bool byStation,
                          std::map<QString, ParetoFigures>& into, QString& error) {
    // Without a time or a serial, the counts kept as runs are written answer (schema version 4);
    // otherwise the failing phases and suspect lines are joined to the runs. By station, the same
    // questions are grouped by the run's station as well, so every station is read in one pass
    // (the figures go to `into[""]` otherwise).
    QVariantList values;
    QString phaseStatement;
    QString lineStatement;
    // Both statements take the same terms once each, so a single list of values serves them both.
    if (kept(filter) && filter.Serial.isEmpty()) {
        const QString station = byStation ? QStringLiteral("c.station") : QStringLiteral("''");
        const QString group = byStation ? QStringLiteral("c.station, ") : QString();
        QString terms;
        if (!filter.Station.isEmpty()) {
            terms += QStringLiteral(" AND c.station = ?");
            values << filter.Station;
        }
        if (!filter.Verdict.isEmpty()) {
            terms += QStringLiteral(" AND c.verdict = ?");
            values << filter.Verdict.toUpper();
        }
        // Several rows may add up to one phase, so they are summed, and a phase whose sum is 0 is
        // left out to match the other path, where it would have no row at all.
        phaseStatement = QStringLiteral(
                             "SELECT %1, c.phase, SUM(c.n) FROM pareto_phases c "
                             "WHERE 1 = 1%2 GROUP BY %3c.phase HAVING SUM(c.n) <> 0")
                             .arg(station, terms, group);
        lineStatement = QStringLiteral(
                            "SELECT %1, c.bit, c.fault, SUM(c.n) FROM pareto_lines c WHERE 1 = 1%2 "
                            "GROUP BY %3c.bit, c.fault HAVING SUM(c.n) <> 0")
                            .arg(station, terms, group);
    } else {
        const QString station = byStation ? QStringLiteral("r.station") : QStringLiteral("''");
        const QString group = byStation ? QStringLiteral("r.station, ") : QString();
        const QString terms = termsOf(filter, values);
        phaseStatement = QStringLiteral(
                             "SELECT %1, p.phase, COUNT(*) FROM phases p JOIN runs r ON r.run_id = "
                             "p.run_id WHERE p.verdict = 'FAIL' AND %2%3 GROUP BY %4p.phase")
                             .arg(station, TestedRun, terms, group);
        // This counts rows of suspect_lines, not runs: a run with two suspect lines adds one to
        // each of them.
        lineStatement = QStringLiteral(
                            "SELECT %1, s.bit, s.fault, COUNT(*) FROM suspect_lines s JOIN "
                            "runs r ON r.run_id = s.run_id WHERE %2%3 GROUP BY %4s.bit, s.fault")
                            .arg(station, TestedRun, terms, group);
    }
    QSqlQuery phases(db_);
    if (!exec(phases, phaseStatement, values, error)) {
        return false;
    }
    while (phases.next()) {
        into[phases.value(0).toString()].Phases.push_back(
            {phases.value(1).toString(), phases.value(2).toInt()});
    }

    QSqlQuery lines(db_);
    if (!exec(lines, lineStatement, values, error)) {
        return false;
    }
    // Keeps the bit as a number until the lines are sorted, since their finished names could not
    // be put in order of bit.
    struct Line {
        int bit;
        QString fault;
        int count;
    };
    std::map<QString, std::vector<Line>> found;
    while (lines.next()) {
        found[lines.value(0).toString()].push_back(
            {lines.value(1).toInt(), lines.value(2).toString(), lines.value(3).toInt()});
    }
    for (auto& [station, stationLines] : found) {
        // Highest count first, then the lower bit, then the fault's text. Bit 10 with 4, bit 2
        // with 4 and bit 7 with 6 come out as 7, 2, 10.
        std::sort(stationLines.begin(), stationLines.end(), [](const Line& a, const Line& b) {
            if (a.count != b.count) {
                return a.count > b.count;
            }
            return a.bit != b.bit ? a.bit < b.bit : a.fault < b.fault;
        });
        ParetoFigures& figures = into[station];
        for (const Line& line : stationLines) {
            figures.Lines.push_back(
                {QString::fromStdString(LineName(line.bit)) + QLatin1Char(' ') + line.fault,
                 line.count});
        }
    }
    // The phases alone are sorted here. The lines already have their order, and sorting them by
    // name would undo the order by bit.
    for (auto& [station, figures] : into) {
        sortEntries(figures.Phases);
    }
    return true;
}

// Collects a station's yield since a given time together with its latest runs. The result is reset
// first, so a failure leaves none of the previous figures behind.
bool ResultsQuery::Shift(const QString& station, const QString& since, ShiftCounts& counts,
                         QString& error) {
    RunFilter filter;
    filter.Station = station;
    filter.Since = since;
    counts = ShiftCounts{};
    if (!Yield(filter, counts.Figures, error)) {
        return false;
    }
    // A refused run tested no board, an aborted one has no verdict of its own, and one still
    // running has none yet.
    QVariantList values;
    // The three verdicts left out are written into the statement and need no values, so the list
    // holds the filter's terms and then the limit. Such runs are still part of the yield figures
    // above.
    const QString terms = termsOf(filter, values);
    values << ShiftRecentRuns;
    QSqlQuery query(db_);
    if (!exec(query,
              QStringLiteral("SELECT r.serial, r.verdict, r.ended_at FROM runs r WHERE r.verdict "
                             "NOT IN ('REFUSED', 'ABORTED', 'RUNNING')") +
                  terms + QStringLiteral(" ORDER BY r.started_at DESC, r.run_id DESC LIMIT ?"),
              values, error)) {
        return false;
    }
    while (query.next()) {
        counts.Last.push_back(
            {query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    }
    return true;
}

// Reads the phases and suspect lines of many runs in batches, with two statements per batch
// instead of two per run. An id without rows in either table gets no entry, so callers can't count
// on finding every id. An empty list asks nothing and succeeds.
bool ResultsQuery::PartsOfRuns(const std::vector<QString>& runIds,
                               std::map<QString, RunParts>& parts, QString& error) {
    parts.clear();
    for (size_t from = 0; from < runIds.size(); from += WindowsPerQuestion) {
        const size_t to = std::min(runIds.size(), from + WindowsPerQuestion);
        QVariantList values;
        QStringList marks;
        for (size_t i = from; i < to; ++i) {
            // One question mark for each id in the batch, as the ids are bound and not written
            // into the text. The same marks and values serve both statements below.
            marks << QStringLiteral("?");
            values << runIds[i];
        }
        const QString in = marks.join(QStringLiteral(", "));
        QSqlQuery phases(db_);
        // The order by seq within a run matters: rows are appended as they arrive, so each run's
        // phases keep their recorded order.
        if (!exec(phases,
                  QStringLiteral("SELECT run_id, seq, phase, test, verdict, duration_ms, evidence "
                                 "FROM phases WHERE run_id IN (%1) ORDER BY run_id, seq")
                      .arg(in),
                  values, error)) {
            return false;
        }
        while (phases.next()) {
            parts[phases.value(0).toString()].Phases.push_back(
                {phases.value(1).toInt(), phases.value(2).toString(), optionalInt(phases.value(3)),
                 phases.value(4).toString(), phases.value(5).toDouble(),
                 phases.value(6).toString()});
        }
        QSqlQuery suspects(db_);
        if (!exec(suspects,
                  QStringLiteral("SELECT run_id, bit, paired_bit, fault, place FROM suspect_lines "
                                 "WHERE run_id IN (%1) ORDER BY run_id, seq")
                      .arg(in),
                  values, error)) {
            return false;
        }
        while (suspects.next()) {
            parts[suspects.value(0).toString()].Suspects.push_back(
                {suspects.value(1).toInt(), optionalInt(suspects.value(2)),
                 suspects.value(3).toString(), suspects.value(4).toString()});
        }
    }
    return true;
}
