/*
 * Answers the list, yield and Pareto questions with SQL that is put together from a filter. One
 * helper turns the filter into a WHERE clause and a matching list of values, and another prepares,
 * binds and runs the statement, so the filter's values travel as bound parameters and never as
 * part of the SQL text. Placeholders are matched by position, which makes the order of the values,
 * and the number of times the clause is pasted into a statement, the rule to watch in each query.
 * Results are appended to the caller's vectors, which are not cleared first.
 */
#include "central/central_queries.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariantList>

namespace {

// The WHERE clause for a filter, over the runs table aliased `r`, with its bound values.
QString whereOf(const CentralQueries::Filter& filter, QVariantList& values, bool testedOnly) {
    // Each term with a "?" adds its value in the same step, which keeps the two lists in the same
    // order. An empty field adds nothing, so an empty serial means any serial, not the runs
    // without one.
    QStringList terms;
    if (testedOnly) {
        terms << QStringLiteral("r.verdict IN ('PASS', 'FAIL')");
    }
    if (!filter.station.isEmpty()) {
        terms << QStringLiteral("r.station = ?");
        values << filter.station;
    }
    if (!filter.serial.isEmpty()) {
        terms << QStringLiteral("r.serial = ?");
        values << filter.serial;
    }
    if (!filter.verdict.isEmpty()) {
        terms << QStringLiteral("r.verdict = ?");
        values << filter.verdict;
    }
    // The start is included and the end is not, so two ranges that share a boundary, such as one
    // day and the next, never count a run twice.
    if (!filter.since.isEmpty()) {
        terms << QStringLiteral("r.started_at >= ?");
        values << filter.since;
    }
    if (!filter.until.isEmpty()) {
        terms << QStringLiteral("r.started_at < ?");
        values << filter.until;
    }
    return terms.isEmpty() ? QString()
                           : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
}

bool run(QSqlQuery& query, const QString& sql, const QVariantList& values, QString& error) {
    // Has to be set before the statement is executed. The rows are then read once from first to
    // last, so the driver need not hold them all.
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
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

}  // namespace

bool CentralQueries::List(const Filter& filter, QVector<RunRow>& rows, QString& error) {
    QVariantList values;
    const QString where = whereOf(filter, values, false);
    // The LIMIT placeholder stands last in the statement, after those of the WHERE clause, so its
    // value is appended last.
    values << filter.limit;
    // Runs with the same start time are ordered by run id, so the limit cuts the list at the same
    // place each time.
    QSqlQuery query(db_);
    if (!run(query,
             QStringLiteral("SELECT r.run_id, r.station, r.started_at, r.serial, r.verdict "
                            "FROM runs r%1 ORDER BY r.started_at DESC, r.run_id DESC LIMIT ?")
                 .arg(where),
             values, error)) {
        return false;
    }
    while (query.next()) {
        rows.push_back({query.value(0).toString(), query.value(1).toString(),
                        query.value(2).toString(), query.value(3).toString(),
                        query.value(4).toString()});
    }
    return true;
}

// Fills one yield with three queries: the tested runs, the units that have a serial, and the runs
// that have none, which are added on top. Take serial A that fails and then passes, and one run
// without a serial that passes: tested is 3, units 2, passed first 1 and passed last 2, so the
// first-pass yield is 50% and the final yield 100%.
bool CentralQueries::yieldOf(const Filter& filter, Yield& yield, QString& error) {
    yield.station = filter.station;
    QVariantList values;
    // Restricts each count below to PASS and FAIL runs, so the clause is not empty even for an
    // empty filter.
    const QString where = whereOf(filter, values, true);
    QSqlQuery query(db_);
    // SUM over no rows is NULL in SQL; COALESCE turns it into 0 for a filter that matches nothing.
    if (!run(query,
             QStringLiteral("SELECT COUNT(*), "
                            "COALESCE(SUM(CASE WHEN r.verdict = 'PASS' THEN 1 ELSE 0 END), 0), "
                            "COALESCE(SUM(CASE WHEN r.verdict = 'FAIL' THEN 1 ELSE 0 END), 0) "
                            "FROM runs r%1")
                 .arg(where),
             values, error) ||
        !query.next()) {
        return false;
    }
    yield.tested = query.value(0).toInt();
    yield.passed = query.value(1).toInt();
    yield.failed = query.value(2).toInt();

    // Each unit's first and latest tested run (by start time, then run id for ties), within the
    // same filter: with --station, a unit's first run on that station.
    QVariantList unitValues = values + values + values;
    const QString unitWhere =
        where + (where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ")) +
        QStringLiteral("r.serial <> ''");
    QSqlQuery units(db_);
    // `u` holds each serial once, and the two joins attach exactly one run each to it: `f` the
    // earliest and `l` the latest. A unit tested once has the same run in both. The "AND r.serial"
    // after %1 relies on unitWhere having a WHERE already.
    if (!run(units,
             QStringLiteral(
                 "SELECT COUNT(*), "
                 "COALESCE(SUM(CASE WHEN f.verdict = 'PASS' THEN 1 ELSE 0 END), 0), "
                 "COALESCE(SUM(CASE WHEN l.verdict = 'PASS' THEN 1 ELSE 0 END), 0) FROM "
                 "(SELECT DISTINCT r.serial FROM runs r%1) u "
                 "JOIN runs f ON f.run_id = (SELECT r.run_id FROM runs r%1 AND r.serial = u.serial "
                 "ORDER BY r.started_at, r.run_id LIMIT 1) "
                 "JOIN runs l ON l.run_id = (SELECT r.run_id FROM runs r%1 AND r.serial = u.serial "
                 "ORDER BY r.started_at DESC, r.run_id DESC LIMIT 1)")
                 .arg(unitWhere),
             unitValues, error) ||
        !units.next()) {
        return false;
    }
    yield.units = units.value(0).toInt();
    yield.unitsPassedFirst = units.value(1).toInt();
    yield.unitsPassedLast = units.value(2).toInt();

    // A run without a serial is a unit of its own, tested once, as the station's own store and
    // the operator display count it: the line's yield and a station's agree.
    QVariantList anonymousValues = values;
    QSqlQuery anonymous(db_);
    if (!run(anonymous,
             QStringLiteral("SELECT COUNT(*), "
                            "COALESCE(SUM(CASE WHEN r.verdict = 'PASS' THEN 1 ELSE 0 END), 0) "
                            "FROM runs r%1")
                 .arg(where +
                      (where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ")) +
                      QStringLiteral("r.serial = ''")),
             anonymousValues, error) ||
        !anonymous.next()) {
        return false;
    }
    yield.units += anonymous.value(0).toInt();
    // Such a run is both the first and the last of its unit, so the same count of passes goes into
    // both figures.
    yield.unitsPassedFirst += anonymous.value(1).toInt();
    yield.unitsPassedLast += anonymous.value(1).toInt();
    return true;
}

// The line's figures are queried on their own, not summed from the stations: a serial tested on
// two stations is one unit of the line but one unit on each of them, and the first run on the
// second station may not be its first on the line.
bool CentralQueries::LineYield(const Filter& filter, Yield& line, QVector<Yield>& stations,
                               QString& error) {
    if (!yieldOf(filter, line, error)) {
        return false;
    }
    QVariantList values;
    const QString where = whereOf(filter, values, true);
    QSqlQuery query(db_);
    if (!run(
            query,
            QStringLiteral("SELECT DISTINCT r.station FROM runs r%1 ORDER BY r.station").arg(where),
            values, error)) {
        return false;
    }
    QStringList names;
    while (query.next()) {
        names << query.value(0).toString();
    }
    for (const QString& name : names) {
        // Copies the whole filter and changes the station alone, so each station is counted over
        // the same times, serial and verdict as the line.
        Filter one = filter;
        one.station = name;
        Yield yield;
        if (!yieldOf(one, yield, error)) {
            return false;
        }
        stations.push_back(yield);
    }
    return true;
}

// Counts rows, not runs: a run with two different failing phases adds one to each of them. Ties
// are ordered by name, or by bit and fault, so that equal counts keep a steady order.
bool CentralQueries::Pareto(const Filter& filter, QVector<Count>& phases, QVector<Count>& lines,
                            QString& error) {
    QVariantList values;
    const QString where = whereOf(filter, values, true);
    QSqlQuery query(db_);
    // %1 is the filter's clause and %2 the word that joins the phase condition to it, giving
    // "WHERE r.verdict IN ('PASS', 'FAIL') AND p.verdict = 'FAIL'" for an empty filter.
    if (!run(query,
             QStringLiteral("SELECT p.phase, COUNT(*) AS n FROM phases p JOIN runs r ON "
                            "r.run_id = p.run_id%1%2 p.verdict = 'FAIL' GROUP BY p.phase "
                            "ORDER BY n DESC, p.phase")
                 .arg(where, where.isEmpty() ? QStringLiteral(" WHERE") : QStringLiteral(" AND")),
             values, error)) {
        return false;
    }
    while (query.next()) {
        phases.push_back({query.value(0).toString(), query.value(1).toInt()});
    }
    QSqlQuery suspects(db_);
    // Reuses the clause and its values unchanged, as it holds them once. There is no condition on
    // a failing verdict here: suspect lines of each tested run count.
    if (!run(suspects,
             QStringLiteral("SELECT s.bit, s.fault, COUNT(*) AS n FROM suspect_lines s JOIN runs "
                            "r ON r.run_id = s.run_id%1 GROUP BY s.bit, s.fault "
                            "ORDER BY n DESC, s.bit, s.fault")
                 .arg(where),
             values, error)) {
        return false;
    }
    while (suspects.next()) {
        lines.push_back({QStringLiteral("bit %1 %2")
                             .arg(suspects.value(0).toInt())
                             .arg(suspects.value(1).toString()),
                         suspects.value(2).toInt()});
    }
    return true;
}
