#include "engine/run_driver.h"

void TestButtonClick(QObject* /*sender*/) {}
SequenceResult RunTestSequence(bool /*singleTest*/) { return SequenceResult::Failed; }
bool RunInProgress() { return false; }
