#include "engine/diagnosis.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

constexpr const char* OnUut = "board under test";
constexpr const char* OnRef = "REFERENCE board";
constexpr const char* OnBoth = "both boards or the cable";
constexpr const char* Unknown = "cannot tell";

constexpr int Lines = 32;
constexpr int StreamLines = 16;

bool has(uint32_t mask, int bit) {
    return ((mask >> bit) & 1u) != 0;
}

// How one board read one line against the written word, in one role: while it drove the line
// (reading back its own output) or while the other board drove it.
struct RoleReading {
    bool checked = false;  // a sweep in this role judged the line
    bool high = false;     // read 1 where 0 was written
    bool low = false;      // read 0 where 1 was written
    bool wrong() const { return high || low; }
};

struct BoardReading {
    RoleReading driving;
    RoleReading receiving;
    bool readOne = false;  // read 1 at least once
    bool high() const { return driving.high || receiving.high; }
    bool low() const { return driving.low || receiving.low; }
    bool wrong() const { return driving.wrong() || receiving.wrong(); }
};

struct LineReading {
    BoardReading uut;
    BoardReading ref;
    bool bothWrong = false;  // both boards read it alike, but not as written
};

// Every line as both boards read it over the sweeps' checked steps. In the sweep "Write ABC, Read
// D" the board under test drives ports A-C and the reference board port D; the other sweep swaps
// them, so each board reads each line once as its driver and once as its receiver.
std::array<LineReading, Lines> readLines(const std::vector<PhaseEnd>& phases) {
    std::array<LineReading, Lines> lines{};
    for (const PhaseEnd& phase : phases) {
        if (!phase.Sweep || phase.Sweep->StepsChecked == 0) {
            continue;
        }
        const SweepEvidence& s = *phase.Sweep;
        const bool uutDrivesABC = phase.Kind == PhaseKind::SweepWriteABC;
        for (int bit = 0; bit < Lines; ++bit) {
            const bool uutDrives = (bit < 24) == uutDrivesABC;
            LineReading& line = lines[static_cast<size_t>(bit)];
            RoleReading& uut = uutDrives ? line.uut.driving : line.uut.receiving;
            RoleReading& ref = uutDrives ? line.ref.receiving : line.ref.driving;
            uut.checked = ref.checked = true;
            uut.high |= has(s.UutReadHigh, bit);
            uut.low |= has(s.UutReadLow, bit);
            ref.high |= has(s.RefReadHigh, bit);
            ref.low |= has(s.RefReadLow, bit);
            line.uut.readOne |= has(s.UutReadOnes, bit);
            line.ref.readOne |= has(s.RefReadOnes, bit);
            line.bothWrong |= has(s.BothWrong, bit);
        }
    }
    return lines;
}

const char* faultOf(bool high, bool low) {
    if (high && low) {
        return "inverted";
    }
    return high ? "stuck high" : "stuck low";
}

// A board's receiver fault spoils every read of the line, whoever drives it; with only one role
// judged, or a line wrong in one role only, the cable or the other board may be to blame.
const char* placeOfOneBoard(const BoardReading& board, const char* name) {
    const bool bothRoles = board.driving.checked && board.receiving.checked;
    return bothRoles && board.driving.wrong() && board.receiving.wrong() ? name : Unknown;
}

// An open line: each board reads its own drive right and, as the receiver, the pull-up.
bool looksOpen(const LineReading& line) {
    const auto onlyReceiverHigh = [](const BoardReading& board) {
        return board.driving.checked && board.receiving.checked && !board.driving.wrong() &&
               board.receiving.high && !board.receiving.low;
    };
    return onlyReceiverHigh(line.uut) && onlyReceiverHigh(line.ref);
}

