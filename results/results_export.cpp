/*
 * Turns a list of runs into one text in one of three forms: JSON, with the phases, suspects and
 * logs of each run; CSV, with one row per run; and JUnit XML, with one test suite per run. Each
 * export walks the runs in the order given, keeps no run data between calls and returns the text
 * without writing it anywhere. The helpers before them deal with what a format cannot carry as it
 * is: absent values, stored text that may not be JSON, CSV fields that need quoting and characters
 * XML refuses.
 */
#include "results/results_export.h"

#include <QXmlStreamWriter>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine/run_events.h"
#include "family/product_family.h"
#include "results/run_text.h"

namespace {

// Evidence and diagnosis are stored as JSON text and go into the export as structure, not as a
// quoted string. The third argument of parse turns exceptions off, so empty or malformed text
// gives a discarded value, and with it the fallback, instead of ending the export of all the runs.
// The text "null" is valid JSON and stays null.
nlohmann::json parsedOr(const QString& text, const nlohmann::json& fallback) {
    const nlohmann::json parsed = nlohmann::json::parse(text.toStdString(), nullptr, false);
    return parsed.is_discarded() ? fallback : parsed;
}

// Keeps an absent value apart from a zero one: an empty optional becomes null, while an index of 0
// is written as 0.
template <typename T>
nlohmann::json orNull(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// One CSV field (RFC 4180): quoted when it holds a comma, a quote, CR or LF. Text a spreadsheet
// would take for a formula (a first character of =, +, -, @, tab or CR) gets a leading
// apostrophe, so that a serial such as "=HYPERLINK(...)" stays text.
QString csvField(const QString& text) {
    // The apostrophe goes in before the quoting, so it ends up inside the quotes: =1,2 becomes
    // '=1,2 and then "'=1,2". Quoting alone would not do, since a spreadsheet takes the quotes off
    // before it reads the field.
    QString field = text;
    static const QString formulaStart = QStringLiteral("=+-@\t\r");
    if (!field.isEmpty() && formulaStart.contains(field.front())) {
        field.prepend(QLatin1Char('\''));
    }
    static const QString special = QStringLiteral(",\"\r\n");
    if (std::none_of(field.cbegin(), field.cend(), [](QChar c) { return special.contains(c); })) {
        return field;
    }
    // Inner quotes are doubled before the outer ones are added; in the other order the outer
    // quotes would be doubled too.
    field.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

// A product code as the window shows it: "0x800F".
QString productCode(const std::optional<qlonglong>& code) {
    return code ? QString::fromStdString(ProductCodeText(static_cast<uint32_t>(*code))) : QString();
}

// The first line the result log gives under the phase's heading ("Write ABC, Read D: FAIL"),
// such as "Mismatch: ..."; else the evidence itself.
QString firstEvidenceLine(const RunRecord& run, const PhaseRecord& phase) {
    const QStringList lines = run.ResultLog.split(QLatin1Char('\n'));
    // The colon and space belong to the heading, so that a phase named "Write A" is not found at
    // "Write AB: FAIL".
    const QString heading = phase.Phase + QStringLiteral(": ");
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith(heading)) {
            continue;
        }
        for (qsizetype j = i + 1; j < lines.size(); ++j) {
            QString line = lines[j].trimmed();
            if (!line.isEmpty()) {
                return line;
            }
        }
        // Only the first heading of this name is looked at. With nothing but blank lines after it,
        // the phase's evidence is used, as when the log has no such heading.
        break;
    }
    return phase.Evidence;
}

// Text fit for an XML 1.0 document: a character XML cannot hold (a control character, a lone
// surrogate) becomes U+FFFD rather than a file no tool can read.
QString xmlText(const QString& text) {
    QString safe;
    safe.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A proper pair is tested first, because the rule below refuses every surrogate. U+1F600,
        // held as D83D DE00, is copied as two units and the index moves past the second; a D83D on
        // its own falls through and is replaced.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            safe += c;
            safe += text[++i];
            continue;
        }
        const char16_t u = c.unicode();
        const bool allowed = (u >= 0x20 || u == 0x09 || u == 0x0A || u == 0x0D) &&
                             !c.isSurrogate() && u != 0xFFFE && u != 0xFFFF;
        safe += allowed ? c : QChar(QChar::ReplacementCharacter);
    }
    return safe;
}

// An absent number leaves the CSV field empty, so that it is not read as 0.
QString optionalText(const std::optional<qlonglong>& value) {
    return value ? QString::number(*value) : QString();
}

}  // namespace

