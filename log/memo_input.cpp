// What the operator does in a log with the keyboard and the mouse.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <cctype>

#include "log/memo.h"

namespace {

// Text from the clipboard or the keyboard as the log holds it: 8-bit characters, one '\n' between
// lines.
std::string fromQString(QString text) {
    // Pairs go first, so the second pass meets only lone CRs; in the other order "a\r\nb" would
    // turn into "a\n\nb" and gain an empty line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
    return text.toLatin1().toStdString();
}

// The cast is needed because Latin-1 letters above 127 are negative where char is signed, and
// std::isalnum is undefined for such values.
bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

struct Move {
    QKeySequence::StandardKey move;
    QKeySequence::StandardKey select;
};

// Each row pairs a plain move with the key that selects over the same distance. keyPressEvent
// hands the move column to moved() for both, so the two differ only in whether the anchor stays.
const Move Moves[] = {
    {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar},
    {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar},
    {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine},
    {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine},
    {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine},
    {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine},
    {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage},
    {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage},
    {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument},
    {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument},
};

}  // namespace

int TMemo::lengthOf(int line) const {
    return line >= 0 && line < lines_.Count() ? static_cast<int>(lines_.Line(line).size()) : 0;
}

TextPos TMemo::endOfText() const {
    const int last = std::max(lines_.Count() - 1, 0);
    return {last, lengthOf(last)};
}

// A line break counts as one step: from the end of a line the next place is column 0 of the line
// below. At the end of the text the position comes back unchanged, so Delete there erases an empty
// range.
TextPos TMemo::nextChar(TextPos at) const {
    if (at.column < lengthOf(at.line)) {
        return {at.line, at.column + 1};
    }
    return at.line + 1 < lines_.Count() ? TextPos{at.line + 1, 0} : at;
}

TextPos TMemo::previousChar(TextPos at) const {
    if (at.column > 0) {
        return {at.line, at.column - 1};
    }
    return at.line > 0 ? TextPos{at.line - 1, lengthOf(at.line - 1)} : at;
}

TextPos TMemo::moved(QKeySequence::StandardKey move, TextPos at) const {
    const int page = verticalScrollBar()->pageStep();
    switch (move) {
        case QKeySequence::MoveToNextChar:
            return nextChar(at);
        case QKeySequence::MoveToPreviousChar:
            return previousChar(at);
        case QKeySequence::MoveToNextLine:
            return {at.line + 1, at.column};
        case QKeySequence::MoveToPreviousLine:
            return {std::max(at.line - 1, 0), at.column};
        case QKeySequence::MoveToStartOfLine:
            return {at.line, 0};
        case QKeySequence::MoveToEndOfLine:
            return {at.line, lengthOf(at.line)};
        case QKeySequence::MoveToNextPage:
            return {at.line + page, at.column};
        case QKeySequence::MoveToPreviousPage:
            return {std::max(at.line - page, 0), at.column};
        case QKeySequence::MoveToStartOfDocument:
            return {};
        // This stands for MoveToEndOfDocument, but would take any other key too, so a new row in
        // Moves needs its own case above.
        default:
            return endOfText();
    }
}

// The edits in handleEditKey end here. Both ends of the selection move to the new caret, as the
// old anchor may point into text that was just erased.
void TMemo::edited(TextPos caret) {
    caret_ = anchor_ = caret;
    rangeChanged();
    ensureCaretVisible();
    viewport()->update();
}

