#include "results/results_query.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <map>

#include "engine/run_events.h"

namespace {

// The WHERE clause of a filter over the runs table named `runs`, its values appended to `values`.
QString whereOf(const RunFilter& filter, const QString& runs, QVariantList& values,
                bool withVerdict = true) {
    QStringList terms;
    if (!filter.Serial.isEmpty()) {
        terms << runs + QStringLiteral(".serial = ?");
        values << filter.Serial;
    }
    if (withVerdict && !filter.Verdict.isEmpty()) {
        terms << runs + QStringLiteral(".verdict = ?");
        values << filter.Verdict.toUpper();
    }
    if (!filter.Since.isEmpty()) {
        terms << runs + QStringLiteral(".started_at >= ?");
        values << filter.Since;
    }
    if (!filter.Until.isEmpty()) {
        terms << runs + QStringLiteral(".started_at < ?");
        values << filter.Until;
    }
    if (!filter.Station.isEmpty()) {
        terms << runs + QStringLiteral(".station = ?");
        values << filter.Station;
    }
    return terms.isEmpty() ? QString()
                           : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
}

bool exec(QSqlQuery& query, const QString& statement, const QVariantList& values, QString& error) {
    query.setForwardOnly(true);
    if (!query.prepare(statement)) {
        error = query.lastError().text();
        return false;
    }
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        error = query.lastError().text();
        return false;
    }
    return true;
}

std::optional<int> optionalInt(const QVariant& value) {
    return value.isNull() ? std::nullopt : std::optional<int>(value.toInt());
}

std::optional<qlonglong> optionalLong(const QVariant& value) {
    return value.isNull() ? std::nullopt : std::optional<qlonglong>(value.toLongLong());
}

const QString SummaryColumns =
    QStringLiteral("run_id, started_at, ended_at, station, serial, verdict, run_kind, reason");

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
    return run;
}

}  // namespace

