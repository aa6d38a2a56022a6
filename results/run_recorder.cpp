#include "results/run_recorder.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <iostream>

#include "report/run_report.h"
#include "results/store.h"

namespace {

// Writes that could not be committed are kept for the next try up to this many; beyond it the
// oldest are given up (the store has been failing for hundreds of runs).
constexpr size_t MaxPending = 10'000;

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
    const int code = error.nativeErrorCode().toInt(&numeric) & 0xFF;
    if (!numeric || error.type() == QSqlError::ConnectionError ||
        error.type() == QSqlError::TransactionError) {
        return true;
    }
    // SQLITE_BUSY, LOCKED, NOMEM, READONLY, IOERR, FULL, CANTOPEN, PROTOCOL.
    return code == 5 || code == 6 || code == 7 || code == 8 || code == 10 || code == 13 ||
           code == 14 || code == 15;
}

const QString InsertRun = QStringLiteral(
    "INSERT INTO runs (run_id, station, program_version, device_library, started_at, ended_at, "
    "run_kind, planned_tests, clock_step, serial, ref_index, uut_index, ref_product_code, "
    "uut_product_code, ref_identified, verdict, reason, locked_up, result_log, detail_log, "
    "diagnosis, operator, attempt, reference_board) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

const QVariant Null = QVariant(QMetaType(QMetaType::Int));

}  // namespace

RunRecorder::RunRecorder(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    writer_ = std::thread([this] { writerLoop(); });
}

RunRecorder::~RunRecorder() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    writer_.join();
}

void RunRecorder::RunStarted(const RunStart& start) {
    runId_ = QString::fromStdString(start.RunId);
    phaseSeq_ = 0;
    slow_ = false;
    QStringList planned;
    for (int test : start.PlannedTests) {
        planned << QString::number(test);
    }
    const QVariantList values = {
        runId_,
        options_.Station,
        options_.ProgramVersion,
        options_.DeviceLibrary,
        UtcText(start.Started),
        Null,
        start.SingleTest ? QStringLiteral("single") : QStringLiteral("full"),
        planned.join(QLatin1Char(',')),
        start.ClockStep,
        QString::fromStdString(start.Serial),
        static_cast<qlonglong>(start.RefIndex),
        static_cast<qlonglong>(start.UutIndex),
        Null,  // the poll finds the reference board by its tag and never asks its product code
        static_cast<qlonglong>(start.UutProductCode),
        1,  // a run starts only when the poll found the reference board's tag
        QStringLiteral("RUNNING"),
        QString(),
        0,
        QString(),
        QString(),
        QStringLiteral("[]"),
        QString::fromStdString(start.Operator),
        start.Attempt,
        QString::fromStdString(start.ReferenceBoard),
    };
    handOver([values](QSqlDatabase& db) { return run(db, InsertRun, values); }, true);
}

void RunRecorder::RunRefused(const RunRefusal& refusal) {
    const QString when = UtcText(refusal.When);
    const QString reason = QString::fromStdString(refusal.Reason);
    const QVariantList values = {
        QUuid::createUuid().toString(QUuid::WithoutBraces),
        options_.Station,
        options_.ProgramVersion,
        options_.DeviceLibrary,
        when,
        when,
        refusal.SingleTest ? QStringLiteral("single") : QStringLiteral("full"),
        QString(),
        0,
        QString::fromStdString(refusal.Serial),
        Null,
        Null,
        Null,
        Null,
        refusal.RefIdentified ? 1 : 0,
        QStringLiteral("REFUSED"),
        reason,
        0,
        reason + QLatin1Char('\n'),
        QString(),
        QStringLiteral("[]"),
        QString::fromStdString(refusal.Operator),
        0,
        QString(),
    };
    handOver([values](QSqlDatabase& db) { return run(db, InsertRun, values); }, true);
}

void RunRecorder::PhaseStarted(const PhaseStart& /*phase*/) {}

