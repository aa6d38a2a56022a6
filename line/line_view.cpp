#include "line/line_view.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <map>

#include "engine/run_events.h"
#include "results/results_query.h"

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ");

QString utcText(const QDateTime& t) {
    return t.toUTC().toString(kTimeFormat);
}

QString percent(double fraction) {
    return QString::number(fraction * 100.0, 'f', 1) + QLatin1Char('%');
}

QJsonObject yieldJson(const YieldFigures& y) {
    return QJsonObject{{QStringLiteral("station"), y.Station},
                       {QStringLiteral("runs"), y.Runs},
                       {QStringLiteral("tested"), y.Tested()},
                       {QStringLiteral("passed"), y.Passed},
                       {QStringLiteral("failed"), y.Failed},
                       {QStringLiteral("units"), y.Units},
                       {QStringLiteral("first_pass"), y.FirstPassYield()},
                       {QStringLiteral("final"), y.FinalYield()},
                       {QStringLiteral("first_pass_text"), percent(y.FirstPassYield())},
                       {QStringLiteral("final_text"), percent(y.FinalYield())}};
}

QJsonArray entriesJson(const std::vector<ParetoEntry>& entries) {
    QJsonArray out;
    for (const ParetoEntry& e : entries) {
        out.append(QJsonObject{{QStringLiteral("name"), e.Name}, {QStringLiteral("count"), e.Count}});
    }
    return out;
}

QJsonObject paretoJson(const ParetoFigures& p) {
    return QJsonObject{{QStringLiteral("phases"), entriesJson(p.Phases)},
                       {QStringLiteral("lines"), entriesJson(p.Lines)}};
}

QJsonObject runJson(const RunSummary& r) {
    return QJsonObject{{QStringLiteral("run_id"), r.RunId},
                       {QStringLiteral("station"), r.Station},
                       {QStringLiteral("serial"), r.Serial},
                       {QStringLiteral("verdict"), r.Verdict},
                       {QStringLiteral("started_at"), r.StartedAt}};
}

bool isTested(const RunSummary& r) {
    return r.Verdict == QStringLiteral("PASS") || r.Verdict == QStringLiteral("FAIL");
}

QString lineName(const SuspectRecord& s) {
    return QString::fromStdString(LineName(s.Bit)) + QLatin1Char(' ') + s.Fault;
}

QJsonValue parsedJson(const QString& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (doc.isArray()) {
        return doc.array();
    }
    if (doc.isObject()) {
        return doc.object();
    }
    return text;
}

}  // namespace

bool LineView::stamp(QString& out, QString& error) {
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT (SELECT MAX(started_at) FROM runs), (SELECT COUNT(*) FROM station_heartbeat), "
            "(SELECT MAX(last_sent_at) FROM station_heartbeat)")) ||
        !query.next()) {
        error = query.lastError().text().simplified();
        return false;
    }
    out = query.value(0).toString() + QLatin1Char('|') + query.value(1).toString() +
          QLatin1Char('|') + query.value(2).toString();
    return true;
}

