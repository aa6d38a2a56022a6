// The reader's paths, on test 0: the board under test (1) writes, the reference board (0) reads.
#include <gtest/gtest.h>

#include <cstdio>

#include "fast_fixture.h"

namespace {

const std::string Board = "REFERENCE board";
const std::string Description =
    "Test 0 => Test board writing to reference board (1MHz clock source).";

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

void append(Lines& to, const Lines& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
}

class ReaderTest : public FastTest {
  protected:
    // Runs test 0 on the pair with these faults (on top of steady reads) and checks the part every
    // path shares: the line above the description and the writer's one line.
    Posted RunTest0(const Lines& faults, const char* verdict) {
        Lines all = faults;
        all.push_back(SteadyReads(RefSlot));
        StartFast(PairWith(all));
        RunTest(0);
        const Lines log = ResultLines();
        EXPECT_GE(log.size(), 3u);
        EXPECT_EQ(Slice(log, VerdictRow, DescriptionRow + 1), (Lines{verdict, Description}));
        const Posted posted = SplitPosted(Slice(log, DescriptionRow + 1));
        ExpectLines(posted.writer, {"    Successfully wrote 8192 to board under test."}, "writer");
        EXPECT_TRUE(posted.window.empty());
        return posted;
    }
};

struct MismatchCase {
    const char* name;
    Lines faults;
    // The word that arrives in place of word i.
    uint16_t (*seen)(size_t i);
    // Frame 0 holds the first nine mismatches of every case.
    Lines mismatchLines;
    Lines stuckLines;
};

void PrintTo(const MismatchCase& c, std::ostream* os) {
    *os << c.name;
}

bool twentyCorrupted(size_t i) {
    return i >= 200 && i <= 2100 && i % 100 == 0;
}

Lines twentyCorruptWords() {
    Lines faults;
    for (size_t i = 200; i <= 2100; i += 100) {
        faults.push_back(R"({"board": 0, "corrupt_word": )" + std::to_string(i) + R"(, "value": )" +
                         std::to_string(SentWord(i) | 1) + "}");
    }
    return faults;
}

class MismatchTest : public ReaderTest, public ::testing::WithParamInterface<MismatchCase> {};

// Every frame is compared and dumped in full; the result log gets at most eight mismatch lines
// and then the bits that look stuck.
TEST_P(MismatchTest, ReportsMismatchesDumpsAndStuckBits) {
    const MismatchCase& c = GetParam();
    const Posted posted = RunTest0(c.faults, "FAIL");

    Lines reader;
    Lines detail{"", "-------- Test 0 --------"};
    for (int frame = 0; frame < 4; ++frame) {
        append(reader, WholeFrame(frame, Board));
        if (frame == 0) {
            append(reader, c.mismatchLines);
        }
        std::map<size_t, std::string> failures;
        for (size_t word = 0; word < 1024; ++word) {
            const size_t i = static_cast<size_t>(frame) * 1024 + word;
            if (c.seen(i) != SentWord(i)) {
                failures[word] =
                    "got " + hex4(c.seen(i)) + " expected " + hex4(SentWord(i)) + ", --- fail";
            }
        }
        append(detail, FrameDump("    StreamFrame read 2048 from " + Board, failures));
    }
    append(reader, c.stuckLines);
    ExpectLines(posted.reader, reader, "reader");
    ExpectLines(TestDetail(), detail, "Memo1");
    EXPECT_TRUE(run.PhaseFailed);
    EXPECT_EQ(run.Result, SequenceResult::Running);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MismatchTest,
    ::testing::Values(
        MismatchCase{"OneCorruptWord",
                     {R"({"board": 0, "corrupt_word": 26, "value": "0x1A1B"})"},
                     [](size_t i) { return i == 26 ? uint16_t{0x1A1B} : SentWord(i); },
                     {"\tMismatch @ 1A: 1A1B <> 1A1A"},
                     {"\tBits that may be stuck high: 0001"}},
        MismatchCase{"TwentyCorruptWords",
                     twentyCorruptWords(),
                     [](size_t i) {
                         return twentyCorrupted(i) ? static_cast<uint16_t>(SentWord(i) | 1)
                                                   : SentWord(i);
                     },
                     {"\tMismatch @ C8: C8C9 <> C8C8", "\tMismatch @ 12C: 2D2D <> 2D2C",
                      "\tMismatch @ 190: 9191 <> 9190", "\tMismatch @ 1F4: F5F5 <> F5F4",
                      "\tMismatch @ 258: 5A59 <> 5A58", "\tMismatch @ 2BC: BEBD <> BEBC",
                      "\tMismatch @ 320: 2321 <> 2320", "\tMismatch @ 384: 8785 <> 8784",
                      "\tMore mismatches..."},
                     {"\tBits that may be stuck high: 0001"}},
        MismatchCase{"BitStuckLow",
                     {R"({"board": 0, "stuck_low": "0x00000002"})"},
                     [](size_t i) { return static_cast<uint16_t>(SentWord(i) & ~2u); },
                     {"\tMismatch @ 2: 0200 <> 0202", "\tMismatch @ 3: 0301 <> 0303",
                      "\tMismatch @ 6: 0604 <> 0606", "\tMismatch @ 7: 0705 <> 0707",
                      "\tMismatch @ A: 0A08 <> 0A0A", "\tMismatch @ B: 0B09 <> 0B0B",
                      "\tMismatch @ E: 0E0C <> 0E0E", "\tMismatch @ F: 0F0D <> 0F0F",
                      "\tMore mismatches..."},
                     {"\tBits that may be stuck low: 0002"}},
        MismatchCase{"BitWrongBothWays",
                     {R"({"board": 0, "invert": "0x00000100"})"},
                     [](size_t i) { return static_cast<uint16_t>(SentWord(i) ^ 0x0100u); },
                     {"\tMismatch @ 0: 0110 <> 0010", "\tMismatch @ 1: 0001 <> 0101",
                      "\tMismatch @ 2: 0302 <> 0202", "\tMismatch @ 3: 0203 <> 0303",
                      "\tMismatch @ 4: 0504 <> 0404", "\tMismatch @ 5: 0405 <> 0505",
                      "\tMismatch @ 6: 0706 <> 0606", "\tMismatch @ 7: 0607 <> 0707",
                      "\tMore mismatches..."},
                     {"\tBits with more complex errors: 0100"}}),
    [](const auto& tested) { return std::string(tested.param.name); });

// A read that moves only part of a frame is continued where it ended, for the words still missing;
// the frame's dump begins with the line of its last part.
TEST_F(ReaderTest, FrameInTwoPartsIsContinuedWhereItEnded) {
    const Posted posted = RunTest0({R"({"board": 0, "read_chunk_words": 768})"}, "PASS");
    Lines reader;
    Lines detail{"", "-------- Test 0 --------"};
    for (int frame = 0; frame < 4; ++frame) {
        append(reader,
               {"  for iReadFrame := 0 to 3 do begin: loop= " + std::to_string(frame),
                "    StreamFrame read 1536 from " + Board, "    Bytes Remaining to transfer: 512",
                "    StreamFrame read 512 from " + Board,
                "    All expected data read, breaking out of repeat.",
                "    Logging received packet data while",
                "    Beginning check for mismatch/stuck bits"});
        append(detail, FrameDump("    StreamFrame read 512 from " + Board));
    }
    ExpectLines(posted.reader, reader, "reader");
    ExpectLines(TestDetail(), detail, "Memo1");
    // A pass means the second part landed behind the first: words 768 to 1023 of each frame.
    Lines calls;
    for (int frame = 0; frame < 4; ++frame) {
        append(calls, {"DIO_StreamFrame(0, 1024) = 0", "DIO_StreamFrame(0, 256) = 0"});
    }
    ExpectLines(TraceOf("DIO_StreamFrame(0,"), calls, "reader's transfers");
}

// A frame whose transfer fails is neither compared nor dumped; the reader goes on with the next.
TEST_F(ReaderTest, ReadErrorSkipsOnlyItsFrame) {
    const Posted posted =
        RunTest0({R"({"board": 0, "call": "DIO_StreamFrame", "code": 31, "nth": 2})"}, "FAIL");
    const std::vector<Lines> frames = ByFrame(posted.reader);
    ASSERT_EQ(frames.size(), 4u);
    ExpectLines(frames[0], WholeFrame(0, Board), "frame 0");
    ExpectLines(frames[1],
                {"  for iReadFrame := 0 to 3 do begin: loop= 1",
                 "  Error 31 reading frame from REFERENCE board."},
                "frame 1");
    // The failed call moved nothing, so frames 2 and 3 get the words that were late; they are
    // compared all the same.
    ExpectLines(Slice(frames[2], 0, 5), WholeFrame(2, Board), "frame 2");
    ExpectLines(Slice(frames[3], 0, 5), WholeFrame(3, Board), "frame 3");

    const Lines detail = TestDetail();
    const Lines cleanDump = FrameDump("    StreamFrame read 2048 from " + Board);
    ExpectLines(Slice(detail, 2, 2 + cleanDump.size()), cleanDump, "frame 0's dump");
    EXPECT_EQ(std::count(detail.begin(), detail.end(), "    StreamFrame read 2048 from " + Board),
              3);
    ExpectLines(TraceOf("DIO_StreamFrame(0,"),
                {"DIO_StreamFrame(0, 1024) = 0", "DIO_StreamFrame(0, 1024) = 31",
                 "DIO_StreamFrame(0, 1024) = 0", "DIO_StreamFrame(0, 1024) = 0"},
                "reader's transfers");
    EXPECT_TRUE(run.PhaseFailed);
}

}  // namespace
