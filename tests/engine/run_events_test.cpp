// What a run tells its listeners: one event per thing that happened, in order, with evidence that
// matches what the result log says.
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <stdexcept>

#include "app/main_form.h"
#include "bench_fixture.h"
#include "engine/run_driver.h"
#include "engine/run_events.h"

namespace {

// Writes down every event as one short line, and keeps the last evidence.
class EventLog final : public RunObserver {
  public:
    // Joins the planned test numbers with no separator, so tests 3 and then 1 read "31". That
    // keeps their order, but is clear only while each number has one digit.
    void RunStarted(const RunStart& start) override {
        std::string tests;
        for (int n : start.PlannedTests) {
            tests += std::to_string(n);
        }
        Lines.push_back(std::string("started ") + (start.SingleTest ? "single " : "full ") + tests +
                        " serial=" + start.Serial);
        Start = start;
    }
    void RunRefused(const RunRefusal& refusal) override {
        Lines.push_back("refused " + refusal.Reason);
    }
    void PhaseStarted(const PhaseStart& phase) override {
        Lines.push_back("begin " + PhaseName(phase.Kind, phase.Test));
    }
    void PhaseEnded(const PhaseEnd& phase) override {
        // The verdict goes on the end line, so one comparison of Lines checks both the order and
        // the outcome of the phases.
        Lines.push_back("end " + PhaseName(phase.Kind, phase.Test) + " " +
                        PhaseVerdictName(phase.Verdict));
        // A copy is kept because the tests look at the evidence after the run is over.
        Phases.push_back(phase);
    }
    void RunEnded(const RunEnd& end) override {
        // Each verdict other than Pass is written as "ended FAIL", an interrupted run or a station
        // fault included. A test that must tell them apart has to read End.Verdict.
        Lines.push_back(end.Verdict == RunResult::Pass ? "ended PASS" : "ended FAIL");
        End = end;
    }
    std::vector<std::string> Lines;
    RunStart Start;
    std::vector<PhaseEnd> Phases;
    RunEnd End;
};

// A listener that fails on everything it is told.
class Throwing final : public RunObserver {
  public:
    void RunStarted(const RunStart&) override { throw std::runtime_error("start"); }
    void PhaseEnded(const PhaseEnd&) override { throw std::runtime_error("phase"); }
    void RunEnded(const RunEnd&) override { throw std::runtime_error("end"); }
};

// Listen has to come before the button click, or the events of the run are missed. The fixed
// serial number lets the start line be compared word for word.
class RunEventsTest : public StationTest {
  protected:
    void Listen() {
        form->Events().Add(&throwing);
        form->Events().Add(&events);
        form->SerialSource = [] { return std::string("SN-0042"); };
    }
    // Adds the tests in the order given, by selecting each list entry and calling the add button's
    // handler. The match is exact, so "Test 1" cannot pick "Test 10". Each number must be in the
    // list, since front() needs a match.
    void Order(std::initializer_list<int> tests) {
        for (int n : tests) {
            form->TestsList->setCurrentItem(
                form->TestsList->findItems(QStringLiteral("Test %1").arg(n), Qt::MatchExactly)
                    .front());
            form->AddButtonClick(form->AddButton);
        }
    }
    // Finds the first ended phase of this kind, or null if there was none. The pointer leads into
    // events.Phases, so another phase ending may invalidate it; call this once the run is done.
    const PhaseEnd* Phase(PhaseKind kind) const {
        for (const PhaseEnd& phase : events.Phases) {
            if (phase.Kind == kind) {
                return &phase;
            }
        }
        return nullptr;
    }
    Throwing throwing;
    EventLog events;
};

// A listener that throws comes first and is skipped: the run and the next listener see nothing
// of it.
TEST_F(RunEventsTest, FullRunTellsEachPhaseInOrder) {
    Start("default");
    Listen();
    Order({3, 1});
    TestButtonClick(form->TestNewButton);
    Pump();

    // Comparing the whole list also catches an extra, missing or swapped event.
    EXPECT_EQ(events.Lines,
              (std::vector<std::string>{
                  "started full 31 serial=SN-0042", "begin Basic Config", "end Basic Config PASS",
                  "begin Write ABC, Read D", "end Write ABC, Read D PASS",
                  "begin Write D, Read ABC", "end Write D, Read ABC PASS", "begin Fast DIO test 3",
                  "end Fast DIO test 3 PASS", "begin Fast DIO test 1", "end Fast DIO test 1 PASS",
                  "begin FIFO check", "end FIFO check PASS", "ended PASS"}));
    EXPECT_EQ(ResultLines().front(), "Overall: PASS");
    EXPECT_EQ(events.Start.UutProductCode, 0x800Fu);
    EXPECT_EQ(events.Start.RunId.size(), 36u);
    // ASSERT rather than EXPECT, so a missing phase ends the test before the null pointer is used.
    ASSERT_NE(Phase(PhaseKind::FastTest), nullptr);
    // Two fast tests ran, and Phase returns the earlier one, so these byte counts belong to test
    // 3.
    EXPECT_EQ(Phase(PhaseKind::FastTest)->Fast->BytesRead, 8192u);
    EXPECT_EQ(Phase(PhaseKind::FastTest)->Fast->BytesWritten, 8192u);
    ASSERT_NE(Phase(PhaseKind::FifoCheck), nullptr);
    EXPECT_TRUE(Phase(PhaseKind::FifoCheck)->Fifo->Match);
    EXPECT_EQ(Phase(PhaseKind::FifoCheck)->Fifo->ExpectedBytes, 8192u);
    EXPECT_EQ(events.End.ResultLog, ResultLines());
}

// The evidence holds what the log lines say, as data.
TEST_F(RunEventsTest, FailedSweepCarriesItsMasksAndFailedCallsTheirCodes) {
    // Board 1 has its lowest line stuck high, and board 0, the reference, fails its 400th
    // DIO_WriteAll with code 31.
    Start(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                         {"index": 1, "pid": "0x800F"}],
              "faults": [{"board": 1, "stuck_high": "0x00000001"},
                         {"board": 0, "call": "DIO_WriteAll", "code": 31, "nth": 400}]})");
    Listen();
    TestButtonClick(form->TestNewButton);
    Pump();

    const PhaseEnd* first = Phase(PhaseKind::SweepWriteABC);
    const PhaseEnd* second = Phase(PhaseKind::SweepWriteD);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Verdict, PhaseVerdict::Fail);
    EXPECT_EQ(second->Sweep->StuckHigh, 0x00000001u);
    // The first bad word was driven as 0 and read back as 1; the bit that differs is the one in
    // the StuckHigh mask.
    EXPECT_EQ(second->Sweep->FirstReceived, 0x00000001u);
    EXPECT_EQ(second->Sweep->FirstDriven, 0x00000000u);
    // The reference board's 400th word write is step 79 of the second sweep.
    ASSERT_EQ(second->Errors.size(), 1u);
    EXPECT_EQ(second->Errors.front().Call, "DIO_WriteAll");
    EXPECT_EQ(second->Errors.front().Board, 0u);
    EXPECT_EQ(second->Errors.front().Code, 31u);
    // The failed call belongs to the second sweep alone, so the first must not list it.
    EXPECT_TRUE(first->Errors.empty());
    EXPECT_EQ(events.Lines.back(), "ended FAIL");
}