bool LineView::figures(const QDateTime& nowUtc, QJsonObject& out, QString& error) {
    ResultsQuery results(db_);
    const QDateTime shift = ShiftStart(settings_.shiftStarts, nowUtc);
    RunFilter filter;
    filter.Since = utcText(shift);

    YieldFigures line;
    std::vector<YieldFigures> stations;
    if (!results.YieldOfAll(filter, line, stations, error)) {
        return false;
    }
    QJsonArray stationYields;
    QJsonObject stationParetos;
    QJsonObject latest;
    const bool hasProfile = db_.record(QStringLiteral("runs")).contains(QStringLiteral("profile_version"));
    for (const YieldFigures& y : stations) {
        stationYields.append(yieldJson(y));
        RunFilter mine = filter;
        mine.Station = y.Station;
        ParetoFigures p;
        if (!results.Pareto(mine, p, error)) {
            return false;
        }
        stationParetos.insert(y.Station, paretoJson(p));
        RunFilter last;
        last.Station = y.Station;
        std::vector<RunSummary> runs;
        if (!results.List(last, 1, runs, error)) {
            return false;
        }
        QJsonObject l;
        if (!runs.empty()) {
            l = runJson(runs.front());
        }
        if (hasProfile) {
            QSqlQuery profile(db_);
            profile.prepare(QStringLiteral("SELECT profile_version FROM runs WHERE station = ? "
                                           "ORDER BY started_at DESC LIMIT 1"));
            profile.addBindValue(y.Station);
            if (profile.exec() && profile.next()) {
                l.insert(QStringLiteral("profile_version"), profile.value(0).toString());
            }
        }
        latest.insert(y.Station, l);
    }
    ParetoFigures linePareto;
    if (!results.Pareto(filter, linePareto, error)) {
        return false;
    }

    QJsonArray products;
    {
        QSqlQuery codes(db_);
        codes.setForwardOnly(true);
        codes.prepare(QStringLiteral(
            "SELECT DISTINCT uut_product_code FROM runs WHERE started_at >= ? AND "
            "uut_product_code IS NOT NULL ORDER BY uut_product_code"));
        codes.addBindValue(filter.Since);
        if (!codes.exec()) {
            error = codes.lastError().text().simplified();
            return false;
        }
        std::vector<qlonglong> found;
        while (codes.next()) {
            found.push_back(codes.value(0).toLongLong());
        }
        for (qlonglong code : found) {
            RunFilter byCode = filter;
            byCode.UutProductCode = code;
            YieldFigures y;
            if (!results.Yield(byCode, y, error)) {
                return false;
            }
            QJsonObject o = yieldJson(y);
            o.insert(QStringLiteral("product_code"),
                     QStringLiteral("0x") + QString::number(code, 16).toUpper());
            products.append(o);
        }
    }

    QJsonArray hours;
    QDateTime hour(shift.date(), QTime(shift.time().hour(), 0), Qt::UTC);
    for (; hour <= nowUtc; hour = hour.addSecs(3600)) {
        RunFilter slot;
        slot.Since = utcText(std::max(hour, shift));
        slot.Until = utcText(hour.addSecs(3600));
        YieldFigures y;
        std::vector<YieldFigures> ys;
        if (!results.YieldOfAll(slot, y, ys, error)) {
            return false;
        }
        QJsonArray perStation;
        for (const YieldFigures& s : ys) {
            perStation.append(yieldJson(s));
        }
        hours.append(QJsonObject{{QStringLiteral("hour"), hour.toString(QStringLiteral("HH:00"))},
                                 {QStringLiteral("line"), yieldJson(y)},
                                 {QStringLiteral("stations"), perStation}});
    }

    out = QJsonObject{
        {QStringLiteral("shift_start"), filter.Since},
        {QStringLiteral("yield"), QJsonObject{{QStringLiteral("line"), yieldJson(line)},
                                              {QStringLiteral("stations"), stationYields},
                                              {QStringLiteral("products"), products},
                                              {QStringLiteral("hours"), hours}}},
        {QStringLiteral("pareto"), QJsonObject{{QStringLiteral("line"), paretoJson(linePareto)},
                                               {QStringLiteral("stations"), stationParetos}}},
        {QStringLiteral("latest"), latest}};
    return true;
}

