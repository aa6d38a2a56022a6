#include "engine/run_driver.h"

#include <QAbstractButton>
#include <QListWidget>
#include <QSettings>
#include <QSpinBox>
#include <QUuid>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "detect/test_plan.h"
#include "device/boards.h"
#include "device/veskor.h"
#include "device/wrappers.h"
#include "engine/diagnosis.h"
#include "engine/fast_dio.h"
#include "engine/fifo_check.h"
#include "engine/run_controls.h"
#include "engine/run_events.h"
#include "engine/sequence_context.h"
#include "engine/slow_dio.h"
#include "engine/stream_buffers.h"
#include "family/product_family.h"
#include "log/logs.h"
#include "platform/messages.h"
#include "platform/timer.h"

namespace {

// True from the moment a run passes its refusals until its handler returns. The run handles
// window messages while it waits for its workers, so a second click could otherwise start a run
// inside the running one.
bool Running = false;

// The stop request (RequestRunStop). Static and lock-free, so a signal handler may set it; it
// publishes nothing else.
std::atomic<bool> StopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The buffers of the run in progress; empty outside a run. Workers hold their own references.
std::shared_ptr<StreamBuffers> RunBuffers;

// Disables the controls whose handlers could disturb a run (clear the result log under the run's
// line indexes, change RunList under the fast phase, start a second run) and gives each its
// enabled state back afterwards.
class ControlLock {
  public:
    explicit ControlLock(const std::vector<QWidget*>& controls) {
        for (QWidget* control : controls) {
            saved_.emplace_back(control, control->isEnabled());
            control->setEnabled(false);
        }
    }
    ~ControlLock() {
        for (auto& [control, enabled] : saved_) {
            control->setEnabled(enabled);
        }
    }
    ControlLock(const ControlLock&) = delete;
    ControlLock& operator=(const ControlLock&) = delete;

  private:
    std::vector<std::pair<QWidget*, bool>> saved_;
};

// The test number of a RunList entry "Test n": its sixth character; -1 when that is not 0..3.
int testNumberOf(const QString& entry) {
    if (entry.size() < 6) {
        return -1;
    }
    const int digit = entry.at(5).digitValue();
    return digit >= 0 && digit <= 3 ? digit : -1;
}

// Passes every event on to the run's listeners and keeps the phases' evidence for the diagnosis.
class RunTally final : public RunObserver {
  public:
    explicit RunTally(RunObserver& listeners) : listeners_(listeners) {}
    void PhaseStarted(const PhaseStart& phase) override { listeners_.PhaseStarted(phase); }
    void PhaseEnded(const PhaseEnd& phase) override {
        Phases.push_back(phase);
        listeners_.PhaseEnded(phase);
    }
    std::vector<PhaseEnd> Phases;

