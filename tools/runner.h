#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The headless runner: drives the station's real main window on the offscreen platform as an
// operator would, and reports what the window shows. Shared by tarnwick-run and the benchmarks.

struct RunnerOptions {
    std::vector<int> order = {0, 1, 2, 3};  // RunList of a full run
    std::optional<int> single;              // a single-test run of this test
    int clock = 1;                          // slider position
    double timeScale = 1.0;                 // the station's clock runs this many times faster
    std::string detailFile;
    std::string reportFile;
    int runs = 1;
    std::string serial;              // of the board under test, recorded with each run
    std::string resultsPath;         // the results store; empty: the station's default
    bool noResults = false;          // record nothing
    bool fifoMismatchFails = false;  // a FIFO size mismatch fails the run
    bool retestOverride = false;     // test a board past its retest limit, recorded as such
    bool help = false;
    bool version = false;
    // Send the recorded runs to the line's central server when the settings name one; a tool
    // whose runs are no boards' (the fault coverage) keeps them off the line.
    bool forward = true;
};

class QTemporaryDir;

// Before the QApplication of a headless tool: the window is real but never shown (the offscreen
// platform), and a host without a session runtime folder gets a private one in `runtimeDir`
// rather than a warning on standard error, which carries the tool's own messages.
void PrepareHeadlessPlatform(QTemporaryDir& runtimeDir);

// Parses the command line (without the program name). On a usage error returns nothing and sets
// `error` to one line that says what was wrong.
std::optional<RunnerOptions> ParseRunnerOptions(const std::vector<std::string>& args,
                                                std::string& error);
std::string RunnerUsage();

// The verdict of a run as the run's events told it; the value is tarnwick-run's exit status.
// StationFault: the station could not judge the board (its REFERENCE board failed).
enum class RunVerdict { Pass = 0, Fail = 1, Refused = 2, Interrupted = 3, StationFault = 4 };
// "PASS", "FAIL", "REFUSED", "INTERRUPTED", "STATION_FAULT".
const char* RunVerdictName(RunVerdict verdict);

// The exit status of tarnwick-run besides the verdicts' 0 to 4.
constexpr int ExitUsage = 64;         // a usage error, or an output file that cannot be written
constexpr int ExitReportFailed = 74;  // the run ended but its report or detail log was not written
constexpr int ExitNotRecorded = 75;   // a run's record did not reach the results store
// How long the runner, at its end, waits for the results store to take what is still pending
// (each try waits StoreBusyMs for another program's lock).
constexpr int RecordFlushBoundMs = 15'000;

struct RunOutcome {
    RunVerdict verdict = RunVerdict::Refused;
    int64_t milliseconds = 0;
    std::string startTime;  // ISO 8601, UTC
    std::vector<std::string> resultLines;
    // The boards as they were when the run started: index and product code ("" when unknown).
    struct Board {
        std::string role;
        uint32_t index = 0;
        std::string productCode;
    };
    std::vector<Board> boards;
};

class RunEvents;

// Owns the window for a series of runs. Needs a QApplication.
class HeadlessStation {
  public:
    explicit HeadlessStation(const RunnerOptions& options);
    ~HeadlessStation();
    HeadlessStation(const HeadlessStation&) = delete;
    HeadlessStation& operator=(const HeadlessStation&) = delete;

    // Waits (up to a bound) for the first detection poll and sets the controls from the options.
    // False when the poll never came.
    bool Prepare();
    // Clicks the chosen run button and handles pending messages once more after it returns.
    RunOutcome Run();
    // The detection poll, as the window's timer runs it between two runs.
    void Poll();

    std::vector<std::string> DetailLines() const;
    // The window's run events, for a listener of one's own.
    RunEvents& Events();
    // The report of a run as JSON text.
    std::string Report(const RunOutcome& outcome) const;
    // Waits up to `bound` for the results store to take every run; then one line per run it could
    // not, "run ID VERDICT NOT RECORDED (...)". Empty when everything is stored or nothing is
    // recorded.
    std::vector<std::string> FlushRecord(std::chrono::milliseconds bound);
    // With a central server in the settings: waits up to central/sendWaitSeconds (30 s) for every
    // finished run of the store to reach it, then says what still waits there, in one line
    // (how many runs, the forwarder's status). Empty when everything was sent or no server is set.
    std::string WaitForwarded();

  private:
    struct Impl;
    Impl* impl_;
};

// Makes sure `path` can be written (its folder takes a new file) and removes a file left there by
// an earlier run, so that no stale report can stand for this one. On failure returns false and
// sets `error` to one line.
bool PrepareOutputFile(const std::string& path, std::string& error);
// Writes `text` to `path` through a temporary file in the same folder and a rename: the path holds
// the old file or the whole new one, never a part. On failure returns false and sets `error`.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error);

// The program after its command line was parsed: check the output paths, run, write the files,
// print. Needs a QApplication. Stops early when RequestRunStop is called (the program's SIGINT
// and SIGTERM handler). Returns the exit status.
int RunHeadless(const RunnerOptions& options);
