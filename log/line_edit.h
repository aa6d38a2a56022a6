#pragma once

#include <string>
#include <string_view>

class LineStore;

// A place in a log's text: a line and a character column in it (0 .. the line's length).
struct TextPos {
    int line = 0;
    int column = 0;
    friend bool operator==(const TextPos&, const TextPos&) = default;
    // The defaulted comparison compares with a literal 0 inside the library: not a null pointer.
    // NOLINTNEXTLINE(modernize-use-nullptr)
    friend auto operator<=>(const TextPos&, const TextPos&) = default;
};

// The operator's edits of a log, as operations on its lines. Positions are pulled into the text
// first, so an edit never reaches outside it.

// The nearest place inside `lines` (an empty log has only {0, 0}).
TextPos Clamp(const LineStore& lines, TextPos pos);
// Inserts `text` at `pos`; each '\n' in it ends a line there. Returns the place after the text.
TextPos InsertText(LineStore& lines, TextPos pos, std::string_view text);
// Removes the text between `from` and `to` (either order), joining their lines. Returns the
// place where the text was.
TextPos EraseText(LineStore& lines, TextPos from, TextPos to);
// The text between `from` and `to` (either order), its lines joined by '\n'.
std::string TextBetween(const LineStore& lines, TextPos from, TextPos to);
