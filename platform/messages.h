#pragma once

#include <QEvent>
#include <cstdint>

class QObject;

// Window messages between the station's threads and its window, over Qt's event queue.

constexpr uint32_t WM_USER = 0x0400;
// Tells the main window that texts wait in the log queues.
constexpr uint32_t WM_FLUSHLOG = WM_USER + 0x99;

// A posted window message; the window dispatches it by Msg.
class TMessageEvent : public QEvent {
  public:
    explicit TMessageEvent(uint32_t msg) : QEvent(EventType()), Msg(msg) {}
    static QEvent::Type EventType();
    const uint32_t Msg;
};

// Queues `msg` for `window` and returns without waiting. Callable from any thread, provided the
// window outlives the call.
void PostMessage(QObject* window, uint32_t msg);

// The window's first look at an event it is handed (its event handler calls this before reading
// the event). Qt hands a posted event over under its own futex-based mutex, which the thread
// sanitizer cannot see in the uninstrumented Qt libraries; PostMessage and this tell the sanitizer
// of that hand-over, so the reads of an event made on a worker thread are not taken for a race.
// Nothing in a build without the sanitizer.
void ReceivePostedEvent(const QEvent* event);

// Handles every pending window message and event of the calling (window) thread, then returns.
void ProcessMessages();
