#include "results/results_export.h"

#include <QXmlStreamWriter>
#include <nlohmann/json.hpp>

namespace {

nlohmann::json parsedOr(const QString& text, nlohmann::json fallback) {
    const nlohmann::json parsed = nlohmann::json::parse(text.toStdString(), nullptr, false);
    return parsed.is_discarded() ? fallback : parsed;
}

template <typename T>
nlohmann::json orNull(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

QString csvField(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n'))) {
        return text;
    }
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString optionalText(const std::optional<qlonglong>& value) {
    return value ? QString::number(*value) : QString();
}

}  // namespace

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
        const RunSummary& s = run.Summary;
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
            {"phases", phases},
            {"diagnosis", parsedOr(run.Diagnosis, nlohmann::json::array())},
            {"result_log", run.ResultLog.toStdString()},
            {"detail_log", run.DetailLog.toStdString()},
        });
    }
    return QString::fromStdString(all.dump(2)) + QLatin1Char('\n');
}

QString RunsAsCsv(const std::vector<RunRecord>& runs) {
    QString text = QStringLiteral(
        "run_id,serial,verdict,reason,station,started_at,ended_at,run_kind,planned_tests,"
        "clock_step,ref_index,uut_index,uut_product_code,failed_phases,suspect_lines\r\n");
    for (const RunRecord& run : runs) {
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
                                    optionalText(run.UutProductCode),
                                    failed.join(QLatin1Char(';')),
                                    QString::number(run.Suspects.size())};
        QStringList quoted;
        for (const QString& field : fields) {
            quoted << csvField(field);
        }
        text += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return text;
}

QString RunsAsJunit(const std::vector<RunRecord>& runs) {
    QString text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    for (const RunRecord& run : runs) {
        const RunSummary& s = run.Summary;
        const QString suite = (s.Serial.isEmpty() ? QStringLiteral("(no serial)") : s.Serial) +
                              QLatin1Char(' ') + s.RunId;
        int failures = 0;
        int skipped = 0;
        double seconds = 0;
        for (const PhaseRecord& phase : run.Phases) {
            failures += phase.Verdict == QLatin1String("FAIL") ? 1 : 0;
            skipped += phase.Verdict == QLatin1String("SKIPPED") ? 1 : 0;
            seconds += phase.DurationMs / 1000.0;
        }
        const bool phaseless = run.Phases.empty();
        const bool runFailed = s.Verdict != QLatin1String("PASS");
        xml.writeStartElement(QStringLiteral("testsuite"));
        xml.writeAttribute(QStringLiteral("name"), suite);
        xml.writeAttribute(QStringLiteral("tests"),
                           QString::number(phaseless ? 1 : run.Phases.size()));
        xml.writeAttribute(QStringLiteral("failures"),
                           QString::number(phaseless ? (runFailed ? 1 : 0) : failures));
        xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
        xml.writeAttribute(QStringLiteral("time"), QString::number(seconds, 'f', 3));
        xml.writeAttribute(QStringLiteral("timestamp"), s.StartedAt);
        xml.writeAttribute(QStringLiteral("hostname"), s.Station);
        xml.writeStartElement(QStringLiteral("properties"));
        for (const auto& [name, value] :
             {std::pair{QStringLiteral("verdict"), s.Verdict},
              std::pair{QStringLiteral("serial"), s.Serial},
              std::pair{QStringLiteral("run_id"), s.RunId},
              std::pair{QStringLiteral("program_version"), run.ProgramVersion}}) {
            xml.writeStartElement(QStringLiteral("property"));
            xml.writeAttribute(QStringLiteral("name"), name);
            xml.writeAttribute(QStringLiteral("value"), value);
            xml.writeEndElement();
        }
        xml.writeEndElement();
        if (phaseless) {
            xml.writeStartElement(QStringLiteral("testcase"));
            xml.writeAttribute(QStringLiteral("classname"), suite);
            xml.writeAttribute(QStringLiteral("name"), QStringLiteral("run"));
            if (runFailed) {
                xml.writeStartElement(QStringLiteral("failure"));
                xml.writeAttribute(
                    QStringLiteral("message"),
                    s.Verdict + (s.Reason.isEmpty() ? QString() : QStringLiteral(": ") + s.Reason));
                xml.writeCharacters(run.ResultLog);
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
        for (const PhaseRecord& phase : run.Phases) {
            xml.writeStartElement(QStringLiteral("testcase"));
            xml.writeAttribute(QStringLiteral("classname"), suite);
            xml.writeAttribute(QStringLiteral("name"), phase.Phase);
            xml.writeAttribute(QStringLiteral("time"),
                               QString::number(phase.DurationMs / 1000.0, 'f', 3));
            if (phase.Verdict == QLatin1String("FAIL")) {
                xml.writeStartElement(QStringLiteral("failure"));
                xml.writeAttribute(QStringLiteral("message"), QStringLiteral("FAIL"));
                xml.writeCharacters(phase.Evidence);
                xml.writeEndElement();
            } else if (phase.Verdict == QLatin1String("SKIPPED")) {
                xml.writeEmptyElement(QStringLiteral("skipped"));
            } else if (phase.Verdict == QLatin1String("WARNING")) {
                xml.writeTextElement(QStringLiteral("system-out"),
                                     QStringLiteral("WARNING ") + phase.Evidence);
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return text;
}
