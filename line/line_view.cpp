/*
 * Turns the central store's runs and heartbeats into one JSON snapshot of the line: yields,
 * Paretos, station states and alarms. Refresh drives it: a cheap stamp of the store decides
 * whether figures must run again, while stations and silentAlarms run on each call that gets that
 * far, because silence grows without any news. The figures come first, since stations reads the
 * latest runs and the shift's start out of them. Parts of stations and past hours are kept between
 * calls and read again only when their key or their sum no longer fits. RunDetail stands apart and
 * answers for a single run.
 */
#include "line/line_view.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <map>

#include "engine/run_events.h"
#include "family/product_family.h"

namespace {

// Fixed width and UTC, so that comparing two such texts as strings orders them as times. The
// filters on started_at, the keys of hours_ and the test for silent_in_shift rely on it.
const QString kTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ");

// The Z in the format is plain text and converts nothing; without toUTC() a local time would be
// labelled as UTC.
QString utcText(const QDateTime& t) {
    return t.toUTC().toString(kTimeFormat);
}

QString percent(double fraction) {
    return QString::number(fraction * 100.0, 'f', 1) + QLatin1Char('%');
}

// The "runs" value is also read back in figures, which adds it up over the hours to check the kept
// ones.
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
        out.append(
            QJsonObject{{QStringLiteral("name"), e.Name}, {QStringLiteral("count"), e.Count}});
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

// Runs with another verdict are passed over by the streaks: they neither lengthen nor break one.
bool isTested(const RunSummary& r) {
    return r.Verdict == QStringLiteral("PASS") || r.Verdict == QStringLiteral("FAIL");
}

// This text is what the streaks compare, so the same line with two different faults counts as two
// different suspects.
QString lineName(const SuspectRecord& s) {
    return QString::fromStdString(LineName(s.Bit)) + QLatin1Char(' ') + s.Fault;
}

// A stored array or object is nested as JSON; anything else, broken JSON included, is handed on as
// a plain string, so nothing recorded is lost. The text {"a":1} becomes an object, the text abc
// stays "abc".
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

// Joins three cheap figures into one text that Refresh compares with the last. A newer run moves
// the first, a station's first heartbeat the second, a later sending time the third. A change of
// last_seen alone moves none of them; stations reads that column itself on each refresh.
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

// Fills the parts of the named stations except for their Pareto and key, which figures adds. It
// asks for the newest runs, then for the suspects and phases of the streaks found in them, then
// for the yields over the latest runs; each question depends on the answers before it. On failure
// `parts` may be half filled, and figures then drops it.
bool LineView::stationParts(const std::vector<QString>& names, const QString& since,
                            std::map<QString, StationPart>& parts, QString& error) {
    // Each question asked once for all the stations named, whatever their number.
    ResultsQuery results(db_);
    // Only the streak is bound to the shift. The latest runs are asked for without a start, so
    // they may reach back into earlier shifts.
    RunFilter shift;
    shift.Since = since;
    const int n = settings_.fixtureStreak;
    std::map<QString, std::vector<RunSummary>> shiftRuns;
    std::map<QString, std::vector<RunSummary>> latestRuns;
    // Three times the streak's length is read, because untested runs are dropped afterwards: with
    // a streak of 4, the 12 newest runs still yield four tested ones when eight of them have
    // neither PASS nor FAIL.
    if (!results.NewestByStation(shift, names, n * 3, shiftRuns, error) ||
        !results.NewestByStation(RunFilter{}, names, settings_.recentRuns, latestRuns, error)) {
        return false;
    }
    std::map<QString, QString> recentSince;
    std::vector<QString> streakRuns;
    for (const QString& station : names) {
        StationPart& part = parts[station];
        const std::vector<RunSummary>& latest = latestRuns[station];
        part.latest = latest.empty() ? QJsonObject() : runJson(latest.front());
        if (!latest.empty()) {
            // Kept as text because stations reads it back with toString(), which gives an empty
            // string for a JSON number.
            part.latest.insert(QStringLiteral("profile_version"),
                               QString::number(latest.front().ProfileVersion));
        }

        // The newest tested runs of the shift: a streak of boards failing the same line.
        for (const RunSummary& run : shiftRuns[station]) {
            if (isTested(run) && int(part.tested.size()) < n) {
                part.tested.push_back(run);
            }
        }
        // Fewer than n tested runs in the shift are no streak, even if all of them failed.
        part.streak = int(part.tested.size()) == n;
        for (const RunSummary& run : part.tested) {
            part.streak = part.streak && run.Verdict == QStringLiteral("FAIL");
        }
        if (part.streak) {
            for (const RunSummary& run : part.tested) {
                streakRuns.push_back(run.RunId);
            }
        }

        // Its first-pass yield over its latest runs, for the comparison with the line's.
        if (int(latest.size()) == settings_.recentRuns) {
            part.recentSince = latest.back().StartedAt;
            recentSince[station] = part.recentSince;
            for (const RunSummary& run : latest) {
                if (run.Verdict == QStringLiteral("FAIL")) {
                    part.recentFails.append(runJson(run));
                }
            }
        }
    }
    // The lines and phases every run of a streak named.
    std::map<QString, RunParts> runParts;
    if (!streakRuns.empty() && !results.PartsOfRuns(streakRuns, runParts, error)) {
        return false;
    }
    for (const QString& station : names) {
        StationPart& part = parts[station];
        if (!part.streak) {
            continue;
        }
        // The first run seeds the sets and the later ones can only shrink them; starting from the
        // empty sets, every intersection would be empty. Runs that named {A, B}, {B, C} and {B}
        // leave {B}.
        bool first = true;
        for (const RunSummary& run : part.tested) {
            const RunParts& record = runParts[run.RunId];
            QSet<QString> lines;
            for (const SuspectRecord& s : record.Suspects) {
                lines.insert(lineName(s));
            }
            QSet<QString> phases;
            for (const PhaseRecord& phase : record.Phases) {
                if (phase.Verdict == QStringLiteral("FAIL")) {
                    phases.insert(phase.Phase);
                }
            }
            part.lines = first ? lines : part.lines.intersect(lines);
            part.phases = first ? phases : part.phases.intersect(phases);
            first = false;
        }
    }

    std::map<QString, YieldFigures> recent;
    if (!recentSince.empty() &&
        !results.YieldSinceByStation(RunFilter{}, recentSince, recent, error)) {
        return false;
    }
    for (const auto& [station, y] : recent) {
        parts[station].recent = y;
    }
    return true;
}

// Reads all that depends on the runs and works out the run alarms. nowUtc must really be in UTC,
// since its date and hour are used as they stand below. On failure `out` is untouched; parts_ and
// hours_ may already be renewed, which does no harm because each is checked again before it is
// reused.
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
    // Station to last sending time, a piece of each part's key. A station without a heartbeat gets
    // an empty text there.
    std::map<QString, QString> sent;
    {
        QSqlQuery beats(db_);
        beats.setForwardOnly(true);
        if (!beats.exec(QStringLiteral("SELECT station, last_sent_at FROM station_heartbeat"))) {
            error = beats.lastError().text().simplified();
            return false;
        }
        while (beats.next()) {
            sent[beats.value(0).toString()] = beats.value(1).toString();
        }
    }
    // The stations whose part moved are read again together, their Paretos in one grouped pass
    // with them: a question per station costs a round trip, and a look-up in every month's
    // partition, for each station.
    std::map<QString, StationPart> parts;
    std::vector<QString> moved;
    std::map<QString, QString> keys;
    for (const YieldFigures& y : stations) {
        stationYields.append(yieldJson(y));
        // A part stays valid while the shift, the station's number of runs in it and its last
        // sending time are the same. A 13th run after 12 makes a new key, and a new shift makes
        // new keys for all stations.
        const QString key = filter.Since + QLatin1Char('|') + QString::number(y.Runs) +
                            QLatin1Char('|') + sent[y.Station];
        keys[y.Station] = key;
        const auto known = parts_.find(y.Station);
        if (known != parts_.end() && known->second.key == key) {
            parts[y.Station] = known->second;
        } else {
            moved.push_back(y.Station);
        }
    }
    if (!moved.empty()) {
        std::map<QString, ParetoFigures> paretos;
        if (!results.ParetoByStation(filter, paretos, error) ||
            !stationParts(moved, filter.Since, parts, error)) {
            return false;
        }
        for (const QString& station : moved) {
            // A station without an entry gets empty Paretos, so each station in the yields has one
            // in the answer.
            const auto found = paretos.find(station);
            parts[station].pareto =
                paretoJson(found == paretos.end() ? ParetoFigures{} : found->second);
        }
    }
    // The key goes in only now, after every read for the parts has succeeded; a part stored under
    // a key it was not read for would be taken as current the next time.
    for (auto& [station, part] : parts) {
        part.key = keys[station];
        stationParetos.insert(station, part.pareto);
        latest.insert(station, part.latest);
    }
    // Replaced whole, not merged: stations that have no figures in this shift drop out, and with
    // them their old streaks. The alarms below work on this new state.
    parts_ = std::move(parts);

