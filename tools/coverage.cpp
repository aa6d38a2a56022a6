/*
 * Measures how well the station's test run catches known faults by injecting them one at a time
 * into a virtual bench and judging each run. The command line becomes a CoverageOptions, and
 * RunCoverage loads the bench preset, prepares one HeadlessStation and first demands a clean pass
 * from the healthy pair. The faults beyond the lines come next, each judged by the verdict its run
 * event reports against a class. The line faults follow on the restored preset, judged by the
 * run's verdict and by the diagnosis in its report. Both passes tally per kind in order of first
 * appearance, and their results are combined into the exit status.
 */
#include "tools/coverage.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "bench/veskor_bench.h"
#include "device/boards.h"
#include "device/station_types.h"
#include "engine/run_events.h"
#include "family/product_family.h"
#include "tools/runner.h"

namespace {

// These texts are compared whole with the "where" field of the report's diagnosis in rightPlace,
// so a change of wording here or in the report turns right places into misses.
constexpr const char* OnUut = "board under test";
constexpr const char* OnRef = "REFERENCE board";
constexpr const char* OnBoth = "both boards or the cable";
// Line numbers run from 0 to 31, one for each bit of the 32-bit masks that mask() builds.
constexpr int Lines = 32;
// Faults that were not caught or not named right, printed one a line before the tally.
constexpr int MissesShown = 20;

// Gives the quoted one-bit hex text that the bench's JSON expects: bit 4 becomes "0x00000010",
// quotes included. The bit must be 0 to 31, as a wider shift is undefined. The text takes 12
// characters and the terminator, which fits the 16 bytes.
std::string mask(int bit) {
    char text[16];
    std::snprintf(text, sizeof text, "\"0x%08X\"", 1u << bit);
    return text;
}

// Builds a whole JSON object for one fault on one board: board 1, stuck_high and bit 4 give
// {"board": 1, "stuck_high": "0x00000010"}.
std::string onBoard(uint32_t board, const char* fault, int bit) {
    return "{\"board\": " + std::to_string(board) + ", \"" + fault + "\": " + mask(bit) + "}";
}

// A fault of one line, and where a right diagnosis places it.
struct LineKind {
    // Serves as the tally key and the row title as well, so two entries with the same name would
    // be counted as one kind.
    const char* name;
    // Decides in addLineFault which boards get the fault. It is separate from the place, because
    // BothBoards and Cable are injected differently but expect the same diagnosis.
    enum { Uut, Ref, BothBoards, Cable } on;
    const char* fault;  // the bench's fault key
    const char* where;
};

// Nine kinds over 32 lines give 288 faults. The order here is the order of the runs and of the
// table's rows, and AdjacentPairs combines the entries by index, so a new entry adds pairs as well
// as single faults.
constexpr LineKind LineKinds[] = {
    {"stuck high on the board under test", LineKind::Uut, "stuck_high", OnUut},
    {"stuck low on the board under test", LineKind::Uut, "stuck_low", OnUut},
    {"stuck high on the REFERENCE board", LineKind::Ref, "stuck_high", OnRef},
    {"stuck low on the REFERENCE board", LineKind::Ref, "stuck_low", OnRef},
    {"stuck high on both boards", LineKind::BothBoards, "stuck_high", OnBoth},
    {"stuck low on both boards", LineKind::BothBoards, "stuck_low", OnBoth},
    {"open cable line", LineKind::Cable, "cable_open", OnBoth},
    {"inverted on the board under test", LineKind::Uut, "invert", OnUut},
    {"inverted on the REFERENCE board", LineKind::Ref, "invert", OnRef},
};

// Appends one line fault and the suspect it should lead to, and leaves what the fault already
// holds. AdjacentPairs relies on this by calling it twice on the same fault. The REFERENCE index
// comes before the other one, and both are plain integers, so the compiler would not notice a
// swap.
void addLineFault(const LineKind& kind, int bit, uint32_t refIndex, uint32_t uutIndex,
                  LineFault& fault) {
    switch (kind.on) {
        case LineKind::Uut:
            fault.benchFaults.push_back(onBoard(uutIndex, kind.fault, bit));
            break;
        case LineKind::Ref:
            fault.benchFaults.push_back(onBoard(refIndex, kind.fault, bit));
            break;
        // One physical condition needs two bench faults here, one per board, yet it adds only one
        // expected suspect below.
        case LineKind::BothBoards:
            fault.benchFaults.push_back(onBoard(refIndex, kind.fault, bit));
            fault.benchFaults.push_back(onBoard(uutIndex, kind.fault, bit));
            break;
        // The cable belongs to neither board, so the object has no "board" key.
        case LineKind::Cable:
            fault.benchFaults.push_back("{\"" + std::string(kind.fault) + "\": " + mask(bit) + "}");
            break;
    }
    // A paired bit of -1 means that a single line is suspected; only shorts expect a second one.
    fault.expected.push_back({bit, -1, kind.where});
}

// Accepts a decimal integer only if the whole text is used up: "12x", " 12", "+12" and an empty
// text are refused. A number that parses but lies outside low..high has already been written to
// value, so the caller must not use value after a false.
bool parseInt(const std::string& text, int low, int high, int& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= low && value <= high;
}

// One suspect as the run's report names it, the counterpart of the ExpectedSuspect it is compared
// with.
struct Named {
    int bit = 0;
    int pairedBit = -1;
    std::string where;
};

// Reads the suspects out of a report. A report that is not a JSON object, or has no "diagnosis",
// gives an empty list, which is the same result as a diagnosis that names nothing.
std::vector<Named> diagnosisOf(const std::string& reportJson) {
    std::vector<Named> named;
    // With exceptions turned off, a text that does not parse yields a discarded value, which the
    // is_object test below then turns away.
    const auto report = nlohmann::json::parse(reportJson, nullptr, false);
    if (!report.is_object() || !report.contains("diagnosis")) {
        return named;
    }
    for (const auto& item : report["diagnosis"]) {
        named.push_back({item.value("bit", -1), item.value("paired_bit", -1),
                         item.value("where", std::string())});
    }
    return named;
}

// Flattens the suspects to the set of lines involved, dropping place, order and pairing. A short
// named as 3 + 7 and two separate suspects 3 and 7 both give {3, 7}, so the right line can be
// counted even when the place is wrong.
std::set<int> linesOf(const std::vector<Named>& named) {
    std::set<int> lines;
    for (const Named& n : named) {
        lines.insert(n.bit);
        if (n.pairedBit >= 0) {
            lines.insert(n.pairedBit);
        }
    }
    return lines;
}

// The same flattening for the expected side, so that both sets can be compared directly.
std::set<int> linesOf(const std::vector<ExpectedSuspect>& expected) {
    std::set<int> lines;
    for (const ExpectedSuspect& e : expected) {
        lines.insert(e.bit);
        if (e.pairedBit >= 0) {
            lines.insert(e.pairedBit);
        }
    }
    return lines;
}

// Right place: every expected suspect named as such, and nothing else named.
bool rightPlace(const std::vector<Named>& named, const std::vector<ExpectedSuspect>& expected) {
    // The equal sizes let the search below go one way only. The expected suspects of a fault lie
    // on different lines, so if each is found among equally many named ones, there is no room for
    // an extra one.
    if (named.size() != expected.size()) {
        return false;
    }
    return std::all_of(expected.begin(), expected.end(), [&](const ExpectedSuspect& e) {
        return std::any_of(named.begin(), named.end(), [&](const Named& n) {
            return n.bit == e.bit && n.pairedBit == e.pairedBit && n.where == e.where;
        });
    });
}

// Joins the suspects for the list of misses: a short reads as two line names with " + " between
// them, and separate suspects are parted by "; ".
std::string describe(const std::vector<Named>& named) {
    if (named.empty()) {
        return "nothing";
    }
    std::string text;
    for (const Named& n : named) {
        text += (text.empty() ? "" : "; ") + LineName(n.bit);
        if (n.pairedBit >= 0) {
            text += " + " + LineName(n.pairedBit);
        }
        text += " on " + n.where;
    }
    return text;
}

// The expected side of a miss: the kind, then the lines. The place is left out, as the kind's name
// already tells it.
std::string describe(const LineFault& fault) {
    std::string text = fault.kind + ":";
    for (const ExpectedSuspect& e : fault.expected) {
        text += " " + LineName(e.bit);
        if (e.pairedBit >= 0) {
            text += " + " + LineName(e.pairedBit);
        }
    }
    return text;
}

// Counts for one kind of line fault, and once more for the grand total. Each of the other three
// counts is at most faults, and rightPlace is at most rightLine.
struct Tally {
    int faults = 0;
    int failed = 0;
    int rightLine = 0;
    int rightPlace = 0;
};

// Replaces the bench's faults with the given ones. If the bench refuses one, those added before it
// stay in force, so the caller must not run the station after a false.
bool setFaults(const std::vector<std::string>& faults) {
    // Adding does not replace what is there, so without this the faults of earlier runs would pile
    // up.
    VeskorBench_ClearFaults();
    for (const std::string& fault : faults) {
        char error[256] = {};
        if (VeskorBench_AddFault(fault.c_str(), error, sizeof error) != 0) {
            std::cerr << "tarnwick-coverage: the bench refused " << fault << ": " << error << "\n";
            return false;
        }
    }
    return true;
}

}  // namespace

