#pragma once

#include <QSqlDatabase>
#include <QSqlQueryModel>
#include <QWidget>
#include <optional>

#include "results/results_query.h"

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPrinter;
class QPushButton;
class QTabWidget;
class QTableView;
class QTableWidget;
class QChartView;

// Which runs the History window lists. Times are UTC texts as the store keeps them; "" leaves a
// bound open.
struct HistoryFilter {
    QString From;        // started at or after
    QString To;          // started before
    QString Verdict;     // exact
    QString Station;     // exact
    QString SerialPart;  // a part of the serial, as typed
};

// The runs of the store as a table: newest first, sorted by any column the user clicks, filtered
// by time, verdict, station and a part of the serial. Start times show in local time with their
// zone (the store keeps UTC). Rows are fetched as the view scrolls to them.
class RunsModel final : public QSqlQueryModel {
    Q_OBJECT
  public:
    enum Column {
        Started,
        Verdict,
        Serial,
        Station,
        Kind,
        Operator,
        Attempt,
        ProfileVersion,
        Marks,
        RunId,
        ColumnCount
    };

    explicit RunsModel(const QSqlDatabase& db, QObject* parent = nullptr);
    void SetSerialFilter(const QString& serial);
    void SetFilter(const HistoryFilter& filter);
    void Refresh();
    void sort(int column, Qt::SortOrder order) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    QSqlDatabase db_;
    HistoryFilter filter_;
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
    QComboBox* VerdictFilter() const { return verdictFilter_; }
    QComboBox* StationFilter() const { return stationFilter_; }
    QDateTimeEdit* FromFilter() const { return from_; }
    QDateTimeEdit* ToFilter() const { return to_; }
    QTableWidget* Evidence() const { return evidenceTable_; }
    // The repair ticket of the run the window shows: a heading naming the run, who ran it, its
    // attempt, its profile and its diagnosis in words, then its result log; "" when no run is
    // shown.
    QString ResultLogTicket() const;
    // Prints the ticket on `printer` (a PDF file with QPrinter::PdfFormat); nothing when no run
    // is shown.
    void PrintResultLog(QPrinter& printer);
    // Asks for a file and saves the ticket there as a PDF.
    void SaveResultLogAsPdf();
    // The run the right pane shows, always one of the list's rows; none when the list shows none.
    std::optional<QString> ShownRun() const;
    RunsModel* Model() const { return model_; }

  private:
    void showRun(const QModelIndex& index);
    void clearRun();
    // After the list is read again (a filter, a sort, a refresh), which forgets its selection.
    void followList();
    void drawCharts();
    void applyFilter();
    void fillStations();
    HistoryFilter filter() const;

    QString connection_;
    QSqlDatabase db_;
    RunsModel* model_ = nullptr;
    QLineEdit* serialFilter_ = nullptr;
    QComboBox* verdictFilter_ = nullptr;
    QComboBox* stationFilter_ = nullptr;
    QDateTimeEdit* from_ = nullptr;
    QDateTimeEdit* to_ = nullptr;
    QTableWidget* evidenceTable_ = nullptr;
    // The run the right pane shows and Print and Save act on.
    std::optional<RunRecord> shown_;
    QPushButton* print_ = nullptr;
    QPushButton* pdf_ = nullptr;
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
