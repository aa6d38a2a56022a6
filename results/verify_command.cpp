/*
 * Checks a results store and reports what does not agree, one line per finding and then a summary
 * line. VerifyCommand drives it: the audit chain is read first and, if that works, three more
 * checks run whatever the earlier ones found. Kept yields and Paretos are compared as text with
 * the same figures counted from the runs, and engineer accounts are compared with the add and
 * remove records in the audit table. The checks share only the database connection and hand back
 * findings as string lists, so what each one found decides both the printed lines and the exit
 * code.
 */
#include "results/verify_command.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <map>

#include "platform/name_key.h"

#include "results/audit_chain.h"
#include "results/profile_record.h"
#include "results/results_query.h"

namespace {

// Serves as both the comparison key and the wording of a finding: two sets of figures count as
// equal when these texts match, so a figure left out here would never be compared. Each arg()
// fills the lowest marker still open, which ties the order of the calls to the numbering.
QString figuresText(const YieldFigures& y) {
    return QStringLiteral(
               "runs %1, passed %2, failed %3, fixture suspects %4, engineering %5, refused %6, "
               "aborted %7, interrupted %8, station faults %9, running %10, units %11, passed "
               "first %12, passed last %13")
        .arg(y.Runs)
        .arg(y.Passed)
        .arg(y.Failed)
        .arg(y.FixtureSuspect)
        .arg(y.Engineering)
        .arg(y.Refused)
        .arg(y.Aborted)
        .arg(y.Interrupted)
        .arg(y.StationFaults)
        .arg(y.Running)
        .arg(y.Units)
        .arg(y.PassedFirstRun)
        .arg(y.PassedLastRun);
}

// Entries keep the order they arrive in, so the same counts in another order give another text.
// Counts of 3 for "Leak" and 1 for "Fit" read "3 Leak; 1 Fit".
QString paretoText(const std::vector<ParetoEntry>& entries) {
    QStringList parts;
    for (const ParetoEntry& e : entries) {
        // The name goes in last, so a percent sign followed by a digit inside it is not taken for
        // a marker.
        parts << QStringLiteral("%1 %2").arg(e.Count).arg(e.Name);
    }
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral("; "));
}

}  // namespace

// Differences go to `findings` and still return true; false means a query failed, and `findings`
// is then empty.
bool CheckKeptFigures(QSqlDatabase& db, QStringList& findings, QString& error) {
    findings.clear();
    ResultsQuery keptQuery(db);
    ResultsQuery countedQuery(db);
    countedQuery.CountFromTheRuns();
    YieldFigures keptLine;
    YieldFigures countedLine;
    std::vector<YieldFigures> keptStations;
    std::vector<YieldFigures> countedStations;
    ParetoFigures keptPareto;
    ParetoFigures countedPareto;
    // Nothing is compared until all four reads have succeeded; the first failure stops the rest
    // and leaves its text in `error`.
    if (!keptQuery.YieldOfAll({}, keptLine, keptStations, error) ||
        !keptQuery.Pareto({}, keptPareto, error) ||
        !countedQuery.YieldOfAll({}, countedLine, countedStations, error) ||
        !countedQuery.Pareto({}, countedPareto, error)) {
        return false;
    }
    // Per station, the kept text and the counted text. A station known to one side only keeps an
    // empty text on the other, which differs from any real figures and is reported as "nothing".
    std::map<QString, std::pair<QString, QString>> stations;
    for (const YieldFigures& y : keptStations) {
        stations[y.Station].first = figuresText(y);
    }
    for (const YieldFigures& y : countedStations) {
        stations[y.Station].second = figuresText(y);
    }
    // The empty key holds the totals of the whole store and sorts ahead of the named stations, so
    // their finding comes first.
    stations[QString()] = {figuresText(keptLine), figuresText(countedLine)};
    for (const auto& [station, figures] : stations) {
        if (figures.first != figures.second) {
            // One arg() call with all three texts fills the markers in a single pass, so a station
            // name that looks like a marker stays as it is.
            findings << QStringLiteral("kept figures: %1 kept as %2; counted from the runs: %3")
                            .arg(
                                station.isEmpty() ? QStringLiteral("the store's")
                                                  : QStringLiteral("station %1's").arg(station),
                                figures.first.isEmpty() ? QStringLiteral("nothing") : figures.first,
                                figures.second.isEmpty() ? QStringLiteral("nothing")
                                                         : figures.second);
        }
    }
    for (const auto& [what, kept, counted] :
         {std::tuple{QStringLiteral("failing phases"), paretoText(keptPareto.Phases),
                     paretoText(countedPareto.Phases)},
          std::tuple{QStringLiteral("suspect lines"), paretoText(keptPareto.Lines),
                     paretoText(countedPareto.Lines)}}) {
        if (kept != counted) {
            findings << QStringLiteral("kept figures: %1 kept as %2; counted from the runs: %3")
                            .arg(what, kept, counted);
        }
    }
    return true;
}

