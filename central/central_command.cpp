/*
 * Runs one `central` command against the central PostgreSQL store and turns its outcome into an
 * exit status. CentralCommand checks the command's name, its options and the settings, in that
 * order, before it opens a connection; runCommand then checks the schema and does the work. The
 * query commands parse their options a second time there, now to keep the filter. Results go to
 * `out` and errors to `err`; the status is 1 when an operation fails, 2 when a needed setting is
 * absent or unusable and 64 for a usage error.
 */
#include "central/central_command.h"

#include <QCommandLineParser>
#include <QDate>
#include <QDateTime>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QUuid>
#include <optional>

#include "central/central_roles.h"
#include "central/central_settings.h"
#include "central/month_partitions.h"
#include "results/audit_chain.h"
#include "results/results_query.h"
#include "results/schema.h"
#include "results/time_arg.h"
#include "results/verify_command.h"

namespace {

const char kUsage[] =
    "usage: central migrate\n"
    "       central verify\n"
    "       central retention   drop the whole months of runs older than central/keepMonths\n"
    "       central list [--station S] [--serial N] [--verdict V] [--since T] [--until T] "
    "[--limit N]\n"
    "       central yield [--station S] [--since T] [--until T]\n"
    "       central pareto [--station S] [--since T] [--until T]\n"
    "T: an ISO 8601 date or time (2026-12-16, 2026-12-16T06:00, 2026-12-16T06:00+02:00), UTC "
    "without an offset\n";

// A usage error: one line, and the status every program gives it.
constexpr int UsageError = 64;

// Takes a fraction, not a percentage: 0.9567 becomes "95.7%".
QString percent(double fraction) {
    return QString::number(fraction * 100.0, 'f', 1) + QLatin1Char('%');
}

// A QTextStream keeps its field width until it is changed and pads every item to it, so the width
// goes back to 0 before the line end. The widths (16, four of 8, two of 12) must stay equal to
// those of the heading that the yield command prints.
void printYield(QTextStream& out, const QString& name, const YieldFigures& y) {
    out << qSetFieldWidth(16) << Qt::left << name << qSetFieldWidth(8) << Qt::right << y.Tested()
        << y.Passed << y.Failed << y.Units << qSetFieldWidth(12) << percent(y.FirstPassYield())
        << percent(y.FinalYield()) << qSetFieldWidth(0) << Qt::left << '\n';
}

// Parses the options of `command` (args[0]); false with `error` on anything else.
bool parseFilter(const QStringList& args, const QStringList& allowed, RunFilter& f, int& limit,
                 QString& error) {
    // args goes to the parser whole: it skips the first element as a program's name, which is why
    // the command's name may stay in front. On a false return `f` may already be partly filled, so
    // callers use it only after true.
    QCommandLineParser parser;
    const QString names[] = {QStringLiteral("station"), QStringLiteral("serial"),
                             QStringLiteral("verdict"), QStringLiteral("since"),
                             QStringLiteral("until"),   QStringLiteral("limit")};
    // Every option is known to the parser (asking it of one it does not know prints a warning);
    // those the command does not take are refused as unknown.
    for (const QString& name : names) {
        parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("VALUE")));
    }
    // The command's own name stands where a program's name would.
    if (!parser.parse(args)) {
        error = parser.errorText();
        return false;
    }
    for (const QString& name : names) {
        if (parser.isSet(name) && !allowed.contains(QStringLiteral("--") + name)) {
            error = QStringLiteral("Unknown option '%1'.").arg(name);
            return false;
        }
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument ") + parser.positionalArguments().front();
        return false;
    }
    // An option that was not given has an empty value, so the field stays empty, which the yield
    // command takes as "every station".
    f.Station = parser.value(QStringLiteral("station"));
    f.Serial = parser.value(QStringLiteral("serial"));
    if (parser.isSet(QStringLiteral("verdict"))) {
        const auto verdict = ParseVerdictArg(parser.value(QStringLiteral("verdict")), error);
        if (!verdict) {
            error = QStringLiteral("--verdict: ") + error;
            return false;
        }
        f.Verdict = *verdict;
    }
    // Each pair ties an option's name to the address of the field it fills, so both bounds share
    // one parse and one form of message: a bad --until reads "--until: " and then ParseTimeArg's
    // reason.
    for (const auto& [name, target] : {std::pair{QStringLiteral("since"), &f.Since},
                                       std::pair{QStringLiteral("until"), &f.Until}}) {
        if (parser.isSet(name)) {
            const auto moment = ParseTimeArg(parser.value(name), error);
            if (!moment) {
                error = QStringLiteral("--%1: %2").arg(name, error);
                return false;
            }
            *target = *moment;
        }
    }
    // Without --limit the caller's value stays as it was. "0", "-5", "ten" and a number too large
    // for an int are all refused.
    if (parser.isSet(QStringLiteral("limit"))) {
        bool ok = false;
        limit = parser.value(QStringLiteral("limit")).toInt(&ok);
        if (!ok || limit <= 0) {
            error = QStringLiteral("--limit needs a positive number");
            return false;
        }
    }
    return true;
}

