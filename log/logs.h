#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QObject;
class TMemo;

// The station's two logs: the result log (ResultMemo) that the operator reads, and the detail log
// (Memo1) with the traces for closer study.
//
// The window thread writes both directly. Worker threads never touch a control: they queue texts
// with PostLogLine / PostDetailLine, which post WM_FLUSHLOG to the main window, and the window
// thread moves every queued text into its log in FlushLogQueue.

// Connects the logs to their controls. Called when the window builds them.
void AttachLogs(TMemo* resultMemo, TMemo* detailMemo);
// Opens the log queues, announced to `mainWindow` (the window's creation, before any worker can
// post), and closes them (its destruction: texts still queued are dropped, later posts are kept
// but announce nothing, and the controls are no longer touched).
void OpenLogQueue(QObject* mainWindow);
void CloseLogQueue();

// Window thread only. Appends `text` to the result log and returns the number of its first line.
int32_t LogLine(std::string_view text);
// Window thread only. Appends "FAIL" or "PASS" to line `index` of the result log; does nothing when
// the log no longer has that line.
void MarkLine(int32_t index, bool failed);
// Window thread only. Empties the result log.
void ClearResultLog();
// Window thread only. Appends `text` to the detail log.
void AppendDetail(std::string_view text);

// Window thread only. The result log's lines; the detail log's line count and its lines from
// `first` on (what a run added to it, for the run's record).
std::vector<std::string> ResultLogLines();
int32_t DetailLineCount();
std::vector<std::string> DetailLinesFrom(int32_t first);

// Any thread. Queue a text for the result log / the detail log and announce it to the window.
void PostLogLine(std::string text);
void PostDetailLine(std::string text);

// Window thread: the handler of WM_FLUSHLOG. Moves every queued text into its log, oldest first.
void FlushLogQueue();
