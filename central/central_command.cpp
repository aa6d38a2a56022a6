#include "central/central_command.h"

#include <QCommandLineParser>
#include <QSettings>
#include <QSqlDatabase>
#include <QTextStream>
#include <QUuid>

#include "central/central_queries.h"
#include "central/central_settings.h"
#include "results/schema.h"
#include "results/time_arg.h"

namespace {

const char kUsage[] =
    "usage: central migrate\n"
    "       central list [--station S] [--serial N] [--verdict V] [--since T] [--until T] "
    "[--limit N]\n"
    "       central yield [--station S] [--since T] [--until T]\n"
    "       central pareto [--station S] [--since T] [--until T]\n"
    "T: an ISO 8601 date or time (2026-12-16, 2026-12-16T06:00, 2026-12-16T06:00+02:00), UTC "
    "without an offset\n";

// A usage error: one line, and the status every program gives it.
constexpr int UsageError = 64;

QString percent(double fraction) {
    return QString::number(fraction * 100.0, 'f', 1) + QLatin1Char('%');
}

void printYield(QTextStream& out, const QString& name, const CentralQueries::Yield& y) {
    out << qSetFieldWidth(16) << Qt::left << name << qSetFieldWidth(8) << Qt::right << y.tested
        << y.passed << y.failed << y.units << qSetFieldWidth(12) << percent(y.FirstPassYield())
        << percent(y.FinalYield()) << qSetFieldWidth(0) << Qt::left << '\n';
}

// Parses the options of `command` (args[0]); false with `error` on anything else.
bool parseFilter(const QStringList& args, const QStringList& allowed, CentralQueries::Filter& f,
                 QString& error) {
    QCommandLineParser parser;
    const QString names[] = {QStringLiteral("station"), QStringLiteral("serial"),
                             QStringLiteral("verdict"), QStringLiteral("since"),
                             QStringLiteral("until"),   QStringLiteral("limit")};
    for (const QString& name : names) {
        if (allowed.contains(QStringLiteral("--") + name)) {
            parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("VALUE")));
        }
    }
    // The command's own name stands where a program's name would.
    if (!parser.parse(args)) {
        error = parser.errorText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument ") + parser.positionalArguments().front();
        return false;
    }
    f.station = parser.value(QStringLiteral("station"));
    f.serial = parser.value(QStringLiteral("serial"));
    if (parser.isSet(QStringLiteral("verdict"))) {
        const auto verdict = ParseVerdictArg(parser.value(QStringLiteral("verdict")), error);
        if (!verdict) {
            error = QStringLiteral("--verdict: ") + error;
            return false;
        }
        f.verdict = *verdict;
    }
    for (const auto& [name, target] : {std::pair{QStringLiteral("since"), &f.since},
                                       std::pair{QStringLiteral("until"), &f.until}}) {
        if (parser.isSet(name)) {
            const auto moment = ParseTimeArg(parser.value(name), error);
            if (!moment) {
                error = QStringLiteral("--%1: %2").arg(name, error);
                return false;
            }
            *target = *moment;
        }
    }
    if (parser.isSet(QStringLiteral("limit"))) {
        bool ok = false;
        f.limit = parser.value(QStringLiteral("limit")).toInt(&ok);
        if (!ok || f.limit <= 0) {
            error = QStringLiteral("--limit needs a positive number");
            return false;
        }
    }
    return true;
}

