/*
 * Records runs in the results store from a writer thread, so that a slow or failing store does not
 * stop a run. Each event copies its values into a closure, handOver queues it, writerLoop moves it
 * to pending_, and commitPending runs everything pending in one transaction. The mutex guards the
 * queue, the counters and runs_, the watch kept on each run; pending_ belongs to the writer alone.
 * RunStarted must come before PhaseEnded and RunEnded, which ignore their event when no run is
 * open. The store's state returns to the object's thread as a queued call.
 */
#include "results/run_recorder.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <iostream>

#include "report/run_report.h"
#include "results/audit_chain.h"
#include "results/chain_head.h"
#include "results/log_text.h"
#include "results/run_columns.h"
#include "results/store.h"

namespace {

// Writes that could not be committed are kept for the next try up to this many; beyond it the
// oldest are given up (the store has been failing for hundreds of runs).
constexpr size_t MaxPending = 10'000;

// Ends each line with a newline, the last included: "a" and "b" become "a\nb\n".
QString joined(const std::vector<std::string>& lines) {
    QString text;
    for (const std::string& line : lines) {
        text += QString::fromStdString(line);
        text += QLatin1Char('\n');
    }
    return text;
}

// One statement with its values bound in order; an error of type NoError when it ran.
QSqlError run(QSqlDatabase& db, const QString& statement, const QVariantList& values) {
    QSqlQuery query(db);
    if (!query.prepare(statement)) {
        return query.lastError();
    }
    for (const QVariant& value : values) {
        // Qt binds a null string as SQL NULL; the record's text columns hold "" instead.
        if (value.typeId() == QMetaType::QString && value.toString().isNull()) {
            query.addBindValue(QString(QLatin1String("")));
        } else {
            query.addBindValue(value);
        }
    }
    if (!query.exec()) {
        return query.lastError();
    }
    return QSqlError();
}

// A write that failed for a reason that may pass (a lock, a full or read-only disk) is tried
// again; one the store refuses outright (a constraint) would block every later write, and is
// given up.
bool mayPass(const QSqlError& error) {
    bool numeric = false;
    // SQLite's extended codes carry the primary code in their low byte, so the mask lets one list
    // cover both: 261 (a busy variant) becomes 5 and is retried, 2067 (a unique constraint)
    // becomes 19 and is not. An error without a numeric code is retried too.
    const int code = error.nativeErrorCode().toInt(&numeric) & 0xFF;
    if (!numeric || error.type() == QSqlError::ConnectionError ||
        error.type() == QSqlError::TransactionError) {
        return true;
    }
    // SQLITE_BUSY, LOCKED, NOMEM, READONLY, IOERR, FULL, CANTOPEN, PROTOCOL.
    return code == 5 || code == 6 || code == 7 || code == 8 || code == 10 || code == 13 ||
           code == 14 || code == 15;
}

// A run's row, its values named as the record's columns (results/run_columns.h).
QSqlError insertRun(QSqlDatabase& db, const RunValues& values) {
    QString statement;
    QVariantList bound;
    QString error;
    if (!InsertRunStatement(values, statement, bound, error)) {
        return QSqlError(error, QString(), QSqlError::StatementError);
    }
    return run(db, statement, bound);
}

// Once a finished run changes, whatever the line's store has of it is out of date: the forwarder
// sends it again, and the server updates its row.
const QString Unforward = QStringLiteral("DELETE FROM forwarded WHERE run_id = ?");

// Typed as Int so that run() does not take it for a null string and replace it: this one must
// reach the store as SQL NULL.
const QVariant Null = QVariant(QMetaType(QMetaType::Int));
// The same for a log column that has no bytes yet.
const QVariant NoLog = QVariant(QMetaType(QMetaType::QByteArray));

}  // namespace

RunRecorder::RunRecorder(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // Started in the body, after the members are initialised, because writerLoop uses them at
    // once.
    writer_ = std::thread([this] { writerLoop(); });
}

