/*
 * Keeps the lines as '\n'-ended text in chunks and finds a line by a binary search over
 * firstLine_, then a scan for line ends inside the chunk. chunks_, firstLine_ and count_ must
 * change together: firstLine_ has one entry per chunk, and the chunks' line counts add up to
 * count_. Insertions inside the log and removals shift later line numbers, so they end in
 * renumberFrom; appending and replacing a line do not need it.
 */
#include "log/line_store.h"

#include <algorithm>
#include <cstring>

namespace {

// A line never holds a line break: it would make two lines of one.
void appendLine(std::string& out, std::string_view text) {
    // The replacement starts at the new text, since the line ends already in `out` must stay.
    const size_t start = out.size();
    out.append(text);
    std::replace_if(
        out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
        [](char c) { return c == '\r' || c == '\n'; }, ' ');
    out.push_back('\n');
}

}  // namespace

void LineStore::Push(std::string_view text) {
    if (count_ == MaxLines) {
        return;
    }
    if (chunks_.empty() || chunks_.back().lines >= ChunkLines) {
        // A full chunk gives back the room its string grew into; only the last one keeps any.
        if (!chunks_.empty()) {
            chunks_.back().text.shrink_to_fit();
        }
        chunks_.emplace_back();
        firstLine_.push_back(count_);
    }
    Chunk& chunk = chunks_.back();
    appendLine(chunk.text, text);
    ++chunk.lines;
    ++count_;
}

size_t LineStore::chunkOf(int index) const {
    const auto after = std::upper_bound(firstLine_.begin(), firstLine_.end(), index);
    return static_cast<size_t>(after - firstLine_.begin()) - 1;
}

// Skips `line` line ends, so `line` may be at most chunk.lines; that highest value gives the end
// of the text, which Remove uses when it takes a chunk's last lines.
size_t LineStore::offsetOf(const Chunk& chunk, int line) {
    const char* const begin = chunk.text.data();
    const char* at = begin;
    for (int i = 0; i < line; ++i) {
        // A bounded search of the chunk's bytes, which are never read as a C string.
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
        at = static_cast<const char*>(std::memchr(at, '\n', chunk.text.size() - (at - begin))) + 1;
    }
    return static_cast<size_t>(at - begin);
}

std::string_view LineStore::Line(int index) const {
    const size_t c = chunkOf(index);
    const Chunk& chunk = chunks_[c];
    const size_t start = offsetOf(chunk, index - firstLine_[c]);
    const size_t end = chunk.text.find('\n', start);
    return std::string_view(chunk.text).substr(start, end - start);
}

std::vector<std::string> LineStore::LinesFrom(int first) const {
    std::vector<std::string> lines;
    first = std::max(first, 0);
    if (first >= count_) {
        return lines;
    }
    lines.reserve(static_cast<size_t>(count_ - first));
    for (size_t c = chunkOf(first); c < chunks_.size(); ++c) {
        const std::string_view text = chunks_[c].text;
        // Only the chunk that holds `first` can start midway; later ones are read from their
        // beginning.
        size_t at = firstLine_[c] < first ? offsetOf(chunks_[c], first - firstLine_[c]) : 0;
        while (at < text.size()) {
            const size_t end = text.find('\n', at);
            lines.emplace_back(text.substr(at, end - at));
            at = end + 1;
        }
    }
    return lines;
}

void LineStore::SetLine(int index, std::string_view text) {
    const size_t c = chunkOf(index);
    Chunk& chunk = chunks_[c];
    const size_t start = offsetOf(chunk, index - firstLine_[c]);
    const size_t end = chunk.text.find('\n', start);
    std::string line;
    appendLine(line, text);
    // The old '\n' is replaced too, because appendLine has put a new one on `line`.
    chunk.text.replace(start, end + 1 - start, line);
}

void LineStore::Insert(int index, std::string_view text) {
    if (count_ == MaxLines) {
        return;
    }
    // Push also covers the empty store, where chunkOf would have no chunk to find.
    if (index == count_) {
        Push(text);
        return;
    }
    const size_t c = chunkOf(index);
    Chunk& chunk = chunks_[c];
    std::string line;
    appendLine(line, text);
    chunk.text.insert(offsetOf(chunk, index - firstLine_[c]), line);
    ++chunk.lines;
    ++count_;
    // Lines typed into the middle of a log keep its chunks short enough to scan.
    if (chunk.lines >= 2 * ChunkLines) {
        // At 512 lines the chunk is cut into two of 256. Its text must be cut before
        // chunks_.insert below, which may move the chunks and leave `chunk` dangling. The 0 put
        // into firstLine_ is a placeholder that renumberFrom(c) overwrites.
        const size_t half = offsetOf(chunk, ChunkLines);
        Chunk tail;
        tail.text = chunk.text.substr(half);
        tail.lines = chunk.lines - ChunkLines;
        chunk.text.erase(half);
        chunk.lines = ChunkLines;
        chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(tail));
        firstLine_.insert(firstLine_.begin() + static_cast<std::ptrdiff_t>(c) + 1, 0);
    }
    renumberFrom(c);
}

// Takes the range chunk by chunk. With two chunks of 256 lines, removing 10 lines from 250 on
// takes 6 from the first, then 4 from the start of the second.
void LineStore::Remove(int index, int count) {
    if (count <= 0) {
        return;
    }
    size_t c = chunkOf(index);
    const size_t first = c;
    int line = index - firstLine_[c];
    int left = count;
    while (left > 0) {
        Chunk& chunk = chunks_[c];
        const int taken = std::min(left, chunk.lines - line);
        const size_t start = offsetOf(chunk, line);
        const size_t end = offsetOf(chunk, line + taken);
        chunk.text.erase(start, end - start);
        chunk.lines -= taken;
        left -= taken;
        count_ -= taken;
        ++c;
        line = 0;
    }
    // Chunks left with no line go; the others keep their order.
    size_t kept = first;
    for (size_t i = first; i < chunks_.size(); ++i) {
        if (chunks_[i].lines > 0) {
            if (i != kept) {
                chunks_[kept] = std::move(chunks_[i]);
            }
            ++kept;
        }
    }
    // Both vectors shrink alike; the numbers left in firstLine_ from `first` on are stale until
    // renumberFrom.
    chunks_.resize(kept);
    firstLine_.resize(kept);
    renumberFrom(first);
}

void LineStore::Clear() {
    chunks_.clear();
    // clear() alone would keep the vectors' capacity.
    chunks_.shrink_to_fit();
    firstLine_.clear();
    firstLine_.shrink_to_fit();
    count_ = 0;
}

size_t LineStore::TextBytes() const {
    size_t bytes = 0;
    for (const Chunk& chunk : chunks_) {
        bytes += chunk.text.size();
    }
    return bytes;
}

// Counts on from the chunk before, whose own number must already be right.
void LineStore::renumberFrom(size_t chunk) {
    int first = chunk == 0 ? 0 : firstLine_[chunk - 1] + chunks_[chunk - 1].lines;
    for (size_t i = chunk; i < chunks_.size(); ++i) {
        firstLine_[i] = first;
        first += chunks_[i].lines;
    }
}
