#include "display/scan_router.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>
#include <chrono>

namespace {

// A scanner ends with CR, LF or both; the window system may give LF no key of its own, only its
// text.
bool isEnter(const QKeyEvent* key) {
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
           key->text() == QLatin1String("\r") || key->text() == QLatin1String("\n");
}

// Shift and the like come between a scanner's characters (a capital is Shift and a letter):
// they neither end a burst nor belong to it.
bool isModifier(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
            return true;
        default:
            return false;
    }
}

bool isCharacter(const QKeyEvent* key) {
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return false;
    }
    const QString text = key->text();
    return !text.isEmpty() && text.at(0).isPrint();
}

}  // namespace

ScanRouter::ScanRouter(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {
    release_.setSingleShot(true);
    // Long enough that a scan whose keys wait in the queue while the station is busy is not
    // handed out before its Enter is read; short enough that typing by hand feels immediate.
    release_.setInterval(200);
    connect(&release_, &QTimer::timeout, this, [this] {
        // The rest of a scan may be waiting in the queue behind a slow paint: read it first, and
        // hand the characters out only when no Enter came with them.
        if (!settlingQueue_) {
            settlingQueue_ = true;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            settlingQueue_ = false;
        }
        Release();
    });
    qApp->installEventFilter(this);
}

ScanRouter::~ScanRouter() {
    qApp->removeEventFilter(this);
}

qint64 ScanRouter::now(const QKeyEvent* key) const {
    if (hooks_.NowMs) {
        return hooks_.NowMs();
    }
    // When the window system stamps its events, the stamp says when the key was struck; the
    // moment the station gets round to the event says nothing on a busy machine.
    if (key->timestamp() != 0) {
        return static_cast<qint64>(key->timestamp());
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ScanRouter::eventFilter(QObject* watched, QEvent* event) {
    if (replaying_ || event->type() != QEvent::KeyPress || !watched->isWidgetType()) {
        return false;
    }
    // Qt hands a key to its window's focus widget and then, unaccepted, to its parents: judge
    // it once, where it first arrives.
    auto* target = static_cast<QWidget*>(watched);
    const QWidget* focus = target->window()->focusWidget();
    if (focus != nullptr && target != focus) {
        return false;
    }
    // A password, or a window that asks for its keys as typed, is never taken for a scan: fast
    // typing there must not land in the serial field, let alone in the record.
    // So is a modal window (a file name typed into "Save result log as PDF", a print dialog, a
    // message): it asks the person at the keyboard for something else than a board's serial.
    const auto* edit = qobject_cast<const QLineEdit*>(target);
    if ((edit != nullptr && edit->echoMode() != QLineEdit::Normal) ||
        target->window()->property(KeepsKeysProperty).toBool() || target->window()->isModal()) {
        return false;
    }
    return keyPressed(target, static_cast<QKeyEvent*>(event));
}

bool ScanRouter::keyPressed(QWidget* target, QKeyEvent* key) {
    if (isModifier(key->key())) {
        return false;
    }
    const qint64 at = now(key);
    const qint64 sinceLast = lastKeyMs_ < 0 ? -1 : at - lastKeyMs_;
    lastKeyMs_ = at;
    const bool character = isCharacter(key);
    const bool enter = isEnter(key);

    if (enter) {
        const bool repeated = lastEnterMs_ >= 0 && at - lastEnterMs_ < RepeatedEnterMs &&
                              held_.empty() && duringRun_.isEmpty();
        lastEnterMs_ = at;
        if (repeated) {
            return true;
        }
    } else if (character) {
        lastEnterMs_ = -1;
    }

    if (hooks_.Busy && hooks_.Busy()) {
        Release();
        if (character) {
            duringRun_ += key->text();
            return true;
        }
        if (enter) {
            const QString scan = duringRun_;
            duringRun_.clear();
            if (!scan.isEmpty() && hooks_.ScannedDuringRun) {
                hooks_.ScannedDuringRun(scan);
            }
            return true;
        }
        return false;
    }
    duringRun_.clear();

    QWidget* field = hooks_.Field ? hooks_.Field() : nullptr;
    if (target == field) {
        Release();
        if (enter && key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
            // An LF the field would not take for Enter: give it the Enter it stands for.
            replaying_ = true;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            QCoreApplication::sendEvent(target, &press);
            replaying_ = false;
            return true;
        }
        return false;
    }
    if (character) {
        if (!held_.empty() && sinceLast > BurstGapMs) {
            Release();
        }
        held_.push_back({at, target, key->key(), key->modifiers(), key->text()});
        release_.start();
        return true;
    }
    if (enter && !held_.empty()) {
        // Only a burst of several characters at a scanner's pace is a scan; one held character
        // was a key press.
        const qint64 span = at - held_.front().At;
        const auto gaps = static_cast<qint64>(held_.size());
        if (held_.size() >= 2 && sinceLast <= BurstGapMs && span <= gaps * ScannerGapMs) {
            QString scan;
            for (const Held& held : held_) {
                scan += held.Text;
            }
            held_.clear();
            release_.stop();
            if (hooks_.Scanned) {
                hooks_.Scanned(scan);
            }
            return true;
        }
    }
    Release();
    return false;
}

void ScanRouter::Release() {
    release_.stop();
    std::vector<Held> held;
    held.swap(held_);
    replaying_ = true;
    for (const Held& key : held) {
        if (key.Target.isNull()) {
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, key.Key, key.Modifiers, key.Text);
        QCoreApplication::sendEvent(key.Target.data(), &press);
        QKeyEvent release(QEvent::KeyRelease, key.Key, key.Modifiers, key.Text);
        QCoreApplication::sendEvent(key.Target.data(), &release);
    }
    replaying_ = false;
}
