// The record survives its program being killed: runs of the runner's station are killed with
// SIGKILL at random moments; afterwards the store is intact, holds every phase the recorder had
// committed, closes each killed run as ABORTED at the next start, and holds nothing twice.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "results/audit_chain.h"
#include "results/store.h"

namespace {

constexpr int RunsToKillAmong = 100;
constexpr int RunsPerChild = 4;
constexpr const char* TimeScale = "20";

struct Told {
    std::set<std::string> started;
    std::set<std::string> ended;
    std::map<std::string, int> phases;  // run id -> phases told
};

// Runs the child and kills it after `killAfter` (never, when negative); collects what it told.
// Returns true when it was killed before it ended by itself.
bool RunChild(const std::string& store, int runs, const char* bench,
              std::chrono::milliseconds killAfter, Told& told) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe";
        return false;
    }
    const std::string runsText = std::to_string(runs);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::setenv("VESKOR_BENCH", bench, 1);
        ::execl(TARNWICK_KILL_CHILD, TARNWICK_KILL_CHILD, store.c_str(), runsText.c_str(),
                TimeScale, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string text;
    bool open = true;
    bool killed = false;
    const auto deadline = std::chrono::steady_clock::now() + killAfter;
    while (open) {
        int timeout = -1;
        if (killAfter.count() >= 0 && !killed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ::kill(pid, SIGKILL);
                killed = true;
            } else {
                timeout = static_cast<int>(left.count());
            }
        }
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (::poll(&fd, 1, timeout) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) {
                open = false;
            } else {
                text.append(buffer, static_cast<size_t>(n));
            }
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const bool diedByKill = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!diedByKill) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    std::istringstream lines(text);
    std::string word, id;
    while (lines >> word >> id) {
        if (word == "start") {
            told.started.insert(id);
            told.phases.try_emplace(id, 0);
        } else if (word == "phase") {
            int seq = 0;
            lines >> seq;
            EXPECT_EQ(seq, told.phases[id]) << id;
            told.phases[id] = seq + 1;
        } else if (word == "end") {
            told.ended.insert(id);
        }
    }
    return diedByKill;
}

TEST(KillTest, KilledRunsAreClosedAsAbortedWithEveryCommittedPhase) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string store = dir.filePath(QStringLiteral("results.sqlite")).toStdString();
    const std::string stuck = dir.filePath(QStringLiteral("stuck.json")).toStdString();
    {
        FILE* file = std::fopen(stuck.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},)"
                   R"({"index": 1, "pid": "0x800F"}],)"
                   R"( "faults": [{"board": 1, "stuck_high": "0x00000008"}]})",
                   file);
        std::fclose(file);
    }
    // The children's Qt wants a private runtime folder; without one it warns on every start.
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    }
    std::random_device seedSource;
    const unsigned seed = seedSource();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    // How long a child takes to make its runs, unkilled: the kills fall anywhere within it.
    Told told;
    auto began = std::chrono::steady_clock::now();
    RunChild(store, RunsPerChild, "default", std::chrono::milliseconds(-1), told);
    const auto childTime = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    std::uniform_int_distribution<int> moment(0, static_cast<int>(childTime.count()));

    int children = 0;
    int kills = 0;
    while (static_cast<int>(told.started.size()) < RunsToKillAmong) {
        const char* bench = (children++ % 2 == 0) ? "default" : stuck.c_str();
        kills +=
            RunChild(store, RunsPerChild, bench, std::chrono::milliseconds(moment(random)), told)
                ? 1
                : 0;
    }
    // The next start closes what the last kill left.
    RunChild(store, 0, "default", std::chrono::milliseconds(-1), told);

    QString error;
    QSqlDatabase db =
        OpenStore(QStringLiteral("kill-test"), QString::fromStdString(store), 1000, error);
    ASSERT_TRUE(db.isValid()) << error.toStdString();
    auto scalar = [&db](const QString& statement) {
        QSqlQuery query(db);
        EXPECT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
        return query.next() ? query.value(0) : QVariant();
    };
    EXPECT_EQ(scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM runs WHERE verdict = 'RUNNING'")).toInt(),
              0);
    // Nothing twice: one row per phase of a run, numbered without gaps.
    EXPECT_EQ(
        scalar(QStringLiteral("SELECT COUNT(*) FROM (SELECT run_id FROM phases GROUP BY run_id "
                              "HAVING COUNT(*) <> MAX(seq) + 1 OR COUNT(DISTINCT phase) "
                              "<> COUNT(*)) AS twice"))
            .toInt(),
        0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM phases p WHERE NOT EXISTS (SELECT 1 FROM "
                                    "runs r WHERE r.run_id = p.run_id)"))
                  .toInt(),
              0);

    int aborted = 0;
    for (const std::string& id : told.started) {
        QSqlQuery query(db);
        query.prepare(
            QStringLiteral("SELECT r.verdict, (SELECT COUNT(*) FROM phases p WHERE "
                           "p.run_id = r.run_id) FROM runs r WHERE r.run_id = ?"));
        query.addBindValue(QString::fromStdString(id));
        ASSERT_TRUE(query.exec() && query.next()) << "run " << id << " is not in the store";
        const QString verdict = query.value(0).toString();
        const int phases = query.value(1).toInt();
        // Every phase told had been committed; a phase committed just before the kill may not
        // have been told.
        EXPECT_GE(phases, told.phases[id]) << id;
        if (told.ended.count(id) != 0) {
            EXPECT_TRUE(verdict == QLatin1String("PASS") || verdict == QLatin1String("FAIL"))
                << id << " " << verdict.toStdString();
            EXPECT_EQ(phases, told.phases[id]) << id;
        } else {
            EXPECT_TRUE(verdict == QLatin1String("ABORTED") || verdict == QLatin1String("PASS") ||
                        verdict == QLatin1String("FAIL"))
                << id << " " << verdict.toStdString();
        }
        aborted += verdict == QLatin1String("ABORTED") ? 1 : 0;
    }
    EXPECT_GT(aborted, 0);
    // A kill never leaves a final run off its chain, nor a link half written.
    ChainReport chain;
    ASSERT_TRUE(VerifyChain(db, chain, error)) << error.toStdString();
    for (const ChainFinding& finding : chain.Findings) {
        ADD_FAILURE() << finding.Text.toStdString();
    }
    std::printf(
        "kill test: %zu runs started, %d children killed, %d runs ABORTED, %zu ended; child "
        "of %d runs took %lld ms\n",
        told.started.size(), kills, aborted, told.ended.size(), RunsPerChild,
        static_cast<long long>(childTime.count()));
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("kill-test"));
}

}  // namespace
