#include "history/history_window.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "engine/run_events.h"
#include "results/results_query.h"
#include "results/store.h"

namespace {

// The columns the table shows, and what it sorts them by; never user text in the statement.
const char* const ColumnNames[] = {"started_at", "verdict",  "serial",
                                   "station",    "run_kind", "run_id"};
const char* const ColumnTitles[] = {"Started (UTC)", "Verdict", "Serial", "Station", "Kind", "Run"};

// Bars shown at most in a Pareto chart.
constexpr size_t ParetoBars = 10;

QChartView* chartView(QWidget* parent) {
    auto* view = new QChartView(parent);
    view->setRenderHint(QPainter::Antialiasing);
    return view;
}

QChart* paretoChart(const QString& title, const std::vector<ParetoEntry>& entries) {
    auto* chart = new QChart;
    chart->setTitle(title);
    chart->legend()->hide();
    auto* set = new QBarSet(QStringLiteral("count"));
    QStringList names;
    int most = 0;
    // Horizontal bars run bottom to top: the most frequent goes last so it is drawn on top.
    const size_t shown = std::min(entries.size(), ParetoBars);
    for (size_t i = shown; i-- > 0;) {
        *set << entries[i].Count;
        names << entries[i].Name;
        most = std::max(most, entries[i].Count);
    }
    auto* series = new QHorizontalBarSeries;
    series->append(set);
    series->setLabelsVisible(true);
    chart->addSeries(series);
    auto* categories = new QBarCategoryAxis;
    categories->append(names.isEmpty() ? QStringList{QStringLiteral("(none)")} : names);
    chart->addAxis(categories, Qt::AlignLeft);
    series->attachAxis(categories);
    auto* counts = new QValueAxis;
    counts->setRange(0, std::max(1, most));
    counts->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(counts, Qt::AlignBottom);
    series->attachAxis(counts);
    return chart;
}

}  // namespace

RunsModel::RunsModel(QSqlDatabase db, QObject* parent)
    : QSqlQueryModel(parent), db_(std::move(db)) {}

void RunsModel::SetSerialFilter(const QString& serial) {
    serial_ = serial.trimmed();
    Refresh();
}

void RunsModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= ColumnCount) {
        return;
    }
    sortColumn_ = column;
    sortOrder_ = order;
    Refresh();
}

void RunsModel::Refresh() {
    QString statement =
        QStringLiteral("SELECT started_at, verdict, serial, station, run_kind, run_id FROM runs");
    if (!serial_.isEmpty()) {
        statement += QStringLiteral(" WHERE serial = ?");
    }
    const QString direction =
        sortOrder_ == Qt::AscendingOrder ? QStringLiteral("ASC") : QStringLiteral("DESC");
    statement += QStringLiteral(" ORDER BY %1 %2, started_at %2")
                     .arg(QLatin1String(ColumnNames[sortColumn_]), direction);
    QSqlQuery query(db_);
    query.prepare(statement);
    if (!serial_.isEmpty()) {
        query.addBindValue(serial_);
    }
    query.exec();
    setQuery(std::move(query));
    for (int c = 0; c < ColumnCount; ++c) {
        setHeaderData(c, Qt::Horizontal, QString::fromLatin1(ColumnTitles[c]));
    }
}

QVariant RunsModel::data(const QModelIndex& index, int role) const {
    if (role == Qt::ForegroundRole && index.column() == Verdict) {
        const QString verdict = QSqlQueryModel::data(index, Qt::DisplayRole).toString();
        if (verdict == QLatin1String("PASS")) {
            return QColor(0, 128, 0);
        }
        if (verdict == QLatin1String("FAIL") || verdict == QLatin1String("ABORTED")) {
            return QColor(192, 0, 0);
        }
        return QVariant();
    }
    if (role == Qt::DisplayRole && index.column() == Serial) {
        const QString serial = QSqlQueryModel::data(index, role).toString();
        return serial.isEmpty() ? QStringLiteral("-") : serial;
    }
    return QSqlQueryModel::data(index, role);
}

HistoryWindow::HistoryWindow(const QString& storePath, QWidget* parent)
    : QWidget(parent, Qt::Window),
      connection_(
          QStringLiteral("tarnwick-history-%1").arg(reinterpret_cast<quintptr>(this), 0, 16)) {
    setWindowTitle(QStringLiteral("History - %1").arg(storePath));
    resize(1100, 640);

    QString error;
    db_ = OpenStore(connection_, storePath, 100, error);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Serial:"), this));
    serialFilter_ = new QLineEdit(this);
    serialFilter_->setPlaceholderText(QStringLiteral("all serials"));
    serialFilter_->setClearButtonEnabled(true);
    top->addWidget(serialFilter_);
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
    top->addWidget(refresh);
    problem_ = new QLabel(this);
    problem_->setStyleSheet(QStringLiteral("color: #c00000"));
    top->addWidget(problem_, 1);
    layout->addLayout(top);

    auto* split = new QSplitter(Qt::Horizontal, this);
    table_ = new QTableView(split);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    table_->horizontalHeader()->setStretchLastSection(true);

    tabs_ = new QTabWidget(split);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    for (QPlainTextEdit** text : {&resultLog_, &detailLog_, &evidence_}) {
        *text = new QPlainTextEdit(tabs_);
        (*text)->setReadOnly(true);
        (*text)->setFont(mono);
        (*text)->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    tabs_->addTab(resultLog_, QStringLiteral("Result log"));
    tabs_->addTab(detailLog_, QStringLiteral("Detail log"));
    tabs_->addTab(evidence_, QStringLiteral("Run and evidence"));
    yieldChart_ = chartView(tabs_);
    tabs_->addTab(yieldChart_, QStringLiteral("Yield"));
    auto* failures = new QWidget(tabs_);
    auto* failuresLayout = new QVBoxLayout(failures);
    failuresLayout->setContentsMargins(0, 0, 0, 0);
    phaseChart_ = chartView(failures);
    lineChart_ = chartView(failures);
    failuresLayout->addWidget(phaseChart_);
    failuresLayout->addWidget(lineChart_);
    tabs_->addTab(failures, QStringLiteral("Failures"));
    split->addWidget(table_);
    split->addWidget(tabs_);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);

    if (!db_.isValid()) {
        problem_->setText(error);
        return;
    }
    model_ = new RunsModel(db_, this);
    table_->setModel(model_);
    table_->setSortingEnabled(true);
    table_->horizontalHeader()->setSortIndicator(RunsModel::Started, Qt::DescendingOrder);

    connect(serialFilter_, &QLineEdit::returnPressed, this, [this] {
        model_->SetSerialFilter(serialFilter_->text());
        chartsDrawn_ = false;
        if (tabs_->currentIndex() >= 3) {
            drawCharts();
        }
    });
    connect(refresh, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { showRun(current); });
    // The charts count over every run; drawn when first looked at.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int tab) {
        if (tab >= 3 && !chartsDrawn_) {
            drawCharts();
        }
    });
}

