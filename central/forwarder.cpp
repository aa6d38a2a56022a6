#include "central/forwarder.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <utility>

#include "central/answer_deadline.h"
#include "central/line_profiles.h"
#include "central/month_partitions.h"
#include "results/schema.h"

// The forwarder's work, confined to the forwarder's thread: its two connections, its timer and
// the backoff. Moved to that thread before it starts and deleted there when the thread ends.
class ForwarderWorker : public QObject {
    Q_OBJECT
  public:
    ForwarderWorker(const ForwarderOptions& options,
                    std::function<void(const ForwarderStatus&)> publish, std::mutex& stopping)
        : options_(options),
          publish_(std::move(publish)),
          stopping_(stopping),
          timer_(this),
          heartbeatTimer_(this),
          deadline_(options.answerTimeout) {
        const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
        localName_ = QStringLiteral("tarnwick-forward-local-") + tag;
        centralName_ = QStringLiteral("tarnwick-forward-central-") + tag;
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &ForwarderWorker::Pass);
        connect(&heartbeatTimer_, &QTimer::timeout, this, &ForwarderWorker::Beat);
    }

    ~ForwarderWorker() override {
        // Deleted as the thread ends, just before Qt closes the thread's event dispatcher and
        // with it the eventfd the window thread wrote to when it posted the wake-ups and the quit.
        // Taking the lock that Stop held around its quit orders those writes before the close
        // in a way the thread sanitizer sees (the lock Qt holds inside its own library it cannot).
        { std::lock_guard lock(stopping_); }
        timer_.stop();
        heartbeatTimer_.stop();
        closeCentral();
        if (QSqlDatabase::contains(localName_)) {
            QSqlDatabase::database(localName_, false).close();
            QSqlDatabase::removeDatabase(localName_);
        }
    }

    // A run finished: try now, also while waiting out a backoff (the server may be back), but
    // not more often than the first retry delay, so a burst of runs is not a burst of attempts.
    void Wake() {
        if (status_.state == ForwarderStatus::State::Unreachable && lastAttempt_.isValid() &&
            lastAttempt_.elapsed() < options_.firstRetry.count()) {
            return;
        }
        Pass();
    }

    void Pass() {
        pass();
        deadline_.Disarm();
    }

    // The heartbeat's own tick. While the server is away or refusing, the backoff's next pass
    // tries it, so a heartbeat never adds attempts of its own.
    void Beat() {
        if (status_.state == ForwarderStatus::State::Unreachable ||
            status_.state == ForwarderStatus::State::Rejected || !openLocal() || !openCentral()) {
            deadline_.Disarm();
            return;
        }
        QSqlDatabase local = QSqlDatabase::database(localName_, false);
        QSqlDatabase central = QSqlDatabase::database(centralName_, false);
        writeHeartbeat(local, central);
        deadline_.Disarm();
    }

  private:
    void pass() {
        timer_.stop();
        if (!heartbeatTimer_.isActive() && options_.heartbeat.count() > 0) {
            heartbeatTimer_.start(options_.heartbeat);
        }
        if (!openLocal()) {
            return;
        }
        QSqlDatabase local = QSqlDatabase::database(localName_, false);
        if (!options_.profilesStation.isEmpty() &&
            (!lastPull_.isValid() || lastPull_.elapsed() >= options_.profilesEvery.count())) {
            lastAttempt_.start();
            lastPull_.start();
            if (!openCentral() || !pullProfiles(local)) {
                lastPull_.invalidate();  // the server is away: the next attempt pulls first
                return;
            }
        }
        status_.waiting = PendingRunCount(local);
        if (status_.waiting < 0) {
            localFailed(QStringLiteral("cannot read the local store"));
            return;
        }
        const int audits = PendingAuditCount(local);
        if (audits < 0) {
            localFailed(QStringLiteral("cannot read the local store"));
            return;
        }
        if (status_.waiting == 0 && audits == 0) {
            succeeded();
            return;
        }
        lastAttempt_.start();
        if (!openCentral()) {
            return;
        }
        QSqlDatabase central = QSqlDatabase::database(centralName_, false);
        // Audit records first: a run chained again after a change is taken by the server only
        // once it holds the record of the change.
        if (audits > 0 && !sendAuditRecords(local, central)) {
            return;
        }
        bool sentThisPass = false;
        while (!QThread::currentThread()->isInterruptionRequested()) {
            QStringList runIds;
            QString error;
            if (!PendingRuns(local, options_.batch, runIds, error)) {
                localFailed(error);
                return;
            }
            if (runIds.isEmpty()) {
                break;
            }
            for (const QString& runId : std::as_const(runIds)) {
                if (QThread::currentThread()->isInterruptionRequested()) {
                    return;
                }
                deadline_.Arm(central);
                if (!SendRun(local, central, runId, error, options_.probe)) {
                    // A run the local store cannot give is the station's problem, not the
                    // server's; either way the run stays unmarked and is sent again later.
                    if (!central.isOpen() || !serverAnswers(central)) {
                        centralFailed(error);
                    } else {
                        rejected(error);
                    }
                    return;
                }
                // Committed on the server. Should this mark fail, the run is sent again and the
                // server keeps the copy it has.
                if (!MarkForwarded(local, runId, error)) {
                    localFailed(error);
                    return;
                }
                ++status_.sentSinceStart;
                lastSentAt_ = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
                sentThisPass = true;
                status_.waiting = std::max(0, status_.waiting - 1);
                status_.state = ForwarderStatus::State::Waiting;
                status_.unreachableSince = QDateTime();
                if (!lastPublish_.isValid() || lastPublish_.elapsed() > kPublishEvery.count()) {
                    publish_(status_);
                    lastPublish_.start();
                }
            }
        }
        status_.waiting = std::max(0, PendingRunCount(local));
        succeeded();
        // After the status: the window hears of the sends first.
        if (sentThisPass) {
            writeHeartbeat(local, central);
        }
    }

    // The line's released profiles into the station's store; what changed goes to the program's
    // log. False when the server is away and the pass ends here (published). Profiles the
    // station cannot take are named in the log and hold up no run: the station keeps the
    // profiles it has and its runs still go to the line.
    bool pullProfiles(QSqlDatabase& local) {
        QSqlDatabase central = QSqlDatabase::database(centralName_, false);
        LinePull pulled;
        QString error;
        deadline_.Arm(central);
        if (PullLineProfiles(central, local, options_.profilesStation, pulled, error)) {
            for (const QString& line : std::as_const(pulled.Withdrawn)) {
                qWarning().noquote() << "tarnwick:" << line;
            }
            for (const QString& line : std::as_const(pulled.Adopted)) {
                qInfo().noquote() << "tarnwick:" << line;
            }
            lastPullError_.clear();
            return true;
        }
        if (!central.isOpen() || !serverAnswers(central)) {
            centralFailed(error);
            return false;
        }
        if (error != lastPullError_) {
            qWarning().noquote() << "tarnwick: the line's profiles are not taken, the station "
                                    "keeps its own:"
                                 << error;
        }
        lastPullError_ = error;
        return true;
    }

    // False when the pass ends here (the failure is published).
    bool sendAuditRecords(QSqlDatabase& local, QSqlDatabase& central) {
        for (;;) {
            QStringList auditIds;
            QString error;
            if (!PendingAuditRecords(local, options_.batch, auditIds, error)) {
                localFailed(error);
                return false;
            }
            if (auditIds.isEmpty()) {
                return true;
            }
            for (const QString& auditId : std::as_const(auditIds)) {
                if (QThread::currentThread()->isInterruptionRequested()) {
                    return false;
                }
                deadline_.Arm(central);
                if (!SendAuditRecord(local, central, auditId, error)) {
                    if (!central.isOpen() || !serverAnswers(central)) {
                        centralFailed(error);
                    } else {
                        rejected(error);
                    }
                    return false;
                }
                if (!MarkAuditForwarded(local, auditId, error)) {
                    localFailed(error);
                    return false;
                }
            }
        }
    }

    // The station's state from its own store: a run open (RUNNING) or not, its latest finished
    // run. Written as one upsert; last_sent_at only moves forward from this process's sends.
    void writeHeartbeat(QSqlDatabase& local, QSqlDatabase& central) {
        QString station = options_.station;
        QString state = QStringLiteral("IDLE");
        QString verdict;
        QString serial;
        {
            QSqlQuery open(local);
            if (open.exec(
                    QStringLiteral("SELECT station FROM runs WHERE verdict = 'RUNNING' LIMIT 1")) &&
                open.next()) {
                state = QStringLiteral("RUNNING");
                if (station.isEmpty()) {
                    station = open.value(0).toString();
                }
            }
            QSqlQuery last(local);
            if (last.exec(QStringLiteral("SELECT station, verdict, serial FROM runs WHERE verdict "
                                         "<> 'RUNNING' ORDER BY started_at DESC, run_id DESC "
                                         "LIMIT 1")) &&
                last.next()) {
                if (station.isEmpty()) {
                    station = last.value(0).toString();
                }
                verdict = last.value(1).toString();
                serial = last.value(2).toString();
            }
        }
        if (station.isEmpty()) {
            return;
        }
        deadline_.Arm(central);
        QSqlQuery upsert(central);
        upsert.prepare(QStringLiteral(
            "INSERT INTO station_heartbeat (station, last_seen, state, last_verdict, last_serial, "
            "last_sent_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (station) DO UPDATE SET "
            "last_seen = excluded.last_seen, state = excluded.state, "
            "last_verdict = excluded.last_verdict, last_serial = excluded.last_serial, "
            "last_sent_at = CASE WHEN excluded.last_sent_at = '' THEN "
            "station_heartbeat.last_sent_at ELSE excluded.last_sent_at END"));
        // Empty, never null: a null QString binds as SQL NULL, which the columns refuse.
        const auto text = [](const QString& s) { return s.isNull() ? QStringLiteral("") : s; };
        upsert.addBindValue(station);
        upsert.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        upsert.addBindValue(state);
        upsert.addBindValue(text(verdict));
        upsert.addBindValue(text(serial));
        upsert.addBindValue(text(lastSentAt_));
        // A store that cannot take it (an older schema) only misses the heartbeat: runs still go.
        upsert.exec();
    }

    bool openLocal() {
        if (QSqlDatabase::contains(localName_) &&
            QSqlDatabase::database(localName_, false).isOpen()) {
            return true;
        }
        // Opening a missing file would create an empty one where the recorder means to make its
        // store; wait for the recorder instead.
        if (!QFileInfo::exists(options_.localStorePath)) {
            localFailed(QStringLiteral("no local store at ") + options_.localStorePath);
            return false;
        }
        QSqlDatabase db = QSqlDatabase::contains(localName_)
                              ? QSqlDatabase::database(localName_, false)
                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), localName_);
        db.setDatabaseName(options_.localStorePath);
        // The recorder writes the same file; wait for its transactions rather than fail.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            localFailed(QStringLiteral("cannot open the local store ") + options_.localStorePath);
            return false;
        }
        return true;
    }

    bool openCentral() {
        if (QSqlDatabase::contains(centralName_) &&
            QSqlDatabase::database(centralName_, false).isOpen()) {
            return true;
        }
        closeCentral();
        QString error;
        if (!OpenCentralDatabase(options_.central, centralName_, error)) {
            centralFailed(error);
            return false;
        }
        // A central store without the schema, or with a newer one than this program's, is never
        // written: the runs wait here until it is migrated or the program updated.
        bool usable = false;
        {
            QSqlDatabase central = QSqlDatabase::database(centralName_, false);
            deadline_.Arm(central);
            usable = CheckSchema(central, error);
            // An older schema lacks columns this program writes: every send would fail on them.
            const qint64 version = StoredSchemaVersion(central);
            if (usable && version < LatestSchemaVersion()) {
                usable = false;
                error = QStringLiteral(
                            "the store has schema version %1, older than this "
                            "program's %2: run \"central migrate\"")
                            .arg(version)
                            .arg(LatestSchemaVersion());
            }
        }
        if (!usable) {
            closeCentral();  // checked again at the next attempt
            rejected(QStringLiteral("central store: ") + error);
            return false;
        }
        addMonths();
        return true;
    }

    // This month's partitions and the next's, when the server lacks them (nobody ran "central
    // migrate" or "central retention" for a while). A login that may not make tables is no fault:
    // the runs of a month without partitions go to the DEFAULT partition until an administrator's
    // command moves them.
    void addMonths() {
        if (!options_.makeMonths) {
            return;
        }
        QSqlDatabase central = QSqlDatabase::database(centralName_, false);
        QStringList made;
        QString ignored;
        deadline_.Arm(central);
        AddMonths(central, QDateTime::currentDateTimeUtc().date(), 1, made, ignored);
    }

    void closeCentral() {
        deadline_.Disarm();
        if (QSqlDatabase::contains(centralName_)) {
            QSqlDatabase::database(centralName_, false).close();
            QSqlDatabase::removeDatabase(centralName_);
        }
    }

    bool serverAnswers(QSqlDatabase& central) {
        // A connection the deadline cut is the server's silence, whatever the driver says.
        if (deadline_.Cut()) {
            return false;
        }
        deadline_.Arm(central);
        QSqlQuery query(central);
        return query.exec(QStringLiteral("SELECT 1")) && query.next();
    }

    void succeeded() {
        retry_ = std::chrono::milliseconds(0);
        status_.state =
            status_.waiting > 0 ? ForwarderStatus::State::Waiting : ForwarderStatus::State::Sent;
        status_.unreachableSince = QDateTime();
        status_.error.clear();
        publish_(status_);
        timer_.start(status_.waiting > 0 ? std::chrono::milliseconds(0) : options_.rescan);
    }

    void centralFailed(const QString& error) {
        closeCentral();
        if (status_.state != ForwarderStatus::State::Unreachable) {
            status_.unreachableSince = QDateTime::currentDateTime();
        }
        status_.state = ForwarderStatus::State::Unreachable;
        status_.error = error;
        retryLater();
    }

    void rejected(const QString& error) {
        status_.state = ForwarderStatus::State::Rejected;
        status_.error = error;
        retryLater();
    }

    void localFailed(const QString& error) {
        status_.state = ForwarderStatus::State::LocalError;
        status_.error = error;
        retryLater();
    }

    void retryLater() {
        retry_ =
            retry_.count() == 0 ? options_.firstRetry : std::min(retry_ * 2, options_.maxRetry);
        publish_(status_);
        timer_.start(retry_);
    }

    const ForwarderOptions options_;
    const std::function<void(const ForwarderStatus&)> publish_;
    // CentralForwarder's lock around its quit (see the destructor).
    std::mutex& stopping_;
    QString localName_;
    QString centralName_;
    QTimer timer_;
    QTimer heartbeatTimer_;
    QString lastSentAt_;  // UTC time of this process's latest committed send
    std::chrono::milliseconds retry_{0};
    QElapsedTimer lastAttempt_;
    QElapsedTimer lastPull_;  // since the line's profiles were last taken
    QString lastPullError_;   // why they were not, said once
    // While a backlog drains, the window hears of progress a few times a second, not per run.
    static constexpr std::chrono::milliseconds kPublishEvery{250};
    QElapsedTimer lastPublish_;
    ForwarderStatus status_;
    // Bounds each statement on the central connection; closeCentral disarms it first.
    AnswerDeadline deadline_;
};

