#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class QSqlDatabase;

// A bound on how long a statement on a central connection waits for the server's answer. libpq
// has no timeout on a statement, and a server that is alive to the kernel but does not run
// (stopped, swapped out, hung on its disk) still answers TCP keepalives: a send would wait for as
// long as the server does, and the station's shutdown with it. Past the bound, the watch thread
// shuts the connection's socket down, so the blocked call returns with a connection error and the
// caller treats the server as away. The statement may have been committed on the server all the
// same; whoever arms this must cope with sending again.
//
// Threads: Arm, Disarm and Cut are called by the connection's own thread; the watch thread only
// shuts the armed socket down, under the mutex, so a socket is never touched once Disarm returned
// (its number may then be given to another file).
class AnswerDeadline {
  public:
    explicit AnswerDeadline(std::chrono::milliseconds bound);
    ~AnswerDeadline();
    AnswerDeadline(const AnswerDeadline&) = delete;
    AnswerDeadline& operator=(const AnswerDeadline&) = delete;

    // Starts the bound anew for `db`'s socket (a connection of Qt's QPSQL driver); a connection
    // without a socket is not watched.
    void Arm(const QSqlDatabase& db);
    // Before the connection closes, and whenever it waits for nothing.
    void Disarm();
    // Whether the watch cut the connection since the last Arm.
    bool Cut() const;

  private:
    void watch();

    const std::chrono::milliseconds bound_;
    // Guards socket_, deadline_, cut_ and stop_, shared by the connection's thread and the watch.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int socket_ = -1;
    std::chrono::steady_clock::time_point deadline_;
    bool cut_ = false;
    bool stop_ = false;
    // Joined by the destructor: it waits at most for one wake-up of the condition.
    std::thread thread_;
};
