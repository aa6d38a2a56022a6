// The display's own count of the shift equals the record model's over the same runs: a seeded
// shift of passes, failures, engineering runs, failures the station then suspects of its fixture,
// station faults, interruptions and a board unplugged during its run, recorded into a store while
// the display's tally hears the same events.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <string>
#include <vector>

#include "display/shift_summary.h"
#include "results/run_recorder.h"
#include "results/store.h"

namespace {

constexpr auto Generous = std::chrono::seconds(30);

TEST(ShiftCountsTest, TheDisplaysTallyEqualsTheRecordModelOverASeededShift) {
    for (const quint32 seed : {1u, 7u, 42u, 2027u}) {
        SCOPED_TRACE(seed);
        QRandomGenerator random(seed);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("results.sqlite"));
        const QString since = QStringLiteral("2000-01-01T00:00:00.000Z");
        ShiftTally tally;
        {
            RunRecorder recorder({path, QStringLiteral("st-1"), QStringLiteral("0.1.0"),
                                  QStringLiteral("lib"), std::chrono::seconds(10)});
            std::vector<std::string> failures;
            for (int i = 0; i < 40; ++i) {
                RunStart start;
                start.RunId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
                start.Started = RunClock::now();
                start.PlannedTests = {0, 1};
                // A few boards, retested; now and then a run without a serial.
                start.Serial = random.bounded(8) == 0 ? std::string()
                                                      : "SN-" + std::to_string(random.bounded(10));
                start.Engineering = random.bounded(6) == 0;
                RunEnd end;
                switch (random.bounded(8)) {
                    case 0:
                        end.Verdict = RunResult::StationFault;
                        end.StationFault = "REFERENCE board: its product code cannot be read";
                        break;
                    case 1:
                        end.Verdict = RunResult::Interrupted;
                        break;
                    case 2:
                        // The board under test unplugged during the run.
                        end.Verdict = RunResult::Fail;
                        end.ResultLog = {"Overall: FAIL", "Error 1617 in DIO_WriteWord"};
                        break;
                    case 3:
                    case 4:
                        end.Verdict = RunResult::Fail;
                        end.Diagnosis = {{3, -1, "stuck low", "board under test"}};
                        break;
                    default:
                        end.Verdict = RunResult::Pass;
                        break;
                }
                end.Ended = RunClock::now();
                for (RunObserver* listener :
                     {static_cast<RunObserver*>(&recorder), static_cast<RunObserver*>(&tally)}) {
                    listener->RunStarted(start);
                    listener->RunEnded(end);
                }
                if (end.Verdict == RunResult::Fail) {
                    failures.push_back(start.RunId);
                }
                // Now and then the last failures turn out to be the fixture's.
                if (failures.size() >= 2 && random.bounded(5) == 0) {
                    recorder.MarkFixtureSuspect(failures);
                    tally.MarkFixtureSuspect(failures);
                    failures.clear();
                }
            }
            ASSERT_TRUE(recorder.Flush(Generous));
        }
        QString error;
        QSqlDatabase db = OpenStore(QStringLiteral("shift-counts"), path, 1000, error);
        ASSERT_TRUE(db.isOpen()) << error.toStdString();
        ShiftSummary stored;
        ASSERT_TRUE(ShiftFromStore(db, QStringLiteral("st-1"), since, stored, error))
            << error.toStdString();
        const ShiftSummary& counted = tally.Summary();
        EXPECT_EQ(counted.Tested, stored.Tested);
        EXPECT_EQ(counted.Passed, stored.Passed);
        EXPECT_EQ(counted.Failed, stored.Failed);
        EXPECT_EQ(counted.Boards, stored.Boards);
        EXPECT_EQ(counted.FirstPassed, stored.FirstPassed);
        EXPECT_EQ(FirstPassYieldText(counted), FirstPassYieldText(stored));
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("shift-counts"));
    }
}

}  // namespace