    ParetoFigures linePareto;
    if (!results.Pareto(filter, linePareto, error)) {
        return false;
    }

    QJsonArray products;
    {
        QSqlQuery codes(db_);
        codes.setForwardOnly(true);
        codes.prepare(
            QStringLiteral("SELECT DISTINCT uut_product_code FROM runs WHERE started_at >= ? AND "
                           "uut_product_code IS NOT NULL ORDER BY uut_product_code"));
        codes.addBindValue(filter.Since);
        if (!codes.exec()) {
            error = codes.lastError().text().simplified();
            return false;
        }
        // The codes are collected before the first Yield call, so no second query starts on the
        // connection while this one is still being read.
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
            o.insert(QStringLiteral("product_code"), QString::fromStdString(ProductCodeText(code)));
            products.append(o);
        }
    }

    // Past hours are kept; the hour under way is read each time. When the hours no longer add up
    // to the shift (a station sent runs of an earlier hour late), they are all read again.
    QJsonArray hours;
    const QDateTime thisHour(nowUtc.date(), QTime(nowUtc.time().hour(), 0), Qt::UTC);
    // The second pass finds hours_ empty, reads every hour and therefore ends the loop whatever
    // the sum is.
    for (int pass = 0; pass < 2; ++pass) {
        hours = QJsonArray();
        bool cached = false;
        qint64 counted = 0;
        // The hours not kept are read together, in one question grouped by hour.
        std::vector<QDateTime> shiftHours;
        std::vector<QDateTime> toRead;
        std::vector<std::pair<QString, QString>> windows;
        // Hours start on the full hour even if the shift does not: a shift from 06:30 has 06:00 as
        // its first.
        for (QDateTime hour(shift.date(), QTime(shift.time().hour(), 0), Qt::UTC); hour <= nowUtc;
             hour = hour.addSecs(3600)) {
            shiftHours.push_back(hour);
            // The hour under way can still gain runs, so having it in hours_ does not spare the
            // read.
            if (hour >= thisHour || hours_.find(utcText(hour)) == hours_.end()) {
                toRead.push_back(hour);
                // The first window begins with the shift and not with its hour. For a shift from
                // 06:30 it runs from 06:30 to 07:00, so that the hours can add up to the shift's
                // total.
                windows.emplace_back(utcText(std::max(hour, shift)), utcText(hour.addSecs(3600)));
            }
        }
        std::vector<YieldFigures> lines;
        std::vector<std::vector<YieldFigures>> perHour;
        if (!windows.empty() &&
            !results.YieldOfAllByTime(RunFilter{}, windows, lines, perHour, error)) {
            return false;
        }
        // The answers stand in the order of the windows, so index i means the same hour in toRead,
        // lines and perHour.
        for (size_t i = 0; i < toRead.size(); ++i) {
            QJsonArray perStation;
            for (const YieldFigures& st : perHour[i]) {
                perStation.append(yieldJson(st));
            }
            hours_[utcText(toRead[i])] =
                QJsonObject{{QStringLiteral("hour"), toRead[i].toString(QStringLiteral("HH:00"))},
                            {QStringLiteral("hour_start"), utcText(toRead[i])},
                            {QStringLiteral("line"), yieldJson(lines[i])},
                            {QStringLiteral("stations"), perStation}};
        }
        for (const QDateTime& hour : shiftHours) {
            // True as soon as one hour was taken from an earlier call; only then can a wrong sum
            // come from old figures.
            cached = cached || std::find(toRead.begin(), toRead.end(), hour) == toRead.end();
            const QJsonObject& o = hours_[utcText(hour)];
            counted += o.value(QStringLiteral("line"))
                           .toObject()
                           .value(QStringLiteral("runs"))
                           .toInteger();
            hours.append(o);
        }
        // An hour that has just ended is still kept as last read while under way. If it was kept
        // with 12 runs and a 13th came in its last moments, the hours add up to one less than
        // line.Runs, and all are read again.
        if (!cached || counted == line.Runs) {
            break;
        }
        hours_.clear();
    }

    // The line over the same time as a station's latest runs, read only for a station whose
    // own figure is low enough to raise the alarm against any line, all such stations in one
    // question.
    std::vector<QString> candidates;
    // Runs parallel to `candidates`: entry i is the time of station i, and sameTime and
    // sameTimeStations below follow the same order.
    std::vector<std::pair<QString, QString>> times;
    for (const auto& [name, part] : parts_) {
        if (lowYieldCandidate(part)) {
            candidates.push_back(name);
            times.emplace_back(part.recentSince, QString());
        }
    }
    std::vector<YieldFigures> sameTime;
    std::vector<std::vector<YieldFigures>> sameTimeStations;
    if (!times.empty() &&
        !results.YieldOfAllByTime(RunFilter{}, times, sameTime, sameTimeStations, error)) {
        return false;
    }
    std::map<QString, LineWindow> windows;
    for (size_t i = 0; i < candidates.size(); ++i) {
        LineWindow w;
        w.line = sameTime[i];
        for (const YieldFigures& y : sameTimeStations[i]) {
            // The station's own runs are left out of this count, or a station working alone would
            // be compared with itself.
            if (y.Station != candidates[i]) {
                w.othersTested += y.Tested();
            }
        }
        windows[candidates[i]] = w;
    }
    // Kept in a member because Refresh needs the alarms again on calls that skip the figures.
    runAlarms_ = runAlarms(windows);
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

