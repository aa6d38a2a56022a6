/*
 * Turns edits at text positions into whole-line operations on a LineStore. InsertText and
 * EraseText clamp their positions, copy the parts of the border lines that stay, then write them
 * back around the change. The copies matter: a view from Line is valid only until the store next
 * changes.
 */
#include "log/line_edit.h"

#include <algorithm>
#include <utility>

#include "log/line_store.h"

namespace {

int lengthOf(const LineStore& lines, int line) {
    return static_cast<int>(lines.Line(line).size());
}

}  // namespace

// The line is settled first, as the column's limit depends on it: with the lines "ab" and "c", {5,
// 9} becomes {1, 1}.
TextPos Clamp(const LineStore& lines, TextPos pos) {
    if (lines.Count() == 0) {
        return {};
    }
    pos.line = std::clamp(pos.line, 0, lines.Count() - 1);
    pos.column = std::clamp(pos.column, 0, lengthOf(lines, pos.line));
    return pos;
}

TextPos InsertText(LineStore& lines, TextPos pos, std::string_view text) {
    if (lines.Count() == 0) {
        lines.Push("");
    }
    pos = Clamp(lines, pos);
    const std::string line(lines.Line(pos.line));
    const std::string tail = line.substr(static_cast<size_t>(pos.column));
    std::string head = line.substr(0, static_cast<size_t>(pos.column));
    size_t start = 0;
    // A full store takes the rest of the text into the last line.
    for (size_t end = text.find('\n');
         end != std::string_view::npos && lines.Count() < LineStore::MaxLines;
         start = end + 1, end = text.find('\n', start)) {
        lines.SetLine(pos.line, head + std::string(text.substr(start, end - start)));
        lines.Insert(++pos.line, "");
        head.clear();
    }
    // Line breaks left over when the store is full become spaces in SetLine, one for one, so the
    // column computed from `last` still fits.
    const std::string last = head + std::string(text.substr(start));
    lines.SetLine(pos.line, last + tail);
    pos.column = static_cast<int>(last.size());
    return pos;
}

TextPos EraseText(LineStore& lines, TextPos from, TextPos to) {
    from = Clamp(lines, from);
    to = Clamp(lines, to);
    if (to < from) {
        std::swap(from, to);
    }
    if (from == to) {
        return from;
    }
    const std::string head(lines.Line(from.line).substr(0, static_cast<size_t>(from.column)));
    const std::string tail(lines.Line(to.line).substr(static_cast<size_t>(to.column)));
    lines.SetLine(from.line, head + tail);
    // Within one line the count is 0 and Remove does nothing.
    lines.Remove(from.line + 1, to.line - from.line);
    return from;
}

std::string TextBetween(const LineStore& lines, TextPos from, TextPos to) {
    from = Clamp(lines, from);
    to = Clamp(lines, to);
    if (to < from) {
        std::swap(from, to);
    }
    if (lines.Count() == 0) {
        return {};
    }
    if (from.line == to.line) {
        return std::string(lines.Line(from.line).substr(
            static_cast<size_t>(from.column), static_cast<size_t>(to.column - from.column)));
    }
    std::string text(lines.Line(from.line).substr(static_cast<size_t>(from.column)));
    for (int line = from.line + 1; line < to.line; ++line) {
        text += '\n';
        text += lines.Line(line);
    }
    text += '\n';
    text += lines.Line(to.line).substr(0, static_cast<size_t>(to.column));
    return text;
}