QString ForwarderStatusText(const ForwarderStatus& status) {
    const QString runs = status.waiting == 1 ? QStringLiteral("1 run")
                                             : QStringLiteral("%1 runs").arg(status.waiting);
    switch (status.state) {
        case ForwarderStatus::State::Starting:
            return QStringLiteral("Central: starting");
        case ForwarderStatus::State::Sent:
            return QStringLiteral("Central: all sent");
        case ForwarderStatus::State::Waiting:
            return QStringLiteral("Central: waiting (%1)").arg(runs);
        case ForwarderStatus::State::Unreachable:
            return QStringLiteral("Central: server unreachable since %1 (%2 waiting)")
                .arg(status.unreachableSince.toString(QStringLiteral("HH:mm")), runs);
        case ForwarderStatus::State::Rejected:
            return QStringLiteral("Central: server refused a run (%1 waiting)").arg(runs);
        case ForwarderStatus::State::LocalError:
            return QStringLiteral("Central: local store unreadable (%1 waiting)").arg(runs);
    }
    return QString();
}

CentralForwarder::CentralForwarder(ForwarderOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    qRegisterMetaType<ForwarderStatus>();
    thread_.setObjectName(QStringLiteral("central forwarder"));
}

CentralForwarder::~CentralForwarder() {
    Stop();
}

