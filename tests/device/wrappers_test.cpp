// The device wrappers on the default bench (reference board at 0, board under test at 1): what
// each one asks of the library, the one line it logs for a failure, and the unplug flags.
#include <string>
#include <vector>

#include "app/main_form.h"
#include "bench_fixture.h"
#include "device/wrappers.h"
#include "engine/sequence_context.h"
#include "log/logs.h"

namespace {

using Lines = std::vector<std::string>;

// The default bench after the first poll, with the plan listing cleared from the result log.
class WrappersTest : public StationTest {
  protected:
    // The plan listing would otherwise stand before the wrapper's own line, and the tests compare
    // the whole result log.
    void SetUp() override {
        Start();
        ClearResultLog();
    }
};

// One wrapper call and all it should leave behind. The code works twice: it is the fault put into
// the bench and the number expected in the trace and in the log line.
struct WrapperCase {
    const char* name;
    // Calls one wrapper on `board`; returns its "failed".
    bool (*invoke)(uint32_t board);
    uint32_t board;
    // Used only to build the fault, so it must be the function that the wrapper really calls, or
    // the fault would not hit.
    const char* function;  // the library function the wrapper calls
    // 0 means that no fault is added and the wrapper must report success.
    uint32_t code;         // what the bench makes that call return
    const char* call;      // the call as the bench's trace shows it, without its result
    const char* logged;    // the result log's one line, or null for none
    bool refFlag;
    bool uutFlag;
};

// googletest finds this by argument lookup and prints the case's name in its messages; without it
// a failing case would show as raw bytes.
void PrintTo(const WrapperCase& c, std::ostream* os) {
    *os << c.name;
}

// A tristate mask of 0 lets the outputs drive, so a failure is logged as "configuring" with the
// output mask in brackets.
bool configure(uint32_t board) {
    return ConfigureBoard(board, 7, 0xFFFFFFFF, 0);
}
// Any nonzero tristate mask turns the failure text into "tristating", and the output mask 8 is
// then left out of it.
bool tristate(uint32_t board) {
    return ConfigureBoard(board, 8, 0xFFFFFFFF, 0xFF);
}
bool writeWord(uint32_t board) {
    return WriteBoard(board, 0x12345678);
}
// The value read is dropped here; ReadBoardTest checks what arrives in it.
bool readWord(uint32_t board) {
    uint32_t value = 0;
    return ReadBoard(board, value);
}
bool openForReading(uint32_t board) {
    return OpenStream(board, true);
}
bool openForWriting(uint32_t board) {
    return OpenStream(board, false);
}

// Code 1617 sets the unplug flag, and only that of the board called: board 0 sets refFlag, board 1
// sets uutFlag. The other codes (5, 31, 170, 4294967295) are logged but leave both flags down. The
// largest code also shows that the number is printed unsigned, not as -1.
const WrapperCase WrapperCases[] = {
    {"ConfigureOk", configure, 1, "DIO_ConfigureEx", 0, "DIO_ConfigureEx(1, 0x7, 0xFFFFFFFF, 0x0)",
     nullptr, false, false},
    {"ConfigureFails", configure, 1, "DIO_ConfigureEx", 31,
     "DIO_ConfigureEx(1, 0x7, 0xFFFFFFFF, 0x0)", "Error 31 configuring board under test(7).", false,
     false},
    {"TristateRemoved", tristate, 0, "DIO_ConfigureEx", 1617,
     "DIO_ConfigureEx(0, 0x8, 0xFFFFFFFF, 0xFF)", "Error 1617 tristating REFERENCE board.", true,
     false},
    {"WriteOk", writeWord, 0, "DIO_WriteAll", 0, "DIO_WriteAll(0, 0x12345678)", nullptr, false,
     false},
    {"WriteFails", writeWord, 1, "DIO_WriteAll", 5, "DIO_WriteAll(1, 0x12345678)",
     "Error 5 writing board under test DIO.", false, false},
    {"WriteRemoved", writeWord, 1, "DIO_WriteAll", 1617, "DIO_WriteAll(1, 0x12345678)",
     "Error 1617 writing board under test DIO.", false, true},
    {"ReadOk", readWord, 1, "DIO_ReadAll", 0, "DIO_ReadAll(1)", nullptr, false, false},
    {"ReadFails", readWord, 0, "DIO_ReadAll", 4294967295u, "DIO_ReadAll(0)",
     "Error 4294967295 reading REFERENCE board DIO.", false, false},
    {"ReadRemoved", readWord, 0, "DIO_ReadAll", 1617, "DIO_ReadAll(0)",
     "Error 1617 reading REFERENCE board DIO.", true, false},
    {"OpenOk", openForReading, 1, "DIO_StreamOpen", 0, "DIO_StreamOpen(1, read)", nullptr, false,
     false},
    {"OpenFails", openForWriting, 0, "DIO_StreamOpen", 170, "DIO_StreamOpen(0, write)",
     "Error 170 opening stream on REFERENCE board.", false, false},
    {"OpenRemoved", openForReading, 1, "DIO_StreamOpen", 1617, "DIO_StreamOpen(1, read)",
     "Error 1617 opening stream on board under test.", false, true},
};

class WrapperTest : public WrappersTest, public ::testing::WithParamInterface<WrapperCase> {};

// Comparing the whole trace and the whole log, not searching them, also catches a second library
// call, a retry or an extra log line.
TEST_P(WrapperTest, CallsTheLibraryOnceAndReportsItsCode) {
    const WrapperCase& c = GetParam();
    // The fault is tied to the board, the function and the first such call, so a wrapper that
    // addressed the wrong board would not meet it and would return success.
    if (c.code != 0) {
        AddFault(R"({"board": )" + std::to_string(c.board) + R"(, "call": ")" + c.function +
                 R"(", "code": )" + std::to_string(c.code) + R"(, "nth": 1})");
    }

    // The wrappers return true for a failure, so the expected result is true for each nonzero
    // code.
    EXPECT_EQ(c.invoke(c.board), c.code != 0);

    // For WriteRemoved this gives "DIO_WriteAll(1, 0x12345678) = 1617".
    EXPECT_EQ(Trace(), Lines{std::string(c.call) + " = " + std::to_string(c.code)});
    EXPECT_EQ(ResultLines(), c.logged != nullptr ? Lines{c.logged} : Lines{});
    // Both flags are checked in each case, so blaming the wrong board fails as surely as setting
    // no flag.
    EXPECT_EQ(RefDisconnected, c.refFlag);
    EXPECT_EQ(UutDisconnected, c.uutFlag);
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Wrappers, WrapperTest, ::testing::ValuesIn(WrapperCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Each case here fails with code 31, so the call text carries its result, unlike in WrapperCase.
struct ConfigureCase {
    const char* name;
    uint32_t board;
    uint8_t outputMask;
    uint8_t tristateMask;
    const char* call;
    const char* logged;
};

void PrintTo(const ConfigureCase& c, std::ostream* os) {
    *os << c.name;
}

// The mask is logged in hex without a prefix: 0x0F gives "(F)". A mask of 0 is still named, and a
// tristate mask of 1 is enough to drop it.
const ConfigureCase ConfigureCases[] = {
    {"Mask7", 1, 7, 0, "DIO_ConfigureEx(1, 0x7, 0xFFFFFFFF, 0x0) = 31",
     "Error 31 configuring board under test(7)."},
    {"MaskF", 0, 0x0F, 0, "DIO_ConfigureEx(0, 0xF, 0xFFFFFFFF, 0x0) = 31",
     "Error 31 configuring REFERENCE board(F)."},
    {"Mask0", 1, 0, 0, "DIO_ConfigureEx(1, 0x0, 0xFFFFFFFF, 0x0) = 31",
     "Error 31 configuring board under test(0)."},
    {"TristateFFMask7", 1, 7, 0xFF, "DIO_ConfigureEx(1, 0x7, 0xFFFFFFFF, 0xFF) = 31",
     "Error 31 tristating board under test."},
    {"Tristate1MaskF", 0, 0x0F, 1, "DIO_ConfigureEx(0, 0xF, 0xFFFFFFFF, 0x1) = 31",
     "Error 31 tristating REFERENCE board."},
    {"TristateFFMask0", 0, 0, 0xFF, "DIO_ConfigureEx(0, 0x0, 0xFFFFFFFF, 0xFF) = 31",
     "Error 31 tristating REFERENCE board."},
};

class ConfigureMessageTest : public WrappersTest,
                             public ::testing::WithParamInterface<ConfigureCase> {};

// Only a configuration that lets the outputs drive names its output mask; any tristate mask
// makes it "tristating".
TEST_P(ConfigureMessageTest, NamesTheMaskOnlyWhenConfiguring) {
    const ConfigureCase& c = GetParam();
    AddFault(R"({"board": )" + std::to_string(c.board) +
             R"(, "call": "DIO_ConfigureEx", "code": 31, "nth": 1})");

    EXPECT_TRUE(ConfigureBoard(c.board, c.outputMask, 0xFFFFFFFF, c.tristateMask));

    EXPECT_EQ(Trace(), Lines{c.call});
    EXPECT_EQ(ResultLines(), Lines{c.logged});
}

INSTANTIATE_TEST_SUITE_P(Wrappers, ConfigureMessageTest, ::testing::ValuesIn(ConfigureCases),
                         [](const auto& p) { return std::string(p.param.name); });

using ReadBoardTest = WrappersTest;

// A caller that goes on after a failed read must get 0 and not whatever its variable held before.
TEST_F(ReadBoardTest, YieldsTheLinesOrZeroWhenTheLibraryLeavesTheValueAlone) {
    // Nothing drives after power-up: every line is pulled up.
    uint32_t value = 0;
    EXPECT_FALSE(ReadBoard(1, value));
    EXPECT_EQ(value, 0xFFFFFFFFu);

    // The read above counts as the first, although the fault is added after it; "nth" 2 therefore
    // hits the next read.
    AddFault(R"({"board": 1, "call": "DIO_ReadAll", "code": 31, "nth": 2})");
    // A start value that is neither 0 nor all ones, so the 0 below can only have come from
    // ReadBoard.
    value = 0xDEADBEEF;
    EXPECT_TRUE(ReadBoard(1, value));
    EXPECT_EQ(value, 0u);
}

struct DisconnectionCase {
    const char* name;
    bool ref;
    bool uut;
    Lines lines;
};

void PrintTo(const DisconnectionCase& c, std::ostream* os) {
    *os << c.name;
}

// With both boards gone the reference board is named first, and a board still plugged in gets no
// line. The empty first line sets the block apart from the log above it.
const DisconnectionCase DisconnectionCases[] = {
    {"Both",
     true,
     true,
     {"", "DISCONNECTION:", "Reference board disconnected.", "Board under test disconnected.",
      "Aborting test."}},
    {"BoardUnderTest",
     false,
     true,
     {"", "DISCONNECTION:", "Board under test disconnected.", "Aborting test."}},
    {"Reference",
     true,
     false,
     {"", "DISCONNECTION:", "Reference board disconnected.", "Aborting test."}},
};

class DisconnectionTest : public WrappersTest,
                          public ::testing::WithParamInterface<DisconnectionCase> {};

TEST_P(DisconnectionTest, LogsTheBlockAndFailsTheSequence) {
    const DisconnectionCase& c = GetParam();
    // The flags are set by hand, so the report is tested without a failing library call before it.
    RefDisconnected = c.ref;
    UutDisconnected = c.uut;
    SequenceContext run;

    ReportDisconnection(run.Result);

    EXPECT_EQ(ResultLines(), c.lines);
    EXPECT_EQ(run.Result, SequenceResult::Failed);
    // Reporting must not touch the library, since a board it would call may be gone.
    EXPECT_TRUE(Trace().empty());
}

INSTANTIATE_TEST_SUITE_P(Wrappers, DisconnectionTest, ::testing::ValuesIn(DisconnectionCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