// Turns the arguments into options. An empty result means that the program should end with status,
// which is 0 after help or version and 64 after a usage error; on success status is left
// untouched. Later options are not looked at once one is refused, so only the first error is
// printed.
std::optional<CoverageOptions> ParseCoverageOptions(const QStringList& arguments, int& status) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the Tarnwick station headless on the virtual bench, one full run (tests 0-3) per\n"
        "fault, and prints per kind of fault what the runs ended in.\n\n"
        "Line faults (784): each of the 32 lines stuck high or stuck low on either board, stuck\n"
        "alike on both boards, open in the cable, inverted on either board; a short between any\n"
        "two lines. Each must fail the run; the table also counts how many the run's diagnosis\n"
        "named right: the right line (no other), and the right line and place.\n\n"
        "Faults beyond the lines: corrupted and dropped stream words, slow boards, device calls\n"
        "failing at their n-th call or from it, intermittent failures with seeds, FIFO sizes on\n"
        "either board, a REFERENCE board that cannot say its product code. Each is classed as\n"
        "must fail, station fault (the REFERENCE board named) or need not fail; a failing call\n"
        "the run never made (\"not met\") need not fail. Any fault whose run ended otherwise is\n"
        "listed.\n\n"
        "Exit status: 0 every line fault failed the run and every other fault ended as its class\n"
        "demands, 1 otherwise (or the healthy pair did not pass), 2 the station did not start,\n"
        "64 a usage error."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption bench(
        QStringLiteral("bench"),
        QStringLiteral("The bench's preset: default, uut-800C .. uut-800F (default: default)."),
        QStringLiteral("NAME"), QStringLiteral("default"));
    const QCommandLineOption pairs(
        QStringLiteral("pairs"),
        QStringLiteral("Also every pair of line faults (shorts aside) on two adjacent lines."));
    const QCommandLineOption limit(
        QStringLiteral("limit"),
        QStringLiteral("At most N faults of each kind (a quick look; default all)."),
        QStringLiteral("N"));
    const QCommandLineOption timeScale(
        QStringLiteral("time-scale"),
        QStringLiteral("The station's clock runs K times faster (default 50; nothing is timed)."),
        QStringLiteral("K"), QStringLiteral("50"));
    const QCommandLineOption faults(
        QStringLiteral("faults"),
        QStringLiteral("Which faults: lines, beyond (the faults beyond the lines) or all "
                       "(default)."),
        QStringLiteral("WHICH"), QStringLiteral("all"));
    const QCommandLineOption fifoFails(
        QStringLiteral("fifo-mismatch-fails"),
        QStringLiteral("Runs fail a FIFO size mismatch on the board under test, and such faults "
                       "are classed must fail."));
    const QCommandLineOption results(
        QStringLiteral("results"),
        QStringLiteral("Record the runs in the results store PATH (default: record nothing; the "
                       "runs are never sent to a central server)."),
        QStringLiteral("PATH"));
    parser.addOptions({bench, pairs, limit, timeScale, faults, fifoFails, results});

    const auto usageError = [&status](const QString& text) -> std::optional<CoverageOptions> {
        std::cerr << "tarnwick-coverage: " << text.toStdString() << "\n";
        status = 64;
        return std::nullopt;
    };
    // parse() only reports errors, unlike process(), which would print and exit by itself. Help
    // and version are therefore answered by hand below, before the values of other options are
    // checked.
    if (!parser.parse(arguments)) {
        return usageError(parser.errorText() + QStringLiteral(" (see --help)"));
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::cout << parser.helpText().toStdString();
        status = 0;
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::cout << "tarnwick-coverage " << QCoreApplication::applicationVersion().toStdString()
                  << "\n";
        status = 0;
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usageError(QStringLiteral("unexpected argument '%1' (see --help)")
                              .arg(parser.positionalArguments().front()));
    }
    CoverageOptions options;
    const std::string benchName = parser.value(bench).toStdString();
    // Only the prefix is checked here. A name such as "uut-xyz" gets through and is left to the
    // bench, whose refusal in RunCoverage ends with the same status 64.
    if (benchName.rfind("uut-", 0) != 0 && benchName != "default") {
        return usageError(QStringLiteral("--bench: '%1' is not a preset with two boards")
                              .arg(parser.value(bench)));
    }
    options.bench = benchName;
    options.pairs = parser.isSet(pairs);
    if (parser.isSet(limit) &&
        !parseInt(parser.value(limit).toStdString(), 1, 1'000'000, options.limit)) {
        return usageError(
            QStringLiteral("--limit: '%1' is not a count 1..1000000").arg(parser.value(limit)));
    }
    bool number = false;
    const double k = parser.value(timeScale).toDouble(&number);
    // The negated range also turns away NaN, for which both comparisons are false; testing k < 1.0
    // || k > 1e6 would let it through.
    if (!number || !(k >= 1.0 && k <= 1e6)) {
        return usageError(QStringLiteral("--time-scale: '%1' is not a number from 1 to 1000000")
                              .arg(parser.value(timeScale)));
    }
    options.timeScale = k;
    const QString which = parser.value(faults);
    if (which != QStringLiteral("lines") && which != QStringLiteral("beyond") &&
        which != QStringLiteral("all")) {
        return usageError(QStringLiteral("--faults: '%1' is not lines, beyond or all").arg(which));
    }
    // Each flag is set by excluding the other choice, so "all" turns on both.
    options.lineFaults = which != QStringLiteral("beyond");
    options.beyondLines = which != QStringLiteral("lines");
    options.fifoMismatchFails = parser.isSet(fifoFails);
    // An empty path later means that nothing is recorded, so an explicitly empty one is refused
    // here instead of silently losing the results.
    if (parser.isSet(results) && parser.value(results).isEmpty()) {
        return usageError(QStringLiteral("option --results needs a file name"));
    }
    options.results = parser.value(results).toStdString();
    return options;
}

