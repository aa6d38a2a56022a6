#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/run_events.h"
#include "results/store.h"

class QSqlDatabase;
class QSqlError;

// Records every run in the results store as it goes: a run row when it starts, each phase's row as
// it ends, the verdict, logs and diagnosis when it ends; a refused run as REFUSED. When it starts,
// runs this station left RUNNING (the program died) are closed as ABORTED.
//
// The writes happen on the recorder's own thread, which owns the one connection; the window thread
// only turns an event into rows and queues them, so the run never waits for the disk. Each write
// commits on its own as soon as the writer gets to it (within a millisecond or so of the event on
// a quiet machine), so a program killed mid-run leaves every phase but the last few milliseconds'.
// With a `HandOffBound`, the window thread also waits up to that long for each commit (a tool or
// test that must know a phase is on disk before it goes on). A store that cannot be written gives
// one line on standard error and StatusChanged; the writes are kept and tried again with the next
// one and every RetryEvery, and the run goes on as if nothing was recorded. A write the store
// refuses outright is given up, and the problem stays (the mark with it) for the rest of the
// program: that run is not in the store.
class RunRecorder final : public QObject, public RunObserver {
    Q_OBJECT
  public:
    struct Options {
        QString Path;
        QString Station;
        QString ProgramVersion;
        QString DeviceLibrary;
        std::chrono::milliseconds HandOffBound{0};  // 0: never wait for a commit
        int BusyMs = StoreBusyMs;  // how long one statement waits for another program's lock
        // Called on the writer's thread after writes reached the store (the store is open and
        // its abandoned runs closed): whoever passes runs on, such as the forwarder to the line's
        // central store, may look for new finished runs. Must not block.
        std::function<void()> Committed{};
    };

    explicit RunRecorder(Options options, QObject* parent = nullptr);
    // Writes what is still queued (for a bounded time) and ends the thread.
    ~RunRecorder() override;
    RunRecorder(const RunRecorder&) = delete;
    RunRecorder& operator=(const RunRecorder&) = delete;

    void RunStarted(const RunStart& start) override;
    void RunRefused(const RunRefusal& refusal) override;
    void PhaseStarted(const PhaseStart& phase) override;
    void PhaseEnded(const PhaseEnd& phase) override;
    void RunEnded(const RunEnd& end) override;

    // Marks runs already recorded as part of a streak of boards failing alike (suspect the
    // station's cable or REFERENCE board). Window thread; queued like any write.
    void MarkFixtureSuspect(const std::vector<std::string>& runIds);

    // Waits up to `bound` until everything handed over is in the store, trying again what failed
    // meanwhile. True when all of it is.
    bool Flush(std::chrono::milliseconds bound);

    // A run whose record is not (or not wholly) in the store: its id and its verdict as the
    // events told it (RUNNING while it runs).
    struct Unrecorded {
        QString RunId;
        QString Verdict;
    };
    // The runs with writes still pending or given up, in the order they started. Any thread.
    std::vector<Unrecorded> UnrecordedRuns() const;

    // How often writes that failed are tried again without a new one.
    static constexpr std::chrono::milliseconds RetryEvery{500};

    // The store's trouble as one line, "" while it writes. Window thread.
    QString Problem() const { return problem_; }
    const QString& Path() const { return options_.Path; }

  signals:
    // The store began or stopped failing; `problem` is "" when it writes again.
    void StatusChanged(const QString& problem);

  private:
    // One write: statements on the writer's connection; the error of the one that failed.
    struct Write {
        std::function<QSqlError(QSqlDatabase&)> Statements;
        QString RunId;  // the run it belongs to
    };

    void handOver(Write write, bool wait);
    // Writer thread, with mutex_ held: `write` is in the store (true) or given up (false).
    void settle(const Write& write, bool stored);
    void writerLoop();
    // Writer thread: opens the store when it is not open, then commits every pending write in one
    // transaction. True when nothing is left pending.
    bool commitPending(QSqlDatabase& db, bool& opened);
    void reportOutcome(bool ok, const QString& error);

    const Options options_;
    const RunOwner owner_ = CurrentRunOwner();

    // Window thread only.
    QString runId_;
    int phaseSeq_ = 0;
    bool slow_ = false;  // a hand-off of this run timed out: the rest of the run does not wait
    QString problem_;

    mutable std::mutex mutex_;      // guards the fields down to stop_
    std::condition_variable wake_;  // the writer: a write was queued, or stop
    std::condition_variable done_;  // the window thread: a write was tried
    std::deque<Write> queue_;
    uint64_t queued_ = 0;     // writes handed over so far
    uint64_t tried_ = 0;      // writes the writer has tried (committed or kept pending)
    bool allWritten_ = true;  // nothing is pending after the last try
    bool stop_ = false;
    // Per run: its verdict as told, writes not yet in the store, whether one was given up; the
    // order of first hand-over keeps the report in run order.
    struct RunState {
        uint64_t Order = 0;
        QString Verdict;
        int Unwritten = 0;
        bool Lost = false;
    };
    std::map<QString, RunState> runs_;
    uint64_t lostWrites_ = 0;  // writes given up since the start

    // Writer thread only.
    std::deque<Write> pending_;  // tried and failed; tried again before the next write
    enum class Health { Writes, Failing, Refused };  // Refused: writes go, but some were given up
    Health health_ = Health::Writes;
    uint64_t lostReported_ = 0;

    std::thread writer_;
};
