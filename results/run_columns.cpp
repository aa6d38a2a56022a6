/*
 * Keeps one table of the run's columns and derives from it both the names for the line's store and
 * the INSERT for a run's row. RunColumnsOnTheLine filters the table by its flag, and
 * InsertRunStatement checks each given name against the same rows before the name enters the SQL
 * text. A row written with a name alone takes the flag's default, true, so just the three owner
 * columns at the end are left out of the line's list.
 */
#include "results/run_columns.h"

#include <algorithm>

const std::vector<RunColumn>& RunColumns() {
    static const std::vector<RunColumn> columns = {
        {"run_id"},
        {"station"},
        {"program_version"},
        {"device_library"},
        {"started_at"},
        {"ended_at"},
        {"run_kind"},
        {"planned_tests"},
        {"clock_step"},
        {"serial"},
        {"ref_index"},
        {"uut_index"},
        {"ref_product_code"},
        {"uut_product_code"},
        {"ref_identified"},
        {"verdict"},
        {"reason"},
        {"locked_up"},
        {"result_log"},
        {"detail_log"},
        {"diagnosis"},
        {"operator"},
        {"attempt"},
        {"fixture_suspect"},
        {"station_fault"},
        {"reference_board"},
        // The run's link on its station's chain as the station made it: the line's store keeps
        // it, so that the chain can be checked there too.
        {"chain_seq"},
        {"prev_id"},
        {"prev_hash"},
        {"record_hash"},
        {"result_log_compressed"},
        {"detail_log_compressed"},
        {"profile_name"},
        {"profile_version"},
        {"profile_hash"},
        {"engineering"},
        {"owner_host", false},
        {"owner_pid", false},
        {"owner_started", false},
    };
    return columns;
}

QStringList RunColumnsOnTheLine() {
    QStringList names;
    for (const RunColumn& column : RunColumns()) {
        if (column.OnTheLine) {
            names << QString::fromLatin1(column.Name);
        }
    }
    return names;
}

bool InsertRunStatement(const RunValues& values, QString& statement, QVariantList& bound,
                        QString& error) {
    QStringList names;
    bound.clear();
    for (const auto& named : values) {
        const QString& name = named.first;
        const bool known = std::any_of(
            RunColumns().begin(), RunColumns().end(),
            [&](const RunColumn& column) { return name == QLatin1String(column.Name); });
        // Names go into the SQL as text, so each must match a row of the table; values are only
        // bound. On failure `statement` is left as it was, and `bound` holds the values accepted
        // before the bad name.
        if (!known || names.contains(name)) {
            error = QStringLiteral("%1 is %2 of a run's columns (results/run_columns.cpp)")
                        .arg(name,
                             known ? QStringLiteral("named twice among") : QStringLiteral("none"));
            return false;
        }
        names << name;
        bound << named.second;
    }
    // One mark per name, so three names give "?, ?, ?" and each mark meets its value by position.
    QStringList marks;
    for (qsizetype i = 0; i < names.size(); ++i) {
        marks << QStringLiteral("?");
    }
    statement = QStringLiteral("INSERT INTO runs (%1) VALUES (%2)")
                    .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    return true;
}
