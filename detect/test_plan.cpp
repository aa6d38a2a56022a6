/*
 * Holds the plan of the fast tests: which board reads and which writes in each, and which of the
 * two supplies the clock. Binding fills in the board indexes and the clock updates change the
 * speed, each leaving the other's fields alone. The descriptions are built from the current
 * clocks, so these must be updated before the plan is listed.
 */
#include "detect/test_plan.h"

#include "family/product_family.h"

namespace {

// Every test unbound, its clock source's clock at 1 MHz and the other board's off, as the fast
// tests' table says.
constexpr std::array<StreamTest, FastTests.size()> InitialTestPlan = [] {
    // Entry n is built from row n of FastTests, while the functions below index by a test's
    // Number, so the two must agree.
    std::array<StreamTest, FastTests.size()> plan{};
    for (size_t n = 0; n < plan.size(); ++n) {
        const bool readerPaces = FastTests.at(n).Clock == ClockSource::Reader;
        plan.at(n) = {0, readerPaces ? 1u : 0u, 0, readerPaces ? 0u : 1u};
    }
    return plan;
}();

bool referenceWrites(int n) {
    const FastTestInfo* test = FindFastTest(n);
    return test != nullptr && test->Writer == StreamWriter::Reference;
}

}  // namespace

std::array<StreamTest, FastTests.size()> TestPlan = InitialTestPlan;

void ResetTestPlan() {
    TestPlan = InitialTestPlan;
}

// An `n` outside the plan makes at() throw, here and in the other functions that index TestPlan.
void BindTest(int n, uint32_t refIndex, uint32_t uutIndex) {
    StreamTest& test = TestPlan.at(static_cast<size_t>(n));
    if (referenceWrites(n)) {
        test.ReaderIndex = uutIndex;
        test.WriterIndex = refIndex;
    } else {
        test.ReaderIndex = refIndex;
        test.WriterIndex = uutIndex;
    }
}

void BindTestPlan(uint32_t refIndex, uint32_t uutIndex) {
    for (const FastTestInfo& test : FastTests) {
        BindTest(test.Number, refIndex, uutIndex);
    }
}

void UpdateTestClocks(int n, uint32_t position) {
    StreamTest& test = TestPlan.at(static_cast<size_t>(n));
    // Zero means this side does not supply the clock and must stay so: clocks 1 and 0 at position
    // 20 become 20 and 0. A position of 0 would switch the source off until ResetTestPlan.
    if (test.ReaderClockMHz != 0) {
        test.ReaderClockMHz = position;
    }
    if (test.WriterClockMHz != 0) {
        test.WriterClockMHz = position;
    }
}

void UpdateAllClocks(uint32_t position) {
    for (const FastTestInfo& test : FastTests) {
        UpdateTestClocks(test.Number, position);
    }
}

std::string ClockSourceText(uint32_t clock) {
    if (clock == 0) {
        return {};
    }
    return " (" + std::to_string(clock) + "MHz clock source)";
}

// The zero clock adds no text, so only the clock's source is named: test 0 written by the
// reference board at 20 gives "Test 0 => Reference board (20MHz clock source) writing to test
// board."
std::string TestDescription(int n, bool refWrites) {
    const StreamTest& test = TestPlan.at(static_cast<size_t>(n));
    return "Test " + std::to_string(n) + (refWrites ? " => Reference board" : " => Test board") +
           ClockSourceText(test.WriterClockMHz) +
           (refWrites ? " writing to test board" : " writing to reference board") +
           ClockSourceText(test.ReaderClockMHz) + ".";
}

std::string TestDescription(int n) {
    return TestDescription(n, referenceWrites(n));
}
