#include "tools/coverage.h"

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
#include "tools/runner.h"

namespace {

constexpr const char* OnUut = "board under test";
constexpr const char* OnRef = "REFERENCE board";
constexpr const char* OnBoth = "both boards or the cable";
constexpr int Lines = 32;
// Faults that were not caught or not named right, printed one a line before the tally.
constexpr int MissesShown = 20;

std::string mask(int bit) {
    char text[16];
    std::snprintf(text, sizeof text, "\"0x%08X\"", 1u << bit);
    return text;
}

std::string onBoard(uint32_t board, const char* fault, int bit) {
    return "{\"board\": " + std::to_string(board) + ", \"" + fault + "\": " + mask(bit) + "}";
}

// A fault of one line, and where a right diagnosis places it.
struct LineKind {
    const char* name;
    enum { Uut, Ref, BothBoards, Cable } on;
    const char* fault;  // the bench's fault key
    const char* where;
};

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

void addLineFault(const LineKind& kind, int bit, uint32_t refIndex, uint32_t uutIndex,
                  LineFault& fault) {
    switch (kind.on) {
        case LineKind::Uut:
            fault.benchFaults.push_back(onBoard(uutIndex, kind.fault, bit));
            break;
        case LineKind::Ref:
            fault.benchFaults.push_back(onBoard(refIndex, kind.fault, bit));
            break;
        case LineKind::BothBoards:
            fault.benchFaults.push_back(onBoard(refIndex, kind.fault, bit));
            fault.benchFaults.push_back(onBoard(uutIndex, kind.fault, bit));
            break;
        case LineKind::Cable:
            fault.benchFaults.push_back("{\"" + std::string(kind.fault) + "\": " + mask(bit) + "}");
            break;
    }
    fault.expected.push_back({bit, -1, kind.where});
}

bool parseInt(const std::string& text, int low, int high, int& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= low && value <= high;
}

struct Named {
    int bit = 0;
    int pairedBit = -1;
    std::string where;
};

std::vector<Named> diagnosisOf(const std::string& reportJson) {
    std::vector<Named> named;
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
    if (named.size() != expected.size()) {
        return false;
    }
    return std::all_of(expected.begin(), expected.end(), [&](const ExpectedSuspect& e) {
        return std::any_of(named.begin(), named.end(), [&](const Named& n) {
            return n.bit == e.bit && n.pairedBit == e.pairedBit && n.where == e.where;
        });
    });
}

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

struct Tally {
    int faults = 0;
    int failed = 0;
    int rightLine = 0;
    int rightPlace = 0;
};

bool setFaults(const std::vector<std::string>& faults) {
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

std::string CoverageUsage() {
    return R"(Usage: tarnwick-coverage [options]
Runs the Tarnwick station headless on the virtual bench, one full run (tests 0-3) per line fault,
and prints per kind of fault how many failed the run and how many the run's diagnosis named right:
the right line (no other), and the right line and place (the faulty board, or "both boards or the
cable" for a fault both boards see alike). Then one closing coverage line.

The single-fault universe (784): each of the 32 lines stuck high or stuck low on either board,
stuck alike on both boards, open in the cable, inverted on either board; a short between any two
lines.

Options:
  --bench NAME      the bench's preset: default, uut-800C .. uut-800F (default: default)
  --pairs           also every pair of those line faults (shorts aside) on two adjacent lines
  --limit N         at most N faults of each kind (a quick look; default all)
  --time-scale K    the station's clock runs K times faster (default 50; nothing is timed)
  --help            show this text

Exit status: 0 every fault failed the run, 1 some passed (or the healthy pair failed),
2 the station did not start, 64 a usage error.
)";
}

std::optional<CoverageOptions> ParseCoverageOptions(const std::vector<std::string>& args,
                                                    std::string& error) {
    CoverageOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--pairs") {
            options.pairs = true;
            continue;
        }
        if (arg != "--bench" && arg != "--limit" && arg != "--time-scale") {
            error = "unknown option '" + arg + "' (see --help)";
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            error = "option " + arg + " needs a value (see --help)";
            return std::nullopt;
        }
        const std::string& value = args[++i];
        if (arg == "--bench") {
            if (value.rfind("uut-", 0) != 0 && value != "default") {
                error = "--bench: '" + value + "' is not a preset with two boards";
                return std::nullopt;
            }
            options.bench = value;
        } else if (arg == "--limit") {
            if (!parseInt(value, 1, 1'000'000, options.limit)) {
                error = "--limit: '" + value + "' is not a count 1..1000000";
                return std::nullopt;
            }
        } else {
            char* end = nullptr;
            const double k = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(k >= 1.0 && k <= 1e6)) {
                error = "--time-scale: '" + value + "' is not a number from 1 to 1000000";
                return std::nullopt;
            }
            options.timeScale = k;
        }
    }
    return options;
}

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
        for (int b = a + 1; b < Lines; ++b) {
            LineFault fault;
            fault.kind = "short between two lines";
            fault.benchFaults.push_back("{\"cable_short\": [" + mask(a) + ", " + mask(b) + "]}");
            fault.expected.push_back({a, b, OnBoth});
            faults.push_back(fault);
        }
    }
    return faults;
}

std::vector<LineFault> AdjacentPairs(uint32_t refIndex, uint32_t uutIndex) {
    std::vector<LineFault> faults;
    constexpr size_t kinds = std::size(LineKinds);
    // Grouped by the two kinds, whichever line has which.
    for (size_t first = 0; first < kinds; ++first) {
        for (size_t second = first; second < kinds; ++second) {
            const std::string kind =
                std::string("pair: ") + LineKinds[first].name + " + " + LineKinds[second].name;
            for (int bit = 0; bit + 1 < Lines; ++bit) {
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

int RunCoverage(const CoverageOptions& options) {
    char error[256] = {};
    if (VeskorBench_LoadPreset(options.bench.c_str(), error, sizeof error) != 0) {
        std::cerr << "tarnwick-coverage: " << error << "\n";
        return 64;
    }
    RunnerOptions runner;
    runner.timeScale = options.timeScale;
    HeadlessStation station(runner);
    if (!station.Prepare() || RefIndex == NoBoard || UutIndex == NoBoard) {
        std::cerr << "tarnwick-coverage: the station did not find both boards\n";
        return 2;
    }
    const uint32_t ref = RefIndex;
    const uint32_t uut = UutIndex;

    const auto began = std::chrono::steady_clock::now();
    VeskorBench_ClearFaults();
    const RunOutcome healthy = station.Run();
    const bool healthyPassed =
        healthy.verdict == RunVerdict::Pass && diagnosisOf(station.Report(healthy)).empty();
    std::cout << "Bench " << options.bench
              << ", healthy pair: " << (healthyPassed ? "PASS, nothing diagnosed" : "NOT PASSED")
              << "\n";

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
        const bool place = line && rightPlace(named, fault.expected);
        for (Tally* t : {&tally, &total}) {
            ++t->faults;
            t->failed += failed ? 1 : 0;
            t->rightLine += line ? 1 : 0;
            t->rightPlace += place ? 1 : 0;
        }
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
    return healthyPassed && total.failed == total.faults ? 0 : 1;
}
