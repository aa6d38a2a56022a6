// The page's front door: each client held to the limits by raw clients that break them, in front
// of a QHttpServer with one GET route, as the line's server is.
#include <gtest/gtest.h>

#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

#include "line/guarded_listener.h"

namespace {

// Every wait is bounded by this, and ends as soon as its condition holds.
constexpr int kBoundMs = 20000;

// The server under test: the listener in front of a QHttpServer serving GET / only.
class Front {
  public:
    explicit Front(const LineLimits& limits, std::optional<QSslConfiguration> tls = {}) {
        http_.route(QStringLiteral("/"), QHttpServerRequest::Method::Get,
                    [] { return QHttpServerResponse(QByteArrayLiteral("text/plain"), "hello"); });
        auto* listener = new GuardedListener(
            limits, {QByteArrayLiteral("GET")},
            QByteArrayLiteral("X-Content-Type-Options: nosniff\r\n"), std::move(tls), &http_);
        if (listener->listen(QHostAddress::LocalHost, 0)) {
            port_ = listener->serverPort();
            http_.bind(listener);
        }
    }
    quint16 port() const { return port_; }

  private:
    QHttpServer http_;
    quint16 port_ = 0;
};

struct Reply {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// A client that writes what it is told, byte for byte, from a chosen source address; over TLS
// when given the certificate to trust.
class RawClient {
  public:
    explicit RawClient(quint16 port, const QString& from = QStringLiteral("127.0.0.1"),
                       const QSslCertificate& trusted = QSslCertificate())
        : socket_(trusted.isNull() ? new QTcpSocket : new QSslSocket) {
        socket_->bind(QHostAddress(from));
        if (auto* ssl = qobject_cast<QSslSocket*>(socket_.get())) {
            QSslConfiguration config = ssl->sslConfiguration();
            config.setCaCertificates({trusted});
            ssl->setSslConfiguration(config);
            ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
            connected_ = QTest::qWaitFor([&] { return ssl->isEncrypted(); }, kBoundMs);
        } else {
            socket_->connectToHost(QHostAddress::LocalHost, port);
            connected_ = QTest::qWaitFor(
                [&] { return socket_->state() == QTcpSocket::ConnectedState; }, kBoundMs);
        }
    }

    bool connected() const { return connected_; }
    void Send(const QByteArray& bytes) {
        if (Open()) {
            socket_->write(bytes);
        }
    }

    // The next answer, whole by its Content-Length; status 0 when the connection ended first.
    Reply Answer() {
        Reply reply;
        (void)QTest::qWaitFor(
            [&] {
                buffer_ += socket_->readAll();
                const qsizetype end = buffer_.indexOf("\r\n\r\n");
                if (end >= 0) {
                    const QByteArray head = buffer_.left(end);
                    qsizetype length = 0;
                    for (const QByteArray& line : head.split('\n')) {
                        if (line.toLower().startsWith("content-length:")) {
                            length = line.mid(15).trimmed().toLongLong();
                        }
                    }
                    if (buffer_.size() >= end + 4 + length) {
                        reply.status = head.mid(9, 3).toInt();
                        reply.head = head;
                        reply.body = buffer_.mid(end + 4, length);
                        buffer_.remove(0, end + 4 + length);
                        return true;
                    }
                }
                return socket_->state() == QTcpSocket::UnconnectedState;
            },
            kBoundMs);
        return reply;
    }

    // True once the server has closed the connection (it reads as ended here).
    bool WaitClosed() {
        return QTest::qWaitFor(
            [&] {
                buffer_ += socket_->readAll();
                return socket_->state() == QTcpSocket::UnconnectedState;
            },
            kBoundMs);
    }
    bool Open() const { return socket_->state() == QTcpSocket::ConnectedState; }
    // What came after the answers read so far.
    const QByteArray& Rest() const { return buffer_; }

