#pragma once

#include <QStringList>

class QSqlDatabase;
class QTextStream;

// The yields and Paretos kept as runs are written (run_counts, unit_counts, the Pareto tables)
// against the same figures counted from the runs: one line for each station, the store as a
// whole and each Pareto whose kept figures differ. False, with `error` set, when the store
// cannot answer (a login that may not read the kept tables).
bool CheckKeptFigures(QSqlDatabase& db, QStringList& findings, QString& error);

// The verify command of tarnwick-results and tarnwick-central, on the station's store or the
// line's: a line for each finding of the chain's check (results/audit_chain.h), of the kept
// figures' check and of the released profiles' (results/profile_record.h), then a summary.
// Returns the exit status: 0 every chain intact, the kept figures those of the runs and every
// released profile vouched for; 1 the store cannot be read; 3 records edited, deleted or
// inserted, kept figures that differ, or released profiles the record does not vouch for.
int VerifyCommand(QSqlDatabase& db, QTextStream& out, QTextStream& err);
