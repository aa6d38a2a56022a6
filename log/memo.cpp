/*
 * Shows a log held in a LineStore, wrapping long lines and laying out for display just those in
 * view. The scroll bar's value is the number of the top line, not a pixel offset. Changes to the
 * text go through rangeChanged, which starts a timer; updateScrollRange then works out the range,
 * follows the end if wanted and repaints. Painting and posAt share shownLines, so a point is
 * matched against the same layout that is drawn.
 */
#include "log/memo.h"

#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>

namespace {

// Room between the frame and the text, as a plain text edit leaves it.
constexpr qreal Margin = 4;
// Texts come in bursts while a run goes on: a frame dump is a thousand lines, and a fast test
// posts dozens of lines a millisecond or so apart while the window handles its messages between
// them. A repaint of a log and its scroll bar takes the window thread about a millisecond, so
// new text is shown at most this often rather than at every pass of the event loop; an operator
// sees no difference at 25 pictures a second.
constexpr int RefreshMs = 40;

// Latin-1 turns each byte into one QChar, so a column in the store is also a cursor position in
// the layout.
QString toQString(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TMemo::TMemo(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
    refresh_.setSingleShot(true);
    refresh_.setInterval(RefreshMs);
    connect(&refresh_, &QTimer::timeout, this, &TMemo::updateScrollRange);
    // Moves of the bar made outside updateScrollRange decide whether the view follows new text: at
    // the maximum it does, anywhere above it does not.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!settingRange_) {
            followEnd_ = value >= verticalScrollBar()->maximum();
        }
        viewport()->update();
    });
    measureFont();
}

TMemo::~TMemo() = default;

int TMemo::Count() const {
    return lines_.Count();
}

// Splits at CR LF: "a\r\nb" adds two lines, an empty text adds one empty line, and a text ending
// in CR LF adds an empty line after it. The result is the count before the first Push, which is
// that line's number.
int TMemo::Append(std::string_view text) {
    const int first = lines_.Count();
    size_t start = 0;
    for (size_t end = text.find("\r\n"); end != std::string_view::npos;
         start = end + 2, end = text.find("\r\n", start)) {
        lines_.Push(text.substr(start, end - start));
    }
    lines_.Push(text.substr(start));
    rangeChanged();
    return first;
}

std::string TMemo::Line(int index) const {
    if (index < 0 || index >= lines_.Count()) {
        return {};
    }
    return std::string(lines_.Line(index));
}

void TMemo::SetLine(int index, std::string_view text) {
    if (index < 0 || index >= lines_.Count()) {
        return;
    }
    lines_.SetLine(index, text);
    // The new text may wrap into a different number of rows, which moves the scroll maximum.
    rangeChanged();
}

void TMemo::Clear() {
    lines_.Clear();
    // Both ends of the selection would otherwise point at lines that are gone. Following starts
    // again even if the reader had scrolled up.
    caret_ = anchor_ = TextPos{};
    followEnd_ = true;
    rangeChanged();
}

std::vector<std::string> TMemo::Lines() const {
    return lines_.LinesFrom(0);
}

std::vector<std::string> TMemo::LinesFrom(int first) const {
    return lines_.LinesFrom(first);
}

void TMemo::setReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    viewport()->setCursor(readOnly ? Qt::ArrowCursor : Qt::IBeamCursor);
    viewport()->update();
}

void TMemo::setTabStopDistance(qreal distance) {
    tabStop_ = std::max<qreal>(distance, 1);
    rangeChanged();
}

// With keepAnchor the selection stretches from the old anchor to the new caret; without it the two
// meet and nothing is selected.
void TMemo::SetCaret(TextPos caret, bool keepAnchor) {
    caret_ = Clamp(lines_, caret);
    if (!keepAnchor) {
        anchor_ = caret_;
    }
    ensureCaretVisible();
    viewport()->update();
}

std::string TMemo::SelectedText() const {
    return TextBetween(lines_, anchor_, caret_);
}

int TMemo::TopLine() const {
    return std::clamp(verticalScrollBar()->value(), 0, std::max(0, lines_.Count() - 1));
}

// The row height comes from a real layout, so that heightOf's shortcut agrees with laid-out rows.
// The lower bound of 1 keeps the division by rowHeight_ in updateScrollRange valid.
void TMemo::measureFont() {
    QTextLayout layout(QStringLiteral("x"), font(), viewport());
    layout.beginLayout();
    const QTextLine row = layout.createLine();
    layout.endLayout();
    rowHeight_ = std::max<qreal>(row.height(), 1);
    widestChar_ = std::max<qreal>(QFontMetricsF(font(), viewport()).maxWidth(), 1);
}

// Never narrower than the widest character, even when the viewport is.
qreal TMemo::textWidth() const {
    return std::max<qreal>(viewport()->width() - 2 * Margin, widestChar_);
}

void TMemo::layOut(QTextLayout& layout, int index) const {
    layout.setText(toQString(lines_.Line(index)));
    layout.setFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(tabStop_);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        row.setLineWidth(textWidth());
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    layout.endLayout();
}

// Measures without a layout when an upper estimate fits in one row. With a widest character of 10,
// tab stops of 80 and a width of 400, 20 characters and 2 tabs need at most 360 and take the
// shortcut; 45 characters are laid out.
qreal TMemo::heightOf(int index) const {
    const std::string_view text = lines_.Line(index);
    // Most lines are empty or plainly short: one row, without laying them out.
    const auto tabs = static_cast<qreal>(std::count(text.begin(), text.end(), '\t'));
    const auto others = static_cast<qreal>(text.size()) - tabs;
    if (others * widestChar_ + tabs * tabStop_ <= textWidth()) {
        return rowHeight_;
    }
    QTextLayout layout(QString(), font(), viewport());
    layOut(layout, index);
    return std::max<qreal>(layout.boundingRect().height(), rowHeight_);
}

