// The line's page in a real browser (headless Chromium through chromedriver) against a real
// PostgreSQL fed by three stations, each with its own store and forwarder.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QTimer>
#include <QUuid>
#include <memory>
#include <vector>

#include "central/central_command.h"
#include "central/forwarder.h"
#include "central/run_transfer.h"
#include "central_fixture.h"
#include "line/line_settings.h"
#include "local_store.h"
#include "webdriver.h"

namespace {

// A station: its embedded store and its forwarder, heartbeating often.
class Station {
  public:
    // The forwarder gets the store's path, not the store object, so the two meet only in the file.
    // The constructor reports no failure itself: the forwarder starts even when the store did not
    // open, so a caller has to look at error() before adding runs.
    Station(const QString& name, const QString& path, const CentralSettings& central)
        : name_(name), store_(path) {
        ForwarderOptions options;
        options.localStorePath = path;
        options.central = central;
        options.station = name;
        // All the intervals are fractions of a second, so a sent run, a heartbeat or a missing one
        // shows well inside the 60 second bounds the tests wait with.
        options.heartbeat = std::chrono::milliseconds(100);
        options.firstRetry = std::chrono::milliseconds(50);
        options.maxRetry = std::chrono::milliseconds(400);
        options.rescan = std::chrono::milliseconds(200);
        forwarder_ = std::make_unique<CentralForwarder>(options);
        forwarder_->Start();
    }

    QString error() const { return store_.error(); }

    // Stores one finished run and then wakes the forwarder. The number from next_ is used up even
    // when AddRun fails, so no two runs of a station share one. The bits are numbers of suspect
    // lines; the tests pass values from 0 to 31, and none for a passing run.
    bool Add(const QString& verdict, const QString& serial, const QVector<int>& bits = {}) {
        RunSpec run = MakeRun(name_, next_++, QStringLiteral("RUNNING"), serial, base());
        run.verdict = verdict;
        run.suspectBits = bits;
        const bool ok = store_.AddRun(run);
        forwarder_->RunFinished();
        return ok;
    }

    // Judges the forwarder by the local store: it is done when the store counts no run as pending.
    // The copied QSqlDatabase is a handle to the same connection, not a second one.
    bool AllSent() {
        QSqlDatabase db = store_.db();
        return PendingRunCount(db) == 0;
    }
    // Ends the forwarder but leaves the store open, so to the line the station simply falls
    // silent.
    void Stop() { forwarder_->Stop(); }

    // Runs start a second apart from twenty minutes ago, inside the shift the test sets.
    static QString base() {
        // Fixed at the first call and shared by all stations and tests of the process. SetUp puts
        // the shift's start at least 60 minutes back: at 12:10 the runs start from 11:50 and the
        // shift from 11:00. A test that begins more than 40 minutes after the first call could
        // find its runs before the shift.
        static const QString start =
            QDateTime::currentDateTimeUtc().addSecs(-20 * 60).toString(Qt::ISODateWithMs);
        return start;
    }

  private:
    QString name_;
    // Members are destroyed in reverse order, so the forwarder goes before the store whose file it
    // reads. Keep store_ declared above forwarder_.
    LocalStore store_;
    std::unique_ptr<CentralForwarder> forwarder_;
    int next_ = 0;
};

// What a test looks at in a reply. Status stays 0 when no HTTP answer came at all, for example
// after a failed connection or the timeout, and a header that was not sent is left empty.
struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray policy;
    QByteArray cookie;
    QByteArray allow;
};

// One request, waited for with a bound; the test's own certificate is accepted.
Answer Fetch(const QString& url, const QByteArray& authorization = {},
             const QByteArray& method = QByteArrayLiteral("GET")) {
    // A manager for each request means an empty cookie jar each time: the cookie a token login
    // sets can't let a later request in, so every case stands on its own authorization.
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    // Redirects are not followed, so the 303 of a token login and its Set-Cookie header reach the
    // test instead of the page behind them.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    if (!authorization.isEmpty()) {
        request.setRawHeader("Authorization", authorization);
    }
    QNetworkReply* reply = network.sendCustomRequest(request, method);
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [reply](const QList<QSslError>&) { reply->ignoreSslErrors(); });
    QEventLoop loop;
    // The loop is the timer's context object, so a timer still pending when the function returns
    // is dropped with the loop and can't fire into a dead object.
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished emits nothing more; entering the loop then would wait out
    // the whole 60 seconds.
    if (!reply->isFinished()) {
        loop.exec();
    }
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.policy = reply->rawHeader("Content-Security-Policy");
    answer.cookie = reply->rawHeader("Set-Cookie");
    answer.allow = reply->rawHeader("Allow");
    reply->deleteLater();
    return answer;
}

