// Whole runs on boards that fail beyond their lines: what the station sees, it must not pass, and a
// fault of the REFERENCE board is the station's, not the board under test's.
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "bench_fixture.h"
#include "engine/run_controls.h"
#include "engine/run_driver.h"
#include "engine/run_events.h"
#include "platform/clock.h"

namespace {

// Every run ends in exactly one of these.
class EndWatch final : public RunObserver {
  public:
    void RunStarted(const RunStart& start) override { Start = start; }
    void PhaseEnded(const PhaseEnd& phase) override { Phases.push_back(phase); }
    void RunEnded(const RunEnd& end) override { Ends.push_back(end); }
    RunStart Start;
    std::vector<PhaseEnd> Phases;
    std::vector<RunEnd> Ends;
};

struct FaultCase {
    const char* name;
    std::string scenario;
    RunResult verdict;
    // A line the result log must hold (its beginning), and one it must not.
    std::string line;
    std::string notLine = "";
    // The board whose failed call the run's evidence must hold; -1 for none.
    int errorBoard = -1;
    bool fifoMismatchFails = false;
};

// A reference board with product code `refPid` at index 0, the board under test at index 1.
std::string Pair(const std::string& refPid, const std::string& uutPid, const std::string& faults) {
    return R"({"seed": 1, "boards": [{"index": 0, "pid": ")" + refPid +
           R"(", "reference": true}, {"index": 1, "pid": ")" + uutPid + R"("}], "faults": [)" +
           faults + "]}";
}

std::string OnDefault(const std::string& faults) {
    return Pair("0x800C", "0x800F", faults);
}

const std::string Mismatch = "FIFO size mismatch detected!";
const std::string RefAtFault = "; the REFERENCE board is at fault, not the board under test.";

// On the default pair the board under test makes 10 frame calls, 5 stream opens and 4 clock
// settings before the FIFO check: the failures below strike the check itself.
const FaultCase FaultCases[] = {
    {"UutFrameFailsFromItsEleventhCall",
     OnDefault(R"({"board": 1, "call": "DIO_StreamFrame", "code": 31, "from": 11})"),
     RunResult::Fail, "FIFO check failed: Error 31 in DIO_StreamFrame on board under test.", "", 1},
    {"UutStreamOpenFailsOnItsSixth",
     OnDefault(R"({"board": 1, "call": "DIO_StreamOpen", "code": 6, "nth": 6})"), RunResult::Fail,
     "FIFO check failed: Error 6 in DIO_StreamOpen on board under test.", "", 1},
    {"UutClockSettingFailsOnItsFifth",
     OnDefault(R"({"board": 1, "call": "DIO_StreamSetClocks", "code": 995, "nth": 5})"),
     RunResult::Fail, "Error 995 setting stream clocks on board under test.", "", 1},
    {"UutFramesFailIntermittently",
     OnDefault(R"({"board": 1, "call": "DIO_StreamFrame", "code": 31, "probability": 0.05})"),
     RunResult::Fail, "Overall: FAIL", "", 1},
    {"ReferenceFifoOf8KiB", OnDefault(R"({"board": 0, "fifo_bytes": 8192})"),
     RunResult::StationFault,
     "The REFERENCE board's FIFO measured 8kB; its product code must have 128kB.", Mismatch},
    {"ReferenceFifoOf256KiB", OnDefault(R"({"board": 0, "fifo_bytes": 262144})"),
     RunResult::StationFault,
     "Station fault: REFERENCE board: its FIFO measured 262144 bytes; its product code must have "
     "131072" +
         RefAtFault,
     Mismatch},
    {"ReferenceProductCodeUnreadable", OnDefault(R"({"board": 0, "pid_query_fails": true})"),
     RunResult::StationFault,
     "Station fault: REFERENCE board: its product code cannot be read (Error 31)" + RefAtFault,
     "Basic Config: PASS"},
    {"ReferenceFramesFailIntermittently",
     OnDefault(R"({"board": 0, "call": "DIO_StreamFrame", "code": 31, "probability": 0.05})"),
     RunResult::StationFault, "Overall: FAIL", "", 0},
    // The board under test's FIFO warns, as designed, unless the profile fails it.
    {"UutFifoOf2KiB", OnDefault(R"({"board": 1, "fifo_bytes": 2048})"), RunResult::Pass,
     "Board under test FIFO: 2kB measured, expected 8kB from PID."},
    {"UutFifoOf128KiB", OnDefault(R"({"board": 1, "fifo_bytes": 131072})"), RunResult::Pass,
     "Board under test FIFO: 128kB measured, expected 8kB from PID."},
    {"Uut800CWith8KiB", Pair("0x800C", "0x800C", R"({"board": 1, "fifo_bytes": 8192})"),
     RunResult::Pass, "Board under test FIFO: 8kB measured, expected 128kB from PID."},
    {"UutFifoOf16KiBWhenMismatchesFail", OnDefault(R"({"board": 1, "fifo_bytes": 16384})"),
     RunResult::Fail, "FIFO check failed: this station's profile fails a FIFO size mismatch.", "",
     -1, true},
    // A slow board is measured all the same, or named too slow: never a FIFO of the wrong size.
    {"UutTwentyMillisecondsATransfer", Pair("0x800F", "0x800F", R"({"board": 1, "delay_ms": 20})"),
     RunResult::Pass, "FIFO sizes match."},
    {"UutThreeHundredMillisecondsATransfer",
     Pair("0x800F", "0x800F", R"({"board": 1, "delay_ms": 300})"), RunResult::Pass,
     "The board under test was too slow for the FIFO check (", Mismatch},
};

