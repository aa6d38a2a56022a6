#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// The station's thread class: created suspended, started once, asked to stop through an atomic
// flag, and freed only after its thread has ended. Subclasses override Execute and nothing else.
//
// Threads: the owner (the window thread) calls Start, Terminate, WaitFor and Finished; Execute
// runs on the thread itself and reads Terminated.
class TThread {
  public:
    TThread() = default;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // Joins a thread that is still running. Owners free threads through TThreadPtr, which waits
    // before the subclass part is destroyed; this join is the backstop for a thread never started
    // or already waited for.
    virtual ~TThread();

    // Starts Execute on a thread of its own. A second call does nothing.
    void Start();

    // The stop request: sets Terminated and nothing else.
    void Terminate() { terminated_.store(true, std::memory_order_release); }
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }

    // Waits up to `timeout` for Execute to return; true when it has (or never started).
    bool WaitFor(std::chrono::nanoseconds timeout);
    // Waits without a limit for Execute to return, then joins the thread.
    void WaitForEnd();
    // Execute has returned.
    bool Finished() const;

  protected:
    virtual void Execute() = 0;

  private:
    void Run();

    // Set by the owner, read by Execute.
    std::atomic<bool> terminated_{false};
    std::thread thread_;
    // Guards ended_; signalled when Execute returns.
    mutable std::mutex endMutex_;
    std::condition_variable endSignal_;
    bool started_ = false;
    bool ended_ = false;
};

// Frees a thread the way its owner must: wait for the end of Execute, then destroy the object.
struct TThreadFree {
    void operator()(TThread* thread) const;
};

template <class T>
using TThreadPtr = std::unique_ptr<T, TThreadFree>;

template <class T>
TThreadPtr<T> MakeThread() {
    return TThreadPtr<T>(new T());
}

// Gives up on a thread that may stay blocked for a long time: it is kept alive (never freed while
// it runs) and never waited for. ReapAbandonedThreads frees those that ended.
void AbandonThread(std::unique_ptr<TThread, TThreadFree> thread);

template <class T>
void AbandonThread(TThreadPtr<T> thread) {
    AbandonThread(std::unique_ptr<TThread, TThreadFree>(thread.release()));
}

// Frees every abandoned thread that has ended, waiting up to `timeout` for the others to end.
// Returns the number still running; those stay alive, detached from any owner, until the
// process ends.
int ReapAbandonedThreads(std::chrono::milliseconds timeout);
