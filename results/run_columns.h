#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <utility>
#include <vector>

// The columns of a run's row in the record, by name, in one place: the recorder writes a run as
// values named here, the forwarder sends the columns marked for the line, the chain hashes them
// by name. A new column of the record is a row here and a schema version that adds it; it then
// reaches the line's store unless its row says it stays on the station.
struct RunColumn {
    const char* Name;
    // Sent to the line's central store. The station keeps to itself only who owns a running run
    // (a host, a process and its start: nothing the line can check).
    bool OnTheLine = true;
};

const std::vector<RunColumn>& RunColumns();

// The names of the columns the line's store receives, in the table's order.
QStringList RunColumnsOnTheLine();

// A run's values by column name, as the recorder writes them.
using RunValues = std::vector<std::pair<QString, QVariant>>;

// "INSERT INTO runs (a, b, ...) VALUES (?, ?, ...)" for exactly the named values, with the values
// in the statement's order. False, naming it in `error`, when a name is no column of the run or
// comes twice: a misspelt column fails where it is written, not as a value in the wrong place.
bool InsertRunStatement(const RunValues& values, QString& statement, QVariantList& bound,
                        QString& error);
