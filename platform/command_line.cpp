/*
 * Turns a program's arguments into parsed options, a printed answer or a one-line error. A main
 * takes its list from ArgumentsOf and passes it to HandleCommandLine, which parses through
 * ParseCommandLine and returns an exit status, or -1 to go on. Only then is ReadIntOptions useful,
 * as it reads from the parser that was filled on the way. Nothing here ends the process; the
 * caller acts on the results.
 */
#include "platform/command_line.h"

#include <QCommandLineParser>
#include <iostream>

QString StationVersion() {
    // TARNWICK_VERSION must be a macro that expands to a string literal, as QStringLiteral builds
    // its data at compile time.
    return QStringLiteral(TARNWICK_VERSION);
}

bool ParseCommandLine(QCommandLineParser& parser, const QStringList& arguments, std::string& error,
                      bool takesArguments) {
    parser.addHelpOption();
    parser.addVersionOption();
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        const QString text = parser.errorText();
        // A missing value is recognised by Qt's own English wording; if that differs, the last
        // branch still reports Qt's text as it is.
        static const QString missing = QStringLiteral("Missing value after '");
        if (!unknown.isEmpty()) {
            const QString& name = unknown.front();
            // Qt gives the names without dashes, so they are put back by length: "x" becomes '-x'
            // and "speed" becomes '--speed'. Only the first unknown option is named.
            error = "unknown option '" + std::string(name.size() == 1 ? "-" : "--") +
                    name.toStdString() + "' (see --help)";
        } else if (text.startsWith(missing) && text.endsWith(QStringLiteral("'."))) {
            // From "Missing value after '--port'." the cut at the front leaves "--port'." and
            // dropping the last two characters leaves "--port".
            error = "option " + text.mid(missing.size()).chopped(2).toStdString() +
                    " needs a value (see --help)";
        } else {
            error = text.toStdString() + " (see --help)";
        }
        return false;
    }
    if (!takesArguments && !parser.positionalArguments().isEmpty()) {
        error = "unexpected argument '" + parser.positionalArguments().front().toStdString() +
                "' (see --help)";
        return false;
    }
    return true;
}

int HandleCommandLine(QCommandLineParser& parser, const QStringList& arguments, const char* program,
                      const QString& epilogue, bool takesArguments) {
    std::string error;
    // Usage errors win over --help and --version: with an unknown option beside --help, only the
    // error is printed.
    if (!ParseCommandLine(parser, arguments, error, takesArguments)) {
        std::cerr << program << ": " << error << "\n";
        return ExitUsageError;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::cout << HelpText(parser, program) << epilogue.toStdString();
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::cout << program << " " << StationVersion().toStdString() << "\n";
        return 0;
    }
    return -1;
}

QStringList ArgumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

// Options are handled in list order, so when a later one fails, the variables of those before it
// are already set.
bool ReadIntOptions(const QCommandLineParser& parser, const char* program,
                    std::initializer_list<IntOption> options) {
    for (const IntOption& option : options) {
        const QString name = QString::fromLatin1(option.Name);
        if (!parser.isSet(name)) {
            continue;
        }
        const QString text = parser.value(name);
        bool ok = false;
        const int value = text.toInt(&ok);
        // The text "12x" or a number too large for int clears ok; both limits are themselves
        // allowed.
        if (!ok || value < option.Low || value > option.High) {
            std::cerr << program << ": --" << option.Name << ": '" << text.toStdString()
                      << "' is not a number from " << option.Low << " to " << option.High << "\n";
            return false;
        }
        *option.Value = value;
    }
    return true;
}

std::string HelpText(const QCommandLineParser& parser, const char* program) {
    QString text = parser.helpText();
    text.replace(QStringLiteral("<executable_name>"), QString::fromUtf8(program));
    return text.toStdString();
}
