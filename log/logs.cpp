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

struct LogQueues {
    // LogQueueMutex: guards LogQueue, DetailQueue and the window they are announced to. The
    // posting side holds it for the append and the post; FlushLogQueue for the whole transfer.
    std::mutex LogQueueMutex;
    std::deque<std::string> LogQueue;
    std::deque<std::string> DetailQueue;
    QObject* window = nullptr;
};

// Never destroyed: a worker abandoned after a lock-up may still post while the program ends.
LogQueues& queues() {
    static auto* instance = new LogQueues;
    return *instance;
}

void post(std::deque<std::string> LogQueues::*queue, std::string text) {
    auto& q = queues();
    std::lock_guard lock(q.LogQueueMutex);
    (q.*queue).push_back(std::move(text));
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
    if (ResultMemo == nullptr || index < 0 || index >= ResultMemo->Count()) {
        return;
    }
    ResultMemo->SetLine(index, ResultMemo->Line(index) + (failed ? "FAIL" : "PASS"));
}

void ClearResultLog() {
    if (ResultMemo != nullptr) {
        ResultMemo->Clear();
    }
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

void PostLogLine(std::string text) {
    post(&LogQueues::LogQueue, std::move(text));
}

void PostDetailLine(std::string text) {
    post(&LogQueues::DetailQueue, std::move(text));
}

void FlushLogQueue() {
    auto& q = queues();
    std::lock_guard lock(q.LogQueueMutex);
    if (q.window == nullptr) {
        return;
    }
    for (const auto& text : q.LogQueue) {
        ResultMemo->Append(text);
    }
    q.LogQueue.clear();
    for (const auto& text : q.DetailQueue) {
        Memo1->Append(text);
    }
    q.DetailQueue.clear();
}
