#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

class QKeyEvent;
class QWidget;

// Makes a barcode scan land in the station's input field whichever of the station's windows has
// the keyboard. A scanner types its characters much faster than a person and ends with Enter:
// characters that come that fast towards another widget are held back; when Enter follows, they
// are a scan and go to `Scanned`; when it does not, they are handed to their widget as typed.
// While a run is going (`Busy`), every character and Enter is taken: a complete scan goes to
// `ScannedDuringRun` and starts nothing. An Enter that follows another Enter at scanner speed
// (CR+LF endings, a double press) is dropped. Installed on the application; window thread only.
class ScanRouter final : public QObject {
    Q_OBJECT
  public:
    struct Hooks {
        std::function<QWidget*()> Field;  // the field that takes typing as it is (may be null)
        std::function<bool()> Busy;       // a run is going, or its input is being settled
        std::function<void(const QString&)> Scanned;
        std::function<void(const QString&)> ScannedDuringRun;
        // A monotonic clock; unless given, the key's own time stamp or the steady clock.
        std::function<qint64()> NowMs;
    };
    // Characters closer together than this on average, ending in Enter, are a scan.
    static constexpr qint64 ScannerGapMs = 40;
    // A character further than this from the last one starts a new burst: one late key (the
    // scanner's host was busy) does not split a scan, and a person's typing is not held long.
    static constexpr qint64 BurstGapMs = 150;
    // Enters closer together than this are one Enter.
    static constexpr qint64 RepeatedEnterMs = 150;
    // A window whose property of this name is true gets its keys as typed, however fast (as does
    // every password field and every modal window, a file dialog's among them): no scan is taken
    // from it.
    static constexpr const char* KeepsKeysProperty = "tarnwickKeepsKeys";

    explicit ScanRouter(Hooks hooks, QObject* parent = nullptr);
    ~ScanRouter() override;

    void SetClock(std::function<qint64()> nowMs) { hooks_.NowMs = std::move(nowMs); }
    // Hands held-back characters to their widget now: no Enter followed them.
    void Release();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Held {
        qint64 At;
        QPointer<QWidget> Target;
        int Key;
        Qt::KeyboardModifiers Modifiers;
        QString Text;
    };
    bool keyPressed(QWidget* target, QKeyEvent* key);
    qint64 now(const QKeyEvent* key) const;

    Hooks hooks_;
    std::vector<Held> held_;
    QString duringRun_;
    qint64 lastKeyMs_ = -1;
    qint64 lastEnterMs_ = -1;
    bool replaying_ = false;
    bool settlingQueue_ = false;
    QTimer release_;
};