RunRecorder::~RunRecorder() {
    {
        // The flag is set under the mutex so that the writer cannot miss it between testing its
        // wait condition and going to sleep. join() then waits while the writer takes what is
        // still queued and makes a last attempt to commit it.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    writer_.join();
}

// Opens the run that PhaseEnded and RunEnded write to: it sets the id they use, restarts the phase
// numbers at 0 and lets handOver wait again after an earlier run was slow.
void RunRecorder::RunStarted(const RunStart& start) {
    runId_ = QString::fromStdString(start.RunId);
    phaseSeq_ = 0;
    slow_ = false;
    QStringList planned;
    for (int test : start.PlannedTests) {
        planned << QString::number(test);
    }
    // The row goes in as RUNNING with no end, and RunEnded updates it later. Columns not named
    // here, such as fixture_suspect, station_fault and the chain's, get what the schema gives by
    // default.
    const RunValues values = {
        {QStringLiteral("run_id"), runId_},
        {QStringLiteral("station"), options_.Station},
        {QStringLiteral("program_version"), options_.ProgramVersion},
        {QStringLiteral("device_library"), options_.DeviceLibrary},
        {QStringLiteral("started_at"), UtcText(start.Started)},
        {QStringLiteral("ended_at"), Null},
        {QStringLiteral("run_kind"),
         start.SingleTest ? QStringLiteral("single") : QStringLiteral("full")},
        {QStringLiteral("planned_tests"), planned.join(QLatin1Char(','))},
        {QStringLiteral("clock_step"), start.ClockStep},
        {QStringLiteral("serial"), QString::fromStdString(start.Serial)},
        {QStringLiteral("ref_index"), static_cast<qlonglong>(start.RefIndex)},
        {QStringLiteral("uut_index"), static_cast<qlonglong>(start.UutIndex)},
        {QStringLiteral("ref_product_code"),
         start.RefProductCode ? QVariant(static_cast<qlonglong>(*start.RefProductCode)) : Null},
        {QStringLiteral("uut_product_code"), static_cast<qlonglong>(start.UutProductCode)},
        {QStringLiteral("ref_identified"), start.RefIdentified ? 1 : 0},
        {QStringLiteral("verdict"), QStringLiteral("RUNNING")},
        {QStringLiteral("reason"), QString()},
        {QStringLiteral("locked_up"), 0},
        {QStringLiteral("result_log"), QString()},
        {QStringLiteral("detail_log"), QString()},
        {QStringLiteral("diagnosis"), QStringLiteral("[]")},
        {QStringLiteral("operator"), QString::fromStdString(start.Operator)},
        {QStringLiteral("attempt"), start.Attempt},
        {QStringLiteral("owner_host"), owner_.Host},
        {QStringLiteral("owner_pid"), owner_.Pid},
        {QStringLiteral("owner_started"), owner_.Started},
        {QStringLiteral("reference_board"), QString::fromStdString(start.ReferenceBoard)},
        // The logs come with the run's end.
        {QStringLiteral("result_log_compressed"), NoLog},
        {QStringLiteral("detail_log_compressed"), NoLog},
        {QStringLiteral("profile_name"), QString::fromStdString(start.ProfileName)},
        {QStringLiteral("profile_version"), start.ProfileVersion},
        {QStringLiteral("profile_hash"), QString::fromStdString(start.ProfileHash)},
        {QStringLiteral("engineering"), start.Engineering ? 1 : 0},
    };
    {
        // Must come before handOver: settle() forgets a run whose writes are all stored unless its
        // verdict is RUNNING, so a later assignment could find the run already dropped from the
        // watch.
        std::lock_guard<std::mutex> lock(mutex_);
        runs_[runId_].Verdict = QStringLiteral("RUNNING");
    }
    // The closure holds its own copy of the values, since it runs later on the writer's thread,
    // and more than once if a transaction has to be repeated.
    handOver({[values](QSqlDatabase& db) { return insertRun(db, values); }, runId_}, true);
}

void RunRecorder::RunRefused(const RunRefusal& refusal) {
    const QString when = UtcText(refusal.When);
    const QString reason = QString::fromStdString(refusal.Reason);
    // A local id, not runId_: a refusal has no phases or end to follow, and must not become the
    // run that later events are written to.
    const QString runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const RunValues values = {
        {QStringLiteral("run_id"), runId},
        {QStringLiteral("station"), options_.Station},
        {QStringLiteral("program_version"), options_.ProgramVersion},
        {QStringLiteral("device_library"), options_.DeviceLibrary},
        {QStringLiteral("started_at"), when},
        {QStringLiteral("ended_at"), when},
        {QStringLiteral("run_kind"),
         refusal.SingleTest ? QStringLiteral("single") : QStringLiteral("full")},
        {QStringLiteral("planned_tests"), QString()},
        {QStringLiteral("clock_step"), 0},
        {QStringLiteral("serial"), QString::fromStdString(refusal.Serial)},
        {QStringLiteral("ref_index"), Null},
        {QStringLiteral("uut_index"), Null},
        {QStringLiteral("ref_product_code"), Null},
        {QStringLiteral("uut_product_code"), Null},
        {QStringLiteral("ref_identified"), refusal.RefIdentified ? 1 : 0},
        {QStringLiteral("verdict"), QStringLiteral("REFUSED")},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("locked_up"), 0},
        // The logs are kept compressed (below).
        {QStringLiteral("result_log"), QString()},
        {QStringLiteral("detail_log"), QString()},
        {QStringLiteral("diagnosis"), QStringLiteral("[]")},
        {QStringLiteral("operator"), QString::fromStdString(refusal.Operator)},
        {QStringLiteral("attempt"), 0},
        // A refused run is never RUNNING: no owner to check.
        {QStringLiteral("owner_host"), QString()},
        {QStringLiteral("owner_pid"), 0},
        {QStringLiteral("owner_started"), QString()},
        {QStringLiteral("reference_board"), QString()},
        {QStringLiteral("result_log_compressed"), CompressLog(reason + QLatin1Char('\n'))},
        {QStringLiteral("detail_log_compressed"), CompressLog(QString())},
        // Nor did it follow any profile.
        {QStringLiteral("profile_name"), QString()},
        {QStringLiteral("profile_version"), 0},
        {QStringLiteral("profile_hash"), QString()},
        {QStringLiteral("engineering"), 0},
    };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        runs_[runId].Verdict = QStringLiteral("REFUSED");
    }
    // A refused run is final as it is written: on the chain in the same transaction.
    handOver({[values, runId](QSqlDatabase& db) {
                  // Chained only if the insert succeeded. Either error goes back to commitPending,
                  // which rolls both steps back, so the row is not stored without its link.
                  const QSqlError error = insertRun(db, values);
                  return error.type() == QSqlError::NoError ? ChainRun(db, runId) : error;
              },
              runId},
             true);
}

