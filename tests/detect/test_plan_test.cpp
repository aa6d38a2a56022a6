// The plan listing that the detection poll writes, and how it follows the clock slider.
#include <QLabel>
#include <QSlider>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "bench_fixture.h"
#include "detect/test_plan.h"
#include "device/station_types.h"

namespace {

using Lines = std::vector<std::string>;

// The clock phrase follows the board that supplies the clock: the reading board in tests 0 and 2,
// the writing board in tests 1 and 3. With mhz 5 it reads " (5MHz clock source)".
Lines planLines(int mhz) {
    const std::string clock = " (" + std::to_string(mhz) + "MHz clock source)";
    return {
        "Test 0 => Test board writing to reference board" + clock + ".",
        "Test 1 => Test board" + clock + " writing to reference board.",
        "Test 2 => Reference board writing to test board" + clock + ".",
        "Test 3 => Reference board" + clock + " writing to test board.",
    };
}

using TestPlanTest = StationTest;

TEST_F(TestPlanTest, ListedOnceEvenWithoutBoardsAndAgainAfterEachSliderMove) {
    Start("empty");
    EXPECT_EQ(ResultLines(), planLines(1));
    Poll();
    EXPECT_EQ(ResultLines(), planLines(1)) << "a listed plan is not listed again";
    // The listing needs no boards: its lines come out complete while the plan's board indices stay
    // NoBoard.
    EXPECT_EQ(TestPlan[0].ReaderIndex, NoBoard);
    EXPECT_EQ(TestPlan[3].WriterIndex, NoBoard);

    form->TrackBar1->setValue(5);
    EXPECT_EQ(form->Label4->text().toStdString(), "5 MHz");
    // The slider move empties the log at once; the new listing waits for the next poll.
    EXPECT_TRUE(ResultLines().empty());
    Poll();
    EXPECT_EQ(ResultLines(), planLines(5));

    form->TrackBar1->setValue(40);
    EXPECT_EQ(form->Label4->text().toStdString(), "40 MHz");
    // Checked before the next Poll(), so the slider move itself must have set the clocks. Only the
    // two clock fields of each row are compared.
    const StreamTest clocks[] = {{0, 40, 0, 0}, {0, 0, 0, 40}, {0, 40, 0, 0}, {0, 0, 0, 40}};
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(TestPlan[n].ReaderClockMHz, clocks[n].ReaderClockMHz) << "test " << n;
        EXPECT_EQ(TestPlan[n].WriterClockMHz, clocks[n].WriterClockMHz) << "test " << n;
    }
    Poll();
    EXPECT_EQ(ResultLines(), planLines(40));
}

TEST_F(TestPlanTest, ListingBindsTheFoundBoards) {
    Start(
        R"({"boards": [{"index": 1, "pid": "0x800E"}, {"index": 3, "pid": "0x800C", "reference": true}]})");

    // A board under test that can only send still gets all four tests listed.
    EXPECT_EQ(ResultLines(), planLines(1));
    // The reference board at 3 reads in tests 0 and 1 and writes in tests 2 and 3; the board at 1
    // takes the other side.
    for (int n = 0; n < 4; ++n) {
        const bool referenceWrites = n >= 2;
        EXPECT_EQ(TestPlan[n].ReaderIndex, referenceWrites ? 1u : 3u) << "test " << n;
        EXPECT_EQ(TestPlan[n].WriterIndex, referenceWrites ? 3u : 1u) << "test " << n;
    }
}

}  // namespace
