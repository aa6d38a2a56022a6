/*
 * Administers engineer accounts and released profiles from the command line. main checks the
 * arguments, sends the commands that start with "line-" to lineCommand and the account changes to
 * accountCommand, and answers the two remaining listings itself. accountCommand reads the
 * passwords first and then does the check of the authority, the change and its record inside one
 * AuditTrail::Write callback. lineCommand takes a profile from a JSON file or the station's store
 * and releases it on the central store, or lists what is there. Failures go to standard error and
 * come back as a nonzero exit status.
 */
#include <termios.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSqlDatabase>
#include <QStringDecoder>
#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>

#include "central/central_settings.h"
#include "central/line_profiles.h"
#include "platform/command_line.h"
#include "platform/file_limits.h"
#include "platform/name_key.h"
#include "profiles/engineer_accounts.h"
#include "profiles/profile_store.h"
#include "results/audit_trail.h"
#include "results/schema.h"
#include "results/store.h"

namespace {

const char* const Program = "tarnwick-admin";

// The terminal's settings before the echo went off, for the signal handler below; written before
// the handler is installed and only read by it.
termios SavedTerminal{};

// Ctrl+C, a hang-up or a termination at the password prompt: the terminal gets its echo back
// before the program ends as the signal would have ended it. Only async-signal-safe calls.
extern "C" void restoreEchoAndEnd(int signal) {
    // TCSAFLUSH also throws away input typed but not yet read, so part of a password is not left
    // for the shell to take as a command.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
    // The default action has to be back before the raise, or the signal would come to this handler
    // again. Ending by the signal itself lets the parent process see what ended the program.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Restores the terminal's echo however the read ends, a signal that ends the program included.
class EchoOff {
  public:
    EchoOff() {
        // The order matters: save the settings, install the handlers, then turn the echo off. A
        // signal at any point in between finds settings it can restore. Where the settings cannot
        // be read, the handlers are not installed and the terminal is left alone.
        if (tcgetattr(STDIN_FILENO, &SavedTerminal) == 0) {
            for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
                std::signal(signal, restoreEchoAndEnd);
            }
            termios quiet = SavedTerminal;
            // Only the echo flag is cleared. Line editing stays as it was, so the terminal's own
            // erase key still works on the hidden text.
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    // The reverse order of the constructor: the echo comes back while the handlers still stand,
    // and then the signals get their default action.
    ~EchoOff() {
        if (active_) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
        }
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            std::signal(signal, SIG_DFL);
        }
    }
    // A copy's destructor would turn the echo back on while the first object still needs it off,
    // and both would share the one SavedTerminal.
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    // True once the echo really went off; otherwise the destructor has no terminal settings to put
    // back.
    bool active_ = false;
};

// Reads one line without its line end. False means the input ended before a character was read; an
// empty line is a success and gives an empty password, and a last line without a line end still
// counts. On failure `line` is left unchanged.
bool readLine(QByteArray& line) {
    std::string text;
    if (!std::getline(std::cin, text)) {
        return false;
    }
    // Input with CR LF line ends would otherwise give a password with a trailing '\r', which would
    // not match the same one typed at a terminal.
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    // fromStdString makes a copy of its own, so overwriting `text` afterwards does not touch the
    // password handed back.
    line = QByteArray::fromStdString(text);
    std::fill(text.begin(), text.end(), '\0');
    return true;
}

// One password from the terminal without echo, asked once (`again` empty) or twice.
bool askPassword(const char* prompt, const char* again, QByteArray& password) {
    // Echo is a terminal setting, so a pipe or file on standard input is refused here and has to
    // be announced with --password-stdin.
    if (isatty(STDIN_FILENO) == 0) {
        std::cerr << Program
                  << ": the password is read from a terminal (or give --password-stdin)\n";
        return false;
    }
    QByteArray repeated;
    {
        // The block bounds the time without echo: the destructor runs at its end and on the early
        // return inside it.
        EchoOff quiet;
        // The prompt comes after the echo is off, because turning it off discards pending input:
        // an answer typed to an earlier prompt could be lost or shown.
        std::cerr << prompt << std::flush;
        bool read = readLine(password);
        if (read && again != nullptr) {
            // The Enter key is not echoed either, so the line break has to be printed here and
            // after the last read.
            std::cerr << "\n" << again << std::flush;
            read = readLine(repeated);
        }
        std::cerr << "\n";
        if (!read) {
            std::cerr << Program << ": no password given\n";
            return false;
        }
    }
    // The comparison is made before `repeated` is overwritten, and is skipped when the password
    // was asked once.
    const bool same = again == nullptr || password == repeated;
    repeated.fill('\0');
    if (!same) {
        std::cerr << Program << ": the passwords differ\n";
        return false;
    }
    return true;
}

// The passwords a command needs, in the order standard input gives them with --password-stdin,
// one line each: the authorising engineer's (with --as), then the new one (add-engineer,
// set-password). From the terminal, the authority is asked once and the new password twice.
bool readPasswords(bool fromStdin, bool authority, bool newOne, const QString& as,
                   QByteArray& authorityPassword, QByteArray& password) {
    if (fromStdin) {
        if ((authority && !readLine(authorityPassword)) || (newOne && !readLine(password))) {
            std::cerr << Program << ": standard input has not "
                      << (authority && newOne ? "two lines (the authorising engineer's password, "
                                                "then the new one)"
                          : authority         ? "the authorising engineer's password"
                                              : "the password")
                      << "\n";
            return false;
        }
        return true;
    }
    // Kept in a named string because askPassword gets a bare pointer into it. If the authority's
    // password cannot be read, the new one is not asked for.
    const std::string prompt = "Password of " + as.toStdString() + " (authority): ";
    return (!authority || askPassword(prompt.c_str(), nullptr, authorityPassword)) &&
           (!newOne || askPassword("New password: ", "New password again: ", password));
}

// Whether `text`, an argument as the program got it, is UTF-8: decoded, bytes that are not would
// become replacement characters and a name could no longer be told from another.
bool isUtf8(const char* text) {
    // Stateless makes a sequence cut short at the end of the text an error; a decoder with state
    // would wait for the missing bytes in a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy result, and the conversion to QString is what runs the decoder.
    // Without this variable hasError would be asked before a byte had been looked at.
    const QString decoded = decoder.decode(QByteArrayView(text));
    return !decoder.hasError();
}

// The account commands: each change needs an existing engineer's name and password, but the
// first account of a store that has none; the change and its audit record on the station's chain
// are kept together, and a wrong authorising password is itself recorded.
int accountCommand(const QString& command, const QString& path, const QString& name,
                   const QString& as, bool fromStdin) {
    QString error;
    // This connection just finds out whether the store has engineers, so that a missing --as is
    // reported before a password is asked.
    QSqlDatabase db = OpenStore(QStringLiteral("admin"), path, StoreBusyMs, error);
    if (!db.isValid()) {
        std::cerr << Program << ": " << path.toStdString() << ": " << error.toStdString() << "\n";
        return 1;
    }
    QStringList engineers;
    const bool listed = EngineerAccounts(db).List(engineers, error);
    // Qt wants no live handle to a connection when its name is removed, so `db` is emptied first;
    // the EngineerAccounts above was a temporary and is already gone.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("admin"));
    if (!listed) {
        std::cerr << Program << ": " << path.toStdString() << ": " << error.toStdString() << "\n";
        return 1;
    }
    const bool adds = command == QLatin1String("add-engineer");
    // The one case that goes on without --as is add-engineer on a store with no engineers.
    if (as.isEmpty() && !(adds && engineers.isEmpty())) {
        std::cerr << Program << ": " << command.toStdString()
                  << " needs an engineer's authority: give --as NAME (see --help)\n";
        return 1;
    }
    QByteArray authorityPassword;
    QByteArray password;
    if (!readPasswords(fromStdin, !as.isEmpty(), command != QLatin1String("remove-engineer"), as,
                       authorityPassword, password)) {
        return 1;
    }
    const QString station = StationName();
    AuditTrail trail(path, station, StoreBusyMs);
    // The callback reports through these two. A refusal means it ran to its end but turned the
    // command down, so it returns true; it returns false, with `why` set, when the work itself
    // failed.
    QString refusal;
    QString done;
    const bool kept = trail.Write(
        [&](QSqlDatabase& store, const AuditTrail::Appender& append, QString& why) {
            EngineerAccounts accounts(store);
            QStringList now;
            // Listed again because the first look was taken before the password prompt, and
            // another process may have added an engineer meanwhile.
            if (!accounts.List(now, why)) {
                return false;
            }
            const QString target = NameAsKept(name);
            QString actor = QStringLiteral("(first account)");
            if (!as.isEmpty()) {
                QString authoriser;
                // `authoriser` receives the name as the store has it, so the audit record names
                // the account and not the spelling given with --as.
                if (!accounts.Find(as, authoriser, why)) {
                    return false;
                }
                const EngineerAccounts::Check check = accounts.Verify(as, authorityPassword, why);
                // A check that could not be carried out is no wrong password: it ends the command
                // with an error and is not recorded as an attempt.
                if (check == EngineerAccounts::Check::Failed) {
                    return false;
                }
                if (check == EngineerAccounts::Check::NoMatch) {
                    // The streak is read before this attempt is appended, hence the + 1 below:
                    // after two wrong passwords in a row this one is recorded as attempt 3.
                    WrongPasswordStreak streak;
                    if (!ReadWrongPasswordStreak(store, station, streak, why)) {
                        return false;
                    }
                    refusal = QStringLiteral("wrong name or password for --as %1: nothing changed")
                                  .arg(NameAsKept(as));
                    // append returns an error text, empty when the record was written. Returning
                    // true then keeps the record although no account changed, and `refusal` tells
                    // the user.
                    why = append(QStringLiteral("wrong_password"), NameAsKept(as),
                                 QJsonObject{{QStringLiteral("attempt"), streak.InARow + 1},
                                             {QStringLiteral("command"), command},
                                             {QStringLiteral("name"), target}});
                    return why.isEmpty();
                }
                actor = authoriser;
            } else if (!now.isEmpty()) {
                // Reached when the store was empty at the first look but has an engineer by now.
                // The right to add the first account is gone, so nothing is changed.
                refusal =
                    QStringLiteral("%1 needs an engineer's authority: give --as NAME").arg(command);
                return true;
            }
            QString kind;
            QJsonObject detail{{QStringLiteral("name"), target}};
            bool changed = false;
            QString problem;
            if (adds) {
                kind = QStringLiteral("engineer_added");
                changed = accounts.Add(name, password, problem);
                // Set before the outcome is looked at; it is printed only when Write succeeded and
                // `refusal` is empty.
                done = QStringLiteral("engineer %1 added").arg(target);
            } else {
                QString stored;
                // The stored spelling has to be fetched before Remove, which takes the account
                // away. When none is found, the record's detail falls back to the name as given.
                if (!accounts.Find(name, stored, why)) {
                    return false;
                }
                detail.insert(QStringLiteral("name"), stored.isEmpty() ? target : stored);
                if (command == QLatin1String("set-password")) {
                    kind = QStringLiteral("engineer_password_changed");
                    changed = accounts.SetPassword(name, password, problem);
                    done = QStringLiteral("engineer %1 has a new password").arg(stored);
                } else {
                    kind = QStringLiteral("engineer_removed");
                    changed = accounts.Remove(name, problem);
                    // `now` was listed before the removal, so one less is what remains: with one
                    // engineer listed, 0 are left and the longer message is chosen.
                    const qsizetype left = now.size() - 1;
                    detail.insert(QStringLiteral("engineers_left"), left);
                    done = left == 0 ? QStringLiteral(
                                           "engineer %1 removed: the store has no "
                                           "engineers now, and the next add-engineer "
                                           "needs no authority")
                                           .arg(stored)
                                     : QStringLiteral("engineer %1 removed").arg(stored);
                }
            }
            // A change that was turned down leaves no audit record; the reason goes to the user as
            // the refusal.
            if (!changed) {
                refusal = problem;
                return true;
            }
            // The record follows the change within the same callback. If it cannot be written,
            // `why` is not empty and the callback fails, so a change is not reported as done
            // without its record.
            why = append(kind, actor, detail);
            return why.isEmpty();
        },
        &error);
    // The callback uses both passwords by reference, so they can be overwritten only after Write
    // has returned.
    authorityPassword.fill('\0');
    password.fill('\0');
    // Tested before `refusal`: when a wrong password could not be recorded, both are set, and the
    // store's failure is the one to report.
    if (!kept) {
        std::cerr << Program << ": " << path.toStdString() << ": " << error.toStdString() << "\n";
        return 1;
    }
    if (!refusal.isEmpty()) {
        std::cerr << Program << ": " << refusal.toStdString() << "\n";
        return 1;
    }
    std::cout << done.toStdString() << "\n";
    return 0;
}

// Prints one line for each version with tabs between the columns, the test numbers joined as in
// "tests 0,1,3". The hash is computed here from the profile's fields, so it shows the content as
// it was read.
void printProfiles(const std::vector<TestProfile>& versions) {
    for (const TestProfile& p : versions) {
        QStringList tests;
        for (int n : p.Tests) {
            tests << QString::number(n);
        }
        std::cout << ProductCodeText(p.ProductCode) << "\t" << p.Version << "\t"
                  << p.Name.toStdString() << "\ttests " << tests.join(',').toStdString()
                  << "\tclock " << p.ClockStep << "\t" << ContentHash(p).toStdString() << "\t"
                  << p.ReleasedBy.toStdString() << "\t" << p.Reason.toStdString() << "\n";
    }
}

// A product code in hexadecimal: "0x800C" or "800C".
bool parseProductCode(const QString& text, uint32_t& code) {
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        digits = digits.mid(2);
    }
    bool ok = false;
    // The base is 16 with or without the prefix: "800C" gives 32780 and "10" gives 16. Empty text,
    // other characters or a value beyond 32 bits make `ok` false.
    code = digits.toUInt(&ok, 16);
    return ok;
}

