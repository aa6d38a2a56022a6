/*
 * Drives a headless Chromium through chromedriver's HTTP interface. The constructor starts the
 * driver on a free port, waits until it is ready and opens a session; Open, Run and Screenshot
 * then send requests under that session's id. They all go through call, which blocks until the
 * answer's "value" is there or a time limit passes. A failed start is left in error_, so callers
 * check error() before using the browser. The destructor ends the session before the driver.
 */
#include "webdriver.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTimer>
#include <chrono>

#include "central_fixture.h"

namespace {

// Port 0 makes the system pick a free port. The probe closes on return, which releases the port
// for chromedriver.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace

Browser::Browser() {
    const quint16 port = freePort();
    base_ = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // The driver's errors show up in the test's own output, while its chatter is discarded.
    driver_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver_.setStandardOutputFile(QProcess::nullDevice());
    driver_.start(QStringLiteral("chromedriver"), {QStringLiteral("--port=%1").arg(port)});
    if (!driver_.waitForStarted(30000)) {
        error_ = QStringLiteral("cannot start chromedriver (install chromium-driver)");
        return;
    }
    // A started process does not listen yet. Until it does, call returns no object, "ready" reads
    // as false and the poll repeats.
    const bool ready = WaitUntil(
        [&] {
            return call("GET", QStringLiteral("/status"))
                .toObject()
                .value(QStringLiteral("ready"))
                .toBool();
        },
        std::chrono::seconds(60));
    if (!ready) {
        error_ = QStringLiteral("chromedriver did not become ready");
        return;
    }
    // The profile directory belongs to this object, so no state is shared with another browser on
    // the machine. The fixed window size keeps layout and screenshots alike from run to run.
    const QJsonArray args = {QStringLiteral("--headless"),
                             QStringLiteral("--no-sandbox"),
                             QStringLiteral("--disable-gpu"),
                             QStringLiteral("--disable-quic"),
                             QStringLiteral("--no-first-run"),
                             QStringLiteral("--disable-background-networking"),
                             QStringLiteral("--disable-component-update"),
                             QStringLiteral("--disable-sync"),
                             QStringLiteral("--window-size=1600,1400"),
                             QStringLiteral("--user-data-dir=") + profile_.path()};
    const QJsonObject options{{QStringLiteral("binary"), QStringLiteral("/usr/bin/chromium")},
                              {QStringLiteral("args"), args}};
    const QJsonObject capabilities{
        {QStringLiteral("alwaysMatch"),
         QJsonObject{{QStringLiteral("browserName"), QStringLiteral("chrome")},
                     {QStringLiteral("goog:chromeOptions"), options}}}};
    const QJsonValue session =
        call("POST", QStringLiteral("/session"), {{QStringLiteral("capabilities"), capabilities}});
    session_ = session.toObject().value(QStringLiteral("sessionId")).toString();
    // On failure the value describes the error and has no sessionId, so it is put into the message
    // whole.
    if (session_.isEmpty()) {
        error_ = QStringLiteral("no browser session: ") +
                 QString::fromUtf8(QJsonDocument(session.toObject()).toJson());
    }
}

Browser::~Browser() {
    // Goes first, while the driver can still answer.
    if (!session_.isEmpty()) {
        call("DELETE", QStringLiteral("/session/") + session_);  // the browser quits with it
    }
    if (driver_.state() != QProcess::NotRunning) {
        driver_.terminate();
        if (!driver_.waitForFinished(30000)) {
            driver_.kill();
            driver_.waitForFinished(30000);
        }
    }
}

bool Browser::Open(const QString& url) {
    const QJsonValue answer = call("POST", QStringLiteral("/session/%1/url").arg(session_),
                                   {{QStringLiteral("url"), url}});
    // WebDriver answers a successful navigation with null and a failed one with an object holding
    // "error".
    return !answer.isObject() || !answer.toObject().contains(QStringLiteral("error"));
}

// The script is the body of a function, so it has to use "return" to hand back a value. An
// exception in it comes back as an error object.
QJsonValue Browser::Run(const QString& script) {
    return call("POST", QStringLiteral("/session/%1/execute/sync").arg(session_),
                {{QStringLiteral("script"), script}, {QStringLiteral("args"), QJsonArray()}});
}

// The picture travels as base64 text of a PNG.
QByteArray Browser::Screenshot() {
    return QByteArray::fromBase64(
        call("GET", QStringLiteral("/session/%1/screenshot").arg(session_)).toString().toLatin1());
}

QJsonValue Browser::call(const QByteArray& method, const QString& path, const QJsonObject& body) {
    QNetworkRequest request(QUrl(base_ + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = network_.sendCustomRequest(
        request, method, method == "GET" ? QByteArray() : QJsonDocument(body).toJson());
    QEventLoop loop;
    // Bounds the wait at 120 s, so a hung driver cannot hang the test.
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(std::chrono::seconds(120));
    if (!reply->isFinished()) {
        loop.exec();
    }
    // The time ran out: the request is dropped, and the caller gets a value without content unless
    // a complete answer can be read.
    if (!reply->isFinished()) {
        reply->abort();
    }
    const QJsonValue value =
        QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("value"));
    reply->deleteLater();
    return value;
}