  private:
    RunObserver& listeners_;
};

RunObserver& listenersOf(const RunControls& controls) {
    static RunObserver nobody;
    return controls.Events != nullptr ? static_cast<RunObserver&>(*controls.Events) : nobody;
}

std::string serialOf(const RunControls& controls) {
    return controls.Serial ? controls.Serial() : std::string();
}

std::string operatorOf(const RunControls& controls) {
    return controls.Operator ? controls.Operator() : std::string();
}

// The fast tests the run will make, in order.
std::vector<int> plannedTests(const RunControls& controls, bool singleTest) {
    if (singleTest) {
        return {controls.TestNumber->value()};
    }
    std::vector<int> tests;
    for (int k = 0; k < controls.RunList->count(); ++k) {
        const int n = testNumberOf(controls.RunList->item(k)->text());
        if (n >= 0) {
            tests.push_back(n);
        }
    }
    return tests;
}

void refuse(const RunControls& controls, bool singleTest, const std::string& reason) {
    LogLine(reason);
    controls.SetBanner(BannerState::Idle);
    RunRefusal refusal;
    refusal.When = RunClock::now();
    refusal.SingleTest = singleTest;
    refusal.Reason = reason;
    refusal.Serial = serialOf(controls);
    refusal.Operator = operatorOf(controls);
    refusal.RefIdentified = RefIndex != NoBoard;
    listenersOf(controls).RunRefused(refusal);
}

// The REFERENCE board as the station knows it: what the product code query said.
struct ReferenceCheck {
    uint32_t QueryCode = 0;
    uint32_t ProductCode = 0;
    // What is wrong with it, "" when nothing.
    std::string Fault;
    // How the record names it.
    std::string Identity;
};

// The reference is checked, not trusted: it must say its product code, and the code must be one of
// the family's, or nothing it measures can be believed.
ReferenceCheck checkReference(uint32_t ref) {
    ReferenceCheck check;
    check.QueryCode = QueryDeviceInfo(ref, &check.ProductCode, nullptr, nullptr, nullptr, nullptr);
    if (check.QueryCode != 0) {
        NoteDeviceError("QueryDeviceInfo", ref, check.QueryCode);
        check.Fault =
            "its product code cannot be read (Error " + std::to_string(check.QueryCode) + ")";
        return check;
    }
    if (!InFamily(check.ProductCode)) {
        check.Fault =
            "its product code " + ProductCodeText(check.ProductCode) + " is not a Pelandor board's";
    }
    check.Identity = ProductCodeText(check.ProductCode);
    const QString fixtureId = QSettings().value(QStringLiteral("fixture/referenceId")).toString();
    if (!fixtureId.isEmpty()) {
        check.Identity += " " + fixtureId.toStdString();
    }
    return check;
}

std::string errorText(const DeviceError& error) {
    if (error.Code == DeviceCallHung) {
        return error.Call + " did not return";
    }
    return "Error " + std::to_string(error.Code) + " in " + error.Call;
}

// The first failed device call of the phases, on `board` or on any board (NoBoard); null when
// there was none.
const DeviceError* firstError(const std::vector<PhaseEnd>& phases, uint32_t board = NoBoard) {
    for (const PhaseEnd& phase : phases) {
        for (const DeviceError& error : phase.Errors) {
            if (board == NoBoard || error.Board == board) {
                return &error;
            }
        }
    }
    return nullptr;
}

void runFastPhase(SequenceContext& run) {
    const RunControls& controls = EngineControls();
    LogLine("");
    run.PhaseLine = LogLine("Fast DIO: ");
    run.PhaseFailed = false;

    if (run.SingleTest) {
        RunStreamTest(controls.TestNumber->value(), run, RunBuffers);
    } else {
        const int entries = controls.RunList->count();
        for (int k = 0; k < entries && k < controls.RunList->count(); ++k) {
            const int n = testNumberOf(controls.RunList->item(k)->text());
            if (n < 0) {
                continue;
            }
            AppendDetail("Running Test " + std::to_string(n) + ".");
            RunStreamTest(n, run, RunBuffers);
            if (run.Result == SequenceResult::Failed || RunStopRequested()) {
                return;
            }
        }
    }
    if (run.Result == SequenceResult::Failed) {
        return;
    }
    MarkLine(run.PhaseLine, run.PhaseFailed);
    if (run.PhaseFailed) {
        run.Result = SequenceResult::Failed;
    }
}

}  // namespace

bool RunInProgress() {
    return Running;
}

void RequestRunStop() {
    StopRequested.store(true, std::memory_order_relaxed);
}

void ClearRunStopRequest() {
    StopRequested.store(false, std::memory_order_relaxed);
}

bool RunStopRequested() {
    return StopRequested.load(std::memory_order_relaxed);
}

SequenceResult RunTestSequence(bool singleTest, RunObserver* events) {
    SequenceContext run;
    run.SingleTest = singleTest;
    run.Events = events;
    RefDisconnected = false;
    UutDisconnected = false;

    if (!RunBasicConfigCheck(run) || RunStopRequested()) {
        return SequenceResult::Failed;
    }
    if (!RunSlowDio(run) || RunStopRequested()) {
        return SequenceResult::Failed;
    }
    if (run.Result == SequenceResult::Failed) {
        LogLine("Skipping fast DIO because of previous failures.");
        return SequenceResult::Failed;
    }
    runFastPhase(run);
    if (run.Result == SequenceResult::Running) {
        run.Result = SequenceResult::Passed;
    }
    return run.Result;
}

