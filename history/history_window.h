#pragma once

#include <QSqlDatabase>
#include <QSqlQueryModel>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTableView;
class QChartView;

// The runs of the store as a table: newest first, sorted by any column the user clicks, filtered
// by serial. Rows are fetched as the view scrolls to them.
class RunsModel final : public QSqlQueryModel {
    Q_OBJECT
  public:
    enum Column { Started, Verdict, Serial, Station, Kind, RunId, ColumnCount };

    explicit RunsModel(QSqlDatabase db, QObject* parent = nullptr);
    void SetSerialFilter(const QString& serial);
    void Refresh();
    void sort(int column, Qt::SortOrder order) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    QSqlDatabase db_;
    QString serial_;
    int sortColumn_ = Started;
    Qt::SortOrder sortOrder_ = Qt::DescendingOrder;
};

// The station's record at a glance: the runs, the selected run's logs and evidence, the yield and
// the failures counted. Reads the store through a connection of its own (the station's writes
// go on meanwhile). Window thread.
class HistoryWindow final : public QWidget {
    Q_OBJECT
  public:
    explicit HistoryWindow(const QString& storePath, QWidget* parent = nullptr);
    ~HistoryWindow() override;
    HistoryWindow(const HistoryWindow&) = delete;
    HistoryWindow& operator=(const HistoryWindow&) = delete;

    // Reads the store again (the table, and the charts once they are shown).
    void Refresh();
    QTableView* Table() const { return table_; }
    QTabWidget* Tabs() const { return tabs_; }
    QLineEdit* SerialFilter() const { return serialFilter_; }
    RunsModel* Model() const { return model_; }

  private:
    void showRun(const QModelIndex& index);
    void drawCharts();

    QString connection_;
    QSqlDatabase db_;
    RunsModel* model_ = nullptr;
    QLineEdit* serialFilter_ = nullptr;
    QLabel* problem_ = nullptr;
    QTableView* table_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QPlainTextEdit* resultLog_ = nullptr;
    QPlainTextEdit* detailLog_ = nullptr;
    QPlainTextEdit* evidence_ = nullptr;
    QChartView* yieldChart_ = nullptr;
    QChartView* phaseChart_ = nullptr;
    QChartView* lineChart_ = nullptr;
    bool chartsDrawn_ = false;
};
