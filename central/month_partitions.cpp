/*
 * Creates and drops the central store's monthly partitions and works out which months to keep.
 * Months travel as "yyyy-MM" text, whose fixed width makes sorting and comparing strings the same
 * as ordering by time. Creation is left to a function in the database, called once per month,
 * while dropping builds the partition names here and removes the three tables' partitions
 * together. A drop locks the tables, removes the partitions and recounts the kept figures in one
 * transaction, so the figures and the rows they describe change together.
 */
#include "central/month_partitions.h"

#include "results/schema.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Naming and dropping go through this list, but the LOCK statement and the DEFAULT partition query
// spell the tables out, so a new partitioned table has to be added there too.
const QStringList kPartitionedTables = {QStringLiteral("runs"), QStringLiteral("phases"),
                                        QStringLiteral("suspect_lines")};

QString sqlError(const QSqlQuery& query) {
    return query.lastError().text().simplified();
}

// Accepts years 1000 to 9999 and months 01 to 12, so "2026-13" and "2026-9" fail.
bool isMonth(const QString& text) {
    static const QRegularExpression month(QStringLiteral("^[1-9][0-9]{3}-(0[1-9]|1[0-2])$"));
    return month.match(text).hasMatch();
}

// The partition of `table` for `month` ("2026-12" -> runs_2026_12), quoted as an identifier.
QString partitionOf(QSqlDatabase& central, const QString& table, const QString& month) {
    return central.driver()->escapeIdentifier(
        table + QLatin1Char('_') + QString(month).replace(QLatin1Char('-'), QLatin1Char('_')),
        QSqlDriver::TableName);
}

// The return value says whether the call worked, and `made` carries the function's own answer on
// whether it made something.
bool addMonth(QSqlDatabase& central, const QString& month, bool& made, QString& error) {
    QSqlQuery query(central);
    query.prepare(QStringLiteral("SELECT tarnwick_add_month(?)"));
    query.addBindValue(month);
    if (!query.exec() || !query.next()) {
        error = QStringLiteral("cannot make the partitions of %1: %2").arg(month, sqlError(query));
        return false;
    }
    made = query.value(0).toBool();
    return true;
}

}  // namespace

QString MonthOf(const QDate& day) {
    return day.toString(QStringLiteral("yyyy-MM"));
}

bool PartitionedMonths(QSqlDatabase& central, QStringList& months, QString& error) {
    QSqlQuery query(central);
    // The partitions of `runs` stand for all three tables.
    if (!query.exec(QStringLiteral(
            "SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
            "WHERE i.inhparent = 'runs'::regclass"))) {
        error = QStringLiteral("cannot list the central store's months: ") + sqlError(query);
        return false;
    }
    months.clear();
    // `runs_default` is a child of `runs` as well, and this pattern leaves it out of the list.
    static const QRegularExpression name(QStringLiteral("^runs_([0-9]{4})_([0-9]{2})$"));
    while (query.next()) {
        const auto match = name.match(query.value(0).toString());
        if (match.hasMatch()) {
            months << match.captured(1) + QLatin1Char('-') + match.captured(2);
        }
    }
    months.sort();
    return true;
}

bool AddMonths(QSqlDatabase& central, const QDate& today, int ahead, QStringList& made,
               QString& error) {
    QStringList months;
    // The bound is inclusive: in November 2026 with `ahead` 2 this gives 2026-11, 2026-12 and
    // 2027-01. addMonths shortens the day where needed (January 31 becomes the last day of
    // February), so no month is skipped.
    for (int i = 0; i <= ahead; ++i) {
        months << MonthOf(today.addMonths(i));
    }
    // Rows of a month that had no partition when they came wait in a DEFAULT partition.
    QSqlQuery waiting(central);
    // The first seven characters of a start time such as "2026-12-05..." are its month, and UNION
    // removes duplicates across the three tables.
    if (!waiting.exec(QStringLiteral(
            "SELECT DISTINCT substr(started_at, 1, 7) FROM runs_default UNION "
            "SELECT DISTINCT substr(run_started_at, 1, 7) FROM phases_default UNION "
            "SELECT DISTINCT substr(run_started_at, 1, 7) FROM suspect_lines_default"))) {
        error = QStringLiteral("cannot read the central store's DEFAULT partitions: ") +
                sqlError(waiting);
        return false;
    }
    while (waiting.next()) {
        const QString month = waiting.value(0).toString();
        // A row whose start is no time stays where it is: it belongs to no month.
        if (isMonth(month) && !months.contains(month)) {
            months << month;
        }
    }
    months.sort();
    // No transaction is opened here. When a later month fails, `made` still names the ones made
    // before it.
    made.clear();
    for (const QString& month : months) {
        bool madeNow = false;
        if (!addMonth(central, month, madeNow, error)) {
            return false;
        }
        if (madeNow) {
            made << month;
        }
    }
    return true;
}

QString FirstKeptMonth(const QDate& today, int keepMonths) {
    // Counted from the first of the month, so the day plays no part: any day of December 2026 with
    // `keepMonths` 3 gives 2026-09, which keeps September to December.
    return MonthOf(QDate(today.year(), today.month(), 1).addMonths(-keepMonths));
}

bool DropMonthsBefore(QSqlDatabase& central, const QString& firstKept, QStringList& dropped,
                      QString& error) {
    dropped.clear();
    // The comparison below is between strings and means an order in time only if this bound has
    // the month form.
    if (!isMonth(firstKept)) {
        error = QStringLiteral("not a month: ") + firstKept;
        return false;
    }
    QStringList months;
    if (!PartitionedMonths(central, months, error)) {
        return false;
    }
    QStringList old;
    for (const QString& month : months) {
        // Strictly less, so `firstKept` itself stays.
        if (month < firstKept) {
            old << month;
        }
    }
    if (old.isEmpty()) {
        return true;
    }
    QStringList tables;
    for (const QString& month : old) {
        for (const QString& table : kPartitionedTables) {
            tables << partitionOf(central, table, month);
        }
    }
    if (!central.transaction()) {
        error = QStringLiteral("cannot begin a transaction: ") +
                central.lastError().text().simplified();
        return false;
    }
    QSqlQuery drop(central);
    // No run is written while the months go and the kept figures are counted again without them.
    if (!drop.exec(
            QStringLiteral("LOCK TABLE runs, phases, suspect_lines IN SHARE ROW EXCLUSIVE MODE"))) {
        error =
            QStringLiteral("cannot drop the months before %1: %2").arg(firstKept, sqlError(drop));
        central.rollback();
        return false;
    }
    // The names come from the server's own catalogue, checked as months above, and are quoted.
    if (!drop.exec(QStringLiteral("DROP TABLE IF EXISTS ") + tables.join(QStringLiteral(", ")))) {
        error =
            QStringLiteral("cannot drop the months before %1: %2").arg(firstKept, sqlError(drop));
        central.rollback();
        return false;
    }
    // Dropped partitions fire no trigger: the kept figures are counted again from what is left.
    if (!RecountKeptFigures(central, error)) {
        error = QStringLiteral("cannot drop the months before %1: %2").arg(firstKept, error);
        central.rollback();
        return false;
    }
    if (!central.commit()) {
        error = QStringLiteral("cannot commit the drop of the months before %1: %2")
                    .arg(firstKept, central.lastError().text().simplified());
        central.rollback();
        return false;
    }
    // Set only after the commit, so a failed call leaves `dropped` empty.
    dropped = old;
    return true;
}