void TestButtonClick(QObject* sender) {
    if (Running) {
        return;
    }
    const RunControls& controls = EngineControls();
    const bool singleTest = sender == controls.RunSingleTest;

    ClearResultLog();
    if (RefIndex == NoBoard) {
        refuse(controls, singleTest, "No reference board found.");
        return;
    }
    if (UutIndex == NoBoard) {
        refuse(controls, singleTest, "No board under test found.");
        return;
    }
    if (controls.PreparePlan) {
        const std::string refusal = controls.PreparePlan(singleTest);
        if (!refusal.empty()) {
            refuse(controls, singleTest, refusal);
            return;
        }
    }
    // A test this pair cannot run would be skipped and leave a passing run that tested nothing.
    if (singleTest && !PairCanRunTest(controls.TestNumber->value())) {
        refuse(controls, singleTest,
               "Test " + std::to_string(controls.TestNumber->value()) +
                   " cannot run on this board under test.");
        return;
    }

    Running = true;
    SequenceResult result = SequenceResult::Failed;
    {
        ControlLock lock(controls.LockedDuringRun);
        controls.SetBanner(BannerState::Testing);
        // No detection poll (which closes every device) while the run owns the boards.
        controls.CheckTime->SetEnabled(false);
        ProcessMessages();

        RunObserver& listeners = listenersOf(controls);
        TakeDeviceErrors();
        const ReferenceCheck reference = checkReference(RefIndex);
        TakeDeviceErrors();
        RunStart start;
        start.RunId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        start.Started = RunClock::now();
        start.SingleTest = singleTest;
        start.PlannedTests = plannedTests(controls, singleTest);
        start.ClockStep = controls.TrackBar1->value();
        start.RefIndex = RefIndex;
        start.UutIndex = UutIndex;
        start.UutProductCode = UutProductCode;
        start.UutCanRead = UutCanRead;
        start.UutCanWrite = UutCanWrite;
        start.Serial = serialOf(controls);
        start.Operator = operatorOf(controls);
        start.Attempt = controls.Attempt ? controls.Attempt(start.Serial) : 0;
        start.ReferenceBoard = reference.Identity;
        if (controls.StampProfile) {
            controls.StampProfile(start);
        }
        const int32_t firstDetailLine = DetailLineCount();
        listeners.RunStarted(start);
        RunTally tally(listeners);

        RunBuffers = std::make_shared<StreamBuffers>();
        BindTestPlan(RefIndex, UutIndex);
        const int32_t OverallLine = LogLine("Overall: ");
        LogLine("");

        // What failed at the station, "" while nothing did: the run then judges nothing of the
        // board under test.
        std::string stationFault;
        if (!reference.Fault.empty()) {
            stationFault = "REFERENCE board: " + reference.Fault;
            result = SequenceResult::Failed;
        } else {
            result = RunTestSequence(singleTest, &tally);
        }
        LogLine("");

        if (stationFault.empty() && !singleTest && result == SequenceResult::Passed &&
            !RunStopRequested()) {
            const auto began = std::chrono::steady_clock::now();
            TakeDeviceErrors();
            tally.PhaseStarted({PhaseKind::FifoCheck, -1});
            PhaseEnd phase;
            phase.Kind = PhaseKind::FifoCheck;
            const int64_t expectedPair = FifoBytesOfProductCode(reference.ProductCode) +
                                         FifoBytesOfProductCode(UutProductCode);
            phase.Fifo = UutCanWrite ? CheckFifoSizes(RefIndex, UutIndex, expectedPair)
                                     : CheckFifoSizes(UutIndex, RefIndex, expectedPair);
            const FifoEvidence& fifo = *phase.Fifo;
            const bool refFifoWrong =
                fifo.ReferenceMeasuredBytes >= 0 &&
                fifo.ReferenceMeasuredBytes != static_cast<int64_t>(fifo.ReferenceBytes);
            phase.Verdict = phase.Fifo->Match ? PhaseVerdict::Pass : PhaseVerdict::Warning;
            phase.Duration = std::chrono::steady_clock::now() - began;
            phase.Errors = TakeDeviceErrors();
            phase.RefDisconnected = RefDisconnected;
            phase.UutDisconnected = UutDisconnected;
            // The station saw the board under test fail: no size can pass it.
            const std::vector<PhaseEnd> fifoPhase = {phase};
            if (const DeviceError* uutError = firstError(fifoPhase, UutIndex)) {
                LogLine("FIFO check failed: " + errorText(*uutError) + " on board under test.");
                phase.Verdict = PhaseVerdict::Fail;
                result = SequenceResult::Failed;
            } else if (refFifoWrong) {
                stationFault = "REFERENCE board: its FIFO measured " +
                               std::to_string(fifo.ReferenceMeasuredBytes) +
                               " bytes; its product code must have " +
                               std::to_string(fifo.ReferenceBytes);
            } else if (!fifo.Match && !fifo.TooSlow && controls.Policy.FifoMismatchFails) {
                LogLine("FIFO check failed: this station's profile fails a FIFO size mismatch.");
                phase.Verdict = PhaseVerdict::Fail;
                result = SequenceResult::Failed;
            }
            tally.PhaseEnded(phase);
        }
        TakeDeviceErrors();
        if (ConfigureBoard(RefIndex, 8, 0xFFFFFFFF, 0xFF)) {
            result = SequenceResult::Failed;
        }
        if (ConfigureBoard(UutIndex, 4, 0xFFFFFFFF, 0xFF)) {
            result = SequenceResult::Failed;
        }
        // The tristating that ends every run belongs to no phase, but its failures count too.
        PhaseEnd closing;
        closing.Errors = TakeDeviceErrors();
        // A reference board that erred makes the run's judgement worthless. The first failed call
        // decides whose fault it is: what fails after it may only follow from it.
        if (stationFault.empty()) {
            std::vector<PhaseEnd> phases = tally.Phases;
            phases.push_back(closing);
            const DeviceError* first = firstError(phases);
            if (first != nullptr && first->Board == RefIndex) {
                stationFault = "REFERENCE board: " + errorText(*first);
            }
        }
        if (!stationFault.empty()) {
            LogLine("Station fault: " + stationFault +
                    "; the REFERENCE board is at fault, not the board under test.");
            result = SequenceResult::Failed;
        }

        RunBuffers.reset();
        controls.CheckTime->SetEnabled(true);

        // Asked once, after the boards are tristated: a request that came later belongs to the
        // next run.
        const bool interrupted = RunStopRequested();
        const bool passed = result == SequenceResult::Passed;
        if (interrupted) {
            controls.SetBanner(BannerState::Idle);
            MarkLineWith(OverallLine, "INTERRUPTED");
        } else {
            controls.SetBanner(passed ? BannerState::Pass : BannerState::Fail);
            MarkLine(OverallLine, !passed);
        }
        LogLine("");

        RunEnd end;
        end.Verdict = interrupted             ? RunResult::Interrupted
                      : !stationFault.empty() ? RunResult::StationFault
                      : passed                ? RunResult::Pass
                                              : RunResult::Fail;
        if (end.Verdict == RunResult::StationFault) {
            end.StationFault = stationFault;
        }
        end.Ended = RunClock::now();
        for (const PhaseEnd& phase : tally.Phases) {
            end.LockedUp = end.LockedUp || (phase.Fast && !phase.Fast->LockedUp.empty());
        }
        end.Diagnosis = Diagnose(tally.Phases);
        end.ResultLog = ResultLogLines();
        end.DetailLog = DetailLinesFrom(firstDetailLine);
        listeners.RunEnded(end);
    }
    Running = false;
}
