#pragma once

#include <optional>
#include <string>
#include <vector>

// The fault-coverage tool: one full run of the station per line fault on the virtual bench, set
// through the bench's control API, and a tally per kind of fault of how many failed the run and
// how many the run's diagnosis named right.

struct CoverageOptions {
    std::string bench = "default";  // the bench's preset
    bool pairs = false;             // also every pair of faults on two adjacent lines
    int limit = 0;                  // at most this many faults of each kind; 0 for all
    double timeScale = 50.0;        // no timing is measured: the watchdogs may run fast
    bool help = false;
};

std::optional<CoverageOptions> ParseCoverageOptions(const std::vector<std::string>& args,
                                                    std::string& error);
std::string CoverageUsage();

// Where the diagnosis must place a fault.
struct ExpectedSuspect {
    int bit = 0;
    int pairedBit = -1;  // the other line of a short
    std::string where;
};

// One fault of the universe: the entries of a bench scenario's "faults" array that make it, and
// what a right diagnosis names.
struct LineFault {
    std::string kind;
    std::vector<std::string> benchFaults;
    std::vector<ExpectedSuspect> expected;
};

// Every single line fault of a pair (784), the reference board and the board under test at these
// device indexes: each line stuck high or low on either board, stuck alike on both boards, open
// in the cable, inverted on either board, and a short between any two lines.
std::vector<LineFault> SingleFaults(uint32_t refIndex, uint32_t uutIndex);
// Every pair of single-line faults (all kinds above but shorts) on two adjacent lines.
std::vector<LineFault> AdjacentPairs(uint32_t refIndex, uint32_t uutIndex);

// Runs the tool after its command line was parsed; needs a QApplication. Prints the tally and
// returns the exit status: 0 when every fault failed the run.
int RunCoverage(const CoverageOptions& options);
