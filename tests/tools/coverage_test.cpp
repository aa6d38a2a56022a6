// The fault-coverage tool on a small part of its universe: the station's runs on faulty benches
// fail and their diagnosis names the faulty line and board.
#include <gtest/gtest.h>

#include <QProcess>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Finished {
    int status;
    std::vector<std::string> out;
    std::string err;
};

Finished RunCoverageTool(const QStringList& args) {
    QProcess process;
    process.start(TARNWICK_COVERAGE_PATH, args);
    EXPECT_TRUE(process.waitForFinished(300'000));
    std::vector<std::string> lines;
    std::istringstream in(process.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return {process.exitCode(), lines, process.readAllStandardError().toStdString()};
}

TEST(CoverageTool, FirstFaultOfEachKindFailsAndIsNamed) {
    const Finished run = RunCoverageTool({"--bench", "uut-800E", "--limit", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out.size(), 13u) << run.err;
    EXPECT_EQ(run.out.front(), "Bench uut-800E, healthy pair: PASS, nothing diagnosed");
    // Ten kinds, one fault each: failed, right line, right place.
    for (size_t row = 2; row < 12; ++row) {
        EXPECT_NE(run.out[row].find("      1       1      1      1"), std::string::npos)
            << run.out[row];
    }
    EXPECT_EQ(run.out.back().rfind("Fault coverage on uut-800E: 10 of 10 faults failed the run; "
                                   "diagnosis: right line 10, right line and place 10 of 10; ",
                                   0),
              0u)
        << run.out.back();
}

TEST(CoverageTool, UsageErrorExits64) {
    const Finished run = RunCoverageTool({"--bench", "empty"});
    EXPECT_EQ(run.status, 64);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.err, "tarnwick-coverage: --bench: 'empty' is not a preset with two boards\n");
}

}  // namespace
