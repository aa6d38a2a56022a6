#include "line/request_meter.h"

#include <cstring>
#include <utility>

namespace {

constexpr int kBadRequest = 400;
constexpr int kMethodNotAllowed = 405;
constexpr int kLengthRequired = 411;
constexpr int kContentTooLarge = 413;
constexpr int kUriTooLong = 414;
constexpr int kHeadersTooLarge = 431;

// More digits than this cannot be a body any limit allows, and would overflow.
constexpr int kMaxLengthDigits = 15;

bool headerNamed(const QByteArray& line, const char* name) {
    const auto size = qsizetype(std::strlen(name));
    return line.size() > size && line.at(size) == ':' &&
           qstrnicmp(line.constData(), name, size) == 0;
}

}  // namespace

RequestMeter::RequestMeter(const LineLimits& limits, QByteArrayList allowedMethods)
    : limits_(limits), allowed_(std::move(allowedMethods)) {}

int RequestMeter::Feed(const char* data, qint64 size) {
    qint64 at = 0;
    while (at < size && state_ != State::Refused) {
        if (state_ == State::Body) {
            const qint64 take = qMin(bodyLeft_, size - at);
            bodyLeft_ -= take;
            at += take;
            if (bodyLeft_ == 0) {
                state_ = State::BetweenRequests;
            }
            continue;
        }
        // Any byte, a stray empty line too, starts a request: its time and size count from here,
        // so a client cannot hold a connection open with empty lines.
        state_ = State::Head;
        const char c = data[at++];
        if (++headBytes_ > limits_.maxHeaderBytes) {
            refusal_ = headerLines_ == 0 && method_.isEmpty() ? kUriTooLong : kHeadersTooLarge;
            state_ = State::Refused;
            break;
        }
        if (c == '\n') {
            refusal_ = endOfLine();
            if (refusal_ != 0) {
                state_ = State::Refused;
            }
            continue;
        }
        if (line_.size() >= limits_.maxHeaderLine + 1) {  // room for the CR before the LF
            refusal_ = method_.isEmpty() ? kUriTooLong : kHeadersTooLarge;
            state_ = State::Refused;
            break;
        }
        line_.append(c);
    }
    return state_ == State::Refused ? refusal_ : 0;
}

int RequestMeter::endOfLine() {
    QByteArray line = std::exchange(line_, QByteArray());
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    if (line.size() > limits_.maxHeaderLine) {
        return method_.isEmpty() ? kUriTooLong : kHeadersTooLarge;
    }
    if (method_.isEmpty()) {
        if (line.isEmpty()) {
            return 0;  // an empty line before the request line is allowed, and counted
        }
        const qsizetype space = line.indexOf(' ');
        if (space <= 0) {
            return kBadRequest;
        }
        method_ = line.left(space);
        return allowed_.contains(method_) ? 0 : kMethodNotAllowed;
    }
    if (line.isEmpty()) {
        return endOfHead();
    }
    if (++headerLines_ > limits_.maxHeaders) {
        return kHeadersTooLarge;
    }
    // A folded line would make this meter and the server's parser read the head differently.
    if (line.startsWith(' ') || line.startsWith('\t')) {
        return kBadRequest;
    }
    if (headerNamed(line, "Transfer-Encoding")) {
        transferEncoding_ = true;
    } else if (headerNamed(line, "Content-Length")) {
        const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
        if (!contentLength_.isEmpty() && contentLength_ != value) {
            badLength_ = true;
        }
        contentLength_ = value;
    }
    return 0;
}

int RequestMeter::endOfHead() {
    // Only a length stated up front lets the size be refused before the body comes; a chunked
    // body beside or instead of one is where two parsers disagree on where a request ends.
    if (transferEncoding_) {
        return kLengthRequired;
    }
    qint64 length = 0;
    if (!contentLength_.isEmpty()) {
        if (badLength_ || contentLength_.size() > kMaxLengthDigits) {
            return badLength_ ? kBadRequest : kContentTooLarge;
        }
        for (const char d : std::as_const(contentLength_)) {
            if (d < '0' || d > '9') {
                return kBadRequest;
            }
            length = length * 10 + (d - '0');
        }
    }
    if (length > limits_.maxBody) {
        return kContentTooLarge;
    }
    headBytes_ = 0;
    headerLines_ = 0;
    method_.clear();
    contentLength_.clear();
    bodyLeft_ = length;
    state_ = length > 0 ? State::Body : State::BetweenRequests;
    return 0;
}