// Runs on every refresh, since a station goes down by the passing of time and not by a change in
// the store. It needs figures_ from an earlier or the same refresh for the latest runs and the
// shift's start.
bool LineView::stations(const QDateTime& nowUtc, QJsonArray& out, QString& error) {
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT station, last_seen, state, last_verdict, last_serial "
                                   "FROM station_heartbeat ORDER BY station"))) {
        error = query.lastError().text().simplified();
        return false;
    }
    const QJsonObject latest = figures_.value(QStringLiteral("latest")).toObject();
    const QString shiftStart = figures_.value(QStringLiteral("shift_start")).toString();
    std::map<QString, QJsonObject> byName;
    while (query.next()) {
        const QString name = query.value(0).toString();
        const QString lastSeen = query.value(1).toString();
        // Judged by this server's clock: when the heartbeat last changed as seen from here, so a
        // station whose clock runs behind or ahead is not shown down or alive for it. A heartbeat
        // first seen counts from its own time (at most now).
        auto& [seenValue, seenAt] = heartbeats_[name];
        if (seenValue != lastSeen) {
            const QDateTime own = QDateTime::fromString(lastSeen, Qt::ISODateWithMs);
            // A null seenValue marks the first sight of the station. If the server starts while a
            // station has been silent for ten minutes, that station shows as down at once and not
            // only after another down_after seconds.
            seenAt = seenValue.isNull() && own.isValid() ? std::min(own, nowUtc) : nowUtc;
            seenValue = lastSeen;
        }
        // Strictly more: at the default of 60, a station silent for 60 whole seconds still counts
        // as sending, and at 61 it is down.
        const bool down = seenAt.secsTo(nowUtc) > settings_.downAfterSeconds;
        // silent_in_shift holds only for a station last seen after the shift began. One that was
        // already silent before it shows as DOWN but raises no alarm. The two times are compared
        // as text, so last_seen has to be in the form of kTimeFormat.
        byName[name] = QJsonObject{
            {QStringLiteral("name"), name},
            {QStringLiteral("state"), down ? QStringLiteral("DOWN") : query.value(2).toString()},
            {QStringLiteral("sending"), !down},
            {QStringLiteral("last_seen"), lastSeen},
            {QStringLiteral("silent_in_shift"), down && lastSeen >= shiftStart},
            {QStringLiteral("last_verdict"), query.value(3).toString()},
            {QStringLiteral("last_serial"), query.value(4).toString()}};
    }
    for (auto it = latest.begin(); it != latest.end(); ++it) {
        if (byName.find(it.key()) == byName.end()) {
            const QJsonObject run = it.value().toObject();
            // Runs arrived, but its forwarder never sent a heartbeat.
            byName[it.key()] =
                QJsonObject{{QStringLiteral("name"), it.key()},
                            {QStringLiteral("state"), QStringLiteral("UNKNOWN")},
                            {QStringLiteral("sending"), false},
                            {QStringLiteral("last_seen"), QString()},
                            {QStringLiteral("silent_in_shift"), false},
                            {QStringLiteral("last_verdict"), run.value(QStringLiteral("verdict"))},
                            {QStringLiteral("last_serial"), run.value(QStringLiteral("serial"))}};
        }
    }
    // The map gives the rows in order of name, with or without a heartbeat, so an unchanged line
    // gives an unchanged array. A station without a run in the figures gets empty texts here.
    for (auto& [name, s] : byName) {
        const QJsonObject run = latest.value(name).toObject();
        s.insert(QStringLiteral("profile_version"),
                 run.value(QStringLiteral("profile_version")).toString());
        s.insert(QStringLiteral("last_run_id"), run.value(QStringLiteral("run_id")).toString());
        out.append(s);
    }
    return true;
}