// The page's own login, with the readers' role only; the program finds its password in
// PGPASSWORD.
const QString kReader = QStringLiteral("tarnwick_line_page");
// Made once for each process, so the password SetUp gives the role and the one LineProgram puts in
// the environment are the same. It consists of 32 hexadecimal digits, so it needs no quoting
// inside the SQL literal.
QString& ReaderPassword() {
    static QString password = QUuid::createUuid().toString(QUuid::Id128);
    return password;
}

// tarnwick-line as a program, with its settings file; gives the address it serves.
class LineProgram {
  public:
    // As the page's reader, or under the settings' own login (its password in PGPASSFILE).
    explicit LineProgram(bool asReader = true) : asReader_(asReader) {}
    // Asks the program to end, waits up to 30 seconds and only then kills it. A test that stops at
    // a failed assertion therefore leaves no server running, and a block's closing brace is enough
    // to end one program before the next starts.
    ~LineProgram() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(30000)) {
                process_.kill();
                process_.waitForFinished(30000);
            }
        }
    }

    // The address it serves, or "" when it exited (then `output` says why).
    QString Start(const QString& settingsFile) {
        // Standard output and standard error go into one text, so the serving line and a refusal's
        // reason are both found in output_, whichever stream they were written to.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (asReader_) {
            env.insert(QStringLiteral("PGPASSWORD"), ReaderPassword());
        }
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral(TARNWICK_LINE), {QStringLiteral("--settings"), settingsFile});
        static const QRegularExpression serving(QStringLiteral("serving (\\S+) from"));
        QString url;
        WaitUntil(
            [&] {
                output_ += QString::fromUtf8(process_.readAll());
                const auto match = serving.match(output_);
                if (match.hasMatch()) {
                    url = match.captured(1);
                }
                // An exit ends the wait as well, so a program that refuses to serve costs no full
                // minute.
                return !url.isEmpty() || process_.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(60));
        // Picks up what was written between the last read and the exit; a refusal's message may be
        // in it.
        output_ += QString::fromUtf8(process_.readAll());
        return url;
    }
    QString output() const { return output_; }
    // Use it when Start gave no address: it waits up to 30 seconds for the exit, and returns at
    // once when the process has already ended.
    int exitCode() {
        process_.waitForFinished(30000);
        return process_.exitCode();
    }

  private:
    bool asReader_;
    QProcess process_;
    QString output_;
};

// Trims the text and turns each run of white space into one space, so a padded column of the
// command, "ST-A    20", equals the page's cells joined by one space, "ST-A 20".
QString simplified(const QString& text) {
    return text.simplified();
}

