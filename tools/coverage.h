#pragma once

#include <QStringList>
#include <optional>
#include <string>
#include <vector>

// The fault-coverage tool: one full run of the station per line fault on the virtual bench, set
// through the bench's control API, and a tally per kind of fault of how many failed the run and
// how many the run's diagnosis named right.

struct CoverageOptions {
    std::string bench = "default";   // the bench's preset
    bool pairs = false;              // also every pair of faults on two adjacent lines
    int limit = 0;                   // at most this many faults of each kind; 0 for all
    double timeScale = 50.0;         // no timing is measured: the watchdogs may run fast
    bool lineFaults = true;          // the line faults (and pairs)
    bool beyondLines = true;         // stream, FIFO and reference-board faults
    bool fifoMismatchFails = false;  // the runs' policy: a FIFO size mismatch fails the run
    // The results store the runs are recorded in; empty: none. The runs are of faults the bench
    // made, not of boards, so the station's own record (and the line's) never gets them unasked.
    std::string results;
};

struct RunnerOptions;
// The headless station's options for the tool's runs: recorded only into `options.results`, and
// never sent to a central server.
RunnerOptions CoverageRunnerOptions(const CoverageOptions& options);

// Parses the command line (argv[0] included) with QCommandLineParser. Returns nothing and sets
// `status` to the exit status when the program must end now: 0 after --help or --version (their
// text printed), 64 after a usage error (one line on standard error). Needs a QCoreApplication.
std::optional<CoverageOptions> ParseCoverageOptions(const QStringList& arguments, int& status);

// What a fault's run must end in.
enum class FaultClass { MustFail, StationFault, NeedNotFail };
const char* FaultClassName(FaultClass fault);  // "must fail", "station fault", "need not fail"

// A fault beyond the lines: the bench's fault entries that make it (on a freshly loaded bench,
// since call faults count calls from the load), and the outcome its class demands.
struct BeyondFault {
    std::string kind;
    std::vector<std::string> benchFaults;
    FaultClass expected = FaultClass::MustFail;
    int seed = 1;  // the bench's seed, for faults drawn at random
    // A failing call: the function, board and code whose failure shows it struck. A run that
    // never met it (the call was not made that often) need not fail.
    std::string call;
    uint32_t board = 0;
    uint32_t code = 0;
};

// Stream faults (corrupted and dropped words, slow boards, calls failing at the n-th call or from
// it, intermittent failures with seeds), FIFO size faults on either board and reference-board
// faults, each with its class under the given FIFO policy and the board under test's stream
// abilities.
std::vector<BeyondFault> BeyondLineFaults(uint32_t refIndex, uint32_t uutIndex,
                                          bool fifoMismatchFails, bool uutCanRead,
                                          bool uutCanWrite);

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
// returns the exit status: 0 when every line fault failed the run and every fault beyond the
// lines ended as its class demands.
int RunCoverage(const CoverageOptions& options);
