/*
 * One watch thread sleeps on a condition variable and shuts down the armed socket once its
 * deadline passes. Arm and Disarm only change the shared fields under the mutex; a socket_ of -1
 * means nothing is watched, and the thread then sleeps without a time limit.
 */
#include "central/answer_deadline.h"

#include <libpq-fe.h>
#include <sys/socket.h>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <cstring>

// thread_ is the last member of the class, so the mutex, the condition and the flags are already
// constructed when watch() starts to use them.
AnswerDeadline::AnswerDeadline(std::chrono::milliseconds bound)
    : bound_(bound), thread_([this] { watch(); }) {}

AnswerDeadline::~AnswerDeadline() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void AnswerDeadline::Arm(const QSqlDatabase& db) {
    int socket = -1;
    if (db.isOpen() && db.driver() != nullptr) {
        const QVariant handle = db.driver()->handle();
        // The driver's metatype carries libpq's struct tag.
        const char* type = handle.isValid() ? handle.typeName() : nullptr;
        if (type != nullptr &&
            (std::strcmp(type, "pg_conn*") == 0 || std::strcmp(type, "PGconn*") == 0)) {
            PGconn* connection = *static_cast<PGconn* const*>(handle.constData());
            if (connection != nullptr) {
                socket = PQsocket(connection);
            }
        }
    }
    {
        std::lock_guard lock(mutex_);
        socket_ = socket;
        deadline_ = std::chrono::steady_clock::now() + bound_;
        cut_ = false;
    }
    // Wakes the watch from either of its sleeps, so it rereads the socket and the new deadline.
    changed_.notify_all();
}

void AnswerDeadline::Disarm() {
    std::lock_guard lock(mutex_);
    // No notify is needed: a watch that wakes at the old deadline finds -1 and goes back to
    // waiting.
    socket_ = -1;
}

bool AnswerDeadline::Cut() const {
    std::lock_guard lock(mutex_);
    return cut_;
}

void AnswerDeadline::watch() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (socket_ < 0) {
            changed_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < deadline_) {
            changed_.wait_until(lock, deadline_);
            continue;
        }
        // Not close: the connection's thread still owns the descriptor and closes it itself.
        ::shutdown(socket_, SHUT_RDWR);
        socket_ = -1;
        cut_ = true;
    }
}
