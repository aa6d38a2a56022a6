#include "log/logs.h"

#include <algorithm>

#include <QObject>
#include <deque>
#include <mutex>

#include "log/memo.h"
#include "platform/messages.h"

namespace {

TMemo* ResultMemo = nullptr;
TMemo* Memo1 = nullptr;

// A queued text and the log generation it was posted for (0: any).
struct Queued {
    uint64_t generation;
    std::string text;
};

struct LogQueues {
    // LogQueueMutex: guards LogQueue, DetailQueue, generation and the window they are announced
    // to. The posting side holds it for the append and the post; FlushLogQueue for the whole
    // transfer.
    std::mutex LogQueueMutex;
    std::deque<Queued> LogQueue;
    std::deque<Queued> DetailQueue;
    uint64_t generation = 1;
    QObject* window = nullptr;
};

// Never destroyed: a worker abandoned after a lock-up may still post while the program ends.
LogQueues& queues() {
    static auto* instance = new LogQueues;
    return *instance;
}

void post(std::deque<Queued> LogQueues::*queue, std::string text, uint64_t generation) {
    auto& q = queues();
    std::lock_guard lock(q.LogQueueMutex);
    if (generation != 0 && generation != q.generation) {
        return;  // for a log that has been cleared since
    }
    (q.*queue).push_back({generation, std::move(text)});
    // Posted under the lock so that DetachLogs cannot free the window between the check and the
    // post.
    if (q.window != nullptr) {
        PostMessage(q.window, WM_FLUSHLOG);
    }
}

}  // namespace

void AttachLogs(TMemo* resultMemo, TMemo* detailMemo) {
    ResultMemo = resultMemo;
    Memo1 = detailMemo;
}

void OpenLogQueue(QObject* mainWindow) {
    auto& q = queues();
    std::lock_guard lock(q.LogQueueMutex);
    q.window = mainWindow;
    q.LogQueue.clear();
    q.DetailQueue.clear();
}

void CloseLogQueue() {
    auto& q = queues();
    std::lock_guard lock(q.LogQueueMutex);
    q.window = nullptr;
    q.LogQueue.clear();
    q.DetailQueue.clear();
    ResultMemo = nullptr;
    Memo1 = nullptr;
}

int32_t LogLine(std::string_view text) {
    if (ResultMemo == nullptr) {
        return -1;
    }
    return ResultMemo->Append(text);
}

void MarkLine(int32_t index, bool failed) {
    MarkLineWith(index, failed ? "FAIL" : "PASS");
}

void MarkLineWith(int32_t index, std::string_view verdict) {
    if (ResultMemo == nullptr || index < 0 || index >= ResultMemo->Count()) {
        return;
    }
    ResultMemo->SetLine(index, ResultMemo->Line(index) + std::string(verdict));
}

void ClearResultLog() {
    {
        auto& q = queues();
        std::lock_guard lock(q.LogQueueMutex);
        ++q.generation;
    }
    if (ResultMemo != nullptr) {
        ResultMemo->Clear();
    }
}

uint64_t LogGeneration() {
    auto& q = queues();
    std::lock_guard lock(q.LogQueueMutex);
    return q.generation;
}

void AppendDetail(std::string_view text) {
    if (Memo1 != nullptr) {
        Memo1->Append(text);
    }
}

std::vector<std::string> ResultLogLines() {
    return ResultMemo != nullptr ? ResultMemo->Lines() : std::vector<std::string>{};
}

int32_t DetailLineCount() {
    return Memo1 != nullptr ? Memo1->Count() : 0;
}

std::vector<std::string> DetailLinesFrom(int32_t first) {
    return Memo1 != nullptr ? Memo1->LinesFrom(first) : std::vector<std::string>{};
}

void PostLogLine(std::string text, uint64_t generation) {
    post(&LogQueues::LogQueue, std::move(text), generation);
}

void PostDetailLine(std::string text, uint64_t generation) {
    post(&LogQueues::DetailQueue, std::move(text), generation);
}

void FlushLogQueue() {
    auto& q = queues();
    std::lock_guard lock(q.LogQueueMutex);
    if (q.window == nullptr) {
        return;
    }
    const auto current = [&](const Queued& queued) {
        return queued.generation == 0 || queued.generation == q.generation;
    };
    for (const auto& queued : q.LogQueue) {
        if (current(queued)) {
            ResultMemo->Append(queued.text);
        }
    }
    q.LogQueue.clear();
    for (const auto& queued : q.DetailQueue) {
        if (current(queued)) {
            Memo1->Append(queued.text);
        }
    }
    q.DetailQueue.clear();
}
