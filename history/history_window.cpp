/*
 * Shows stored test runs in a list that can be filtered and sorted, with the chosen run's logs,
 * evidence and charts beside it. The model turns the filter and sort column into one SQL query;
 * setting it resets the model, and the window answers by selecting a row, which loads that run
 * from the store. The run kept in shown_ then feeds the panes, the printout and the PDF. Charts
 * are drawn when one of their tabs is looked at, and a flag marks them stale after a filter change
 * or refresh. If the store cannot be opened, the window has no model and shows the error.
 */
#include "history/history_window.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSplitter>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "history/evidence_text.h"
#include "results/results_query.h"
#include "results/run_text.h"
#include "results/store.h"

namespace {

// The columns the table shows, and what it sorts them by; never user text in the statement.
const char* const ColumnNames[] = {"started_at", "verdict",  "serial",  "station",
                                   "run_kind",   "operator", "attempt", "profile_version",
                                   "marks",      "run_id"};
// The titles, ColumnNames, the SELECT list in Refresh and the model's column numbers must keep one
// order: the title, the ORDER BY name and the special cases in data() are all picked by column
// number.
const char* const ColumnTitles[] = {"Started",  "Verdict", "Serial",          "Station", "Kind",
                                    "Operator", "Attempt", "Profile version", "Marks",   "Run"};

// The marks column: one number, so that sorting by it groups the runs by their marks.
constexpr int EngineeringMark = 2;
// Each mark has a bit of its own, so that data() can split the sum made in SQL again: a run with
// both marks gives 2 + 1 = 3.
constexpr int FixtureSuspectMark = 1;

// "Started (local time, CET)": the zone the window shows times in.
QString startedTitle() {
    return QStringLiteral("Started (local time, %1)")
        .arg(QDateTime::currentDateTime().timeZoneAbbreviation());
}

// A count axis whose ticks fall on whole numbers only, up to about ten of them.
QValueAxis* countAxis(int most) {
    auto* axis = new QValueAxis;
    // The tenth is rounded up: 23 gives a step of 32 / 10 = 3 and a top of 25 / 3 * 3 = 24, so the
    // ticks are 0, 3 and so on to 24. For 0 both the step and the top become 1, which keeps the
    // range from being empty.
    const int step = std::max(1, (most + 9) / 10);
    const int top = std::max(step, (most + step - 1) / step * step);
    axis->setRange(0, top);
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(step);
    axis->setMinorTickCount(0);
    axis->setLabelFormat(QStringLiteral("%d"));
    return axis;
}

// Stored UTC time text for a local date and time from the filter.
QString utcText(const QDateTime& local) {
    // This has the fixed width of the stored times, so comparing the texts in SQL compares the
    // times: 06:04 in CET ends as "T05:04:00.000Z".
    return local.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Bars shown at most in a Pareto chart.
constexpr size_t ParetoBars = 10;

QChartView* chartView(QWidget* parent) {
    auto* view = new QChartView(parent);
    view->setRenderHint(QPainter::Antialiasing);
    return view;
}

// Expects the entries sorted with the most frequent first. The chart owns the series and axes
// added to it, and the caller takes over the chart.
QChart* paretoChart(const QString& title, const std::vector<ParetoEntry>& entries) {
    auto* chart = new QChart;
    chart->setTitle(title);
    chart->legend()->hide();
    auto* set = new QBarSet(QStringLiteral("count"));
    QStringList names;
    int most = 0;
    // Horizontal bars run bottom to top: the most frequent goes last so it is drawn on top.
    const size_t shown = std::min(entries.size(), ParetoBars);
    // The test compares before it decrements, so the body never sees the unsigned index wrapped
    // below zero. With 12 entries, shown is 10 and i runs from 9 down to 0; entries 10 and 11 are
    // left out.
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
    // Without entries the axis still gets one category, so the chart says "(none)" instead of
    // showing no name at all.
    categories->append(names.isEmpty() ? QStringList{QStringLiteral("(none)")} : names);
    chart->addAxis(categories, Qt::AlignLeft);
    // An axis can be attached to a series only after both were added to the same chart.
    series->attachAxis(categories);
    auto* counts = countAxis(most);
    chart->addAxis(counts, Qt::AlignBottom);
    series->attachAxis(counts);
    return chart;
}

}  // namespace

RunsModel::RunsModel(const QSqlDatabase& db, QObject* parent) : QSqlQueryModel(parent), db_(db) {}

// Changes the serial part alone; the dates, verdict and station set earlier stay in force.
void RunsModel::SetSerialFilter(const QString& serial) {
    filter_.SerialPart = serial.trimmed();
    Refresh();
}

// Replaces the whole filter, so a field left empty by the caller lifts that condition. The serial
// is trimmed here too, since a pasted blank would otherwise become part of the search text.
void RunsModel::SetFilter(const HistoryFilter& filter) {
    filter_ = filter;
    filter_.SerialPart = filter_.SerialPart.trimmed();
    Refresh();
}

void RunsModel::sort(int column, Qt::SortOrder order) {
    // The column becomes an index into ColumnNames, so a number outside the table, such as the -1
    // Qt uses for no sort column, has to stop here.
    if (column < 0 || column >= ColumnCount) {
        return;
    }
    sortColumn_ = column;
    sortOrder_ = order;
    Refresh();
}

// Builds the statement afresh from filter_ and the sort fields and runs it. The database does the
// sorting, so the order follows the stored values and not the texts data() makes of them: an
// attempt shown as "-" sorts as 0.
void RunsModel::Refresh() {
    QString statement =
        QStringLiteral(
            "SELECT started_at, verdict, serial, station, run_kind, operator, attempt, "
            "profile_version, engineering * %1 + fixture_suspect * %2 AS marks, run_id "
            "FROM runs")
            .arg(EngineeringMark)
            .arg(FixtureSuspectMark);
    // Every value typed by the user is bound; LIKE's own wildcards in a serial part are escaped
    // so "_" and "%" match themselves.
    QStringList conditions;
    // The placeholders are filled by position, so each condition and its value must be appended
    // together and in the same order.
    QVariantList values;
    if (!filter_.From.isEmpty()) {
        conditions << QStringLiteral("started_at >= ?");
        values << filter_.From;
    }
    // The upper bound is exclusive. With the window's default bounds, today 00:00 and tomorrow
    // 00:00, a run started exactly at the coming midnight belongs to the next day.
    if (!filter_.To.isEmpty()) {
        conditions << QStringLiteral("started_at < ?");
        values << filter_.To;
    }
    if (!filter_.Verdict.isEmpty()) {
        conditions << QStringLiteral("verdict = ?");
        values << filter_.Verdict;
    }
    if (!filter_.Station.isEmpty()) {
        conditions << QStringLiteral("station = ?");
        values << filter_.Station;
    }
    if (!filter_.SerialPart.isEmpty()) {
        QString part = filter_.SerialPart;
        // The escape character itself has to be doubled first; done later, it would also double
        // the "!" put before "%" and "_". The serial part "A_1!" becomes "A!_1!!" and is bound as
        // "%A!_1!!%".
        part.replace(QLatin1Char('!'), QStringLiteral("!!"))
            .replace(QLatin1Char('%'), QStringLiteral("!%"))
            .replace(QLatin1Char('_'), QStringLiteral("!_"));
        conditions << QStringLiteral("serial LIKE ? ESCAPE '!'");
        values << QStringLiteral("%") + part + QStringLiteral("%");
    }
    if (!conditions.isEmpty()) {
        statement += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    }
    const QString direction =
        sortOrder_ == Qt::AscendingOrder ? QStringLiteral("ASC") : QStringLiteral("DESC");
    // Only names from the fixed table reach the statement text, because a column name cannot be
    // bound. The start time breaks ties in the same direction: verdict ascending gives "ORDER BY
    // verdict ASC, started_at ASC".
    statement += QStringLiteral(" ORDER BY %1 %2, started_at %2")
                     .arg(QLatin1String(ColumnNames[sortColumn_]), direction);
    QSqlQuery query(db_);
    query.prepare(statement);
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    query.exec();
    // This resets the model, so the window's followList runs inside this call, before the titles
    // below are set. The titles come after it because the model takes header texts only for
    // columns its query has.
    setQuery(std::move(query));
    for (int c = 0; c < ColumnCount; ++c) {
        setHeaderData(c, Qt::Horizontal,
                      c == Started ? startedTitle() : QString::fromLatin1(ColumnTitles[c]));
    }
}

// Turns stored values into what the table shows, by role and column. It reads the raw values
// through the base class, so the texts made here never feed back into the colours or the marks.
QVariant RunsModel::data(const QModelIndex& index, int role) const {
    if (role == Qt::ForegroundRole && index.column() == Verdict) {
        const QString verdict = QSqlQueryModel::data(index, Qt::DisplayRole).toString();
        if (verdict == QLatin1String("PASS")) {
            return QColor(0, 128, 0);
        }
        if (verdict == QLatin1String("FAIL") || verdict == QLatin1String("ABORTED")) {
            return QColor(192, 0, 0);
        }
        // An invalid value leaves the colour to the view, so the other verdicts appear in the
        // normal text colour.
        return QVariant();
    }
    if (role == Qt::DisplayRole && index.column() == Started) {
        return LocalTimeText(QSqlQueryModel::data(index, role).toString());
    }
    // The cell shows local time; the tip gives the stored UTC text unchanged, for comparing with
    // logs or exports.
    if (role == Qt::ToolTipRole && index.column() == Started) {
        return QSqlQueryModel::data(index, Qt::DisplayRole).toString() + QStringLiteral(" (UTC)");
    }
    if (role == Qt::DisplayRole && (index.column() == Serial || index.column() == Operator)) {
        const QString text = QSqlQueryModel::data(index, role).toString();
        return text.isEmpty() ? QStringLiteral("-") : text;
    }
    // 0: not known (an attempt before the record kept it, a run under no released profile).
    if (role == Qt::DisplayRole &&
        (index.column() == Attempt || index.column() == ProfileVersion)) {
        const int number = QSqlQueryModel::data(index, role).toInt();
        return number == 0 ? QStringLiteral("-") : QString::number(number);
    }
    // Splits the number from the SELECT back into its two flags, so that MarksText words the marks
    // here just as it does for a whole run: 3 sets both, 2 only Engineering.
    if (role == Qt::DisplayRole && index.column() == Marks) {
        RunSummary marked;
        const int marks = QSqlQueryModel::data(index, role).toInt();
        marked.Engineering = (marks & EngineeringMark) != 0;
        marked.FixtureSuspect = (marks & FixtureSuspectMark) != 0;
        return MarksText(marked);
    }
    return QSqlQueryModel::data(index, role);
}

// Builds all widgets first and opens the store on a connection of its own. Qt keeps connection
// names for the whole process, so the name carries this window's address and two open windows
// cannot take each other's connection.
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
    top->addWidget(new QLabel(QStringLiteral("Serial contains:"), this));
    serialFilter_ = new QLineEdit(this);
    serialFilter_->setObjectName(QStringLiteral("SerialFilter"));
    serialFilter_->setPlaceholderText(QStringLiteral("all serials"));
    serialFilter_->setClearButtonEnabled(true);
    top->addWidget(serialFilter_);
    top->addWidget(new QLabel(QStringLiteral("Verdict:"), this));
    verdictFilter_ = new QComboBox(this);
    verdictFilter_->setObjectName(QStringLiteral("VerdictFilter"));
    // The entry "all" carries an empty string as its data, which the model takes as no condition.
    // The visible text is never used as a filter value.
    verdictFilter_->addItem(QStringLiteral("all"), QString());
    for (const char* verdict :
         {"PASS", "FAIL", "STATION_FAULT", "INTERRUPTED", "REFUSED", "ABORTED", "RUNNING"}) {
        verdictFilter_->addItem(QString::fromLatin1(verdict), QString::fromLatin1(verdict));
    }
    top->addWidget(verdictFilter_);
    top->addWidget(new QLabel(QStringLiteral("Station:"), this));
    stationFilter_ = new QComboBox(this);
    stationFilter_->setObjectName(QStringLiteral("StationFilter"));
    stationFilter_->addItem(QStringLiteral("all"), QString());
    top->addWidget(stationFilter_);
    // The time range in local time, as every time in the window; the day so far by default,
    // each bound switched on by its box.
    const QString zone = QDateTime::currentDateTime().timeZoneAbbreviation();
    auto* useFrom = new QCheckBox(QStringLiteral("from"), this);
    from_ = new QDateTimeEdit(QDateTime(QDate::currentDate(), QTime(0, 0)), this);
    from_->setObjectName(QStringLiteral("FromFilter"));
    from_->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    from_->setCalendarPopup(true);
    from_->setEnabled(false);
    auto* useTo = new QCheckBox(QStringLiteral("to"), this);
    to_ = new QDateTimeEdit(QDateTime(QDate::currentDate().addDays(1), QTime(0, 0)), this);
    to_->setObjectName(QStringLiteral("ToFilter"));
    to_->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    to_->setCalendarPopup(true);
    to_->setEnabled(false);
    top->addWidget(useFrom);
    top->addWidget(from_);
    top->addWidget(useTo);
    top->addWidget(to_);
    top->addWidget(new QLabel(zone, this));
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
    top->addWidget(refresh);
    layout->addLayout(top);

