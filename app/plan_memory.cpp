#include "app/plan_memory.h"

#include <QListWidget>
#include <QSlider>
#include <QStringList>
#include <algorithm>

#include "app/main_form.h"
#include "family/product_family.h"
#include "platform/station_settings.h"

PlanMemory::PlanMemory(TMainForm& form, StationSettings& settings)
    : form_(form), settings_(settings) {}

void PlanMemory::Restore() {
    const QVariant kept = settings_.ExecuteOrder();
    if (kept.isValid()) {
        // Kept as "3,1": each named test that is still under "available tests" moves across, so a
        // damaged or hand-edited value can neither copy nor invent a test.
        // A hand-written "0,1" without quotes reads back as a list.
        const QString order = kept.typeId() == QMetaType::QStringList
                                  ? kept.toStringList().join(',')
                                  : kept.toString();
        const QStringList numbers = order.split(',', Qt::SkipEmptyParts);
        for (const QString& number : numbers) {
            bool ok = false;
            const int n = number.trimmed().toInt(&ok);
            if (!ok || FindFastTest(n) == nullptr) {
                continue;
            }
            QListWidgetItem* test = form_.AvailableTest(n);
            if (test == nullptr) {
                continue;
            }
            form_.RunList->addItem(form_.TestsList->takeItem(form_.TestsList->row(test)));
        }
    }
    const QVariant clock = settings_.ClockStep();
    if (clock.isValid()) {
        bool ok = false;
        const int step = clock.toInt(&ok);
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
    settings_.SetExecuteOrder(numbers.join(','));
    settings_.SetClockStep(start.ClockStep);
    settings_.Sync();
}
