#pragma once

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QString>
#include <memory>
#include <vector>

#include "central/central_settings.h"

class CentralForwarder;
class HistoryLauncher;
class OperatorSetup;
class RunRecorder;
class StationSettings;
class TMainForm;
struct RunSummary;

// The station's record of its runs, wired in one place: the recorder that writes every run into
// the embedded results store, the History window's launcher at the foot of the left column (with
// the store's NOT RECORDED mark and the central store's state beside it), the operator display's
// shift counts and the past of each scanned serial read from the store, the runs of a suspect
// fixture marked in it, and, when the settings name a central server, the forwarder
// that sends every finished run there. Created after the main window and the operator display,
// destroyed before them. Window thread.
class StationRecord {
  public:
    StationRecord(TMainForm& form, OperatorSetup& operatorSetup, StationSettings& settings,
                  const QString& storePath);
    ~StationRecord();
    StationRecord(const StationRecord&) = delete;
    StationRecord& operator=(const StationRecord&) = delete;

  private:
    // The store's connection for the display's questions, opened on first use.
    QSqlDatabase displayStore(QString& error);
    // The tested runs of `serial` at the line's other stations; false when the line's store is
    // away or did not answer within a bounded wait.
    bool lineRunsOf(const QString& serial, std::vector<RunSummary>& runs);

    TMainForm& form_;
    OperatorSetup& operatorSetup_;
    std::unique_ptr<CentralForwarder> forwarder_;
    std::unique_ptr<RunRecorder> recorder_;
    std::unique_ptr<HistoryLauncher> history_;
    QString storePath_;
    CentralSettings lineSettings_;
    QElapsedTimer lineFailed_;  // since the line's store last failed to answer; invalid: it answers
};