bool LineView::stations(const QDateTime& nowUtc, const QJsonObject& figures, QJsonArray& out,
                        QString& error) {
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT station, last_seen, state, last_verdict, last_serial "
                                   "FROM station_heartbeat ORDER BY station"))) {
        error = query.lastError().text().simplified();
        return false;
    }
    const QJsonObject latest = figures.value(QStringLiteral("latest")).toObject();
    const QString shiftStart = figures.value(QStringLiteral("shift_start")).toString();
    std::map<QString, QJsonObject> byName;
    while (query.next()) {
        const QString name = query.value(0).toString();
        const QString lastSeen = query.value(1).toString();
        const QDateTime seen = QDateTime::fromString(lastSeen, Qt::ISODateWithMs);
        const bool down = !seen.isValid() || seen.secsTo(nowUtc) > settings_.downAfterSeconds;
        QJsonObject s{{QStringLiteral("name"), name},
                      {QStringLiteral("state"), down ? QStringLiteral("DOWN") : query.value(2).toString()},
                      {QStringLiteral("sending"), !down},
                      {QStringLiteral("last_seen"), lastSeen},
                      {QStringLiteral("silent_in_shift"), down && lastSeen >= shiftStart},
                      {QStringLiteral("last_verdict"), query.value(3).toString()},
                      {QStringLiteral("last_serial"), query.value(4).toString()}};
        byName[name] = s;
    }
    for (auto it = latest.begin(); it != latest.end(); ++it) {
        if (byName.find(it.key()) == byName.end()) {
            const QJsonObject run = it.value().toObject();
            // Runs arrived, but its forwarder never sent a heartbeat.
            byName[it.key()] = QJsonObject{{QStringLiteral("name"), it.key()},
                                           {QStringLiteral("state"), QStringLiteral("UNKNOWN")},
                                           {QStringLiteral("sending"), false},
                                           {QStringLiteral("last_seen"), QString()},
                                           {QStringLiteral("silent_in_shift"), false},
                                           {QStringLiteral("last_verdict"), run.value(QStringLiteral("verdict"))},
                                           {QStringLiteral("last_serial"), run.value(QStringLiteral("serial"))}};
        }
    }
    for (auto& [name, s] : byName) {
        const QJsonObject run = latest.value(name).toObject();
        s.insert(QStringLiteral("profile_version"), run.value(QStringLiteral("profile_version")).toString());
        s.insert(QStringLiteral("last_run_id"), run.value(QStringLiteral("run_id")).toString());
        out.append(s);
    }
    return true;
}

