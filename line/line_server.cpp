/*
 * Serves the line's page and its JSON from the central store, over HTTP or TLS. A refresher on a
 * thread of its own reads the store on a timer and publishes a finished snapshot behind a mutex;
 * request handlers copy that snapshot, so more viewers do not mean more reading of the line's
 * figures. Only the detail of a single run is queried per request, through a second connection
 * that Start opens. Start checks the store, sets up routes and TLS, listens, and starts the
 * refresh thread last; a step that fails returns 0 with an error text. Destruction ends that
 * thread before it closes the server's own connection.
 */
#include "line/line_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTextStream>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>
#include <optional>
#include <utility>

#include "line/guarded_listener.h"
#include "results/schema.h"

namespace {

using Status = QHttpServerResponder::StatusCode;

// Written by page() once a token in the query has matched, and read back by authorised(); both
// sides build on this one name.
const QByteArray kCookie = QByteArrayLiteral("tarnwick_line");

// Every answer carries these, the ones the listener refuses a request with too. The policy: no
// inline script or style, nothing from elsewhere; every script is a file this server sends.
const std::pair<QByteArray, QByteArray> kSecurityHeaders[] = {
    {QByteArrayLiteral("Content-Security-Policy"),
     QByteArrayLiteral("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' "
                       "data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                       "frame-ancestors 'none'")},
    {QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff")},
    {QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer")},
    {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")},
};

// The name is relative to the built-in web folder: "line.js" opens ":/line/web/line.js". One that
// cannot be opened gives empty bytes.
QByteArray resource(const QString& name) {
    QFile file(QStringLiteral(":/line/web/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QHttpServerResponse jsonError(const QString& message, Status status) {
    return QHttpServerResponse(QJsonObject{{QStringLiteral("error"), message}}, status);
}

// Both hashes are 64 hex characters; the comparison takes the same time wherever they differ.
bool sameHash(const QString& a, const QString& b) {
    // Leaving early here tells only that the lengths differ, not where the texts do.
    if (a.size() != b.size()) {
        return false;
    }
    // Differences are gathered with OR, which cannot clear a bit once set, so the loop runs to the
    // end whatever it meets: 'a' against 'b' leaves 3 (0x61 ^ 0x62), and later equal characters
    // keep it at 3.
    ushort diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        diff |= a[i].unicode() ^ b[i].unicode();
    }
    return diff == 0;
}

// The page only reads: a login that could write the record (its owner, a superuser, a
// station) is refused, so a fault in the server cannot change what it shows.
bool readOnly(const QSqlDatabase& db, QString& error) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // One row comes back per table the login may change; has_table_privilege is true when it holds
    // any one of the listed rights, by grant, by role or as a superuser. session_user is the role
    // that logged in, which SET ROLE does not alter. Both ordinary ('r') and partitioned ('p')
    // tables count, in the schema the connection works in. A table that does not exist gives no
    // row, so this relies on CheckSchema having passed first.
    if (!query.exec(QStringLiteral(
            "SELECT session_user, c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = "
            "c.relnamespace WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') AND "
            "c.relname IN ('runs', 'phases', 'suspect_lines', 'audit', 'station_heartbeat') AND "
            "has_table_privilege(session_user, c.oid, 'INSERT, UPDATE, DELETE, TRUNCATE') "
            "ORDER BY c.relname"))) {
        // Rights that cannot be read count as a refusal, not as a pass.
        error = QStringLiteral("cannot check the login's rights: ") +
                query.lastError().text().simplified();
        return false;
    }
    QString login;
    QStringList writable;
    while (query.next()) {
        login = query.value(0).toString();
        writable << query.value(1).toString();
    }
    if (writable.isEmpty()) {
        return true;
    }
    // Both values go into one arg() call, so a "%2" inside a login's name is not taken for the
    // second placeholder.
    error = QStringLiteral(
                "the login %1 can write the central store (%2); the line's page reads with a "
                "login of its own that has only the readers' role: set line/user to it and run "
                "tarnwick-central migrate, which grants it that role")
                .arg(login, writable.join(QStringLiteral(", ")));
    return false;
}

}  // namespace

// The refresh thread's work: its connection, the view and the timer, confined to that thread.
class LineRefresher : public QObject {
    Q_OBJECT
  public:
    // Runs on the thread that calls Start, before the move to the refresh thread, so it opens no
    // connection: a Qt SQL connection belongs to the thread that opened it. The timer is made a
    // child so that moveToThread takes it along. The UUID keeps connection names apart when one
    // process holds several servers.
    LineRefresher(const LineSettings& settings, std::shared_ptr<LineSnapshot> published)
        : settings_(settings),
          published_(std::move(published)),
          connection_(QStringLiteral("tarnwick-line-refresh-") +
                      QUuid::createUuid().toString(QUuid::WithoutBraces)),
          timer_(this) {
        connect(&timer_, &QTimer::timeout, this, &LineRefresher::Refresh);
    }

    // Runs on the refresh thread, through deleteLater, where the connection was opened. The view
    // works on that connection and has to go before it is closed and its name removed.
    ~LineRefresher() override {
        timer_.stop();
        view_.reset();
        if (QSqlDatabase::contains(connection_)) {
            QSqlDatabase::database(connection_, false).close();
            QSqlDatabase::removeDatabase(connection_);
        }
    }

    // Must run on the refresh thread, since a timer can only be started there. The first refresh
    // comes at once, without waiting out an interval; ticks follow refreshMs after it ends.
    void Begin() {
        sinceFull_.start();
        Refresh();
        timer_.start(settings_.refreshMs);
    }

    // One tick: connect if there is no view, bring the view up to date, then publish. On a failure
    // the last good snapshot stays published and only the error text is set, so viewers keep the
    // old figures, marked by the header that api() adds.
    void Refresh() {
        QString error;
        if (!view_) {
            if (!QSqlDatabase::contains(connection_) ||
                !QSqlDatabase::database(connection_, false).isOpen()) {
                // A closed connection still occupies its name, so it is removed before the name is
                // opened again. By now the handles of the tick that closed it have gone out of
                // scope, as removeDatabase needs.
                if (QSqlDatabase::contains(connection_)) {
                    QSqlDatabase::removeDatabase(connection_);
                }
                if (!OpenCentralDatabase(settings_.central, connection_, error)) {
                    failed(error);
                    return;
                }
            }
            view_ =
                std::make_unique<LineView>(QSqlDatabase::database(connection_, false), settings_);
        }
        // The figures are read again when the store has news; at least every half minute too,
        // for a run sent again after it changed.
        const bool full = sinceFull_.elapsed() > 30000;
        bool changed = false;
        if (!view_->Refresh(QDateTime::currentDateTimeUtc(), full, changed, error)) {
            // A connection the server dropped is opened afresh at the next tick.
            QSqlDatabase db = QSqlDatabase::database(connection_, false);
            QSqlQuery probe(db);
            // Tells a lost connection from a failed query. If the probe succeeds, the view and its
            // connection stay and the next tick tries again with them.
            if (!probe.exec(QStringLiteral("SELECT 1"))) {
                // Closed but not removed here, because db and probe still refer to the connection;
                // the missing view sends the next tick through the opening branch.
                view_.reset();
                db.close();
            }
            failed(error);
            return;
        }
        // Restarted only after a full read has succeeded: if one fails, the elapsed time stays
        // above 30000 ms and the next tick asks for a full read again.
        if (full) {
            sinceFull_.start();
        }
        // Taken only after the store has been read, so a slow query does not hold up the request
        // handlers. Snapshot, deflated form and version change under one lock, and a reader sees
        // them as a set.
        std::lock_guard lock(published_->mutex);
        published_->storeError.clear();
        if (changed) {
            published_->snapshot = view_->Snapshot();
            // HTTP's "deflate" is the zlib stream: qCompress's, after its 4-byte length.
            published_->deflated = qCompress(published_->snapshot).mid(4);
            // Counted here, not by the view, so it keeps growing when the view is made afresh.
            ++published_->version;
        }
    }

  private:
    // Logs only when the text changes: a store that is down for 100 ticks with the same message
    // gives one line. A successful refresh clears the text, so the same fault is logged again if
    // it returns.
    void failed(const QString& error) {
        std::lock_guard lock(published_->mutex);
        if (error != published_->storeError) {
            QTextStream(stderr) << "tarnwick-line: central store: " << error << '\n';
        }
        published_->storeError = error;
    }

    const LineSettings settings_;
    const std::shared_ptr<LineSnapshot> published_;
    QString connection_;
    // Null until the connection first opens and again after it is lost; Refresh takes null as the
    // order to connect.
    std::unique_ptr<LineView> view_;
    QTimer timer_;
    QElapsedTimer sinceFull_;
};

LineServer::LineServer(LineSettings settings, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      connection_(QStringLiteral("tarnwick-line-") +
                  QUuid::createUuid().toString(QUuid::WithoutBraces)),
      published_(std::make_shared<LineSnapshot>()) {
    refreshThread_.setObjectName(QStringLiteral("line refresh"));
}

LineServer::~LineServer() {
    // The refresh thread ends first: its refresh in progress finishes (libpq's connect timeout
    // bounds one against a vanished server), then the refresher is deleted there.
    refreshThread_.quit();
    // Returns at once if Start failed before the thread was started.
    refreshThread_.wait();
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
}

// Returns the port actually bound, which differs from the setting when that is 0 and the system
// picks one; 0 as a result means failure, with the reason in error. The connection opened here
// stays with this thread and serves run().
quint16 LineServer::Start(QString& error) {
    if (!OpenCentralDatabase(settings_.central, connection_, error)) {
        return 0;
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!CheckSchema(db, error)) {
        error = QStringLiteral("central store: ") + error;
        return 0;
    }
    if (!readOnly(db, error)) {
        return 0;
    }
    // The chart library is optional: without it chartJs_ stays empty, /chart.js answers 404 and
    // startup goes on.
    QFile chart(settings_.chartJs);
    if (chart.open(QIODevice::ReadOnly)) {
        chartJs_ = chart.readAll();
    } else {
        QTextStream(stderr) << "tarnwick-line: no chart library at " << settings_.chartJs
                            << " (install libjs-chart.js): the page shows tables only\n";
    }

    const auto get = QHttpServerRequest::Method::Get;
    http_.route(QStringLiteral("/"), get,
                [this](const QHttpServerRequest& request) { return page(request); });
    const std::pair<const char*, const char*> files[] = {{"/line.js", "text/javascript"},
                                                         {"/line.css", "text/css"}};
    for (const auto& [path, type] : files) {
        // Read once at startup and copied into the handler; path + 1 drops the slash, so
        // "/line.js" loads "line.js".
        const QByteArray body = resource(QString::fromLatin1(path + 1));
        const QByteArray mime = QByteArray(type) + "; charset=utf-8";
        http_.route(
            QString::fromLatin1(path), get, [this, body, mime](const QHttpServerRequest& request) {
                if (!authorised(request)) {
                    return jsonError(QStringLiteral("access token required"), Status::Unauthorized);
                }
                return QHttpServerResponse(mime, body);
            });
    }
    http_.route(QStringLiteral("/chart.js"), get, [this](const QHttpServerRequest& request) {
        if (!authorised(request)) {
            return jsonError(QStringLiteral("access token required"), Status::Unauthorized);
        }
        if (chartJs_.isEmpty()) {
            return QHttpServerResponse(Status::NotFound);
        }
        return QHttpServerResponse(QByteArrayLiteral("text/javascript; charset=utf-8"), chartJs_);
    });
    // A small answer that lets a client see whether the snapshot has changed before it asks for
    // the whole of it. The token is checked in api().
    http_.route(QStringLiteral("/api/version"), get, [this](const QHttpServerRequest& request) {
        qint64 version = 0;
        {
            std::lock_guard lock(published_->mutex);
            version = published_->version;
        }
        return api(request, QJsonDocument(QJsonObject{{QStringLiteral("version"), version}})
                                .toJson(QJsonDocument::Compact));
    });
    http_.route(QStringLiteral("/api/line"), get, [this](const QHttpServerRequest& request) {
        QByteArray snapshot;
        QByteArray deflated;
        {
            // Both forms are copied under one lock, so the deflated bytes match the plain ones.
            // The copies share their data, which keeps the lock short.
            std::lock_guard lock(published_->mutex);
            snapshot = published_->snapshot;
            deflated = published_->deflated;
        }
        if (snapshot.isEmpty()) {
            snapshot = QByteArrayLiteral("{\"version\":0}");  // the first refresh is under way
        }
        return api(request, snapshot, deflated);
    });
    http_.route(QStringLiteral("/api/run/<arg>"), get,
                [this](const QString& runId, const QHttpServerRequest& request) {
                    return run(runId, request);
                });
    http_.afterRequest([](QHttpServerResponse&& response) {
        for (const auto& [name, value] : kSecurityHeaders) {
            response.setHeader(name, value);
        }
        return std::move(response);
    });

    std::optional<QSslConfiguration> tls;
    if (settings_.Tls()) {
        QFile certFile(settings_.tlsCertificate);
        QFile keyFile(settings_.tlsKey);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            error = QStringLiteral(
                "cannot read the TLS certificate or key (line/tls_certificate, "
                "line/tls_key)");
            return 0;
        }
        const QSslCertificate cert(&certFile, QSsl::Pem);
        QSslKey key(&keyFile, QSsl::Ec, QSsl::Pem);
        if (key.isNull()) {
            // The first attempt read the file to its end; without going back, the RSA attempt
            // would find nothing to read.
            keyFile.seek(0);
            key = QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem);
        }
        if (cert.isNull() || key.isNull()) {
            error = QStringLiteral("the TLS certificate or key is not a PEM file of its kind");
            return 0;
        }
        tls = QSslConfiguration::defaultConfiguration();
        tls->setLocalCertificate(cert);
        tls->setPrivateKey(key);
        // Viewers are not asked for a client certificate; the access token is what identifies
        // them.
        tls->setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    // The same headers as raw lines, for refusals the listener writes itself: those do not pass
    // through afterRequest.
    QByteArray headers;
    for (const auto& [name, value] : kSecurityHeaders) {
        headers += name + QByteArrayLiteral(": ") + value + QByteArrayLiteral("\r\n");
    }
    // Every route answers GET only: HEAD too is refused with 405 rather than answered with a body
    // it must not carry.
    auto* listener =
        new GuardedListener(settings_.limits, {QByteArrayLiteral("GET")}, headers, tls, &http_);
    if (!listener->listen(settings_.listen, settings_.port)) {
        error = QStringLiteral("cannot listen on %1 port %2: %3")
                    .arg(settings_.listen.toString())
                    .arg(settings_.port)
                    .arg(listener->errorString());
        delete listener;
        return 0;
    }
    http_.bind(listener);
    const quint16 port = listener->serverPort();
    // Made without a parent, because an object that has one cannot be moved to another thread; the
    // finished signal deletes it instead.
    refresher_ = new LineRefresher(settings_, published_);
    refresher_->moveToThread(&refreshThread_);
    connect(&refreshThread_, &QThread::finished, refresher_, &QObject::deleteLater);
    refreshThread_.start();
    // Queued, so that Begin runs in the refresh thread's event loop and not on this thread.
    QMetaObject::invokeMethod(refresher_, &LineRefresher::Begin, Qt::QueuedConnection);
    return port;
}

// With no token hash configured, everyone is let in. Otherwise a Bearer header decides alone, and
// the cookie is looked at only when there is none. An empty token is refused without hashing.
bool LineServer::authorised(const QHttpServerRequest& request) const {
    if (settings_.tokenSha256.isEmpty()) {
        return true;
    }
    QByteArray token;
    const QByteArray authorization = request.value(QByteArrayLiteral("Authorization"));
    if (authorization.startsWith("Bearer ")) {
        token = authorization.mid(7).trimmed();
    } else {
        const QList<QByteArray> cookies = request.value(QByteArrayLiteral("Cookie")).split(';');
        for (const QByteArray& cookie : cookies) {
            const QByteArray c = cookie.trimmed();
            if (c.startsWith(kCookie + '=')) {
                // Skips the name and the equals sign: "tarnwick_line=abc" is cut at 13 + 1 and
                // gives "abc". If the cookie comes twice, the last one counts.
                token = c.mid(kCookie.size() + 1);
            }
        }
    }
    return !token.isEmpty() && sameHash(TokenHash(QString::fromUtf8(token)), settings_.tokenSha256);
}

// A matching token in the query is answered with a redirect to "/" that sets the cookie; the
// browser's next request then passes authorised() with it. When no token is configured, one in the
// query is ignored and the page is served.
QHttpServerResponse LineServer::page(const QHttpServerRequest& request) {
    const QString offered = request.query().queryItemValue(QStringLiteral("token"));
    if (!offered.isEmpty() && !settings_.tokenSha256.isEmpty()) {
        if (!sameHash(TokenHash(offered), settings_.tokenSha256)) {
            return jsonError(QStringLiteral("wrong access token"), Status::Unauthorized);
        }
        // The token moves to a cookie the page's script cannot read, and leaves the address bar.
        QHttpServerResponse response(Status::SeeOther);
        response.setHeader(QByteArrayLiteral("Location"), QByteArrayLiteral("/"));
        response.setHeader(QByteArrayLiteral("Set-Cookie"),
                           kCookie + '=' + offered.toUtf8() +
                               QByteArrayLiteral("; Path=/; HttpOnly; SameSite=Strict") +
                               (settings_.Tls() ? QByteArrayLiteral("; Secure") : QByteArray()));
        return response;
    }
    if (!authorised(request)) {
        return jsonError(QStringLiteral("access token required: open /?token=..."),
                         Status::Unauthorized);
    }
    return QHttpServerResponse(QByteArrayLiteral("text/html; charset=utf-8"),
                               resource(QStringLiteral("index.html")));
}

// Common end of the snapshot and version answers: checks the token, picks the encoding and reports
// the store's state. An empty deflated form means that only the plain body can be sent.
QHttpServerResponse LineServer::api(const QHttpServerRequest& request, const QByteArray& body,
                                    const QByteArray& deflated) {
    if (!authorised(request)) {
        return jsonError(QStringLiteral("access token required"), Status::Unauthorized);
    }
    const bool deflate = !deflated.isEmpty() &&
                         request.value(QByteArrayLiteral("Accept-Encoding")).contains("deflate");
    QHttpServerResponse response(QByteArrayLiteral("application/json"), deflate ? deflated : body);
    if (deflate) {
        response.setHeader(QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("deflate"));
    }
    // Set on plain answers too, since the choice between the two forms depends on that request
    // header either way.
    response.setHeader(QByteArrayLiteral("Vary"), QByteArrayLiteral("Accept-Encoding"));
    bool storeFailed = false;
    {
        std::lock_guard lock(published_->mutex);
        storeFailed = !published_->storeError.isEmpty();
    }
    // The status stays 200 and the body holds the last good figures; this header alone tells the
    // client that the latest refresh failed.
    if (storeFailed) {
        response.setHeader(QByteArrayLiteral("X-Tarnwick-Store"), QByteArrayLiteral("unreachable"));
    }
    return response;
}

QHttpServerResponse LineServer::run(const QString& runId, const QHttpServerRequest& request) {
    if (!authorised(request)) {
        return jsonError(QStringLiteral("access token required"), Status::Unauthorized);
    }
    // Run ids are UUIDs; anything else names no run and never reaches the store.
    if (QUuid::fromString(runId).isNull()) {
        return jsonError(QStringLiteral("no such run"), Status::NotFound);
    }
    QString error;
    const QJsonObject run = RunDetail(QSqlDatabase::database(connection_, false), runId, error);
    if (run.isEmpty()) {
        // An empty result has two meanings, told apart by error: without a text the run does not
        // exist (404), with one the store could not answer (503).
        return error.isEmpty() ? jsonError(QStringLiteral("no such run"), Status::NotFound)
                               : jsonError(QStringLiteral("central store: ") + error,
                                           Status::ServiceUnavailable);
    }
    return QHttpServerResponse(run);
}

#include "line_server.moc"
