#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QWidget;
class HistoryWindow;
class RunRecorder;

// What the station's window gains from the record: a History button and the shortcut Ctrl+H that
// open the History window, and a mark that shows while the store cannot be written. They sit in
// `strip` (in the host's coordinates, asked again whenever the host is resized), a place that the
// host's own controls leave free.
class HistoryLauncher final : public QObject {
    Q_OBJECT
  public:
    HistoryLauncher(QWidget* host, QString storePath, std::function<QRect()> strip,
                    RunRecorder* recorder);
    ~HistoryLauncher() override;
    HistoryLauncher(const HistoryLauncher&) = delete;
    HistoryLauncher& operator=(const HistoryLauncher&) = delete;

    // Shows the History window (created the first time), read afresh.
    void Open();
    HistoryWindow* Window() const { return window_.get(); }
    QPushButton* Button() const { return button_; }
    QLabel* Mark() const { return mark_; }
    // A short note beside the mark (the forwarder's state, say), its whole text as the tip.
    void SetNote(const QString& text, const QString& tip);
    QLabel* Note() const { return note_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void place();
    void showProblem(const QString& problem);

    QWidget* host_;
    QString storePath_;
    std::function<QRect()> strip_;
    QPushButton* button_;
    QLabel* mark_;
    QLabel* note_;
    std::unique_ptr<HistoryWindow> window_;
};