bool LineView::runAlarms(const QStringList& stations, const QString& since, QJsonArray& out,
                         QString& error) {
    ResultsQuery results(db_);
    const int n = settings_.fixtureStreak;
    struct Recent {
        std::vector<RunSummary> tested;  // the newest n tested runs, newest first
        bool streak = false;             // all n failed
        QSet<QString> lines;             // lines that every run of the streak failed
    };
    std::map<QString, Recent> recent;
    for (const QString& name : stations) {
        RunFilter filter;
        filter.Station = name;
        filter.Since = since;
        std::vector<RunSummary> runs;
        if (!results.List(filter, n * 3, runs, error)) {
            return false;
        }
        Recent r;
        for (const RunSummary& run : runs) {
            if (isTested(run) && int(r.tested.size()) < n) {
                r.tested.push_back(run);
            }
        }
        if (r.tested.empty()) {
            continue;
        }
        r.streak = int(r.tested.size()) == n;
        for (const RunSummary& run : r.tested) {
            r.streak = r.streak && run.Verdict == QStringLiteral("FAIL");
        }
        if (r.streak) {
            bool first = true;
            for (const RunSummary& run : r.tested) {
                const std::optional<RunRecord> record = results.Run(run.RunId, error);
                if (!record) {
                    return false;
                }
                QSet<QString> lines;
                for (const SuspectRecord& s : record->Suspects) {
                    lines.insert(lineName(s));
                }
                r.lines = first ? lines : r.lines.intersect(lines);
                first = false;
            }
        }
        recent[name] = r;
    }

    // Boards failing on every station at once point at the boards, not at any one station.
    bool everyStation = recent.size() >= 2;
    QSet<QString> common;
    bool firstStation = true;
    for (const auto& [name, r] : recent) {
        everyStation = everyStation && r.streak;
        common = firstStation ? r.lines : common.intersect(r.lines);
        firstStation = false;
    }
    if (everyStation) {
        QJsonArray runs;
        for (const auto& [name, r] : recent) {
            for (const RunSummary& run : r.tested) {
                runs.append(runJson(run));
            }
        }
        QStringList lines(common.begin(), common.end());
        lines.sort();
        out.append(QJsonObject{
            {QStringLiteral("kind"), QStringLiteral("batch")},
            {QStringLiteral("station"), QString()},
            {QStringLiteral("line"), lines.join(QStringLiteral(", "))},
            {QStringLiteral("message"),
             QStringLiteral("Boards fail on every station at once (%1 in a row each%2): suspect "
                            "the batch of boards, not a fixture")
                 .arg(n)
                 .arg(lines.isEmpty() ? QString() : QStringLiteral(", ") + lines.join(QStringLiteral(", ")))},
            {QStringLiteral("runs"), runs}});
        return true;
    }

    for (const auto& [name, r] : recent) {
        if (!r.streak) {
            continue;
        }
        QStringList lines(r.lines.begin(), r.lines.end());
        lines.sort();
        for (const QString& line : std::as_const(lines)) {
            // Another station's recent boards pass this line.
            bool othersPass = false;
            for (const auto& [other, o] : recent) {
                if (other == name) {
                    continue;
                }
                othersPass = othersPass || !o.streak || !o.lines.contains(line);
            }
            if (!othersPass) {
                continue;
            }
            QJsonArray runs;
            for (const RunSummary& run : r.tested) {
                runs.append(runJson(run));
            }
            out.append(QJsonObject{
                {QStringLiteral("kind"), QStringLiteral("fixture")},
                {QStringLiteral("station"), name},
                {QStringLiteral("line"), line},
                {QStringLiteral("message"),
                 QStringLiteral("%1 failed %2 on %3 boards in a row while other stations pass "
                                "it: suspect the station's cable or REFERENCE board")
                     .arg(name, line)
                     .arg(n)},
                {QStringLiteral("runs"), runs}});
        }
    }

    for (const auto& [name, r] : recent) {
        RunFilter mine;
        mine.Station = name;
        std::vector<RunSummary> last;
        if (!results.List(mine, settings_.recentRuns, last, error)) {
            return false;
        }
        if (int(last.size()) < settings_.recentRuns) {
            continue;
        }
        mine.Since = last.back().StartedAt;
        RunFilter all;
        all.Since = mine.Since;
        YieldFigures station;
        YieldFigures lineYield;
        if (!results.Yield(mine, station, error) || !results.Yield(all, lineYield, error)) {
            return false;
        }
        if (station.Units == 0 ||
            lineYield.FirstPassYield() - station.FirstPassYield() < settings_.lowYieldGap) {
            continue;
        }
        QJsonArray runs;
        for (const RunSummary& run : last) {
            if (run.Verdict == QStringLiteral("FAIL")) {
                runs.append(runJson(run));
            }
        }
        out.append(QJsonObject{
            {QStringLiteral("kind"), QStringLiteral("low_yield")},
            {QStringLiteral("station"), name},
            {QStringLiteral("line"), QString()},
            {QStringLiteral("message"),
             QStringLiteral("%1 first-pass yield %2 over its last %3 runs, the line's %4")
                 .arg(name, percent(station.FirstPassYield()))
                 .arg(settings_.recentRuns)
                 .arg(percent(lineYield.FirstPassYield()))},
            {QStringLiteral("runs"), runs}});
    }

    return true;
}

void LineView::silentAlarms(const QJsonArray& stations, QJsonArray& out) {
    for (const QJsonValue& v : stations) {
        const QJsonObject s = v.toObject();
        if (!s.value(QStringLiteral("silent_in_shift")).toBool()) {
            continue;
        }
        const QString name = s.value(QStringLiteral("name")).toString();
        QJsonArray runs;
        const QString lastRun = s.value(QStringLiteral("last_run_id")).toString();
        if (!lastRun.isEmpty()) {
            runs.append(QJsonObject{{QStringLiteral("run_id"), lastRun},
                                    {QStringLiteral("station"), name},
                                    {QStringLiteral("serial"), s.value(QStringLiteral("last_serial"))},
                                    {QStringLiteral("verdict"), s.value(QStringLiteral("last_verdict"))},
                                    {QStringLiteral("started_at"), QString()}});
        }
        out.append(QJsonObject{
            {QStringLiteral("kind"), QStringLiteral("silent")},
            {QStringLiteral("station"), name},
            {QStringLiteral("line"), QString()},
            {QStringLiteral("message"),
             QStringLiteral("%1 silent since %2 during this shift")
                 .arg(name, s.value(QStringLiteral("last_seen")).toString())},
            {QStringLiteral("runs"), runs}});
    }
}

