#include "log/memo.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

QString toQString(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The pieces of `text` between its CR LF pairs.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 2;
    }
}

}  // namespace

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setUndoRedoEnabled(false);
}

int TMemo::Count() const {
    if (!hasLines_ && document()->isEmpty()) {
        return 0;
    }
    return document()->blockCount();
}

int TMemo::Append(std::string_view text) {
    const int first = Count();
    const auto pieces = splitLines(text);
    QString joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            joined += QChar::ParagraphSeparator;
        }
        // A lone CR or LF inside a piece would start a block of its own in the document.
        QString piece = toQString(pieces[i]);
        piece.replace(QChar('\r'), QChar(' ')).replace(QChar('\n'), QChar(' '));
        joined += piece;
    }
    QScrollBar* bar = verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (first > 0) {
        cursor.insertBlock();
    }
    cursor.insertText(joined);
    hasLines_ = true;
    if (atBottom) {
        bar->setValue(bar->maximum());
    }
    return first;
}

std::string TMemo::Line(int index) const {
    if (index < 0 || index >= Count()) {
        return {};
    }
    return document()->findBlockByNumber(index).text().toLatin1().toStdString();
}

void TMemo::SetLine(int index, std::string_view text) {
    if (index < 0 || index >= Count()) {
        return;
    }
    QTextCursor cursor(document()->findBlockByNumber(index));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(toQString(text));
}

void TMemo::Clear() {
    clear();
    hasLines_ = false;
}

std::vector<std::string> TMemo::Lines() const {
    std::vector<std::string> lines;
    const int count = Count();
    lines.reserve(static_cast<size_t>(count));
    QTextBlock block = document()->begin();
    for (int i = 0; i < count && block.isValid(); ++i, block = block.next()) {
        lines.push_back(block.text().toLatin1().toStdString());
    }
    return lines;
}
