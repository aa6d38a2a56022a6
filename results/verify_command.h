#pragma once

class QSqlDatabase;
class QTextStream;

// The verify command of tarnwick-results and tarnwick-central, on the station's store or the
// line's: a line for each finding of the chain's check (results/audit_chain.h), then a summary.
// Returns the exit status: 0 every chain intact, 1 the store cannot be read, 3 records edited,
// deleted or inserted.
int VerifyCommand(QSqlDatabase& db, QTextStream& out, QTextStream& err);