bool ResultsQuery::List(const RunFilter& filter, int limit, std::vector<RunSummary>& runs,
                        QString& error) {
    QVariantList values;
    QString statement = QStringLiteral("SELECT ") + SummaryColumns + QStringLiteral(" FROM runs") +
                        whereOf(filter, QStringLiteral("runs"), values) +
                        QStringLiteral(" ORDER BY started_at DESC, run_id");
    if (limit > 0) {
        statement += QStringLiteral(" LIMIT %1").arg(limit);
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

std::optional<RunRecord> ResultsQuery::Run(const QString& idOrPrefix, QString& error) {
    if (idOrPrefix.isEmpty()) {
        error = QStringLiteral("no run named");
        return std::nullopt;
    }
    QSqlQuery query(db_);
    if (!exec(query,
              QStringLiteral("SELECT ") + SummaryColumns +
                  QStringLiteral(", program_version, device_library, planned_tests, clock_step, "
                                 "ref_index, uut_index, ref_product_code, uut_product_code, "
                                 "ref_identified, locked_up, result_log, detail_log, diagnosis "
                                 "FROM runs WHERE SUBSTR(run_id, 1, ?) = ? LIMIT 2"),
              {static_cast<int>(idOrPrefix.size()), idOrPrefix}, error)) {
        return std::nullopt;
    }
    if (!query.next()) {
        error = QStringLiteral("no run %1 in the store").arg(idOrPrefix);
        return std::nullopt;
    }
    RunRecord run;
    run.Summary = summaryOf(query);
    run.ProgramVersion = query.value(8).toString();
    run.DeviceLibrary = query.value(9).toString();
    run.PlannedTests = query.value(10).toString();
    run.ClockStep = query.value(11).toInt();
    run.RefIndex = optionalLong(query.value(12));
    run.UutIndex = optionalLong(query.value(13));
    run.RefProductCode = optionalLong(query.value(14));
    run.UutProductCode = optionalLong(query.value(15));
    run.RefIdentified = query.value(16).toInt() != 0;
    run.LockedUp = query.value(17).toInt() != 0;
    run.ResultLog = query.value(18).toString();
    run.DetailLog = query.value(19).toString();
    run.Diagnosis = query.value(20).toString();
    if (query.next()) {
        error = QStringLiteral("%1 names more than one run; give more of the id").arg(idOrPrefix);
        return std::nullopt;
    }
    QSqlQuery phases(db_);
    if (!exec(phases,
              QStringLiteral("SELECT seq, phase, test, verdict, duration_ms, evidence FROM phases "
                             "WHERE run_id = ? ORDER BY seq"),
              {run.Summary.RunId}, error)) {
        return std::nullopt;
    }
    while (phases.next()) {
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

bool ResultsQuery::Yield(const RunFilter& filter, YieldFigures& figures, QString& error) {
    QVariantList values;
    QSqlQuery query(db_);
    if (!exec(query,
              QStringLiteral("SELECT serial, verdict FROM runs") +
                  whereOf(filter, QStringLiteral("runs"), values, false) +
                  QStringLiteral(" ORDER BY started_at, run_id"),
              values, error)) {
        return false;
    }
    figures = YieldFigures{};
    struct Unit {
        bool firstPassed = false;
        bool lastPassed = false;
    };
    std::map<QString, Unit> units;
    while (query.next()) {
        const QString serial = query.value(0).toString();
        const QString verdict = query.value(1).toString();
        ++figures.Runs;
        if (verdict == QLatin1String("REFUSED")) {
            ++figures.Refused;
        } else if (verdict == QLatin1String("ABORTED")) {
            ++figures.Aborted;
        }
        const bool passed = verdict == QLatin1String("PASS");
        if (!passed && verdict != QLatin1String("FAIL")) {
            continue;
        }
        ++(passed ? figures.Passed : figures.Failed);
        if (serial.isEmpty()) {
            ++figures.Units;
            figures.PassedFirstRun += passed ? 1 : 0;
            figures.PassedLastRun += passed ? 1 : 0;
            continue;
        }
        auto [unit, first] = units.try_emplace(serial);
        if (first) {
            unit->second.firstPassed = passed;
        }
        unit->second.lastPassed = passed;
    }
    for (const auto& [serial, unit] : units) {
        ++figures.Units;
        figures.PassedFirstRun += unit.firstPassed ? 1 : 0;
        figures.PassedLastRun += unit.lastPassed ? 1 : 0;
    }
    return true;
}

bool ResultsQuery::Pareto(const RunFilter& filter, ParetoFigures& figures, QString& error) {
    figures = ParetoFigures{};
    {
        QVariantList values;
        QString where = whereOf(filter, QStringLiteral("r"), values);
        where = where.isEmpty() ? QStringLiteral(" WHERE p.verdict = 'FAIL'")
                                : where + QStringLiteral(" AND p.verdict = 'FAIL'");
        QSqlQuery query(db_);
        if (!exec(query,
                  QStringLiteral("SELECT p.phase, COUNT(*) FROM phases p JOIN runs r ON r.run_id "
                                 "= p.run_id") +
                      where + QStringLiteral(" GROUP BY p.phase ORDER BY COUNT(*) DESC, p.phase"),
                  values, error)) {
            return false;
        }
        while (query.next()) {
            figures.Phases.push_back({query.value(0).toString(), query.value(1).toInt()});
        }
    }
    QVariantList values;
    QSqlQuery query(db_);
    if (!exec(query,
              QStringLiteral("SELECT s.bit, s.fault, COUNT(*) FROM suspect_lines s JOIN runs r ON "
                             "r.run_id = s.run_id") +
                  whereOf(filter, QStringLiteral("r"), values) +
                  QStringLiteral(" GROUP BY s.bit, s.fault ORDER BY COUNT(*) DESC, s.bit, s.fault"),
              values, error)) {
        return false;
    }
    while (query.next()) {
        figures.Lines.push_back({QString::fromStdString(LineName(query.value(0).toInt())) +
                                     QStringLiteral(" ") + query.value(1).toString(),
                                 query.value(2).toInt()});
    }
    return true;
}

bool ResultsQuery::Shift(const QString& station, const QString& since, ShiftCounts& counts,
                         QString& error) {
    RunFilter filter;
    filter.Station = station;
    filter.Since = since;
    YieldFigures figures;
    if (!Yield(filter, figures, error)) {
        return false;
    }
    counts = ShiftCounts{};
    counts.Tested = figures.Passed + figures.Failed;
    counts.Passed = figures.Passed;
    counts.Failed = figures.Failed;
    counts.FirstPassYield = figures.FirstPassYield();
    counts.Units = figures.Units;
    counts.PassedFirstRun = figures.PassedFirstRun;
    // A refused run tested no board, and an aborted one has no verdict of its own.
    std::vector<RunSummary> runs;
    if (!List(filter, 0, runs, error)) {
        return false;
    }
    for (const RunSummary& run : runs) {
        if (counts.Last.size() == 10) {
            break;
        }
        if (run.Verdict == QLatin1String("PASS") || run.Verdict == QLatin1String("FAIL") ||
            run.Verdict == QLatin1String("INTERRUPTED")) {
            counts.Last.push_back({run.Serial, run.Verdict, run.EndedAt});
        }
    }
    return true;
}
