/*
 * Holds the engine's one shared set of controls, read through a reference that sees later changes.
 */
#include "engine/run_controls.h"

namespace {
RunControls Controls;
}

// Replaces policy and hooks too, so it belongs before their setters.
void AttachEngine(const RunControls& controls) {
    Controls = controls;
}

const RunControls& EngineControls() {
    return Controls;
}

void SetRunPolicy(const RunPolicy& policy) {
    Controls.Policy = policy;
}

void SetPlanHooks(std::function<std::string(bool singleTest)> preparePlan,
                  std::function<void(RunStart& start)> stampProfile) {
    Controls.PreparePlan = std::move(preparePlan);
    Controls.StampProfile = std::move(stampProfile);
}
