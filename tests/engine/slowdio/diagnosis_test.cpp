// The diagnosis from the sweeps of faulty benches: which line, and where the fault most likely is.
#include <string>
#include <vector>

#include "engine/diagnosis.h"
#include "engine/slow_dio.h"
#include "slow_dio_fixture.h"

namespace {

// One bench fault and the diagnosis expected from it. `faults` is pasted between the brackets of
// the scenario's "faults" array, so it holds zero or more comma-separated JSON objects.
struct FaultCase {
    const char* name;
    const char* faults;
    std::vector<SuspectLine> suspects;
};

// GoogleTest finds this by argument type and prints the name in failure messages instead of the
// raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

const char* const Uut = "board under test";
const char* const Ref = "REFERENCE board";
const char* const Both = "both boards or the cable";

const FaultCase FaultCases[] = {
    {"Healthy", "", {}},
    // These two get the same stuck-bit labels in both sweeps; only each board's own readings
    // tell them apart.
    {"BoardUnderTestStuckLow",
     R"({"board": 1, "stuck_low": "0x00000004"})",
     {{2, -1, "stuck low", Uut}}},
    {"ReferenceStuckHigh",
     R"({"board": 0, "stuck_high": "0x00000004"})",
     {{2, -1, "stuck high", Ref}}},
    {"ReferenceStuckLowOnPortD",
     R"({"board": 0, "stuck_low": "0x40000000"})",
     {{30, -1, "stuck low", Ref}}},
    {"BoardUnderTestInverted",
     R"({"board": 1, "invert": "0x00000100"})",
     {{8, -1, "inverted", Uut}}},
    {"OpenLineOnPortD", R"({"cable_open": "0x02000000"})", {{25, -1, "open", Both}}},
    {"StuckHighOnBoth",
     R"({"board": 0, "stuck_high": "0x00800000"}, {"board": 1, "stuck_high": "0x00800000"})",
     {{23, -1, "stuck high", Both}}},
    {"StuckLowOnBoth",
     R"({"board": 0, "stuck_low": "0x00080000"}, {"board": 1, "stuck_low": "0x00080000"})",
     {{19, -1, "stuck low", Both}}},
    {"ShortWithinPortC",
     R"({"cable_short": ["0x00010000", "0x00020000"]})",
     {{16, 17, "short", Both}}},
    {"ShortAcrossDrivers",
     R"({"cable_short": ["0x00000001", "0x80000000"]})",
     {{0, 31, "short", Both}}},
    // Two faults on neighbouring lines are told apart line by line.
    {"TwoBoardsTwoLines",
     R"({"board": 1, "stuck_high": "0x00001000"}, {"board": 0, "invert": "0x00002000"})",
     {{12, -1, "stuck high", Uut}, {13, -1, "inverted", Ref}}},
};

// The fixture is its own observer, so the run fills `phases` directly.
class DiagnosisTest : public SlowDioTest,
                      public ::testing::WithParamInterface<FaultCase>,
                      public RunObserver {
  public:
    void PhaseEnded(const PhaseEnd& phase) override { phases.push_back(phase); }
    std::vector<PhaseEnd> phases;
};

std::string Describe(const std::vector<SuspectLine>& suspects) {
    std::string text;
    for (const SuspectLine& line : suspects) {
        text += LineName(line.Bit) + (line.PairedBit >= 0 ? " + " + LineName(line.PairedBit) : "") +
                ": " + line.Fault + ", " + line.Where + "\n";
    }
    return text;
}

// The observer has to be attached before the run, or `phases` stays empty. RunSlowDio returns true
// even when line faults fail the sweeps, so the diagnosis still has both to work from.
TEST_P(DiagnosisTest, NamesTheLineAndWhereTheFaultIs) {
    const FaultCase& c = GetParam();
    StartPair(DefaultPairWith(c.faults));
    run.Events = this;
    ASSERT_TRUE(RunSlowDio(run));

    EXPECT_EQ(Describe(Diagnose(phases)), Describe(c.suspects));
}

INSTANTIATE_TEST_SUITE_P(Bench, DiagnosisTest, ::testing::ValuesIn(FaultCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
