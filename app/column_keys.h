#pragma once

#include <QObject>
#include <vector>

class QAbstractButton;
class QWidget;

// Keeps the designed left column usable from the keyboard: a focus frame drawn in two tones
// around the focused control (the style's frame is in the highlight colour, the very colour of
// the instruction panel, so it vanishes there), and Enter or Return on a focused button presses
// it as Space does. The column's controls themselves stay exactly where they were designed.
class ColumnKeys final : public QObject {
    Q_OBJECT
  public:
    ColumnKeys(QWidget* column, const std::vector<QAbstractButton*>& buttons);

    // The frame, for tests: shown around the column's focused control, hidden otherwise.
    QWidget* Frame() const { return frame_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void follow(QWidget* focused);

    QWidget* column_;
    QWidget* frame_;
    std::vector<QAbstractButton*> buttons_;
};
