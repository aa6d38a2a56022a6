// The detection poll on bench scenarios: what the "Detection" box shows, whether a full run can
// be started, and which boards the rest of the station gets to see.
#include <QLabel>
#include <QPushButton>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "bench/veskor_bench.h"
#include "bench_fixture.h"
#include "detect/detection.h"
#include "device/boards.h"
#include "platform/timer.h"

namespace {

using Lines = std::vector<std::string>;

// One bench scenario and everything detection should report for it. In the table, detectState adds
// 1 when a reference board is found and 2 when exactly one board under test is, so both together
// give 3 and only then is the button enabled.
struct DetectionCase {
    const char* name;
    const char* scenario;
    const char* refLabel;
    const char* uutLabel;
    bool buttonEnabled;
    uint8_t detectState;
    uint32_t refIndex;
    uint32_t uutIndex;
    bool uutCanRead;
    bool uutCanWrite;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const DetectionCase& c, std::ostream* os) {
    *os << c.name;
}

// Product codes 0x800C to 0x800F are accepted, and 0x800B and 0x8010 probe just outside both ends.
// 0x800D can only be read, 0x800E only written, the other two both. The ability flags don't prove
// a board was chosen: with 0x800D at 1 and 0x800E at 2, uutIndex is NoBoard while uutCanRead stays
// true.
const DetectionCase DetectionCases[] = {
    {"NoBoards", "empty", "(not found)", "(none found)", false, 0, NoBoard, NoBoard, false, false},
    // A reference board with an accepted product code is still never the board under test.
    {"ReferenceOnlyAt2", R"({"boards": [{"index": 2, "pid": "0x800C", "reference": true}]})",
     "FOUND @ 2", "(none found)", false, 1, 2, NoBoard, false, false},
    {"BoardUnderTestOnly", R"({"boards": [{"index": 3, "pid": "0x800F"}]})", "(not found)",
     "FOUND @ 3", false, 2, NoBoard, 3, true, true},
    {"Uut800C",
     R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}, {"index": 1, "pid": "0x800C"}]})",
     "FOUND @ 0", "FOUND @ 1", true, 3, 0, 1, true, true},
    {"Uut800D",
     R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}, {"index": 3, "pid": "0x800D"}]})",
     "FOUND @ 0", "FOUND @ 3", true, 3, 0, 3, true, false},
    {"Uut800E",
     R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}, {"index": 1, "pid": "0x800E"}]})",
     "FOUND @ 0", "FOUND @ 1", true, 3, 0, 1, false, true},
    {"Uut800FBelowReference",
     R"({"boards": [{"index": 31, "pid": "0x800F", "reference": true}, {"index": 30, "pid": "0x800F"}]})",
     "FOUND @ 31", "FOUND @ 30", true, 3, 31, 30, true, true},
    // Two candidates: none is taken, but the abilities are those of the first one found.
    {"TwoAcceptedBoards",
     R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}, {"index": 1, "pid": "0x800D"},
                    {"index": 2, "pid": "0x800E"}]})",
     "FOUND @ 0", "(too many found)", false, 1, 0, NoBoard, true, false},
    {"Code800B",
     R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}, {"index": 1, "pid": "0x800B"}]})",
     "FOUND @ 0", "(none found)", false, 1, 0, NoBoard, false, false},
    {"Code8010",
     R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}, {"index": 1, "pid": "0x8010"}]})",
     "FOUND @ 0", "(none found)", false, 1, 0, NoBoard, false, false},
    // An out-of-range board beside a good one does not make "too many".
    {"Code8010BesideGood",
     R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}, {"index": 1, "pid": "0x8010"},
                    {"index": 2, "pid": "0x800E"}]})",
     "FOUND @ 0", "FOUND @ 2", true, 3, 0, 2, false, true},
    {"ProductCodeQueryFails",
     R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}, {"index": 1, "pid": "0x800F"}],
         "faults": [{"board": 1, "pid_query_fails": true}]})",
     "FOUND @ 0", "(none found)", false, 1, 0, NoBoard, false, false},
};

class DetectionTest : public StationTest, public ::testing::WithParamInterface<DetectionCase> {};

TEST_P(DetectionTest, ShowsAndPublishesTheBoardsFound) {
    const DetectionCase& c = GetParam();
    // No Poll follows, so the checks below rely on Start having already brought the labels and the
    // published values up to date.
    Start(c.scenario);

    EXPECT_EQ(form->DetRefLabel->text().toStdString(), c.refLabel);
    EXPECT_EQ(form->DetTestLabel->text().toStdString(), c.uutLabel);
    EXPECT_EQ(form->TestNewButton->isEnabled(), c.buttonEnabled);
    EXPECT_EQ(DetectState, c.detectState);
    EXPECT_EQ(RefIndex.load(), c.refIndex);
    EXPECT_EQ(UutIndex.load(), c.uutIndex);
    EXPECT_EQ(UutCanRead.load(), c.uutCanRead);
    EXPECT_EQ(UutCanWrite.load(), c.uutCanWrite);
}

