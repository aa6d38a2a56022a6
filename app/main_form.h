#pragma once

#include <QSpinBox>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "device/station_types.h"
#include "engine/run_events.h"

class QGroupBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSlider;
class TMemo;
class TTimer;

// The spin edit of the single-test number: text that is not a whole number reads as the minimum.
class TSpinEdit : public QSpinBox {
    Q_OBJECT
  public:
    explicit TSpinEdit(QWidget* parent = nullptr);

  protected:
    void fixup(QString& input) const override;
};

// The station's one window. It builds the controls, wires their events to the handlers of the
// station's subsystems and shows the verdict banner. Window thread only.
class TMainForm : public QWidget {
    Q_OBJECT
  public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    void SetBanner(BannerState state);
    BannerState Banner() const { return bannerState_; }

    void ClearRefFIFOClick(QObject* sender);
    void AddButtonClick(QObject* sender);
    void SubButtonClick(QObject* sender);

    // The streaming test an entry of "available tests" or "execute order" stands for (0..3), -1
    // for none, read as every run reads it (TestNumberOfEntry).
    static int TestNumberOf(const QListWidgetItem* item);
    // The tests of "execute order", top to bottom.
    std::vector<int> ExecuteOrder() const;
    // The entry of test n under "available tests"; nullptr when it is not there.
    QListWidgetItem* AvailableTest(int n) const;

    // Everyone who listens to the station's runs (the record, a report, the operator display)
    // adds itself here; the runs tell them what happened.
    RunEvents& Events() { return events_; }
    // Gives the serial number of the board under test when a run starts; unset means none.
    std::function<std::string()> SerialSource;
    // Give who stands at the station and the attempt of a serial when a run starts; unset: none.
    std::function<std::string()> OperatorSource;
    std::function<int(const std::string& serial)> AttemptSource;

    // The controls, by their designer names.
    QWidget* Panel1;
    QGroupBox* DetectGroup;
    QLabel* Label1;
    QLabel* DetRefLabel;
    QLabel* Label2;
    QLabel* DetTestLabel;
    QLabel* PassFailLabel;
    QWidget* BlurbPanel;
    QLabel* BlurbLabel;
    QLabel* Label6;
    QListWidget* TestsList;
    QPushButton* AddButton;
    QPushButton* SubButton;
    QLabel* Label5;
    QListWidget* RunList;
    QPushButton* TestNewButton;
    QSlider* TrackBar1;
    QLabel* Label4;
    QLabel* Label3;
    TSpinEdit* TestNumber;
    QPushButton* RunSingleTest;
    QPushButton* ClearRefFIFO;
    QPushButton* ClearUutFIFO;
    TMemo* ResultMemo;
    TMemo* Memo1;
    TTimer* CheckTime;

  protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void CreateControls();
    // Places the three areas and the column's controls for the window's current size.
    void ArrangeControls();
    void FormCreate();
    void FormDestroy();
    // Closes the window once the run in progress has ended.
    void CloseAfterRun();

    BannerState bannerState_ = BannerState::Idle;
    // A close came during a run; the window closes when the run has ended.
    bool closeAfterRun_ = false;
    RunEvents events_;
};
