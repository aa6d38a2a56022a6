#include <termios.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSqlDatabase>
#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>

#include "central/central_settings.h"
#include "central/line_profiles.h"
#include "platform/command_line.h"
#include "platform/file_limits.h"
#include "profiles/engineer_accounts.h"
#include "profiles/profile_store.h"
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
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Restores the terminal's echo however the read ends, a signal that ends the program included.
class EchoOff {
  public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &SavedTerminal) == 0) {
            for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
                std::signal(signal, restoreEchoAndEnd);
            }
            termios quiet = SavedTerminal;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
        }
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            std::signal(signal, SIG_DFL);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    bool active_ = false;
};

bool readLine(QByteArray& line) {
    std::string text;
    if (!std::getline(std::cin, text)) {
        return false;
    }
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    line = QByteArray::fromStdString(text);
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
    if (isatty(STDIN_FILENO) == 0) {
        std::cerr << Program
                  << ": the password is read from a terminal (or give --password-stdin)\n";
        return false;
    }
    QByteArray again;
    {
        EchoOff quiet;
        std::cerr << "Password: " << std::flush;
        const bool first = readLine(password);
        std::cerr << "\nPassword again: " << std::flush;
        const bool second = first && readLine(again);
        std::cerr << "\n";
        if (!second) {
            std::cerr << Program << ": no password given\n";
            return false;
        }
    }
    const bool same = password == again;
    again.fill('\0');
    if (!same) {
        std::cerr << Program << ": the passwords differ\n";
        return false;
    }
    return true;
}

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
    const QJsonDocument document = QJsonDocument::fromJson(file.read(1 << 20), &parse);
    if (!document.isObject()) {
        error = path + QStringLiteral(": not a JSON object: ") + parse.errorString();
        return false;
    }
    QJsonObject content = document.object();
    const QJsonValue code = content.value(QStringLiteral("product_code"));
    if (code.isString()) {
        uint32_t value = 0;
        if (!parseProductCode(code.toString(), value)) {
            error = path +
                    QStringLiteral(": product_code \"%1\" is no product code").arg(code.toString());
            return false;
        }
        content.insert(QStringLiteral("product_code"), static_cast<qint64>(value));
    }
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
        const int version = args.value(2).toInt(&whole);
        if (!parseProductCode(args.value(1), code) || !whole) {
            std::cerr << Program << ": line-promote takes a product code (0x800C) and a version\n";
            return ExitUsageError;
        }
        QSqlDatabase db = OpenStore(QStringLiteral("admin-station"), storePath, StoreBusyMs, error);
        std::vector<TestProfile> versions;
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
        next = *found;
    }
    const QString connection = QStringLiteral("admin-line");
    int status = 1;
    if (OpenCentralDatabase(central, connection, error)) {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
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
    QSqlDatabase::removeDatabase(connection);
    if (status != 0) {
        std::cerr << Program << ": " << error.toStdString() << "\n";
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    TreatFileSizeLimitAsFullDisk();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Tarnwick's administration: the engineers who may unlock engineer mode, and the released "
        "test profiles.\n\n"
        "Commands:\n"
        "  add-engineer NAME       add an engineer; asks for the password twice\n"
        "  set-password NAME       give an engineer a new password\n"
        "  remove-engineer NAME    remove an engineer\n"
        "  engineers               list the engineers\n"
        "  profiles                list every released profile version\n"
        "  line-release FILE       release the profile in the JSON FILE for the line\n"
        "  line-promote CODE VER   release the station's version VER of product code CODE\n"
        "                          (0x800C) for the line\n"
        "  line-profiles           list every version released for the line\n\n"
        "The line's commands work on the central store of the settings' [central] group with\n"
        "its login (the administrator's; the password from ~/.pgpass, PGPASSFILE or\n"
        "PGPASSWORD); a release takes --engineer and --reason."));
    const QCommandLineOption results(
        QStringLiteral("results"),
        QStringLiteral("The results store PATH (default: the setting results/path or "
                       "~/.local/share/tarnwick/results.sqlite)."),
        QStringLiteral("PATH"));
    const QCommandLineOption passwordStdin(
        QStringLiteral("password-stdin"),
        QStringLiteral("Read the password from the first line of standard input, not the "
                       "terminal. A password is never taken as an argument."));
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
    parser.addOptions({results, passwordStdin, settingsFile, engineerOption, reasonOption});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do."));
    const int handled = HandleCommandLine(
        parser, ArgumentsOf(argc, argv), Program,
        QStringLiteral("Exit status: 0 done, 1 refused or the store failed, 64 usage error."),
        true);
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
    if (releases && (parser.value(engineerOption).trimmed().isEmpty() ||
                     parser.value(reasonOption).trimmed().isEmpty())) {
        std::cerr << Program << ": " << command.toStdString()
                  << " needs --engineer NAME and --reason TEXT (see --help)\n";
        return ExitUsageError;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick"));
    const QString path = parser.isSet(results) ? parser.value(results) : DefaultStorePath();
    if (command.startsWith(QLatin1String("line-"))) {
        return lineCommand(command, args, parser.value(settingsFile), path,
                           parser.value(engineerOption), parser.value(reasonOption));
    }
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
        done = accounts.List(names, error);
        for (const QString& engineer : names) {
            std::cout << engineer.toStdString() << "\n";
        }
    } else if (command == QLatin1String("profiles")) {
        std::vector<TestProfile> versions;
        done = ProfileStore(db).All(versions, error);
        printProfiles(versions);
    } else if (command == QLatin1String("remove-engineer")) {
        done = accounts.Remove(name, error);
    } else {
        QByteArray password;
        if (!newPassword(parser.isSet(passwordStdin), password)) {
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
