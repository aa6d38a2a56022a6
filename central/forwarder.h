#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QThread>
#include <chrono>
#include <mutex>

#include "central/central_settings.h"
#include "central/run_transfer.h"

class ForwarderWorker;

// What the window shows of the forwarder, in one small place.
struct ForwarderStatus {
    enum class State {
        Starting,     // no pass made yet
        Sent,         // every finished run is on the server
        Waiting,      // runs wait and the server answers: they are on their way
        Unreachable,  // the server did not answer since `unreachableSince`
        Rejected,     // the server answers but refused the oldest waiting run (see `error`)
        LocalError,   // the station's own store could not be read (see `error`)
    };
    State state = State::Starting;
    int waiting = 0;             // finished runs not yet on the server
    QDateTime unreachableSince;  // local time of the first failed attempt in a row
    qint64 sentSinceStart = 0;   // runs the server committed since the forwarder started
    QString error;               // the last failure, one line (no secret in it)
};
Q_DECLARE_METATYPE(ForwarderStatus)

// "Central: all sent", "Central: waiting (3 runs)", "Central: server unreachable since 05:32
// (3 runs waiting)".
QString ForwarderStatusText(const ForwarderStatus& status);

struct ForwarderOptions {
    QString localStorePath;  // the station's embedded store (SQLite)
    CentralSettings central;
    std::chrono::milliseconds firstRetry{1000};  // backoff after the first failure, doubling
    std::chrono::milliseconds maxRetry{60000};   // to at most this
    // A pass also runs this often without a wake-up, for runs another process recorded.
    std::chrono::milliseconds rescan{30000};
    int batch = 100;  // runs read from the local store per query
    // The heartbeat: how often the station tells the central store it is alive, whether a run is
    // open and its latest verdict, and under which name (empty: the station of the latest run in
    // the local store; no heartbeat before the first run then).
    std::chrono::milliseconds heartbeat{5000};
    QString station;
    // The station follows the line's released profiles: at the first pass and then at most this
    // often, a pass takes them into the station's store (central/line_profiles.h), the audit
    // records of that on the chain of `profilesStation`. Empty `profilesStation`: no pull.
    QString profilesStation;
    std::chrono::milliseconds profilesEvery{30000};
    // At each connection, this month's partitions and the next's, and those of months whose rows
    // wait in the DEFAULT partition, are made when the login may. Off: the partitions are left to
    // "central migrate" and "central retention" (for tests that choose where the rows go).
    bool makeMonths = true;
    // How long one statement on the server (a run's send, an audit record, the heartbeat, the
    // schema check) may wait for its answer before the connection is dropped and the server
    // counted as away. A server that is stopped or hung still answers keepalives, so nothing else
    // ends such a wait. A run whose answer was lost this way is sent again and kept once.
    std::chrono::milliseconds answerTimeout{60000};
    SendProbe probe;  // for tests: called on the forwarder's thread during each send
};

// Sends every finished run of the station's embedded store to the central store, oldest first,
// and marks it forwarded only after the server committed it. It works on its own thread with its
// own connections, so a slow or absent server never holds up a run; it only reads the runs and
// writes the local `forwarded` table, so no verdict or log text changes. While the server is away
// it retries with a doubling delay up to `maxRetry`, and at once when a run finished. With
// `profilesStation` set it also keeps the station's released profiles those of the line (the
// only other thing it writes locally: the profiles and their audit records). Every
// `heartbeat` it records the station's state in the central store's station_heartbeat table, and
// again after each pass that sent runs; a heartbeat the server does not take changes no status.
//
// Threads: construct, Start, Stop and destroy on one thread (the window's); RunFinished and Status
// from any thread. StatusChanged is emitted on the forwarder's thread (queued to receivers that
// live elsewhere).
class CentralForwarder : public QObject {
    Q_OBJECT
  public:
    explicit CentralForwarder(ForwarderOptions options, QObject* parent = nullptr);
    ~CentralForwarder() override;

    void Start();
    // Returns when the forwarder's thread ended. A send in progress ends first; libpq's connect
    // timeout and `answerTimeout` bound how long that takes when the server vanished or hangs.
    void Stop();

    // A run ended: look for it now rather than at the next rescan.
    void RunFinished();

    ForwarderStatus Status() const;

  signals:
    void StatusChanged(const ForwarderStatus& status);
    // Queued to the worker's Wake; RunFinished emits it.
    void wakeRequested();

  private:
    void publish(const ForwarderStatus& status);

    ForwarderOptions options_;
    QThread thread_;
    // Guards worker_: RunFinished may come from any thread while Stop ends the worker. Stop holds
    // it around the thread's quit, and the worker takes it as it is deleted on its thread.
    mutable std::mutex workerMutex_;
    ForwarderWorker* worker_ = nullptr;
    // Guards status_, written by the forwarder's thread and read by any.
    mutable std::mutex statusMutex_;
    ForwarderStatus status_;
};
