#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/device_error.h"

// What a run did, told once as it happens: the run started (or was refused), each phase started
// and ended with its evidence, the run ended. The run driver and the phases emit these; the run
// record, the JSON report and the operator display listen. Evidence is data (masks, words, codes,
// counts), never log text: the result log keeps its own lines and nobody reads them back.
//
// Threads: every event is emitted on the window thread, while the run handler is on the stack. An
// observer that needs time hands the event to a thread of its own; it must never call back into
// the run or touch a device.

using RunClock = std::chrono::system_clock;

enum class PhaseKind : uint8_t {
    BasicConfig,
    SweepWriteABC,  // the board under test drives ports A-C, the reference board port D
    SweepWriteD,    // the reference board drives ports A-C, the board under test port D
    FastTest,       // one streaming test; PhaseStart/PhaseEnd carry its number
    FifoCheck,
};

enum class PhaseVerdict : uint8_t {
    Pass,
    Fail,
    Skipped,  // not run: a streaming test this pair cannot run
    Warning,  // the FIFO check found sizes that do not match; never a failure
};

// "Basic Config", "Write ABC, Read D", "Write D, Read ABC", "Fast DIO test 2", "FIFO check".
std::string PhaseName(PhaseKind kind, int test = -1);
const char* PhaseVerdictName(PhaseVerdict verdict);  // "PASS", "FAIL", "SKIPPED", "WARNING"

// One slow DIO sweep. Masks are 32-bit DIO words: bit 0 port A line 0 .. bit 31 port D line 7.
struct SweepEvidence {
    int32_t MismatchCount = 0;   // steps whose received word differed from the driven word
    uint32_t FirstReceived = 0;  // the first such step's words
    uint32_t FirstDriven = 0;
    uint32_t StuckHigh = 0;  // as the summary logged them (complex bits removed)
    uint32_t StuckLow = 0;
    uint32_t Complex = 0;
    uint32_t BothWrong = 0;  // both boards saw these bits alike, but not as written
    // Each board's readings judged against the written word, over the steps whose calls all
    // succeeded: bits read 1 where 0 was written (High) and 0 where 1 was written (Low).
    uint32_t UutReadHigh = 0;
    uint32_t UutReadLow = 0;
    uint32_t RefReadHigh = 0;
    uint32_t RefReadLow = 0;
    // Lines each board read as 1 and as 0 at least once over the same steps: a line that read low
    // where 1 was written but also read 1 at times is no stuck line (a short pulls it low only
    // while its partner is low).
    uint32_t UutReadOnes = 0;
    uint32_t UutReadZeros = 0;
    uint32_t RefReadOnes = 0;
    uint32_t RefReadZeros = 0;
    bool ConfigFailed = false;  // a configuration at the start of the sweep failed
    int32_t StepsChecked = 0;   // steps judged against the written word
};

// One streaming test. Masks are 16-bit stream words: bit 0 port A line 0 .. bit 15 port B line 7.
struct FastEvidence {
    uint32_t WriterIndex = 0;
    uint32_t ReaderIndex = 0;
    uint32_t ClockMHz = 0;  // slider steps of 2^20 Hz
    int32_t MismatchWords = 0;
    uint16_t StuckHigh = 0;
    uint16_t StuckLow = 0;
    uint16_t Complex = 0;
    uint32_t BytesWritten = 0;
    uint32_t BytesRead = 0;
    bool WriterFailed = false;
    bool ReaderFailed = false;
    // "" when both workers finished; "read", "write" or "both" for the worker(s) that locked up.
    std::string LockedUp;
};

// The FIFO size check.
struct FifoEvidence {
    int32_t FramesWritten = 0;
    int64_t MeasuredBytes = 0;  // what the board under test is taken to hold
    uint32_t ReferenceBytes = 0;
    uint32_t ExpectedBytes = 0;
    uint32_t EndpointBytes = 3584;
    bool Match = false;
    // The writer never filled even the endpoint buffers before it stood still: it is too slow
    // for the stall rule, and no size was judged.
    bool TooSlow = false;
    // The REFERENCE board's own FIFO, measured when the sizes did not add up; -1 when not
    // measured. Differing from ReferenceBytes, the reference is at fault.
    int64_t ReferenceMeasuredBytes = -1;
};

