/*
 * Asks the central store's tarnwick_serial_past function for the runs of one serial, leaves out
 * those of the asking station, and turns each row into a RunSummary, newest start first.
 */
#include "central/serial_past.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

bool SerialRunsElsewhere(QSqlDatabase& central, const QString& serial, const QString& station,
                         std::vector<RunSummary>& runs, QString& error) {
    // Cleared before the query, so a failure leaves an empty list and not the runs of an earlier
    // call.
    runs.clear();
    QSqlQuery query(central);
    query.prepare(QStringLiteral(
        "SELECT run_id, station, verdict, started_at, ended_at, attempt, engineering, "
        "fixture_suspect FROM tarnwick_serial_past(?) WHERE station <> ? "
        "ORDER BY started_at DESC, run_id DESC"));
    query.addBindValue(serial);
    query.addBindValue(station);
    if (!query.exec()) {
        error = query.lastError().text().simplified();
        return false;
    }
    while (query.next()) {
        RunSummary run;
        run.RunId = query.value(0).toString();
        run.Station = query.value(1).toString();
        // The query does not select the serial, so it comes from the argument.
        run.Serial = serial;
        run.Verdict = query.value(2).toString();
        run.StartedAt = query.value(3).toString();
        run.EndedAt = query.value(4).toString();
        run.Attempt = query.value(5).toInt();
        // The mark arrives as a number: 0 is false, any other value true.
        run.Engineering = query.value(6).toInt() != 0;
        run.FixtureSuspect = query.value(7).toInt() != 0;
        runs.push_back(run);
    }
    return true;
}
