/*
 * A command-line tool that changes the engineer accounts or lists accounts and profile versions,
 * one command a run. The command line is checked in full before the store is opened, so a usage
 * error touches no data. The commands then share one ending: each sets `done` and `error`, and
 * main turns them into a message and an exit status. Prompts and errors go to standard error,
 * which leaves standard output to the listings.
 */
#include <termios.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSqlDatabase>
#include <iostream>
#include <string>

#include "platform/command_line.h"
#include "profiles/engineer_accounts.h"
#include "profiles/profile_store.h"
#include "results/store.h"

namespace {

const char* const Program = "tarnwick-admin";

// Restores the terminal's echo however the read ends.
class EchoOff {
  public:
    // `active_` becomes true only when the settings were both read and changed, so the destructor
    // never writes back settings that were not saved. TCSAFLUSH also drops input typed before the
    // prompt, which keeps stray keys out of the password.
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        }
    }
    // A copy would put the settings back a second time, at the end of its own life.
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    termios saved_{};
    bool active_ = false;
};

// False only when there is nothing left to read; an empty line is a successful read of an empty
// password, which the accounts' length rule then refuses.
bool readLine(QByteArray& line) {
    std::string text;
    if (!std::getline(std::cin, text)) {
        return false;
    }
    // Input with Windows line ends leaves a carriage return after getline: "abc\r" becomes "abc".
    // Kept, it would become part of the password.
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    line = QByteArray::fromStdString(text);
    // Overwrites the text in this buffer before it is freed; the copy in `line` is the caller's to
    // clear.
    std::fill(text.begin(), text.end(), '\0');
    return true;
}

// The new password: from the terminal without echo, asked twice; or, with --password-stdin, the
// first line of standard input (for scripts and tests).
bool newPassword(bool fromStdin, QByteArray& password) {
    if (fromStdin) {
        if (!readLine(password)) {
            std::cerr << Program << ": no password on standard input\n";
            return false;
        }
        return true;
    }
    // Piped input is accepted only when --password-stdin asks for it; otherwise the run would take
    // whatever is on standard input as a password.
    if (isatty(STDIN_FILENO) == 0) {
        std::cerr << Program
                  << ": the password is read from a terminal (or give --password-stdin)\n";
        return false;
    }
    QByteArray again;
    {
        // The inner block sets how long echo is off: it comes back on at the closing brace or at
        // the early return, before the passwords are compared.
        EchoOff quiet;
        std::cerr << "Password: " << std::flush;
        const bool first = readLine(password);
        // With echo off the engineer's Enter key does not show either, so the line break is
        // printed here.
        std::cerr << "\nPassword again: " << std::flush;
        // The second read is skipped when the first failed, and one test below covers both.
        const bool second = first && readLine(again);
        std::cerr << "\n";
        if (!second) {
            std::cerr << Program << ": no password given\n";
            return false;
        }
    }
    const bool same = password == again;
    // The repeat has served its purpose once compared, so it is cleared on both outcomes;
    // `password` is cleared in main after use.
    again.fill('\0');
    if (!same) {
        std::cerr << Program << ": the passwords differ\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Tarnwick's administration: the engineers who may unlock engineer mode, and the released "
        "test profiles.\n\n"
        "Commands:\n"
        "  add-engineer NAME       add an engineer; asks for the password twice\n"
        "  set-password NAME       give an engineer a new password\n"
        "  remove-engineer NAME    remove an engineer\n"
        "  engineers               list the engineers\n"
        "  profiles                list every released profile version"));
    const QCommandLineOption results(
        QStringLiteral("results"),
        QStringLiteral("The results store PATH (default: the setting results/path or "
                       "~/.local/share/tarnwick/results.sqlite)."),
        QStringLiteral("PATH"));
    const QCommandLineOption passwordStdin(
        QStringLiteral("password-stdin"),
        QStringLiteral("Read the password from the first line of standard input, not the "
                       "terminal. A password is never taken as an argument."));
    parser.addOptions({results, passwordStdin});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do."));
    const int handled = HandleCommandLine(
        parser, ArgumentsOf(argc, argv), Program,
        QStringLiteral("Exit status: 0 done, 1 refused or the store failed, 64 usage error."),
        true);
    // Zero or more is a finished run's exit status, such as after --help; a negative value means
    // carry on.
    if (handled >= 0) {
        return handled;
    }
    const QStringList args = parser.positionalArguments();
    // value() gives an empty string when there is no argument, so a bare call matches no command
    // and ends as a usage error.
    const QString command = args.value(0);
    const bool takesName = command == QLatin1String("add-engineer") ||
                           command == QLatin1String("set-password") ||
                           command == QLatin1String("remove-engineer");
    const bool takesNone =
        command == QLatin1String("engineers") || command == QLatin1String("profiles");
    // The count must fit exactly: "add-engineer" alone and "engineers alice" are both refused, so
    // a surplus word is never silently ignored.
    if ((!takesName && !takesNone) || args.size() != (takesName ? 2 : 1)) {
        std::cerr << Program << ": give one command" << (takesName ? " and one NAME" : "")
                  << " (see --help)\n";
        return ExitUsageError;
    }

    // Qt's SQL drivers are plugins that need the application object, so it has to exist before
    // OpenStore.
    QCoreApplication app(argc, argv);
    const QString path = parser.isSet(results) ? parser.value(results) : DefaultStorePath();
    QString error;
    QSqlDatabase db = OpenStore(QStringLiteral("admin"), path, StoreBusyMs, error);
    if (!db.isValid()) {
        std::cerr << Program << ": " << path.toStdString() << ": " << error.toStdString() << "\n";
        return 1;
    }
    EngineerAccounts accounts(db);
    const QString name = args.value(1);
    bool done = false;
    if (command == QLatin1String("engineers")) {
        QStringList names;
        // List clears `names` first, so after a failed query the loop prints nothing and only the
        // error appears.
        done = accounts.List(names, error);
        for (const QString& engineer : names) {
            std::cout << engineer.toStdString() << "\n";
        }
    } else if (command == QLatin1String("profiles")) {
        std::vector<TestProfile> versions;
        // No audit sink is passed, since this command only reads. If a stored row cannot be read,
        // the versions before it are still printed, followed by the error and exit status 1.
        done = ProfileStore(db).All(versions, error);
        for (const TestProfile& p : versions) {
            QStringList tests;
            for (int n : p.Tests) {
                tests << QString::number(n);
            }
            // One line for each version with tabs between the fields, so that scripts can split
            // it; the test numbers are joined with commas inside their field.
            std::cout << ProductCodeText(p.ProductCode).toStdString() << "\t" << p.Version << "\t"
                      << p.Name.toStdString() << "\ttests " << tests.join(',').toStdString()
                      << "\tclock " << p.ClockStep << "\t" << ContentHash(p).toStdString() << "\t"
                      << p.ReleasedBy.toStdString() << "\t" << p.Reason.toStdString() << "\n";
        }
    } else if (command == QLatin1String("remove-engineer")) {
        done = accounts.Remove(name, error);
    } else {
        // Only add-engineer and set-password are left here, as the usage check turned away unknown
        // commands.
        QByteArray password;
        if (!newPassword(parser.isSet(passwordStdin), password)) {
            // newPassword has already printed its reason, so this skips the common message below,
            // where `error` would be empty.
            return 1;
        }
        done = command == QLatin1String("add-engineer")
                   ? accounts.Add(name, password, error)
                   : accounts.SetPassword(name, password, error);
        password.fill('\0');
    }
    if (!done) {
        std::cerr << Program << ": " << error.toStdString() << "\n";
        return 1;
    }
    return 0;
}
