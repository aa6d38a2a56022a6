#pragma once

#include <QApplication>
#include <QCommandLineParser>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/command_line.h"

class TMainForm;
class TMemo;

// What the station's benchmarks share: the Qt application the headless runner needs, the
// machine's load, the process's CPU time and resident memory, and the window the runner drives.

// Sets up the offscreen platform as tarnwick-run does and returns the application. main keeps it
// and so ends it before the program's statics (Qt SQL's among them) are destroyed.
[[nodiscard]] std::unique_ptr<QApplication> BenchApplication(int& argc, char** argv);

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

// Parses a benchmark's command line (whole-number options, with --help and --version) before its
// application exists. Returns -1 to go on, or the exit status: 0 after the help or the version,
// 64 after a usage error.
int ParseBenchOptions(int argc, char** argv, const char* program, const char* description,
                      std::initializer_list<IntOption> options, QCommandLineParser& parser);

double Mean(const std::vector<double>& values);
double Median(std::vector<double> values);