// A profile to release for the line from a JSON file: the content tarnwick-admin profiles'
// versions have (product_code as a number or "0x800C", name, tests, clock_step, serial_pattern,
// retest_limit); a version in it is ignored, the line numbers its own.
bool profileFromFile(const QString& path, TestProfile& profile, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    QJsonParseError parse{};
    // At most 1 MiB is read. An object that goes on past that point is cut off, no longer parses
    // and is refused below.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(1 << 20), &parse);
    // A failed parse leaves a null document, which is no object either, so this one test covers
    // bad JSON as well as an array.
    if (!document.isObject()) {
        error = path + QStringLiteral(": not a JSON object: ") + parse.errorString();
        return false;
    }
    QJsonObject content = document.object();
    const QJsonValue code = content.value(QStringLiteral("product_code"));
    // ProfileFromContent accepts the code as a number, so a text such as "0x800C" is replaced by
    // 32780 first. A code that is a number already passes through as it is.
    if (code.isString()) {
        uint32_t value = 0;
        if (!parseProductCode(code.toString(), value)) {
            error = path +
                    QStringLiteral(": product_code \"%1\" is no product code").arg(code.toString());
            return false;
        }
        content.insert(QStringLiteral("product_code"), static_cast<qint64>(value));
    }
    // ProfileFromContent demands the key, so it is filled in when the file has none and
    // overwritten when it has one.
    content.insert(QStringLiteral("version"), 0);
    if (!ProfileFromContent(content, profile, error)) {
        error = path + QStringLiteral(": ") + error;
        return false;
    }
    return true;
}

