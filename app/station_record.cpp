#include "app/station_record.h"

#include <QDateTime>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "app/main_form.h"
#include "app/operator_setup.h"
#include "central/forwarder.h"
#include "central/serial_past.h"
#include "central/station_forwarder.h"
#include "device/loaded_library.h"
#include "display/operator_display.h"
#include "display/retest_policy.h"
#include "display/shift_summary.h"
#include "history/history_launcher.h"
#include "platform/station_settings.h"
#include "results/results_query.h"
#include "results/run_counting.h"
#include "results/run_recorder.h"
#include "results/store.h"

namespace {

// How long the station, as it closes, waits for the results store to take what is pending.
constexpr int ExitFlushBoundMs = 10'000;

// The forwarder's state in the few characters the foot of the column has; the whole line is the
// tip.
QString shortStatus(const ForwarderStatus& status) {
    switch (status.state) {
        case ForwarderStatus::State::Starting:
            return QStringLiteral("Central: ...");
        case ForwarderStatus::State::Sent:
            return QStringLiteral("Central: sent");
        case ForwarderStatus::State::Waiting:
            return QStringLiteral("Central: waiting");
        case ForwarderStatus::State::Unreachable:
            return QStringLiteral("Central: down since %1")
                .arg(status.unreachableSince.toString(QStringLiteral("HH:mm")));
        case ForwarderStatus::State::Rejected:
            return QStringLiteral("Central: refused");
        case ForwarderStatus::State::LocalError:
            return QStringLiteral("Central: store?");
    }
    return QString();
}

const char* const DisplayConnection = "tarnwick-shift-counts";
// The line's store, for the retest advice of a scanned serial.
const char* const LineConnection = "tarnwick-line-retests";
// How long a scan waits for the line's store at most (to connect, and for its answer), and how
// long the station then keeps to its own record before it asks the line again.
constexpr int LineWaitMs = 2000;
constexpr qint64 LineRetryMs = 30'000;

// A stored UTC time as the operator reads it: local, with its zone.
std::string localTime(const QString& utc) {
    QDateTime when = QDateTime::fromString(utc, Qt::ISODateWithMs);
    if (!when.isValid()) {
        return utc.toStdString();
    }
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t")).toStdString();
}

}  // namespace

StationRecord::StationRecord(TMainForm& form, OperatorSetup& operatorSetup,
                             StationSettings& settings, const QString& storePath)
    : form_(form), operatorSetup_(operatorSetup), storePath_(storePath) {
    forwarder_ = MakeStationForwarder(settings.File(), storePath, "tarnwick");
    if (forwarder_) {
        // The retest advice asks the same server, with a wait a scan can afford.
        QString warningSaidAbove;
        lineSettings_ = ReadCentralSettings(settings.File(), warningSaidAbove);
        lineSettings_.connectTimeoutSeconds = LineWaitMs / 1000;
    }

    RunRecorder::Options options;
    options.Path = storePath;
    options.Station = StationName();
    options.ProgramVersion = ProgramVersion();
    options.DeviceLibrary = QString::fromStdString(LoadedDeviceLibrary());
    if (forwarder_) {
        // Any thread may wake the forwarder; a run that just ended goes to the line at once.
        options.Committed = [forwarder = forwarder_.get()] { forwarder->RunFinished(); };
    }
    recorder_ = std::make_unique<RunRecorder>(std::move(options));
    form_.Events().Add(recorder_.get());
    history_ = std::make_unique<HistoryLauncher>(
        &form_, storePath,
        [this] {
            return QRect(8, form_.height() - 30,
                         form_.Panel1->width() - 16 - OperatorSetup::ButtonRoom, 22);
        },
        recorder_.get());

    if (forwarder_) {
        QObject::connect(forwarder_.get(), &CentralForwarder::StatusChanged, history_.get(),
                         [this](const ForwarderStatus& status) {
                             history_->SetNote(shortStatus(status), ForwarderStatusText(status));
                         });
        history_->SetNote(shortStatus(forwarder_->Status()),
                          ForwarderStatusText(forwarder_->Status()));
        forwarder_->Start();
    }

    OperatorDisplay& display = operatorSetup_.Display();
    display.SetStation(StationName());
    display.SetVersion(ProgramVersion());
    display.SetFixtureSuspectSink(
        [this](const std::vector<std::string>& runIds) { recorder_->MarkFixtureSuspect(runIds); });
    display.SetPast([this](const std::string& serial) {
        recorder_->Flush(std::chrono::milliseconds(500));
        QString error;
        QSqlDatabase db = displayStore(error);
        std::vector<RunSummary> runs;
        RunFilter filter;
        filter.Serial = QString::fromStdString(serial);
        if (!db.isValid() || !ResultsQuery(db).List(filter, 10000, runs, error)) {
            throw std::runtime_error(error.toStdString());
        }
        SerialPast::From source = SerialPast::From::Station;
        if (forwarder_) {
            // The station's own runs come from its own store, sent or not; the other stations'
            // from the line's.
            std::vector<RunSummary> elsewhere;
            if (lineRunsOf(filter.Serial, elsewhere)) {
                runs.insert(runs.end(), elsewhere.begin(), elsewhere.end());
                std::sort(runs.begin(), runs.end(), [](const RunSummary& a, const RunSummary& b) {
                    return a.StartedAt > b.StartedAt;
                });
                source = SerialPast::From::Line;
            } else {
                source = SerialPast::From::StationWithoutLine;
            }
        }
        SerialPast past = PastOfRuns(
            runs, [](const std::string& utc) { return localTime(QString::fromStdString(utc)); });
        past.Source = source;
        return past;
    });

    // The shift's counts come from the store: the runs of this station since the program started.
    const QString shiftStart = UtcText(RunClock::now());
    display.SetShiftSource([this, shiftStart] {
        // The display asks just after a run ended: let the run's last rows reach the store first,
        // for a bounded time.
        recorder_->Flush(std::chrono::milliseconds(500));
        QString error;
        QSqlDatabase db = displayStore(error);
        ShiftSummary summary;
        if (!db.isValid() || !ShiftFromStore(db, StationName(), shiftStart, summary, error)) {
            // The display falls back on its own count of this session's runs.
            throw std::runtime_error(error.toStdString());
        }
        return summary;
    });
}