// The months partitioned ahead of the current one by migrate and retention: a forwarder that finds
// its month missing makes it, and a row of a month without a partition still lands in DEFAULT.
constexpr int MonthsAhead = 3;

// Months are reckoned in UTC, whatever the machine's time zone: at 00:30 on 1 January at +02:00
// this still gives 31 December, and so the old month.
QDate utcToday() {
    return QDateTime::currentDateTimeUtc().date();
}

// Writes its own error under the name of the command that called it, so on false the caller has
// only to return status 1. The months in `made` are printed only when the whole call succeeded.
bool addMonths(QSqlDatabase& db, const QString& command, QTextStream& out, QTextStream& err) {
    QStringList made;
    QString error;
    if (!AddMonths(db, utcToday(), MonthsAhead, made, error)) {
        err << "central " << command << ": " << error << '\n';
        return false;
    }
    for (const QString& month : made) {
        out << "made the partitions of month " << month << '\n';
    }
    return true;
}

// Relies on keepMonths being 1 or more, which CentralCommand makes sure of before it connects. The
// coming months are partitioned first, and a failure there ends the command before anything is
// dropped.
int retention(const CentralSettings& central, QSqlDatabase& db, QTextStream& out,
              QTextStream& err) {
    if (!addMonths(db, QStringLiteral("retention"), out, err)) {
        return 1;
    }
    const QString firstKept = FirstKeptMonth(utcToday(), central.keepMonths);
    QStringList dropped;
    QString error;
    if (!DropMonthsBefore(db, firstKept, dropped, error)) {
        err << "central retention: " << error << " (nothing was dropped)\n";
        return 1;
    }
    for (const QString& month : dropped) {
        out << "dropped month " << month << '\n';
    }
    out << "kept the months from " << firstKept << " on (central/keepMonths=" << central.keepMonths
        << "); " << dropped.size() << " month(s) dropped\n";
    return 0;
}

// The migrations' advisory lock (results/schema.cpp) at session level, held while it lives.
class MigrateLock {
  public:
    // pg_advisory_lock blocks until the lock is free, so a second migrate waits here instead of
    // failing. Being held by the session, the lock outlasts the commits of the single steps;
    // held() is false only when the query itself failed.
    explicit MigrateLock(QSqlDatabase& db) : db_(db) {
        QSqlQuery query(db_);
        held_ = query.exec(QStringLiteral("SELECT pg_advisory_lock(1952543342)"));
        if (!held_) {
            error_ = query.lastError().text().simplified();
        }
    }
    // Runs a query of its own, so the connection must still be open when this object goes. The key
    // has to be the one the constructor locked, and a lock that was never obtained is not
    // released.
    ~MigrateLock() {
        if (held_) {
            QSqlQuery query(db_);
            query.exec(QStringLiteral("SELECT pg_advisory_unlock(1952543342)"));
        }
    }
    MigrateLock(const MigrateLock&) = delete;
    MigrateLock& operator=(const MigrateLock&) = delete;

    bool held() const { return held_; }
    QString error() const { return error_; }

  private:
    QSqlDatabase& db_;
    bool held_ = false;
    QString error_;
};