class LinePageTest : public CentralTest {
  protected:
    // Writes the settings file first, then makes the reader's role, then migrates. The order
    // matters: both the command and the program read the file, and migrate refuses a line/user
    // that is no role on the server.
    void SetUp() override {
        CentralTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so it has to be asked
        // about here before the server is used.
        if (HasFatalFailure()) {
            return;
        }
        settingsFile_ = dir_.filePath(QStringLiteral("line.ini"));
        QSettings settings(settingsFile_, QSettings::IniFormat);
        const CentralSettings c = server_.Settings(database_);
        settings.setValue(QStringLiteral("central/host"), c.host);
        settings.setValue(QStringLiteral("central/port"), c.port);
        settings.setValue(QStringLiteral("central/database"), c.database);
        settings.setValue(QStringLiteral("central/user"), c.user);
        settings.setValue(QStringLiteral("central/sslmode"), c.sslmode);
        settings.setValue(QStringLiteral("line/user"), kReader);
        // With port 0 the system picks a free one, so programs don't collide; the tests learn the
        // real port from the address the program prints.
        settings.setValue(QStringLiteral("line/port"), 0);
        settings.setValue(QStringLiteral("line/down_after"), 2);
        settings.setValue(QStringLiteral("line/refresh_ms"), 100);
        // The tests count on this number: they make exactly four failures in a row on one line to
        // raise an alarm.
        settings.setValue(QStringLiteral("line/fixture_streak"), 4);
        // The shift began at the start of the hour before the runs.
        settings.setValue(QStringLiteral("line/shift_starts"),
                          QStringList{QDateTime::currentDateTimeUtc().addSecs(-3600).toString(
                              QStringLiteral("HH:00"))});
        // The settings object stays open until SetUp ends, while migrate below opens the same file
        // anew, so the values have to be on disk by now.
        settings.sync();
        // The start is worked out from the stored setting by ShiftStart, and the tests hand it to
        // the command as --since, so that command and page answer for the same span.
        shiftStart_ = ShiftStart(settings.value(QStringLiteral("line/shift_starts")).toStringList(),
                                 QDateTime::currentDateTimeUtc())
                          .toString(Qt::ISODateWithMs);
        // The page's login, made by the administrator; migrate gives it the readers' role.
        QSqlQuery login(central());
        // Roles belong to the whole PostgreSQL server, not to one database, so this one may be
        // left from an earlier test. CREATE ROLE has no IF NOT EXISTS, hence the block.
        ASSERT_TRUE(login.exec(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles "
                                              "WHERE rolname = '%1') THEN CREATE ROLE %1 LOGIN; "
                                              "END IF; END $$")
                                   .arg(kReader)))
            << login.lastError().text().toStdString();
        // Set every time, since a role left by another process still has that process's random
        // password.
        ASSERT_TRUE(login.exec(
            QStringLiteral("ALTER ROLE %1 PASSWORD '%2'").arg(kReader, ReaderPassword())))
            << login.lastError().text().toStdString();
        ASSERT_NO_FATAL_FAILURE(Command({QStringLiteral("migrate")}));
    }

    // The order of the names is relied on: stations_[0] is ST-A, [1] is ST-B and [2] is ST-C. An
    // ASSERT here leaves only this helper, so the tests ask HasFatalFailure after calling it.
    void OpenStations() {
        for (const char* name : {"ST-A", "ST-B", "ST-C"}) {
            const QString n = QString::fromLatin1(name);
            stations_.push_back(std::make_unique<Station>(
                n, dir_.filePath(n + QStringLiteral(".db")), server_.Settings(database_)));
            ASSERT_TRUE(stations_.back()->error().isEmpty())
                << stations_.back()->error().toStdString();
        }
    }

    // True once every station's local store has nothing pending. That says the runs have left the
    // stations, not that the page shows them, so the tests still wait for the page.
    bool AllSent() {
        return WaitUntil([&] {
            for (auto& s : stations_) {
                if (!s->AllSent()) {
                    return false;
                }
            }
            return true;
        });
    }

    // The program comes first because it alone knows the address. The tests call this before they
    // add runs and never reload, so all later figures must arrive through the page's own refresh.
    void OpenPage() {
        url_ = line_.Start(settingsFile_);
        ASSERT_FALSE(url_.isEmpty()) << line_.output().toStdString();
        browser_ = std::make_unique<Browser>();
        ASSERT_TRUE(browser_->error().isEmpty()) << browser_->error().toStdString();
        ASSERT_TRUE(browser_->Open(url_));
    }

    // What the command line answers, one simplified line each.
    QStringList Command(const QStringList& args) {
        // Runs the command inside the test process on a fresh view of the settings file. A
        // non-zero result is an EXPECT, so the test goes on with whatever lines came out.
        QSettings settings(settingsFile_, QSettings::IniFormat);
        QString out;
        QString err;
        QTextStream o(&out);
        QTextStream e(&err);
        EXPECT_EQ(CentralCommand(args, settings, o, e), 0) << err.toStdString();
        o.flush();
        QStringList lines;
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            lines << simplified(line);
        }
        return lines;
    }

    // The script has to return an array of strings. Any other result gives an empty list, so a
    // poll that comes too early simply compares unequal. Needs OpenPage to have run.
    QStringList PageLines(const QString& script) {
        QStringList lines;
        for (const QJsonValue& v : browser_->Run(script).toArray()) {
            lines << simplified(v.toString());
        }
        return lines;
    }

    QStringList PageYield() {
        // Reads only the table's body, so it has no heading row; callers drop the command's first
        // line before comparing.
        return PageLines(
            QStringLiteral("return Array.from(document.querySelectorAll('#yield tbody tr'))"
                           ".map(r => Array.from(r.cells).map(c => c.textContent).join(' '));"));
    }

    QStringList PagePareto() {
        // Puts in the two headings the command prints, so that the whole answer can be compared at
        // once and a line under the wrong heading counts as a difference.
        QStringList lines{QStringLiteral("failing phases")};
        lines << PageLines(QStringLiteral(
            "return Array.from(document.querySelectorAll("
            "'[data-pareto=\"line\"][data-kind=\"phases\"] li')).map(li => li.textContent);"));
        lines << QStringLiteral("suspect lines");
        lines << PageLines(QStringLiteral(
            "return Array.from(document.querySelectorAll("
            "'[data-pareto=\"line\"][data-kind=\"lines\"] li')).map(li => li.textContent);"));
        return lines;
    }

    // The alarms on the page: "kind|station|line" each.
    QStringList PageAlarms() {
        // A part that doesn't apply is empty: a batch alarm names no station and starts "batch||",
        // and a silent station's alarm names no line and reads "silent|ST-C|".
        return PageLines(QStringLiteral(
            "return Array.from(document.querySelectorAll('#alarms li'))"
            ".map(li => li.dataset.kind + '|' + li.dataset.station + '|' + li.dataset.line);"));
    }

    QString StationCell(const QString& station, int column) {
        // Columns count from 0. A station without a row gives null, which becomes an empty string,
        // so waiting for a text goes on until the row is there.
        return browser_
            ->Run(QStringLiteral("const r = Array.from(document.querySelectorAll('#stations "
                                 "tbody tr')).find(r => r.dataset.station === '%1');"
                                 "return r ? r.cells[%2].textContent : null;")
                      .arg(station)
                      .arg(column))
            .toString();
    }

    // A certificate and key made for the test, named in the settings.
    void SetCertificate() {
        QProcess openssl;
        // The certificate is self-signed, which Fetch accepts, and -nodes leaves the key without a
        // passphrase, so the program can start with nobody to type one. It needs openssl on the
        // path.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), dir_.filePath(QStringLiteral("key.pem")),
                       QStringLiteral("-out"), dir_.filePath(QStringLiteral("cert.pem")),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=localhost")});
        ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
        QSettings settings(settingsFile_, QSettings::IniFormat);
        settings.setValue(QStringLiteral("line/tls_certificate"),
                          dir_.filePath(QStringLiteral("cert.pem")));
        settings.setValue(QStringLiteral("line/tls_key"), dir_.filePath(QStringLiteral("key.pem")));
    }

    // The program's --new-token: the token it prints, "" when it failed.
    QString NewTokenInSettings() {
        // The program itself writes to the settings file here, so no other QSettings may hold
        // unwritten changes at this point. Only the first line of its output is the token.
        QProcess make;
        make.start(QStringLiteral(TARNWICK_LINE),
                   {QStringLiteral("--settings"), settingsFile_, QStringLiteral("--new-token")});
        if (!make.waitForFinished(60000) || make.exitCode() != 0) {
            return QString();
        }
        return QString::fromUtf8(make.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
    }

    QString settingsFile_;
    QString shiftStart_;
    std::vector<std::unique_ptr<Station>> stations_;
    LineProgram line_;
    QString url_;
    // Declared last and so destroyed first: the browser closes before the program it reads from
    // stops, and the stations go after both.
    std::unique_ptr<Browser> browser_;
};

