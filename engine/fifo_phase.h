#pragma once

#include <cstdint>
#include <string>

#include "device/station_types.h"

class RunObserver;
struct RunPolicy;

// The FIFO check of a full run whose other phases passed: the pair's FIFOs measured from the
// board under test's side that sends (the reference's when it only receives), judged against the
// two product codes, told to `events` as one phase. A board under test that fails a call fails
// the run ("FIFO check failed: ..."), as does a size mismatch when the policy says so; a
// mismatch otherwise only warns. Returns the station fault it found (the REFERENCE board's FIFO
// not what its product code must have), "" when none. Window thread.
std::string RunFifoPhase(RunObserver& events, uint32_t referenceProductCode,
                         const RunPolicy& policy, SequenceResult& result);
