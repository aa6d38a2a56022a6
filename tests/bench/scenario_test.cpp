/*
 * Drives the bench through its control and library calls to check how scenarios are accepted,
 * refused and reloaded, how injected call faults fire, and what the trace records. Most tests
 * first load a preset or an inline JSON scenario, act on the boards, and then compare return
 * codes, the device mask or the words read back. The refusal tests put the bench in a known state
 * first, so that they can show a bad document left that state alone. The file tests also capture
 * standard error, because a load from a file reports there as well as in the caller's buffer. The
 * bench's state is shared by the whole process, so each test that depends on the boards loads its
 * own.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench_test_support.h"

namespace bench_test {
namespace {

// Asks for the product code alone; the null arguments are outputs the caller does not want. A
// failed query is recorded as a test failure without stopping the test, and pid was set to 0
// beforehand.
uint32_t productCode(uint32_t index) {
    uint32_t pid = 0;
    EXPECT_EQ(QueryDeviceInfo(index, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
    return pid;
}

// One preset and what must be plugged after loading it: bit n of the mask stands for slot n, so
// 0x3 means slots 0 and 1. A mask of 0 makes the test skip the product codes, and uutPid is then
// unused.
struct PresetCase {
    const char* name;
    uint32_t mask;
    uint32_t uutPid;
};

class Presets : public testing::TestWithParam<PresetCase> {};

TEST_P(Presets, PlugTheBoardsTheirNameSays) {
    loadPreset(GetParam().name);
    EXPECT_EQ(GetDevices(), GetParam().mask);
    if (GetParam().mask != 0) {
        EXPECT_EQ(productCode(kRef), 0x800Cu);
        EXPECT_EQ(productCode(kUut), GetParam().uutPid);
    }
}

// Every preset but the empty one plugs two boards, and the presets named after a product code
// differ only in the code expected of the board under test.
INSTANTIATE_TEST_SUITE_P(
    All, Presets,
    testing::Values(PresetCase{"default", 0x3, 0x800F}, PresetCase{"empty", 0x0, 0},
                    PresetCase{"uut-800C", 0x3, 0x800C}, PresetCase{"uut-800D", 0x3, 0x800D},
                    PresetCase{"uut-800E", 0x3, 0x800E}, PresetCase{"uut-800F", 0x3, 0x800F},
                    PresetCase{"usb", 0x3, 0x800F}),
    [](const auto& param) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so
        // "uut-800C" has to become "uut_800C".
        std::string name = param.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// Three boards give three kinds of memory: slot 3 has no eeprom key and is found by four FF bytes,
// slot 5 is marked as the reference and is found by the reference bytes, and slot 7 carries its
// own text. Slots 3 and 7 have the same product code, written once as the string "0x800F" and once
// as the plain number 32783, which are equal.
TEST(ScenarioTest, EepromLookupFindsReferenceAndCustomBoards) {
    loadJson(R"({"boards": [{"index": 3, "pid": "0x800F"},
                            {"index": 5, "pid": "0x800C", "reference": true},
                            {"index": 7, "pid": 32783, "eeprom": "12 34 56 78"}]})");
    const uint8_t reference[] = {0x01, 0xD0, 0x01, 0x61};
    const uint8_t blank[] = {0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t custom[] = {0x34, 0x56};
    const uint8_t nobody[] = {0xAB};
    EXPECT_EQ(GetDeviceByEEPROMData(0, 4, reference), 5u);
    EXPECT_EQ(GetDeviceByEEPROMData(0, 4, blank), 3u);
    // The first argument is an offset into the memory: from offset 1, the text "12 34 56 78" reads
    // 34 56.
    EXPECT_EQ(GetDeviceByEEPROMData(1, 2, custom), 7u);
    EXPECT_EQ(GetDeviceByEEPROMData(0, 1, nobody), VESKOR_NO_DEVICE);
    // The same four blank bytes that find board 3 at offset 0 match nothing when the comparison
    // starts at offset 255.
    EXPECT_EQ(GetDeviceByEEPROMData(255, 4, blank), VESKOR_NO_DEVICE);
    EXPECT_EQ(productCode(7), 0x800Fu);
}

// nameSize works in both directions: it goes in as the capacity of the buffer and comes back as
// the full length of the name. With a capacity of 8, seven characters and the terminator fit. The
// last call passes null for every output and must still succeed.
TEST(ScenarioTest, QueryDeviceInfoFillsOnlyWhatIsAsked) {
    loadPreset("default");
    uint32_t pid = 0;
    uint32_t nameSize = 8;
    char name[8];
    uint32_t dioBytes = 0;
    ASSERT_EQ(QueryDeviceInfo(kUut, &pid, &nameSize, name, &dioBytes, nullptr), 0u);
    EXPECT_EQ(pid, 0x800Fu);
    EXPECT_EQ(dioBytes, 4u);
    EXPECT_GT(nameSize, 7u);  // the full length, while the copy stopped at the capacity
    EXPECT_EQ(std::string(name).size(), 7u);
    EXPECT_EQ(QueryDeviceInfo(kUut, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
}

// A document that must be refused. The third field is matched as a substring of the error line, so
// a case may give the whole message or just the path that leads to the faulty value.
struct BadScenario {
    const char* name;
    const char* json;
    const char* where;  // what the error line must point at
};

// Byte positions count from 1: in the Syntax case the second of the two commas is byte 26, and in
// DeeplyNested the 33rd bracket is the first one beyond 32 levels. Paths start at $ for the whole
// document and number array elements from 0, so the second board is $.boards[1]. Limits are
// inclusive, so most range cases sit just above theirs, such as 65536 against 65535.
const BadScenario kBadScenarios[] = {
    {"Syntax", R"({"boards": [ {"index": 0,, ]})", "byte 26"},
    {"MissingBoards", R"({"cable": [0, 1]})", "$: missing key \"boards\""},
    {"UnknownTopKey", R"({"boards": [], "colour": 1})", "$.colour: unknown key"},
    {"UnknownBoardKey", R"({"boards": [{"index": 0, "pid": 1, "size": 2}]})",
     "$.boards[0].size: unknown key"},
    {"BadHexNumber", R"({"boards": [{"index": 0, "pid": "0xZZ"}]})", "$.boards[0].pid"},
    {"NegativeNumber", R"({"boards": [{"index": -1, "pid": 1}]})", "$.boards[0].index"},
    {"IndexAbove31", R"({"boards": [{"index": 32, "pid": 1}]})", "$.boards[0].index"},
    {"DuplicateIndex", R"({"boards": [{"index": 2, "pid": 1}, {"index": 2, "pid": 1}]})",
     "$.boards[1].index: duplicate index 2"},
    {"UnknownFault", R"({"boards": [], "faults": [{"board": 1, "melt": true}]})",
     "$.faults[0]: no fault effect"},
    {"UnknownCall",
     R"({"boards": [], "faults": [{"board": 1, "call": "Nope", "code": 1, "nth": 1}]})",
     "$.faults[0].call: unknown function"},
    {"CallWithoutTrigger",
     R"({"boards": [], "faults": [{"board": 1, "call": "DIO_ReadAll", "code": 1}]})",
     "$.faults[0]: a call fault needs exactly one of"},
    {"BadHangMode", R"({"boards": [], "faults": [{"board": 0, "hang": "sideways"}]})",
     "$.faults[0].hang"},
    {"OddFifo", R"({"boards": [{"index": 0, "pid": 1, "fifo_bytes": 3}]})",
     "$.boards[0].fifo_bytes"},
    // Ranges: a size that would overflow the bench's word counts, a product code wider than the
    // board's 16 bits.
    {"FifoAboveLimit", R"({"boards": [{"index": 0, "pid": 1, "fifo_bytes": "0xFFFFFFFE"}]})",
     "$.boards[0].fifo_bytes: number 4294967294 is above 16777216"},
    {"FifoFaultAboveLimit", R"({"boards": [], "faults": [{"board": 0, "fifo_bytes": 16777218}]})",
     "$.faults[0].fifo_bytes: number 16777218 is above 16777216"},
    {"EndpointAboveLimit", R"({"boards": [], "endpoint_bytes": "0x2000000"})",
     "$.endpoint_bytes: number 33554432 is above 16777216"},
    {"PidAbove32Bits", R"({"boards": [{"index": 0, "pid": "0x10000800C"}]})",
     "$.boards[0].pid: number 4295000076 is above 4294967295"},
    {"LatencyAboveLimit", R"({"boards": [], "call_latency_us": 1000001})",
     "$.call_latency_us: number 1000001 is above 1000000"},
    {"DelayAboveLimit", R"({"boards": [], "faults": [{"board": 0, "delay_ms": 3600001}]})",
     "$.faults[0].delay_ms: number 3600001 is above 3600000"},
    {"CorruptValueAbove16Bits",
     R"({"boards": [], "faults": [{"board": 0, "corrupt_word": 1, "value": 65536}]})",
     "$.faults[0].value: number 65536 is above 65535"},
    {"ZeroChunk", R"({"boards": [], "faults": [{"board": 0, "read_chunk_words": 0}]})",
     "$.faults[0].read_chunk_words: a read moves at least one word"},
    {"ProbabilityAboveOne",
     R"({"boards": [], "faults": [{"board": 0, "call": "DIO_ReadAll", "code": 1,
                                   "probability": 1.5}]})",
     "$.faults[0].probability: expected a number from 0 to 1, got 1.5"},
    {"NthZero",
     R"({"boards": [], "faults": [{"board": 0, "call": "DIO_ReadAll", "code": 1, "nth": 0}]})",
     "$.faults[0].nth: calls count from 1"},
    {"MaskAbove32Bits", R"({"boards": [], "faults": [{"board": 0, "invert": "0x100000000"}]})",
     "$.faults[0].invert: number 4294967296 is above 4294967295"},
    // Shapes that once crashed the parser or printed whole documents.
    {"DeeplyNested", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
     "byte 33: nested deeper than 32 levels"},
    {"NestedValueIsNotQuoted", R"({"boards": [{"index": [[[[1]]]], "pid": 1}]})",
     "$.boards[0].index: expected a number, got an array of 1 elements"},
    {"BoardsBeyondTheSlots",
     R"({"boards": [{"index": 0, "pid": 1}, {"index": 1, "pid": 1}, {"index": 2, "pid": 1},
                    {"index": 3, "pid": 1}, {"index": 4, "pid": 1}, {"index": 5, "pid": 1},
                    {"index": 6, "pid": 1}, {"index": 7, "pid": 1}, {"index": 8, "pid": 1},
                    {"index": 9, "pid": 1}, {"index": 10, "pid": 1}, {"index": 11, "pid": 1},
                    {"index": 12, "pid": 1}, {"index": 13, "pid": 1}, {"index": 14, "pid": 1},
                    {"index": 15, "pid": 1}, {"index": 16, "pid": 1}, {"index": 17, "pid": 1},
                    {"index": 18, "pid": 1}, {"index": 19, "pid": 1}, {"index": 20, "pid": 1},
                    {"index": 21, "pid": 1}, {"index": 22, "pid": 1}, {"index": 23, "pid": 1},
                    {"index": 24, "pid": 1}, {"index": 25, "pid": 1}, {"index": 26, "pid": 1},
                    {"index": 27, "pid": 1}, {"index": 28, "pid": 1}, {"index": 29, "pid": 1},
                    {"index": 30, "pid": 1}, {"index": 31, "pid": 1}, {"index": 0, "pid": 1}]})",
     "$.boards: more than 32 boards (one a slot), got an array of 33 elements"},
};

class MalformedScenario : public testing::TestWithParam<BadScenario> {};

// The configure call puts 0x42 on the low byte from the reference board before the bad document is
// loaded. Reading 0x42 on the other board afterwards shows that the boards were neither replaced
// nor reset, which the device mask alone could not tell, since the default preset has the same
// mask.
TEST_P(MalformedScenario, IsRefusedWithItsPositionAndChangesNothing) {
    loadPreset("default");
    ASSERT_EQ(configure(kRef, 0x1, 0x42, 0), 0u);
    char error[4096] = "";
    EXPECT_NE(VeskorBench_LoadJson(GetParam().json, error, sizeof error), 0);
    EXPECT_NE(std::string(error).find(GetParam().where), std::string::npos) << error;
    EXPECT_EQ(std::string(error).find('\n'), std::string::npos);
    // Far below the 4096 bytes of the buffer, so the limit tests the message itself and not a cut
    // made by the buffer.
    EXPECT_LT(std::string(error).size(), 200u) << error;
    EXPECT_EQ(GetDevices(), 0x3u);
    uint32_t seen = 0;
    ASSERT_EQ(DIO_ReadAll(kUut, &seen), 0u);
    EXPECT_EQ(seen & 0xFF, 0x42u);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedScenario, testing::ValuesIn(kBadScenarios),
                         [](const auto& param) { return std::string(param.param.name); });

// Like BadScenario, but it owns its text, because these documents are built at run time.
struct LargeScenario {
    const char* name;
    std::string json;
    const char* where;
};

// Documents too large or too deep to print or to recurse through: each is refused with one short
// line, and the bench keeps its boards.
TEST(ScenarioTest, OversizedDocumentsAreRefusedWithAShortLine) {
    const std::string longText(500'000, 'x');
    std::string manyFaults = R"({"boards": [], "faults": [)";
    // The bound is inclusive on purpose: i runs from 0 to 1000, which makes 1001 faults, one more
    // than the 1000 allowed.
    for (int i = 0; i <= 1000; ++i) {
        // The comma goes before every entry but the first, so the list stays valid JSON and can
        // only be refused for its length.
        manyFaults += std::string(i == 0 ? "" : ",") + R"({"board": 0, "invert": 1})";
    }
    manyFaults += "]}";
    // Each case aims at a different limit: nesting at the top level and inside a value, a long
    // string that is well formed, one that never ends, too many list entries, and sheer size. The
    // last is nothing but spaces, so it must be turned away for its 2,000,000 bytes and not for
    // its content.
    const LargeScenario cases[] = {
        {"DeepArrays", std::string(70'000, '['), "byte 33: nested deeper than 32 levels"},
        {"DeepValue", R"({"boards": [{"index": 0, "pid": )" + std::string(10'000, '[') + "]}",
         "nested deeper than 32 levels"},
        {"LongStringValue", R"({"boards": [{"index": ")" + longText + R"(", "pid": 1}]})",
         "$.boards[0].index: expected a number or a hexadecimal string like \"0x800C\", got "
         "\"xxxxxxxx"},
        {"LongUnterminatedString", R"({"boards": ")" + longText,
         "syntax error while parsing value"},
        {"TooManyFaults", manyFaults, "$.faults: more than 1000 faults, got an array of 1001"},
        {"TooLarge", std::string(2'000'000, ' '), "larger than 1048576 bytes"},
    };
    for (const LargeScenario& c : cases) {
        SCOPED_TRACE(c.name);
        // Reloaded for each case, so that a document which did change the boards cannot affect the
        // cases after it.
        loadPreset("default");
        char error[4096] = "";
        EXPECT_NE(VeskorBench_LoadJson(c.json.c_str(), error, sizeof error), 0);
        EXPECT_NE(std::string(error).find(c.where), std::string::npos) << error;
        EXPECT_LT(std::string(error).size(), 240u) << error;
        EXPECT_EQ(GetDevices(), 0x3u);
    }
}

// The same checks guard the calls that change one thing at a time. Slot 1 is already taken in the
// default preset, so plugging there is refused. A fault may carry one effect, so the second,
// invert, is the key named in the error; its path is $.invert because the fault is the whole
// document here. Unplugging the empty slot 9 returns 1. After all four refusals the mask must
// still be 0x3.
TEST(ScenarioTest, ControlApiRefusesBadEntries) {
    loadPreset("default");
    char error[256] = "";
    EXPECT_NE(VeskorBench_LoadPreset("uut-8000", error, sizeof error), 0);
    EXPECT_NE(VeskorBench_Plug(R"({"index": 1, "pid": 1})", error, sizeof error), 0);
    EXPECT_NE(std::string(error).find("already"), std::string::npos) << error;
    EXPECT_NE(
        VeskorBench_AddFault(R"({"board": 1, "stuck_high": 1, "invert": 2})", error, sizeof error),
        0);
    EXPECT_NE(std::string(error).find("$.invert"), std::string::npos) << error;
    EXPECT_EQ(VeskorBench_Unplug(9), 1);
    EXPECT_EQ(GetDevices(), 0x3u);
}

// The process id keeps test processes that run at the same time out of each other's files. Within
// one process the same name gives the same path again.
std::string tempPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("veskor_bench_") + std::to_string(getpid()) + "_" + name))
        .string();
}

void writeFile(const std::string& path, const std::string& text) {
    // Written beside and renamed, so the bench never reads half a file.
    const std::string partial = path + ".part";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file, so the text is complete before the rename.
    std::ofstream(partial) << text;
    // Both names are in the same directory, so the rename replaces the old file in one step and a
    // reader sees either the old text or the new.
    std::filesystem::rename(partial, path);
}

// Sends this process's standard error to a file while it lives.
class StderrToFile {
  public:
    // Works on descriptor 2 and not on the stream object, so output that bypasses stdio is
    // captured too. The redirection holds for the whole process, other threads included.
    explicit StderrToFile(std::string path) : path_(std::move(path)) {
        // Text still buffered belongs to the old destination and must leave before descriptor 2
        // changes.
        std::fflush(stderr);
        // The duplicate keeps the original standard error open, so that the destructor can put it
        // back.
        saved_ = dup(2);
        std::FILE* file = std::fopen(path_.c_str(), "w");
        dup2(fileno(file), 2);
        // Descriptor 2 now refers to the open file by itself, so closing the stream that opened it
        // does not end the capture.
        std::fclose(file);
    }
    ~StderrToFile() {
        // What is still buffered was written during the capture, so it has to reach the file
        // before the old descriptor returns.
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::filesystem::remove(path_);
    }
    // Reads the file from its start through a separate stream on each call, so a later call
    // returns the earlier text again along with anything new. It does not disturb the capture and
    // can be polled.
    std::string text() const {
        std::fflush(stderr);
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    std::string path_;
    int saved_ = -1;
};

// The closing brace right after the opening bracket is byte 13 of the text, counted from 1. The
// capture must begin before the load, since the line is printed during that call. Counting
// newlines proves that exactly one line came out.
TEST(ScenarioFileTest, MalformedFileGivesOneLineNamingFileAndPosition) {
    loadPreset("default");
    const std::string path = tempPath("bad.json");
    writeFile(path, "{\"boards\": [}\n");
    const StderrToFile err(tempPath("stderr.txt"));
    char error[512] = "";
    EXPECT_NE(VeskorBench_LoadFile(path.c_str(), error, sizeof error), 0);
    const std::string text = err.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find(path), std::string::npos) << text;
    EXPECT_NE(text.find("byte 13"), std::string::npos) << text;
    EXPECT_EQ(GetDevices(), 0x3u);
    std::filesystem::remove(path);
}

// Sources that are not small regular files: each is turned away at once with one line naming it,
// where reading would block (a FIFO without a writer), never end (a device) or take the memory.
TEST(ScenarioFileTest, OnlySmallRegularFilesAreRead) {
    const std::string fifo = tempPath("fifo.json");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = tempPath("huge.json");
    // The left side of the comma creates the file and the right side yields its path, so the file
    // exists by the time it is resized. Growing it this way gives 2,000,000 bytes, above the limit
    // of 1048576, without writing them.
    std::filesystem::resize_file((std::ofstream(huge), huge), 2'000'000);
    const std::string dir = tempPath("dir.json");
    std::filesystem::create_directory(dir);
    // The last path is never created, so it stands for a name that is neither a preset nor a file.
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir, "not a regular file"},
        {huge, "larger than 1048576 bytes"},
        {tempPath("missing.json"), "neither a preset nor a readable file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        loadPreset("default");
        const StderrToFile err(tempPath("stderr_source.txt"));
        char error[512] = "";
        EXPECT_NE(VeskorBench_LoadFile(c.path.c_str(), error, sizeof error), 0);
        EXPECT_NE(std::string(error).find(c.why), std::string::npos) << error;
        const std::string text = err.text();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        // The printed line must hold the path, a colon and the reason together, while the caller's
        // buffer is only checked for the reason.
        EXPECT_NE(text.find(c.path + ": " + c.why), std::string::npos) << text;
        EXPECT_EQ(GetDevices(), 0x3u);
    }
    std::filesystem::remove(fifo);
    std::filesystem::remove(huge);
    std::filesystem::remove(dir);
}

// Follows one file through four versions: a valid one, a valid change, a broken edit and another
// valid change. Waits are needed because a rewritten file is picked up some time after the rename,
// not at it.
TEST(ScenarioFileTest, ChangedFileIsAppliedLiveAndBadEditsAreSkipped) {
    const std::string path = tempPath("live.json");
    writeFile(path, R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                                   {"index": 1, "pid": "0x800F"}]})");
    char error[512] = "";
    ASSERT_EQ(VeskorBench_LoadFile(path.c_str(), error, sizeof error), 0) << error;
    ASSERT_EQ(GetDevices(), 0x3u);
    // This state is set through a call and is not in the file, so finding it after the reload
    // shows that board 0 was kept and not plugged afresh.
    ASSERT_EQ(configure(kRef, 0x1, 0x24, 0), 0u);

    // Board 1 leaves, board 4 arrives and takes the cable's free end; board 0 keeps its state.
    writeFile(path, R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                                   {"index": 4, "pid": "0x800E"}],
                        "faults": [{"board": 4, "stuck_high": "0x80000000"}]})");
    // 0x11 is bits 0 and 4, the slots of the new file.
    ASSERT_TRUE(waitFor([] { return GetDevices() == 0x11u; }));
    uint32_t seen = 0;
    ASSERT_EQ(DIO_ReadAll(4, &seen), 0u);
    // The low byte is the 0x24 that board 0 was driving before the reload, now seen by board 4
    // over the cable. The other 24 lines read as ones.
    EXPECT_EQ(seen, 0xFFFFFF24u);
    EXPECT_EQ(DIO_ReadAll(kUut, &seen), VESKOR_ERROR_DEVICE_REMOVED);

    {
        // The inner block ends the capture before the last edit, and with it removes the capture
        // file.
        const StderrToFile err(tempPath("stderr_live.txt"));
        writeFile(path, R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}, ]})");
        // The wait ends on the printed message and not on the mask, because the mask is 0x11 both
        // before the broken edit is noticed and after it is skipped.
        ASSERT_TRUE(waitFor([&] {
            GetDevices();
            return err.text().find(path) != std::string::npos;
        }));
        const std::string text = err.text();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_EQ(GetDevices(), 0x11u);
    }

    // A correct edit after a broken one must still be applied, so a refusal does not end the
    // watching.
    writeFile(path, R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}]})");
    ASSERT_TRUE(waitFor([] { return GetDevices() == 0x1u; }));
    std::filesystem::remove(path);
}

// The list of codes is also the length of the test: one call is made for each entry.
struct CallFaultCase {
    const char* name;
    const char* fault;
    std::vector<uint32_t> codes;  // results of DIO_ReadAll calls 1, 2, ... on the board under test
};

class CallFault : public testing::TestWithParam<CallFaultCase> {};

// The calls alternate between the two boards. With one shared count, "nth": 3 would strike the
// second call on the board under test, because the sequence is tested, reference, tested. With a
// count for each board it strikes the third, as the case expects.
TEST_P(CallFault, FiresOnExactlyTheCallsItNames) {
    loadPreset("default");
    addFault(GetParam().fault);
    std::vector<uint32_t> codes;
    for (size_t i = 0; i < GetParam().codes.size(); ++i) {
        uint32_t data = 0;
        codes.push_back(DIO_ReadAll(kUut, &data));
        uint32_t other = 0;
        EXPECT_EQ(DIO_ReadAll(kRef, &other), 0u);  // counts are per board
    }
    EXPECT_EQ(codes, GetParam().codes);
}

// Nth fires once and the calls after it succeed, while From fires on its call and on every later
// one tried. OtherFunction shows that a fault on one function leaves another alone. UnplugAt looks
// like From in its codes, but there the later calls fail because the board is gone.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallFault,
    testing::Values(CallFaultCase{"Nth",
                                  R"({"board": 1, "call": "DIO_ReadAll", "code": 31, "nth": 3})",
                                  {0, 0, 31, 0, 0}},
                    CallFaultCase{"From",
                                  R"({"board": 1, "call": "DIO_ReadAll", "code": 1617, "from": 2})",
                                  {0, 1617, 1617, 1617}},
                    CallFaultCase{"OtherFunction",
                                  R"({"board": 1, "call": "DIO_WriteAll", "code": 31, "nth": 1})",
                                  {0, 0}},
                    CallFaultCase{"UnplugAt",
                                  R"({"board": 1, "unplug_at": "DIO_ReadAll", "nth": 2})",
                                  {0, 1617, 1617}}),
    [](const auto& param) { return std::string(param.param.name); });

// The call that triggers the removal already reports it, and the slot then vanishes from the mask:
// 0x3 becomes 0x1.
TEST(CallFaultTest, UnplugAtTakesTheBoardOutOfItsSlot) {
    loadPreset("default");
    addFault(R"({"board": 1, "unplug_at": "DIO_StreamOpen", "nth": 1})");
    EXPECT_EQ(DIO_StreamOpen(kUut, VESKOR_STREAM_WRITE), VESKOR_ERROR_DEVICE_REMOVED);
    EXPECT_EQ(GetDevices(), 0x1u);
    EXPECT_EQ(QueryDeviceInfo(kUut, nullptr, nullptr, nullptr, nullptr, nullptr),
              VESKOR_ERROR_DEVICE_REMOVED);
}

// The refused call would have driven zeros on the low byte. The other board still reads all ones,
// the level of undriven lines, so nothing was applied.
TEST(CallFaultTest, FaultedCallHasNoOtherEffect) {
    loadPreset("default");
    addFault(R"({"board": 0, "call": "DIO_ConfigureEx", "code": 31, "nth": 1})");
    EXPECT_EQ(configure(kRef, 0x1, 0x00, 0), 31u);
    uint32_t seen = 0;
    ASSERT_EQ(DIO_ReadAll(kUut, &seen), 0u);
    EXPECT_EQ(seen, 0xFFFFFFFFu);
}

TEST(CallFaultTest, PidQueryFails) {
    loadPreset("default");
    addFault(R"({"board": 1, "pid_query_fails": true})");
    uint32_t pid = 0;
    EXPECT_EQ(QueryDeviceInfo(kUut, &pid, nullptr, nullptr, nullptr, nullptr), 31u);
    EXPECT_EQ(QueryDeviceInfo(kRef, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
}

// Loads the whole scenario anew, which starts the random sequence again from the given seed, then
// collects the results of 64 writes. Each is meant to fail with code 31 at a probability of one
// half.
std::vector<uint32_t> probabilityRun(uint64_t seed) {
    loadJson(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}], "seed": )" +
             std::to_string(seed) +
             R"(, "faults": [{"board": 0, "call": "DIO_WriteAll", "code": 31,
                                "probability": 0.5}]})");
    std::vector<uint32_t> codes;
    const uint32_t data = 0;
    for (int i = 0; i < 64; ++i) {
        codes.push_back(DIO_WriteAll(kRef, &data));
    }
    return codes;
}

TEST(CallFaultTest, ProbabilityIsReproducibleFromTheSeed) {
    const std::vector<uint32_t> first = probabilityRun(7);
    EXPECT_EQ(probabilityRun(7), first);
    EXPECT_NE(probabilityRun(8), first);
    // About 32 failures out of 64 are expected, and 11 to 53 are accepted. The wide range only
    // excludes a fault that fires hardly ever or nearly always; the seed is fixed, so the count
    // does not vary between runs.
    const auto failed = std::count(first.begin(), first.end(), 31u);
    EXPECT_GT(failed, 10);
    EXPECT_LT(failed, 54);
}

TEST(TraceTest, RecordsEveryCallInTheDocumentedForm) {
    loadPreset("default");
    VeskorBench_SetTrace(1);
    // Clearing after the preset is loaded makes the trace start with the first call below.
    VeskorBench_ClearTrace();
    const uint8_t reference[] = {0x01, 0xD0, 0x01, 0x61};
    GetDevices();
    GetDeviceByEEPROMData(0, 4, reference);
    QueryDeviceInfo(1, nullptr, nullptr, nullptr, nullptr, nullptr);
    configure(1, 0x7, 0xFFFFFFFF, 0xFF);
    const uint32_t value = 0x01010101;
    DIO_WriteAll(1, &value);
    uint32_t seen = 0;
    DIO_ReadAll(1, &seen);
    DIO_StreamOpen(1, VESKOR_STREAM_READ);
    // 7 is not a known direction, so the trace shows the number where a valid call shows a word
    // such as read. The refused call is recorded too, with its code 87.
    DIO_StreamOpen(0, 7);
    setClocks(0, 41943040.0, 0.0);
    DIO_StreamClose(1);
    uint32_t bytes = 0;
    // The stream is closed by now and the buffer is null. The expected 87 shows that the bad
    // argument is reported ahead of the missing stream.
    DIO_StreamFrame(1, 4096, nullptr, &bytes);
    VESKOR_ClearFIFO(1, 0);
    VESKOR_CloseDevice(1);
    VESKOR_CloseDevice(9);
    // One line for each call in order: the inputs and then the result. Values handed back through
    // pointers, such as the word that was read, do not appear.
    const std::vector<std::string> expected = {
        "GetDevices() = 0x00000003",
        "GetDeviceByEEPROMData(0, 4, 01 D0 01 61) = 0",
        "QueryDeviceInfo(1) = 0",
        "DIO_ConfigureEx(1, 0x7, 0xFFFFFFFF, 0xFF) = 0",
        "DIO_WriteAll(1, 0x01010101) = 0",
        "DIO_ReadAll(1) = 0",
        "DIO_StreamOpen(1, read) = 0",
        "DIO_StreamOpen(0, 0x7) = 87",
        "DIO_StreamSetClocks(0, 41943040.0, 0.0) = 0",
        "DIO_StreamClose(1) = 0",
        "DIO_StreamFrame(1, 4096) = 87",
        "VESKOR_ClearFIFO(1, 0) = 0",
        "VESKOR_CloseDevice(1) = 0",
        "VESKOR_CloseDevice(9) = 1617",
    };
    EXPECT_EQ(traceLines(), expected);
    // Turning the trace off keeps the lines already recorded but adds none, so the extra call must
    // leave the size as it was.
    VeskorBench_SetTrace(0);
    GetDevices();
    EXPECT_EQ(VeskorBench_TraceSize(), expected.size());
}

}  // namespace
}  // namespace bench_test
