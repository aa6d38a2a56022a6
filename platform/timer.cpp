/*
 * Passes each timeout of a QTimer to the OnTimer callback, if one is set, and tracks the enabled
 * state separately.
 */
#include "platform/timer.h"

TTimer::TTimer(QObject* parent) : QObject(parent) {
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (OnTimer) {
            OnTimer(this);
        }
    });
}

void TTimer::SetInterval(int milliseconds) {
    timer_.setInterval(milliseconds);
}

void TTimer::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (enabled) {
        timer_.start();
    } else {
        timer_.stop();
    }
}
