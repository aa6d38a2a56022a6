#pragma once

#include <cstdint>

// The high-resolution counter that times the station's watchdogs.
//
// It counts nanoseconds of a monotonic clock, multiplied by a speed factor that tests and tools
// may raise so that the station's clock runs N times faster than the wall clock: with factor
// 1000, a 32-second watchdog gives up after 32 ms. Sleep is never scaled: it paces work against
// the boards, which run in real time. Any thread may read the counter.

// Counts per second of QueryPerformanceCounter.
int64_t QueryPerformanceFrequency();
// The frequency as the window read it at its creation; the watchdogs time themselves with it.
extern int64_t PerfFrequency;
int64_t QueryPerformanceCounter();

// Sets how many times faster than the wall clock the counter runs (at least 1e-3). The counter
// stays monotonic across a change.
void SetClockSpeed(double factor);
double ClockSpeed();

// Blocks the calling thread for about `milliseconds` of real time.
void Sleep(uint32_t milliseconds);