bool LineView::Refresh(const QDateTime& nowUtc, bool force, bool& changed, QString& error) {
    changed = false;
    QString now;
    if (!stamp(now, error)) {
        return false;
    }
    const QString hour = nowUtc.toString(QStringLiteral("yyyyMMddHH"));
    if (force || now != lastStamp_ || !lastFigures_.isValid() ||
        lastFigures_.toString(QStringLiteral("yyyyMMddHH")) != hour) {
        QJsonObject f;
        if (!figures(nowUtc, f, error)) {
            return false;
        }
        QStringList names;
        {
            QSqlQuery beats(db_);
            beats.setForwardOnly(true);
            if (beats.exec(QStringLiteral("SELECT station FROM station_heartbeat"))) {
                while (beats.next()) {
                    names << beats.value(0).toString();
                }
            }
        }
        const QJsonObject latest = f.value(QStringLiteral("latest")).toObject();
        for (auto it = latest.begin(); it != latest.end(); ++it) {
            names << it.key();
        }
        names.removeDuplicates();
        names.sort();
        QJsonArray a;
        if (!runAlarms(names, f.value(QStringLiteral("shift_start")).toString(), a, error)) {
            return false;
        }
        figures_ = f;
        runAlarms_ = a;
        lastStamp_ = now;
        lastFigures_ = nowUtc;
    }
    QJsonArray s;
    if (!stations(nowUtc, figures_, s, error)) {
        return false;
    }
    QJsonArray a = runAlarms_;
    silentAlarms(s, a);
    QJsonObject content{{QStringLiteral("shift_start"), figures_.value(QStringLiteral("shift_start"))},
                        {QStringLiteral("down_after"), settings_.downAfterSeconds},
                        {QStringLiteral("stations"), s},
                        {QStringLiteral("yield"), figures_.value(QStringLiteral("yield"))},
                        {QStringLiteral("pareto"), figures_.value(QStringLiteral("pareto"))},
                        {QStringLiteral("alarms"), a}};
    const QByteArray bytes = QJsonDocument(content).toJson(QJsonDocument::Compact);
    if (bytes != content_) {
        content_ = bytes;
        ++version_;
        content.insert(QStringLiteral("version"), version_);
        snapshot_ = QJsonDocument(content).toJson(QJsonDocument::Compact);
        changed = true;
    }
    return true;
}

QJsonObject RunDetail(const QSqlDatabase& db, const QString& runId, QString& error) {
    ResultsQuery results(db);
    error.clear();
    const std::optional<RunRecord> run = results.Run(runId, error);
    if (!run) {
        if (error.startsWith(QStringLiteral("no run"))) {
            error.clear();  // not a failure of the store
        }
        return {};
    }
    QJsonObject out = runJson(run->Summary);
    out.insert(QStringLiteral("ended_at"), run->Summary.EndedAt);
    out.insert(QStringLiteral("reason"), run->Summary.Reason);
    out.insert(QStringLiteral("operator"), run->Summary.Operator);
    out.insert(QStringLiteral("fixture_suspect"), run->Summary.FixtureSuspect);
    out.insert(QStringLiteral("result_log"), run->ResultLog);
    out.insert(QStringLiteral("diagnosis"), parsedJson(run->Diagnosis));
    QJsonArray phases;
    for (const PhaseRecord& p : run->Phases) {
        phases.append(QJsonObject{{QStringLiteral("seq"), p.Seq},
                                  {QStringLiteral("phase"), p.Phase},
                                  {QStringLiteral("verdict"), p.Verdict},
                                  {QStringLiteral("duration_ms"), p.DurationMs},
                                  {QStringLiteral("evidence"), parsedJson(p.Evidence)}});
    }
    out.insert(QStringLiteral("phases"), phases);
    QJsonArray suspects;
    for (const SuspectRecord& s : run->Suspects) {
        suspects.append(QJsonObject{{QStringLiteral("line"), lineName(s)},
                                    {QStringLiteral("place"), s.Place}});
    }
    out.insert(QStringLiteral("suspect_lines"), suspects);
    return out;
}