  private:
    std::unique_ptr<QTcpSocket> socket_;
    QByteArray buffer_;
    bool connected_ = false;
};

const QByteArray kGet = QByteArrayLiteral("GET / HTTP/1.1\r\nHost: line\r\n\r\n");

// A GET whose head holds Host and `count` more header lines, each `size` bytes of value.
QByteArray headerLines(int count, int size) {
    QByteArray head = QByteArrayLiteral("GET / HTTP/1.1\r\nHost: line\r\n");
    for (int i = 0; i < count; ++i) {
        head += "X-" + QByteArray::number(i % 10) + ": " + QByteArray(size, 'a') + "\r\n";
    }
    return head;
}

TEST(LineLimitsTest, RequestsOverALimitAreRefusedWithTheirStatusAndClosed) {
    const LineLimits limits;  // the defaults, as the server starts with them
    // "X-0: " and the value make a header line of 5 + size bytes.
    const struct {
        const char* name;
        QByteArray request;
        int status;
        const char* header;  // a header line the answer must carry, "" for none
    } cases[] = {
        {"a 1 MiB header line", headerLines(1, 1024 * 1024) + "\r\n", 431, ""},
        {"a header line one byte too long", headerLines(1, limits.maxHeaderLine - 4) + "\r\n", 431,
         ""},
        {"one header line too many", headerLines(limits.maxHeaders, 10) + "\r\n", 431, ""},
        {"a head over its total size", headerLines(8, 9000) + "\r\n", 431, ""},
        {"a request line too long",
         "GET /" + QByteArray(limits.maxHeaderLine, 'a') + " HTTP/1.1\r\n\r\n", 414, ""},
        {"a body over its size, refused before it comes",
         "GET / HTTP/1.1\r\nHost: line\r\nContent-Length: 1048576\r\n\r\n", 413, ""},
        {"a body of unstated length",
         "GET / HTTP/1.1\r\nHost: line\r\nTransfer-Encoding: chunked\r\n\r\n", 411, ""},
        {"two lengths that differ",
         "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400, ""},
        {"POST", "POST / HTTP/1.1\r\nHost: line\r\nContent-Length: 2\r\n\r\n{}", 405, "Allow: GET"},
        {"DELETE", "DELETE / HTTP/1.1\r\nHost: line\r\n\r\n", 405, "Allow: GET"},
        {"PUT", "PUT / HTTP/1.1\r\nHost: line\r\n\r\n", 405, "Allow: GET"},
        {"HEAD, which would need the answer without its body", "HEAD / HTTP/1.1\r\n\r\n", 405,
         "Allow: GET"},
        {"a method no server knows", "BREW / HTTP/1.1\r\n\r\n", 405, "Allow: GET"},
    };
    Front front(limits);
    ASSERT_NE(front.port(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(front.port());
        ASSERT_TRUE(client.connected());
        client.Send(c.request);
        const Reply reply = client.Answer();
        EXPECT_EQ(reply.status, c.status) << reply.head.toStdString();
        EXPECT_TRUE(reply.head.contains("Connection: close"));
        EXPECT_TRUE(reply.head.contains("X-Content-Type-Options: nosniff"));
        EXPECT_TRUE(reply.head.contains(c.header)) << reply.head.toStdString();
        EXPECT_TRUE(client.WaitClosed());
        EXPECT_TRUE(client.Rest().isEmpty()) << client.Rest().left(80).toStdString();
    }
}

TEST(LineLimitsTest, RequestsAtTheLimitsAreServedOnOneKeptConnection) {
    const LineLimits limits;
    Front front(limits);
    ASSERT_NE(front.port(), 0);
    RawClient client(front.port());
    ASSERT_TRUE(client.connected());
    const QByteArray atLimits[] = {
        kGet,
        // Host and the rest make the allowed count; the request line is no header.
        headerLines(limits.maxHeaders - 1, 10) + "\r\n",
        headerLines(1, limits.maxHeaderLine - 5) + "\r\n",
        "GET / HTTP/1.1\r\nHost: line\r\nContent-Length: " + QByteArray::number(limits.maxBody) +
            "\r\n\r\n" + QByteArray(int(limits.maxBody), 'b'),
        // Two at once: the body's end is where the next request begins.
        "GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc" + kGet,
    };
    int expected = 0;
    for (const QByteArray& request : atLimits) {
        client.Send(request);
        expected += int(request.count("GET /"));
    }
    for (int i = 0; i < expected; ++i) {
        const Reply reply = client.Answer();
        EXPECT_EQ(reply.status, 200) << "answer " << i << ": " << reply.head.toStdString();
        EXPECT_EQ(reply.body, "hello");
    }
    EXPECT_TRUE(client.Open());
}

TEST(LineLimitsTest, UnfinishedRequestsAndIdleConnectionsAreClosedByTheirTimeouts) {
    // Each timeout alone on its own server, so the other never races it.
    LineLimits quickHead;
    quickHead.headerTimeoutMs = 200;
    Front headFront(quickHead);
    LineLimits quickIdle;
    quickIdle.idleTimeoutMs = 200;
    Front idleFront(quickIdle);
    ASSERT_NE(headFront.port(), 0);
    ASSERT_NE(idleFront.port(), 0);

    RawClient silent(headFront.port());  // opens and never sends
    RawClient unfinished(headFront.port());
    unfinished.Send("GET / HTTP/1.1\r\nHost: line\r\n");
    // A byte every 50 ms never completes the head: each byte must not buy more time.
    RawClient dripping(headFront.port());
    dripping.Send("GET / HTTP/1.1\r\nX-Slow: ");
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] { dripping.Send("X"); });
    drip.start(50);
    RawClient idle(idleFront.port());
    idle.Send(kGet);
    EXPECT_EQ(idle.Answer().status, 200);

    for (RawClient* client : {&silent, &unfinished, &dripping, &idle}) {
        ASSERT_TRUE(client->connected());
        EXPECT_TRUE(client->WaitClosed());
    }
    EXPECT_EQ(unfinished.Answer().status, 0);  // closed without an answer
}

TEST(LineLimitsTest, AClientAtItsCapDoesNotStopAnotherViewer) {
    LineLimits limits;
    limits.connectionsPerAddress = 3;
    limits.connections = 5;
    Front front(limits);
    ASSERT_NE(front.port(), 0);

    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 50; ++i) {
        flood.push_back(std::make_unique<RawClient>(front.port()));
    }
    // The three the address may hold are served; every one after is closed unanswered.
    int served = 0;
    for (auto& c : flood) {
        c->Send(kGet);
        if (c->Answer().status == 200) {
            ++served;
            EXPECT_TRUE(c->Open());
        } else {
            EXPECT_FALSE(c->Open());
        }
    }
    EXPECT_EQ(served, 3);

