#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHttpServer>
#include <QObject>
#include <QTimer>
#include <memory>

#include "line/line_settings.h"
#include "line/line_view.h"

class QHttpServerRequest;

// The line's web page and its JSON API (line/README.md), over the central store. Confined to the
// thread that creates it (the program's main thread): the HTTP server, the refresh timer and the
// store's connection all live there, so a viewer's request reads the snapshot the last refresh
// made and never waits for the store.
class LineServer : public QObject {
    Q_OBJECT
  public:
    explicit LineServer(LineSettings settings, QObject* parent = nullptr);
    ~LineServer() override;

    // Opens the store, makes the first snapshot and listens. The port listened on (the one chosen
    // when the setting is 0), or 0 with `error` set.
    quint16 Start(QString& error);

  private:
    void refresh();
    bool authorised(const QHttpServerRequest& request) const;
    QHttpServerResponse page(const QHttpServerRequest& request);
    QHttpServerResponse api(const QHttpServerRequest& request, const QByteArray& body);
    QHttpServerResponse run(const QString& runId, const QHttpServerRequest& request);

    LineSettings settings_;
    QString connection_;
    std::unique_ptr<LineView> view_;
    QHttpServer http_;
    QTimer timer_;
    QElapsedTimer sinceFull_;
    QByteArray chartJs_;
    QString storeError_;  // the last refresh's failure, "" once the store answers again
};
