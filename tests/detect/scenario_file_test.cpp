// A person plugs and unplugs boards by editing the bench's scenario file while the station runs;
// the "Detection" box follows within a few polls.
#include <QDeadlineTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/main_form.h"
#include "bench/veskor_bench.h"
#include "bench_fixture.h"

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

}  // namespace