    auto* second = new QHBoxLayout;
    print_ = new QPushButton(QStringLiteral("Print result log..."), this);
    print_->setObjectName(QStringLiteral("PrintButton"));
    pdf_ = new QPushButton(QStringLiteral("Save result log as PDF..."), this);
    pdf_->setObjectName(QStringLiteral("PdfButton"));
    // Nothing to print until a run of the list is shown.
    print_->setEnabled(false);
    pdf_->setEnabled(false);
    second->addWidget(print_);
    second->addWidget(pdf_);
    problem_ = new QLabel(this);
    problem_->setStyleSheet(QStringLiteral("color: #c00000"));
    second->addWidget(problem_, 1);
    layout->addLayout(second);
    // These two must be connected before the applyFilter connections on the same boxes further
    // down. Slots run in the order they were connected, and filter() reads the enabled state of
    // the edit to learn whether its bound counts.
    connect(useFrom, &QCheckBox::toggled, from_, &QWidget::setEnabled);
    connect(useTo, &QCheckBox::toggled, to_, &QWidget::setEnabled);
    connect(print_, &QPushButton::clicked, this, [this] {
        QPrinter printer;
        QPrintDialog dialog(&printer, this);
        if (dialog.exec() == QDialog::Accepted) {
            PrintResultLog(printer);
        }
    });
    connect(pdf_, &QPushButton::clicked, this, [this] { SaveResultLogAsPdf(); });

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
    // Loops over the addresses of the two members, so that one body creates each pane and stores
    // it in its member.
    for (QPlainTextEdit** text : {&resultLog_, &detailLog_}) {
        *text = new QPlainTextEdit(tabs_);
        (*text)->setReadOnly(true);
        (*text)->setFont(mono);
        (*text)->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    tabs_->addTab(resultLog_, QStringLiteral("Result log"));
    tabs_->addTab(detailLog_, QStringLiteral("Detail log"));
    auto* evidence = new QWidget(tabs_);
    auto* evidenceLayout = new QVBoxLayout(evidence);
    evidenceLayout->setContentsMargins(0, 0, 0, 0);
    evidence_ = new QPlainTextEdit(evidence);
    evidence_->setReadOnly(true);
    evidence_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The five columns match the five cells showRun fills for each phase; a change in one needs
    // the same change in the other.
    evidenceTable_ = new QTableWidget(0, 5, evidence);
    evidenceTable_->setObjectName(QStringLiteral("EvidenceTable"));
    evidenceTable_->setHorizontalHeaderLabels(
        {QStringLiteral("Phase"), QStringLiteral("Verdict"), QStringLiteral("Time"),
         QStringLiteral("Written and read"), QStringLiteral("Suspect lines")});
    evidenceTable_->verticalHeader()->hide();
    evidenceTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    evidenceTable_->setWordWrap(true);
    evidenceTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    evidenceTable_->horizontalHeader()->setStretchLastSection(true);
    evidenceLayout->addWidget(evidence_, 2);
    evidenceLayout->addWidget(evidenceTable_, 3);
    tabs_->addTab(evidence, QStringLiteral("Run and evidence"));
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

    // The window stays usable as a frame for the error text. None of the connections below is made
    // and model_ is not set, which is why applyFilter and Refresh test it first.
    if (!db_.isValid()) {
        problem_->setText(error);
        return;
    }
    model_ = new RunsModel(db_, this);
    table_->setModel(model_);
    // Connected after the view and its selection model took the model: they forget the selection
    // on a reset first, then the window picks the run to show again.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { followList(); });
    // Enabling sorting makes the view sort at once, and that runs the model's query for the first
    // time. From then on a click on a header reaches RunsModel::sort.
    table_->setSortingEnabled(true);
    table_->horizontalHeader()->setSortIndicator(RunsModel::Started, Qt::DescendingOrder);

    fillStations();
    connect(serialFilter_, &QLineEdit::returnPressed, this, [this] { applyFilter(); });
    for (QComboBox* box : {verdictFilter_, stationFilter_}) {
        connect(box, &QComboBox::currentIndexChanged, this, [this] { applyFilter(); });
    }
    // Every change of a date edit runs the query again. A disabled edit cannot be changed by the
    // user, so this matters once its box is ticked.
    for (QDateTimeEdit* edit : {from_, to_}) {
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this] { applyFilter(); });
    }
    connect(useFrom, &QCheckBox::toggled, this, [this] { applyFilter(); });
    connect(useTo, &QCheckBox::toggled, this, [this] { applyFilter(); });
    connect(refresh, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { showRun(current); });
    // The charts count over every run; drawn when first looked at.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int tab) {
        // Tabs count from 0 in the order they were added: 3 is Yield and 4 is Failures. A tab put
        // in before them shifts this number, which applyFilter and Refresh use as well.
        if (tab >= 3 && !chartsDrawn_) {
            drawCharts();
        }
    });
}