// The station whose runs alone this login sees: a login in the stations' role, which the
// row-level security policies give only the rows of its own station, named as the login. Empty
// for a login the policies do not narrow (a reader, a superuser or one that bypasses them, the
// tables' owner) and when the server cannot tell.
QString stationOfLogin(QSqlDatabase& db, const CentralSettings& settings) {
    // Membership is tested through pg_roles and the role's oid because pg_has_role raises an error
    // for a role name that does not exist, whereas here a role not made yet just matches no row.
    // to_regclass likewise gives null, not an error, when there is no runs table. session_user is
    // the login itself, even after a SET ROLE.
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("SELECT session_user FROM pg_roles r WHERE r.rolname = session_user "
                       "AND NOT r.rolsuper AND NOT r.rolbypassrls "
                       "AND EXISTS (SELECT 1 FROM pg_roles s WHERE s.rolname = ? "
                       "AND pg_has_role(session_user, s.oid, 'MEMBER')) "
                       "AND NOT EXISTS (SELECT 1 FROM pg_roles g WHERE g.rolname = ? "
                       "AND pg_has_role(session_user, g.oid, 'MEMBER')) "
                       "AND NOT EXISTS (SELECT 1 FROM pg_class c WHERE c.oid = to_regclass('runs') "
                       "AND c.relowner = r.oid)"));
    // Bound by position: the first placeholder is the role the login must belong to, the second
    // the one it must not. Swapped, readers would be taken for stations.
    query.addBindValue(settings.stationRole);
    query.addBindValue(settings.readerRole);
    if (!query.exec() || !query.next()) {
        return QString();
    }
    return query.value(0).toString();
}

// Said before figures that a station's login asked for, so they are never read as the line's.
void noteStationView(QTextStream& out, const QString& station) {
    out << "login " << station << " sees only station " << station
        << "'s runs (a station's login): these figures are that station's, not the line's\n";
}