const char* FaultClassName(FaultClass fault) {
    switch (fault) {
        case FaultClass::MustFail:
            return "must fail";
        case FaultClass::StationFault:
            return "station fault";
        case FaultClass::NeedNotFail:
            break;
    }
    return "need not fail";
}

// Builds the list of faults beyond the lines, each with the class its run must end in. The two
// capability flags and fifoMismatchFails change only the classes; the faults and their order stay
// the same. Faults that share a kind text, such as the three seeds, land in one row of the table.
std::vector<BeyondFault> BeyondLineFaults(uint32_t refIndex, uint32_t uutIndex,
                                          bool fifoMismatchFails, bool uutCanRead,
                                          bool uutCanWrite) {
    // Both prefixes end inside an open object, so every text joined to them must supply the
    // remaining keys and the closing brace.
    const std::string uut = "{\"board\": " + std::to_string(uutIndex) + ", ";
    const std::string ref = "{\"board\": " + std::to_string(refIndex) + ", ";
    std::vector<BeyondFault> faults;
    const auto add = [&faults](const std::string& kind, std::vector<std::string> bench,
                               FaultClass expected) {
        BeyondFault fault;
        fault.kind = kind;
        fault.benchFaults = std::move(bench);
        fault.expected = expected;
        faults.push_back(std::move(fault));
    };
    // A call failing on the board under test fails the run; on the REFERENCE board it is the
    // station's fault. The FIFO check's own calls are among them.
    struct CallFault {
        const char* call;
        const char* trigger;
        int n;
    };
    // The first three strike the FIFO check on the default bench; the others earlier phases.
    constexpr CallFault Calls[] = {
        {"DIO_StreamFrame", "from", 11},   {"DIO_StreamOpen", "nth", 6},
        {"DIO_StreamSetClocks", "nth", 5}, {"DIO_StreamFrame", "nth", 1},
        {"DIO_StreamOpen", "nth", 2},      {"DIO_StreamClose", "nth", 2},
        {"DIO_ConfigureEx", "from", 16},   {"DIO_WriteAll", "nth", 500},
        {"DIO_ReadAll", "nth", 37},
    };
    // Notes which call, board and code struck() should look for in the trace. It changes the fault
    // added last, so it must directly follow its add(). The code 31 must equal the "code" in the
    // bench text, or the failure would never be recognised.
    const auto struckBy = [&faults](const char* call, uint32_t board) {
        faults.back().call = call;
        faults.back().board = board;
        faults.back().code = 31;
    };
    for (const CallFault& c : Calls) {
        // With the prefix for board 1, the last entry becomes {"board": 1, "call": "DIO_ReadAll",
        // "code": 31, "nth": 37}.
        const std::string body = std::string("\"call\": \"") + c.call + "\", \"code\": 31, \"" +
                                 c.trigger + "\": " + std::to_string(c.n) + "}";
        add(std::string("call fails on the board under test: ") + c.call + " " + c.trigger + " " +
                std::to_string(c.n),
            {uut + body}, FaultClass::MustFail);
        struckBy(c.call, uutIndex);
        add(std::string("call fails on the REFERENCE board: ") + c.call + " " + c.trigger + " " +
                std::to_string(c.n),
            {ref + body}, FaultClass::StationFault);
        struckBy(c.call, refIndex);
    }
    // A random failure depends on its seed, so three fixed seeds give different yet repeatable
    // runs. Like struckBy, the seed is set on the fault added last.
    for (int seed = 1; seed <= 3; ++seed) {
        const std::string intermittent =
            "\"call\": \"DIO_StreamFrame\", \"code\": 31, \"probability\": 0.05}";
        add("intermittent frame failures (5%) on the board under test", {uut + intermittent},
            FaultClass::MustFail);
        faults.back().seed = seed;
        struckBy("DIO_StreamFrame", uutIndex);
        add("intermittent frame failures (5%) on the REFERENCE board", {ref + intermittent},
            FaultClass::StationFault);
        faults.back().seed = seed;
        struckBy("DIO_StreamFrame", refIndex);
    }
    // The streams: a corrupted word the reading board receives fails the fast test that reads
    // it; one beyond the 4096 words a test sends is never read, and a board that never receives
    // a test's stream (the FIFO check's drain does not look at its words) never sees one.
    add("corrupted stream word received by the board under test",
        {uut + "\"corrupt_word\": 26, \"value\": \"0x1A1B\"}"},
        uutCanRead ? FaultClass::MustFail : FaultClass::NeedNotFail);
    add("corrupted stream word received by the REFERENCE board",
        {ref + "\"corrupt_word\": 4000, \"value\": \"0x1A1B\"}"},
        uutCanWrite ? FaultClass::MustFail : FaultClass::NeedNotFail);
    add("dropped stream word on its way to the board under test", {uut + "\"drop_word\": 26}"},
        uutCanRead ? FaultClass::MustFail : FaultClass::NeedNotFail);
    add("dropped stream word on its way to the REFERENCE board", {ref + "\"drop_word\": 26}"},
        uutCanWrite ? FaultClass::MustFail : FaultClass::NeedNotFail);
    add("corrupted stream word never read",
        {uut + "\"corrupt_word\": 5000, \"value\": \"0x0000\"}"}, FaultClass::NeedNotFail);
    for (int ms : {20, 300}) {
        add("board under test slow, " + std::to_string(ms) + " ms a transfer",
            {uut + "\"delay_ms\": " + std::to_string(ms) + "}"}, FaultClass::NeedNotFail);
    }
    // The same mismatch changes class with the option, so the expectation follows what the runs
    // were told to do. A wrong size on the REFERENCE board below is the station's fault either
    // way.
    const FaultClass uutFifo = fifoMismatchFails ? FaultClass::MustFail : FaultClass::NeedNotFail;
    for (int bytes : {2048, 4096, 16384, 131072}) {
        add("FIFO of the board under test " + std::to_string(bytes / 1024) + " KiB",
            {uut + "\"fifo_bytes\": " + std::to_string(bytes) + "}"}, uutFifo);
    }
    add("REFERENCE board's product code cannot be read", {ref + "\"pid_query_fails\": true}"},
        FaultClass::StationFault);
    for (int bytes : {8192, 262144}) {
        add("FIFO of the REFERENCE board " + std::to_string(bytes / 1024) + " KiB",
            {ref + "\"fifo_bytes\": " + std::to_string(bytes) + "}"}, FaultClass::StationFault);
    }
    return faults;
}

