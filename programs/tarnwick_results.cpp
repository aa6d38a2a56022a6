// tarnwick-results: the recorded runs from the command line.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDatabase>
#include <QTextStream>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "central/central_command.h"
#include "platform/file_limits.h"
#include "results/audit_chain.h"
#include "results/results_export.h"
#include "results/results_query.h"
#include "results/run_text.h"
#include "results/store.h"
#include "results/time_arg.h"
#include "results/verify_command.h"

namespace {

// Printed as it stands by --help. The option objects in main carry empty descriptions, so a new
// option or command has to be described here by hand.
const char* const Usage =
    R"(Usage: tarnwick-results [--settings FILE] [--results PATH] COMMAND [options]
Looks at the runs the station recorded (default store: the setting results/path, else
~/.local/share/tarnwick/results.sqlite).

  --settings FILE       read the settings ([results] path, the [central] group) from FILE (INI)
                        instead of ~/.config/Tarnwick/tarnwick.conf

Commands:
  list                  the runs, newest first: start time, verdict, serial, station, run id
  show RUN              one run (its id or the start of it): identity, operator, attempt,
                        profile, marks and how it counts, phases with evidence, diagnosis,
                        result log and detail log
  yield                 runs, passed, failed, first-pass yield (units that passed on their first
                        run / units tested) and final yield (units whose last run passed)
  pareto                failing phases and suspect lines, counted, most first
  export --format F     the runs as json, csv or junit (JUnit XML, a test case per phase)
                        on standard output, or into --output FILE
  verify                walks the chain of hashes over every run and audit record and names,
                        one line each, every record edited, deleted or inserted since it was
                        written (exit status 3 when any)

Filters (list, yield, pareto, export):
  --serial S  --verdict V (PASS, FAIL, REFUSED, ABORTED, INTERRUPTED, STATION_FAULT, RUNNING)
  --since TIME  --until TIME (runs started at or after --since and before --until; ISO 8601:
  2026-12-16, 2026-12-16T06:00, 2026-12-16T06:00+02:00, 2026-12-16T04:00Z, a space for the T
  allowed; without an offset the time is UTC)  --station NAME  --limit N (list and export)

The line's central store (PostgreSQL, the [central] group of ~/.config/Tarnwick/tarnwick.conf or
of --settings FILE; the password only from ~/.pgpass, PGPASSFILE or PGPASSWORD):
  central migrate       create or upgrade the central store's schema
  central retention     drop the whole months of runs older than [central] keepMonths
  --central list|yield|pareto [--station NAME] ...
                        the same questions asked of the whole line; yield per station
  --central verify      the chain as the stations sent it, checked on the line's store

  --help, --version

Exit status: 0 done, 1 the store cannot be read or the run is not there, 3 verify found records
edited, deleted or inserted, 64 a usage error (central commands: 0 done, 1 a server error, 2 no
server configured or no retention set, 3 verify found records edited, deleted or inserted, 64 a
usage error).
)";