// GoogleTest builds the test names from these, so each case name must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, DetectionTest, ::testing::ValuesIn(DetectionCases),
                         [](const auto& p) { return std::string(p.param.name); });

using PollTest = StationTest;

TEST_F(PollTest, ClosesEveryIndexAndNeverQueriesTheReferenceBoard) {
    Start(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                         {"index": 1, "pid": "0x800F"}, {"index": 4, "pid": "0x8010"}]})");
    Poll();

    // Every index is closed, present or not; what the library answers for an empty one is its own
    // business.
    const Lines trace = Trace();
    // One poll's calls: 32 closes, then one device listing, one EEPROM lookup and two queries.
    // This must stop the test on a mismatch, since the code below indexes the trace up to 32.
    ASSERT_EQ(trace.size(), 36u);
    for (size_t i = 0; i < 32; ++i) {
        // Calling rfind with position 0 tests only for a prefix, which leaves the returned value
        // after the equals sign unchecked.
        EXPECT_EQ(trace[i].rfind("VESKOR_CloseDevice(" + std::to_string(i) + ") = ", 0), 0u)
            << trace[i];
    }
    // The mask 0x13 has bits 0, 1 and 4 set, matching the boards plugged in. Board 0 is the
    // reference and gets no QueryDeviceInfo, while board 4 is queried even though its code is out
    // of range.
    EXPECT_EQ(Lines(trace.begin() + 32, trace.end()),
              (Lines{"GetDevices() = 0x00000013", "GetDeviceByEEPROMData(0, 4, 01 D0 01 61) = 0",
                     "QueryDeviceInfo(1) = 0", "QueryDeviceInfo(4) = 0"}));
}

// Runs pump window messages with the timer switched off; a tick that still arrives must leave the
// boards alone.
TEST_F(PollTest, TickWhileTimerIsOffCallsNothing) {
    Start();
    ASSERT_FALSE(form->CheckTime->Enabled());
    // Without this change a poll would find the same boards again, and the unchanged label and
    // index below would prove nothing.
    ASSERT_EQ(VeskorBench_Unplug(1), 0);
    ClearTrace();

    // Calls the tick handler directly, standing in for a tick that arrives after the timer was
    // switched off.
    CheckTimeTimer(form->CheckTime);

    EXPECT_TRUE(Trace().empty());
    // The old findings must survive although board 1 is gone: index 1 and state 3 are what the
    // last real poll left.
    EXPECT_EQ(form->DetTestLabel->text().toStdString(), "FOUND @ 1");
    EXPECT_EQ(UutIndex.load(), 1u);
    EXPECT_EQ(DetectState, 3);
}

// A verdict on show and a change of boards that must clear it.
struct BannerCase {
    const char* name;
    const char* scenario;
    BannerState verdict;
    // Changes the set of boards on the bench.
    void (*change)();
};

void PrintTo(const BannerCase& c, std::ostream* os) {
    *os << c.name;
}

// The cases cover losing either board and gaining one, with both verdicts, so clearing depends
// neither on the direction of the change nor on the result shown.
const BannerCase BannerCases[] = {
    {"PassThenBoardUnderTestUnplugged", "default", BannerState::Pass,
     [] { ASSERT_EQ(VeskorBench_Unplug(1), 0); }},
    {"FailThenReferenceUnplugged", "default", BannerState::Fail,
     [] { ASSERT_EQ(VeskorBench_Unplug(0), 0); }},
    {"FailThenBoardUnderTestPlugged",
     R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}]})", BannerState::Fail,
     [] {
         char error[256] = {};
         ASSERT_EQ(VeskorBench_Plug(R"({"index": 1, "pid": "0x800F"})", error, sizeof error), 0)
             << error;
     }},
};

class BannerResetTest : public StationTest, public ::testing::WithParamInterface<BannerCase> {};

TEST_P(BannerResetTest, VerdictStaysUntilTheBoardsChange) {
    const BannerCase& c = GetParam();
    Start(c.scenario);
    // Sets the verdict directly, so no run is needed to get a banner.
    form->SetBanner(c.verdict);
    const QString verdictText = form->PassFailLabel->text();

    // A poll that finds the same boards must leave the verdict readable for the operator.
    Poll();
    EXPECT_EQ(form->Banner(), c.verdict);
    EXPECT_EQ(form->PassFailLabel->text(), verdictText);

    // A failed ASSERT inside the lambda returns only from the lambda; the failure is recorded, but
    // the checks below still run.
    c.change();
    Poll();
    EXPECT_EQ(form->Banner(), BannerState::Idle);
    EXPECT_TRUE(form->PassFailLabel->text().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Boards, BannerResetTest, ::testing::ValuesIn(BannerCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
