#pragma once

#include <cstdint>

#include "engine/sequence_context.h"

// The first two phases of a test sequence, on its SequenceContext. Window thread only: they log
// through LogLine and call the device wrappers.

// The basic configuration check: both boards accept a configuration and open and close a
// stream. Returns false when it failed; it has then logged "This isn't going to work.", marked
// its line and failed the sequence.
bool RunBasicConfigCheck(SequenceContext& run);
void BasicConfigFailed(SequenceContext& run);

// The slow DIO phase: its heading and the two 320-step sweeps. Returns false when a board was
// unplugged (the DISCONNECTION block is logged) or a stop was requested (seen after the word call
// that was going): the sequence must end at once.
bool RunSlowDio(SequenceContext& run);

// The test word of sweep step 0..319.
uint32_t SlowPattern(int step);
// Compares one step's received and driven words and adds to the sweep's accumulators.
void NoteMismatch(SequenceContext& run, uint32_t receivedWord, uint32_t drivenWord);
// Compares one step's driven word with the word written: bits both boards saw alike, but not as
// written, are a fault the received/driven comparison cannot see. Only for a step whose calls all
// succeeded in a sweep whose configuration did.
void NoteBothWrong(SequenceContext& run, uint32_t written, uint32_t receivedWord,
                   uint32_t drivenWord);
// Logs the sweep's stuck-bit summary and clears StuckHigh, StuckLow and BothWrong.
void ReportStuckBits(SequenceContext& run);