HistoryWindow::~HistoryWindow() {
    // The model's query holds the connection; both go before the connection is removed.
    table_->setModel(nullptr);
    delete model_;
    model_ = nullptr;
    if (db_.isValid()) {
        db_.close();
    }
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
}

void HistoryWindow::Refresh() {
    if (model_ == nullptr) {
        return;
    }
    model_->Refresh();
    chartsDrawn_ = false;
    if (tabs_->currentIndex() >= 3) {
        drawCharts();
    }
    if (model_->rowCount() > 0) {
        table_->selectRow(0);
    }
}

void HistoryWindow::showRun(const QModelIndex& index) {
    if (!index.isValid()) {
        return;
    }
    const QString runId = model_->data(model_->index(index.row(), RunsModel::RunId)).toString();
    QString error;
    const auto run = ResultsQuery(db_).Run(runId, error);
    if (!run) {
        problem_->setText(error);
        return;
    }
    resultLog_->setPlainText(run->ResultLog);
    detailLog_->setPlainText(run->DetailLog);
    QString text =
        QStringLiteral(
            "Run %1\nVerdict %2%3\nSerial %4\nStarted %5, ended %6\n"
            "Station %7, program %8\nDevice library %9\n")
            .arg(run->Summary.RunId, run->Summary.Verdict,
                 run->Summary.Reason.isEmpty()
                     ? QString()
                     : QStringLiteral(" (") + run->Summary.Reason + QLatin1Char(')'),
                 run->Summary.Serial.isEmpty() ? QStringLiteral("(none)") : run->Summary.Serial,
                 run->Summary.StartedAt, run->Summary.EndedAt, run->Summary.Station,
                 run->ProgramVersion, run->DeviceLibrary);
    text += QStringLiteral("%1 run, tests %2, clock step %3\n\nPhases\n")
                .arg(run->Summary.RunKind, run->PlannedTests)
                .arg(run->ClockStep);
    for (const PhaseRecord& phase : run->Phases) {
        text += QStringLiteral("%1  %2  %3\n")
                    .arg(phase.Phase, -18)
                    .arg(phase.Verdict, -8)
                    .arg(phase.Evidence);
    }
    text += QStringLiteral("\nDiagnosis\n");
    for (const SuspectRecord& line : run->Suspects) {
        text += QStringLiteral("%1: %2, %3\n")
                    .arg(QString::fromStdString(LineName(line.Bit)), line.Fault, line.Place);
    }
    evidence_->setPlainText(text);
}

void HistoryWindow::drawCharts() {
    chartsDrawn_ = true;
    RunFilter filter;
    filter.Serial = serialFilter_->text().trimmed();
    ResultsQuery query(db_);
    QString error;
    YieldFigures yield;
    ParetoFigures pareto;
    if (!query.Yield(filter, yield, error) || !query.Pareto(filter, pareto, error)) {
        problem_->setText(error);
        return;
    }
    auto* chart = new QChart;
    chart->setTitle(
        QStringLiteral("%1 runs: %2 passed, %3 failed, %4 refused, %5 aborted; %6 units")
            .arg(yield.Runs)
            .arg(yield.Passed)
            .arg(yield.Failed)
            .arg(yield.Refused)
            .arg(yield.Aborted)
            .arg(yield.Units));
    chart->legend()->hide();
    auto* set = new QBarSet(QStringLiteral("yield %"));
    *set << std::round(yield.FirstPassYield() * 1000.0) / 10.0
         << std::round(yield.FinalYield() * 1000.0) / 10.0;
    auto* series = new QBarSeries;
    series->append(set);
    series->setLabelsVisible(true);
    series->setLabelsFormat(QStringLiteral("@value %"));
    chart->addSeries(series);
    auto* categories = new QBarCategoryAxis;
    categories->append({QStringLiteral("First-pass yield"), QStringLiteral("Final yield")});
    chart->addAxis(categories, Qt::AlignBottom);
    series->attachAxis(categories);
    auto* percent = new QValueAxis;
    percent->setRange(0, 100);
    percent->setLabelFormat(QStringLiteral("%d %%"));
    chart->addAxis(percent, Qt::AlignLeft);
    series->attachAxis(percent);
    yieldChart_->setChart(chart);  // the view owns the chart and deletes the one it replaces
    phaseChart_->setChart(paretoChart(QStringLiteral("Failing phases"), pareto.Phases));
    lineChart_->setChart(paretoChart(QStringLiteral("Failing lines"), pareto.Lines));
}