    RawClient viewer(front.port(), QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(viewer.connected());
    viewer.Send(kGet);
    EXPECT_EQ(viewer.Answer().status, 200);

    // The total cap holds across addresses.
    RawClient second(front.port(), QStringLiteral("127.0.0.2"));
    second.Send(kGet);
    EXPECT_EQ(second.Answer().status, 200);
    RawClient third(front.port(), QStringLiteral("127.0.0.3"));
    third.Send(kGet);
    EXPECT_EQ(third.Answer().status, 0);

    // A connection that closes is given back: the flooding address is served again.
    flood.clear();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            RawClient again(front.port());
            again.Send(kGet);
            return again.Answer().status == 200;
        },
        kBoundMs));
}

// A certificate for 127.0.0.1 made for the test, and the configuration that serves it.
class TestCertificate {
  public:
    TestCertificate() {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), dir_.filePath(QStringLiteral("key.pem")),
                       QStringLiteral("-out"), dir_.filePath(QStringLiteral("cert.pem")),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1")});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
            return;
        }
        QFile certFile(dir_.filePath(QStringLiteral("cert.pem")));
        QFile keyFile(dir_.filePath(QStringLiteral("key.pem")));
        if (certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly)) {
            certificate = QSslCertificate(&certFile, QSsl::Pem);
            config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(certificate);
            config.setPrivateKey(QSslKey(&keyFile, QSsl::Ec, QSsl::Pem));
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
        }
    }

    QSslCertificate certificate;
    QSslConfiguration config;

  private:
    QTemporaryDir dir_;
};

TEST(LineLimitsTest, WithACertificateLoopbackIsServedOverTlsAndHeldToTheLimits) {
    const TestCertificate tls;
    ASSERT_FALSE(tls.certificate.isNull());
    Front front(LineLimits{}, tls.config);
    LineLimits quickHead;
    quickHead.headerTimeoutMs = 200;
    Front quickFront(quickHead, tls.config);
    ASSERT_NE(front.port(), 0);
    ASSERT_NE(quickFront.port(), 0);

    RawClient viewer(front.port(), QStringLiteral("127.0.0.1"), tls.certificate);
    ASSERT_TRUE(viewer.connected());  // the certificate checked against 127.0.0.1
    viewer.Send(kGet);
    const Reply page = viewer.Answer();
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "hello");
    viewer.Send("POST / HTTP/1.1\r\n\r\n");
    const Reply post = viewer.Answer();
    EXPECT_EQ(post.status, 405);
    EXPECT_TRUE(post.head.contains("Allow: GET"));

    // Plain HTTP gets no page, and a client that never begins its handshake is closed.
    RawClient plain(front.port());
    plain.Send(kGet);
    EXPECT_EQ(plain.Answer().status, 0);
    RawClient silent(quickFront.port());
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(silent.WaitClosed());
}

}  // namespace
