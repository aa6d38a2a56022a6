// The line's live web page: tarnwick-line [--settings FILE] [--new-token]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSettings>
#include <iostream>
#include <memory>

#include "line/line_server.h"
#include "line/line_settings.h"
#include "results/store.h"

// Help and version are answered first, then --new-token, which writes the settings and ends. The
// line settings are read only after that, so a token can be made before they are complete enough
// to serve.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick"));
    QCoreApplication::setApplicationVersion(ProgramVersion());
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption settingsFile(QStringLiteral("settings"), QString(),
                                          QStringLiteral("FILE"));
    const QCommandLineOption newToken(QStringLiteral("new-token"), QString());
    parser.addOptions({help, version, settingsFile, newToken});
    // A stray word is no parse error, so errorText() is empty in that case and the message falls
    // back to "unexpected argument".
    if (!parser.parse(QCoreApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
        std::cerr << "tarnwick-line: "
                  << (parser.errorText().isEmpty() ? std::string("unexpected argument")
                                                   : parser.errorText().toStdString())
                  << " (see --help)\n";
        return 64;
    }
    if (parser.isSet(help)) {
        std::cout
            << "Usage: tarnwick-line [--settings FILE] [--new-token]\n"
               "Serves the line's live page and its JSON API from the central store (the\n"
               "settings' [central] group, line/user for the reader's login; the password only\n"
               "from ~/.pgpass, PGPASSFILE or PGPASSWORD) on line/listen (127.0.0.1) and\n"
               "line/port (8080). Another address needs line/tls_certificate, line/tls_key and\n"
               "an access token; with a certificate and key, loopback is served over TLS too.\n"
               "Each client is held to the [line] limits (header_timeout_ms, idle_timeout_ms,\n"
               "max_headers, max_header_line, max_header_bytes, max_body,\n"
               "max_connections_per_address, max_connections).\n"
               "  --new-token   make a new access token, print it once and keep only its hash\n"
               "Exit status: 0 done, 1 cannot serve, 64 a usage error.\n";
        return 0;
    }
    if (parser.isSet(version)) {
        std::cout << "tarnwick-line " << ProgramVersion().toStdString() << "\n";
        return 0;
    }
    // Both --new-token and the server use this one object, so a token made with --settings FILE is
    // found again only when the server is started with the same FILE.
    std::unique_ptr<QSettings> settings =
        parser.isSet(settingsFile)
            ? std::make_unique<QSettings>(parser.value(settingsFile), QSettings::IniFormat)
            : std::make_unique<QSettings>();
    if (parser.isSet(newToken)) {
        const QString token = NewToken();
        // Only the hash goes into the settings. The token itself lives in this process and in the
        // output below, so a lost one cannot be read back; a new one replaces the stored hash.
        settings->setValue(QStringLiteral("line/token_sha256"), TokenHash(token));
        // setValue() only changes the value in memory. sync() writes it out now, so that status()
        // can report a failed write before a token that was never stored is printed.
        settings->sync();
        if (settings->status() != QSettings::NoError) {
            std::cerr << "tarnwick-line: cannot write " << settings->fileName().toStdString()
                      << "\n";
            return 1;
        }
        std::cout << token.toStdString() << "\n"
                  << "The access token above is shown once; " << settings->fileName().toStdString()
                  << " keeps only its hash. Open the page once as /?token=TOKEN, or send\n"
                     "\"Authorization: Bearer TOKEN\" to the API.\n";
        return 0;
    }
    LineSettings line;
    QString error;
    QString warning;
    const bool usable = ReadLineSettings(*settings, line, error, warning);
    // Printed whether or not the settings are usable, so a warning can stand before the error that
    // ends the program.
    if (!warning.isEmpty()) {
        std::cerr << "tarnwick-line: " << warning.toStdString() << "\n";
    }
    if (!usable) {
        std::cerr << "tarnwick-line: " << error.toStdString() << "\n";
        return 1;
    }
    if (!line.central.Configured()) {
        std::cerr << "tarnwick-line: no central store configured (central/host)\n";
        return 1;
    }
    LineServer server(line);
    // Start() gives the port, or 0 with the reason in error. The address printed below uses this
    // returned port rather than the one in the settings.
    const quint16 port = server.Start(error);
    if (port == 0) {
        std::cerr << "tarnwick-line: " << error.toStdString() << "\n";
        return 1;
    }
    // An IPv6 address has colons of its own, so a URL needs it in brackets: ::1 on port 8080
    // becomes [::1]:8080, where the port can be told from the address.
    const QString host = line.listen.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + line.listen.toString() + QLatin1Char(']')
                             : line.listen.toString();
    // std::endl flushes. The event loop below keeps running while the page is served, so with
    // stdout on a pipe this line could otherwise stay in the buffer.
    std::cout << "tarnwick-line: serving " << (line.Tls() ? "https" : "http") << "://"
              << host.toStdString() << ":" << port << "/ from "
              << line.central.Describe().toStdString() << std::endl;
    // The server object belongs to main, so it lives as long as this loop runs and is destroyed
    // after it returns.
    return QCoreApplication::exec();
}