// Stops at the first line that would begin below the viewport, so the work depends on the view's
// size and not the log's. The last line returned may be partly cut off.
std::vector<TMemo::ShownLine> TMemo::shownLines() const {
    std::vector<ShownLine> shown;
    const qreal bottom = viewport()->height();
    qreal top = 0;
    for (int index = TopLine(); index < lines_.Count() && top < bottom; ++index) {
        auto layout = std::make_unique<QTextLayout>(QString(), font(), viewport());
        layOut(*layout, index);
        const qreal height = std::max<qreal>(layout->boundingRect().height(), rowHeight_);
        shown.push_back(ShownLine{index, top, height, std::move(layout)});
        top += height;
    }
    return shown;
}

// A point above the view gives the start of the first shown line, one below the text the end of
// the last.
TextPos TMemo::posAt(const QPoint& point) const {
    const std::vector<ShownLine> shown = shownLines();
    if (shown.empty()) {
        return Clamp(lines_, {TopLine(), 0});
    }
    const qreal y = point.y();
    if (y < 0) {
        return {shown.front().index, 0};
    }
    for (const ShownLine& line : shown) {
        if (y >= line.top + line.height) {
            continue;
        }
        for (int r = 0; r < line.layout->lineCount(); ++r) {
            const QTextLine row = line.layout->lineAt(r);
            // The last row also takes points below it, as a line's height can exceed that of its
            // rows.
            if (y - line.top < row.y() + row.height() || r + 1 == line.layout->lineCount()) {
                return {line.index, row.xToCursor(point.x() - Margin)};
            }
        }
    }
    const ShownLine& last = shown.back();
    return {last.index, static_cast<int>(lines_.Line(last.index).size())};
}

void TMemo::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    // The anchor may lie after the caret, when a selection was made backwards.
    const TextPos from = std::min(anchor_, caret_);
    const TextPos to = std::max(anchor_, caret_);
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    for (const ShownLine& line : shownLines()) {
        const QPointF origin(Margin, line.top);
        QList<QTextLayout::FormatRange> ranges;
        if (from != to && line.index >= from.line && line.index <= to.line) {
            const auto length = static_cast<int>(line.layout->text().size());
            const int start = line.index == from.line ? from.column : 0;
            // A selection that goes on past the line takes its end along, as a character's room.
            const int end = line.index == to.line ? to.column : length + 1;
            // For a middle line "abc" the range is 0 to 4, one past its three characters.
            ranges.push_back({start, end - start, selected});
        }
        line.layout->draw(&painter, origin, ranges);
        if (!readOnly_ && hasFocus() && line.index == caret_.line) {
            // SetLine can shorten the caret's line without moving the caret, so the column is
            // limited here.
            line.layout->drawCursor(
                &painter, origin,
                std::min(caret_.column, static_cast<int>(line.layout->text().size())));
        }
    }
}

void TMemo::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new width changes the wrapping and a new height the room, so the range is worked out at
    // once, without the timer.
    updateScrollRange();
}

void TMemo::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Must come before the refresh, which measures lines with rowHeight_ and widestChar_.
        measureFont();
        rangeChanged();
    }
}

void TMemo::scrollContentsBy(int /*dx*/, int /*dy*/) {
    // The scroll bar counts lines, not pixels: the view is drawn afresh from its top line.
    viewport()->update();
}

// A running timer is not restarted; a steady stream of texts would otherwise put off the repaint
// for as long as it lasts. Texts at 0, 10 and 30 ms are shown together at about 40.
void TMemo::rangeChanged() {
    if (!refresh_.isActive()) {
        refresh_.start();
    }
}

void TMemo::updateScrollRange() {
    // Direct calls do the pending work themselves, so a waiting timeout is dropped.
    refresh_.stop();
    // The last top line that still shows the end: as many lines from the end as fill the view.
    const qreal room = viewport()->height();
    int top = lines_.Count();
    qreal used = 0;
    while (top > 0) {
        const qreal height = heightOf(top - 1);
        // With 50 lines of height 20 and room for 100, five lines fit and the top ends at 45. The
        // second condition lets the last line in even when it alone is taller than the view.
        if (used + height > room && top < lines_.Count()) {
            break;
        }
        used += height;
        --top;
    }
    const int maximum = std::min(top, std::max(0, lines_.Count() - 1));
    QScrollBar* bar = verticalScrollBar();
    settingRange_ = true;
    bar->setRange(0, maximum);
    bar->setPageStep(std::max(1, static_cast<int>(room / rowHeight_)));
    if (followEnd_) {
        bar->setValue(maximum);
    }
    settingRange_ = false;
    viewport()->update();
}

void TMemo::ensureCaretVisible() {
    // A pending refresh means the maximum is out of date, and setValue would be clipped to it.
    if (refresh_.isActive()) {
        updateScrollRange();
    }
    const int line = caret_.line;
    const int top = TopLine();
    QScrollBar* bar = verticalScrollBar();
    if (line < top) {
        bar->setValue(line);
        return;
    }
    const qreal room = viewport()->height();
    qreal used = 0;
    // Adds up the heights down to the caret's line and gives up once the room is exceeded, so a
    // caret far below costs little.
    for (int i = top; i <= line; ++i) {
        used += heightOf(i);
        if (used > room) {
            break;
        }
    }
    if (used <= room) {
        return;
    }
    int first = line;
    used = heightOf(line);
    while (first > 0 && used + heightOf(first - 1) <= room) {
        used += heightOf(--first);
    }
    // This move counts as the reader's: reaching the maximum turns following on, stopping short of
    // it turns it off.
    bar->setValue(first);
}