// Lists every single line fault: 9 kinds on 32 lines make 288, and the 32 * 31 / 2 = 496 shorts
// bring it to 784. The help text quotes that number, so the two must change together.
std::vector<LineFault> SingleFaults(uint32_t refIndex, uint32_t uutIndex) {
    std::vector<LineFault> faults;
    for (const LineKind& kind : LineKinds) {
        for (int bit = 0; bit < Lines; ++bit) {
            LineFault fault;
            fault.kind = kind.name;
            addLineFault(kind, bit, refIndex, uutIndex, fault);
            faults.push_back(fault);
        }
    }
    for (int a = 0; a < Lines; ++a) {
        // Starting at a + 1 gives each pair of lines once and never shorts a line to itself.
        for (int b = a + 1; b < Lines; ++b) {
            LineFault fault;
            fault.kind = "short between two lines";
            fault.benchFaults.push_back("{\"cable_short\": [" + mask(a) + ", " + mask(b) + "]}");
            // The lower line comes first, and rightPlace compares the two bits in that order. A
            // short named with the higher line first would count as the right line but not as the
            // right place.
            fault.expected.push_back({a, b, OnBoth});
            faults.push_back(fault);
        }
    }
    return faults;
}

// Puts two line faults on neighbouring lines, for every combination of two kinds. Nine kinds give
// 9 combinations of a kind with itself and 36 mixed ones; with 31 neighbouring pairs of lines that
// is 9 * 31 + 36 * 62 = 2511 faults.
std::vector<LineFault> AdjacentPairs(uint32_t refIndex, uint32_t uutIndex) {
    std::vector<LineFault> faults;
    constexpr size_t kinds = std::size(LineKinds);
    // Grouped by the two kinds, whichever line has which.
    for (size_t first = 0; first < kinds; ++first) {
        for (size_t second = first; second < kinds; ++second) {
            const std::string kind =
                std::string("pair: ") + LineKinds[first].name + " + " + LineKinds[second].name;
            for (int bit = 0; bit + 1 < Lines; ++bit) {
                // Mixed kinds are tried both ways round, as it matters which line has which fault.
                // For a kind with itself the swap would only repeat the same fault.
                for (int swap = 0; swap < (first == second ? 1 : 2); ++swap) {
                    LineFault fault;
                    fault.kind = kind;
                    const LineKind& low = LineKinds[swap == 0 ? first : second];
                    const LineKind& high = LineKinds[swap == 0 ? second : first];
                    addLineFault(low, bit, refIndex, uutIndex, fault);
                    addLineFault(high, bit + 1, refIndex, uutIndex, fault);
                    faults.push_back(fault);
                }
            }
        }
    }
    return faults;
}