HistoryWindow::~HistoryWindow() {
    // The model's query holds the connection; both go before the connection is removed.
    table_->setModel(nullptr);
    // As a child of the window the model would be deleted only after this body has ended, too late
    // for removing the connection. When the store did not open there is no model and the delete
    // does nothing.
    delete model_;
    model_ = nullptr;
    if (db_.isValid()) {
        db_.close();
    }
    // A QSqlDatabase object counts as a user of its connection even when closed, so the member has
    // to be emptied before removeDatabase.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
}

// Gathers the filter row into one value. The combo boxes give their stored data, empty for "all",
// and a date counts only while its edit is enabled, which follows its check box.
HistoryFilter HistoryWindow::filter() const {
    HistoryFilter filter;
    filter.SerialPart = serialFilter_->text();
    filter.Verdict = verdictFilter_->currentData().toString();
    filter.Station = stationFilter_->currentData().toString();
    if (from_->isEnabled()) {
        filter.From = utcText(from_->dateTime());
    }
    if (to_->isEnabled()) {
        filter.To = utcText(to_->dateTime());
    }
    return filter;
}

void HistoryWindow::applyFilter() {
    if (model_ == nullptr) {
        return;
    }
    model_->SetFilter(filter());
    // The charts are stale from here on. They are redrawn at once if one of their tabs is in
    // front, otherwise when the user next turns to one.
    chartsDrawn_ = false;
    if (tabs_->currentIndex() >= 3) {
        drawCharts();
    }
}

