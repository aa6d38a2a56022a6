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
            const QList<QListWidgetItem*> found =
                form_.TestsList->findItems(QStringLiteral("Test %1").arg(n), Qt::MatchExactly);
            if (found.isEmpty()) {
                continue;
            }
            form_.RunList->addItem(found.front()->text());
            delete form_.TestsList->takeItem(form_.TestsList->row(found.front()));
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
    for (int k = 0; k < form_.RunList->count(); ++k) {
        const QString text = form_.RunList->item(k)->text();
        numbers << text.mid(5);
    }
    settings_.setValue(OrderKey, numbers.join(','));
    settings_.setValue(ClockKey, start.ClockStep);
    settings_.sync();
}
