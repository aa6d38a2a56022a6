#pragma once

#include <nlohmann/json.hpp>

#include "engine/run_events.h"

// The JSON report of the last run, built from the run's events as they come: what was planned,
// each phase with its verdict and evidence, the diagnosis. Window thread.
class JsonRunReport final : public RunObserver {
  public:
    void RunStarted(const RunStart& start) override;
    void RunRefused(const RunRefusal& refusal) override;
    void PhaseEnded(const PhaseEnd& phase) override;
    void RunEnded(const RunEnd& end) override;

    // The report so far: empty before the first run.
    const nlohmann::json& Json() const { return report_; }

  private:
    nlohmann::json report_;
};

// One phase's evidence as JSON, as the report and the run record write it.
nlohmann::json PhaseJson(const PhaseEnd& phase);
nlohmann::json DiagnosisJson(const std::vector<SuspectLine>& diagnosis);
