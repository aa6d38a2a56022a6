// A person plugs and unplugs boards by editing the bench's scenario file while the station runs;
// the "Detection" box follows within a few polls, and a run in progress sees the board leave.
#include <QDeadlineTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/main_form.h"
#include "bench/veskor_bench.h"
#include "bench_fixture.h"
#include "engine/run_driver.h"

namespace {

class ScenarioFileTest : public StationTest {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Writes the file as an editor would. The modification time is moved on explicitly: two saves
    // within one tick of the file system's clock must still count as an edit.
    void WriteScenario(const std::string& text) {
        const bool existed = std::filesystem::exists(path);
        const auto before =
            existed ? std::filesystem::last_write_time(path) : std::filesystem::file_time_type{};
        std::ofstream(path, std::ios::trunc) << text;
        if (existed) {
            std::filesystem::last_write_time(path, before + std::chrono::seconds(2));
        }
    }

    // Polls as the timer would until the board-under-test label reads `text`.
    bool PollUntilUutLabel(const QString& text) {
        const QDeadlineTimer deadline(10'000);
        while (!deadline.hasExpired()) {
            Poll();
            if (form->DetTestLabel->text() == text) {
                return true;
            }
            QTest::qWait(20);  // the timer's 100 ms, shortened
        }
        return false;
    }

    QTemporaryDir dir;
    const std::string path = dir.filePath("bench.json").toStdString();
};

TEST_F(ScenarioFileTest, EditingTheFilePlugsAndUnplugsBoards) {
    Start("empty");
    WriteScenario(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                                 {"index": 1, "pid": "0x800F"}]})");
    char error[512] = {};
    ASSERT_EQ(VeskorBench_LoadFile(path.c_str(), error, sizeof error), 0) << error;
    Poll();
    ASSERT_EQ(form->DetTestLabel->text().toStdString(), "FOUND @ 1");

    WriteScenario(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true}]})");
    EXPECT_TRUE(PollUntilUutLabel("(none found)"));
    EXPECT_EQ(form->DetRefLabel->text().toStdString(), "FOUND @ 0");

    WriteScenario(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},
                                 {"index": 5, "pid": "0x800D"}]})");
    EXPECT_TRUE(PollUntilUutLabel("FOUND @ 5"));
}

// The board under test leaves the file while its writer streams the first fast test (its transfer
// is held 60 s past its words, so the edit lands inside the test): the bench applies the edit
// while the window thread sits in the test's watchdog, the transfer returns 1617, and the run
// fails on the spot rather than passing on a board that was pulled out.
TEST_F(ScenarioFileTest, ABoardRemovedDuringAFastTestFailsThatRun) {
    const std::string reference = R"({"index": 0, "pid": "0x800C", "reference": true})";
    WriteScenario(R"({"boards": [)" + reference + R"(, {"index": 1, "pid": "0x800F"}],
                      "faults": [{"board": 1, "delay_ms": 60000}]})");
    Start("empty");
    char error[512] = {};
    ASSERT_EQ(VeskorBench_LoadFile(path.c_str(), error, sizeof error), 0) << error;
    Poll();
    ASSERT_EQ(form->DetTestLabel->text().toStdString(), "FOUND @ 1");
    form->TestsList->setCurrentItem(
        form->TestsList->findItems(QStringLiteral("Test 0"), Qt::MatchExactly).front());
    form->AddButtonClick(form->AddButton);

    bool edited = false;  // written by the editor thread, read after it was joined
    std::thread editor([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (VeskorBench_PendingTransfers(1) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        WriteScenario(R"({"boards": [)" + reference + "]}");
        edited = true;
    });
    TestButtonClick(form->TestNewButton);
    editor.join();
    Pump();
    ASSERT_TRUE(edited) << "the writer's transfer was never seen pending";

    const auto lines = ResultLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Overall: FAIL");
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("Fast DIO: FAIL"));
    EXPECT_TRUE(has("  Error 1617 writing frame to board under test."));
    EXPECT_FALSE(has("PLEASE UNPLUG. The test can't continue.")) << "the run waited for its limit";
}

}  // namespace
