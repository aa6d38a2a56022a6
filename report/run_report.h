#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/run_events.h"

// The JSON report of the last run, built from the run's events as they come: what was planned,
// each phase with its verdict and evidence, the diagnosis. Window thread. The JSON library stays
// behind the class: its users get text.
class JsonRunReport final : public RunObserver {
  public:
    JsonRunReport();
    ~JsonRunReport() override;

    void RunStarted(const RunStart& start) override;
    void RunRefused(const RunRefusal& refusal) override;
    void PhaseEnded(const PhaseEnd& phase) override;
    void RunEnded(const RunEnd& end) override;

    // The report so far as JSON text ("null" before the first run), indented by `indent` spaces
    // (-1: on one line). Text that is not valid UTF-8 is written with replacement characters,
    // never thrown on.
    std::string Text(int indent = -1) const;
    // The report's verdict ("PASS", "INTERRUPTED", ...), empty while the run has none.
    std::string Verdict() const;

  private:
    struct Data;
    std::unique_ptr<Data> data_;
};

// One phase's evidence and a run's diagnosis as JSON text, as the report and the run record write
// them.
std::string PhaseJsonText(const PhaseEnd& phase);
std::string DiagnosisJsonText(const std::vector<SuspectLine>& diagnosis);
