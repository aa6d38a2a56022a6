#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QtGlobal>

// What the page holds each client to (line/README.md): how long a request may take to arrive,
// how long a kept-alive connection may wait for the next, how big a request may be, and how many
// connections a client address and all clients together may hold open.
struct LineLimits {
    int headerTimeoutMs =
        10000;  // from a request's first byte (or the connection's start) to its end
    int idleTimeoutMs = 60000;  // between requests on a kept-alive connection
    int maxHeaders = 100;
    int maxHeaderLine = 16 * 1024;   // the request line or one header line, without its CRLF
    int maxHeaderBytes = 64 * 1024;  // the whole head, request line and CRLFs included
    qint64 maxBody = 64 * 1024;
    int connectionsPerAddress = 20;
    int connections = 500;
};

// Follows the bytes a client sends on one connection, request after request, and says when a
// request ends or which status refuses it. It reads only what framing needs (the method, the
// body's length) and holds at most one header line, so a hostile head costs no more memory than
// the limits allow whatever its size.
class RequestMeter {
  public:
    RequestMeter(const LineLimits& limits, QByteArrayList allowedMethods);

    // Takes the next bytes; 0 while they are within the limits, else the status to refuse the
    // connection with (400, 405, 411, 413, 414, 431). Once refused, a meter stays refused.
    int Feed(const char* data, qint64 size);

    // True from a request's first byte until its last.
    bool InRequest() const { return state_ != State::BetweenRequests; }
    const QByteArrayList& AllowedMethods() const { return allowed_; }
    // The method of the request being read (or refused), once its request line is in.
    const QByteArray& Method() const { return method_; }

  private:
    enum class State { BetweenRequests, Head, Body, Refused };

    int endOfLine();
    int endOfHead();

    const LineLimits limits_;
    const QByteArrayList allowed_;
    State state_ = State::BetweenRequests;
    QByteArray line_;  // the line being read, never longer than maxHeaderLine
    qint64 headBytes_ = 0;
    int headerLines_ = 0;
    QByteArray method_;
    QByteArray contentLength_;
    bool transferEncoding_ = false;
    bool badLength_ = false;
    qint64 bodyLeft_ = 0;
    int refusal_ = 0;
};