// Nothing is stored at a phase's start; PhaseEnded brings the verdict, the duration and the
// evidence together.
void RunRecorder::PhaseStarted(const PhaseStart& /*phase*/) {}

void RunRecorder::PhaseEnded(const PhaseEnd& phase) {
    if (runId_.isEmpty()) {
        return;
    }
    // The sequence number counts from 0 within the run, in the order the phases end. A negative
    // test number means the phase belongs to no test and is stored as NULL. The duration is in
    // fractional milliseconds, so 1500 microseconds become 1.5.
    const QVariantList values = {
        runId_,
        phaseSeq_++,
        QString::fromStdString(PhaseName(phase.Kind, phase.Test)),
        phase.Test >= 0 ? QVariant(phase.Test) : Null,
        QString::fromLatin1(PhaseVerdictName(phase.Verdict)),
        std::chrono::duration<double, std::milli>(phase.Duration).count(),
        QString::fromStdString(PhaseJsonText(phase)),
    };
    // Relies on the queue's order: the run's own row was queued first, so it is written before its
    // phases.
    handOver({[values](QSqlDatabase& db) {
                  return run(
                      db,
                      QStringLiteral("INSERT INTO phases (run_id, seq, phase, test, verdict, "
                                     "duration_ms, evidence) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                      values);
              },
              runId_},
             true);
}

void RunRecorder::RunEnded(const RunEnd& end) {
    if (runId_.isEmpty()) {
        return;
    }
    // In the order of the UPDATE's marks, with the run id last for its WHERE clause. A value added
    // here needs its mark at the same place there.
    const QVariantList values = {
        QString::fromLatin1(RunResultName(end.Verdict)),
        UtcText(end.Ended),
        end.LockedUp ? 1 : 0,
        CompressLog(joined(end.ResultLog)),
        CompressLog(joined(end.DetailLog)),
        QString::fromStdString(DiagnosisJsonText(end.Diagnosis)),
        QString::fromStdString(end.StationFault),
        runId_,
    };
    // One row for each suspect line, numbered from 0 to keep the diagnosis's order; a negative
    // paired bit means there is none and is stored as NULL.
    std::vector<QVariantList> suspects;
    for (size_t i = 0; i < end.Diagnosis.size(); ++i) {
        const SuspectLine& line = end.Diagnosis[i];
        suspects.push_back({runId_, static_cast<int>(i), line.Bit,
                            line.PairedBit >= 0 ? QVariant(line.PairedBit) : Null,
                            QString::fromStdString(line.Fault),
                            QString::fromStdString(line.Where)});
    }
    // A copy for the closure and the lock below, because runId_ is cleared at the end of this
    // method, perhaps before the writer gets to the write.
    const QString runId = runId_;
    {
        // Set before the write is queued: were the write stored while the verdict still read
        // RUNNING, settle() would keep watching the finished run.
        std::lock_guard<std::mutex> lock(mutex_);
        runs_[runId].Verdict = QString::fromLatin1(RunResultName(end.Verdict));
    }
    // In an UPDATE the right-hand sides see the row as it was, so the CASE tests the stored
    // verdict and not the new one set in the same statement.
    handOver({[values, suspects, runId](QSqlDatabase& db) {
                  // A run an older program closed as ABORTED while it ran gets its real verdict,
                  // without the closing's reason.
                  QSqlError error =
                      run(db,
                          QStringLiteral("UPDATE runs SET verdict = ?, ended_at = ?, "
                                         "locked_up = ?, result_log = '', detail_log = '', "
                                         "result_log_compressed = ?, detail_log_compressed = ?, "
                                         "diagnosis = ?, station_fault = ?, reason = CASE WHEN "
                                         "verdict = 'ABORTED' THEN '' ELSE reason END "
                                         "WHERE run_id = ?"),
                          values);
                  // Each step runs only if those before it succeeded, and the first error is
                  // returned. The caller then rolls back, so a run's end is stored whole or not at
                  // all.
                  for (size_t i = 0; i < suspects.size() && error.type() == QSqlError::NoError;
                       ++i) {
                      error = run(db,
                                  QStringLiteral("INSERT INTO suspect_lines (run_id, seq, bit, "
                                                 "paired_bit, fault, place) VALUES (?, ?, ?, ?, "
                                                 "?, ?)"),
                                  suspects[i]);
                  }
                  if (error.type() == QSqlError::NoError) {
                      // Deleting no row is no error, so this also holds for a run that was not
                      // forwarded yet.
                      error = run(db, Unforward, {runId});
                  }
                  // Final now: on the chain with its phases, in the same transaction.
                  if (error.type() == QSqlError::NoError) {
                      error = ChainRun(db, runId);
                  }
                  return error;
              },
              runId},
             true);
    // From here until the next RunStarted, a stray PhaseEnded or RunEnded is ignored.
    runId_.clear();
}

void RunRecorder::MarkFixtureSuspect(const std::vector<std::string>& runIds) {
    for (const std::string& id : runIds) {
        const QVariantList values = {QString::fromStdString(id)};
        // A write for each run, so that one the store refuses is given up without the others. With
        // no run id, settle() still counts a loss but keeps no watch on a run, and the caller does
        // not wait.
        handOver(
            {[values](QSqlDatabase& db) {
                 QSqlError error =
                     run(db, QStringLiteral("UPDATE runs SET fixture_suspect = 1 WHERE run_id = ?"),
                         values);
                 if (error.type() == QSqlError::NoError) {
                     error = run(db, Unforward, values);
                 }
                 // The mark changes a final run: chained again, the old link noted as superseded.
                 return error.type() == QSqlError::NoError ? ChainRun(db, values.front().toString())
                                                           : error;
             },
             QString()},  // the run itself is recorded already
            false);
    }
}

// Waits until everything queued before the call is in the store, or until the bound has passed.
// Writes are numbered as they are queued: with 7 queued and 5 tried, it waits for the writer to
// try two more. tried_ counts attempts, not commits, hence the second condition, that the latest
// attempt left nothing pending.
bool RunRecorder::Flush(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = queued_;
    // The writer tries again every RetryEvery while something is pending.
    done_.wait_until(lock, deadline, [&] { return tried_ >= ticket && allWritten_; });
    // lostWrites_ is only ever raised, so after one write is given up each later Flush returns
    // false, even when the rest is stored.
    return tried_ >= ticket && allWritten_ && lostWrites_ == 0;
}

// Lists the runs with a write still outstanding or given up, in the order their first writes were
// queued. The entries are copied under the lock and sorted after it, to hold up the writer as
// briefly as possible.
std::vector<RunRecorder::Unrecorded> RunRecorder::UnrecordedRuns() const {
    std::vector<std::pair<uint64_t, Unrecorded>> found;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [runId, state] : runs_) {
            if (state.Unwritten > 0 || state.Lost) {
                found.push_back({state.Order, {runId, state.Verdict}});
            }
        }
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Unrecorded> runs;
    runs.reserve(found.size());
    for (auto& [order, run] : found) {
        runs.push_back(std::move(run));
    }
    return runs;
}

// Called with mutex_ held, once for each write, when it is committed or given up. A run with a
// start, two phases and an end has four writes: the fourth commit brings Unwritten to 0 and the
// run is forgotten. Had one of them been lost, Lost would stay set and UnrecordedRuns would go on
// listing the run.
void RunRecorder::settle(const Write& write, bool stored) {
    if (!stored) {
        ++lostWrites_;
    }
    if (write.RunId.isEmpty()) {
        return;
    }
    const auto it = runs_.find(write.RunId);
    if (it == runs_.end()) {
        return;
    }
    --it->second.Unwritten;
    it->second.Lost = it->second.Lost || !stored;
    // A finished run wholly in the store needs no more watching.
    if (it->second.Unwritten == 0 && !it->second.Lost &&
        it->second.Verdict != QLatin1String("RUNNING")) {
        runs_.erase(it);
    }
}

void RunRecorder::handOver(Write write, bool wait) {
    uint64_t ticket = 0;
    {
#ifndef TARNWICK_RACY_RECORDER  // a test-only build leaves the queue unguarded (see CMakeLists)
        std::lock_guard<std::mutex> lock(mutex_);
#endif
        if (!write.RunId.isEmpty()) {
            RunState& state = runs_[write.RunId];
            // 0 means not numbered yet. queued_ + 1 is the ticket this write is about to get, so
            // the first write of all gives its run the order 1.
            if (state.Order == 0) {
                state.Order = queued_ + 1;
            }
            ++state.Unwritten;
        }
        queue_.push_back(std::move(write));
        ticket = ++queued_;
    }
    wake_.notify_one();
    // Waiting is skipped when it has already timed out in this run, when the store is known to
    // fail or when no bound is set. slow_ and problem_ are read without the lock: problem_ is set
    // on this object's thread, so the events must be delivered there too.
    if (!wait || slow_ || !problem_.isEmpty() || options_.HandOffBound.count() <= 0) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits for the attempt, not for its success, so a store that fails quickly releases the
    // caller quickly. One timeout turns waiting off until the next RunStarted: twenty phases on a
    // stuck store cost one bound, not twenty.
    if (!done_.wait_for(lock, options_.HandOffBound, [&] { return tried_ >= ticket; })) {
        slow_ = true;
    }
}

void RunRecorder::writerLoop() {
    // The object's address makes the connection name unique among live recorders. commitPending
    // builds the same name, and the two must stay alike for the connection to be removed.
    const QString name =
        QStringLiteral("tarnwick-recorder-%1").arg(reinterpret_cast<quintptr>(this), 0, 16);
    bool opened = false;
    bool first = true;
    {
        // Kept in an inner scope because Qt wants no QSqlDatabase handle left on a connection when
        // removeDatabase is called.
        QSqlDatabase db;
        for (;;) {
            size_t taken = 0;
            bool stopping = false;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Opening the store (and closing what a dead program left) does not wait for the
                // first run. Writes that failed, or a store that did not open, are tried again
                // every RetryEvery, so they reach the store once it can be written without
                // waiting for the next run.
                if (opened && pending_.empty()) {
                    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                } else if (!first) {
                    wake_.wait_for(lock, RetryEvery, [&] { return stop_ || !queue_.empty(); });
                }
                first = false;
                // Moved over in order, under the lock. The store is then written without the lock,
                // so events can be queued while it is busy.
                while (!queue_.empty()) {
                    pending_.push_back(std::move(queue_.front()));
                    queue_.pop_front();
                    ++taken;
                }
                // Read under the same lock that emptied the queue, so whatever was queued before
                // the stop takes part in this last pass.
                stopping = stop_;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // With 10,003 writes pending, the oldest three are settled as lost; settle() reads
                // the write, so it comes before the pop.
                while (pending_.size() > MaxPending) {
                    settle(pending_.front(), false);
                    pending_.pop_front();
                }
            }
            const bool ok = commitPending(db, opened);
            {
                // Both change under one lock, and only after the attempt, so a waiting Flush does
                // not pair a new count with an old result. Writes taken in this pass count as
                // tried even if they failed.
                std::lock_guard<std::mutex> lock(mutex_);
                tried_ += taken;
                allWritten_ = ok;
            }
            // A Flush and an event's hand-over may both be waiting, each for its own ticket.
            done_.notify_all();
            // `ok` is also true when the store did not open but nothing was pending, hence the
            // test of `opened`. The callback runs on the writer's thread without the lock, and
            // also after a first pass that had nothing to write.
            if (ok && opened && options_.Committed) {
                options_.Committed();
            }
            if (stopping) {
                break;
            }
        }
        if (db.isValid()) {
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
}

// Opens the store if need be and commits all pending writes together; true means nothing is left
// pending. On false the writes stay in pending_, in order, for the next try.
bool RunRecorder::commitPending(QSqlDatabase& db, bool& opened) {
    const QString name =
        QStringLiteral("tarnwick-recorder-%1").arg(reinterpret_cast<quintptr>(this), 0, 16);
    QString error;
    if (!db.isValid() || !db.isOpen()) {
        db = OpenStore(name, options_.Path, options_.BusyMs, error);
        if (!db.isValid()) {
            // The name is released so that the next try can use it again for a new connection.
            QSqlDatabase::removeDatabase(name);
            reportOutcome(false, error);
            return pending_.empty();
        }
        // Done once, before this recorder's first write. It must not be repeated on a later
        // reopening, when the store may hold this recorder's own run as RUNNING.
        if (!opened) {
            if (CloseAbandonedRuns(db, options_.Station, error) < 0) {
                db.close();
                // The handle is dropped first, as removeDatabase expects no user of the
                // connection.
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(name);
                reportOutcome(false, error);
                return pending_.empty();
            }
            opened = true;
        }
    }
    if (pending_.empty()) {
        reportOutcome(true, QString());
        return true;
    }
    // Each round is one transaction over all pending writes. If the third of five is refused
    // outright, the rollback undoes the first two, the third is removed and the next round writes
    // the other four. If it failed for a reason that may pass, all five stay. A round that repeats
    // has shortened the list, so the loop ends.
    for (;;) {
        if (!db.transaction()) {
            reportOutcome(false, db.lastError().text());
            return false;
        }
        auto refused = pending_.end();
        QSqlError failure;
        for (auto write = pending_.begin(); write != pending_.end(); ++write) {
            failure = write->Statements(db);
            if (failure.type() != QSqlError::NoError) {
                refused = write;
                break;
            }
        }
        if (refused == pending_.end()) {
            break;
        }
        db.rollback();
        if (mayPass(failure)) {
            reportOutcome(false, failure.text());
            return false;
        }
        std::cerr << "tarnwick: the results store refused a record of run "
                  << refused->RunId.toStdString()
                  << " and it is given up: " << failure.text().simplified().toStdString() << "\n";
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Settled before it is erased, because `refused` points into pending_.
            settle(*refused, false);
        }
        pending_.erase(refused);
    }
    // Until the commit succeeds no write counts as stored: after a failed one the whole list is
    // still there to be run again.
    if (!db.commit()) {
        error = db.lastError().text();
        db.rollback();
        reportOutcome(false, error);
        return false;
    }
    // The chain's newest link beside the store too, now that it is committed.
    KeepChainHead(db, options_.Station);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Write& write : pending_) {
            settle(write, true);
        }
    }
    pending_.clear();
    reportOutcome(true, QString());
    return true;
}