bool StationRecord::lineRunsOf(const QString& serial, std::vector<RunSummary>& runs) {
    // The operator waits for the answer: a line's store that is known to be away is not asked,
    // and one that does not answer is asked again only after a while.
    if (forwarder_->Status().state == ForwarderStatus::State::Unreachable ||
        (lineFailed_.isValid() && lineFailed_.elapsed() < LineRetryMs)) {
        return false;
    }
    const QString connection = QString::fromLatin1(LineConnection);
    QString error;
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::contains(connection)
                              ? QSqlDatabase::database(connection, false)
                              : QSqlDatabase();
        if (db.isValid() && db.isOpen()) {
            ok = SerialRunsElsewhere(db, serial, StationName(), runs, error);
        }
        if (!ok) {
            // A connection the server dropped is opened again once before the station gives up.
            if (QSqlDatabase::contains(connection)) {
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(connection);
            }
            if (OpenCentralDatabase(lineSettings_, connection, error)) {
                db = QSqlDatabase::database(connection, false);
                QSqlQuery(db).exec(QStringLiteral("SET statement_timeout = %1").arg(LineWaitMs));
                ok = SerialRunsElsewhere(db, serial, StationName(), runs, error);
            }
        }
    }
    if (!ok) {
        if (!lineFailed_.isValid()) {
            std::cerr << "tarnwick: the line's store cannot say whether " << serial.toStdString()
                      << " was tested at another station: " << error.toStdString() << "\n";
        }
        lineFailed_.start();
        if (QSqlDatabase::contains(connection)) {
            QSqlDatabase::removeDatabase(connection);
        }
        return false;
    }
    lineFailed_.invalidate();
    return true;
}

QSqlDatabase StationRecord::displayStore(QString& error) {
    const QString connection = QString::fromLatin1(DisplayConnection);
    QSqlDatabase db =
        QSqlDatabase::contains(connection) ? QSqlDatabase::database(connection) : QSqlDatabase();
    if (!db.isValid() || !db.isOpen()) {
        db = OpenStore(connection, storePath_, 100, error);
    }
    return db;
}

StationRecord::~StationRecord() {
    operatorSetup_.Display().SetShiftSource(nullptr);
    operatorSetup_.Display().SetPast(nullptr);
    if (QSqlDatabase::contains(QString::fromLatin1(LineConnection))) {
        QSqlDatabase::removeDatabase(QString::fromLatin1(LineConnection));
    }
    operatorSetup_.Display().SetFixtureSuspectSink(nullptr);
    form_.Events().Remove(recorder_.get());
    history_.reset();
    // The recorder writes what is still queued first, so the forwarder's last look may find it. A
    // run the store would not take within the bound is named, never dropped in silence.
    if (!recorder_->Flush(std::chrono::milliseconds(ExitFlushBoundMs))) {
        for (const RunRecorder::Unrecorded& run : recorder_->UnrecordedRuns()) {
            std::cerr << "tarnwick: run " << run.RunId.toStdString() << " "
                      << run.Verdict.toStdString() << " NOT RECORDED in "
                      << recorder_->Path().toStdString() << "\n";
        }
    }
    recorder_.reset();
    if (forwarder_) {
        forwarder_->Stop();
    }
    forwarder_.reset();
    const QString connection = QString::fromLatin1(DisplayConnection);
    if (QSqlDatabase::contains(connection)) {
        QSqlDatabase::removeDatabase(connection);
    }
}
