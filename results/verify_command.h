#pragma once

#include <QStringList>

class QSqlDatabase;
class QTextStream;

// The yields and Paretos kept as runs are written (run_counts, unit_counts, the Pareto tables)
// against the same figures counted from the runs: one line for each station, the store as a
// whole and each Pareto whose kept figures differ. False, with `error` set, when the store
// cannot answer (a login that may not read the kept tables).
bool CheckKeptFigures(QSqlDatabase& db, QStringList& findings, QString& error);

// The engineers' accounts against the chain: a line for each account whose latest change on the
// chain is not its engineer_added record (a row put into the engineers table by hand), unless it
// was made before account changes were recorded (engineers_before_chain); `before` counts those.
// False, with `error` set, when the store cannot answer.
bool CheckEngineersRecorded(QSqlDatabase& db, QStringList& findings, qsizetype& before,
                            QString& error);

// The verify command of tarnwick-results and tarnwick-central, on the station's store or the
// line's: a line for each finding of the chain's check (results/audit_chain.h), of the kept
// figures' check, of the accounts' check and of the released profiles' check
// (results/profile_record.h), then a summary. Returns the exit status: 0 every chain intact, the
// kept figures those of the runs, every account recorded and every released profile vouched for;
// 1 the store cannot be read; 3 records edited, deleted or inserted, kept figures that differ, an
// account that is not recorded, or a released profile the record does not vouch for.
int VerifyCommand(QSqlDatabase& db, QTextStream& out, QTextStream& err);
