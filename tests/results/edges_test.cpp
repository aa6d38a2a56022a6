// The record at its edges: arguments as people type them, stored text of any kind in every
// export, a run in progress that belongs to a live program, and a store that will not take a run.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <map>
#include <nlohmann/json.hpp>

#include "results/results_export.h"
#include "results/results_query.h"
#include "results/run_columns.h"
#include "results/run_recorder.h"
#include "results/store.h"
#include "results/time_arg.h"
#include "seed.h"

namespace {

// An upper bound, not a delay: WaitFor returns as soon as its condition holds, so a large value
// costs time only in a test that is about to fail.
constexpr auto Generous = std::chrono::seconds(30);

// Text without an offset is taken as UTC, and text with one has the offset subtracted. Either way
// the result has the same fixed shape, with milliseconds and a Z. Verdict names are checked at the
// end because they are refused in the same manner, through an error that quotes the input.
TEST(TimeArg, IsoDatesAndTimesBecomeUtcAndAnythingElseIsRefused) {
    struct Case {
        const char* text;
        const char* utc;  // nullptr: refused
    };
    // The offsets are chosen to cross midnight both ways: 01:30 at +0200 is 23:30 on the day
    // before, and 23:00 at -05:00 is 04:00 on the day after. The refused rows include near misses:
    // a day the month lacks, hour 24, minute 60, an offset on a bare date, and a trailing space,
    // which is not trimmed.
    const Case cases[] = {
        {"2026-12-16", "2026-12-16T00:00:00.000Z"},
        {"2026-12-16T14:00", "2026-12-16T14:00:00.000Z"},
        {"2026-12-16T14:00:05", "2026-12-16T14:00:05.000Z"},
        {"2026-12-16T14:00:05.25", "2026-12-16T14:00:05.250Z"},
        {"2026-12-16T14:00Z", "2026-12-16T14:00:00.000Z"},
        {"2026-12-16T14:00+02:00", "2026-12-16T12:00:00.000Z"},
        {"2026-12-16T01:30+0200", "2026-12-15T23:30:00.000Z"},
        {"2026-12-16T23:00-05:00", "2026-12-17T04:00:00.000Z"},
        {"2026-12-16T14:00+02", "2026-12-16T12:00:00.000Z"},
        {"2026-12-16 13:15", "2026-12-16T13:15:00.000Z"},
        {"2026/12/16", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
        {"2026-12-16T", nullptr},
        {"2026-12-16+02:00", nullptr},
        {"2026-02-30", nullptr},
        {"2026-12-16T24:00", nullptr},
        {"2026-12-16T14:60", nullptr},
        {"2026-12-16T14:00+25:00", nullptr},
        {"16.12.2026", nullptr},
        {"2026-12-16T14:00 ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        const auto utc = ParseTimeArg(QString::fromUtf8(c.text), error);
        if (c.utc == nullptr) {
            // The streamed text is evaluated only when the expectation fails, which is exactly
            // when utc holds a value, so the dereference never meets an empty optional.
            EXPECT_FALSE(utc.has_value()) << utc->toStdString();
            // The message has to repeat the text as typed. For the empty case that means it begins
            // with a pair of quotes with nothing between them.
            EXPECT_TRUE(error.startsWith(QStringLiteral("'%1' is not an ISO 8601").arg(c.text)))
                << error.toStdString();
        } else {
            // This has to be an ASSERT because the next line dereferences utc. It leaves the whole
            // test, so the cases after a failing one are not run.
            ASSERT_TRUE(utc.has_value()) << error.toStdString();
            EXPECT_EQ(*utc, QString::fromLatin1(c.utc));
        }
    }
    QString error;
    // Lower case is accepted, but the value returned is the upper-case form, the spelling the runs
    // in these tests are stored with.
    EXPECT_EQ(ParseVerdictArg(QStringLiteral("interrupted"), error), QStringLiteral("INTERRUPTED"));
    EXPECT_EQ(ParseVerdictArg(QStringLiteral("STATION_FAULT"), error),
              QStringLiteral("STATION_FAULT"));
    EXPECT_FALSE(ParseVerdictArg(QStringLiteral("BOGUS"), error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("'BOGUS' is not a verdict")))
        << error.toStdString();
}

// Builds a run in memory, without a store, for the exporters that take records directly. Fields
// not set here keep their defaults. The product code is fixed so that the CSV test can check that
// it is written as hexadecimal text.
RunRecord Record(const QString& id, const QString& serial, const QString& verdict) {
    RunRecord run;
    run.Summary.RunId = id;
    run.Summary.Serial = serial;
    run.Summary.Verdict = verdict;
    run.Summary.Station = QStringLiteral("bench-1");
    run.Summary.StartedAt = QStringLiteral("2026-12-16T06:00:00.000Z");
    run.Summary.RunKind = QStringLiteral("full");
    run.UutProductCode = 0x800F;
    return run;
}

// The CSV row of a run, split into its fields the way RFC 4180 reads them.
QStringList CsvFields(const QString& row) {
    // One flag is enough state: inside quotes a comma or a line break is plain text, outside them
    // a comma ends the field. The caller must cut off the row's closing CRLF first, or it would
    // become part of the last field.
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < row.size(); ++i) {
        const QChar c = row[i];
        if (quoted) {
            // The doubled quote must be tested before the closing one. In "A""B" the pair yields
            // one literal quote and the index skips its second half, giving A"B. Without this
            // branch the pair would close and reopen the field and the result would be AB.
            if (c == QLatin1Char('"') && i + 1 < row.size() && row[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    // No comma follows the last field, so it is added here. A row that ends in a comma therefore
    // yields a final empty field, and an empty row yields one empty field rather than none.
    fields << field;
    return fields;
}

// Each serial alone in a one-run export: the row stays one record, a formula stays text.
TEST(CsvExport, QuotesWhatSplitsARowAndDisarmsFormulas) {
    struct Case {
        QString serial;
        QString field;  // as a reader of the file gets it
        bool quoted;    // as written
    };
    // Two separate rules are crossed here. A leading =, +, -, @, tab or CR gets an apostrophe in
    // front; a comma, a quote, a CR or an LF anywhere puts the field in quotes. So +1 is changed
    // but not quoted, A,B is quoted but not changed, and the leading CR gets both.
    const Case cases[] = {
        {QStringLiteral("PL-24-107"), QStringLiteral("PL-24-107"), false},
        {QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"),
         QStringLiteral("'=HYPERLINK(\"http://x\",\"y\")"), true},
        {QStringLiteral("+1"), QStringLiteral("'+1"), false},
        {QStringLiteral("-2+3"), QStringLiteral("'-2+3"), false},
        {QStringLiteral("@SUM(A1)"), QStringLiteral("'@SUM(A1)"), false},
        {QStringLiteral("\tTAB"), QStringLiteral("'\tTAB"), false},
        {QStringLiteral("\rCR"), QStringLiteral("'\rCR"), true},
        {QStringLiteral("A\rB"), QStringLiteral("A\rB"), true},
        {QStringLiteral("A\nB"), QStringLiteral("A\nB"), true},
        {QStringLiteral("A,B"), QStringLiteral("A,B"), true},
        {QStringLiteral("A\"B"), QStringLiteral("A\"B"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial.toStdString());
        const QString csv =
            RunsAsCsv({Record(QStringLiteral("r1"), c.serial, QStringLiteral("PASS"))});
        // No serial in the table holds CR and LF together, so the first CRLF found is the end of
        // the header. The row is what follows it, less its own CRLF.
        const qsizetype headerEnd = csv.indexOf(QStringLiteral("\r\n"));
        const QString row = csv.mid(headerEnd + 2).chopped(2);
        EXPECT_TRUE(csv.endsWith(QStringLiteral("\r\n")));
        const QStringList fields = CsvFields(row);
        const QStringList header = CsvFields(csv.left(headerEnd));
        // A comma or quote that was not handled would shift the fields, so the counts are compared
        // before any field is looked up by its header position.
        ASSERT_EQ(fields.size(), header.size()) << row.toStdString();
        EXPECT_EQ(fields[header.indexOf(QStringLiteral("serial"))], c.field);
        // The parsed field no longer shows whether it was quoted, so the raw row is examined. This
        // relies on the run id and the serial being the first two columns: the row then starts
        // with r1," only if the serial was written in quotes.
        EXPECT_EQ(row.startsWith(QStringLiteral("r1,\"")), c.quoted) << row.toStdString();
        EXPECT_EQ(fields[header.indexOf(QStringLiteral("uut_product_code"))],
                  QStringLiteral("0x800F"));
    }
}

// What is read back of one testsuite element. The failure count stays as the attribute's text, so
// a missing attribute reads as empty and not as zero.
struct JunitCase {
    QString name;
    QString failures;
    QStringList messages;
};

std::vector<JunitCase> ReadJunit(const QString& xmlText) {
    std::vector<JunitCase> suites;
    QXmlStreamReader xml(xmlText);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        if (xml.name() == QLatin1String("testsuite")) {
            suites.push_back({xml.attributes().value(QLatin1String("name")).toString(),
                              xml.attributes().value(QLatin1String("failures")).toString(),
                              {}});
        } else if (xml.name() == QLatin1String("failure") || xml.name() == QLatin1String("error")) {
            // Failures and errors are gathered alike, in document order, under the suite opened
            // last. This needs a testsuite element to have come before; the vector would otherwise
            // be empty here.
            suites.back().messages << xml.attributes().value(QLatin1String("message")).toString();
        }
    }
    // The reader also reports its end when it meets malformed XML, so the loop stops there without
    // complaint. Only this check tells a complete document from one that broke off.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return suites;
}

// A run that did not pass never reads as passed, and a failure says what failed and why.
TEST(JunitExport, EveryRunThatDidNotPassCarriesAFailureThatSaysWhy) {
    std::vector<RunRecord> runs;
    // All four runs get the same passing phase. For the three that did not pass, the failure can
    // then only come from the run's own verdict, not from a failed phase.
    for (const char* verdict : {"PASS", "INTERRUPTED", "ABORTED", "STATION_FAULT"}) {
        RunRecord run = Record(QString::fromLatin1(verdict), QStringLiteral("S1"),
                               QString::fromLatin1(verdict));
        run.Phases.push_back({0, QStringLiteral("Basic Config"), std::nullopt,
                              QStringLiteral("PASS"), 1.0, QStringLiteral("{}")});
        runs.push_back(run);
    }
    RunRecord failed = Record(QStringLiteral("FAIL"), QStringLiteral("S2"), QStringLiteral("FAIL"));
    failed.Phases.push_back({0, QStringLiteral("Write ABC, Read D"), std::nullopt,
                             QStringLiteral("FAIL"), 1.0, QStringLiteral("{\"mismatches\": 1}")});
    // The log has several lines, but the message expected below takes just the mismatch line from
    // it, followed by the diagnosis made from the suspect line.
    failed.ResultLog = QStringLiteral(
        "Overall: FAIL\nWrite ABC, Read D: FAIL\n\nMismatch: received 00000008, driven 00000000, "
        "bits 00000008\nBits that may be stuck high/low: 00000008\n");
    failed.Suspects.push_back(
        {3, std::nullopt, QStringLiteral("stuck high"), QStringLiteral("board under test")});
    runs.push_back(failed);

    const auto suites = ReadJunit(RunsAsJunit(runs));
    // Suites come in the order of the runs, which lets the loop below compare suites[i] with
    // runs[i]. Index 0 is the passing run, 1 to 3 are the ones without a failed phase, and 4 is
    // the failed one.
    ASSERT_EQ(suites.size(), 5u);
    EXPECT_EQ(suites[0].failures, QStringLiteral("0"));
    EXPECT_TRUE(suites[0].messages.isEmpty());
    for (size_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(suites[i].name.toStdString());
        EXPECT_EQ(suites[i].failures, QStringLiteral("1"));
        ASSERT_EQ(suites[i].messages.size(), 1);
        EXPECT_TRUE(suites[i].messages[0].startsWith(runs[i].Summary.Verdict))
            << suites[i].messages[0].toStdString();
    }
    EXPECT_EQ(suites[4].failures, QStringLiteral("1"));
    EXPECT_EQ(suites[4].messages,
              QStringList{QStringLiteral(
                  "Mismatch: received 00000008, driven 00000000, bits 00000008; diagnosis: port A "
                  "line 3 (bit 3) stuck high, board under test")});
}

// The helpers work on the fixture's open connection, while recorders and the export program open
// the same store by its path. Tests can so change or read rows behind the back of the code under
// test.
class EdgeStoreTest : public StoreFixture {
  protected:
    // A failed query and an unknown run both give a null string, which equals no verdict, so the
    // comparison in the caller fails instead of the helper.
    QString Verdict(const QString& runId) {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT verdict FROM runs WHERE run_id = ?"));
        query.addBindValue(runId);
        return query.exec() && query.next() ? query.value(0).toString() : QString();
    }
    // Values are bound to the question marks in order. A fatal assertion leaves only this helper,
    // not the test that called it, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void Exec(const QString& statement, const QVariantList& values = {}) {
        QSqlQuery query(db);
        ASSERT_TRUE(query.prepare(statement)) << statement.toStdString();
        for (const QVariant& value : values) {
            query.addBindValue(value);
        }
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }
};

// Bytes no program of ours writes (a store edited by hand, an older program's record) reach every
// export without stopping it: JSON and XML stay readable, CSV stays one row per run.
TEST_F(EdgeStoreTest, TextThatIsNotUtf8ExportsInEveryFormat) {
    ASSERT_NO_FATAL_FAILURE(Seed(db, {"bad1",
                                      "x",
                                      "FAIL",
                                      "2026-12-16T06:00:00.000Z",
                                      {{"Basic Config", "FAIL"}},
                                      {{3, "stuck high"}}}));
    // The bytes are written as an SQL expression because a QString could not carry them unchanged.
    // FF and FE never occur in UTF-8, and 01 and 07 are control characters that XML 1.0 does not
    // allow, so the text is a problem for JSON and XML in different ways.
    const QString badText = QStringLiteral("CAST(X'4142FFFE43440107' AS TEXT)");
    // One arg call replaces every %1. The expression has to be spliced into the statement; bound
    // as a value, it would be stored as the literal words of the CAST. The run id is left alone so
    // that the output can be searched for it.
    ASSERT_NO_FATAL_FAILURE(
        Exec(QStringLiteral(
                 "UPDATE runs SET serial = %1, reason = %1, result_log = %1, detail_log = %1, "
                 "station = %1 WHERE run_id = 'bad1'")
                 .arg(badText)));
    ASSERT_NO_FATAL_FAILURE(
        Exec(QStringLiteral("UPDATE phases SET evidence = %1, phase = %1 WHERE run_id = 'bad1'")
                 .arg(badText)));
    ASSERT_NO_FATAL_FAILURE(Exec(
        QStringLiteral("UPDATE suspect_lines SET fault = %1 WHERE run_id = 'bad1'").arg(badText)));
    // The export runs as a program of its own, so reading the arguments, opening the store and
    // writing to standard output are exercised along with the formatting.
    for (const char* format : {"json", "csv", "junit"}) {
        SCOPED_TRACE(format);
        QProcess process;
        process.start(QStringLiteral(TARNWICK_RESULTS_PATH),
                      {QStringLiteral("--results"), path, QStringLiteral("export"),
                       QStringLiteral("--format"), QString::fromLatin1(format)});
        ASSERT_TRUE(process.waitForFinished(120'000));
        // A crash and a non-zero exit are different outcomes: the exit code means something only
        // if the process ended normally.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        const QByteArray out = process.readAllStandardOutput();
        EXPECT_TRUE(out.contains("bad1"));
        if (QByteArray(format) == "json") {
            // With exceptions turned off, a parse failure comes back as a discarded value that can
            // be asserted on. The parser also rejects invalid UTF-8, so passing shows that the bad
            // bytes were replaced or escaped.
            const auto json = nlohmann::json::parse(out.toStdString(), nullptr, false);
            ASSERT_FALSE(json.is_discarded());
            EXPECT_EQ(json[0]["run_id"], "bad1");
        } else if (QByteArray(format) == "junit") {
            EXPECT_EQ(ReadJunit(QString::fromUtf8(out)).size(), 1u);
        } else {
            // One CRLF ends the header and one ends the single row. A third would mean that stored
            // text had split the row.
            EXPECT_EQ(out.count("\r\n"), 2) << out.toStdString();
        }
    }
}

// The properties of each test suite, by name.
std::vector<std::map<QString, QString>> JunitProperties(const QString& xmlText) {
    std::vector<std::map<QString, QString>> suites;
    QXmlStreamReader xml(xmlText);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("testsuite")) {
            // Each suite starts with an empty map, and properties go to the latest one, so runs do
            // not mix. If a suite repeats a property name, the last value wins.
            suites.emplace_back();
        } else if (xml.isStartElement() && xml.name() == QLatin1String("property")) {
            suites.back()[xml.attributes().value(QLatin1String("name")).toString()] =
                xml.attributes().value(QLatin1String("value")).toString();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return suites;
}

// Who ran a run, which attempt, under which profile, how the station marked it and what it
// suspects reach every export as the store holds them, and an operator's name that a spreadsheet
// would run or that is markup stays text.
TEST_F(EdgeStoreTest, EveryExportCarriesWhoRanTheRunAndWhatTheStationMarked) {
    const QString hash = QStringLiteral("ab12").repeated(16);
    struct Case {
        QString op;
        QString csv;    // the operator's cell as a spreadsheet reads the file
        QString junit;  // the operator as an XML reader reads the property
    };
    // JSON must return each name exactly as stored, so it has no column of its own. The last row
    // holds a control character: CSV keeps it, but XML 1.0 cannot express it even as an escape, so
    // a replacement character stands there.
    const Case cases[] = {
        {QStringLiteral("alice"), QStringLiteral("alice"), QStringLiteral("alice")},
        {QStringLiteral("=cmd|' /C calc'!A0"), QStringLiteral("'=cmd|' /C calc'!A0"),
         QStringLiteral("=cmd|' /C calc'!A0")},
        {QStringLiteral("<x>&\""), QStringLiteral("<x>&\""), QStringLiteral("<x>&\"")},
        {QStringLiteral("a\x01z"), QStringLiteral("a\x01z"), QStringLiteral("a\uFFFDz")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op.toStdString());
        // All cases share one store and nothing is deleted between them, so each needs its own id
        // and is read back by it.
        const QString id = QStringLiteral("t%1").arg(n++);
        ASSERT_NO_FATAL_FAILURE(Seed(db, {id,
                                          "S1",
                                          "FAIL",
                                          "2026-12-16T06:00:00.000Z",
                                          {{"Write ABC, Read D", "FAIL"}},
                                          {{11, "stuck low"}},
                                          "bench-1",
                                          true,
                                          "REFERENCE board did not answer"}));
        ASSERT_NO_FATAL_FAILURE(
            Trace(db, id, {c.op, 2, QStringLiteral("0x800C line test"), 3, hash, true}));
        QString error;
        // The record is read back from the store instead of being built by hand, so a column lost
        // on the way in or out fails here too.
        const auto run = ResultsQuery(db).Run(id, error);
        ASSERT_TRUE(run) << error.toStdString();
        const QString line = QStringLiteral("port B line 3 (bit 11) stuck low, board under test");

        const auto json = nlohmann::json::parse(RunsAsJson({*run}).toStdString());
        ASSERT_EQ(json.size(), 1u);
        EXPECT_EQ(json[0]["operator"], c.op.toStdString());
        EXPECT_EQ(json[0]["attempt"], 2);
        EXPECT_EQ(json[0]["profile_name"], "0x800C line test");
        EXPECT_EQ(json[0]["profile_version"], 3);
        EXPECT_EQ(json[0]["profile_hash"], hash.toStdString());
        EXPECT_EQ(json[0]["engineering"], true);
        EXPECT_EQ(json[0]["fixture_suspect"], true);
        EXPECT_EQ(json[0]["station_fault"], "REFERENCE board did not answer");
        // The run is marked both as engineering and as fixture suspect, and the text names
        // engineering.
        EXPECT_EQ(json[0]["counted_as"], "counted apart: engineering");
        ASSERT_EQ(json[0]["suspect_lines"].size(), 1u);
        EXPECT_EQ(json[0]["suspect_lines"][0]["line"], line.toStdString());
        EXPECT_EQ(json[0]["suspect_lines"][0]["bit"], 11);

        const QString csv = RunsAsCsv({*run});
        const qsizetype headerEnd = csv.indexOf(QStringLiteral("\r\n"));
        const QStringList header = CsvFields(csv.left(headerEnd));
        const QStringList fields = CsvFields(csv.mid(headerEnd + 2).chopped(2));
        ASSERT_EQ(fields.size(), header.size());
        // The columns a sheet read before stay where they were.
        EXPECT_EQ(header.mid(0, 16).join(QLatin1Char(',')),
                  QStringLiteral("run_id,serial,verdict,reason,station,started_at,ended_at,"
                                 "run_kind,planned_tests,clock_step,ref_index,uut_index,"
                                 "uut_product_code,failed_phases,suspect_lines,diagnosis"));
        // Flags are written as 1 here, where JSON has true. Cells are looked up by column name, so
        // columns added after the first sixteen may move.
        const std::pair<const char*, QString> cells[] = {
            {"operator", c.csv},
            {"attempt", QStringLiteral("2")},
            {"profile_name", QStringLiteral("0x800C line test")},
            {"profile_version", QStringLiteral("3")},
            {"profile_hash", hash},
            {"engineering", QStringLiteral("1")},
            {"fixture_suspect", QStringLiteral("1")},
            {"station_fault", QStringLiteral("REFERENCE board did not answer")},
            {"suspect_lines", line},
            {"suspect_line_count", QStringLiteral("1")},
        };
        for (const auto& cell : cells) {
            // indexOf gives -1 for a missing column, so the position is asserted before it is used
            // as an index.
            const qsizetype at = header.indexOf(QString::fromLatin1(cell.first));
            ASSERT_GE(at, 0) << cell.first;
            EXPECT_EQ(fields[at], cell.second) << cell.first;
        }

        const QString junit = RunsAsJunit({*run});
        // The raw text is checked because the parser would hide how the name was written: the
        // markup must be escaped in the file and come back unescaped through JunitProperties.
        EXPECT_FALSE(junit.contains(QStringLiteral("<x>"))) << junit.toStdString();
        const auto suites = JunitProperties(junit);
        ASSERT_EQ(suites.size(), 1u);
        const std::pair<const char*, QString> properties[] = {
            {"operator", c.junit},
            {"attempt", QStringLiteral("2")},
            {"profile_name", QStringLiteral("0x800C line test")},
            {"profile_version", QStringLiteral("3")},
            {"profile_hash", hash},
            {"engineering", QStringLiteral("1")},
            {"fixture_suspect", QStringLiteral("1")},
            {"station_fault", QStringLiteral("REFERENCE board did not answer")},
            {"diagnosis", line},
        };
        for (const auto& property : properties) {
            // find is used because the map's index operator would insert an empty value for a
            // missing property and blur missing with empty.
            const auto found = suites[0].find(QString::fromLatin1(property.first));
            ASSERT_NE(found, suites[0].end()) << property.first;
            EXPECT_EQ(found->second, property.second) << property.first;
        }
    }
}

// JSON promises every field of a run: each column of the run's row is a key by its name (the
// logs, however the store keeps them, as plain text under their own names).
TEST_F(EdgeStoreTest, JsonNamesEveryColumnOfTheRun) {
    ASSERT_NO_FATAL_FAILURE(Seed(db, {"r1", "S1", "PASS", "2026-12-16T06:00:00.000Z", {}, {}}));
    QString error;
    const auto run = ResultsQuery(db).Run(QStringLiteral("r1"), error);
    ASSERT_TRUE(run) << error.toStdString();
    const auto json = nlohmann::json::parse(RunsAsJson({*run}).toStdString());
    ASSERT_EQ(json.size(), 1u);
    // The list comes from the code under test, so a column added to it is checked here without a
    // change to this test.
    for (const RunColumn& column : RunColumns()) {
        const std::string name = column.Name;
        // If the suffix is absent, find returns npos and substr keeps the whole name. A column
        // called log_compressed would be looked for as log.
        const std::string plain = name.substr(0, name.find("_compressed"));
        EXPECT_TRUE(json[0].contains(plain)) << plain;
    }
}

// A RUNNING run is closed as ABORTED only when the program that owns it is gone.
TEST_F(EdgeStoreTest, ARunningRunIsClosedOnlyWhenItsOwnerIsGone) {
    // These are preconditions for the table: without a start mark that is present and recognised
    // as alive, the live row could not be told from the row that reuses its process id.
    const RunOwner me = CurrentRunOwner();
    ASSERT_FALSE(me.Started.isEmpty());
    ASSERT_TRUE(OwnerAlive(me));
    struct Case {
        const char* id;
        QString host;
        qint64 pid;
        QString started;
        const char* verdict;  // after a recorder started
    };
    // A matching process id is not enough; the start mark must match too, or a later process with
    // the same id would keep a dead run open. A run from another host stays RUNNING even though
    // its process id is not found here, since this machine cannot judge it. A run with no owner is
    // closed.
    const Case cases[] = {
        {"live", me.Host, me.Pid, me.Started, "RUNNING"},
        {"reused-pid", me.Host, me.Pid, QStringLiteral("another-boot/1"), "ABORTED"},
        {"no-such-process", me.Host, 2'147'483'000, QStringLiteral("x/1"), "ABORTED"},
        {"other-host", QStringLiteral("not-") + me.Host, 2'147'483'000, QStringLiteral("x/1"),
         "RUNNING"},
        {"no-owner", QStringLiteral(""), 0, QStringLiteral(""), "ABORTED"},
    };
    // An older program closed this one while it ran; it then ended PASS, and the line got the
    // false ABORTED: the closing's reason goes and the run is sent again.
    ASSERT_NO_FATAL_FAILURE(Seed(db, {"closed-then-passed",
                                      "S1",
                                      "PASS",
                                      "2026-12-16T05:00:00.000Z",
                                      {{"Basic Config", "PASS"}},
                                      {}}));
    ASSERT_NO_FATAL_FAILURE(Exec(QStringLiteral(
        "UPDATE runs SET reason = 'the program ended during the run; closed at the next start' "
        "WHERE run_id = 'closed-then-passed'")));
    ASSERT_NO_FATAL_FAILURE(
        Exec(QStringLiteral("INSERT INTO forwarded (run_id, sent_at) VALUES "
                            "('closed-then-passed', '2026-12-16T05:01Z')")));
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(Seed(db, {QString::fromLatin1(c.id),
                                          "S1",
                                          "RUNNING",
                                          "2026-12-16T06:00:00.000Z",
                                          {{"Basic Config", "PASS"}},
                                          {}}));
        // The owner is written straight into the row after seeding, so that owners that are gone
        // or elsewhere can be set up without running such programs.
        ASSERT_NO_FATAL_FAILURE(
            Exec(QStringLiteral("UPDATE runs SET owner_host = ?, owner_pid = ?, "
                                "owner_started = ? WHERE run_id = ?"),
                 {c.host, c.pid, c.started, QString::fromLatin1(c.id)}));
    }
    {
        // Starting a recorder is what triggers the closing and the repair; no run is given to it.
        // Flush waits for that work, and the inner scope ends the recorder before the verdicts are
        // read.
        RunRecorder recorder(
            {path, QStringLiteral("bench-1"), QStringLiteral("0.1.0"), QStringLiteral("lib")});
        ASSERT_TRUE(recorder.Flush(Generous));
    }
    for (const Case& c : cases) {
        EXPECT_EQ(Verdict(QString::fromLatin1(c.id)), QString::fromLatin1(c.verdict)) << c.id;
    }
    QSqlQuery repaired(db);
    // The subquery counts the whole forwarded table. Only one row was ever put in, so zero means
    // that the mark of this run was removed.
    ASSERT_TRUE(repaired.exec(
        QStringLiteral("SELECT verdict, reason, (SELECT COUNT(*) FROM forwarded) FROM runs "
                       "WHERE run_id = 'closed-then-passed'")));
    ASSERT_TRUE(repaired.next());
    EXPECT_EQ(repaired.value(0).toString(), QStringLiteral("PASS"));
    EXPECT_EQ(repaired.value(1).toString(), QString());
    EXPECT_EQ(repaired.value(2).toInt(), 0);
}

RunStart Started(const std::string& id) {
    RunStart start;
    start.RunId = id;
    start.Started = RunClock::now();
    start.PlannedTests = {0};
    start.Serial = "SN-1";
    return start;
}

// The log line is fixed, so it agrees with the verdict only for a passing run, the one way it is
// called here.
RunEnd Ended(RunResult verdict) {
    RunEnd end;
    end.Verdict = verdict;
    end.Ended = RunClock::now();
    end.ResultLog = {"Overall: PASS"};
    return end;
}

// Handles the thread's events until `done` holds, for at most a generous bound.
template <typename Done>
bool WaitFor(Done done) {
    QDeadlineTimer deadline(Generous);
    // The condition is tested before the deadline, so one that already holds returns true at once
    // without handling any events.
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Each pass gives the event loop at most 50 ms before the condition and the deadline are
        // looked at again. A plain sleep would block this thread and leave events meant for it
        // undelivered.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Two programs on one store: the second one's start leaves the first one's run alone, and that
// run ends with its own verdict. A run an older program did close while it ran gets its verdict
// back, and its forwarded mark goes so that the line's copy is corrected.
TEST_F(EdgeStoreTest, AnotherProgramsStartLeavesARunInProgressAlone) {
    RunRecorder first(
        {path, QStringLiteral("bench-1"), QStringLiteral("0.1.0"), QStringLiteral("lib")});
    // The Flush after this matters: the RUNNING row must be in the store before the second
    // recorder starts, or that one would find nothing to leave alone and the test would prove
    // nothing.
    first.RunStarted(Started("in-progress"));
    ASSERT_TRUE(first.Flush(Generous));
    {
        RunRecorder second(
            {path, QStringLiteral("bench-1"), QStringLiteral("0.1.0"), QStringLiteral("lib")});
        ASSERT_TRUE(second.Flush(Generous));
    }
    EXPECT_EQ(Verdict(QStringLiteral("in-progress")), QStringLiteral("RUNNING"));
    // The end carries no run id, so it applies to the run this recorder started last. That is why
    // the two runs here follow one another and do not overlap.
    first.RunEnded(Ended(RunResult::Pass));
    ASSERT_TRUE(first.Flush(Generous));
    EXPECT_EQ(Verdict(QStringLiteral("in-progress")), QStringLiteral("PASS"));

    first.RunStarted(Started("closed-early"));
    ASSERT_TRUE(first.Flush(Generous));
    // The row is changed through the fixture's connection, so the first recorder is not told that
    // its run was closed and forwarded. The RunEnded that follows must overwrite the verdict,
    // clear the reason and drop the mark.
    ASSERT_NO_FATAL_FAILURE(Exec(QStringLiteral(
        "UPDATE runs SET verdict = 'ABORTED', reason = 'closed' WHERE run_id = 'closed-early'")));
    ASSERT_NO_FATAL_FAILURE(Exec(QStringLiteral(
        "INSERT INTO forwarded (run_id, sent_at) VALUES ('closed-early', '2026-12-16T06:00Z')")));
    first.RunEnded(Ended(RunResult::Pass));
    ASSERT_TRUE(first.Flush(Generous));
    EXPECT_EQ(Verdict(QStringLiteral("closed-early")), QStringLiteral("PASS"));
    QSqlQuery check(db);
    ASSERT_TRUE(
        check.exec(QStringLiteral("SELECT reason, (SELECT COUNT(*) FROM forwarded) FROM runs WHERE "
                                  "run_id = 'closed-early'")));
    ASSERT_TRUE(check.next());
    EXPECT_EQ(check.value(0).toString(), QString());
    EXPECT_EQ(check.value(1).toInt(), 0);
}

// While another program holds the store's lock, the recorder names every run it could not write
// with its verdict, and its mark stays; once the lock goes, the runs are written without a new
// one and the mark goes.
TEST_F(EdgeStoreTest, RunsTheStoreDidNotTakeAreNamedUntilTheyAreWritten) {
    RunRecorder::Options options{path, QStringLiteral("bench-1"), QStringLiteral("0.1.0"),
                                 QStringLiteral("lib")};
    options.BusyMs = 20;
    RunRecorder recorder(options);
    // Waits until the recorder has finished its start on the unlocked store, so that what fails
    // below is the writing of the runs and not the start.
    ASSERT_TRUE(recorder.Flush(Generous));
    // The transaction belongs to the connection, not to the temporary query, so the lock outlives
    // this statement and lasts until the ROLLBACK on the same connection.
    ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("BEGIN EXCLUSIVE")));
    recorder.RunStarted(Started("locked-out"));
    recorder.RunEnded(Ended(RunResult::Pass));
    recorder.RunStarted(Started("still-running"));
    // Flush gives up after its bound and reports that work is left. The two runs are still held by
    // the recorder, in the order they started, each with the verdict known so far.
    EXPECT_FALSE(recorder.Flush(std::chrono::milliseconds(100)));
    const auto unrecorded = recorder.UnrecordedRuns();
    ASSERT_EQ(unrecorded.size(), 2u);
    EXPECT_EQ(unrecorded[0].RunId, QStringLiteral("locked-out"));
    EXPECT_EQ(unrecorded[0].Verdict, QStringLiteral("PASS"));
    EXPECT_EQ(unrecorded[1].RunId, QStringLiteral("still-running"));
    EXPECT_EQ(unrecorded[1].Verdict, QStringLiteral("RUNNING"));
    // This must be seen before the lock is released. Otherwise the later wait for an empty problem
    // could succeed simply because none had been reported yet.
    ASSERT_TRUE(WaitFor([&] { return !recorder.Problem().isEmpty(); }));

    ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("ROLLBACK")));
    // Nothing new is recorded after the ROLLBACK, and Flush is called only after this wait, so the
    // problem can clear only if the recorder retries by itself.
    ASSERT_TRUE(WaitFor([&] { return recorder.Problem().isEmpty(); }));
    EXPECT_TRUE(recorder.Flush(Generous));
    EXPECT_EQ(Verdict(QStringLiteral("locked-out")), QStringLiteral("PASS"));
    EXPECT_EQ(Verdict(QStringLiteral("still-running")), QStringLiteral("RUNNING"));
    const auto left = recorder.UnrecordedRuns();
    // front is evaluated only when the assertion fails, and then the list has at least one run to
    // name.
    ASSERT_EQ(left.size(), 0u) << left.front().RunId.toStdString();
}

}  // namespace
