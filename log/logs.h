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
// Window thread only. Appends `verdict` to line `index` of the result log, likewise.
void MarkLineWith(int32_t index, std::string_view verdict);
// Window thread only. Empties the result log. Texts queued for it with an earlier generation are
// dropped from then on.
void ClearResultLog();
// The result log's generation: it changes each time the log is cleared (when a run starts, when
// the clock slider moves). A worker takes it when it is created and posts with it, so that the
// lines of a worker an earlier run gave up never enter the log of a later run.
uint64_t LogGeneration();
// Window thread only. Appends `text` to the detail log.
void AppendDetail(std::string_view text);

// Window thread only. The result log's lines; the detail log's line count and its lines from
// `first` on (what a run added to it, for the run's record).
std::vector<std::string> ResultLogLines();
int32_t DetailLineCount();
std::vector<std::string> DetailLinesFrom(int32_t first);

// Any thread. Queue a text for the result log / the detail log and announce it to the window.
// With a generation (from LogGeneration), the text is dropped when the result log was cleared
// after that generation; 0 posts to whatever log is current.
void PostLogLine(std::string text, uint64_t generation = 0);
void PostDetailLine(std::string text, uint64_t generation = 0);

// Window thread: the handler of WM_FLUSHLOG. Moves every queued text into its log, oldest first.
void FlushLogQueue();
