/*
 * Runs Execute on a thread of its own and lets others wait for its end, with or without a time
 * limit. started_ and ended_, guarded by endMutex_, carry the state, and endSignal_ wakes the
 * waiters. A thread that can't be waited for now is handed to AbandonThread, and
 * ReapAbandonedThreads later frees those that have ended.
 */
#include "platform/thread.h"

#include <vector>

TThread::~TThread() {
    // Destroying a std::thread that is still joinable would terminate the program.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TThread::Start() {
    {
        std::lock_guard lock(endMutex_);
        // started_ is never reset, so an object runs once; further calls do nothing, even after
        // the end.
        if (started_) {
            return;
        }
        started_ = true;
    }
    thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
    Execute();
    std::lock_guard lock(endMutex_);
    ended_ = true;
    endSignal_.notify_all();
}

// True means nothing is running, so a thread never started counts as ended. The predicate also
// covers an end that came before the wait.
bool TThread::WaitFor(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(endMutex_);
    if (!started_) {
        return true;
    }
    return endSignal_.wait_for(lock, timeout, [this] { return ended_; });
}

void TThread::WaitForEnd() {
    {
        std::unique_lock lock(endMutex_);
        if (!started_) {
            return;
        }
        endSignal_.wait(lock, [this] { return ended_; });
    }
    // ended_ turns true while Run still has to signal and unlock, so the join keeps the object in
    // place until the thread has left it.
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool TThread::Finished() const {
    std::lock_guard lock(endMutex_);
    return !started_ || ended_;
}

void TThreadFree::operator()(TThread* thread) const {
    if (thread != nullptr) {
        thread->WaitForEnd();
        delete thread;
    }
}

namespace {

struct Abandoned {
    // Guards threads. Taken by the window thread only, briefly.
    std::mutex mutex;
    std::vector<std::unique_ptr<TThread, TThreadFree>> threads;
};

// Never destroyed: a thread still running at exit must not find its keeper gone.
Abandoned& abandoned() {
    static auto* keeper = new Abandoned;
    return *keeper;
}

}  // namespace

void AbandonThread(std::unique_ptr<TThread, TThreadFree> thread) {
    auto& keeper = abandoned();
    std::lock_guard lock(keeper.mutex);
    keeper.threads.push_back(std::move(thread));
}

int ReapAbandonedThreads(std::chrono::milliseconds timeout) {
    auto& keeper = abandoned();
    std::lock_guard lock(keeper.mutex);
    // One deadline serves all threads: with 100 ms, if the first takes 70, the second gets at most
    // 30.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::unique_ptr<TThread, TThreadFree>> running;
    for (auto& thread : keeper.threads) {
        const auto left = deadline - std::chrono::steady_clock::now();
        // Past the deadline the wait is zero, not negative, and threads that have already ended
        // are still freed.
        if (thread->WaitFor(left > left.zero() ? left : left.zero())) {
            thread.reset();
        } else {
            running.push_back(std::move(thread));
        }
    }
    keeper.threads = std::move(running);
    return static_cast<int>(keeper.threads.size());
}
