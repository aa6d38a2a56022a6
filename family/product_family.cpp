/*
 * Answers questions about boards and fast tests by searching the two constant tables of the
 * header, so the lookups keep no state and a plan follows from a board's row and each test's
 * writer.
 */
#include "family/product_family.h"

#include <algorithm>
#include <cstdio>

const ProductInfo* FindProduct(uint32_t code) {
    const auto* row = std::find_if(ProductFamily.begin(), ProductFamily.end(),
                                   [code](const ProductInfo& p) { return p.Code == code; });
    return row == ProductFamily.end() ? nullptr : row;
}

std::string ProductCodeText(uint32_t code) {
    char text[16];
    // Pads to four digits but does not cut longer codes: the longest, "0xFFFFFFFF", needs 11
    // characters with its terminator and fits.
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

const FastTestInfo* FindFastTest(int n) {
    const auto* row = std::find_if(FastTests.begin(), FastTests.end(),
                                   [n](const FastTestInfo& t) { return t.Number == n; });
    return row == FastTests.end() ? nullptr : row;
}

bool CanTakePart(bool uutSends, bool uutReceives, int n) {
    const FastTestInfo* test = FindFastTest(n);
    if (test == nullptr) {
        return false;
    }
    return test->Writer == StreamWriter::BoardUnderTest ? uutSends : uutReceives;
}

bool ProductCanRunTest(uint32_t code, int n) {
    const ProductInfo* product = FindProduct(code);
    return product != nullptr && CanTakePart(product->Sends, product->Receives, n);
}

std::vector<int> DefaultTests(uint32_t code) {
    std::vector<int> tests;
    for (const FastTestInfo& test : FastTests) {
        // Code 0x800E only sends, so it gets tests 0 and 1; a code outside the family gets an
        // empty list.
        if (ProductCanRunTest(code, test.Number)) {
            tests.push_back(test.Number);
        }
    }
    return tests;
}
