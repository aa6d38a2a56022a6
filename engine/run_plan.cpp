/*
 * Turns the window's controls into a run's plan by value, so later control changes don't reach it.
 */
#include "engine/run_plan.h"

#include <QAbstractSlider>
#include <QListWidget>
#include <QSpinBox>
#include <QString>

#include "engine/run_controls.h"
#include "family/product_family.h"

int TestNumberOfEntry(const QString& entry) {
    if (entry.size() < 6) {
        return -1;
    }
    // digitValue gives -1 for a non-digit, which comes out as -1 either way; "Test 12" reads as 1.
    const int digit = entry.at(5).digitValue();
    return FindFastTest(digit) != nullptr ? digit : -1;
}

RunPlan PlanOnControls(const RunControls& controls, bool singleTest) {
    RunPlan plan;
    plan.SingleTest = singleTest;
    plan.ClockStep = controls.TrackBar1->value();
    if (singleTest) {
        // Exactly one entry, since the run driver takes Tests.front() unchecked.
        plan.Tests = {controls.TestNumber->value()};
        return plan;
    }
    for (int k = 0; k < controls.RunList->count(); ++k) {
        const int n = TestNumberOfEntry(controls.RunList->item(k)->text());
        // Unrecognised entries are dropped, repeats kept; an empty list leaves Tests empty.
        if (n >= 0) {
            plan.Tests.push_back(n);
        }
    }
    return plan;
}