// An empty list gives an empty array. nlohmann::json sorts the keys of an object, so they come out
// in alphabetical order and not in the order written here.
QString RunsAsJson(const std::vector<RunRecord>& runs) {
    nlohmann::json all = nlohmann::json::array();
    for (const RunRecord& run : runs) {
        nlohmann::json phases = nlohmann::json::array();
        for (const PhaseRecord& phase : run.Phases) {
            phases.push_back({{"seq", phase.Seq},
                              {"phase", phase.Phase.toStdString()},
                              {"test", orNull(phase.Test)},
                              {"verdict", phase.Verdict.toStdString()},
                              {"duration_ms", phase.DurationMs},
                              {"evidence", parsedOr(phase.Evidence, nlohmann::json::object())}});
        }
        nlohmann::json suspects = nlohmann::json::array();
        for (const SuspectRecord& line : run.Suspects) {
            suspects.push_back({{"bit", line.Bit},
                                {"paired_bit", orNull(line.PairedBit)},
                                {"fault", line.Fault.toStdString()},
                                {"place", line.Place.toStdString()},
                                {"line", SuspectLineText(line).toStdString()}});
        }
        const RunSummary& s = run.Summary;
        // A run not yet final has no link on the chain: null, as the store holds it.
        const auto chained = [&run](const QString& value) {
            return run.ChainSeq ? nlohmann::json(value.toStdString()) : nlohmann::json(nullptr);
        };
        // An empty ended_at is written as null, while other empty texts, such as the reason, stay
        // empty strings. The chain fields go by ChainSeq and not by their own text, so a chained
        // run with an empty PrevId has "" there and not null.
        all.push_back({
            {"run_id", s.RunId.toStdString()},
            {"serial", s.Serial.toStdString()},
            {"verdict", s.Verdict.toStdString()},
            {"reason", s.Reason.toStdString()},
            {"station", s.Station.toStdString()},
            {"started_at", s.StartedAt.toStdString()},
            {"ended_at", s.EndedAt.isEmpty() ? nlohmann::json(nullptr)
                                             : nlohmann::json(s.EndedAt.toStdString())},
            {"run_kind", s.RunKind.toStdString()},
            {"planned_tests", run.PlannedTests.toStdString()},
            {"clock_step", run.ClockStep},
            {"program_version", run.ProgramVersion.toStdString()},
            {"device_library", run.DeviceLibrary.toStdString()},
            {"ref_index", orNull(run.RefIndex)},
            {"uut_index", orNull(run.UutIndex)},
            {"ref_product_code", orNull(run.RefProductCode)},
            {"uut_product_code", orNull(run.UutProductCode)},
            {"ref_identified", run.RefIdentified},
            {"locked_up", run.LockedUp},
            {"reference_board", run.ReferenceBoard.toStdString()},
            {"operator", s.Operator.toStdString()},
            {"attempt", s.Attempt},
            {"profile_name", s.ProfileName.toStdString()},
            {"profile_version", s.ProfileVersion},
            {"profile_hash", s.ProfileHash.toStdString()},
            {"engineering", s.Engineering},
            {"fixture_suspect", s.FixtureSuspect},
            {"station_fault", s.StationFault.toStdString()},
            {"owner_host", run.OwnerHost.toStdString()},
            {"owner_pid", run.OwnerPid},
            {"owner_started", run.OwnerStarted.toStdString()},
            {"chain_seq", orNull(run.ChainSeq)},
            {"prev_id", chained(run.PrevId)},
            {"prev_hash", chained(run.PrevHash)},
            {"record_hash", chained(run.RecordHash)},
            {"phases", phases},
            {"diagnosis", parsedOr(run.Diagnosis, nlohmann::json::array())},
            {"suspect_lines", suspects},
            {"counted_as", CountedAsText(s).toStdString()},
            {"result_log", run.ResultLog.toStdString()},
            {"detail_log", run.DetailLog.toStdString()},
        });
    }
    // Any stored text is written; a byte that is not UTF-8 becomes U+FFFD.
    return QString::fromStdString(
               all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) +
           QLatin1Char('\n');
}