void TMemo::copy() const {
    // With nothing selected the clipboard keeps what it had instead of being overwritten with an
    // empty text.
    if (anchor_ != caret_) {
        const std::string text = SelectedText();
        QApplication::clipboard()->setText(
            QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    }
}

// Runs only in an editable log, after keyPressEvent has tried copying, selecting all and the
// moves. True means the key was used up; false lets the base class have it.
bool TMemo::handleEditKey(QKeyEvent* event) {
    auto replaceSelection = [this](std::string_view text) {
        // The inner call runs first: EraseText returns the place where the selection was,
        // InsertText puts the text there, and its result becomes the caret. With no selection both
        // ends are equal and nothing is erased.
        edited(InsertText(lines_, EraseText(lines_, anchor_, caret_), text));
    };
    if (event->matches(QKeySequence::Paste)) {
        // The temporary string lives until the call returns, so the view passed to the lambda
        // stays valid throughout.
        replaceSelection(fromQString(QApplication::clipboard()->text()));
        return true;
    }
    if (event->matches(QKeySequence::Cut)) {
        // The copy must come before the erase, since it reads the selection from the lines.
        copy();
        edited(EraseText(lines_, anchor_, caret_));
        return true;
    }
    switch (event->key()) {
        case Qt::Key_Backspace:
        case Qt::Key_Delete: {
            // A selection goes as a whole; otherwise one character, or the line break beside the
            // caret, which joins two lines.
            const TextPos at = Clamp(lines_, caret_);
            const TextPos other = anchor_ != caret_                   ? anchor_
                                  : event->key() == Qt::Key_Backspace ? previousChar(at)
                                                                      : nextChar(at);
            edited(EraseText(lines_, at, other));
            return true;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            replaceSelection("\n");
            return true;
        case Qt::Key_Tab:
            if (tabChangesFocus_ || (event->modifiers() & ~Qt::KeypadModifier) != 0) {
                return false;
            }
            replaceSelection("\t");
            return true;
        default:
            break;
    }
    const QString text = event->text();
    const bool command = (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
    // isPrint turns away keys whose text is a control character, such as Escape, which then go to
    // the base class.
    if (!command && !text.isEmpty() && text.at(0).isPrint()) {
        replaceSelection(fromQString(text));
        return true;
    }
    return false;
}

// The order of the checks matters: copying and selecting all come before the read-only test so
// that they work in every log, while moves and edits come after it.
void TMemo::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        // The anchor goes to the start first; SetCaret is then told to keep it, so the selection
        // runs from there to the end.
        anchor_ = {};
        SetCaret(endOfText(), true);
        return;
    }
    if (readOnly_) {
        // The page and arrow keys scroll the view.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    for (const Move& m : Moves) {
        const bool select = event->matches(m.select);
        if (select || event->matches(m.move)) {
            // The caret is clamped before the move so that moved() starts from a place inside the
            // text.
            SetCaret(moved(m.move, Clamp(lines_, caret_)), select);
            return;
        }
    }
    if (!handleEditKey(event)) {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void TMemo::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // Shift keeps the anchor, so a Shift-click stretches the selection to the clicked place.
    SetCaret(posAt(event->position().toPoint()), (event->modifiers() & Qt::ShiftModifier) != 0);
}

void TMemo::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) == 0) {
        return;
    }
    // Dragging past the top or the bottom scrolls a line at a time.
    const QPoint point = event->position().toPoint();
    // The scrolling is done before posAt, so the position is looked up in the view as already
    // moved. QScrollBar keeps its value within its range, so the steps stop at either end.
    QScrollBar* bar = verticalScrollBar();
    if (point.y() < 0) {
        bar->setValue(bar->value() - 1);
    } else if (point.y() > viewport()->height()) {
        bar->setValue(bar->value() + 1);
    }
    // Only the caret follows the mouse; the anchor stays where the press put it, and the text
    // between them is the selection.
    caret_ = Clamp(lines_, posAt(point));
    viewport()->update();
}

// Selects the word around the click by widening both ways from it. An empty log is left alone
// because there is no line to read.
void TMemo::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || lines_.Count() == 0) {
        return;
    }
    const TextPos at = Clamp(lines_, posAt(event->position().toPoint()));
    const std::string_view line = lines_.Line(at.line);
    int start = at.column;
    int end = at.column;
    // In "run_12 ok" a click at column 3 moves start back to 0 and end on to 6, the space, which
    // selects "run_12". Between two spaces neither end moves and nothing is selected.
    while (start > 0 && isWordChar(line[static_cast<size_t>(start - 1)])) {
        --start;
    }
    while (end < static_cast<int>(line.size()) && isWordChar(line[static_cast<size_t>(end)])) {
        ++end;
    }
    anchor_ = {at.line, start};
    caret_ = {at.line, end};
    viewport()->update();
}

void TMemo::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TMemo::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

bool TMemo::focusNextPrevChild(bool next) {
    // An editable log without tab focus takes Tab as a character.
    if (!readOnly_ && !tabChangesFocus_) {
        // On false, QWidget passes the Tab on to keyPressEvent, and handleEditKey types it.
        return false;
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}
