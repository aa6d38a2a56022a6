#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QObject>
#include <QThread>
#include <memory>
#include <mutex>

#include "line/line_settings.h"
#include "line/line_view.h"

class QHttpServerRequest;
class LineRefresher;

// What the refresh thread last made of the store, for the viewers' requests.
struct LineSnapshot {
    // Guards the fields below: written by the refresh thread, read by the server's.
    std::mutex mutex;
    QByteArray snapshot;  // /api/line's answer; empty before the first refresh
    QByteArray deflated;  // the same, compressed once for every viewer that takes deflate
    qint64 version = 0;
    QString storeError;  // the last refresh's failure, "" while the store answers
};

// The line's web page and its JSON API (line/README.md), over the central store.
// Threads: the HTTP server and the connection for a run's details live on the thread that creates
// the server (the program's main thread); the snapshot is made on the server's own refresh thread
// with its own connection, so a viewer's request reads the last snapshot and never waits for the
// figures. Construct, Start and destroy on one thread.
class LineServer : public QObject {
    Q_OBJECT
  public:
    explicit LineServer(LineSettings settings, QObject* parent = nullptr);
    ~LineServer() override;

    // Opens the store, makes the first snapshot and listens. The port listened on (the one chosen
    // when the setting is 0), or 0 with `error` set.
    quint16 Start(QString& error);

  private:
    bool authorised(const QHttpServerRequest& request) const;
    QHttpServerResponse page(const QHttpServerRequest& request);
    QHttpServerResponse api(const QHttpServerRequest& request, const QByteArray& body,
                            const QByteArray& deflated = {});
    QHttpServerResponse run(const QString& runId, const QHttpServerRequest& request);

    LineSettings settings_;
    QString connection_;
    std::shared_ptr<LineSnapshot> published_;
    QThread refreshThread_;
    LineRefresher* refresher_ = nullptr;  // lives on refreshThread_, deleted as it ends
    QHttpServer http_;
    QByteArray chartJs_;
};