// The central commands: the line's profiles on the central store, with the login of the
// settings' [central] group (the administrator's, never a station's).
int lineCommand(const QString& command, const QStringList& args, const QString& settingsPath,
                const QString& storePath, const QString& engineer, const QString& reason) {
    // Without a path, QSettings finds its file by the organisation and application names, which
    // main therefore sets before it calls this function.
    std::unique_ptr<QSettings> settings =
        settingsPath.isEmpty() ? std::make_unique<QSettings>()
                               : std::make_unique<QSettings>(settingsPath, QSettings::IniFormat);
    QString warning;
    const CentralSettings central = ReadCentralSettings(*settings, warning);
    if (!warning.isEmpty()) {
        std::cerr << Program << ": " << warning.toStdString() << "\n";
    }
    if (!central.Configured()) {
        std::cerr << Program << ": no central server configured: set central/host (and "
                  << "central/user, the administrator's login) in "
                  << settings->fileName().toStdString() << "\n";
        return 1;
    }
    // What to release is read before the server is asked.
    TestProfile next;
    QString error;
    if (command == QLatin1String("line-release")) {
        if (!profileFromFile(args.value(1), next, error)) {
            std::cerr << Program << ": " << error.toStdString() << "\n";
            return 1;
        }
    } else if (command == QLatin1String("line-promote")) {
        uint32_t code = 0;
        bool whole = false;
        // `whole` turns false for text such as "2a" or an empty argument, where toInt alone would
        // give 0 and look like a version.
        const int version = args.value(2).toInt(&whole);
        if (!parseProductCode(args.value(1), code) || !whole) {
            std::cerr << Program << ": line-promote takes a product code (0x800C) and a version\n";
            return ExitUsageError;
        }
        QSqlDatabase db = OpenStore(QStringLiteral("admin-station"), storePath, StoreBusyMs, error);
        std::vector<TestProfile> versions;
        // An invalid connection stops the expression before History is called, so `error` keeps
        // the reason given by OpenStore.
        const bool read = db.isValid() && ProfileStore(db).History(code, versions, error);
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("admin-station"));
        if (!read) {
            std::cerr << Program << ": " << storePath.toStdString() << ": " << error.toStdString()
                      << "\n";
            return 1;
        }
        const auto found = std::find_if(versions.begin(), versions.end(),
                                        [&](const TestProfile& p) { return p.Version == version; });
        if (found == versions.end()) {
            std::cerr << Program << ": " << storePath.toStdString() << " has no released version "
                      << version << " of " << ProductCodeText(code) << "\n";
            return 1;
        }
        // The engineer and reason of this release are passed to ReleaseForLine separately, and not
        // written into the copied profile.
        next = *found;
    }
    const QString connection = QStringLiteral("admin-line");
    // Stays 1 unless a listing or a release succeeds, so each failed step below just has to leave
    // its reason in `error`.
    int status = 1;
    if (OpenCentralDatabase(central, connection, error)) {
        // The false keeps Qt from opening the connection here; OpenCentralDatabase has done that.
        // The handle lives in this block, so it is gone when the name is removed below.
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        // Version 0 is singled out ahead of CheckSchema so that the message can say which command
        // to run.
        if (StoredSchemaVersion(db) == 0) {
            error = QStringLiteral("the central store has no schema yet: run \"central migrate\"");
        } else if (CheckSchema(db, error)) {
            if (command == QLatin1String("line-profiles")) {
                std::vector<TestProfile> versions;
                if (ProfileStore(db).All(versions, error)) {
                    printProfiles(versions);
                    status = 0;
                }
            } else {
                // Filled in by ReleaseForLine. The output is taken from it and not from `next`,
                // whose version is 0 for a file and the station's number for a promotion.
                TestProfile released;
                if (ReleaseForLine(db, central.stationRole, next, engineer, reason, released,
                                   error)) {
                    std::cout << "released for the line: " << ProductCodeText(released.ProductCode)
                              << " version " << released.Version << " \""
                              << released.Name.toStdString() << "\" "
                              << ContentHash(released).toStdString() << "\n";
                    status = 0;
                }
            }
        }
        db.close();
    }
    // Outside the block on purpose: the handle is out of scope by now, and the name is also given
    // up when opening failed.
    QSqlDatabase::removeDatabase(connection);
    if (status != 0) {
        std::cerr << Program << ": " << error.toStdString() << "\n";
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    TreatFileSizeLimitAsFullDisk();
    // Names are judged on the bytes as given (a path may be any bytes: it is only opened).
    QStringList notUtf8;
    // Done before parsing, when it is not yet known which argument is a name. The offending ones
    // are remembered and matter later only if one turns out to be NAME or the value of --as.
    for (int i = 1; i < argc; ++i) {
        if (!isUtf8(argv[i])) {
            notUtf8 << QString::fromLocal8Bit(argv[i]);
        }
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Tarnwick's administration: the engineers who may unlock engineer mode, and the released "
        "test profiles.\n\n"
        "Commands:\n"
        "  add-engineer NAME       add an engineer; asks for the password twice\n"
        "  set-password NAME       give an engineer a new password\n"
        "  remove-engineer NAME    remove an engineer (the last one too)\n"
        "  engineers               list the engineers\n"
        "  profiles                list every released profile version\n"
        "  line-release FILE       release the profile in the JSON FILE for the line\n"
        "  line-promote CODE VER   release the station's version VER of product code CODE\n"
        "                          (0x800C) for the line\n"
        "  line-profiles           list every version released for the line\n\n"
        "The line's commands work on the central store of the settings' [central] group with\n"
        "its login (the administrator's; the password from ~/.pgpass, PGPASSFILE or\n"
        "PGPASSWORD); a release takes --engineer and --reason.\n\n"
        "An account change needs an engineer's authority: --as NAME, and that engineer's\n"
        "password (asked first). Only the first account of a store without engineers needs\n"
        "none. Every change, and every wrong authorising password, is an audit record on the\n"
        "station's chain. With --password-stdin, standard input gives one line for each\n"
        "password asked, in order: with --as the authorising engineer's password first, then\n"
        "the new password (add-engineer, set-password). Names are one account whatever their\n"
        "case or Unicode form; invisible and control characters are refused."));
    const QCommandLineOption results(
        QStringLiteral("results"),
        QStringLiteral("The results store PATH (default: the setting results/path or "
                       "~/.local/share/tarnwick/results.sqlite)."),
        QStringLiteral("PATH"));
    const QCommandLineOption passwordStdin(
        QStringLiteral("password-stdin"),
        QStringLiteral("Read the passwords from standard input, one line each (the authorising "
                       "engineer's first), not the terminal. A password is never taken as an "
                       "argument."));
    const QCommandLineOption settingsFile(
        QStringLiteral("settings"),
        QStringLiteral("The settings FILE whose [central] group names the line's store (default: "
                       "the station's settings)."),
        QStringLiteral("FILE"));
    const QCommandLineOption engineerOption(
        QStringLiteral("engineer"), QStringLiteral("Who releases the profile for the line."),
        QStringLiteral("NAME"));
    const QCommandLineOption reasonOption(
        QStringLiteral("reason"), QStringLiteral("Why the profile is released for the line."),
        QStringLiteral("TEXT"));
    const QCommandLineOption asOption(
        QStringLiteral("as"),
        QStringLiteral("The engineer who authorises an account change; their password is asked "
                       "first."),
        QStringLiteral("NAME"));
    parser.addOptions(
        {results, passwordStdin, settingsFile, engineerOption, reasonOption, asOption});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do."));
    const int handled = HandleCommandLine(
        parser, ArgumentsOf(argc, argv), Program,
        QStringLiteral("Exit status: 0 done, 1 refused or the store failed, 64 usage error."),
        true);
    // A negative result means the command line asks for real work; any other is the exit status to
    // end with.
    if (handled >= 0) {
        return handled;
    }
    const QStringList args = parser.positionalArguments();
    const QString command = args.value(0);
    const bool takesName = command == QLatin1String("add-engineer") ||
                           command == QLatin1String("set-password") ||
                           command == QLatin1String("remove-engineer");
    const bool takesNone = command == QLatin1String("engineers") ||
                           command == QLatin1String("profiles") ||
                           command == QLatin1String("line-profiles");
    const bool takesFile = command == QLatin1String("line-release");
    const bool takesVersion = command == QLatin1String("line-promote");
    const bool known = takesName || takesNone || takesFile || takesVersion;
    // The count includes the command itself: 3 for line-promote CODE VER, 2 for a command with a
    // name or file, 1 for a listing. An unknown command also gets 1 but is refused by `known`.
    const qsizetype arguments = takesVersion ? 3 : (takesName || takesFile) ? 2 : 1;
    if (!known || args.size() != arguments) {
        std::cerr << Program << ": give one command"
                  << (takesName      ? " and one NAME"
                      : takesFile    ? " and one FILE"
                      : takesVersion ? ", a product code and a version"
                                     : "")
                  << " (see --help)\n";
        return ExitUsageError;
    }
    const bool releases = takesFile || takesVersion;
    // Trimmed, so a name or reason of blanks alone counts as missing.
    if (releases && (parser.value(engineerOption).trimmed().isEmpty() ||
                     parser.value(reasonOption).trimmed().isEmpty())) {
        std::cerr << Program << ": " << command.toStdString()
                  << " needs --engineer NAME and --reason TEXT (see --help)\n";
        return ExitUsageError;
    }

    const QString as = parser.value(asOption);
    if (takesName && (notUtf8.contains(args.value(1)) || (!as.isEmpty() && notUtf8.contains(as)))) {
        std::cerr << Program << ": an engineer's name is not UTF-8 text\n";
        return 1;
    }
    if (takesName) {
        // Checked before the store is opened or a password asked, so a name that cannot be kept
        // costs the user no prompt.
        const QString problem = NameProblem(args.value(1), QStringLiteral("an engineer's name"),
                                            EngineerAccounts::MaxNameLength);
        if (!problem.isEmpty()) {
            std::cerr << Program << ": " << problem.toStdString() << "\n";
            return 1;
        }
    }

    QCoreApplication app(argc, argv);
    // These names decide which file a QSettings without arguments reads, so they are set ahead of
    // the first use of the settings.
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick"));
    const QString path = parser.isSet(results) ? parser.value(results) : DefaultStorePath();
    // Of the line commands, line-promote is the one that reads the station's store at `path`; the
    // others use the central store alone.
    if (command.startsWith(QLatin1String("line-"))) {
        return lineCommand(command, args, parser.value(settingsFile), path,
                           parser.value(engineerOption), parser.value(reasonOption));
    }
    if (takesName) {
        return accountCommand(command, path, args.value(1), as, parser.isSet(passwordStdin));
    }
    QString error;
    QSqlDatabase db = OpenStore(QStringLiteral("admin"), path, StoreBusyMs, error);
    if (!db.isValid()) {
        std::cerr << Program << ": " << path.toStdString() << ": " << error.toStdString() << "\n";
        return 1;
    }
    EngineerAccounts accounts(db);
    // Set by the listing that runs. The argument checks above leave just engineers and profiles to
    // reach this point.
    bool done = false;
    if (command == QLatin1String("engineers")) {
        QStringList names;
        done = accounts.List(names, error);
        for (const QString& engineer : names) {
            std::cout << engineer.toStdString() << "\n";
        }
    } else if (command == QLatin1String("profiles")) {
        std::vector<TestProfile> versions;
        done = ProfileStore(db).All(versions, error);
        printProfiles(versions);
    }
    if (!done) {
        std::cerr << Program << ": " << error.toStdString() << "\n";
        return 1;
    }
    return 0;
}