// Enough of the station's own tested runs, at least two of its boards failing their first run
// (one failure never raises it), and a first-pass yield low enough to be the gap below a line.
bool LineView::lowYieldCandidate(const StationPart& part) const {
    if (!part.recent || part.recent->Tested() < settings_.lowYieldMinRuns) {
        return false;
    }
    // A line's yield is at most 1.0, so a station less than the gap below 1.0 can never be the gap
    // below the line. With a gap of 0.2, a station at 0.85 is only 0.15 below and costs no query.
    const YieldFigures& y = *part.recent;
    return y.Units > 0 && y.Units - y.PassedFirstRun >= 2 &&
           1.0 - y.FirstPassYield() >= settings_.lowYieldGap;
}

// Derives the alarms from parts_ without touching the store, so parts_ must be up to date. A batch
// alarm stands alone; otherwise the streaks give fixture or same_way alarms, and the candidates in
// `windows` may add low_yield ones.
QJsonArray LineView::runAlarms(const std::map<QString, LineWindow>& windows) const {
    QJsonArray out;
    const int n = settings_.fixtureStreak;
    // Stations without a tested run in this shift are left out, so an idle one neither prevents
    // the batch alarm nor counts as passing. The pointers lead into parts_, which does not change
    // here.
    std::map<QString, const StationPart*> tested;
    for (const auto& [name, part] : parts_) {
        if (!part.tested.empty()) {
            tested[name] = &part;
        }
    }

    // Boards failing on every station at once point at the boards, not at any one station.
    bool everyStation = tested.size() >= 2;
    QSet<QString> common;
    QSet<QString> commonPhases;
    bool firstStation = true;
    // With a single tested station the flag starts as false: there is nothing to tell bad boards
    // from a bad station.
    for (const auto& [name, part] : tested) {
        everyStation = everyStation && part->streak;
        common = firstStation ? part->lines : common.intersect(part->lines);
        commonPhases = firstStation ? part->phases : commonPhases.intersect(part->phases);
        firstStation = false;
    }
    if (everyStation) {
        QJsonArray runs;
        for (const auto& [name, part] : tested) {
            for (const RunSummary& run : part->tested) {
                runs.append(runJson(run));
            }
        }
        QStringList lines(common.begin(), common.end());
        lines.sort();
        QStringList phases(commonPhases.begin(), commonPhases.end());
        phases.sort();
        // The suspect lines are the closer hint, so phases are named only when no line is common
        // to all. With neither, the message leaves the place out; the alarm is raised all the
        // same.
        const QStringList named = lines.isEmpty() ? phases : lines;
        // Every kind of alarm carries the same six keys, with empty texts where one does not
        // apply, so a reader need not test for missing ones.
        out.append(QJsonObject{
            {QStringLiteral("kind"), QStringLiteral("batch")},
            {QStringLiteral("station"), QString()},
            {QStringLiteral("line"), lines.join(QStringLiteral(", "))},
            {QStringLiteral("phase"), phases.join(QStringLiteral(", "))},
            {QStringLiteral("message"),
             QStringLiteral("Boards fail on every station at once (%1 in a row each%2): suspect "
                            "the batch of boards, not a fixture")
                 .arg(n)
                 .arg(named.isEmpty() ? QString()
                                      : QStringLiteral(", ") + named.join(QStringLiteral(", ")))},
            {QStringLiteral("runs"), runs}});
        // The streaks that would give fixture alarms are the very ones explained by the batch.
        return out;
    }

    for (const auto& [name, part] : tested) {
        if (!part->streak) {
            continue;
        }
        QStringList lines(part->lines.begin(), part->lines.end());
        lines.sort();
        for (const QString& line : std::as_const(lines)) {
            // Another station's latest boards pass this line.
            bool othersPass = false;
            for (const auto& [other, o] : tested) {
                // Another station speaks against the boards if it has no streak, or has one
                // without this line. If two of three stations fail line X in a row and the third
                // has no streak, both get an alarm; a station tested alone gets none.
                othersPass =
                    othersPass || (other != name && (!o->streak || !o->lines.contains(line)));
            }
            if (!othersPass) {
                continue;
            }
            QJsonArray runs;
            for (const RunSummary& run : part->tested) {
                runs.append(runJson(run));
            }
            out.append(QJsonObject{
                {QStringLiteral("kind"), QStringLiteral("fixture")},
                {QStringLiteral("station"), name},
                {QStringLiteral("line"), line},
                {QStringLiteral("phase"), QString()},
                {QStringLiteral("message"),
                 QStringLiteral("%1 failed %2 on %3 boards in a row while other stations pass "
                                "it: suspect the station's cable or REFERENCE board")
                     .arg(name, line)
                     .arg(n)},
                {QStringLiteral("runs"), runs}});
        }

        // Failing the same way without a suspect line in common (a fault the diagnosis cannot
        // place on one line, such as a loose cable) while another station's latest boards pass
        // that phase.
        if (!part->lines.isEmpty()) {
            continue;
        }
        // Only streaks without a common line get here, so one streak never raises both kinds. Each
        // phase that all its runs failed is weighed by itself and can give its own alarm.
        QStringList phases(part->phases.begin(), part->phases.end());
        phases.sort();
        for (const QString& phase : std::as_const(phases)) {
            bool othersPass = false;
            for (const auto& [other, o] : tested) {
                othersPass =
                    othersPass || (other != name && (!o->streak || !o->phases.contains(phase)));
            }
            if (!othersPass) {
                continue;
            }
            QJsonArray runs;
            for (const RunSummary& run : part->tested) {
                runs.append(runJson(run));
            }
            out.append(QJsonObject{
                {QStringLiteral("kind"), QStringLiteral("same_way")},
                {QStringLiteral("station"), name},
                {QStringLiteral("line"), QString()},
                {QStringLiteral("phase"), phase},
                {QStringLiteral("message"),
                 QStringLiteral("%1 failed %2 on %3 boards in a row, with no suspect line in "
                                "common, while other stations pass it: suspect the station's "
                                "cable or REFERENCE board")
                     .arg(name, phase)
                     .arg(n)},
                {QStringLiteral("runs"), runs}});
        }
    }

    // Like with like: the station's latest runs against the line's runs over the same time,
    // with enough runs of the other stations in it to compare with.
    for (const auto& [name, w] : windows) {
        // Every name in `windows` was a candidate taken from parts_, so at() finds it and its
        // recent yield is set.
        const StationPart& part = parts_.at(name);
        const double own = part.recent->FirstPassYield();
        // The line's figure includes the station's own runs. With a gap of 0.2, a station at 0.70
        // raises the alarm against a line at 0.92, a difference of 0.22, but not against one at
        // 0.85.
        if (w.othersTested < settings_.lowYieldMinRuns || w.line.Units == 0 ||
            w.line.FirstPassYield() - own < settings_.lowYieldGap) {
            continue;
        }
        out.append(QJsonObject{
            {QStringLiteral("kind"), QStringLiteral("low_yield")},
            {QStringLiteral("station"), name},
            {QStringLiteral("line"), QString()},
            {QStringLiteral("phase"), QString()},
            {QStringLiteral("message"),
             QStringLiteral("%1 first-pass yield %2 over its last %3 runs, the line's %4 over "
                            "the same time (since %5)")
                 .arg(name, percent(own))
                 .arg(settings_.recentRuns)
                 .arg(percent(w.line.FirstPassYield()), part.recentSince)},
            {QStringLiteral("runs"), part.recentFails}});
    }
    return out;
}

