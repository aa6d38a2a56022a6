/*
 * Makes the keyboard focus visible in a column of widgets and lets Return and Enter press its
 * buttons. The application's focusChanged signal drives follow(), which lays one overlay frame
 * around the focused descendant of the column or hides it. The event filter, installed on the
 * listed buttons, handles the two keys and calls follow() again when the focused button moves or
 * changes size.
 */
#include "app/column_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>
#include <algorithm>

namespace {

constexpr int FrameWidth = 2;

// A black line inside a white one: one of them stands out on any background.
class FocusFrame final : public QWidget {
  public:
    explicit FocusFrame(QWidget* parent) : QWidget(parent) {
        // The frame lies on top of the control it marks, so clicks have to pass through to that
        // control.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setObjectName("FocusFrame");
        hide();
    }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setPen(QPen(Qt::white, 1));
        // A one-pixel outline covers one pixel more than the rectangle's size, hence the -1: a 20
        // by 10 frame is drawn from 0 to 19 and from 0 to 9.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        painter.setPen(QPen(Qt::black, 1));
        painter.drawRect(rect().adjusted(1, 1, -2, -2));
    }
};

}  // namespace

ColumnKeys::ColumnKeys(QWidget* column, const std::vector<QAbstractButton*>& buttons)
    : QObject(column), column_(column), frame_(new FocusFrame(column)), buttons_(buttons) {
    for (QAbstractButton* button : buttons_) {
        button->installEventFilter(this);
    }
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget* /*old*/, QWidget* now) { follow(now); });
}

void ColumnKeys::follow(QWidget* focused) {
    if (focused == nullptr || focused == column_ || !column_->isAncestorOf(focused)) {
        frame_->hide();
        return;
    }
    // Clipped to the column: for a button at x 0 the frame starts at 0, not at -2, so its left
    // line lies on the button's own edge.
    const QRect around = QRect(focused->mapTo(column_, QPoint(0, 0)), focused->size())
                             .adjusted(-FrameWidth, -FrameWidth, FrameWidth, FrameWidth)
                             .intersected(column_->rect());
    frame_->setGeometry(around);
    frame_->raise();
    frame_->show();
}

bool ColumnKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && button != nullptr &&
            button->isEnabled() &&
            std::find(buttons_.begin(), buttons_.end(), button) != buttons_.end()) {
            button->click();
            return true;
        }
    }
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        if (watched == QApplication::focusWidget()) {
            follow(static_cast<QWidget*>(watched));
        }
    }
    return QObject::eventFilter(watched, event);
}
