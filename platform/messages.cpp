/*
 * Carries numbered messages to a window through Qt's event queue, and lets the window's thread
 * drain that queue on demand.
 */
#include "platform/messages.h"

#include <QCoreApplication>

QEvent::Type TMessageEvent::EventType() {
    // Registered once, on first use; initialising a static is thread-safe, so the first caller may
    // be any thread.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

void PostMessage(QObject* window, uint32_t msg) {
    auto* event = new TMessageEvent(msg);
#if defined(__SANITIZE_THREAD__)
    // Must precede postEvent: afterwards the receiver may already have deleted the event.
    __tsan_release(event);
#endif
    QCoreApplication::postEvent(window, event);
}

void ReceivePostedEvent(const QEvent* event) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<QEvent*>(event));
#else
    (void)event;
#endif
}

void ProcessMessages() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