namespace {

// How the last run ended, as its events told it.
class RunVerdictWatch final : public RunObserver {
  public:
    // Clears the mark of the run before, so a run that starts but never reports its end is not
    // judged by an old verdict.
    void RunStarted(const RunStart& /*start*/) override { ended = false; }
    void RunEnded(const RunEnd& end) override {
        ended = true;
        verdict = end.Verdict;
    }
    bool ended = false;
    RunResult verdict = RunResult::Fail;
};

// Tells whether a verdict satisfies a class. MustFail and StationFault each accept one verdict
// only, so blaming the station for a bad board under test is as wrong as passing it. An
// interrupted run satisfies no class.
bool inClass(FaultClass expected, RunResult verdict) {
    switch (expected) {
        case FaultClass::MustFail:
            return verdict == RunResult::Fail;
        case FaultClass::StationFault:
            return verdict == RunResult::StationFault;
        case FaultClass::NeedNotFail:
            break;
    }
    // A board slower than the design measures, or a word it never reads: whatever the run says
    // of the board under test, it must not blame the station.
    return verdict == RunResult::Pass || verdict == RunResult::Fail;
}

// Counts for one kind of fault beyond the lines. A run that ended neither failed, station fault
// nor passed shows only in faults and outside.
struct BeyondTally {
    FaultClass expected = FaultClass::MustFail;
    int faults = 0;
    int failed = 0;
    int station = 0;
    int passed = 0;
    int outside = 0;
    int notMet = 0;  // failing calls the run never made: classed need not fail
};

// Whether the run met the fault's failing call: the trace shows that call on that board
// returning the fault's code.
bool struck(const BeyondFault& fault) {
    // The trace is matched as text: for DIO_ReadAll on board 1 with code 31, a line must begin
    // with "DIO_ReadAll(1" and end with " = 31". The blank in front of the equals sign belongs to
    // the match.
    const std::string head = fault.call + "(" + std::to_string(fault.board);
    const std::string tail = " = " + std::to_string(fault.code);
    const size_t lines = VeskorBench_TraceSize();
    for (size_t i = 0; i < lines; ++i) {
        char line[256] = {};
        VeskorBench_TraceLine(i, line, sizeof line);
        const std::string text(line);
        // The character after the board number must end the argument; otherwise board 1 would also
        // match a call on board 10.
        if (text.rfind(head, 0) == 0 && text.size() > head.size() &&
            (text[head.size()] == ',' || text[head.size()] == ')') && text.size() >= tail.size() &&
            text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
            return true;
        }
    }
    return false;
}

// The faults beyond the lines, each on a freshly loaded pair (call faults count from the load).
// Returns how many ended outside their class.
int runBeyondLines(HeadlessStation& station, const CoverageOptions& options, uint32_t ref,
                   uint32_t uut) {
    RunVerdictWatch watch;
    // The station is given the address of a local object, so each way out of this function has to
    // remove it first.
    station.Events().Add(&watch);
    const std::string pid = ProductCodeText(UutProductCode.load());
    // Each scenario describes the pair afresh, under the indexes and with the product code that
    // the station found, so the station meets the same boards in every run.
    const std::string boards =
        "\"boards\": [{\"index\": " + std::to_string(ref) +
        ", \"pid\": \"0x800C\", \"reference\": true}, {\"index\": " + std::to_string(uut) +
        ", \"pid\": \"" + pid + "\"}]";
    std::vector<std::string> order;
    std::map<std::string, BeyondTally> tallies;
    int outside = 0;
    int faults = 0;
    for (const BeyondFault& fault : BeyondLineFaults(ref, uut, options.fifoMismatchFails,
                                                     UutCanRead.load(), UutCanWrite.load())) {
        BeyondTally& tally = tallies[fault.kind];
        if (tally.faults == 0) {
            order.push_back(fault.kind);
        }
        // Set before the limit is looked at; the table shows this declared class even when an
        // unmet call relaxed the class of a single run.
        tally.expected = fault.expected;
        // The limit counts per kind, not overall: with a limit of 1, only the first of the three
        // seeds of an intermittent failure is run. Zero or less means no limit.
        if (options.limit > 0 && tally.faults >= options.limit) {
            continue;
        }
        std::string scenario =
            "{" + boards + ", \"seed\": " + std::to_string(fault.seed) + ", \"faults\": [";
        for (size_t k = 0; k < fault.benchFaults.size(); ++k) {
            scenario += (k == 0 ? "" : ", ") + fault.benchFaults[k];
        }
        scenario += "]}";
        char error[256] = {};
        // A refused scenario ends the whole pass with -1, which cannot be mistaken for a count of
        // faults outside their class.
        if (VeskorBench_LoadJson(scenario.c_str(), error, sizeof error) != 0) {
            std::cerr << "tarnwick-coverage: the bench refused " << scenario << ": " << error
                      << "\n";
            station.Events().Remove(&watch);
            return -1;
        }
        // The trace is needed only to prove that a call failed. It is emptied first, so that only
        // calls of this run are found, and it must be read by struck() before it is cleared again
        // below.
        if (!fault.call.empty()) {
            VeskorBench_ClearTrace();
            VeskorBench_SetTrace(1);
        }
        station.Run();
        const bool met = fault.call.empty() || struck(fault);
        VeskorBench_SetTrace(0);
        VeskorBench_ClearTrace();
        // Without an end event there is no verdict to trust, so the run counts as interrupted and
        // falls outside every class.
        const RunResult verdict = watch.ended ? watch.verdict : RunResult::Interrupted;
        if (!met) {
            ++tally.notMet;
        }
        // A fault that never struck cannot be expected to fail the run. If the run makes fewer
        // than 500 DIO_WriteAll calls, the fault set for the 500th is judged as need not fail, and
        // a pass is in order.
        const FaultClass expected = met ? fault.expected : FaultClass::NeedNotFail;
        ++tally.faults;
        ++faults;
        tally.failed += verdict == RunResult::Fail ? 1 : 0;
        tally.station += verdict == RunResult::StationFault ? 1 : 0;
        tally.passed += verdict == RunResult::Pass ? 1 : 0;
        if (!inClass(expected, verdict)) {
            ++tally.outside;
            ++outside;
            std::cout << "  " << RunResultName(verdict) << " for " << fault.kind
                      << (fault.seed != 1 ? ", seed " + std::to_string(fault.seed) : "")
                      << " (class: " << FaultClassName(expected) << ")\n";
        }
    }
    station.Events().Remove(&watch);
    char error[256] = {};
    // The scenarios have replaced the preset, so it is loaded again for the line faults that may
    // follow.
    VeskorBench_LoadPreset(options.bench.c_str(), error, sizeof error);

    int width = 13;
    for (const std::string& kind : order) {
        width = std::max(width, static_cast<int>(kind.size()));
    }
    std::printf("%-*s %-13s %6s %7s %6s %7s %6s %7s\n", width, "fault beyond the lines", "class",
                "faults", "not met", "failed", "station", "passed", "outside");
    for (const std::string& kind : order) {
        const BeyondTally& t = tallies[kind];
        std::printf("%-*s %-13s %6d %7d %6d %7d %6d %7d\n", width, kind.c_str(),
                    FaultClassName(t.expected), t.faults, t.notMet, t.failed, t.station, t.passed,
                    t.outside);
    }
    std::printf("Faults beyond the lines on %s: %d of %d ended as their class demands\n",
                options.bench.c_str(), faults - outside, faults);
    std::fflush(stdout);
    return outside;
}

}  // namespace