void RunRecorder::PhaseEnded(const PhaseEnd& phase) {
    if (runId_.isEmpty()) {
        return;
    }
    const QVariantList values = {
        runId_,
        phaseSeq_++,
        QString::fromStdString(PhaseName(phase.Kind, phase.Test)),
        phase.Test >= 0 ? QVariant(phase.Test) : Null,
        QString::fromLatin1(PhaseVerdictName(phase.Verdict)),
        std::chrono::duration<double, std::milli>(phase.Duration).count(),
        QString::fromStdString(PhaseJson(phase).dump()),
    };
    handOver(
        [values](QSqlDatabase& db) {
            return run(db,
                       QStringLiteral("INSERT INTO phases (run_id, seq, phase, test, verdict, "
                                      "duration_ms, evidence) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                       values);
        },
        true);
}

void RunRecorder::RunEnded(const RunEnd& end) {
    if (runId_.isEmpty()) {
        return;
    }
    const QVariantList values = {
        QString::fromLatin1(RunResultName(end.Verdict)),
        UtcText(end.Ended),
        end.LockedUp ? 1 : 0,
        joined(end.ResultLog),
        joined(end.DetailLog),
        QString::fromStdString(DiagnosisJson(end.Diagnosis).dump()),
        QString::fromStdString(end.StationFault),
        runId_,
    };
    std::vector<QVariantList> suspects;
    for (size_t i = 0; i < end.Diagnosis.size(); ++i) {
        const SuspectLine& line = end.Diagnosis[i];
        suspects.push_back({runId_, static_cast<int>(i), line.Bit,
                            line.PairedBit >= 0 ? QVariant(line.PairedBit) : Null,
                            QString::fromStdString(line.Fault),
                            QString::fromStdString(line.Where)});
    }
    handOver(
        [values, suspects](QSqlDatabase& db) {
            QSqlError error = run(db,
                                  QStringLiteral("UPDATE runs SET verdict = ?, ended_at = ?, "
                                                 "locked_up = ?, result_log = ?, detail_log = ?, "
                                                 "diagnosis = ?, station_fault = ? "
                                                 "WHERE run_id = ?"),
                                  values);
            for (size_t i = 0; i < suspects.size() && error.type() == QSqlError::NoError; ++i) {
                error = run(db,
                            QStringLiteral("INSERT INTO suspect_lines (run_id, seq, bit, "
                                           "paired_bit, fault, place) VALUES (?, ?, ?, ?, ?, ?)"),
                            suspects[i]);
            }
            return error;
        },
        true);
    runId_.clear();
}

void RunRecorder::MarkFixtureSuspect(const std::vector<std::string>& runIds) {
    for (const std::string& id : runIds) {
        const QVariantList values = {QString::fromStdString(id)};
        handOver(
            [values](QSqlDatabase& db) {
                return run(db,
                           QStringLiteral("UPDATE runs SET fixture_suspect = 1 WHERE run_id = ?"),
                           values);
            },
            false);
    }
}

bool RunRecorder::Flush(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = queued_;
    done_.wait_for(lock, bound, [&] { return tried_ >= ticket; });
    return tried_ >= ticket && allWritten_;
}

void RunRecorder::handOver(Write write, bool wait) {
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(write));
        ticket = ++queued_;
    }
    wake_.notify_one();
    if (!wait || slow_ || !problem_.isEmpty() || options_.HandOffBound.count() <= 0) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!done_.wait_for(lock, options_.HandOffBound, [&] { return tried_ >= ticket; })) {
        slow_ = true;
    }
}

void RunRecorder::writerLoop() {
    const QString name =
        QStringLiteral("tarnwick-recorder-%1").arg(reinterpret_cast<quintptr>(this), 0, 16);
    bool opened = false;
    {
        QSqlDatabase db;
        for (;;) {
            size_t taken = 0;
            bool stopping = false;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Opening the store (and closing what a dead program left) does not wait for the
                // first run.
                if (opened || db.isValid()) {
                    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                }
                while (!queue_.empty()) {
                    pending_.push_back(std::move(queue_.front()));
                    queue_.pop_front();
                    ++taken;
                }
                stopping = stop_;
            }
            while (pending_.size() > MaxPending) {
                pending_.pop_front();
            }
            const bool ok = commitPending(db, opened);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                tried_ += taken;
                allWritten_ = ok;
            }
            done_.notify_all();
            if (ok && opened && options_.Committed) {
                options_.Committed();
            }
            if (stopping) {
                break;
            }
            if (!opened && !db.isValid()) {
                // Not open: try again with the next write rather than spin.
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            }
        }
        if (db.isValid()) {
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
}

bool RunRecorder::commitPending(QSqlDatabase& db, bool& opened) {
    const QString name =
        QStringLiteral("tarnwick-recorder-%1").arg(reinterpret_cast<quintptr>(this), 0, 16);
    QString error;
    if (!db.isValid() || !db.isOpen()) {
        db = OpenStore(name, options_.Path, options_.BusyMs, error);
        if (!db.isValid()) {
            QSqlDatabase::removeDatabase(name);
            reportOutcome(false, error);
            return pending_.empty();
        }
        if (!opened) {
            if (CloseAbandonedRuns(db, options_.Station, error) < 0) {
                db.close();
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
    for (;;) {
        if (!db.transaction()) {
            reportOutcome(false, db.lastError().text());
            return false;
        }
        auto refused = pending_.end();
        QSqlError failure;
        for (auto write = pending_.begin(); write != pending_.end(); ++write) {
            failure = (*write)(db);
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
        std::cerr << "tarnwick: the results store refused a record and it is given up: "
                  << failure.text().simplified().toStdString() << "\n";
        pending_.erase(refused);
    }
    if (!db.commit()) {
        error = db.lastError().text();
        db.rollback();
        reportOutcome(false, error);
        return false;
    }
    pending_.clear();
    reportOutcome(true, QString());
    return true;
}

void RunRecorder::reportOutcome(bool ok, const QString& error) {
    if (ok == !failing_) {
        return;
    }
    failing_ = !ok;
    QString line;
    if (ok) {
        std::cerr << "tarnwick: the results store " << options_.Path.toStdString()
                  << " is written again\n";
    } else {
        line = QStringLiteral("results store cannot be written: %1").arg(error.simplified());
        std::cerr << "tarnwick: the results store " << options_.Path.toStdString()
                  << " cannot be written (" << error.simplified().toStdString()
                  << "); runs go on and are recorded once it can be\n";
    }
    QMetaObject::invokeMethod(
        this,
        [this, line] {
            problem_ = line;
            emit StatusChanged(line);
        },
        Qt::QueuedConnection);
}
