#pragma once

#include "engine/run_events.h"

class StationSettings;
class TMainForm;

// The test plan in use when a run starts (the execute order and the clock step) is kept in the
// station's settings and put back at the next start, so a shift does not begin by rebuilding it.
// A station that never ran has nothing kept and starts as designed. Window thread only.
class PlanMemory final : public RunObserver {
  public:
    PlanMemory(TMainForm& form, StationSettings& settings);

    // Moves the kept tests into "execute order", in their kept order, and sets the slider.
    void Restore();
    void RunStarted(const RunStart& start) override;

  private:
    TMainForm& form_;
    StationSettings& settings_;
};
