#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QApplication;
class TMainForm;
class TMemo;

// What the station's benchmarks share: the Qt application the headless runner needs, the
// machine's load, the process's CPU time and resident memory, and the window the runner drives.

// Sets up the offscreen platform as tarnwick-run does and returns the application.
QApplication& BenchApplication(int& argc, char** argv);

// The first three fields of /proc/loadavg.
std::string LoadAverage();
// Seconds of CPU time used by every thread of the process.
double ProcessCpuSeconds();
// Seconds of a monotonic clock.
double WallSeconds();
// Bytes of resident memory of the process.
int64_t ResidentBytes();

// The window the headless runner created, and its two logs.
TMainForm* StationWindow();
TMemo* ResultLog();
TMemo* DetailLog();

// The integer after `name` on the command line, or `fallback` when it is not there.
int IntOption(int argc, char** argv, const std::string& name, int fallback);

double Mean(const std::vector<double>& values);
double Median(std::vector<double> values);
