#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

class QSqlDatabase;

// The central store's monthly partitions: runs, phases and suspect_lines each have one partition a
// month ("runs_2026_12" holds the runs started in December 2026, UTC) and a DEFAULT partition that
// takes the rows of a month without one. The schema's function tarnwick_add_month makes a month's
// partitions and moves its rows out of the DEFAULT partition.

// "2026-12" for any day of December 2026.
QString MonthOf(const QDate& day);

// The months that have partitions, oldest first ("2026-11", "2026-12", ...).
bool PartitionedMonths(QSqlDatabase& central, QStringList& months, QString& error);

// Makes the partitions of the month of `today` and of the `ahead` months after it, and of every
// month whose rows wait in a DEFAULT partition; `made` names the months it made.
bool AddMonths(QSqlDatabase& central, const QDate& today, int ahead, QStringList& made,
               QString& error);

// The first month that a retention of `keepMonths` whole months keeps on `today`: the current
// month and the `keepMonths` months before it are kept, so a run is never dropped before it is
// `keepMonths` months old.
QString FirstKeptMonth(const QDate& today, int keepMonths);

// Drops, in one transaction, the partitions of every month before `firstKept` (runs, phases and
// suspect lines of those months together); `dropped` names them, oldest first. Rows are never
// deleted one by one.
bool DropMonthsBefore(QSqlDatabase& central, const QString& firstKept, QStringList& dropped,
                      QString& error);