QString RunsAsCsv(const std::vector<RunRecord>& runs) {
    // The columns are tied to the list of fields below by position alone, 26 in each, so a new
    // column has to go in at the same place in both. An empty list of runs gives this header
    // alone.
    QString text = QStringLiteral(
        "run_id,serial,verdict,reason,station,started_at,ended_at,run_kind,planned_tests,"
        "clock_step,ref_index,uut_index,uut_product_code,failed_phases,suspect_lines,"
        "diagnosis,operator,attempt,profile_name,profile_version,profile_hash,engineering,"
        "fixture_suspect,station_fault,counted_as,suspect_line_count\r\n");
    for (const RunRecord& run : runs) {
        // Phases with the verdict FAIL share one field, joined with semicolons, since a name such
        // as "Write ABC, Read D" has a comma of its own. A WARNING or SKIPPED phase is not listed.
        QStringList failed;
        for (const PhaseRecord& phase : run.Phases) {
            if (phase.Verdict == QLatin1String("FAIL")) {
                failed << phase.Phase;
            }
        }
        const RunSummary& s = run.Summary;
        const QStringList fields = {s.RunId,
                                    s.Serial,
                                    s.Verdict,
                                    s.Reason,
                                    s.Station,
                                    s.StartedAt,
                                    s.EndedAt,
                                    s.RunKind,
                                    run.PlannedTests,
                                    QString::number(run.ClockStep),
                                    optionalText(run.RefIndex),
                                    optionalText(run.UutIndex),
                                    productCode(run.UutProductCode),
                                    failed.join(QLatin1Char(';')),
                                    DiagnosisText(run),
                                    DiagnosisText(run),
                                    s.Operator,
                                    QString::number(s.Attempt),
                                    s.ProfileName,
                                    QString::number(s.ProfileVersion),
                                    s.ProfileHash,
                                    QString::number(s.Engineering ? 1 : 0),
                                    QString::number(s.FixtureSuspect ? 1 : 0),
                                    s.StationFault,
                                    CountedAsText(s),
                                    QString::number(run.Suspects.size())};
        QStringList quoted;
        for (const QString& field : fields) {
            // Every field passes through here, so a comma or line break in a serial or a reason
            // cannot shift the columns after it.
            quoted << csvField(field);
        }
        text += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return text;
}

// Each run becomes a testsuite with its properties, then a test case for the run itself where one
// is needed, then one for each phase. Every writeStartElement needs its own writeEndElement on
// each path, and an element's attributes have to be written before its content.
QString RunsAsJunit(const std::vector<RunRecord>& runs) {
    QString text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    // For text that comes from a record. The writer escapes <, & and quotes by itself, but
    // characters that XML forbids have to be replaced first; attributes made from numbers or fixed
    // words are written directly.
    const auto attribute = [&xml](const QString& name, const QString& value) {
        xml.writeAttribute(name, xmlText(value));
    };
    for (const RunRecord& run : runs) {
        const RunSummary& s = run.Summary;
        // The run id keeps two runs of the same serial apart; the same text is the classname of
        // the suite's test cases.
        const QString suite = (s.Serial.isEmpty() ? QStringLiteral("(no serial)") : s.Serial) +
                              QLatin1Char(' ') + s.RunId;
        const QString diagnosis = DiagnosisText(run);
        const QString diagnosisPart = QStringLiteral("diagnosis: ") +
                                      (diagnosis.isEmpty() ? QStringLiteral("none") : diagnosis);
        int failedPhases = 0;
        int skipped = 0;
        double seconds = 0;
        for (const PhaseRecord& phase : run.Phases) {
            failedPhases += phase.Verdict == QLatin1String("FAIL") ? 1 : 0;
            skipped += phase.Verdict == QLatin1String("SKIPPED") ? 1 : 0;
            // Dividing by 1000.0 keeps the fraction: 1250 ms adds 1.25. The suite's time is the
            // sum of its phases, not the time between the run's start and end.
            seconds += phase.DurationMs / 1000.0;
        }
        // A run that did not pass is never counted as passed: when no phase failed (it was refused,
        // aborted, interrupted or a station fault), the run is a failed test case of its own.
        const bool runCase =
            run.Phases.empty() || (s.Verdict != QLatin1String("PASS") && failedPhases == 0);
        // A run refused after three passed phases has both flags set, which gives 4 tests and 1
        // failure. A FAIL run with one failed phase out of three has neither, which gives 3 tests
        // and 1 failure. A PASS without phases has a run case that passes, which gives 1 test and
        // 0 failures.
        const bool runFailed = runCase && s.Verdict != QLatin1String("PASS");
        xml.writeStartElement(QStringLiteral("testsuite"));
        attribute(QStringLiteral("name"), suite);
        // This has to equal the number of testcase elements written below, which is why runCase
        // decides both.
        xml.writeAttribute(QStringLiteral("tests"),
                           QString::number(run.Phases.size() + (runCase ? 1 : 0)));
        xml.writeAttribute(QStringLiteral("failures"),
                           QString::number(failedPhases + (runFailed ? 1 : 0)));
        xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
        xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
        xml.writeAttribute(QStringLiteral("time"), QString::number(seconds, 'f', 3));
        attribute(QStringLiteral("timestamp"), s.StartedAt);
        attribute(QStringLiteral("hostname"), s.Station);
        xml.writeStartElement(QStringLiteral("properties"));
        // std::pair deduces its types from each entry and the list needs them all to be the same,
        // so numbers and flags are turned into text here.
        for (const auto& [name, value] :
             {std::pair{QStringLiteral("verdict"), s.Verdict},
              std::pair{QStringLiteral("serial"), s.Serial},
              std::pair{QStringLiteral("run_id"), s.RunId},
              std::pair{QStringLiteral("program_version"), run.ProgramVersion},
              std::pair{QStringLiteral("operator"), s.Operator},
              std::pair{QStringLiteral("attempt"), QString::number(s.Attempt)},
              std::pair{QStringLiteral("profile_name"), s.ProfileName},
              std::pair{QStringLiteral("profile_version"), QString::number(s.ProfileVersion)},
              std::pair{QStringLiteral("profile_hash"), s.ProfileHash},
              std::pair{QStringLiteral("engineering"), QString::number(s.Engineering ? 1 : 0)},
              std::pair{QStringLiteral("fixture_suspect"),
                        QString::number(s.FixtureSuspect ? 1 : 0)},
              std::pair{QStringLiteral("station_fault"), s.StationFault},
              std::pair{QStringLiteral("counted_as"), CountedAsText(s)},
              std::pair{QStringLiteral("diagnosis"), diagnosis}}) {
            xml.writeStartElement(QStringLiteral("property"));
            attribute(QStringLiteral("name"), name);
            attribute(QStringLiteral("value"), value);
            xml.writeEndElement();
        }
        xml.writeEndElement();
        if (runCase) {
            xml.writeStartElement(QStringLiteral("testcase"));
            attribute(QStringLiteral("classname"), suite);
            attribute(QStringLiteral("name"), QStringLiteral("run"));
            if (runFailed) {
                xml.writeStartElement(QStringLiteral("failure"));
                // A verdict of FAIL with the reason "no contact" and no diagnosis gives "FAIL: no
                // contact; diagnosis: none"; without a reason the first colon goes as well.
                attribute(QStringLiteral("message"),
                          s.Verdict +
                              (s.Reason.isEmpty() ? QString() : QStringLiteral(": ") + s.Reason) +
                              QStringLiteral("; ") + diagnosisPart);
                attribute(QStringLiteral("type"), s.Verdict);
                xml.writeCharacters(xmlText(run.ResultLog));
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
        for (const PhaseRecord& phase : run.Phases) {
            xml.writeStartElement(QStringLiteral("testcase"));
            attribute(QStringLiteral("classname"), suite);
            attribute(QStringLiteral("name"), phase.Phase);
            xml.writeAttribute(QStringLiteral("time"),
                               QString::number(phase.DurationMs / 1000.0, 'f', 3));
            // FAIL adds a failure element and SKIPPED an empty skipped one, in step with the
            // counts in the suite's attributes. A WARNING is only noted in system-out and any
            // other verdict adds nothing, so both read as passed test cases.
            if (phase.Verdict == QLatin1String("FAIL")) {
                xml.writeStartElement(QStringLiteral("failure"));
                attribute(QStringLiteral("message"),
                          firstEvidenceLine(run, phase) + QStringLiteral("; ") + diagnosisPart);
                attribute(QStringLiteral("type"), QStringLiteral("FAIL"));
                xml.writeCharacters(xmlText(phase.Evidence));
                xml.writeEndElement();
            } else if (phase.Verdict == QLatin1String("SKIPPED")) {
                xml.writeEmptyElement(QStringLiteral("skipped"));
            } else if (phase.Verdict == QLatin1String("WARNING")) {
                xml.writeTextElement(QStringLiteral("system-out"),
                                     QStringLiteral("WARNING ") + xmlText(phase.Evidence));
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    // Closes testsuites, which is written even when there are no runs, so an empty list still
    // gives a well-formed document.
    xml.writeEndElement();
    xml.writeEndDocument();
    return text;
}