// args[0] must exist; CentralCommand has checked that. The order of the branches matters: migrate
// comes before the schema checks because it is what creates the schema, and each later command can
// count on a schema that CheckSchema accepted.
int runCommand(const QStringList& args, const CentralSettings& settings, QSqlDatabase& db,
               QTextStream& out, QTextStream& err) {
    const QString& command = args[0];
    QString error;
    if (command == QStringLiteral("migrate")) {
        // Read before the migration, since afterwards the stored version no longer tells whether
        // anything changed; it decides the " (already)" in the report.
        const qint64 before = StoredSchemaVersion(db);
        if (!MigrateSchema(db, error)) {
            err << "central migrate: " << error << '\n';
            return 1;
        }
        if (!addMonths(db, command, out, err)) {
            return 1;
        }
        out << "central store at schema version " << StoredSchemaVersion(db)
            << (before == LatestSchemaVersion() ? " (already)" : "") << '\n';
        // The version line is already written at this point, so a migrate whose grants fail
        // reports the schema and still ends with status 1.
        if (!GrantCentralRoles(db, settings, error)) {
            err << "central migrate: " << error << '\n';
            return 1;
        }
        out << "roles: stations " << settings.stationRole << ", readers " << settings.readerRole
            << '\n';
        return 0;
    }
    // Asked ahead of CheckSchema so that an empty store gets the advice to migrate.
    if (StoredSchemaVersion(db) == 0) {
        err << "the central store has no schema yet: run \"central migrate\" first\n";
        return 1;
    }
    if (!CheckSchema(db, error)) {
        err << "central " << command << ": " << error << '\n';
        return 1;
    }
    if (command == QStringLiteral("verify")) {
        return VerifyCommand(db, out, err);
    }
    if (command == QStringLiteral("retention")) {
        // The months are partitions only from the schema version of this program on.
        if (StoredSchemaVersion(db) < LatestSchemaVersion()) {
            err << "central retention: the central store has schema version "
                << StoredSchemaVersion(db) << ", older than this program's "
                << LatestSchemaVersion() << ": run \"central migrate\" first; nothing was "
                << "dropped\n";
            return 1;
        }
        return retention(settings, db, out, err);
    }
    ResultsQuery queries(db);
    const QString seenStation = stationOfLogin(db, settings);
    // Decided before the first query, and only for a login that the row policies narrow; other
    // logins keep the default way of counting.
    if (!seenStation.isEmpty()) {
        queries.CountFromTheRuns();
    }
    RunFilter filter;
    // Only list uses the limit, 50 rows unless --limit says otherwise. yield and pareto hand the
    // variable over because parseFilter asks for one, but refuse the option, as `common` does not
    // hold it.
    int limit = 50;
    const QStringList common = {QStringLiteral("--station"), QStringLiteral("--since"),
                                QStringLiteral("--until")};
    if (command == QStringLiteral("list")) {
        if (!parseFilter(
                args,
                common + QStringList{QStringLiteral("--serial"), QStringLiteral("--verdict"),
                                     QStringLiteral("--limit")},
                filter, limit, error)) {
            err << error << " (see --help)\n";
            return UsageError;
        }
        std::vector<RunSummary> rows;
        if (!queries.List(filter, limit, rows, error)) {
            err << "central list: " << error << '\n';
            return 1;
        }
        // A run without a serial prints "-", so the verdict and the run's id keep their places for
        // whoever splits the lines.
        for (const auto& row : rows) {
            out << row.StartedAt << "  " << row.Station << "  "
                << (row.Serial.isEmpty() ? QStringLiteral("-") : row.Serial) << "  " << row.Verdict
                << "  " << row.RunId << '\n';
        }
        return 0;
    }
    if (command == QStringLiteral("yield")) {
        if (!parseFilter(args, common, filter, limit, error)) {
            err << error << " (see --help)\n";
            return UsageError;
        }
        YieldFigures line;
        std::vector<YieldFigures> stations;
        if (!queries.YieldOfAll(filter, line, stations, error)) {
            err << "central yield: " << error << '\n';
            return 1;
        }
        if (!seenStation.isEmpty()) {
            noteStationView(out, seenStation);
        }
        out << qSetFieldWidth(16) << Qt::left << "station" << qSetFieldWidth(8) << Qt::right
            << "tested"
            << "passed"
            << "failed"
            << "units" << qSetFieldWidth(12) << "first-pass"
            << "final" << qSetFieldWidth(0) << Qt::left << '\n';
        for (const auto& y : stations) {
            printYield(out, y.Station, y);
        }
        // The total over all stations is printed only when no station was asked for and the login
        // sees them all. A station's login gets just its own row, and with --station and no
        // matching runs the heading stands alone.
        if (filter.Station.isEmpty() && seenStation.isEmpty()) {
            printYield(out, QStringLiteral("line"), line);
        } else if (filter.Station.isEmpty() && stations.empty()) {
            // A station with no run on the server yet: its own row, empty.
            printYield(out, seenStation, line);
        }
        return 0;
    }
    if (command == QStringLiteral("pareto")) {
        if (!parseFilter(args, common, filter, limit, error)) {
            err << error << " (see --help)\n";
            return UsageError;
        }
        ParetoFigures pareto;
        if (!queries.Pareto(filter, pareto, error)) {
            err << "central pareto: " << error << '\n';
            return 1;
        }
        if (!seenStation.isEmpty()) {
            noteStationView(out, seenStation);
        }
        out << "failing phases\n";
        // The width applies to the count alone; it is reset before the name, which would otherwise
        // be padded too.
        for (const auto& c : pareto.Phases) {
            out << qSetFieldWidth(8) << Qt::right << c.Count << qSetFieldWidth(0) << Qt::left
                << "  " << c.Name << '\n';
        }
        out << "suspect lines\n";
        for (const auto& c : pareto.Lines) {
            out << qSetFieldWidth(8) << Qt::right << c.Count << qSetFieldWidth(0) << Qt::left
                << "  " << c.Name << '\n';
        }
        return 0;
    }
    // CentralCommand lets only the names in its `known` list through, so this is reached by a name
    // added there without a branch here.
    err << "unknown central command " << command << " (see --help)\n";
    return UsageError;
}

}  // namespace

