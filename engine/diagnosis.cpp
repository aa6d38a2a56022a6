#include "engine/diagnosis.h"

std::vector<SuspectLine> Diagnose(const std::vector<PhaseEnd>& /*phases*/) {
    return {};
}