// Reads the stations afresh and keeps the chosen one if it is still there. When the query fails,
// the old entries stay.
void HistoryWindow::fillStations() {
    QSqlQuery query(db_);
    if (!query.exec(QStringLiteral("SELECT DISTINCT station FROM runs ORDER BY station"))) {
        return;
    }
    const QString chosen = stationFilter_->currentData().toString();
    // Emptying and refilling the box changes its current index; unblocked, each such change would
    // call applyFilter and run the list's query again. The block ends with this function.
    QSignalBlocker quiet(stationFilter_);
    // Entry 0 is "all" and stays; removing at 1 until one entry is left drops the rest.
    while (stationFilter_->count() > 1) {
        stationFilter_->removeItem(1);
    }
    while (query.next()) {
        const QString station = query.value(0).toString();
        stationFilter_->addItem(station, station);
    }
    // findData gives -1 for a station that is gone, and the maximum turns that into 0, the entry
    // "all".
    stationFilter_->setCurrentIndex(std::max(0, stationFilter_->findData(chosen)));
}

std::optional<QString> HistoryWindow::ShownRun() const {
    return shown_ ? std::optional<QString>(shown_->Summary.RunId) : std::nullopt;
}

// Puts a short header with the run's identity, profile, counting and diagnosis before its result
// log. Returns an empty text while no run is shown.
QString HistoryWindow::ResultLogTicket() const {
    if (!shown_) {
        return QString();
    }
    const RunSummary& s = shown_->Summary;
    const QString diagnosis = DiagnosisText(*shown_);
    // All five values go into one arg call, which replaces the places in a single pass. With
    // chained calls a serial containing "%4" would be taken for a place to fill.
    QString text =
        QStringLiteral("Run %1   %2   serial %3   station %4   started %5\n")
            .arg(s.RunId, s.Verdict, s.Serial.isEmpty() ? QStringLiteral("(none)") : s.Serial,
                 s.Station, LocalTimeText(s.StartedAt));
    text += QStringLiteral("Operator %1   attempt %2\n")
                .arg(s.Operator.isEmpty() ? QStringLiteral("(none)") : s.Operator,
                     s.Attempt == 0 ? QStringLiteral("not known") : QString::number(s.Attempt));
    text += QStringLiteral("Profile %1\n").arg(ProfileText(s));
    text += QStringLiteral("Counted %1\n").arg(CountedAsText(s));
    if (!s.StationFault.isEmpty()) {
        text += QStringLiteral("Station fault: %1\n").arg(s.StationFault);
    }
    text += QStringLiteral("Diagnosis: %1\n")
                .arg(diagnosis.isEmpty() ? QStringLiteral("no suspect line") : diagnosis);
    return text + QLatin1Char('\n') + shown_->ResultLog;
}

