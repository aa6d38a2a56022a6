#pragma once

#include <limits>
#include <string>
#include <string_view>
#include <vector>

// The lines of a log, held compactly: a detail log gains about 16,000 lines a run, nearly all of
// them empty, and keeps them for a whole shift, so a line costs its characters and one byte, not
// a text block.
//
// Lines live in chunks of about ChunkLines lines, each one string with a '\n' after every line;
// a line is found through the chunks' first line numbers and a short scan inside its chunk.
// Lines never hold CR or LF: the log's callers split texts at CR LF and pass a lone CR or LF on
// as a space, and the store does the same with anything it is given.
class LineStore {
  public:
    int Count() const { return count_; }

    // Adds `text` as one line at the end. A store that holds MaxLines lines takes no more: line
    // numbers are ints, and a detail log reaches that only after some 130,000 runs.
    void Push(std::string_view text);
    // The text of line `index` (0 <= index < Count()); valid until the store next changes.
    std::string_view Line(int index) const;
    // Lines `first` to the end, in one pass over the chunks: asking Line for each would scan its
    // chunk from the start every time, which for a run's 16,000 detail lines costs milliseconds.
    std::vector<std::string> LinesFrom(int first) const;
    // Replaces line `index` (0 <= index < Count()).
    void SetLine(int index, std::string_view text);
    // Inserts `text` as a line before line `index` (0 <= index <= Count()); nothing when full.
    void Insert(int index, std::string_view text);
    // Removes `count` lines from line `index` on (the range must lie inside the store).
    void Remove(int index, int count);
    void Clear();

    // Bytes of text held, a line end counted for each line.
    size_t TextBytes() const;

    static constexpr int MaxLines = std::numeric_limits<int>::max();

  private:
    struct Chunk {
        std::string text;  // every line followed by '\n'
        int lines = 0;
    };
    static constexpr int ChunkLines = 256;

    // The chunk that holds line `index`, and where that line begins in the chunk's text.
    size_t chunkOf(int index) const;
    static size_t offsetOf(const Chunk& chunk, int line);
    // Renumbers the chunks from `chunk` on after a change of line counts.
    void renumberFrom(size_t chunk);

    std::vector<Chunk> chunks_;
    std::vector<int> firstLine_;  // the number of each chunk's first line
    int count_ = 0;
};