// Writes UTF-8 whatever the locale, the same encoding that export uses for a file. The length is
// passed along, so a zero byte inside a recorded log does not cut the output short.
void out(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

// Returns the usage status so that a caller can report and leave in one statement. Failures of the
// store or of a file do not come through here; they return 1.
int usageError(const QString& message) {
    std::cerr << "tarnwick-results: " << message.toStdString() << " (see --help)\n";
    return 64;
}

// Takes --settings FILE (or --settings=FILE) out of `args`, wherever it stands: the central
// commands after "--central" take only their own options. False, with `error` set, when it has no
// file or the file is not there: a mistyped name must not quietly read the station's own settings.
bool takeSettingsFile(QStringList& args, QString& path, QString& error) {
    // The remaining arguments are gathered here and replace args only on success, so a failed call
    // leaves the caller's list as it was.
    QStringList rest;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QStringLiteral("--settings")) {
            if (i + 1 >= args.size()) {
                error = QStringLiteral("option --settings needs a file name");
                return false;
            }
            // Stepping i past the file name keeps it out of rest: "list --settings a.ini --limit
            // 5" leaves list, --limit and 5, with a.ini in path.
            path = args[++i];
        } else if (arg.startsWith(QStringLiteral("--settings="))) {
            // The prefix is 11 characters long, so "--settings=a.ini" gives "a.ini" and
            // "--settings=" gives an empty path, which the check below refuses.
            path = arg.mid(static_cast<qsizetype>(std::strlen("--settings=")));
        } else {
            rest << arg;
            continue;
        }
        // Both spellings pass through here. An empty path must not get out of this function,
        // because main reads it as "no --settings given" and would open the user's own settings.
        // When the option is repeated, each file is checked and the last one is used.
        if (path.isEmpty()) {
            error = QStringLiteral("option --settings needs a file name");
            return false;
        }
        if (!QFileInfo(path).isFile()) {
            error = QStringLiteral("no settings file at %1").arg(path);
            return false;
        }
    }
    args = rest;
    return true;
}

// Takes a fraction, not a percentage, and rounds to one decimal: 0.9876 gives "98.8%".
QString percent(double fraction) {
    return QString::number(fraction * 100.0, 'f', 1) + QLatin1Char('%');
}

// Hex with at least four digits, or "-" when no code was recorded. toUpper() also raises the
// prefix, so it is put back: 0x1a2 is first "0x01a2", then "0X01A2", then "0x01A2". No hex digit
// is an X, so the replacement touches the prefix alone.
QString productCode(const std::optional<qlonglong>& code) {
    return code ? QStringLiteral("0x%1")
                      .arg(*code, 4, 16, QLatin1Char('0'))
                      .toUpper()
                      .replace(QStringLiteral("0X"), QStringLiteral("0x"))
                : QStringLiteral("-");
}

// Keeps a missing index apart from index 0: the first prints "-", the second "0".
QString index(const std::optional<qlonglong>& value) {
    return value ? QString::number(*value) : QStringLiteral("-");
}