// Compares the page with the command line, which reads the same central store, and then adds a
// streak of failures and a stopped station and waits for each to show. The steps build on each
// other: later ones rely on the runs and the open page of the earlier ones.
TEST_F(LinePageTest, FiguresEqualTheRecordAndAFixtureStationIsNamed) {
    OpenStations();
    ASSERT_FALSE(HasFatalFailure());
    OpenPage();
    ASSERT_FALSE(HasFatalFailure());

    // A shift of mixed runs; units retested on other stations.
    QRandomGenerator random(22);
    // Each station gets 20 of the 60 runs, about a quarter of them failing on one random line.
    // Sixty runs share 40 possible serials, so at least 20 are repeats, and they may fall on
    // different stations. The fixed seed keeps the mix the same from run to run.
    for (int i = 0; i < 60; ++i) {
        Station& s = *stations_[i % 3];
        const bool fail = random.bounded(4) == 0;
        ASSERT_TRUE(s.Add(fail ? QStringLiteral("FAIL") : QStringLiteral("PASS"),
                          QStringLiteral("SN%1").arg(random.bounded(40)),
                          fail ? QVector<int>{int(random.bounded(32))} : QVector<int>{}));
    }
    // A serial holding markup is shown as text and runs nothing.
    const QString hostile = QStringLiteral(
        "<script>window.__pwned=1</script><img src=x "
        "onerror=\"window.__pwned=2\">");
    // Added last to ST-A, so it is that station's latest serial, which the check of column 4 below
    // waits for.
    ASSERT_TRUE(stations_[0]->Add(QStringLiteral("PASS"), hostile));
    // From here no run is still on its way, so the command's answers are final and the page only
    // has to catch up with them.
    ASSERT_TRUE(AllSent());

    const QStringList yield =
        Command({QStringLiteral("yield"), QStringLiteral("--since"), shiftStart_});
    const QStringList pareto =
        Command({QStringLiteral("pareto"), QStringLiteral("--since"), shiftStart_});
    // At least a heading, three stations and the closing total: 1 + 3 + 1 = 5.
    ASSERT_GE(yield.size(), 5);
    const QStringList yieldRows = yield.mid(1);
    EXPECT_TRUE(WaitUntil([&] { return PageYield() == yieldRows && PagePareto() == pareto; },
                          std::chrono::seconds(60)))
        << "page: " << PageYield().join(QLatin1Char('\n')).toStdString() << "\n"
        << PagePareto().join(QLatin1Char('\n')).toStdString()
        << "\ncommand: " << yieldRows.join(QLatin1Char('\n')).toStdString() << "\n"
        << pareto.join(QLatin1Char('\n')).toStdString();

    // Each station's suspect lines, read for every station in one question, equal the question
    // about that station alone.
    for (const QString& station :
         {QStringLiteral("ST-A"), QStringLiteral("ST-B"), QStringLiteral("ST-C")}) {
        const QStringList own = Command({QStringLiteral("pareto"), QStringLiteral("--since"),
                                         shiftStart_, QStringLiteral("--station"), station});
        // Keeps what follows the heading. The check for an empty list matters, because two empty
        // lists would also compare equal.
        const QStringList lines = own.mid(own.indexOf(QStringLiteral("suspect lines")) + 1);
        EXPECT_FALSE(lines.isEmpty()) << station.toStdString();
        EXPECT_EQ(PageLines(QStringLiteral("return Array.from(document.querySelectorAll("
                                           "'[data-pareto=\"%1\"][data-kind=\"lines\"] li'))"
                                           ".map(li => li.textContent);")
                                .arg(station))
                      .join(QLatin1Char('\n'))
                      .toStdString(),
                  lines.join(QLatin1Char('\n')).toStdString())
            << station.toStdString();
    }

    // The hours of the shift add up to the shift, runs of an hour gone by included.
    const int shiftTested = yieldRows.last().section(QLatin1Char(' '), 1, 1).toInt();
    // The total is the second field of the last yield row. The script keeps each hour's row for
    // the whole line, leaving out the stations' own rows, which would count every run twice.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return browser_
                       ->Run(QStringLiteral(
                           "return Array.from(document.querySelectorAll('#hourly tbody tr'))"
                           ".filter(r => r.cells[1].textContent === 'line')"
                           ".reduce((n, r) => n + Number(r.cells[2].textContent), 0);"))
                       .toInt() == shiftTested;
        },
        std::chrono::seconds(60)))
        << shiftTested;

    EXPECT_TRUE(WaitUntil([&] { return StationCell(QStringLiteral("ST-A"), 4) == hostile; },
                          std::chrono::seconds(60)));
    // Asked only after the serial is on the page; earlier it would hold for no reason. Inserted
    // script elements often don't run while an image's onerror does, so the elements are counted
    // as well: markup taken as HTML would add a script or an img.
    EXPECT_TRUE(browser_
                    ->Run(QStringLiteral("return window.__pwned === undefined && "
                                         "document.querySelectorAll('script').length === 2 "
                                         "&& document.querySelectorAll('img').length === 0;"))
                    .toBool());

    // ST-B fails port C line 3 on four boards in a row while the others pass it.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(stations_[1]->Add(QStringLiteral("FAIL"), QStringLiteral("FX%1").arg(i), {19}));
        ASSERT_TRUE(stations_[0]->Add(QStringLiteral("PASS"), QStringLiteral("OK-A%1").arg(i)));
        ASSERT_TRUE(stations_[2]->Add(QStringLiteral("PASS"), QStringLiteral("OK-C%1").arg(i)));
    }
    const auto fixtureOnB = [&] {
        for (const QString& alarm : PageAlarms()) {
            if (alarm.startsWith(QStringLiteral("fixture|ST-B|")) &&
                alarm.contains(QStringLiteral("(bit 19)"))) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(WaitUntil(fixtureOnB, std::chrono::seconds(60)))
        << PageAlarms().join(QLatin1Char('\n')).toStdString();
    // Follows the wait for ST-B's alarm, so the streak has been judged by the time the absence of
    // the others is checked.
    for (const QString& alarm : PageAlarms()) {
        EXPECT_FALSE(alarm.startsWith(QStringLiteral("fixture|ST-A")) ||
                     alarm.startsWith(QStringLiteral("fixture|ST-C")) ||
                     alarm.startsWith(QStringLiteral("batch")))
            << alarm.toStdString();
    }

    // A run behind the alarm on click: its result log, diagnosis and evidence.
    browser_->Run(QStringLiteral(
        "document.querySelector('#alarms li[data-kind=\"fixture\"] button.run').click();"));
    // All parts of the run are checked in one script, so a panel that is only partly filled
    // doesn't pass. Bit 19 in the diagnosis ties the opened run to ST-B's streak.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return browser_
                ->Run(QStringLiteral(
                    "return !document.getElementById('run').hidden && "
                    "document.getElementById('run-log').textContent.includes('Overall: FAIL') && "
                    "document.getElementById('run-diagnosis').textContent.includes('bit 19') && "
                    "document.querySelectorAll('#run-phases tbody tr').length === 5;"))
                .toBool();
        },
        std::chrono::seconds(60)));

    // Without this variable nothing is written. With it, the picture shows the page as it stands
    // here, with the alarm raised and a run open.
    const QByteArray screenshotPath = qgetenv("TARNWICK_LINE_SCREENSHOT");
    if (!screenshotPath.isEmpty()) {
        browser_->Run(QStringLiteral("window.scrollTo(0, 0);"));
        QFile png(QString::fromLocal8Bit(screenshotPath));
        ASSERT_TRUE(png.open(QIODevice::WriteOnly));
        png.write(browser_->Screenshot());
    }

    // A station that stops shows as down, and as silent during the shift.
    stations_[2]->Stop();
    EXPECT_TRUE(
        WaitUntil([&] { return StationCell(QStringLiteral("ST-C"), 1) == QStringLiteral("DOWN"); },
                  std::chrono::seconds(60)));
    EXPECT_EQ(StationCell(QStringLiteral("ST-C"), 2), QStringLiteral("down"));
    // A station that still sends must keep its state when another falls silent.
    EXPECT_EQ(StationCell(QStringLiteral("ST-A"), 2), QStringLiteral("sending"));
    EXPECT_TRUE(PageAlarms().contains(QStringLiteral("silent|ST-C|")));

    // Times read one way everywhere: local, with the zone, never the store's ISO text; an hour
    // without units shows no yield.
    const QString times =
        browser_
            ->Run(QStringLiteral("return [document.getElementById('shift').textContent, "
                                 "document.getElementById('updated').textContent, "
                                 "...Array.from(document.querySelectorAll('#stations tbody tr'))"
                                 ".map(r => r.cells[6].textContent), "
                                 "...Array.from(document.querySelectorAll('#alarms .message'))"
                                 ".map(m => m.textContent)].join('\\n');"))
            .toString();
    // Looks for a date of digits and dashes followed by a T, the shape of ISO text, in the shift,
    // the update time, column 6 of the stations and the alarms' messages.
    EXPECT_FALSE(times.contains(QRegularExpression(QStringLiteral("\\d{4}-\\d\\d-\\d\\dT"))))
        << times.toStdString();
    // Makes sure the silent station's message was among the texts, so that the check above has
    // covered it too.
    EXPECT_TRUE(times.contains(QStringLiteral("silent since"))) << times.toStdString();
    EXPECT_FALSE(
        browser_
            ->Run(QStringLiteral("return Array.from(document.querySelectorAll('#hourly tbody tr'))"
                                 ".some(r => r.cells[3].textContent === '0' && "
                                 "r.cells[4].textContent !== '-');"))
            .toBool());
}

