#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVector>

// Questions across the line, asked of the central store (any Qt SQL database with the results
// schema: the SQL is portable). Counts are over runs that tested a board: verdict PASS or FAIL;
// REFUSED, ABORTED and INTERRUPTED runs are listed but not counted as tested.
class CentralQueries {
  public:
    explicit CentralQueries(QSqlDatabase db) : db_(std::move(db)) {}

    struct Filter {
        QString station;  // empty: every station
        QString serial;
        QString verdict;
        QString since;  // ISO 8601 UTC, compared as text with started_at
        QString until;  // likewise, runs started before it
        int limit = 50;
    };

    struct RunRow {
        QString runId;
        QString station;
        QString startedAt;
        QString serial;
        QString verdict;
    };

    // A unit is a serial; a run without a serial is a unit of its own, as the station counts it.
    struct Yield {
        QString station;  // empty for the line
        int tested = 0;
        int passed = 0;
        int failed = 0;
        int units = 0;
        int unitsPassedFirst = 0;  // units whose first tested run passed
        int unitsPassedLast = 0;   // units whose latest tested run passed
        double FirstPassYield() const {
            return units == 0 ? 0.0 : double(unitsPassedFirst) / units;
        }
        double FinalYield() const { return units == 0 ? 0.0 : double(unitsPassedLast) / units; }
    };

    struct Count {
        QString what;
        int count = 0;
    };

    // Newest first.
    bool List(const Filter& filter, QVector<RunRow>& rows, QString& error);
    // The line's (or one station's, with filter.station) yield, then one entry per station.
    bool LineYield(const Filter& filter, Yield& line, QVector<Yield>& stations, QString& error);
    // Failing phases by name and suspect lines by bit and fault, most frequent first.
    bool Pareto(const Filter& filter, QVector<Count>& phases, QVector<Count>& lines,
                QString& error);

  private:
    bool yieldOf(const Filter& filter, Yield& yield, QString& error);

    QSqlDatabase db_;
};