// Builds the whole report as one string and writes it once at the end. Empty fields get a
// placeholder, so their labels stay in place; the station fault line is the exception and appears
// only when there is one.
void printRun(const RunRecord& run) {
    const RunSummary& s = run.Summary;
    QString text;
    text += QStringLiteral("Run       %1\n").arg(s.RunId);
    // Giving both values to one arg() call fills the markers in a single pass. With chained calls,
    // a "%2" inside the first value would be taken for a marker and replaced by the second.
    text += QStringLiteral("Verdict   %1%2\n")
                .arg(s.Verdict, s.Reason.isEmpty()
                                    ? QString()
                                    : QStringLiteral(" (") + s.Reason + QLatin1Char(')'));
    text += QStringLiteral("Serial    %1\n")
                .arg(s.Serial.isEmpty() ? QStringLiteral("(none)") : s.Serial);
    text += QStringLiteral("Started   %1\nEnded     %2\n")
                .arg(s.StartedAt, s.EndedAt.isEmpty() ? QStringLiteral("-") : s.EndedAt);
    // Attempt 0 stands for a number that is not known, so it is never printed as a figure.
    text += QStringLiteral("Operator  %1, attempt %2\n")
                .arg(s.Operator.isEmpty() ? QStringLiteral("(none)") : s.Operator,
                     s.Attempt == 0 ? QStringLiteral("not known") : QString::number(s.Attempt));
    text += QStringLiteral("Profile   %1\n").arg(ProfileText(s));
    text += QStringLiteral("Counted   %1\n").arg(CountedAsText(s));
    const QString marks = MarksText(s);
    text += QStringLiteral("Marks     %1\n").arg(marks.isEmpty() ? QStringLiteral("none") : marks);
    if (!s.StationFault.isEmpty()) {
        text += QStringLiteral("Station fault  %1\n").arg(s.StationFault);
    }
    text += QStringLiteral("Station   %1, program %2, device library %3\n")
                .arg(s.Station, run.ProgramVersion, run.DeviceLibrary);
    // The first arg() call fills %1 and %2 and leaves %3, which the second call fills with the
    // clock step.
    text += QStringLiteral("Run kind  %1, tests %2, clock step %3\n")
                .arg(s.RunKind, run.PlannedTests.isEmpty() ? QStringLiteral("-") : run.PlannedTests)
                .arg(run.ClockStep);
    text += QStringLiteral(
                "Boards    reference index %1 (%2), board under test index %3 product code %4\n")
                .arg(index(run.RefIndex),
                     run.RefIdentified ? QStringLiteral("identified") : QStringLiteral("not found"),
                     index(run.UutIndex), productCode(run.UutProductCode));
    text += QStringLiteral("\nPhases\n");
    // A negative width pads on the right and a positive one on the left, so a duration of 12.34
    // takes eight places as "    12.3". Widths only pad: a longer name is printed whole and pushes
    // its row along. The evidence is filled in last, so a percent sign in it is not taken for a
    // marker.
    for (const PhaseRecord& phase : run.Phases) {
        text += QStringLiteral("  %1 %2 %3 ms %4\n")
                    .arg(phase.Phase, -20)
                    .arg(phase.Verdict, -8)
                    .arg(phase.DurationMs, 8, 'f', 1)
                    .arg(phase.Evidence);
    }
    if (run.Phases.empty()) {
        text += QStringLiteral("  (none recorded)\n");
    }
    text += QStringLiteral("\nDiagnosis\n");
    for (const SuspectRecord& line : run.Suspects) {
        text += QStringLiteral("  %1\n").arg(SuspectLineText(line));
    }
    if (run.Suspects.empty()) {
        text += QStringLiteral("  (no suspect line)\n");
    }
    // The logs are joined with + instead of arg(), so percent signs in them stay as recorded.
    text += QStringLiteral("\nResult log\n") + run.ResultLog;
    text += QStringLiteral("\nDetail log\n") + run.DetailLog;
    out(text);
}

}  // namespace

