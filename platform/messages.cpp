#include "platform/messages.h"

#include <QCoreApplication>

QEvent::Type TMessageEvent::EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostMessage(QObject* window, uint32_t msg) {
    QCoreApplication::postEvent(window, new TMessageEvent(msg));
}

void ProcessMessages() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
