#pragma once

#include <QString>
#include <memory>

class CentralForwarder;
class HistoryLauncher;
class OperatorSetup;
class QSettings;
class RunRecorder;
class TMainForm;

// The station's record of its runs, wired in one place: the recorder that writes every run into
// the embedded results store, the History window's launcher at the foot of the left column (with
// the store's NOT RECORDED mark and the central store's state beside it), the operator display's
// shift counts read from the store, and, when the settings name a central server, the forwarder
// that sends every finished run there. Created after the main window and the operator display,
// destroyed before them. Window thread.
class StationRecord {
  public:
    StationRecord(TMainForm& form, OperatorSetup& operatorSetup, QSettings& settings,
                  const QString& storePath);
    ~StationRecord();
    StationRecord(const StationRecord&) = delete;
    StationRecord& operator=(const StationRecord&) = delete;

  private:
    TMainForm& form_;
    OperatorSetup& operatorSetup_;
    std::unique_ptr<CentralForwarder> forwarder_;
    std::unique_ptr<RunRecorder> recorder_;
    std::unique_ptr<HistoryLauncher> history_;
};
