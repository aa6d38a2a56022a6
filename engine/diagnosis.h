#pragma once

#include <vector>

#include "engine/run_events.h"

// Works out, from the evidence of a run's phases, which lines are suspect and where the fault most
// likely is. Empty for a run whose evidence shows no line at fault.
std::vector<SuspectLine> Diagnose(const std::vector<PhaseEnd>& phases);
