#include "engine/slow_dio.h"

bool RunBasicConfigCheck(SequenceContext& /*run*/) { return true; }
void BasicConfigFailed(SequenceContext& /*run*/) {}
bool RunSlowDio(SequenceContext& /*run*/) { return true; }
uint32_t SlowPattern(int /*step*/) { return 0; }
void NoteMismatch(SequenceContext& /*run*/, uint32_t /*receivedWord*/, uint32_t /*drivenWord*/) {}
void ReportStuckBits(SequenceContext& /*run*/) {}
