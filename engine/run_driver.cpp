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
#include "engine/call_errors.h"
#include "engine/diagnosis.h"
#include "engine/fast_dio.h"
#include "engine/fifo_check.h"
#include "engine/fifo_phase.h"
#include "engine/run_controls.h"
#include "engine/run_events.h"
#include "engine/run_plan.h"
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

void runFastPhase(SequenceContext& run) {
    LogLine("");
    run.PhaseLine = LogLine("Fast DIO: ");
    run.PhaseFailed = false;

    if (run.Plan.SingleTest) {
        RunStreamTest(run.Plan.Tests.front(), run, RunBuffers);
    } else {
        for (const int n : run.Plan.Tests) {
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

SequenceResult RunTestSequence(const RunPlan& plan, RunObserver* events) {
    SequenceContext run;
    run.Plan = plan;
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
    // Made once, after the profile put its plan on the controls: the phases follow it.
    const RunPlan plan = PlanOnControls(controls, singleTest);
    // A test this pair cannot run would be skipped and leave a passing run that tested nothing.
    if (singleTest && !PairCanRunTest(plan.Tests.front())) {
        refuse(
            controls, singleTest,
            "Test " + std::to_string(plan.Tests.front()) + " cannot run on this board under test.");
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
        start.SingleTest = plan.SingleTest;
        start.PlannedTests = plan.Tests;
        start.ClockStep = plan.ClockStep;
        start.RefIndex = RefIndex;
        start.UutIndex = UutIndex;
        start.UutProductCode = UutProductCode;
        start.UutCanRead = UutCanRead;
        start.UutCanWrite = UutCanWrite;
        start.Serial = serialOf(controls);
        start.Operator = operatorOf(controls);
        start.Attempt = controls.Attempt ? controls.Attempt(start.Serial) : 0;
        start.ReferenceBoard = reference.Identity;
        if (reference.QueryCode == 0) {
            start.RefProductCode = reference.ProductCode;
        }
        start.RefIdentified = reference.Fault.empty();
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
            result = RunTestSequence(plan, &tally);
        }
        LogLine("");

        if (stationFault.empty() && !plan.SingleTest && result == SequenceResult::Passed &&
            !RunStopRequested()) {
            stationFault = RunFifoPhase(tally, reference.ProductCode, controls.Policy, result);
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
            const DeviceError* first = FirstCallError(phases);
            if (first != nullptr && first->Board == RefIndex) {
                stationFault = "REFERENCE board: " + CallErrorText(*first);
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
