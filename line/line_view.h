#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>

#include "line/line_settings.h"

// The line at a glance, read from the central store: every station's heartbeat, the shift's yields
// and Pareto (from the record model, so they equal tarnwick-results --central), and the alarms with
// the runs behind them. Lives on one thread with its connection (the server's).
// One run for the page: summary, result log, diagnosis, phases with their evidence. Null when
// there is no such run (`error` empty) or the store cannot be read (`error` set).
QJsonObject RunDetail(const QSqlDatabase& db, const QString& runId, QString& error);

class LineView {
  public:
    LineView(const QSqlDatabase& db, const LineSettings& settings)
        : db_(db), settings_(settings) {}

    // Reads what changed since the last call: the heartbeats every time, the figures when the
    // store has news (or `force`). True when the page's content changed; false with `error` set
    // when the store cannot be read.
    bool Refresh(const QDateTime& nowUtc, bool force, bool& changed, QString& error);

    // The snapshot as the API serves it, and a number that grows with each change.
    QByteArray Snapshot() const { return snapshot_; }
    qint64 Version() const { return version_; }

  private:
    bool stamp(QString& stamp, QString& error);
    bool stations(const QDateTime& nowUtc, const QJsonObject& figures, QJsonArray& out,
                  QString& error);
    bool figures(const QDateTime& nowUtc, QJsonObject& out, QString& error);
    bool runAlarms(const QStringList& stations, const QString& since, QJsonArray& out,
                   QString& error);
    static void silentAlarms(const QJsonArray& stations, QJsonArray& out);

    QSqlDatabase db_;
    LineSettings settings_;
    QString lastStamp_;
    QDateTime lastFigures_;
    QJsonObject figures_;
    QJsonArray runAlarms_;  // read with the figures: they change only with the runs
    QByteArray content_;  // the snapshot without its version, to tell a change
    QByteArray snapshot_;
    qint64 version_ = 0;
};
