// The basic configuration check: both boards tristated, then a stream opened and closed on each,
// in the directions the pair can stream.
#include <string>
#include <vector>

#include "device/wrappers.h"
#include "engine/slow_dio.h"
#include "slow_dio_fixture.h"

namespace {

const Lines CheckCalls = {
    "DIO_ConfigureEx(0, 0x8, 0xFFFFFFFF, 0xFF)",
    "DIO_ConfigureEx(1, 0x4, 0xFFFFFFFF, 0xFF)",
    "DIO_StreamOpen(0, write)",
    "DIO_StreamClose(0)",
    "DIO_StreamOpen(1, read)",
    "DIO_StreamClose(1)",
};

// The calls of the check as the trace shows them, the last one returning `code`.
Lines callsUpTo(size_t count, uint32_t code) {
    Lines calls;
    for (size_t i = 0; i < count; ++i) {
        calls.push_back(CheckCalls[i] + " = " + (i + 1 == count ? std::to_string(code) : "0"));
    }
    return calls;
}

using BasicConfigTest = SlowDioTest;

TEST_F(BasicConfigTest, PassesOnHealthyBoards) {
    StartPair("default");

    EXPECT_TRUE(RunBasicConfigCheck(run));

    EXPECT_EQ(ResultLines(), Lines{"Basic Config: PASS"});
    EXPECT_EQ(run.Result, SequenceResult::Running);
    EXPECT_EQ(Trace(), callsUpTo(CheckCalls.size(), 0));
}

// A board under test that cannot receive a stream: the reference board receives instead.
TEST_F(BasicConfigTest, SendOnlyBoardUnderTestWritesToAReadingReference) {
    StartPair("uut-800E");

    EXPECT_TRUE(RunBasicConfigCheck(run));

    EXPECT_EQ(ResultLines(), Lines{"Basic Config: PASS"});
    EXPECT_EQ(TraceOf("DIO_StreamOpen("),
              (Lines{"DIO_StreamOpen(0, read) = 0", "DIO_StreamOpen(1, write) = 0"}));
}

struct FailureCase {
    const char* name;
    const char* fault;
    size_t calls;  // the failing call is the last one made
    uint32_t code;
    const char* error;
    bool uutUnplugged;  // only the wrapped calls note an unplug
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

const FailureCase FailureCases[] = {
    {"ReferenceConfiguration", R"({"board": 0, "call": "DIO_ConfigureEx", "code": 31, "nth": 1})",
     1, 31, "Error 31 tristating REFERENCE board.", false},
    {"BoardUnderTestConfiguration",
     R"({"board": 1, "call": "DIO_ConfigureEx", "code": 1617, "nth": 1})", 2, 1617,
     "Error 1617 tristating board under test.", true},
    {"ReferenceOpen", R"({"board": 0, "call": "DIO_StreamOpen", "code": 50, "nth": 1})", 3, 50,
     "Error 50 opening stream on REFERENCE board.", false},
    // The board under test's stream is then never opened.
    {"ReferenceClose", R"({"board": 0, "call": "DIO_StreamClose", "code": 31, "nth": 1})", 4, 31,
     "Error 31 closing stream on REFERENCE board.", false},
    {"ReferenceCloseRemoved", R"({"board": 0, "call": "DIO_StreamClose", "code": 1617, "nth": 1})",
     4, 1617, "Error 1617 closing stream on REFERENCE board.", false},
    {"BoardUnderTestOpen", R"({"board": 1, "call": "DIO_StreamOpen", "code": 170, "nth": 1})", 5,
     170, "Error 170 opening stream on board under test.", false},
    {"BoardUnderTestClose",
     R"({"board": 1, "call": "DIO_StreamClose", "code": 4294967295, "nth": 1})", 6, 4294967295u,
     "Error 4294967295 closing stream on board under test.", false},
};

class BasicConfigFailureTest : public SlowDioTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BasicConfigFailureTest, StopsAtTheFailingStepAndFailsTheSequence) {
    const FailureCase& c = GetParam();
    StartPair(DefaultPairWith(c.fault));

    EXPECT_FALSE(RunBasicConfigCheck(run));

    EXPECT_EQ(ResultLines(), (Lines{"Basic Config: FAIL", c.error, "This isn't going to work."}));
    EXPECT_EQ(run.Result, SequenceResult::Failed);
    EXPECT_EQ(Trace(), callsUpTo(c.calls, c.code));
    // The stream closes are not wrapped: even 1617 from one marks no board as unplugged.
    EXPECT_FALSE(RefDisconnected);
    EXPECT_EQ(UutDisconnected, c.uutUnplugged);
}

INSTANTIATE_TEST_SUITE_P(Bench, BasicConfigFailureTest, ::testing::ValuesIn(FailureCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