// Serves both paper and PDF: the printer passed in decides where the pages go. The text is set as
// plain text, so characters such as "<" in a log are printed and not read as markup.
void HistoryWindow::PrintResultLog(QPrinter& printer) {
    if (!shown_) {
        return;
    }
    QTextDocument document;
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(9);
    document.setDefaultFont(mono);
    document.setPlainText(ResultLogTicket());
    document.print(&printer);
}

void HistoryWindow::SaveResultLogAsPdf() {
    if (!shown_) {
        return;
    }
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save the result log as PDF"), QString(),
                                     QStringLiteral("PDF files (*.pdf)"));
    // A cancelled file dialog returns an empty path, and then no file is written.
    if (path.isEmpty()) {
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    PrintResultLog(printer);
}

void HistoryWindow::Refresh() {
    if (model_ == nullptr) {
        return;
    }
    // The station list is read before the runs, so that stations whose first run was recorded
    // since the last reading can be chosen too.
    fillStations();
    model_->Refresh();
    chartsDrawn_ = false;
    if (tabs_->currentIndex() >= 3) {
        drawCharts();
    }
}

// Runs after every reset of the model, whether from a filter, a sort or a refresh. It looks for
// the run shown before, so that run stays in view when it moves: shown at row 4 and now found at
// row 2, it is selected at 2. If it is not found, the first row is taken, and an empty list clears
// the panes.
void HistoryWindow::followList() {
    // Only the rows fetched so far are searched: a run further down is not on the screen either.
    int row = -1;
    for (int r = 0; shown_ && row < 0 && r < model_->rowCount(); ++r) {
        if (model_->data(model_->index(r, RunsModel::RunId)).toString() == shown_->Summary.RunId) {
            row = r;
        }
    }
    if (row < 0 && model_->rowCount() > 0) {
        row = 0;
    }
    if (row < 0) {
        clearRun();
        return;
    }
    // Selecting makes this row the current one, and the selection model's signal then calls
    // showRun. The reset had dropped the current row, so this counts as a change even when the row
    // number is the same.
    table_->selectRow(row);
}