int CentralCommand(const QStringList& args, QSettings& settings, QTextStream& out,
                   QTextStream& err) {
    static const QStringList known = {QStringLiteral("migrate"),   QStringLiteral("verify"),
                                      QStringLiteral("retention"), QStringLiteral("list"),
                                      QStringLiteral("yield"),     QStringLiteral("pareto")};
    // Help counts only as the first argument: in "central list --help" it reaches parseFilter,
    // which knows no such option and gives a usage error.
    if (!args.isEmpty() &&
        (args[0] == QStringLiteral("--help") || args[0] == QStringLiteral("-h"))) {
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
        RunFilter checked;
        int checkedLimit = 0;
        QString error;
        // For migrate, verify and retention this is the only look at the arguments: the empty list
        // refuses every option, and runCommand does not parse theirs. For the others the lists
        // must match those in runCommand, or a wrong option is refused only after the connection
        // was made.
        const QStringList allowed =
            args[0] == QStringLiteral("migrate") || args[0] == QStringLiteral("verify") ||
                    args[0] == QStringLiteral("retention")
                ? QStringList()
            : args[0] == QStringLiteral("list")
                ? QStringList{QStringLiteral("--station"), QStringLiteral("--since"),
                              QStringLiteral("--until"),   QStringLiteral("--serial"),
                              QStringLiteral("--verdict"), QStringLiteral("--limit")}
                : QStringList{QStringLiteral("--station"), QStringLiteral("--since"),
                              QStringLiteral("--until")};
        if (!parseFilter(args, allowed, checked, checkedLimit, error)) {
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
    // Retention drops whole months of every station's runs: never on a guess.
    if (args[0] == QStringLiteral("retention") && central.keepMonths <= 0) {
        // keepMonthsText tells the two cases apart: empty means the setting is absent, anything
        // else is quoted back so that the operator sees what was not accepted.
        err << "central retention: "
            << (central.keepMonthsText.isEmpty()
                    ? QStringLiteral("no retention set")
                    : QStringLiteral("central/keepMonths=%1 is not a whole number of months")
                          .arg(central.keepMonthsText))
            << ": set central/keepMonths (the whole months of runs to keep before the current "
               "one, 1 or more) in "
            << settings.fileName() << "; nothing was dropped\n";
        return 2;
    }
    // Qt keeps its connections in one registry per process, and a connection added under a name in
    // use replaces the older one; the UUID keeps this one apart.
    const QString name = QStringLiteral("tarnwick-central-command-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Stays 1 when the database cannot be opened; the other paths set it themselves.
    int status = 1;
    {
        QString error;
        if (OpenCentralDatabase(central, name, error)) {
            // The false asks for the handle as it is, without Qt trying to open the connection
            // again.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            // One migrate at a time on the server, from its first question to its last grant:
            // concurrent grants and policy changes on the same catalog rows fail with "tuple
            // concurrently updated", and two migrates of a new server race to make the same
            // roles. The migration's own transaction takes the same lock, which its session then
            // already holds.
            std::optional<MigrateLock> lock;
            if (args[0] == QStringLiteral("migrate")) {
                lock.emplace(db);
            }
            if (lock && !lock->held()) {
                err << "central migrate: cannot wait for another migrate: " << lock->error()
                    << '\n';
                status = 1;
            } else {
                status = runCommand(args, central, db, out, err);
            }
            // The line page's own login reads with the readers' role.
            const QString lineUser = settings.value(QStringLiteral("line/user")).toString();
            // Status 0 means that runCommand has already granted the two roles, so the login is
            // added to the readers' role after that, still under the lock. A failure here turns
            // the whole migrate into status 1.
            if (status == 0 && args[0] == QStringLiteral("migrate") && !lineUser.isEmpty()) {
                if (GrantReaderLogin(db, central, lineUser, error)) {
                    out << "line/user " << lineUser << " reads with " << central.readerRole << '\n';
                } else {
                    err << "central migrate: " << error << '\n';
                    status = 1;
                }
            }
            // Released by hand because the unlock needs an open connection: left to the end of the
            // block, the destructor would run after close().
            lock.reset();
            db.close();
        } else {
            err << error << '\n';
        }
    }
    // Stands outside the block so that `db` is already destroyed; Qt warns that a connection is
    // still in use when it is removed while a handle to it lives.
    QSqlDatabase::removeDatabase(name);
    out.flush();
    err.flush();
    return status;
}