TEST_F(RunEventsTest, RefusedRunTellsItsReasonAndNothingElse) {
    Start(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}]})");
    Listen();
    TestButtonClick(form->TestNewButton);
    Pump();
    // A refusal stands alone: no start comes before it and no end follows, so a listener cannot
    // wait for RunEnded here.
    EXPECT_EQ(events.Lines, (std::vector<std::string>{"refused No board under test found."}));
}

}  // namespace

TEST(SerialProblem, RefusesWhatARecordCannotHoldAndNamesWhy) {
    struct Case {
        std::string serial;
        std::string problem;  // the start of the expected reason, "" for none
    };
    // Exactly 64 characters pass and 65 do not. Positions count from 1, in bytes for bad UTF-8 and
    // in characters for control characters. A sequence cut short is reported at its lead byte:
    // "AB\xc3" gives byte 3. The literal before "CD" is split because C and D are hex digits and
    // would extend the \xfe escape.
    const Case cases[] = {
        {"", ""},
        {"PL-24-0001", ""},
        {"Ünïcødé-№7", ""},
        {std::string(64, 'x'), ""},
        {std::string(65, 'x'), "the serial number is longer than 64 characters (65)"},
        {"AB\xff\xfe"
         "CD",
         "the serial number is not valid UTF-8 (byte 3)"},
        {"AB\xc3", "the serial number is not valid UTF-8 (byte 3)"},
        {"\xc0\xaf", "the serial number is not valid UTF-8 (byte 1)"},
        {"\xed\xa0\x80", "the serial number is not valid UTF-8 (byte 1)"},
        {"SN\r\n", "the serial number holds a control character (character 3)"},
        {"SN\tX", "the serial number holds a control character (character 3)"},
        {"SN\x7f", "the serial number holds a control character (character 3)"},
    };
    for (const Case& c : cases) {
        // The full text is compared, and an accepted serial number must give an empty string.
        EXPECT_EQ(SerialProblem(c.serial), c.problem) << c.serial;
    }
}
