#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QSslConfiguration>
#include <QTcpServer>
#include <memory>
#include <optional>

#include "line/request_meter.h"

struct ConnectionCounts;

// The page's front door, handed to QHttpServer with bind(): it holds every client to the limits
// before the HTTP server parses a byte. A connection over its address's cap or the total cap is
// closed as it is accepted; each connection that is kept has a guard that sees its bytes first
// (its readyRead slot is connected before the server's), closes it when a request takes longer
// than the header timeout or the connection idles past the idle timeout, and answers a request
// over a limit itself, with its status, and closes. With a TLS configuration every connection is
// TLS, and reaches the HTTP server only once its handshake is done (which the header timeout
// bounds too).
// Threads: lives, accepts and guards on the thread that made it, as QHttpServer does.
class GuardedListener : public QTcpServer {
    Q_OBJECT
  public:
    // `allowed`: the methods any route serves, answered 405 with Allow otherwise. `headers`: raw
    // header lines ("Name: value\r\n") every refusal carries, as the server's answers do.
    GuardedListener(const LineLimits& limits, QByteArrayList allowed, QByteArray headers,
                    std::optional<QSslConfiguration> tls, QObject* parent = nullptr);
    ~GuardedListener() override;

  protected:
    void incomingConnection(qintptr handle) override;

  private:
    const LineLimits limits_;
    const QByteArrayList allowed_;
    const QByteArray headers_;
    const std::optional<QSslConfiguration> tls_;
    // Shared with the guards, which give their connection back as their socket goes, whenever
    // that is: a socket may outlive the listener by a deferred deletion.
    std::shared_ptr<ConnectionCounts> counts_;
};