// Runs in a fixed order: --settings is taken out, the central commands branch off, the rest is
// parsed and checked, and only then is the store opened. Most usage errors therefore show without
// a store; the check of export's --format comes after it is open. Each command's branch returns
// its own exit status.
int main(int argc, char** argv) {
    TreatFileSizeLimitAsFullDisk();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(ProgramVersion());
    QStringList all = QCoreApplication::arguments();
    QString settingsPath;
    {
        QStringList args = all.mid(1);
        QString error;
        if (!takeSettingsFile(args, settingsPath, error)) {
            return usageError(error);
        }
        // The program name was cut off before the search for --settings and goes back in front
        // here, because QCommandLineParser::parse() skips the first element as the program name.
        all = QStringList{all.front()} + args;
    }
    // Every setting this program reads, the central group's and results/path, comes from here.
    const std::unique_ptr<QSettings> settings =
        settingsPath.isEmpty()
            ? std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                          QStringLiteral("Tarnwick"), QStringLiteral("tarnwick"))
            : std::make_unique<QSettings>(settingsPath, QSettings::IniFormat);
    const QStringList args = all.mid(1);
    // Only the first remaining argument is looked at. "--settings a.ini central migrate" gets here
    // because --settings is already gone, while "list --central" goes on to the parser below,
    // which does not know that option and refuses it.
    if (!args.isEmpty() && (args.front() == QStringLiteral("central") ||
                            args.front() == QStringLiteral("--central"))) {
        // The central store's commands: they never touch the embedded store.
        QTextStream centralOut(stdout);
        QTextStream centralErr(stderr);
        // The word central is dropped and the rest goes on unparsed, so the central commands may
        // have options that the parser below does not know.
        return CentralCommand(args.mid(1), *settings, centralOut, centralErr);
    }
    // This parser keeps the default mode, so options may stand before or after the command: "list
    // --limit 5" and "--limit 5 list" mean the same. It has no --settings because that was taken
    // out above.
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption results(QStringLiteral("results"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption noResults(QStringLiteral("no-results"), QString());
    const QCommandLineOption serial(QStringLiteral("serial"), QString(), QStringLiteral("S"));
    const QCommandLineOption verdict(QStringLiteral("verdict"), QString(), QStringLiteral("V"));
    const QCommandLineOption since(QStringLiteral("since"), QString(), QStringLiteral("TIME"));
    const QCommandLineOption until(QStringLiteral("until"), QString(), QStringLiteral("TIME"));
    const QCommandLineOption station(QStringLiteral("station"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption formatOption(QStringLiteral("format"), QString(), QStringLiteral("F"));
    const QCommandLineOption outputOption(QStringLiteral("output"), QString(),
                                          QStringLiteral("FILE"));
    const QCommandLineOption limitOption(QStringLiteral("limit"), QString(), QStringLiteral("N"));
    parser.addOptions({help, version, results, noResults, serial, verdict, since, until, station,
                       formatOption, outputOption, limitOption});
    if (!parser.parse(all)) {
        return usageError(parser.errorText());
    }
    // Help and version are answered before a command is asked for, so they work alone and without
    // a store.
    if (parser.isSet(help)) {
        std::cout << Usage;
        return 0;
    }
    if (parser.isSet(version)) {
        std::cout << "tarnwick-results " << ProgramVersion().toStdString() << "\n";
        return 0;
    }
    StoreChoice choice;
    choice.Enabled = !parser.isSet(noResults);
    choice.Path = parser.value(results);
    // An empty name that was given outright is refused here. Otherwise it would look like a
    // missing option just below, and the default store would be read in place of the one meant.
    if (parser.isSet(results) && choice.Path.isEmpty()) {
        return usageError(QStringLiteral("option --results needs a file name"));
    }
    if (choice.Path.isEmpty()) {
        choice.Path = DefaultStorePath(*settings);
    }
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        return usageError(QStringLiteral("no command"));
    }
    const QString command = positional.takeFirst();
    // A new command needs an entry here, a branch further down and a line in Usage. The list lets
    // a mistyped command fail before the store is opened.
    static const QStringList commands = {QStringLiteral("list"),   QStringLiteral("show"),
                                         QStringLiteral("yield"),  QStringLiteral("pareto"),
                                         QStringLiteral("export"), QStringLiteral("verify")};
    if (!commands.contains(command)) {
        return usageError(QStringLiteral("unknown command '%1'").arg(command));
    }
    QString runName;
    // Only show takes a second word. For the other commands it stays in the list and is refused
    // below: "list abc" reports unknown argument 'abc'.
    if (command == QStringLiteral("show") && !positional.isEmpty()) {
        runName = positional.takeFirst();
    }
    if (!positional.isEmpty()) {
        return usageError(QStringLiteral("unknown argument '%1'").arg(positional.front()));
    }
    QString error;
    RunFilter filter;
    // value() returns an empty string for an option that was not given, so an unused serial or
    // station filter reaches the query empty. The filter is used by list, yield, pareto and
    // export.
    filter.Serial = parser.value(serial);
    filter.Station = parser.value(station);
    if (parser.isSet(verdict)) {
        const auto named = ParseVerdictArg(parser.value(verdict), error);
        if (!named) {
            return usageError(QStringLiteral("--verdict: ") + error);
        }
        filter.Verdict = *named;
    }
    // Both time options go through the same steps, each paired with the filter field it fills. The
    // option's first name is put into the message, so a bad value reads "--since: ..." or
    // "--until: ...".
    for (const auto& [option, target] :
         {std::pair{&since, &filter.Since}, std::pair{&until, &filter.Until}}) {
        if (parser.isSet(*option)) {
            const auto moment = ParseTimeArg(parser.value(*option), error);
            if (!moment) {
                return usageError(QStringLiteral("--%1: %2").arg(option->names().front(), error));
            }
            *target = *moment;
        }
    }
    const QString format = parser.value(formatOption);
    const QString output = parser.value(outputOption);
    // 0 is the value when no limit is given, so "--limit 0" means the same as leaving it out. Text
    // that is not a whole number, or one too large for an int, clears ok; -1 converts but is
    // refused as negative.
    int limit = 0;
    if (parser.isSet(limitOption)) {
        bool ok = false;
        limit = parser.value(limitOption).toInt(&ok);
        if (!ok || limit < 0) {
            return usageError(QStringLiteral("--limit needs a count"));
        }
    }
    if (!choice.Enabled) {
        return usageError(QStringLiteral("--no-results leaves nothing to look at"));
    }
    // Looked at before opening because SQLite normally creates a database file that is missing. A
    // mistyped path gets a plain message and status 1 instead.
    if (!QFileInfo::exists(choice.Path)) {
        std::cerr << "tarnwick-results: no results store at " << choice.Path.toStdString() << "\n";
        return 1;
    }
    // Failure comes back as an invalid handle with the reason in error, so the handle must be
    // checked before a command uses it.
    QSqlDatabase db = OpenStore(QStringLiteral("tarnwick-results"), choice.Path, 2000, error);
    if (!db.isValid()) {
        std::cerr << "tarnwick-results: " << error.toStdString() << "\n";
        return 1;
    }
    // Works on the database handle itself rather than through ResultsQuery, and its return value
    // is the exit status, which is how status 3 for altered records reaches the shell.
    if (command == QStringLiteral("verify")) {
        QTextStream verifyOut(stdout);
        QTextStream verifyErr(stderr);
        return VerifyCommand(db, verifyOut, verifyErr);
    }
    ResultsQuery query(db);
    if (command == QStringLiteral("list")) {
        std::vector<RunSummary> runs;
        if (!query.List(filter, limit, runs, error)) {
            std::cerr << "tarnwick-results: " << error.toStdString() << "\n";
            return 1;
        }
        QString text;
        for (const RunSummary& run : runs) {
            // The widths are minimums, so long values are not cut but shift the columns after
            // them. An empty serial prints "-" so that its column is never blank. The run id comes
            // last, without padding, ready to be copied into show.
            text += QStringLiteral("%1  %2  %3  %4  %5\n")
                        .arg(run.StartedAt, -24)
                        .arg(run.Verdict, -11)
                        .arg(run.Serial.isEmpty() ? QStringLiteral("-") : run.Serial, -16)
                        .arg(run.Station, -16)
                        .arg(run.RunId);
        }
        out(text);
        return 0;
    }
    if (command == QStringLiteral("show")) {
        // The name is passed on as typed, since the start of a run id is enough. An empty result
        // covers both a failed read and a run that is not there, and error tells them apart.
        const auto run = query.Run(runName, error);
        if (!run) {
            std::cerr << "tarnwick-results: " << error.toStdString() << "\n";
            return 1;
        }
        printRun(*run);
        return 0;
    }
    if (command == QStringLiteral("yield")) {
        YieldFigures y;
        if (!query.Yield(filter, y, error)) {
            std::cerr << "tarnwick-results: " << error.toStdString() << "\n";
            return 1;
        }
        // Each arg() fills the lowest marker left, wherever it occurs, so the one call with Units
        // fills all three %6. Qt reads up to two digits, so %10 is the tenth marker and not %1
        // followed by a 0. With 40 units of which 36 passed their first run, the line reads
        // "first-pass yield 90.0% (36/40)".
        out(QStringLiteral(
                "runs %1\npassed %2\nfailed %3\nrefused %4\naborted %5\nunits tested %6\n"
                "first-pass yield %7 (%8/%6)\nfinal yield %9 (%10/%6)\n")
                .arg(y.Runs)
                .arg(y.Passed)
                .arg(y.Failed)
                .arg(y.Refused)
                .arg(y.Aborted)
                .arg(y.Units)
                .arg(percent(y.FirstPassYield()))
                .arg(y.PassedFirstRun)
                .arg(percent(y.FinalYield()))
                .arg(y.PassedLastRun));
        // Runs that were no test of the board, beside the figures above.
        out(QStringLiteral("interrupted %1\nstation faults %2\nfixture suspect %3\n")
                .arg(y.Interrupted)
                .arg(y.StationFaults)
                .arg(y.FixtureSuspect));
        out(QStringLiteral("engineering %1\n").arg(y.Engineering));
        return 0;
    }
    if (command == QStringLiteral("pareto")) {
        ParetoFigures p;
        if (!query.Pareto(filter, p, error)) {
            std::cerr << "tarnwick-results: " << error.toStdString() << "\n";
            return 1;
        }
        // Both headings are printed even when nothing failed, so the output keeps its two parts.
        // The entries stay in the order the query gave them, with counts right-aligned to six
        // places.
        QString text = QStringLiteral("Failing phases\n");
        for (const ParetoEntry& e : p.Phases) {
            text += QStringLiteral("%1  %2\n").arg(e.Count, 6).arg(e.Name);
        }
        text += QStringLiteral("Failing lines\n");
        for (const ParetoEntry& e : p.Lines) {
            text += QStringLiteral("%1  %2\n").arg(e.Count, 6).arg(e.Name);
        }
        out(text);
        return 0;
    }
    if (command == QStringLiteral("export")) {
        // A missing --format arrives as an empty string and is refused here as well. The other
        // commands accept the option without looking at it.
        if (format != QStringLiteral("json") && format != QStringLiteral("csv") &&
            format != QStringLiteral("junit")) {
            return usageError(QStringLiteral("export needs --format json, csv or junit"));
        }
        std::vector<RunSummary> runs;
        if (!query.List(filter, limit, runs, error)) {
            std::cerr << "tarnwick-results: " << error.toStdString() << "\n";
            return 1;
        }
        std::vector<RunRecord> records;
        // Oldest first, as the runs were made.
        for (size_t k = runs.size(); k-- > 0;) {
            // The list holds summaries only, so each run is read again by its full id to get its
            // phases and logs. One failed read ends the export before a byte is written.
            auto run = query.Run(runs[k].RunId, error);
            if (!run) {
                std::cerr << "tarnwick-results: " << error.toStdString() << "\n";
                return 1;
            }
            // run must stay non-const, or std::move would quietly copy the record with its logs.
            records.push_back(std::move(*run));
        }
        // The last case needs no test of its own because the format was checked above. A new
        // format has to be added in both places.
        const QString text = format == QStringLiteral("json")  ? RunsAsJson(records)
                             : format == QStringLiteral("csv") ? RunsAsCsv(records)
                                                               : RunsAsJunit(records);
        if (output.isEmpty()) {
            out(text);
            return 0;
        }
        // Opened only after all the records were read and turned into text, so a store error
        // leaves an existing file untouched.
        QFile file(output);
        // The steps stop at the first failure. flush() pushes the buffered bytes out while the
        // result can still be checked; on a full disk the error would otherwise come up when the
        // file is closed, where nothing looks at it.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(text.toUtf8()) < 0 || !file.flush()) {
            std::cerr << "tarnwick-results: cannot write " << output.toStdString() << "\n";
            return 1;
        }
        return 0;
    }
    // Reached only by a command that is in the list above but has no branch of its own.
    return usageError(QStringLiteral("unknown command '%1'").arg(command));
}