class StationFaultTest : public StationTest, public ::testing::WithParamInterface<FaultCase> {
  protected:
    void TearDown() override {
        SetRunPolicy({});
        StationTest::TearDown();
    }
};

TEST_P(StationFaultTest, EndsAsTheFaultDemands) {
    const FaultCase& c = GetParam();
    Start(c.scenario);
    // A stream that locks up is given up sooner; the boards still run in real time.
    SetClockSpeed(10);
    RunPolicy policy;
    policy.FifoMismatchFails = c.fifoMismatchFails;
    SetRunPolicy(policy);
    for (int n : {0, 1, 2, 3}) {
        form->TestsList->setCurrentItem(
            form->TestsList->findItems(QStringLiteral("Test %1").arg(n), Qt::MatchExactly).front());
        form->AddButtonClick(form->AddButton);
    }
    EndWatch watch;
    form->Events().Add(&watch);
    TestButtonClick(form->TestNewButton);
    Pump();
    form->Events().Remove(&watch);

    ASSERT_EQ(watch.Ends.size(), 1u);
    const RunEnd& end = watch.Ends.front();
    EXPECT_STREQ(RunResultName(end.Verdict), RunResultName(c.verdict));
    EXPECT_EQ(end.StationFault.empty(), c.verdict != RunResult::StationFault) << end.StationFault;
    const auto lines = ResultLines();
    const auto has = [&lines](const std::string& line) {
        return std::any_of(lines.begin(), lines.end(),
                           [&line](const std::string& l) { return l.rfind(line, 0) == 0; });
    };
    EXPECT_TRUE(has(c.line)) << c.line;
    if (!c.notLine.empty()) {
        EXPECT_FALSE(has(c.notLine)) << c.notLine;
    }
    // The designed banner knows only PASS and FAIL; the verdict line follows it.
    EXPECT_TRUE(has(c.verdict == RunResult::Pass ? "Overall: PASS" : "Overall: FAIL"));
    // Every failed call is in the evidence, on the board it failed on.
    if (c.errorBoard >= 0) {
        const auto board = static_cast<uint32_t>(c.errorBoard);
        EXPECT_TRUE(std::any_of(watch.Phases.begin(), watch.Phases.end(), [&](const auto& p) {
            return std::any_of(p.Errors.begin(), p.Errors.end(),
                               [&](const DeviceError& e) { return e.Board == board; });
        }));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, StationFaultTest, ::testing::ValuesIn(FaultCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The record counts runs per reference board by the name the run's start gives it.
TEST_F(StationFaultTest, StartNamesTheReferenceBoardByItsProductCode) {
    Start(Pair("0x800F", "0x800D", ""));
    EndWatch watch;
    form->Events().Add(&watch);
    TestButtonClick(form->TestNewButton);
    Pump();
    form->Events().Remove(&watch);
    EXPECT_EQ(watch.Start.ReferenceBoard, "0x800F");
}

}  // namespace