int runCommand(const QStringList& args, QSqlDatabase& db, QTextStream& out, QTextStream& err) {
    const QString& command = args[0];
    QString error;
    if (command == QStringLiteral("migrate")) {
        const int before = StoredSchemaVersion(db);
        if (!MigrateSchema(db, error)) {
            err << "central migrate: " << error << '\n';
            return 1;
        }
        out << "central store at schema version " << StoredSchemaVersion(db)
            << (before == LatestSchemaVersion() ? " (already)" : "") << '\n';
        return 0;
    }
    if (StoredSchemaVersion(db) < 1) {
        err << "the central store has no schema yet: run \"central migrate\" first\n";
        return 1;
    }
    CentralQueries queries(db);
    CentralQueries::Filter filter;
    const QStringList common = {QStringLiteral("--station"), QStringLiteral("--since"),
                                QStringLiteral("--until")};
    if (command == QStringLiteral("list")) {
        if (!parseFilter(
                args,
                common + QStringList{QStringLiteral("--serial"), QStringLiteral("--verdict"),
                                     QStringLiteral("--limit")},
                filter, error)) {
            err << error << " (see --help)\n";
            return UsageError;
        }
        QVector<CentralQueries::RunRow> rows;
        if (!queries.List(filter, rows, error)) {
            err << "central list: " << error << '\n';
            return 1;
        }
        for (const auto& row : rows) {
            out << row.startedAt << "  " << row.station << "  "
                << (row.serial.isEmpty() ? QStringLiteral("-") : row.serial) << "  " << row.verdict
                << "  " << row.runId << '\n';
        }
        return 0;
    }
    if (command == QStringLiteral("yield")) {
        if (!parseFilter(args, common, filter, error)) {
            err << error << " (see --help)\n";
            return UsageError;
        }
        CentralQueries::Yield line;
        QVector<CentralQueries::Yield> stations;
        if (!queries.LineYield(filter, line, stations, error)) {
            err << "central yield: " << error << '\n';
            return 1;
        }
        out << qSetFieldWidth(16) << Qt::left << "station" << qSetFieldWidth(8) << Qt::right
            << "tested"
            << "passed"
            << "failed"
            << "units" << qSetFieldWidth(12) << "first-pass"
            << "final" << qSetFieldWidth(0) << Qt::left << '\n';
        for (const auto& y : stations) {
            printYield(out, y.station, y);
        }
        if (filter.station.isEmpty()) {
            printYield(out, QStringLiteral("line"), line);
        }
        return 0;
    }
    if (command == QStringLiteral("pareto")) {
        if (!parseFilter(args, common, filter, error)) {
            err << error << " (see --help)\n";
            return UsageError;
        }
        QVector<CentralQueries::Count> phases;
        QVector<CentralQueries::Count> lines;
        if (!queries.Pareto(filter, phases, lines, error)) {
            err << "central pareto: " << error << '\n';
            return 1;
        }
        out << "failing phases\n";
        for (const auto& c : phases) {
            out << qSetFieldWidth(8) << Qt::right << c.count << qSetFieldWidth(0) << Qt::left
                << "  " << c.what << '\n';
        }
        out << "suspect lines\n";
        for (const auto& c : lines) {
            out << qSetFieldWidth(8) << Qt::right << c.count << qSetFieldWidth(0) << Qt::left
                << "  " << c.what << '\n';
        }
        return 0;
    }
    err << "unknown central command " << command << " (see --help)\n";
    return UsageError;
}

}  // namespace

int CentralCommand(const QStringList& args, QSettings& settings, QTextStream& out,
                   QTextStream& err) {
    static const QStringList known = {QStringLiteral("migrate"), QStringLiteral("list"),
                                      QStringLiteral("yield"), QStringLiteral("pareto")};
    if (!args.isEmpty() && (args[0] == QStringLiteral("--help") || args[0] == QStringLiteral("-h"))) {
        out << kUsage;
        out.flush();
        return 0;
    }
    if (args.isEmpty() || !known.contains(args[0])) {
        err << (args.isEmpty() ? QStringLiteral("no central command")
                               : QStringLiteral("unknown central command ") + args[0])
            << " (see --help)\n";
        return UsageError;
    }
    // The arguments are checked before any server is asked.
    {
        CentralQueries::Filter checked;
        QString error;
        const QStringList allowed =
            args[0] == QStringLiteral("migrate") ? QStringList()
            : args[0] == QStringLiteral("list")
                ? QStringList{QStringLiteral("--station"), QStringLiteral("--since"),
                              QStringLiteral("--until"), QStringLiteral("--serial"),
                              QStringLiteral("--verdict"), QStringLiteral("--limit")}
                : QStringList{QStringLiteral("--station"), QStringLiteral("--since"),
                              QStringLiteral("--until")};
        if (!parseFilter(args, allowed, checked, error)) {
            err << error << " (see --help)\n";
            return UsageError;
        }
    }
    QString warning;
    const CentralSettings central = ReadCentralSettings(settings, warning);
    if (!warning.isEmpty()) {
        err << warning << '\n';
    }
    if (!central.Configured()) {
        err << "no central server configured: set central/host (and central/port, "
               "central/database, central/user, central/sslmode) in "
            << settings.fileName() << '\n';
        return 2;
    }
    const QString name = QStringLiteral("tarnwick-central-command-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces);
    int status = 1;
    {
        QString error;
        if (OpenCentralDatabase(central, name, error)) {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            status = runCommand(args, db, out, err);
            db.close();
        } else {
            err << error << '\n';
        }
    }
    QSqlDatabase::removeDatabase(name);
    out.flush();
    err.flush();
    return status;
}
