/*
 * Stores the controls and policy that runs share.
 */
#include "engine/run_controls.h"

namespace {
RunControls Controls;
}

// Also replaces any policy set earlier.
void AttachEngine(const RunControls& controls) {
    Controls = controls;
}

const RunControls& EngineControls() {
    return Controls;
}

void SetRunPolicy(const RunPolicy& policy) {
    Controls.Policy = policy;
}
