#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "line/line_settings.h"
#include "results/results_query.h"

// One run for the page: summary, result log, diagnosis, phases with their evidence. Null when
// there is no such run (`error` empty) or the store cannot be read (`error` set).
QJsonObject RunDetail(const QSqlDatabase& db, const QString& runId, QString& error);

// The line at a glance, read from the central store: every station's heartbeat, the shift's yields
// and Pareto (from the record model, so they equal tarnwick-results --central), and the alarms with
// the runs behind them. Lives on one thread with its connection (the server's refresh thread).
class LineView {
  public:
    LineView(const QSqlDatabase& db, const LineSettings& settings) : db_(db), settings_(settings) {}

    // Reads what changed since the last call: the heartbeats every time, the figures when the
    // store has news, and all of it again with `full`. True with `changed` set when the page's
    // content changed; false with `error` set when the store cannot be read.
    bool Refresh(const QDateTime& nowUtc, bool full, bool& changed, QString& error);

    // The snapshot as the API serves it, and a number that grows with each change.
    QByteArray Snapshot() const { return snapshot_; }
    qint64 Version() const { return version_; }

  private:
    // What the page shows of one station's runs this shift, read again only when its key moved:
    // the shift, the station's count of runs and when its forwarder last sent one (a run sent
    // again after it changed moves that, not the count).
    struct StationPart {
        QString key;
        QJsonObject pareto;
        QJsonObject latest;                  // its latest run, with the profile version
        std::vector<RunSummary> tested;      // its newest fixture-streak tested runs, newest first
        bool streak = false;                 // all of them failed
        QSet<QString> lines;                 // the suspect lines every one of them named
        QSet<QString> phases;                // the phases every one of them failed
        std::optional<YieldFigures> recent;  // over its latest recent-runs runs
        QString recentSince;                 // when the oldest of those runs started
        QJsonArray recentFails;
    };

    // The line over the time of a station's latest runs, for its low-yield alarm.
    struct LineWindow {
        YieldFigures line;
        int othersTested = 0;  // tested runs of the other stations in that time
    };

    bool stamp(QString& stamp, QString& error);
    bool figures(const QDateTime& nowUtc, QJsonObject& out, QString& error);
    bool stationParts(const std::vector<QString>& names, const QString& since,
                      std::map<QString, StationPart>& parts, QString& error);
    bool lowYieldCandidate(const StationPart& part) const;
    QJsonArray runAlarms(const std::map<QString, LineWindow>& windows) const;
    bool stations(const QDateTime& nowUtc, QJsonArray& out, QString& error);
    static void silentAlarms(const QJsonArray& stations, QJsonArray& out);

    QSqlDatabase db_;
    LineSettings settings_;
    QString lastStamp_;
    QString lastHour_;
    QJsonObject figures_;
    QJsonArray runAlarms_;  // read with the figures: they change only with the runs
    std::map<QString, StationPart> parts_;
    std::map<QString, QJsonObject> hours_;  // past hours of the shift, by hour
    // Each station's last heartbeat text and when this server saw it change.
    std::map<QString, std::pair<QString, QDateTime>> heartbeats_;
    QByteArray content_;  // the snapshot without its version, to tell a change
    QByteArray snapshot_;
    qint64 version_ = 0;
};
