// The family's table read as the station's users read it: which fast tests each board takes part
// in (its default plan), its FIFO, and how its code is written wherever it is shown.
#include <gtest/gtest.h>

#include <vector>

#include "family/product_family.h"

namespace {

struct Board {
    uint32_t code;
    std::vector<int> tests;
    uint32_t fifoBytes;
    const char* text;
};

TEST(ProductFamilyTest, EachBoardTakesPartInTheTestsItCanSendOrReceive) {
    const Board boards[] = {
        {0x800C, {0, 1, 2, 3}, 131072, "0x800C"},
        {0x800D, {2, 3}, 8192, "0x800D"},  // receives only: the reference writes
        {0x800E, {0, 1}, 8192, "0x800E"},  // sends only: it writes
        {0x800F, {0, 1, 2, 3}, 8192, "0x800F"},
    };
    for (const Board& b : boards) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(DefaultTests(b.code), b.tests);
        ASSERT_NE(FindProduct(b.code), nullptr);
        EXPECT_EQ(FindProduct(b.code)->FifoBytes, b.fifoBytes);
        EXPECT_EQ(ProductCodeText(b.code), b.text);
    }
}

TEST(ProductFamilyTest, CodesAndTestsOutsideTheTablesTakePartInNothing) {
    for (const uint32_t code : {0x0000u, 0x800Bu, 0x8010u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(InFamily(code)) << code;
        EXPECT_TRUE(DefaultTests(code).empty()) << code;
    }
    for (const int n : {-1, 4, 1000}) {
        EXPECT_FALSE(ProductCanRunTest(0x800C, n)) << n;
        EXPECT_FALSE(CanTakePart(true, true, n)) << n;
    }
    // Every code is written the same way: four hexadecimal digits at least, upper case.
    EXPECT_EQ(ProductCodeText(0x1), "0x0001");
    EXPECT_EQ(ProductCodeText(0x1234F), "0x1234F");
}

}  // namespace
