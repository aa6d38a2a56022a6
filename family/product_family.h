#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The product family the station tests, and the fast tests it runs over the cable: one table each.
// Detection, the profiles, the run, the FIFO check, the record, the exports and the line's page
// all read them here, so a new board or a new fast test is one row.

// One kind of board: its product code, whether it can drive the cable (send) and read it
// (receive) in a stream, and the size of its FIFO.
struct ProductInfo {
    uint32_t Code;
    bool Sends;
    bool Receives;
    uint32_t FifoBytes;
};

inline constexpr std::array<ProductInfo, 4> ProductFamily = {{
    {0x800C, true, true, 131072},
    {0x800D, false, true, 8192},  // receives only
    {0x800E, true, false, 8192},  // sends only
    {0x800F, true, true, 8192},
}};

// The FIFO a board is held to when its product code cannot be read: the family's smallest.
inline constexpr uint32_t SmallestFifoBytes = 8192;

// The row of `code`, or nullptr for a code outside the family.
const ProductInfo* FindProduct(uint32_t code);
inline bool InFamily(uint32_t code) {
    return FindProduct(code) != nullptr;
}

// The one way a product code is written, in logs, the record, the exports and the line's page:
// "0x800C".
std::string ProductCodeText(uint32_t code);

// Which board drives the cable in a fast test.
enum class StreamWriter { BoardUnderTest, Reference };
// Which board's clock paces the stream.
enum class ClockSource { Reader, Writer };

// One fast test: which board writes the stream (the other reads it) and whose clock paces it.
struct FastTestInfo {
    int Number;
    StreamWriter Writer;
    ClockSource Clock;
};

inline constexpr std::array<FastTestInfo, 4> FastTests = {{
    {0, StreamWriter::BoardUnderTest, ClockSource::Reader},
    {1, StreamWriter::BoardUnderTest, ClockSource::Writer},
    {2, StreamWriter::Reference, ClockSource::Reader},
    {3, StreamWriter::Reference, ClockSource::Writer},
}};

// The row of fast test `n`, or nullptr for a number that is none.
const FastTestInfo* FindFastTest(int n);

// Whether a board under test that can send and receive as given takes part in fast test `n`: it
// must send when it writes the stream, and receive when the reference writes.
bool CanTakePart(bool uutSends, bool uutReceives, int n);
// The same for a board of product code `code` (false outside the family).
bool ProductCanRunTest(uint32_t code, int n);
// Every fast test a board of `code` can take part in, in the table's order: its default plan.
std::vector<int> DefaultTests(uint32_t code);