// Accounts without a standing add record become findings, except those listed as older than such
// records, which are only counted in `before`. All three reads come before the first finding, so a
// failed one returns false with `findings` empty.
bool CheckEngineersRecorded(QSqlDatabase& db, QStringList& findings, qsizetype& before,
                            QString& error) {
    findings.clear();
    before = 0;
    const auto read = [&](QSqlQuery& query, const QString& sql) {
        query.setForwardOnly(true);
        if (!query.exec(sql)) {
            // Driver messages may span lines; simplified() folds them into one for the error
            // stream.
            error = query.lastError().text().simplified();
            return false;
        }
        return true;
    };
    // Whether each name's latest change on the chain left it an account, by the names' key.
    std::map<QString, bool> recorded;
    QSqlQuery changes(db);
    // The order matters: later rows overwrite earlier ones below, so the newest change to a name
    // decides. Added at 10:00 and removed at 11:00 ends as false.
    if (!read(changes, QStringLiteral("SELECT kind, detail FROM audit WHERE kind IN "
                                      "('engineer_added', 'engineer_removed') "
                                      "ORDER BY recorded_at, station, chain_seq"))) {
        return false;
    }
    while (changes.next()) {
        const QJsonObject detail =
            QJsonDocument::fromJson(changes.value(1).toString().toUtf8()).object();
        recorded[NameKey(detail.value(QStringLiteral("name")).toString())] =
            changes.value(0).toString() == QLatin1String("engineer_added");
    }
    QSet<QString> madeBefore;
    QSqlQuery legacy(db);
    if (!read(legacy, QStringLiteral("SELECT name FROM engineers_before_chain"))) {
        return false;
    }
    while (legacy.next()) {
        madeBefore.insert(NameKey(legacy.value(0).toString()));
    }
    QSqlQuery engineers(db);
    if (!read(engineers, QStringLiteral("SELECT name FROM engineers ORDER BY name"))) {
        return false;
    }
    while (engineers.next()) {
        const QString name = engineers.value(0).toString();
        const QString key = NameKey(name);
        // Three outcomes: last change was an add, fine; no change at all but listed in
        // engineers_before_chain, counted; anything else, a finding. An account still present
        // after a recorded removal is a finding even if it is on the older list.
        const auto found = recorded.find(key);
        if (found != recorded.end() && found->second) {
            continue;
        }
        if (found == recorded.end() && madeBefore.contains(key)) {
            ++before;
            continue;
        }
        findings << QStringLiteral(
                        "unrecorded: engineer %1 has no engineer_added record on the "
                        "chain")
                        .arg(name);
    }
    return true;
}

// Returns 0 when no check has a finding, 1 when the chain cannot be read, and ChainBroken when any
// of the four checks has one. Findings and summary go to `out`, failures to read go to `err`.
int VerifyCommand(QSqlDatabase& db, QTextStream& out, QTextStream& err) {
    ChainReport report;
    QString error;
    if (!VerifyChain(db, report, error)) {
        err << "verify: cannot read the store: " << error << '\n';
        err.flush();
        return 1;
    }
    for (const ChainFinding& finding : report.Findings) {
        out << finding.Text << '\n';
    }
    // The checks beside the chain: each finding a line, a check the store cannot answer said on
    // the error stream.
    const auto beside = [&](bool checked, const QStringList& findings, const char* what,
                            const QString& why) {
        for (const QString& finding : findings) {
            out << finding << '\n';
        }
        if (!checked) {
            err << "verify: " << what << " cannot be checked: " << why << '\n';
        }
    };
    // The yields and Paretos kept as runs are written answer the questions without a time: they
    // are no link of the chain, so they are counted again from the runs and compared.
    QStringList figures;
    QString figuresError;
    const bool figuresChecked = CheckKeptFigures(db, figures, figuresError);
    beside(figuresChecked, figures, "the kept figures", figuresError);
    // An account is no link of the chain either: its engineer_added record is.
    QStringList accounts;
    qsizetype madeBefore = 0;
    QString accountsError;
    const bool accountsChecked = CheckEngineersRecorded(db, accounts, madeBefore, accountsError);
    beside(accountsChecked, accounts, "the engineers' accounts", accountsError);
    // The released profiles are no link of the chain either: each row stands on its release's
    // audit record, which is.
    QStringList profiles;
    QString profilesError;
    const bool profilesChecked = CheckProfileRecords(db, profiles, profilesError);
    beside(profilesChecked, profiles, "the released profiles", profilesError);
    // These counts are printed even when zero; the parts after them appear only when there is
    // something to tell.
    out << report.Links << " records on " << report.Stations << " chain(s), "
        << report.Findings.size() << " edited, deleted or inserted";
    if (report.Superseded > 0) {
        out << "; " << report.Superseded << " superseded by a later record, as recorded";
    }
    if (report.Legacy > 0) {
        out << "; " << report.Legacy << " runs recorded before the chain began, not verifiable";
    }
    if (!figures.isEmpty()) {
        out << "; " << figures.size() << " kept figure(s) that differ from the runs";
    }
    if (!accounts.isEmpty()) {
        out << "; " << accounts.size() << " engineer(s) without their engineer_added record";
    }
    if (madeBefore > 0) {
        out << "; " << madeBefore << " engineer(s) made before account changes were recorded";
    }
    if (!profiles.isEmpty()) {
        out << "; " << profiles.size() << " released profile(s) the record does not vouch for";
    }
    out << '\n';
    out.flush();
    err.flush();
    // Superseded records, runs from before the chain and engineers counted in `madeBefore` are
    // told in the summary but do not change the exit code.
    return report.Findings.empty() && figures.isEmpty() && accounts.isEmpty() && profiles.isEmpty()
               ? 0
               : ChainBroken;
}
