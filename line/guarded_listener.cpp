#include "line/guarded_listener.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QHash>
#include <QHostAddress>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <utility>

// The open connections, by client address and in all; touched only on the listener's thread.
struct ConnectionCounts {
    QHash<QString, int> perAddress;
    int total = 0;
};

namespace {

// An IPv4 client on a dual-stack socket is the same client as on an IPv4 one.
QString addressKey(const QHostAddress& address) {
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip).toString() : address.toString();
}

QByteArray reason(int status) {
    switch (status) {
        case 405:
            return QByteArrayLiteral("Method Not Allowed");
        case 411:
            return QByteArrayLiteral("Length Required");
        case 413:
            return QByteArrayLiteral("Content Too Large");
        case 414:
            return QByteArrayLiteral("URI Too Long");
        case 431:
            return QByteArrayLiteral("Request Header Fields Too Large");
        default:
            return QByteArrayLiteral("Bad Request");
    }
}

// One connection's guard, a child of its socket: it goes with the socket, and gives the
// connection back to the counts as it goes.
class ConnectionGuard : public QObject {
  public:
    ConnectionGuard(QTcpSocket* socket, const LineLimits& limits, QByteArrayList allowed,
                    QByteArray headers, std::shared_ptr<ConnectionCounts> counts, QString address)
        : QObject(socket),
          socket_(socket),
          limits_(limits),
          meter_(limits, std::move(allowed)),
          headers_(std::move(headers)),
          counts_(std::move(counts)),
          address_(std::move(address)) {
        ++counts_->total;
        ++counts_->perAddress[address_];
        for (QTimer* timer : {&header_, &idle_}) {
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, this, &ConnectionGuard::close);
        }
        connect(socket_, &QIODevice::readyRead, this, &ConnectionGuard::readyRead);
        connect(socket_, &QIODevice::bytesWritten, this, [this] {
            if (!refused_ && !meter_.InRequest()) {
                idle_.start(limits_.idleTimeoutMs);
            }
        });
        connect(socket_, &QAbstractSocket::disconnected, socket_, &QObject::deleteLater);
        // The first request, and the TLS handshake before it, must come within the header
        // timeout: a connection that sends nothing is an unfinished request.
        header_.start(limits_.headerTimeoutMs);
    }

    ~ConnectionGuard() override {
        --counts_->total;
        const auto it = counts_->perAddress.find(address_);
        if (it != counts_->perAddress.end() && --it.value() <= 0) {
            counts_->perAddress.erase(it);
        }
    }

  private:
    // Runs before the HTTP server's slot and sees the same bytes, which that slot then reads.
    void readyRead() {
        const QByteArray fresh = socket_->peek(socket_->bytesAvailable());
        const int status = meter_.Feed(fresh.constData(), fresh.size());
        if (status != 0) {
            refuse(status);
            return;
        }
        if (meter_.InRequest()) {
            idle_.stop();
            // Started at the request's first byte and never again for it: a request sent a
            // byte at a time is still bounded.
            if (!header_.isActive()) {
                header_.start(limits_.headerTimeoutMs);
            }
        } else {
            header_.stop();
            idle_.start(limits_.idleTimeoutMs);
        }
    }

    void refuse(int status) {
        refused_ = true;
        idle_.stop();
        // The HTTP server never parses what was refused: its slot comes after this one.
        QObject::disconnect(socket_, &QIODevice::readyRead, nullptr, nullptr);
        const QByteArray body = QByteArrayLiteral("{\"error\":\"") + reason(status).toLower() +
                                QByteArrayLiteral("\"}");
        QByteArray answer = QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(status) + ' ' +
                            reason(status) + QByteArrayLiteral("\r\n");
        if (status == 405) {
            answer += QByteArrayLiteral("Allow: ") + meter_.AllowedMethods().join(", ") +
                      QByteArrayLiteral("\r\n");
        }
        answer +=
            headers_ + QByteArrayLiteral("Content-Type: application/json\r\nConnection: close\r\n");
        // The answer to HEAD has no body; the closing connection ends it.
        if (meter_.Method() == "HEAD") {
            answer += QByteArrayLiteral("\r\n");
        } else {
            answer += QByteArrayLiteral("Content-Length: ") + QByteArray::number(body.size()) +
                      QByteArrayLiteral("\r\n\r\n") + body;
        }
        socket_->write(answer);
        // Closing with the rest of the request unread would reset the connection, and the client
        // could lose the answer with it: the answer is sent, the sending side shut, and what the
        // client still sends is read and dropped until it closes, within the header timeout.
        socket_->readAll();
        connect(socket_, &QIODevice::readyRead, this, [this] { socket_->readAll(); });
        if (auto* ssl = qobject_cast<QSslSocket*>(socket_)) {
            connect(ssl, &QSslSocket::encryptedBytesWritten, this, &ConnectionGuard::shutWhenSent);
        } else {
            connect(socket_, &QIODevice::bytesWritten, this, &ConnectionGuard::shutWhenSent);
        }
        shutWhenSent();
        header_.start(limits_.headerTimeoutMs);
    }

    void shutWhenSent() {
        auto* ssl = qobject_cast<QSslSocket*>(socket_);
        if (!shut_ && socket_->bytesToWrite() == 0 && (!ssl || ssl->encryptedBytesToWrite() == 0)) {
            shut_ = true;
            ::shutdown(int(socket_->socketDescriptor()), SHUT_WR);
        }
    }

    void close() {
        socket_->abort();
        socket_->deleteLater();
    }

    QTcpSocket* const socket_;
    const LineLimits limits_;
    RequestMeter meter_;
    const QByteArray headers_;
    const std::shared_ptr<ConnectionCounts> counts_;
    const QString address_;
    QTimer header_{this};
    QTimer idle_{this};
    bool refused_ = false;
    bool shut_ = false;
};

}  // namespace

GuardedListener::GuardedListener(const LineLimits& limits, QByteArrayList allowed,
                                 QByteArray headers, std::optional<QSslConfiguration> tls,
                                 QObject* parent)
    : QTcpServer(parent),
      limits_(limits),
      allowed_(std::move(allowed)),
      headers_(std::move(headers)),
      tls_(std::move(tls)),
      counts_(std::make_shared<ConnectionCounts>()) {}

GuardedListener::~GuardedListener() = default;

void GuardedListener::incomingConnection(qintptr handle) {
    QTcpSocket* socket = tls_ ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        ::close(int(handle));
        return;
    }
    const QString address = addressKey(socket->peerAddress());
    // Refused as accepted, before any timer or buffer is spent on it: a client at its cap
    // cannot take the descriptors the other viewers need.
    if (counts_->total >= limits_.connections ||
        counts_->perAddress.value(address) >= limits_.connectionsPerAddress) {
        socket->abort();
        delete socket;
        return;
    }
    new ConnectionGuard(socket, limits_, allowed_, headers_, counts_, address);
    if (!tls_) {
        addPendingConnection(socket);
        return;
    }
    auto* ssl = static_cast<QSslSocket*>(socket);
    ssl->setSslConfiguration(*tls_);
    connect(ssl, &QSslSocket::encrypted, this, [this, ssl] { addPendingConnection(ssl); });
    ssl->startServerEncryption();
}
