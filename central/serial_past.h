#pragma once

#include <QString>
#include <vector>

#include "results/results_query.h"

class QSqlDatabase;

// The tested runs (PASS or FAIL) of `serial` that stations other than `station` sent to the line's
// store, newest first: the retest and duplicate advice of a station asks them beside its own
// store, so a board that passed at another station is not tested again without a word. A
// station's login reads no other station's rows; the store's tarnwick_serial_past function
// answers for one serial at a time with the few fields the advice needs (station, verdict, times,
// the marks). False, with `error` set to one line, when the store does not answer.
bool SerialRunsElsewhere(QSqlDatabase& central, const QString& serial, const QString& station,
                         std::vector<RunSummary>& runs, QString& error);