// Works on the rows made by stations and appends to the alarms given. It is separate from
// runAlarms because it must follow the clock on each refresh, while those change only with the
// figures.
void LineView::silentAlarms(const QJsonArray& stations, QJsonArray& out) {
    for (const auto& v : stations) {
        const QJsonObject s = v.toObject();
        if (!s.value(QStringLiteral("silent_in_shift")).toBool()) {
            continue;
        }
        const QString name = s.value(QStringLiteral("name")).toString();
        QJsonArray runs;
        const QString lastRun = s.value(QStringLiteral("last_run_id")).toString();
        // Without a run in the figures the alarm is raised with an empty list. started_at stays
        // empty in the entry because the station's row does not carry it.
        if (!lastRun.isEmpty()) {
            runs.append(
                QJsonObject{{QStringLiteral("run_id"), lastRun},
                            {QStringLiteral("station"), name},
                            {QStringLiteral("serial"), s.value(QStringLiteral("last_serial"))},
                            {QStringLiteral("verdict"), s.value(QStringLiteral("last_verdict"))},
                            {QStringLiteral("started_at"), QString()}});
        }
        out.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("silent")},
                               {QStringLiteral("station"), name},
                               {QStringLiteral("line"), QString()},
                               {QStringLiteral("phase"), QString()},
                               {QStringLiteral("message"),
                                QStringLiteral("%1 silent since %2 during this shift")
                                    .arg(name, s.value(QStringLiteral("last_seen")).toString())},
                               {QStringLiteral("runs"), runs}});
    }
}