void CentralForwarder::Start() {
    std::lock_guard lock(workerMutex_);
    if (worker_ != nullptr) {
        return;
    }
    worker_ = new ForwarderWorker(
        options_, [this](const ForwarderStatus& s) { publish(s); }, workerMutex_);
    worker_->moveToThread(&thread_);
    // Deleted on its own thread as the thread ends, so its timer and connections close there.
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    // The first pass as the thread starts, and the wake-ups after runs, go through connections
    // made before the thread starts: the calls they carry are then ordered for the thread
    // sanitizer by the thread's start, not only by a lock inside Qt that it cannot see.
    connect(&thread_, &QThread::started, worker_, &ForwarderWorker::Pass);
    connect(this, &CentralForwarder::wakeRequested, worker_, &ForwarderWorker::Wake,
            Qt::QueuedConnection);
    thread_.start();
}

void CentralForwarder::Stop() {
    {
        std::lock_guard lock(workerMutex_);
        if (worker_ == nullptr) {
            return;
        }
        worker_ = nullptr;
        // Under the lock: the worker, as it goes, takes it after the quit's wake-up was written.
        thread_.requestInterruption();
        thread_.quit();
    }
    thread_.wait();
}

void CentralForwarder::RunFinished() {
    std::lock_guard lock(workerMutex_);
    if (worker_ != nullptr) {
        emit wakeRequested();
    }
}

ForwarderStatus CentralForwarder::Status() const {
    std::lock_guard lock(statusMutex_);
    return status_;
}

void CentralForwarder::publish(const ForwarderStatus& status) {
    {
        std::lock_guard lock(statusMutex_);
        status_ = status;
    }
    emit StatusChanged(status);
}

#include "forwarder.moc"