// Drops the run and everything derived from it together, so that no pane or print button still
// refers to a run that is no longer shown.
void HistoryWindow::clearRun() {
    shown_.reset();
    resultLog_->clear();
    detailLog_->clear();
    evidence_->clear();
    evidenceTable_->setRowCount(0);
    print_->setEnabled(false);
    pdf_->setEnabled(false);
}

void HistoryWindow::showRun(const QModelIndex& index) {
    // The current index becomes invalid when the model is reset. The panes keep their run then,
    // and followList decides afterwards what to show.
    if (!index.isValid()) {
        return;
    }
    // The row supplies only the run's id; the full record, with its logs, phases and suspects, is
    // read from the store.
    const QString runId = model_->data(model_->index(index.row(), RunsModel::RunId)).toString();
    QString error;
    const auto run = ResultsQuery(db_).Run(runId, error);
    if (!run) {
        clearRun();
        problem_->setText(error);
        return;
    }
    // From here on followList, the ticket and the print buttons work with this run, so it is set
    // only after the read succeeded.
    shown_ = run;
    print_->setEnabled(true);
    pdf_->setEnabled(true);
    const RunSummary& s = run->Summary;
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
                 LocalTimeText(run->Summary.StartedAt), LocalTimeText(run->Summary.EndedAt),
                 run->Summary.Station, run->ProgramVersion, run->DeviceLibrary);
    text += QStringLiteral("%1 run, tests %2, clock step %3\n")
                .arg(s.RunKind, run->PlannedTests)
                .arg(run->ClockStep);
    text += QStringLiteral("Operator %1, attempt %2\n")
                .arg(s.Operator.isEmpty() ? QStringLiteral("(none)") : s.Operator,
                     s.Attempt == 0 ? QStringLiteral("not known") : QString::number(s.Attempt));
    text += QStringLiteral("Profile %1\n").arg(ProfileText(s));
    const QString marks = MarksText(s);
    text += QStringLiteral("Marks %1\nCounted %2\n")
                .arg(marks.isEmpty() ? QStringLiteral("none") : marks, CountedAsText(s));
    if (!s.StationFault.isEmpty()) {
        text += QStringLiteral("Station fault: %1\n").arg(s.StationFault);
    }
    if (!run->ReferenceBoard.isEmpty()) {
        text += QStringLiteral("Reference board %1\n").arg(run->ReferenceBoard);
    }
    if (!run->Suspects.empty()) {
        text += QStringLiteral("\nDiagnosis\n");
    }
    for (const SuspectRecord& line : run->Suspects) {
        text += SuspectLineText(line) + QLatin1Char('\n');
    }
    evidence_->setPlainText(text);

    evidenceTable_->setRowCount(static_cast<int>(run->Phases.size()));
    for (int r = 0; r < static_cast<int>(run->Phases.size()); ++r) {
        const PhaseRecord& phase = run->Phases[static_cast<size_t>(r)];
        const EvidenceText said = DescribeEvidence(phase);
        // A duration under 10 ms keeps one decimal and a longer one is rounded to whole
        // milliseconds: 4.26 is shown as "4.3 ms" and 125.7 as "126 ms".
        const QString cells[5] = {
            phase.Phase, phase.Verdict,
            QStringLiteral("%1 ms").arg(phase.DurationMs, 0, 'f', phase.DurationMs < 10 ? 1 : 0),
            said.WrittenAndRead, said.SuspectLines};
        for (int c = 0; c < 5; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // The written-and-read cell shows a digest, so its tip carries the evidence as stored;
            // the suspect-lines cell repeats its own text, which a narrow column may wrap or cut.
            if (c == 3 || c == 4) {
                item->setToolTip(c == 3 ? phase.Evidence : cells[c]);
            }
            evidenceTable_->setItem(r, c, item);
        }
    }
    // Wrapped cells need more height than the default row, and the height is known only once all
    // texts are in.
    evidenceTable_->resizeRowsToContents();
}

