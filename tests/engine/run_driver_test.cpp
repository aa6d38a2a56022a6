// Whole runs from the click to the verdict, on the bench.
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <optional>

#include "app/main_form.h"
#include "bench/veskor_bench.h"
#include "bench_fixture.h"
#include "engine/run_driver.h"
#include "platform/clock.h"
#include "platform/timer.h"

namespace {

// Drives the station's form through whole runs on a bench set up from a preset name or a JSON
// scenario, whose faults steer the run into a failure. A test calls Start first, since that
// provides the form, then fills the run list with Order and starts the run with RunFull or
// RunSingle. It then compares the result lines, the banner and the trace of board calls. Observers
// added to the form's events catch what the text does not carry, such as the diagnosis or the
// phases that ended, and are removed again before they go away.
class RunDriverTest : public StationTest {
  protected:
    // Adds the tests in the given order by selecting each in the form's list and calling the add
    // handler. The number must exist in that list: front() on an empty result is undefined
    // behaviour. The exact match keeps one test's name from also finding a longer one that
    // contains it.
    void Order(std::initializer_list<int> tests) {
        for (int n : tests) {
            form->TestsList->setCurrentItem(
                form->TestsList->findItems(QStringLiteral("Test %1").arg(n), Qt::MatchExactly)
                    .front());
            form->AddButtonClick(form->AddButton);
        }
    }
    // Both kinds of run go through the same handler, which tells them apart by the button it is
    // given. This one takes its tests from the run list, RunSingle from the number field.
    void RunFull() {
        TestButtonClick(form->TestNewButton);
        Pump();
    }
    void RunSingle(int n) {
        form->TestNumber->setValue(n);
        TestButtonClick(form->RunSingleTest);
        Pump();
    }
    // The run's own lines: everything but what the stream workers posted (indented) and the test
    // descriptions, whose order among the workers' lines depends on thread timing.
    std::vector<std::string> Skeleton() const {
        std::vector<std::string> lines;
        for (const auto& line : ResultLines()) {
            // rfind with position 0 can match only at the start of the line, so this is a prefix
            // test: a line with spaces or a tab further in is kept.
            if (line.rfind("  ", 0) != 0 && line.rfind("\t", 0) != 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // These lines go to the details, not the results, and show which listed tests were really
    // started and in what order. A single run writes none.
    std::vector<std::string> RunningTestLines() const {
        std::vector<std::string> lines;
        for (const auto& line : DetailLines()) {
            if (line.rfind("Running Test", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    bool Has(const std::string& line) const {
        const auto lines = ResultLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(RunDriverTest, FullRunOnTheDefaultBench) {
    Start("default");
    Order({0, 1, 2, 3});
    RunFull();
    std::vector<std::string> expected = {"Overall: PASS",
                                         "",
                                         "Basic Config: PASS",
                                         "",
                                         "Slow DIO",
                                         "Write ABC, Read D: PASS",
                                         "Write D, Read ABC: PASS",
                                         "",
                                         "Fast DIO: PASS"};
    const char* const descriptions[] = {
        "Test 0 => Test board writing to reference board (1MHz clock source).",
        "Test 1 => Test board (1MHz clock source) writing to reference board.",
        "Test 2 => Reference board writing to test board (1MHz clock source).",
        "Test 3 => Reference board (1MHz clock source) writing to test board.",
    };
    for (const char* description : descriptions) {
        // The verdict stands alone on the line above each test's description.
        expected.push_back("PASS");
        expected.push_back(description);
    }
    for (const char* line : {"", "Checking FIFO sizes...", "FIFO sizes match.", ""}) {
        expected.push_back(line);
    }
    EXPECT_EQ(Skeleton(), expected);
    EXPECT_EQ(form->Banner(), BannerState::Pass);
    EXPECT_EQ(RunningTestLines(), (std::vector<std::string>{"Running Test 0.", "Running Test 1.",
                                                            "Running Test 2.", "Running Test 3."}));
    // Both boards are left tristated, the reference board first.
    const auto configures = TraceOf("DIO_ConfigureEx");
    // Has to be an ASSERT: with fewer than two calls, size() - 2 would wrap round to a huge index
    // and the next line would read outside the vector.
    ASSERT_GE(configures.size(), 2u);
    EXPECT_EQ(configures[configures.size() - 2], "DIO_ConfigureEx(0, 0x8, 0xFFFFFFFF, 0xFF) = 0");
    EXPECT_EQ(configures.back(), "DIO_ConfigureEx(1, 0x4, 0xFFFFFFFF, 0xFF) = 0");
    EXPECT_TRUE(form->CheckTime->Enabled());
}

// The scenario is either a preset name such as "empty" or the JSON text itself; Start accepts
// both.
struct Refusal {
    const char* name;
    const char* scenario;
    const char* line;
};

class RefusalTest : public RunDriverTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, MissingBoardRefusesTheRun) {
    Start(GetParam().scenario);
    // Starts from a passed banner, so that Idle can only come from the refusal.
    form->SetBanner(BannerState::Pass);
    for (QObject* button :
         {static_cast<QObject*>(form->TestNewButton), static_cast<QObject*>(form->RunSingleTest)}) {
        // The trace is emptied before the click, so that the calls made by Start do not count
        // against the refusal.
        ClearTrace();
        TestButtonClick(button);
        // The whole result text is this one line, on the second button too, so a refusal replaces
        // the earlier text and does not add to it.
        EXPECT_EQ(ResultLines(), std::vector<std::string>{GetParam().line});
        EXPECT_EQ(form->Banner(), BannerState::Idle);
        EXPECT_TRUE(Trace().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, RefusalTest,
    ::testing::Values(Refusal{"NoBoards", "empty", "No reference board found."},
                      Refusal{"NoBoardUnderTest",
                              R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}]})",
                              "No board under test found."}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct TestNotRunnable {
    const char* preset;
    int test;
};

// GoogleTest finds this by its name and argument types and uses it when it prints a parameter;
// without it the struct would appear as raw bytes.
void PrintTo(const TestNotRunnable& c, std::ostream* os) {
    *os << c.preset << " test " << c.test;
}

// The fixture is its own observer, so one object holds both what the form shows and what the
// events report. It has to be taken off the events before the test ends.
class TestNotRunnableTest : public RunDriverTest,
                            public ::testing::WithParamInterface<TestNotRunnable>,
                            public RunObserver {
  public:
    void RunStarted(const RunStart& /*start*/) override { started = true; }
    void RunRefused(const RunRefusal& refusal) override { reasons.push_back(refusal.Reason); }
    bool started = false;
    std::vector<std::string> reasons;
};

// A single run of a test in which the board under test would have to send (0x800D cannot) or
// receive (0x800E cannot) would run no fast test and pass: it is refused like a missing board.
TEST_P(TestNotRunnableTest, SingleRunIsRefusedBeforeItStarts) {
    Start(GetParam().preset);
    form->Events().Add(this);
    form->SetBanner(BannerState::Pass);
    const std::string line =
        "Test " + std::to_string(GetParam().test) + " cannot run on this board under test.";
    RunSingle(GetParam().test);
    EXPECT_EQ(ResultLines(), std::vector<std::string>{line});
    EXPECT_EQ(form->Banner(), BannerState::Idle);
    EXPECT_TRUE(Trace().empty());
    // A refused run must reach observers as a refusal only, with the same text as the result line,
    // and never as a run that started.
    EXPECT_FALSE(started);
    EXPECT_EQ(reasons, std::vector<std::string>{line});
    form->Events().Remove(this);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, TestNotRunnableTest,
    ::testing::Values(TestNotRunnable{"uut-800E", 2}, TestNotRunnable{"uut-800E", 3},
                      TestNotRunnable{"uut-800D", 0}, TestNotRunnable{"uut-800D", 1}),
    [](const auto& p) {
        // Dropping the first four characters removes "uut-", because a hyphen is not allowed in a
        // GoogleTest name: "uut-800E" with test 2 becomes "800ETest2".
        return std::string(p.param.preset).substr(4) + "Test" + std::to_string(p.param.test);
    });

// The counterpart to the refusals: the same 800E board only has to send in test 0, so the check
// must look at the test's direction and not refuse the board altogether.
TEST_F(RunDriverTest, SingleRunOfATestThePairCanRunGoesAhead) {
    Start("uut-800E");
    RunSingle(0);
    EXPECT_EQ(ResultLines().front(), "Overall: PASS");
    EXPECT_TRUE(Has("Test 0 => Test board writing to reference board (1MHz clock source)."));
    EXPECT_EQ(form->Banner(), BannerState::Pass);
}

// A line stuck on both boards, once a passing run: the sweeps fail and the run's end names it.
TEST_F(RunDriverTest, RunEndCarriesTheDiagnosis) {
    struct Ends : RunObserver {
        // Keeps a copy, so the diagnosis can be examined after the run is over.
        void RunEnded(const RunEnd& end) override { ends.push_back(end); }
        std::vector<RunEnd> ends;
    } observer;
    Start(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                         {"index": 1, "pid": "0x800F"}],
              "faults": [{"board": 0, "stuck_low": "0x00100000"},
                         {"board": 1, "stuck_low": "0x00100000"}]})");
    form->Events().Add(&observer);
    Order({0});
    RunFull();
    form->Events().Remove(&observer);
    EXPECT_EQ(ResultLines().front(), "Overall: FAIL");
    EXPECT_TRUE(Has("Bits wrong on both boards: 00100000"));
    EXPECT_TRUE(Has("Skipping fast DIO because of previous failures."));
    // Guards front() below, and also shows that one run reports its end exactly once.
    ASSERT_EQ(observer.ends.size(), 1u);
    const auto& diagnosis = observer.ends.front().Diagnosis;
    ASSERT_EQ(diagnosis.size(), 1u);
    // The mask 0x00100000 is 1 shifted left by 20, hence bit 20. Both boards have it stuck, so the
    // diagnosis cannot put it on one of them.
    EXPECT_EQ(diagnosis[0].Bit, 20);
    EXPECT_EQ(diagnosis[0].Fault, "stuck low");
    EXPECT_EQ(diagnosis[0].Where, "both boards or the cable");
}

// With no test listed, the fast phase has nothing that could fail and counts as passed, and the
// run goes on to the FIFO check.
TEST_F(RunDriverTest, EmptyRunListStillChecksTheFifo) {
    Start("default");
    RunFull();
    EXPECT_EQ(Skeleton(),
              (std::vector<std::string>{"Overall: PASS", "", "Basic Config: PASS", "", "Slow DIO",
                                        "Write ABC, Read D: PASS", "Write D, Read ABC: PASS", "",
                                        "Fast DIO: PASS", "", "Checking FIFO sizes...",
                                        "FIFO sizes match.", ""}));
    EXPECT_TRUE(RunningTestLines().empty());
}

TEST_F(RunDriverTest, ListedOrderIsTheRunOrder) {
    Start("default");
    // Deliberately not ascending, so that a run sorted by test number would fail here.
    Order({3, 0});
    RunFull();
    EXPECT_EQ(RunningTestLines(), (std::vector<std::string>{"Running Test 3.", "Running Test 0."}));
    EXPECT_EQ(form->Banner(), BannerState::Pass);
}

TEST_F(RunDriverTest, SingleTestRunHasNoFifoCheck) {
    Start("default");
    // The list holds tests 0 and 1 while test 2 is run, so a single run that took its tests from
    // the list would show up in the lines below.
    Order({0, 1});
    RunSingle(2);
    EXPECT_EQ(Skeleton(), (std::vector<std::string>{
                              "Overall: PASS", "", "Basic Config: PASS", "", "Slow DIO",
                              "Write ABC, Read D: PASS", "Write D, Read ABC: PASS", "",
                              "Fast DIO: PASS", "PASS",
                              "Test 2 => Reference board writing to test board (1MHz clock "
                              "source).",
                              "", ""}));
    EXPECT_TRUE(RunningTestLines().empty());
    EXPECT_EQ(form->Banner(), BannerState::Pass);
}

TEST_F(RunDriverTest, FailedFirstSweepSkipsTheFastPhase) {
    // The board under test writes first in the first sweep only.
    Start(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                         {"index": 1, "pid": "0x800F"}],
              "faults": [{"board": 1, "call": "DIO_WriteAll", "code": 31, "nth": 1}]})");
    Order({0});
    RunFull();
    const auto lines = Skeleton();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Overall: FAIL");
    EXPECT_EQ(lines[5], "Write ABC, Read D: FAIL");
    EXPECT_EQ(lines[6], "Error 31 writing board under test DIO.");
    // The failed first sweep does not stop the second one, which still runs and passes; it is the
    // fast phase that is left out.
    EXPECT_EQ(lines[7], "Write D, Read ABC: PASS");
    EXPECT_EQ(lines[lines.size() - 3], "Skipping fast DIO because of previous failures.");
    EXPECT_FALSE(Has("Fast DIO: "));
    EXPECT_FALSE(Has("Checking FIFO sizes..."));
    EXPECT_EQ(form->Banner(), BannerState::Fail);
}

// Takes two runs. The first, without faults, counts how often the board under test is configured;
// its last such call is the final tristate. The second makes exactly that call fail: with a count
// of 4, for example, "nth" would be 4. This holds as long as both runs make the same calls up to
// that point.
TEST_F(RunDriverTest, FailingFinalTristateFailsAPassingSequence) {
    Start("default");
    RunFull();
    ASSERT_EQ(form->Banner(), BannerState::Pass);
    // The index and comma in the prefix limit the count to board 1, the board the fault is set on.
    // The reference board is configured by the same function and would push the number too high.
    const auto uutConfigures = TraceOf("DIO_ConfigureEx(1,").size();

    const std::string scenario =
        R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                       {"index": 1, "pid": "0x800F"}],
            "faults": [{"board": 1, "call": "DIO_ConfigureEx", "code": 31, "nth": )" +
        std::to_string(uutConfigures) + "}]}";
    // Called by hand so that Start can set up a second bench. GoogleTest calls TearDown once more
    // after the test, which then belongs to this second Start.
    TearDown();
    Start(scenario);
    RunFull();
    const auto lines = ResultLines();
    EXPECT_EQ(lines.front(), "Overall: FAIL");
    EXPECT_TRUE(Has("Fast DIO: PASS"));
    EXPECT_TRUE(Has("FIFO sizes match."));
    EXPECT_EQ(lines[lines.size() - 2], "Error 31 tristating board under test.");
    EXPECT_EQ(form->Banner(), BannerState::Fail);
}

// Only the board under test gets a different FIFO size. The mismatch is reported in the results,
// but the verdict and the banner stay at pass.
TEST_F(RunDriverTest, FifoMismatchOnlyWarns) {
    Start(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                         {"index": 1, "pid": "0x800F"}],
              "faults": [{"board": 1, "fifo_bytes": 4096}]})");
    RunFull();
    EXPECT_TRUE(Has("FIFO size mismatch detected!"));
    EXPECT_EQ(ResultLines().front(), "Overall: PASS");
    EXPECT_EQ(form->Banner(), BannerState::Pass);
}

TEST_F(RunDriverTest, LockUpEndsTheFastPhase) {
    // Test 0 reads on the reference board, which never delivers.
    Start(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                         {"index": 1, "pid": "0x800F"}],
              "faults": [{"board": 0, "hang": "read"}]})");
    SetClockSpeed(1000);
    // Tests 1 and 2 are listed so that the run has something left to skip: after the lock-up in
    // test 0 neither may start.
    Order({0, 1, 2});
    RunFull();
    EXPECT_EQ(RunningTestLines(), std::vector<std::string>{"Running Test 0."});
    EXPECT_TRUE(Has("Fast DIO: FAIL"));
    EXPECT_TRUE(Has("DIO read thread locked up on REFERENCE board."));
    EXPECT_FALSE(Has("Checking FIFO sizes..."));
    EXPECT_EQ(ResultLines().front(), "Overall: FAIL");
    EXPECT_EQ(form->Banner(), BannerState::Fail);
}

// Asks the run to stop at one event and keeps the run's verdict.
class StopAt final : public RunObserver {
  public:
    // The kind and the flag together choose one moment: the start of a phase of that kind, while
    // its work is still ahead, or its end, before the next phase.
    StopAt(PhaseKind kind, bool atStart) : kind_(kind), atStart_(atStart) {}
    void PhaseStarted(const PhaseStart& phase) override {
        if (atStart_ && phase.Kind == kind_) {
            RequestRunStop();
        }
    }
    void PhaseEnded(const PhaseEnd& phase) override {
        // Records phases that ended, including one cut short by the stop: the hung fast test is
        // still expected in this list.
        Kinds.push_back(phase.Kind);
        // Fast evidence is optional and is looked at only when the phase carries it. With several
        // fast tests the last one's value remains.
        if (phase.Fast) {
            LockedUp = phase.Fast->LockedUp;
        }
        if (!atStart_ && phase.Kind == kind_) {
            RequestRunStop();
        }
    }
    void RunEnded(const RunEnd& end) override { Verdict = end.Verdict; }

