#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <functional>

#include "central/central_settings.h"
#include "results/results_query.h"

// The throwaway PostgreSQL server that the CTest fixture started (pg_server.sh setup); tests stop,
// kill and start it again through the same script. `state` names the fixture's server.
class PgServer {
  public:
    explicit PgServer(const QString& state = QStringLiteral(TARNWICK_PG_STATE));
    // Empty when the fixture's server is known.
    QString error() const { return error_; }
    int port() const { return port_; }
    QString password() const { return password_; }

    bool Start();
    bool Stop();
    bool Kill();
    // Frozen (SIGSTOP) and let run again: see pg_server.sh.
    bool Pause();
    bool Resume();
    // Listening also on `address`, with password logins from `network`; restarts the server.
    bool Listen(const QString& address, const QString& network);

    // A fresh, empty database `name` (dropped first when it exists).
    bool CreateDatabase(const QString& name, QString& error);
    CentralSettings Settings(const QString& database) const;

  private:
    bool script(const QString& command);

    QString state_;
    int port_ = 0;
    QString password_;
    QString error_;
};

// Waits, with the event loop running, until `done` holds or `bound` passed.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::seconds bound = std::chrono::seconds(120));

// Everything the record model answers about the store under `filter` (yield of the line and of
// each station, Pareto, the runs), as text to compare. Without a time filter the yield and Pareto
// come from the kept figures; with one they are counted from the runs.
QString RecordFigures(QSqlDatabase db, const RunFilter& filter = {});

// A filter that holds every run but makes the record model count the figures from the runs.
RunFilter CountedFromTheRuns();

// A fresh database on the running server, migrated, per test; and a temporary folder.
class CentralTest : public ::testing::Test {
  protected:
    explicit CentralTest(const QString& serverState = QStringLiteral(TARNWICK_PG_STATE))
        : server_(serverState) {}
    void SetUp() override;
    void TearDown() override;

    // The test's database, open under `centralName()`.
    QSqlDatabase central() const;
    QString centralName() const { return connection_; }
    int CentralRunCount();

    PgServer server_;
    QString database_;
    QString connection_;
    QTemporaryDir dir_;
};