// Draws the yield chart and both Pareto charts from fresh queries. The flag is set before the
// queries, so a failed one is not repeated on every tab change, only after a new filter or a
// refresh.
void HistoryWindow::drawCharts() {
    chartsDrawn_ = true;
    RunFilter filter;
    // The serial is the only field of the filter row handed on; the verdict, station and dates do
    // not narrow the charts.
    filter.Serial = serialFilter_->text().trimmed();
    ResultsQuery query(db_);
    QString error;
    YieldFigures yield;
    ParetoFigures pareto;
    // Both queries must succeed before a chart is replaced, so the three charts come from the same
    // reading.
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
    // The yields are fractions, shown as percentages with one decimal: 0.98765 becomes 987.65,
    // rounds to 988 and is shown as 98.8.
    auto* set = new QBarSet(QStringLiteral("yield %"));
    *set << std::round(yield.FirstPassYield() * 1000.0) / 10.0
         << std::round(yield.FinalYield() * 1000.0) / 10.0;
    auto* series = new QBarSeries;
    series->append(set);
    series->setLabelsVisible(true);
    // Qt puts the bar's number in the place of "@value".
    series->setLabelsFormat(QStringLiteral("@value %"));
    chart->addSeries(series);
    auto* categories = new QBarCategoryAxis;
    categories->append({QStringLiteral("First-pass yield"), QStringLiteral("Final yield")});
    chart->addAxis(categories, Qt::AlignBottom);
    series->attachAxis(categories);
    auto* percent = new QValueAxis;
    // A fixed range keeps the bars comparable between filters; an automatic one could make a small
    // difference look large.
    percent->setRange(0, 100);
    percent->setLabelFormat(QStringLiteral("%d %%"));
    chart->addAxis(percent, Qt::AlignLeft);
    series->attachAxis(percent);
    yieldChart_->setChart(chart);  // the view owns the chart and deletes the one it replaces
    phaseChart_->setChart(paretoChart(QStringLiteral("Failing phases"), pareto.Phases));
    lineChart_->setChart(paretoChart(QStringLiteral("Failing lines"), pareto.Lines));
}