struct RunStart {
    std::string RunId;  // a UUID, without braces
    RunClock::time_point Started;
    bool SingleTest = false;
    std::vector<int> PlannedTests;  // the fast tests in the order they will run
    int ClockStep = 1;              // slider position, steps of 2^20 Hz
    uint32_t RefIndex = 0;
    uint32_t UutIndex = 0;
    uint32_t UutProductCode = 0;  // as the detection poll found it
    bool UutCanRead = false;
    bool UutCanWrite = false;
    std::string Serial;      // of the board under test as the operator gave it; may be empty
    std::string Operator{};  // who stood at the station, as they identified; may be empty
    int Attempt = 0;         // this serial's attempt on the line, 1 for its first run; 0 unknown
    // The REFERENCE board as the station identifies it ("0x800C", or "0x800C <fixture id>" when
    // the station's setting fixture/referenceId names it); "" when its product code is unreadable.
    std::string ReferenceBoard;
    // The REFERENCE board's product code as the run read it at its start, none when the query
    // failed; and whether the board was identified: found by its tag, its code read and one of
    // the family's.
    std::optional<uint32_t> RefProductCode{};
    bool RefIdentified = false;
    // The released profile of the board's product code when the run started ("", 0, "" when the
    // station runs without profiles), and whether the run's plan differed from it: an engineer's
    // run, kept out of the production figures.
    std::string ProfileName{};
    int ProfileVersion = 0;
    std::string ProfileHash{};
    bool Engineering = false;
};

// A run that did not start: its one result-log line says why.
struct RunRefusal {
    RunClock::time_point When;
    bool SingleTest = false;
    std::string Reason;
    std::string Serial;
    std::string Operator{};
    bool RefIdentified = false;  // the reference board was found by its EEPROM tag
};

struct PhaseStart {
    PhaseKind Kind = PhaseKind::BasicConfig;
    int Test = -1;  // the streaming test's number, FastTest only
};

struct PhaseEnd {
    PhaseKind Kind = PhaseKind::BasicConfig;
    int Test = -1;
    PhaseVerdict Verdict = PhaseVerdict::Pass;
    std::chrono::nanoseconds Duration{0};
    std::vector<DeviceError> Errors;
    bool RefDisconnected = false;
    bool UutDisconnected = false;
    std::optional<SweepEvidence> Sweep;
    std::optional<FastEvidence> Fast;
    std::optional<FifoEvidence> Fifo;
};

// A line the evidence points at, and where the fault most likely is.
struct SuspectLine {
    int Bit = 0;         // 0..31
    int PairedBit = -1;  // the other line of a short, else -1
    // "stuck high", "stuck low" (read so whatever was written), "inverted" (read wrong both ways),
    // "open" (each board reads its own drive and, as receiver, the pull-up), "short" (read low
    // while its partner is low), "wrong" (none of these)
    std::string Fault;
    // "board under test" or "REFERENCE board": only that board reads the line wrong, whoever
    // drives it; "both boards or the cable": both boards read it wrong alike (the cable, or both
    // boards' lines, e.g. a line shorted to a rail or to another line); "cannot tell": the evidence
    // does not say (one sweep judged, or a fault no single cause explains)
    std::string Where;
};

// "port C line 3 (bit 19)".
std::string LineName(int bit);

// StationFault: the run could not judge the board because the station itself failed (the
// REFERENCE board erred or failed its own checks); the board under test is neither passed nor
// failed by such a run.
enum class RunResult : uint8_t { Pass, Fail, Interrupted, StationFault };

// "PASS", "FAIL", "INTERRUPTED", "STATION_FAULT": the verdict as records and reports spell it.
const char* RunResultName(RunResult result);

struct RunEnd {
    RunResult Verdict = RunResult::Fail;
    RunClock::time_point Ended;
    bool LockedUp = false;
    // With StationFault: what failed at the station, e.g. the REFERENCE board's failed check.
    std::string StationFault{};
    std::vector<SuspectLine> Diagnosis;
    std::vector<std::string> ResultLog;  // the result log as the run left it
    std::vector<std::string> DetailLog;  // the detail log's lines added by this run
};

class RunObserver {
  public:
    virtual ~RunObserver() = default;
    virtual void RunStarted(const RunStart& /*start*/) {}
    virtual void RunRefused(const RunRefusal& /*refusal*/) {}
    virtual void PhaseStarted(const PhaseStart& /*phase*/) {}
    virtual void PhaseEnded(const PhaseEnd& /*phase*/) {}
    virtual void RunEnded(const RunEnd& /*end*/) {}
};

// Hands every event to the observers added to it, in the order they were added. An observer that
// throws is skipped for that event: no listener may change or stop a run. Window thread only.
class RunEvents final : public RunObserver {
  public:
    void Add(RunObserver* observer);
    void Remove(RunObserver* observer);

    void RunStarted(const RunStart& start) override;
    void RunRefused(const RunRefusal& refusal) override;
    void PhaseStarted(const PhaseStart& phase) override;
    void PhaseEnded(const PhaseEnd& phase) override;
    void RunEnded(const RunEnd& end) override;

  private:
    template <typename Event>
    void tell(void (RunObserver::*handler)(const Event&), const Event& event);
    std::vector<RunObserver*> observers_;
};

// Why a serial number cannot be recorded as given, or "" when it can: at most 64 characters,
// valid UTF-8, no control characters. A serial that fails is refused where it enters (the
// runner's option, the display's field), never rewritten in silence.
std::string SerialProblem(const std::string& serial);