TEST_F(LinePageTest, ABatchFailingOnEveryStationIsABatchAlarmNotAFixture) {
    OpenStations();
    ASSERT_FALSE(HasFatalFailure());
    OpenPage();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 6; ++i) {
        for (std::size_t s = 0; s < stations_.size(); ++s) {
            // Station and round together make each serial different, so no run counts as a retest
            // of another.
            const QString serial = QStringLiteral("B%1-%2").arg(s).arg(i);
            ASSERT_TRUE(i < 2 ? stations_[s]->Add(QStringLiteral("PASS"), serial)
                              : stations_[s]->Add(QStringLiteral("FAIL"), serial, {7}));
        }
    }
    ASSERT_TRUE(AllSent());
    const auto batchOnly = [&] {
        const QStringList alarms = PageAlarms();
        // Exactly one alarm is asked for, so a fixture alarm beside the batch alarm keeps the
        // condition false. One that shows for a moment while runs arrive is tolerated, since the
        // wait goes on.
        return alarms.size() == 1 && alarms[0].startsWith(QStringLiteral("batch||")) &&
               alarms[0].contains(QStringLiteral("(bit 7)"));
    };
    EXPECT_TRUE(WaitUntil(batchOnly, std::chrono::seconds(60)))
        << PageAlarms().join(QLatin1Char('\n')).toStdString();
}

