#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main_form.h"
#include "bench_fixture.h"
#include "engine/sequence_context.h"
#include "engine/stream_buffers.h"

using Lines = std::vector<std::string>;

// Slots of the default pair.
constexpr uint32_t RefSlot = 0;
constexpr uint32_t UutSlot = 1;

// The default pair (reference board 0x800C at 0, board under test 0x800F at 1, cabled) with these
// entries of a scenario's "faults" array.
std::string PairWith(const Lines& faults);

// Holds every read transfer on `board` 100 ms after its words came in. The writer has then pushed
// everything long before frames 1 to 3 are asked for, so a writer that a busy machine stalls
// between two pushes cannot make the bench end a frame early with a short packet: each frame comes
// whole, or in exactly the parts a fault makes. (Frame 0 lies inside the writer's first push.)
std::string SteadyReads(uint32_t board);

// Word i of the pattern that the board under test (1) sends to the reference board (0).
uint16_t SentWord(size_t i);

// What the reader posts for frame f received in one transfer, before its mismatch lines.
Lines WholeFrame(int frame, const std::string& board);

// The lines one frame dump adds to Memo1: the read line, one line per word ("" when it matched,
// else its entry in `failures`), and the empty line after the dump's closing CR LF.
Lines FrameDump(const std::string& readLine, const std::map<size_t, std::string>& failures = {});

// The lines of a result-log section, split by who wrote them: the writer, the reader, and the
// window thread (the 4-second warning).
struct Posted {
    Lines writer;
    Lines reader;
    Lines window;
};
Posted SplitPosted(const Lines& lines);

// Lines [begin, end) of `lines` (end clamped to the size).
Lines Slice(const Lines& lines, size_t begin, size_t end = SIZE_MAX);
// The reader's lines cut at each loop line: one entry per frame.
std::vector<Lines> ByFrame(const Lines& readerLines);
// The calls on one board in the bench's trace, in order.
Lines TraceOfBoard(uint32_t board);

// Compares line lists and reports the first difference instead of both lists.
void ExpectLines(const Lines& actual, const Lines& expected, const std::string& what);

// Changes the speed of the station's clock at the moments a test picks, from a thread of its own,
// so it can act while the window thread is inside a fast test's watchdog loop. The steps run in
// order; each waits (at most a minute) until its `ready` holds, then sets its speed. `ready` runs
// on that thread: it may look at the bench and the station's clock, never at a window control.
struct ClockStep {
    std::function<bool()> ready;
    double speed;
};

class ClockChange {
  public:
    explicit ClockChange(std::vector<ClockStep> steps);
    // Stops waiting and joins the thread.
    ~ClockChange();
    ClockChange(const ClockChange&) = delete;
    ClockChange& operator=(const ClockChange&) = delete;

  private:
    // Set by the test's thread when the test is over; read by the stepping thread.
    std::atomic<bool> over_{false};
    std::thread thread_;
};

// A station on the bench, ready for fast tests: the plan bound to the boards found, the result log
// holding only the fast phase's line, and the buffers of a run.
class FastTest : public StationTest {
  protected:
    static constexpr size_t PhaseRow = 0;
    static constexpr size_t VerdictRow = 1;
    static constexpr size_t DescriptionRow = 2;

    // Starts on `scenario` with the clock slider at `slider`.
    void StartFast(const std::string& scenario, int slider = 1);
    void RunTest(int32_t n);
    // Waits, with a generous bound, for the workers a lock-up left behind to end, then frees them
    // and lets their last lines reach the logs.
    void AwaitAbandoned();
    void TearDown() override;

    // Memo1 from the test's header on (the empty line above it included).
    Lines TestDetail() const;

    SequenceContext run;
    std::shared_ptr<StreamBuffers> buffers = std::make_shared<StreamBuffers>();

  private:
    size_t detailStart_ = 0;
};