// Brings the snapshot up to date; `changed` tells whether there is a new one to publish. On
// failure it returns false with the previous snapshot and version still in place, so the last good
// answer can go on being served.
bool LineView::Refresh(const QDateTime& nowUtc, bool full, bool& changed, QString& error) {
    changed = false;
    QString now;
    // Taken before the figures are read: news that arrives in between differs from the stamp kept
    // and causes another read next time. Taken afterwards, it could hide such news.
    if (!stamp(now, error)) {
        return false;
    }
    const QString hour = nowUtc.toString(QStringLiteral("yyyyMMddHH"));
    if (full) {
        // The past hours again, for a run sent anew after it changed. A station's part is read
        // again by its own key.
        hours_.clear();
    }
    // The hour is compared as well, because a new hour adds an entry to the list and may begin a
    // shift even when no station sends anything.
    if (full || now != lastStamp_ || hour != lastHour_) {
        QJsonObject f;
        if (!figures(nowUtc, f, error)) {
            return false;
        }
        figures_ = f;
        // Set only after the figures have succeeded, so a failed read is tried again on the next
        // call even if the store has not moved.
        lastStamp_ = now;
        lastHour_ = hour;
    }
    QJsonArray s;
    if (!stations(nowUtc, s, error)) {
        return false;
    }
    // A copy, so that silent alarms do not pile up in runAlarms_ from one refresh to the next and
    // vanish once the station is heard again.
    QJsonArray a = runAlarms_;
    silentAlarms(s, a);
    QJsonObject content{
        {QStringLiteral("shift_start"), figures_.value(QStringLiteral("shift_start"))},
        {QStringLiteral("down_after"), settings_.downAfterSeconds},
        {QStringLiteral("stations"), s},
        {QStringLiteral("yield"), figures_.value(QStringLiteral("yield"))},
        {QStringLiteral("pareto"), figures_.value(QStringLiteral("pareto"))},
        {QStringLiteral("alarms"), a}};
    const QByteArray bytes = QJsonDocument(content).toJson(QJsonDocument::Compact);
    // Compared without the version, which is put in only afterwards; with it inside, the
    // comparison would never match and each refresh would count as a change. QJsonObject keeps its
    // keys sorted, so equal content gives equal bytes.
    if (bytes != content_) {
        content_ = bytes;
        ++version_;
        content.insert(QStringLiteral("version"), version_);
        snapshot_ = QJsonDocument(content).toJson(QJsonDocument::Compact);
        changed = true;
    }
    return true;
}