    std::vector<PhaseKind> Kinds;
    std::string LockedUp;
    // Empty until the run's end is reported, so a run that never gets there cannot compare equal
    // to Interrupted.
    std::optional<RunResult> Verdict;

  private:
    PhaseKind kind_;
    bool atStart_;
};

// The faults text is placed between the brackets of the scenario's fault list, so "" gives a bench
// without faults.
struct StopCase {
    const char* name;
    const char* faults;
    PhaseKind kind;
    bool atStart;
    std::vector<PhaseKind> phasesRun;
};

class StopRequestTest : public RunDriverTest, public ::testing::WithParamInterface<StopCase> {
  protected:
    // The request is made through a free function and does not belong to the form, so it has to be
    // withdrawn here or it could stop the run of the next test.
    void TearDown() override {
        ClearRunStopRequest();
        RunDriverTest::TearDown();
    }
};

// A stop request (the headless runner's SIGINT and SIGTERM) ends the run where it is seen: no
// further phase, the boards tristated as at any run's end, and a verdict that is neither PASS nor
// FAIL. In a fast test whose reader hangs, the stop gives the workers up without a lock-up.
TEST_P(StopRequestTest, EndsTheRunInterruptedWithTheBoardsTristated) {
    const StopCase& c = GetParam();
    Start(std::string(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                                     {"index": 1, "pid": "0x800F"}], "faults": [)") +
          c.faults + "]}");
    // Two tests are listed, yet the cases that reach the fast phase expect a single FastTest,
    // which proves that the second was not started.
    Order({0, 1});
    StopAt stop(c.kind, c.atStart);
    form->Events().Add(&stop);
    RunFull();
    form->Events().Remove(&stop);

    EXPECT_EQ(stop.Kinds, c.phasesRun);
    EXPECT_EQ(stop.Verdict, RunResult::Interrupted);
    // Tells a stop from a lock-up: the hung reader is given up because of the request, so no
    // thread may be reported as locked up.
    EXPECT_EQ(stop.LockedUp, "");
    EXPECT_EQ(ResultLines().front(), "Overall: INTERRUPTED");
    EXPECT_EQ(form->Banner(), BannerState::Idle);
    EXPECT_FALSE(Has("Checking FIFO sizes..."));
    EXPECT_FALSE(Has("PLEASE UNPLUG. The test can't continue."));
    const auto configures = TraceOf("DIO_ConfigureEx");
    ASSERT_GE(configures.size(), 2u);
    EXPECT_EQ(configures[configures.size() - 2], "DIO_ConfigureEx(0, 0x8, 0xFFFFFFFF, 0xFF) = 0");
    EXPECT_EQ(configures.back(), "DIO_ConfigureEx(1, 0x4, 0xFFFFFFFF, 0xFF) = 0");
    EXPECT_TRUE(form->CheckTime->Enabled());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, StopRequestTest,
    ::testing::Values(
        StopCase{"AfterBasicConfig", "", PhaseKind::BasicConfig, false, {PhaseKind::BasicConfig}},
        StopCase{"BetweenFastTests",
                 "",
                 PhaseKind::FastTest,
                 false,
                 {PhaseKind::BasicConfig, PhaseKind::SweepWriteABC, PhaseKind::SweepWriteD,
                  PhaseKind::FastTest}},
        StopCase{"InAHungFastTest",
                 R"({"board": 0, "hang": "read"})",
                 PhaseKind::FastTest,
                 true,
                 {PhaseKind::BasicConfig, PhaseKind::SweepWriteABC, PhaseKind::SweepWriteD,
                  PhaseKind::FastTest}}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(RunDriverTest, OperatorCannotDisturbARun) {
    Start("default");
    Order({0, 1});
    // Both lists get a selection, so that the add and remove buttons would have an entry to work
    // on if a click got through.
    form->TestsList->setCurrentRow(0);
    form->RunList->setCurrentRow(0);
    const std::vector<QWidget*> locked = {
        form->TestNewButton, form->RunSingleTest, form->AddButton,    form->SubButton,
        form->TrackBar1,     form->TestNumber,    form->ClearRefFIFO, form->ClearUutFIFO};
    form->TestNewButton->setEnabled(true);
    // Remembers each control's own state, because the run has to restore what was there and not
    // simply enable everything.
    std::vector<bool> before;
    for (QWidget* control : locked) {
        before.push_back(control->isEnabled());
    }

    bool sawRun = false;
    // Fires while the run handles its messages.
    QTimer::singleShot(0, form.get(), [&] {
        sawRun = true;
        for (QWidget* control : locked) {
            EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
        }
        for (QPushButton* button : {form->TestNewButton, form->RunSingleTest, form->AddButton,
                                    form->SubButton, form->ClearRefFIFO, form->ClearUutFIFO}) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
        QTest::keyClick(form->TrackBar1, Qt::Key_Right);
        // Even a direct call of the handler cannot start a run inside the run.
        TestButtonClick(form->RunSingleTest);
    });
    RunFull();
    // Without this the test could pass with the timer never having fired, and none of the checks
    // inside it made.
    ASSERT_TRUE(sawRun);
    // One value per attempt to interfere: the slider did not follow the key, the run list neither
    // grew nor shrank, and no FIFO was cleared. Each test appears once below, so no second run was
    // started either.
    EXPECT_EQ(form->TrackBar1->value(), 1);
    EXPECT_EQ(form->RunList->count(), 2);
    EXPECT_EQ(DetailLines().front(), "Memo1");
    EXPECT_TRUE(TraceOf("VESKOR_ClearFIFO").empty());
    EXPECT_EQ(RunningTestLines(), (std::vector<std::string>{"Running Test 0.", "Running Test 1."}));
    EXPECT_EQ(ResultLines().front(), "Overall: PASS");
    for (size_t i = 0; i < locked.size(); ++i) {
        EXPECT_EQ(locked[i]->isEnabled(), before[i]) << locked[i]->metaObject()->className();
    }
}

}  // namespace
