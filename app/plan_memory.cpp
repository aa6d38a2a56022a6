#include "app/plan_memory.h"

#include <QListWidget>
#include <QSettings>
#include <QSlider>
#include <QStringList>
#include <algorithm>

#include "app/main_form.h"

namespace {

const char* const OrderKey = "plan/executeOrder";
const char* const ClockKey = "plan/clockStep";

}  // namespace

PlanMemory::PlanMemory(TMainForm& form, QSettings& settings) : form_(form), settings_(settings) {}

void PlanMemory::Restore() {
    if (settings_.contains(OrderKey)) {
        // Kept as "3,1": each named test that is still under "available tests" moves across, so a
        // damaged or hand-edited value can neither copy nor invent a test.
        // A hand-written "0,1" without quotes reads back as a list.
        const QVariant kept = settings_.value(OrderKey);
        const QString order = kept.typeId() == QMetaType::QStringList
                                  ? kept.toStringList().join(',')
                                  : kept.toString();
        const QStringList numbers = order.split(',', Qt::SkipEmptyParts);
        for (const QString& number : numbers) {
            bool ok = false;
            const int n = number.trimmed().toInt(&ok);
            if (!ok || n < 0 || n > 3) {
                continue;
            }
            QListWidgetItem* test = form_.AvailableTest(n);
            if (test == nullptr) {
                continue;
            }
            form_.RunList->addItem(form_.TestsList->takeItem(form_.TestsList->row(test)));
        }
    }
    if (settings_.contains(ClockKey)) {
        bool ok = false;
        const int step = settings_.value(ClockKey).toInt(&ok);
        if (ok) {
            form_.TrackBar1->setValue(
                std::clamp(step, form_.TrackBar1->minimum(), form_.TrackBar1->maximum()));
        }
    }
}

void PlanMemory::RunStarted(const RunStart& start) {
    // The execute order as listed, also for a single-test run: that is the plan on screen.
    QStringList numbers;
    for (int n : form_.ExecuteOrder()) {
        numbers << QString::number(n);
    }
    settings_.setValue(OrderKey, numbers.join(','));
    settings_.setValue(ClockKey, start.ClockStep);
    settings_.sync();
}