// Has three outcomes: the run's details; an empty object with `error` empty when there is no such
// run; an empty object with `error` set when the store failed. It uses nothing of LineView, only
// the connection given, which must belong to the calling thread.
QJsonObject RunDetail(const QSqlDatabase& db, const QString& runId, QString& error) {
    ResultsQuery results(db);
    error.clear();
    const std::optional<RunRecord> run = results.Run(runId, error);
    if (!run) {
        // Tells the two cases apart by the beginning of the message from ResultsQuery, so a change
        // of that wording would turn an unknown run into a failure of the store.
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
        // The evidence is nested like the diagnosis when it holds JSON, and passed on as text
        // otherwise.
        phases.append(QJsonObject{{QStringLiteral("seq"), p.Seq},
                                  {QStringLiteral("phase"), p.Phase},
                                  {QStringLiteral("verdict"), p.Verdict},
                                  {QStringLiteral("duration_ms"), p.DurationMs},
                                  {QStringLiteral("evidence"), parsedJson(p.Evidence)}});
    }
    out.insert(QStringLiteral("phases"), phases);
    QJsonArray suspects;
    for (const SuspectRecord& s : run->Suspects) {
        // Named by lineName as in the alarms, so a suspect reads the same in both places.
        suspects.append(
            QJsonObject{{QStringLiteral("line"), lineName(s)}, {QStringLiteral("place"), s.Place}});
    }
    out.insert(QStringLiteral("suspect_lines"), suspects);
    return out;
}
