#pragma once

#include <QStringList>
#include <initializer_list>
#include <string>

class QCommandLineParser;

// Every program of the station parses its options the same way: a QCommandLineParser with the
// program's own options, --help and --version, and usage errors as one line.

// The station's version, as --version prints it.
QString StationVersion();

// Adds --help and --version to `parser` and parses `arguments` (the program's name first). False
// with `error` set to one line ("unknown option '--x' (see --help)") on a usage error: an unknown
// option, a missing value, or an argument that is not an option where the program takes none.
bool ParseCommandLine(QCommandLineParser& parser, const QStringList& arguments, std::string& error,
                      bool takesArguments = false);

// For a program's main: parses as above, then prints the help or the version and gives 0, or
// prints "PROGRAM: ERROR" on standard error and gives 64; -1 when the program goes on.
// `epilogue` follows the options in the help (exit codes and the like).
int HandleCommandLine(QCommandLineParser& parser, const QStringList& arguments, const char* program,
                      const QString& epilogue = {}, bool takesArguments = false);

// A program's arguments, its name first.
QStringList ArgumentsOf(int argc, char** argv);

// A whole-number option: its long name, the variable it sets (left as it is when the option is not
// given) and the values it takes.
struct IntOption {
    const char* Name;
    int* Value;
    int Low;
    int High;
};
// Reads each option into its variable. On a value that is not a whole number from Low to High
// prints "PROGRAM: --NAME: 'VALUE' is not a number from LOW to HIGH" and returns false.
bool ReadIntOptions(const QCommandLineParser& parser, const char* program,
                    std::initializer_list<IntOption> options);

// The help of `parser` for PROGRAM: read before any application object exists, so Qt does not
// know the program's name.
std::string HelpText(const QCommandLineParser& parser, const char* program);

// The exit status of a usage error.
constexpr int ExitUsageError = 64;
// The exit status of a program that needs a service the machine does not offer (a display).
constexpr int ExitUnavailable = 69;
