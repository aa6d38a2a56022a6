#pragma once

#include <QAbstractScrollArea>
#include <QKeySequence>
#include <QTimer>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/line_edit.h"
#include "log/line_store.h"

class QTextLayout;

// A multi-line text control holding a log: an ordered list of lines numbered from 0.
//
// Appending a text cuts it at every CR LF; each piece becomes one line at the end, so an empty
// text adds one empty line and a text with k CR LF pairs adds k + 1 lines. Texts are 8-bit
// characters (ASCII in practice); a lone CR or LF inside a piece shows as a space.
//
// The control shows the lines it holds with long lines wrapped at its width and tabs at tab stops,
// scrolls by lines, and lets the operator select and copy text; unless read-only, the operator
// can type into it too, and lines typed there count like appended ones. Only the lines in view
// are laid out, so a log of millions of lines costs its text and no more. Window thread only.
class TMemo : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit TMemo(QWidget* parent = nullptr);
    ~TMemo() override;

    // Appends `text` and returns the number of its first line (the line count before).
    int Append(std::string_view text);
    int Count() const;
    // The text of line `index`, or an empty text when there is no such line.
    std::string Line(int index) const;
    // Replaces line `index`; does nothing when there is no such line.
    void SetLine(int index, std::string_view text);
    void Clear();
    std::vector<std::string> Lines() const;
    // Lines `first` to the end (all of them from 0).
    std::vector<std::string> LinesFrom(int first) const;

    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return readOnly_; }
    // When set, Tab moves the focus on instead of typing a tab.
    void setTabChangesFocus(bool changesFocus) { tabChangesFocus_ = changesFocus; }
    bool tabChangesFocus() const { return tabChangesFocus_; }
    void setTabStopDistance(qreal distance);
    qreal tabStopDistance() const { return tabStop_; }

    // The operator's caret and the other end of the selection (equal when nothing is selected).
    TextPos Caret() const { return caret_; }
    void SetCaret(TextPos caret, bool keepAnchor = false);
    std::string SelectedText() const;
    // The number of the first line in view.
    int TopLine() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    // A line laid out for the current width, and where it starts in the view.
    struct ShownLine {
        int index;
        qreal top;
        qreal height;
        std::unique_ptr<QTextLayout> layout;
    };

    void measureFont();
    qreal textWidth() const;
    void layOut(QTextLayout& layout, int index) const;
    qreal heightOf(int index) const;
    std::vector<ShownLine> shownLines() const;
    TextPos posAt(const QPoint& point) const;

    int lengthOf(int line) const;
    TextPos endOfText() const;
    TextPos nextChar(TextPos at) const;
    TextPos previousChar(TextPos at) const;
    TextPos moved(QKeySequence::StandardKey move, TextPos at) const;

    // The view follows the text at most RefreshMs apart however many texts arrive, and stays at
    // the end while the operator has not scrolled away.
    void rangeChanged();
    void updateScrollRange();
    void ensureCaretVisible();
    void edited(TextPos caret);
    bool handleEditKey(QKeyEvent* event);
    void copy() const;

    LineStore lines_;
    bool readOnly_ = false;
    bool tabChangesFocus_ = false;
    qreal tabStop_ = 80;
    qreal rowHeight_ = 1;   // one row of text in the control's font
    qreal widestChar_ = 1;  // the widest character of that font
    TextPos caret_;
    TextPos anchor_;
    bool followEnd_ = true;
    QTimer refresh_;
    bool settingRange_ = false;
};