// Runs on the writer's thread after each attempt, and speaks up only when the state changes, so a
// store that fails at every retry is reported once.
void RunRecorder::reportOutcome(bool ok, const QString& error) {
    uint64_t lost = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lost = lostWrites_;
    }
    // Records given up never reach the store: the mark stays for the rest of the program.
    const bool fine = ok && lost == 0;
    // A failed attempt is Failing whatever was lost; a good one is Refused if anything was ever
    // given up, and Writes otherwise.
    const Health health = fine ? Health::Writes : ok ? Health::Refused : Health::Failing;
    // Refused is announced again when the count has grown, say from 1 to 2, because the message
    // carries that number.
    if (health == health_ && (health != Health::Refused || lost == lostReported_)) {
        return;
    }
    const bool wasFailing = health_ == Health::Failing;
    health_ = health;
    lostReported_ = lost;
    QString line;
    if (fine) {
        // Only a change from Failing has a message to take back; a store that works from the start
        // is not announced.
        if (!wasFailing) {
            return;
        }
        std::cerr << "tarnwick: the results store " << options_.Path.toStdString()
                  << " is written again\n";
    } else if (ok) {
        line =
            QStringLiteral("results store refused %1 record(s); they are not recorded").arg(lost);
    } else {
        line = QStringLiteral("results store cannot be written: %1").arg(error.simplified());
        std::cerr << "tarnwick: the results store " << options_.Path.toStdString()
                  << " cannot be written (" << error.simplified().toStdString()
                  << "); runs go on and are recorded once it can be\n";
    }
    // Queued to the object's own thread, where handOver reads problem_ without a lock. Qt drops
    // the call if the object is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, line] {
            problem_ = line;
            emit StatusChanged(line);
        },
        Qt::QueuedConnection);
}
