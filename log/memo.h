#pragma once

#include <QPlainTextEdit>
#include <string>
#include <string_view>
#include <vector>

// A multi-line text control holding a log: an ordered list of lines numbered from 0.
//
// Appending a text cuts it at every CR LF; each piece becomes one line at the end, so an empty
// text adds one empty line and a text with k CR LF pairs adds k + 1 lines. Texts are 8-bit
// characters (ASCII in practice). Window thread only.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
  public:
    explicit TMemo(QWidget* parent = nullptr);

    // Appends `text` and returns the number of its first line (the line count before).
    int Append(std::string_view text);
    int Count() const;
    // The text of line `index`, or an empty text when there is no such line.
    std::string Line(int index) const;
    // Replaces line `index`; does nothing when there is no such line.
    void SetLine(int index, std::string_view text);
    void Clear();
    std::vector<std::string> Lines() const;

  private:
    // QTextDocument cannot tell an empty log from one empty line: this tells them apart. The line
    // count itself is the document's, so lines the operator types into an editable log count too.
    bool hasLines_ = false;
};
