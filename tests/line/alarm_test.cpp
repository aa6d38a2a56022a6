// The line's alarms from the runs of three stations in one store: which alarms a shift's runs
// raise, and which they must not.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <map>

#include "line/line_view.h"
#include "local_store.h"

namespace {

// One run a letter, oldest first:
//   P passes;
//   L fails "Write ABC, Read D" naming bit 19 (the same line every time);
//   B fails "Write ABC, Read D" naming bit 7 (a bad batch);
//   W fails "Fast DIO test 1" naming a different line each time (the same way, no common line);
//   X fails another phase each time, naming a different line each time.
struct Case {
    const char* name;
    // Each letter of a station's string is one run, so the string's length is its run count. The
    // map hands stations out in name order, which fixes the index each one gets.
    std::map<QString, QString> runs;  // by station
    QStringList expected;             // "kind|station|text in its line or phase", in any order
    // Both limits go straight into the line's settings. The streak cases keep these defaults,
    // while the yield cases lower them to fit their short strings, for example 10 and 5 for ten
    // runs.
    int recentRuns = 20;
    int lowYieldMinRuns = 10;
};

// Builds run `i` of a station from its letter. The number i * 3 + stationIndex interleaves up to
// three stations without a clash: run 2 gets 6 at the first station, 7 at the second and 8 at the
// third. The serial differs per run, as in ST-A-0 and ST-A-1, so a streak spans different boards.
RunSpec RunOf(const QString& station, int stationIndex, int i, QChar code, const QString& base) {
    RunSpec run = MakeRun(station, i * 3 + stationIndex, QStringLiteral("PASS"),
                          QStringLiteral("%1-%2").arg(station).arg(i), base);
    // Indexed by i % 4, so neighbouring X runs fail different phases. When X falls on every other
    // run, as in PXPX, two of the four phases take turns.
    static const char* const others[] = {"Basic Config", "Write D, Read ABC", "FIFO check",
                                         "Write ABC, Read D"};
    if (code == QLatin1Char('P')) {
        return run;
    }
    run.verdict = QStringLiteral("FAIL");
    if (code == QLatin1Char('L') || code == QLatin1Char('B')) {
        run.failingPhase = QStringLiteral("Write ABC, Read D");
        run.suspectBits = {code == QLatin1Char('L') ? 19 : 7};
    } else if (code == QLatin1Char('W')) {
        run.failingPhase = QStringLiteral("Fast DIO test 1");
        // 5 and 32 share no factor, so no bit comes back within 32 runs: PPWWWW names bits 11, 16,
        // 21 and 26, which leaves the phase as the only thing in common.
        run.suspectBits = {(i * 5 + 1) % 32};
    } else {
        run.failingPhase = QString::fromLatin1(others[i % 4]);
        run.suspectBits = {(i * 3 + 2) % 32};
    }
    return run;
}

// "kind|station|line|phase" of each alarm in the snapshot.
QStringList Alarms(const QByteArray& snapshot) {
    QStringList out;
    // A snapshot that does not parse, or has no alarms key, comes out as an empty list. A field an
    // alarm lacks becomes an empty string, which keeps the four positions fixed.
    const QJsonArray alarms =
        QJsonDocument::fromJson(snapshot).object().value(QStringLiteral("alarms")).toArray();
    for (const QJsonValue& v : alarms) {
        const QJsonObject a = v.toObject();
        out << QStringList{a.value(QStringLiteral("kind")).toString(),
                           a.value(QStringLiteral("station")).toString(),
                           a.value(QStringLiteral("line")).toString(),
                           a.value(QStringLiteral("phase")).toString()}
                   .join(QLatin1Char('|'));
    }
    return out;
}

// Compares kind and station exactly, then looks for the remaining text anywhere in line or phase.
// The bar added after the station stops ST-A from matching a longer name. For "batch||(bit 7)" the
// prefix is "batch||", so the station must be empty; "low_yield|ST-A|" leaves no text, which any
// line and phase satisfy.
bool Matches(const QString& alarm, const QString& expected) {
    const QString kindAndStation = expected.section(QLatin1Char('|'), 0, 1) + QLatin1Char('|');
    return alarm.startsWith(kindAndStation) &&
           alarm.mid(kindAndStation.size()).contains(expected.section(QLatin1Char('|'), 2));
}

TEST(LineAlarms, EachShapeOfRunsRaisesItsAlarmsAndNoOthers) {
    // Gives each station a good history before ten mixed runs: 25 of 30 pass overall, about 83%,
    // but only 5 of the last 10. All three drop together, so none stands out against the others.
    const QString p20 = QStringLiteral("PPPPPPPPPPPPPPPPPPPP");
    // Neighbouring cases differ by little, to pin down where an alarm starts: PPLLLL raises one
    // and PPPLLL does not. In the pair where several stations fail Fast DIO test 1, ST-B's closing
    // pass in PWWWWP is what keeps the alarms with ST-A and ST-C instead of the batch.
    const Case cases[] = {
        {"one station fails the same line on four boards in a row",
         {{"ST-A", "PPLLLL"}, {"ST-B", "PPPPPP"}, {"ST-C", "PPPPPP"}},
         {"fixture|ST-A|(bit 19)"}},
        {"three boards in a row are no streak",
         {{"ST-A", "PPPLLL"}, {"ST-B", "PPPPPP"}, {"ST-C", "PPPPPP"}},
         {}},
        {"one station fails the same phase with no line in common",
         {{"ST-A", "PPWWWW"}, {"ST-B", "PPPPPP"}, {"ST-C", "PPPPPP"}},
         {"same_way|ST-A|Fast DIO test 1"}},
        {"failing in different ways is not failing the same way",
         {{"ST-A", "PPWXWX"}, {"ST-B", "PPPPPP"}, {"ST-C", "PPPPPP"}},
         {}},
        {"a shared line is the fixture alarm, not the same way as well",
         {{"ST-A", "PPLLLL"}, {"ST-B", "PPPPPP"}},
         {"fixture|ST-A|(bit 19)"}},
        {"every station failing the same line is the batch",
         {{"ST-A", "PPBBBB"}, {"ST-B", "PPBBBB"}, {"ST-C", "PPBBBB"}},
         {"batch||(bit 7)"}},
        {"two stations fail the same way while a third passes that phase",
         {{"ST-A", "PPWWWW"}, {"ST-B", "PWWWWP"}, {"ST-C", "PPWWWW"}},
         {"same_way|ST-A|Fast DIO test 1", "same_way|ST-C|Fast DIO test 1"}},
        {"every station failing the same way at once is the batch",
         {{"ST-A", "PPWWWW"}, {"ST-B", "PPPWWWW"}, {"ST-C", "PPWWWW"}},
         {"batch||Fast DIO test 1"}},
        {"a station's latest runs well below the line's over the same time",
         {{"ST-A", "PXPXPXPXPX"}, {"ST-B", "PPPPPPPPPP"}, {"ST-C", "PPPPPPPPPP"}},
         {"low_yield|ST-A|"},
         10,
         5},
        {"one failure among few runs raises nothing",
         {{"ST-A", "PPX"}, {"ST-B", "PPPPPPPPPP"}, {"ST-C", "PPPPPPPPPP"}},
         {},
         2,
         2},
        {"the line falling as a whole is no one station's low yield",
         {{"ST-A", p20 + "XPXPXPXPXP"}, {"ST-B", p20 + "PXPXPXPXPX"}, {"ST-C", p20 + "XPXPXPXPXP"}},
         {},
         10,
         5},
        {"no other station to compare with", {{"ST-A", "PXPXPXPXPX"}}, {}, 10, 5},
    };
    // Runs started in the last minutes, inside a shift that began at the hour before.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString base = now.addSecs(-20 * 60).toString(Qt::ISODateWithMs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store per case keeps one case's runs out of the next one's alarms. The directory
        // is declared first so that it is removed only after the view and the store are gone.
        QTemporaryDir dir;
        LocalStore store(dir.filePath(QStringLiteral("line.db")));
        ASSERT_TRUE(store.error().isEmpty()) << store.error().toStdString();
        int stationIndex = 0;
        for (const auto& [station, codes] : c.runs) {
            for (int i = 0; i < codes.size(); ++i) {
                ASSERT_TRUE(store.AddRun(RunOf(station, stationIndex, i, codes[i], base)))
                    << store.error().toStdString();
            }
            ++stationIndex;
        }
        LineSettings settings;
        // The hour is cut to its start, so the shift began one to two hours ago: at 10:25 it is
        // 09:00, well before the base time of 10:05.
        settings.shiftStarts = {now.addSecs(-3600).toString(QStringLiteral("HH:00"))};
        settings.recentRuns = c.recentRuns;
        settings.lowYieldMinRuns = c.lowYieldMinRuns;
        LineView view(store.db(), settings);
        bool changed = false;
        QString error;
        ASSERT_TRUE(view.Refresh(now, true, changed, error)) << error.toStdString();
        const QStringList alarms = Alarms(view.Snapshot());
        // The count catches alarms beyond the expected ones, which the search below would not
        // notice; for the cases that expect none it is the whole check.
        EXPECT_EQ(alarms.size(), c.expected.size()) << alarms.join(QLatin1Char('\n')).toStdString();
        for (const QString& expected : c.expected) {
            EXPECT_TRUE(std::any_of(alarms.begin(), alarms.end(),
                                    [&](const QString& a) { return Matches(a, expected); }))
                << expected.toStdString() << " not in\n"
                << alarms.join(QLatin1Char('\n')).toStdString();
        }
    }
}

}  // namespace
