#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "family/product_family.h"

// The four streaming tests: for each test number, which board reads, which writes, and which of
// them supplies the stream clock at how many 2^20 Hz steps. Window thread only.

struct StreamTest {
    uint32_t ReaderIndex;
    uint32_t ReaderClockMHz;  // 0 when the reading board is not the clock source
    uint32_t WriterIndex;
    uint32_t WriterClockMHz;  // 0 when the writing board is not the clock source
};

extern std::array<StreamTest, FastTests.size()> TestPlan;

// Back to the table the program starts with.
void ResetTestPlan();

// Tests 0 and 1: the board under test writes to the reference board; tests 2 and 3 the other way.
// Both index fields of all four tests are written, even with an index of -1; clocks stay.
void BindTestPlan(uint32_t refIndex, uint32_t uutIndex);
void BindTest(int n, uint32_t refIndex, uint32_t uutIndex);

// Sets the non-zero clock fields of test n to `position` (a zero field stays zero).
void UpdateTestClocks(int n, uint32_t position);
void UpdateAllClocks(uint32_t position);

// "" for a clock of 0, else " (" + clock + "MHz clock source)".
std::string ClockSourceText(uint32_t clock);

// The line that names test n in the result log, built from its current clock fields.
// `refWrites` picks the wording in which the reference board writes to the test board.
std::string TestDescription(int n, bool refWrites);
// The description by the test number's direction bit (bit 1 set: the reference board writes).
std::string TestDescription(int n);
