#include "results/verify_command.h"

#include <QTextStream>
#include <map>

#include "results/audit_chain.h"
#include "results/profile_record.h"
#include "results/results_query.h"

namespace {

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

QString paretoText(const std::vector<ParetoEntry>& entries) {
    QStringList parts;
    for (const ParetoEntry& e : entries) {
        parts << QStringLiteral("%1 %2").arg(e.Count).arg(e.Name);
    }
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral("; "));
}

}  // namespace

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
    if (!keptQuery.YieldOfAll({}, keptLine, keptStations, error) ||
        !keptQuery.Pareto({}, keptPareto, error) ||
        !countedQuery.YieldOfAll({}, countedLine, countedStations, error) ||
        !countedQuery.Pareto({}, countedPareto, error)) {
        return false;
    }
    std::map<QString, std::pair<QString, QString>> stations;
    for (const YieldFigures& y : keptStations) {
        stations[y.Station].first = figuresText(y);
    }
    for (const YieldFigures& y : countedStations) {
        stations[y.Station].second = figuresText(y);
    }
    stations[QString()] = {figuresText(keptLine), figuresText(countedLine)};
    for (const auto& [station, figures] : stations) {
        if (figures.first != figures.second) {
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
    // The yields and Paretos kept as runs are written answer the questions without a time: they
    // are no link of the chain, so they are counted again from the runs and compared.
    QStringList figures;
    QString figuresError;
    const bool figuresChecked = CheckKeptFigures(db, figures, figuresError);
    for (const QString& finding : std::as_const(figures)) {
        out << finding << '\n';
    }
    if (!figuresChecked) {
        err << "verify: the kept figures cannot be checked: " << figuresError << '\n';
    }
    // The released profiles are no link of the chain either: each row stands on its release's
    // audit record, which is.
    QStringList profiles;
    QString profilesError;
    const bool profilesChecked = CheckProfileRecords(db, profiles, profilesError);
    for (const QString& finding : std::as_const(profiles)) {
        out << finding << '\n';
    }
    if (!profilesChecked) {
        err << "verify: the released profiles cannot be checked: " << profilesError << '\n';
    }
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
    if (!profiles.isEmpty()) {
        out << "; " << profiles.size() << " released profile(s) the record does not vouch for";
    }
    out << '\n';
    out.flush();
    err.flush();
    return report.Findings.empty() && figures.isEmpty() && profiles.isEmpty() ? 0 : ChainBroken;
}