// Translates the coverage options for the runner. An empty results path switches recording off,
// and forwarding is off in any case, so runs with injected faults are not sent on.
RunnerOptions CoverageRunnerOptions(const CoverageOptions& options) {
    RunnerOptions runner;
    runner.timeScale = options.timeScale;
    runner.noResults = options.results.empty();
    runner.resultsPath = options.results;
    runner.forward = false;
    return runner;
}

// Runs the whole measurement and returns the exit status. Misnamed line faults are listed and
// counted but do not change the status; only the verdicts and the healthy pair do.
int RunCoverage(const CoverageOptions& options) {
    char error[256] = {};
    // The bench must hold its boards before the station is prepared, because Prepare() is what
    // looks for them.
    if (VeskorBench_LoadPreset(options.bench.c_str(), error, sizeof error) != 0) {
        std::cerr << "tarnwick-coverage: " << error << "\n";
        return 64;
    }
    HeadlessStation station(CoverageRunnerOptions(options));
    if (!station.Prepare() || RefIndex == NoBoard || UutIndex == NoBoard) {
        std::cerr << "tarnwick-coverage: the station did not find both boards\n";
        return 2;
    }
    // Every fault text is built with these two indexes, so they are taken once, after Prepare()
    // has succeeded.
    const uint32_t ref = RefIndex;
    const uint32_t uut = UutIndex;

    // The clock starts before the healthy run, so the seconds printed at the end cover that run
    // and the faults beyond the lines too.
    const auto began = std::chrono::steady_clock::now();
    VeskorBench_ClearFaults();
    const RunOutcome healthy = station.Run();
    // Passing is not enough: a healthy pair for which a suspect is named would make every later
    // diagnosis doubtful.
    const bool healthyPassed =
        healthy.verdict == RunVerdict::Pass && diagnosisOf(station.Report(healthy)).empty();
    std::cout << "Bench " << options.bench
              << ", healthy pair: " << (healthyPassed ? "PASS, nothing diagnosed" : "NOT PASSED")
              << "\n";

    int beyondOutside = 0;
    if (options.beyondLines) {
        beyondOutside = runBeyondLines(station, options, ref, uut);
        if (beyondOutside < 0) {
            return 64;
        }
        // With only the faults beyond the lines asked for, the status is settled here and no line
        // table is printed.
        if (!options.lineFaults) {
            return healthyPassed && beyondOutside == 0 ? 0 : 1;
        }
    }

    std::vector<LineFault> universe = SingleFaults(ref, uut);
    if (options.pairs) {
        const std::vector<LineFault> pairs = AdjacentPairs(ref, uut);
        universe.insert(universe.end(), pairs.begin(), pairs.end());
    }

    std::vector<std::string> order;
    std::map<std::string, Tally> tallies;
    Tally total;
    int misses = 0;
    for (const LineFault& fault : universe) {
        // A reference into the map stays valid while other kinds are added. The map sorts by name,
        // so order keeps the sequence in which the kinds first came up, for printing.
        Tally& tally = tallies[fault.kind];
        if (tally.faults == 0) {
            order.push_back(fault.kind);
        }
        if (options.limit > 0 && tally.faults >= options.limit) {
            continue;
        }
        if (!setFaults(fault.benchFaults)) {
            return 64;
        }
        const RunOutcome outcome = station.Run();
        const std::vector<Named> named = diagnosisOf(station.Report(outcome));
        const bool failed = outcome.verdict == RunVerdict::Fail;
        const bool line = linesOf(named) == linesOf(fault.expected);
        // The three judgements are independent of the verdict: a run may pass and still name the
        // right line. The place counts only if the lines match as well.
        const bool place = line && rightPlace(named, fault.expected);
        for (Tally* t : {&tally, &total}) {
            ++t->faults;
            t->failed += failed ? 1 : 0;
            t->rightLine += line ? 1 : 0;
            t->rightPlace += place ? 1 : 0;
        }
        // A miss is a run that passed or a diagnosis that was not fully right. All are counted but
        // only the first 20 printed; with 23 misses the list ends in "... and 3 more".
        if (!failed || !place) {
            if (++misses <= MissesShown) {
                std::cout << "  " << (failed ? "named " : "PASSED, named ") << describe(named)
                          << " for " << describe(fault) << "\n";
            }
        }
    }
    VeskorBench_ClearFaults();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (misses > MissesShown) {
        std::cout << "  ... and " << misses - MissesShown << " more\n";
    }

    // 13 is the length of the heading "kind of fault", so the columns line up even if every kind
    // is shorter.
    int width = 13;
    for (const std::string& kind : order) {
        width = std::max(width, static_cast<int>(kind.size()));
    }
    std::printf("%-*s %6s %7s %6s %6s\n", width, "kind of fault", "faults", "failed", "line",
                "place");
    for (const std::string& kind : order) {
        const Tally& t = tallies[kind];
        std::printf("%-*s %6d %7d %6d %6d\n", width, kind.c_str(), t.faults, t.failed, t.rightLine,
                    t.rightPlace);
    }
    std::printf(
        "Fault coverage on %s: %d of %d faults failed the run; diagnosis: right line %d, "
        "right line and place %d of %d; %.1f s\n",
        options.bench.c_str(), total.failed, total.faults, total.rightLine, total.rightPlace,
        total.faults, seconds);
    std::fflush(stdout);
    // Status 0 needs the healthy pass, every line fault failing its run and no fault beyond the
    // lines outside its class. If those were not asked for, beyondOutside is still 0 and has no
    // effect.
    return healthyPassed && total.failed == total.faults && beyondOutside == 0 ? 0 : 1;
}
