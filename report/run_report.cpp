/*
 * Turns a run's events into one JSON document that grows in place. RunStarted and RunRefused each
 * throw away the previous report and begin a new one; PhaseEnded then appends to its phases, and
 * RunEnded adds the verdict and the diagnosis. Between start and end there is no verdict key,
 * which is how Verdict() knows that a run is still open. PhaseJson and DiagnosisJson build the
 * parts for both the report and the separate text functions, so the two forms agree. Text leaves
 * through textOf in each case.
 */
#include "report/run_report.h"

#include <QDateTime>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

// `digits` is a least width, filled with zeros: 0x2F at 4 gives "002F", while a wider value keeps
// all its digits. The buffer has room for the 8 digits a uint32_t can need.
std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Counts the clock's epoch as the Unix one, drops what is finer than a millisecond and writes UTC,
// so reports from different time zones compare directly.
std::string isoTime(RunClock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

std::string textOf(const nlohmann::json& json, int indent = -1) {
    return json.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

nlohmann::json PhaseJson(const PhaseEnd& phase);
nlohmann::json DiagnosisJson(const std::vector<SuspectLine>& diagnosis);

struct JsonRunReport::Data {
    // Null until the first event, which is why Text() can give "null".
    nlohmann::json report;
};

JsonRunReport::JsonRunReport() : data_(std::make_unique<Data>()) {}

// Defined here, where Data is complete: unique_ptr cannot delete a type that is only declared, as
// it is in the header.
JsonRunReport::~JsonRunReport() = default;

std::string JsonRunReport::Text(int indent) const {
    return textOf(data_->report, indent);
}

std::string JsonRunReport::Verdict() const {
    const nlohmann::json& report = data_->report;
    // Before the first run the report is null and has no keys to search.
    if (!report.is_object()) {
        return {};
    }
    const auto verdict = report.find("verdict");
    return verdict != report.end() && verdict->is_string() ? verdict->get<std::string>()
                                                           : std::string();
}

std::string PhaseJsonText(const PhaseEnd& phase) {
    return textOf(PhaseJson(phase));
}

std::string DiagnosisJsonText(const std::vector<SuspectLine>& diagnosis) {
    return textOf(DiagnosisJson(diagnosis));
}

// The keys depend on what the phase carries: each kind of evidence adds its own only when present,
// so a reader must expect any of them to be absent.
nlohmann::json PhaseJson(const PhaseEnd& phase) {
    nlohmann::json json;
    json["phase"] = PhaseName(phase.Kind, phase.Test);
    if (phase.Kind == PhaseKind::FastTest) {
        json["test"] = phase.Test;
    }
    json["verdict"] = PhaseVerdictName(phase.Verdict);
    json["duration_ms"] = std::chrono::duration<double, std::milli>(phase.Duration).count();
    // Made an array at once, so a phase without errors writes [] and not null.
    nlohmann::json errors = nlohmann::json::array();
    for (const DeviceError& error : phase.Errors) {
        errors.push_back({{"call", error.Call}, {"board", error.Board}, {"code", error.Code}});
    }
    json["errors"] = errors;
    // Left out when both boards stayed connected; otherwise both flags are written, so the reader
    // sees which one went.
    if (phase.RefDisconnected || phase.UutDisconnected) {
        json["disconnected"] = {{"reference", phase.RefDisconnected},
                                {"board_under_test", phase.UutDisconnected}};
    }
    if (phase.Sweep) {
        const SweepEvidence& s = *phase.Sweep;
        json["mismatches"] = s.MismatchCount;
        // Without a mismatch there is no first wrong word to show, so the pair is left out.
        if (s.MismatchCount > 0) {
            json["first_received"] = hex(s.FirstReceived, 8);
            json["first_driven"] = hex(s.FirstDriven, 8);
        }
        json["stuck_high"] = hex(s.StuckHigh, 8);
        json["stuck_low"] = hex(s.StuckLow, 8);
        json["complex"] = hex(s.Complex, 8);
        json["both_wrong"] = hex(s.BothWrong, 8);
        json["uut_read_high"] = hex(s.UutReadHigh, 8);
        json["uut_read_low"] = hex(s.UutReadLow, 8);
        json["ref_read_high"] = hex(s.RefReadHigh, 8);
        json["ref_read_low"] = hex(s.RefReadLow, 8);
        json["config_failed"] = s.ConfigFailed;
        json["steps_checked"] = s.StepsChecked;
    }
    if (phase.Fast) {
        const FastEvidence& f = *phase.Fast;
        json["writer_index"] = f.WriterIndex;
        json["reader_index"] = f.ReaderIndex;
        json["clock"] = f.ClockMHz;
        json["mismatch_words"] = f.MismatchWords;
        // These three keys are also the sweep's, there with 8 digits and here with 4. In a phase
        // that carried both kinds of evidence, the values written here would replace the sweep's.
        json["stuck_high"] = hex(f.StuckHigh, 4);
        json["stuck_low"] = hex(f.StuckLow, 4);
        json["complex"] = hex(f.Complex, 4);
        json["bytes_written"] = f.BytesWritten;
        json["bytes_read"] = f.BytesRead;
        if (!f.LockedUp.empty()) {
            json["locked_up"] = f.LockedUp;
        }
    }
    if (phase.Fifo) {
        const FifoEvidence& f = *phase.Fifo;
        json["frames_written"] = f.FramesWritten;
        json["measured_bytes"] = f.MeasuredBytes;
        json["expected_bytes"] = f.ExpectedBytes;
        json["reference_bytes"] = f.ReferenceBytes;
        json["endpoint_bytes"] = f.EndpointBytes;
        json["match"] = f.Match;
    }
    return json;
}

nlohmann::json DiagnosisJson(const std::vector<SuspectLine>& diagnosis) {
    nlohmann::json list = nlohmann::json::array();
    for (const SuspectLine& line : diagnosis) {
        nlohmann::json item = {{"line", LineName(line.Bit)},
                               {"bit", line.Bit},
                               {"fault", line.Fault},
                               {"where", line.Where}};
        // A negative bit means no partner; 0 is a real bit and is written.
        if (line.PairedBit >= 0) {
            item["paired_line"] = LineName(line.PairedBit);
            item["paired_bit"] = line.PairedBit;
        }
        list.push_back(item);
    }
    return list;
}

void JsonRunReport::RunStarted(const RunStart& start) {
    nlohmann::json& report = data_->report;
    // Starts from an empty object, so no verdict, serial or phase of the previous run remains.
    report = nlohmann::json::object();
    report["run_id"] = start.RunId;
    report["start_time"] = isoTime(start.Started);
    report["run_kind"] = start.SingleTest ? "single" : "full";
    // A single run of test 2 writes "test": 2, a full run writes the list under "order". A single
    // run with nothing planned also takes the second branch, since front() needs an element.
    if (start.SingleTest && !start.PlannedTests.empty()) {
        report["test"] = start.PlannedTests.front();
    } else {
        report["order"] = start.PlannedTests;
    }
    report["clock"] = start.ClockStep;
    // An empty serial leaves the key out, so readers must not count on it.
    if (!start.Serial.empty()) {
        report["serial"] = start.Serial;
    }
    report["boards"] =
        nlohmann::json::array({{{"role", "reference"}, {"index", start.RefIndex}},
                               {{"role", "board under test"},
                                {"index", start.UutIndex},
                                {"product_code", "0x" + hex(start.UutProductCode, 4)}}});
    // Present from the start, so a run that ends before its first phase still has a list.
    report["phases"] = nlohmann::json::array();
}

// Completes a report in one step: the verdict is set at once, and the lists a run would fill are
// there but empty, so a reader can go through them as for any other report.
void JsonRunReport::RunRefused(const RunRefusal& refusal) {
    nlohmann::json& report = data_->report;
    report = nlohmann::json::object();
    report["verdict"] = "REFUSED";
    report["run_kind"] = refusal.SingleTest ? "single" : "full";
    report["start_time"] = isoTime(refusal.When);
    report["reason"] = refusal.Reason;
    if (!refusal.Serial.empty()) {
        report["serial"] = refusal.Serial;
    }
    report["boards"] = nlohmann::json::array();
    report["phases"] = nlohmann::json::array();
    report["diagnosis"] = nlohmann::json::array();
}

void JsonRunReport::PhaseEnded(const PhaseEnd& phase) {
    nlohmann::json& report = data_->report;
    // Phases stay in the order in which their events arrive.
    report["phases"].push_back(PhaseJson(phase));
}

void JsonRunReport::RunEnded(const RunEnd& end) {
    nlohmann::json& report = data_->report;
    report["verdict"] = RunResultName(end.Verdict);
    report["end_time"] = isoTime(end.Ended);
    // Written whatever its value, unlike the phase's key of the same name, which is left out when
    // empty.
    report["locked_up"] = end.LockedUp;
    report["diagnosis"] = DiagnosisJson(end.Diagnosis);
}