// Beyond this machine the server needs TLS and a token; a request without the token is refused.
TEST_F(LinePageTest, AnExposedServerRefusesRequestsWithoutTheToken) {
    {
        QSettings settings(settingsFile_, QSettings::IniFormat);
        settings.setValue(QStringLiteral("line/listen"), QStringLiteral("0.0.0.0"));
    }
    {
        // The refusals are taken one at a time: with neither certificate nor token the program
        // asks for TLS, and with the certificate in place it still asks for a token.
        LineProgram noTls;
        EXPECT_TRUE(noTls.Start(settingsFile_).isEmpty());
        EXPECT_EQ(noTls.exitCode(), 1);
        EXPECT_TRUE(noTls.output().contains(QStringLiteral("needs TLS")))
            << noTls.output().toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(SetCertificate());
    {
        LineProgram noToken;
        EXPECT_TRUE(noToken.Start(settingsFile_).isEmpty());
        EXPECT_TRUE(noToken.output().contains(QStringLiteral("needs an access token")))
            << noToken.output().toStdString();
    }
    const QString token = NewTokenInSettings();
    ASSERT_GE(token.size(), 40);
    QFile stored(settingsFile_);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray ini = stored.readAll();
    // The settings keep only the token's hash, so the token can't be read back from the file; the
    // output of --new-token is where the test gets it.
    EXPECT_FALSE(ini.contains(token.toUtf8()));
    EXPECT_TRUE(ini.contains(TokenHash(token).toUtf8()));

    LineProgram exposed;
    const QString url = exposed.Start(settingsFile_);
    ASSERT_TRUE(url.startsWith(QStringLiteral("https://0.0.0.0:")))
        << exposed.output().toStdString();
    const QString local =
        QString(url).replace(QStringLiteral("0.0.0.0"), QStringLiteral("127.0.0.1"));
    // The first snapshot is made on the server's refresh thread, moments after it listens.
    EXPECT_TRUE(WaitUntil(
        [&] {
            const Answer a = Fetch(local + QStringLiteral("api/line"), "Bearer " + token.toUtf8());
            // A body that isn't JSON parses to an empty object, so a refused or early answer only
            // means another try.
            return QJsonDocument::fromJson(a.body).object().contains(QStringLiteral("stations"));
        },
        std::chrono::seconds(60)));
    struct Case {
        QByteArray path;
        QByteArray authorization;
        int status;
    };
    // Covers a missing token, a wrong one, the right one under the wrong scheme, the right one as
    // Bearer, and both kinds in the query. Only the right token in the query gives 303, which
    // hands it over as a cookie.
    const Case cases[] = {
        {"", {}, 401},
        {"api/line", {}, 401},
        {"api/version", "Bearer wrong", 401},
        {"line.js", "Basic " + token.toUtf8().toBase64(), 401},
        {"api/line", "Bearer " + token.toUtf8(), 200},
        {"", "Bearer " + token.toUtf8(), 200},
        {"?token=wrong", {}, 401},
        {"?token=" + token.toUtf8(), {}, 303},
    };
    for (const Case& c : cases) {
        const Answer answer = Fetch(local + QString::fromUtf8(c.path), c.authorization);
        EXPECT_EQ(answer.status, c.status)
            << c.path.toStdString() << " " << c.authorization.left(12).toStdString();
        // Checked for every answer, so refusals and the redirect must carry the policy too, not
        // just the page.
        EXPECT_TRUE(answer.policy.contains("script-src 'self'") &&
                    !answer.policy.contains("unsafe"))
            << answer.policy.toStdString();
        if (c.status == 303) {
            EXPECT_TRUE(answer.cookie.contains("HttpOnly") && answer.cookie.contains("Secure"));
        }
    }
}

// A certificate and key mean TLS on loopback too, and the cookie is then sent only over TLS; the
// page and the API answer through the listener's limits, other methods get 405.
TEST_F(LinePageTest, WithACertificateLoopbackIsServedOverTlsWithASecureCookie) {
    ASSERT_NO_FATAL_FAILURE(SetCertificate());
    const QString token = NewTokenInSettings();
    ASSERT_GE(token.size(), 40);
    // No listen address is set in this test, so the program takes its default, which the next
    // check shows to be loopback.
    const QString url = line_.Start(settingsFile_);
    ASSERT_TRUE(url.startsWith(QStringLiteral("https://127.0.0.1:")))
        << line_.output().toStdString();
    const QByteArray bearer = "Bearer " + token.toUtf8();
    EXPECT_TRUE(WaitUntil(
        [&] {
            const Answer a = Fetch(url + QStringLiteral("api/line"), bearer);
            return QJsonDocument::fromJson(a.body).object().contains(QStringLiteral("stations"));
        },
        std::chrono::seconds(60)));

    const Answer login = Fetch(url + QStringLiteral("?token=") + token);
    EXPECT_EQ(login.status, 303);
    // HttpOnly keeps the cookie from the page's scripts, and Secure keeps the browser from sending
    // it over plain HTTP.
    EXPECT_TRUE(login.cookie.contains("HttpOnly") && login.cookie.contains("; Secure"))
        << login.cookie.toStdString();
    struct Case {
        const char* path;
        QByteArray method;
        int status;
    };
    // The token is right in every case, so a 405 is about the method alone. HEAD is refused like
    // POST and DELETE, and each refusal names GET in its Allow header.
    const Case cases[] = {
        {"", "GET", 200},          {"line.js", "GET", 200},
        {"line.css", "GET", 200},  {"api/version", "GET", 200},
        {"api/line", "POST", 405}, {"api/version", "DELETE", 405},
        {"", "HEAD", 405},
    };
    for (const Case& c : cases) {
        const Answer answer = Fetch(url + QString::fromLatin1(c.path), bearer, c.method);
        EXPECT_EQ(answer.status, c.status) << c.method.toStdString() << " /" << c.path;
        EXPECT_TRUE(answer.policy.contains("script-src 'self'")) << c.path;
        if (c.status == 405) {
            EXPECT_EQ(answer.allow, "GET") << c.path;
        }
    }
    const Answer plain =
        Fetch(QString(url).replace(QStringLiteral("https:"), QStringLiteral("http:")) +
                  QStringLiteral("api/version"),
              bearer);
    // Plain HTTP to the TLS port may bring no HTTP answer at all, which Fetch reports as status 0;
    // anything but 200 passes.
    EXPECT_NE(plain.status, 200);
}

// The page reads with the readers' role and nothing more: a login that can write the record is
// refused, and migrate takes only a role name for line/user.
TEST_F(LinePageTest, ThePageServesOnlyUnderALoginThatCannotWrite) {
    {
        // Shows first that these settings do start, so the refusal after the grant can only come
        // from the grant. The program ends with the block, before the role changes.
        LineProgram reader;
        EXPECT_FALSE(reader.Start(settingsFile_).isEmpty()) << reader.output().toStdString();
    }
    QSqlQuery grant(central());
    ASSERT_TRUE(grant.exec(QStringLiteral("GRANT tarnwick_station TO %1").arg(kReader)));
    {
        LineProgram writer;
        EXPECT_TRUE(writer.Start(settingsFile_).isEmpty());
        EXPECT_EQ(writer.exitCode(), 1);
        EXPECT_TRUE(writer.output().contains(
                        QStringLiteral("the login %1 can write the central store").arg(kReader)) &&
                    writer.output().contains(QStringLiteral(" runs")))
            << writer.output().toStdString();
    }
    // The role outlives this test, and later programs would be refused if it kept the membership.
    // The checks since the grant are EXPECTs, so this line is reached even when one of them fails.
    ASSERT_TRUE(grant.exec(QStringLiteral("REVOKE tarnwick_station FROM %1").arg(kReader)));

    // Without line/user the page would read as the store's owner.
    {
        QSettings settings(settingsFile_, QSettings::IniFormat);
        settings.remove(QStringLiteral("line/user"));
    }
    {
        // Passing false leaves the reader's password out of the environment. PGPASSWORD wins over
        // PGPASSFILE in libpq, so with it the owner's login would be tried with the wrong
        // password.
        LineProgram owner(false);
        EXPECT_TRUE(owner.Start(settingsFile_).isEmpty());
        EXPECT_EQ(owner.exitCode(), 1);
        EXPECT_TRUE(owner.output().contains(QStringLiteral("can write the central store")))
            << owner.output().toStdString();
    }

    struct Case {
        const char* user;
        const char* error;
    };
    // A role with too many rights, a role that doesn't exist, and a text whose double quote would
    // end a quoted name in SQL; each has to fail with its own message.
    const Case cases[] = {
        {"tarnwick", "not a superuser nor the store's owner"},
        {"no_such_login", "is no role on the server"},
        {"x\" SUPERUSER --", "must be lower-case letters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        QSettings settings(settingsFile_, QSettings::IniFormat);
        settings.setValue(QStringLiteral("line/user"), QString::fromUtf8(c.user));
        QString out;
        QString err;
        QTextStream o(&out);
        QTextStream e(&err);
        EXPECT_EQ(CentralCommand({QStringLiteral("migrate")}, settings, o, e), 1);
        e.flush();
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.error))) << err.toStdString();
    }
}

}  // namespace
