#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

// A window timer with an enabled state that handlers can read: stopping it keeps it from firing,
// and Enabled() tells a handler that a tick slipped through while the timer was switched off.
// Window thread only.
class TTimer : public QObject {
    Q_OBJECT
  public:
    explicit TTimer(QObject* parent = nullptr);

    void SetInterval(int milliseconds);
    int Interval() const { return timer_.interval(); }
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }

    std::function<void(QObject* sender)> OnTimer;

  private:
    QTimer timer_;
    bool enabled_ = false;
};