// The suspects the sweeps name. Lines that both boards read low but sometimes high are shorted
// (a short pulls a line low while its partner is low); they are collected in `shorted`.
void diagnoseSweeps(const std::array<LineReading, Lines>& lines, std::vector<SuspectLine>& out,
                    std::vector<int>& shorted) {
    for (int bit = 0; bit < Lines; ++bit) {
        const LineReading& line = lines[static_cast<size_t>(bit)];
        const bool uutWrong = line.uut.wrong();
        const bool refWrong = line.ref.wrong();
        if (!uutWrong && !refWrong) {
            continue;
        }
        if (uutWrong != refWrong) {
            const BoardReading& board = uutWrong ? line.uut : line.ref;
            out.push_back({bit, -1, faultOf(board.high(), board.low()),
                           placeOfOneBoard(board, uutWrong ? OnUut : OnRef)});
            continue;
        }
        if (looksOpen(line)) {
            out.push_back({bit, -1, "open", OnBoth});
            continue;
        }
        if (!line.bothWrong) {
            // Both boards wrong, but never alike: no single fault explains it.
            out.push_back({bit, -1, "wrong", Unknown});
            continue;
        }
        const bool high = line.uut.high() || line.ref.high();
        const bool low = line.uut.low() || line.ref.low();
        if (low && !high && (line.uut.readOne || line.ref.readOne)) {
            shorted.push_back(bit);
            continue;
        }
        out.push_back({bit, -1, high && low ? "wrong" : faultOf(high, low), OnBoth});
    }
}

// Ports A and B as the streaming tests saw them, for lines the sweeps did not name. Tests 0 and 1
// stream from the board under test to the reference board, tests 2 and 3 the other way; the
// reading board's receivers are judged.
void diagnoseStreams(const std::vector<PhaseEnd>& phases, std::vector<SuspectLine>& out) {
    uint32_t named = 0;
    for (const SuspectLine& suspect : out) {
        named |= 1u << suspect.Bit;
        if (suspect.PairedBit >= 0) {
            named |= 1u << suspect.PairedBit;
        }
    }
    bool uutReadRan = false;
    bool refReadRan = false;
    uint32_t uutSaw = 0;
    uint32_t refSaw = 0;
    uint32_t high = 0;
    uint32_t low = 0;
    for (const PhaseEnd& phase : phases) {
        if (!phase.Fast || !phase.Fast->LockedUp.empty() ||
            phase.Verdict == PhaseVerdict::Skipped) {
            continue;
        }
        const FastEvidence& f = *phase.Fast;
        const bool refReads = phase.Test < 2;
        (refReads ? refReadRan : uutReadRan) = true;
        const uint32_t wrong = static_cast<uint32_t>(f.StuckHigh | f.StuckLow | f.Complex);
        (refReads ? refSaw : uutSaw) |= wrong;
        high |= static_cast<uint32_t>(f.StuckHigh | f.Complex);
        low |= static_cast<uint32_t>(f.StuckLow | f.Complex);
    }
    for (int bit = 0; bit < StreamLines; ++bit) {
        const bool byUut = has(uutSaw, bit);
        const bool byRef = has(refSaw, bit);
        if ((!byUut && !byRef) || has(named, bit)) {
            continue;
        }
        const char* where = Unknown;
        if (byUut && byRef) {
            where = OnBoth;
        } else if (byUut && refReadRan) {
            where = OnUut;
        } else if (byRef && uutReadRan) {
            where = OnRef;
        }
        const bool h = has(high, bit);
        const bool l = has(low, bit);
        out.push_back({bit, -1, h && l ? "wrong" : faultOf(h, l), where});
    }
}

}  // namespace

std::vector<SuspectLine> Diagnose(const std::vector<PhaseEnd>& phases) {
    std::vector<SuspectLine> suspects;
    std::vector<int> shorted;
    diagnoseSweeps(readLines(phases), suspects, shorted);
    // Two shorted lines are one fault. With more, which line is joined to which cannot be told
    // from the masks: each is named on its own.
    if (shorted.size() == 2) {
        suspects.push_back({shorted[0], shorted[1], "short", OnBoth});
    } else {
        for (int bit : shorted) {
            suspects.push_back({bit, -1, "short", OnBoth});
        }
    }
    diagnoseStreams(phases, suspects);
    std::sort(suspects.begin(), suspects.end(),
              [](const SuspectLine& a, const SuspectLine& b) { return a.Bit < b.Bit; });
    return suspects;
}
