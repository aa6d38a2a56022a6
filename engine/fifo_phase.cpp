/*
 * Brackets one FIFO measurement with the run's event, error and verdict bookkeeping. The size
 * match gives a provisional verdict, which the device errors gathered meanwhile or the policy can
 * turn into a failure. `result` is written only on failure; otherwise the caller's value stands.
 */
#include "engine/fifo_phase.h"

#include <chrono>
#include <vector>

#include "device/boards.h"
#include "device/wrappers.h"
#include "engine/call_errors.h"
#include "engine/fifo_check.h"
#include "engine/run_controls.h"
#include "engine/run_events.h"
#include "log/logs.h"

std::string RunFifoPhase(RunObserver& events, uint32_t referenceProductCode,
                         const RunPolicy& policy, SequenceResult& result) {
    std::string stationFault;
    const auto began = std::chrono::steady_clock::now();
    // Drops what was noted before this phase, so that the take after the check holds only its own
    // errors.
    TakeDeviceErrors();
    events.PhaseStarted({PhaseKind::FifoCheck, -1});
    PhaseEnd phase;
    phase.Kind = PhaseKind::FifoCheck;
    // A 0x800C board paired with any other gives 131072 + 8192 = 139264 bytes.
    const int64_t expectedPair =
        FifoBytesOfProductCode(referenceProductCode) + FifoBytesOfProductCode(UutProductCode);
    phase.Fifo = UutCanWrite ? CheckFifoSizes(RefIndex, UutIndex, expectedPair)
                             : CheckFifoSizes(UutIndex, RefIndex, expectedPair);
    const FifoEvidence& fifo = *phase.Fifo;
    // A negative size means no measurement, which must not count as a wrong FIFO.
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
    // Tested first: a failed call on the board under test outranks a wrong reference FIFO, and no
    // station fault is returned then.
    if (const DeviceError* uutError = FirstCallError(fifoPhase, UutIndex)) {
        LogLine("FIFO check failed: " + CallErrorText(*uutError) + " on board under test.");
        phase.Verdict = PhaseVerdict::Fail;
        result = SequenceResult::Failed;
    } else if (refFifoWrong) {
        stationFault = "REFERENCE board: its FIFO measured " +
                       std::to_string(fifo.ReferenceMeasuredBytes) +
                       " bytes; its product code must have " + std::to_string(fifo.ReferenceBytes);
    } else if (!fifo.Match && !fifo.TooSlow && policy.FifoMismatchFails) {
        LogLine("FIFO check failed: this station's profile fails a FIFO size mismatch.");
        phase.Verdict = PhaseVerdict::Fail;
        result = SequenceResult::Failed;
    }
    // Sent only now because the branches above may still change the verdict.
    events.PhaseEnded(phase);
    return stationFault;
}
