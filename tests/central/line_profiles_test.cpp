// Profiles released once for the line on the real PostgreSQL server, pulled by the stations'
// forwarders, in force at every station, also while the server is away.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <memory>
#include <mutex>

#include "central/central_command.h"
#include "central/forwarder.h"
#include "central/line_profiles.h"
#include "central_fixture.h"
#include "local_store.h"
#include "profiles/profile_store.h"
#include "results/audit_chain.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t Code = 0x800F;  // the default bench's board under test

// The status is the program's exit code, or -1 when it crashed or had to be killed, so a check
// against 0, 1 or 64 fails in either case.
struct Outcome {
    int status;
    QString out;
    QString err;
};

// The defaults match no run the tests expect: when RunAt finds no row, version 0, the empty hash
// and engineering -1 fail the comparisons instead of passing by chance.
struct RunProfile {
    QString name;
    int version = 0;
    QString hash;
    int engineering = -1;
};

// The program's log lines, from any thread, while it lives.
class LogCapture {
  public:
    // A Qt message handler is a plain function without an object, so the lines are static and
    // shared by the whole class. Each new capture empties them first, which means two captures
    // must not live at the same time. The lines are cleared before the handler is installed, so no
    // message caught by this capture is lost.
    LogCapture() {
        {
            std::lock_guard lock(mutex_);
            lines_.clear();
        }
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    // Puts back the handler that was in force before, so captures must end in the reverse order of
    // their start.
    ~LogCapture() { qInstallMessageHandler(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Text() takes the mutex itself, and std::mutex is not recursive, so a caller must not hold it
    // here. Messages are joined by newlines: a text is found only if it lies within one message or
    // contains the newline itself.
    bool Contains(const QString& text) const { return Text().contains(text); }
    QString Text() const {
        std::lock_guard lock(mutex_);
        return lines_.join(QLatin1Char('\n'));
    }

  private:
    // Runs in whichever thread logs. The message is kept but not passed on to the previous
    // handler, so it is missing from the test's output; that is why a failing check prints Text().
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        std::lock_guard lock(mutex_);
        lines_ << message;
    }
    QtMessageHandler previous_ = nullptr;
    // Guards lines_, appended by the forwarders' threads and read by the test's.
    static inline std::mutex mutex_;
    static inline QStringList lines_;
};

// Each test plays the line's administrator through tarnwick-admin and its stations through local
// stores with forwarders. The two sides meet only in the central database, and what is in force is
// compared by content hash, because version numbers of a station and of the line can coincide.
class LineProfilesTest : public CentralTest {
  protected:
    // A fatal failure in the base class only returns from the base's SetUp, hence the check around
    // it. The settings reach the file at the latest when the QSettings object is destroyed at the
    // end of this method, before a test starts a program that reads them.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CentralTest::SetUp());
        settingsPath_ = dir_.filePath(QStringLiteral("admin.ini"));
        QSettings settings(settingsPath_, QSettings::IniFormat);
        const CentralSettings central = server_.Settings(database_);
        settings.setValue(QStringLiteral("central/host"), central.host);
        settings.setValue(QStringLiteral("central/port"), central.port);
        settings.setValue(QStringLiteral("central/database"), central.database);
        settings.setValue(QStringLiteral("central/user"), central.user);
        settings.setValue(QStringLiteral("central/sslmode"), central.sslmode);
    }

    // Runs a program to its end and collects both output channels. QProcess buffers them while it
    // waits, so a program that writes much does not block on a full pipe. The offscreen platform
    // lets Qt programs run without a display.
    static Outcome Run(const QString& program, const QStringList& args) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VESKOR_BENCH"), QStringLiteral("default"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(program, args);
        // This is also false when the program could not be started, so "did not end" covers that
        // case too. The second wait lets the killed process finish before its QProcess is
        // destroyed.
        if (!process.waitForFinished(120'000)) {
            process.kill();
            process.waitForFinished();
            return {-1, QString(), QStringLiteral("did not end")};
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // tarnwick-admin with the line's settings.
    Outcome Admin(QStringList args) const {
        // The list was taken by value, so the caller's arguments stay as they were; the settings
        // go after the command and its own options.
        args << QStringLiteral("--settings") << settingsPath_;
        return Run(QStringLiteral(TARNWICK_ADMIN_PATH), args);
    }

    // A profile file for the line: tests 1 then 0 at `clockStep`.
    QString ProfileFile(const QString& name, int clockStep) const {
        // The file carries no version, since the release gives the number. It is closed when this
        // method returns, so its content is complete before tarnwick-admin opens it.
        QString path = dir_.filePath(name + QStringLiteral(".json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("product_code"),
                                              QString::fromStdString(ProductCodeText(Code))},
                                             {QStringLiteral("name"), name},
                                             {QStringLiteral("tests"), QJsonArray{1, 0}},
                                             {QStringLiteral("clock_step"), clockStep},
                                             {QStringLiteral("serial_pattern"), QString()},
                                             {QStringLiteral("retest_limit"), 0}})
                       .toJson());
        return path;
    }

    // Returns a forwarder that is already running; the caller keeps it alive for as long as the
    // station should follow the line. The short intervals let a pull, or a new connection after an
    // outage, happen well within a test's waits. It is given the store's path rather than its
    // connection, as a Qt SQL connection belongs to the thread that opened it.
    std::unique_ptr<CentralForwarder> Forwarder(const LocalStore& store, const QString& station) {
        ForwarderOptions options;
        options.localStorePath = store.path();
        options.central = server_.Settings(database_);
        options.firstRetry = 50ms;
        options.maxRetry = 400ms;
        options.profilesStation = station;
        options.profilesEvery = 100ms;
        options.rescan = 100ms;
        auto forwarder = std::make_unique<CentralForwarder>(options);
        forwarder->Start();
        return forwarder;
    }

    // The hash of the profile in force for the bench's board at `store`.
    static QString InForce(const LocalStore& store) {
        TestProfile profile;
        QString error;
        if (!ProfileStore(store.db()).Current(Code, profile, error)) {
            // The text can never equal a hash, so a WaitUntil on this value goes on polling after
            // a failed read, and the reason is printed if the wait runs out.
            return QStringLiteral("unreadable: ") + error;
        }
        return ContentHash(profile);
    }

    // Reads the line's history straight from the server, without a station or forwarder in
    // between. A missing version gives a readable text instead of a hash, which the first test
    // also uses to show that nothing was released.
    QString LineHash(int version) {
        std::vector<TestProfile> versions;
        QString error;
        QSqlDatabase db = central();
        EXPECT_TRUE(ProfileStore(db).History(Code, versions, error)) << error.toStdString();
        for (const TestProfile& p : versions) {
            if (p.Version == version) {
                return ContentHash(p);
            }
        }
        return QStringLiteral("no version %1 on the line").arg(version);
    }

    // A production run of the line's plan at `store` by tarnwick-run, and what its record says.
    static RunProfile RunAt(const LocalStore& store, int clockStep) {
        // The order and clock step have to match the line's profile for the run to count as
        // production: tests 1,0 at step 2 for the first release, at step 3 after the promotion.
        const Outcome run =
            Run(QStringLiteral(TARNWICK_RUN_PATH),
                {QStringLiteral("--order"), QStringLiteral("1,0"), QStringLiteral("--clock"),
                 QString::number(clockStep), QStringLiteral("--time-scale"), QStringLiteral("50"),
                 QStringLiteral("--results"), store.path()});
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        // A store can hold earlier runs, as in the second test where one was made during the
        // outage, so the newest is taken; run_id settles the order when two runs started at the
        // same time.
        QSqlQuery query(store.db());
        RunProfile recorded;
        if (query.exec(QStringLiteral("SELECT profile_name, profile_version, profile_hash, "
                                      "engineering FROM runs ORDER BY started_at DESC, "
                                      "run_id DESC LIMIT 1")) &&
            query.next()) {
            recorded = {query.value(0).toString(), query.value(1).toInt(),
                        query.value(2).toString(), query.value(3).toInt()};
        }
        return recorded;
    }

    QString settingsPath_;
};

TEST_F(LineProfilesTest, ReleasedOnceForTheLineEveryStationRunsItAndNoStationVersionWins) {
    // Bad requests are refused before the server is asked, and release nothing.
    const QString file = ProfileFile(QStringLiteral("line 800F"), 2);
    struct Refused {
        const char* What;
        QStringList Args;
        int Status;
    };
    // Status 64 stands for a command with a required option missing, status 1 for a complete
    // command whose file or version does not exist.
    const Refused refused[] = {
        {"no reason", {"line-release", file, "--engineer", "ada"}, 64},
        {"no engineer", {"line-release", file, "--reason", "x"}, 64},
        {"no such file",
         {"line-release", dir_.filePath("none.json"), "--engineer", "ada", "--reason", "x"},
         1},
        {"a version the station never released",
         {"line-promote", "0x800F", "7", "--engineer", "ada", "--reason", "x", "--results",
          dir_.filePath("empty.sqlite")},
         1},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.What);
        EXPECT_EQ(Admin(r.Args).status, r.Status);
    }
    // The first release takes number 2, so its absence shows that none of the refused requests
    // released anything.
    EXPECT_EQ(LineHash(2), QStringLiteral("no version 2 on the line"));

    const Outcome released = Admin({QStringLiteral("line-release"), file,
                                    QStringLiteral("--engineer"), QStringLiteral("ada"),
                                    QStringLiteral("--reason"), QStringLiteral("tests 1 then 0")});
    ASSERT_EQ(released.status, 0) << released.err.toStdString();
    // The first release follows the built-in default, version 1.
    const QString line = LineHash(2);
    EXPECT_TRUE(released.out.contains(line)) << released.out.toStdString();
    // The release's audit record on the line's own chain, with both contents and hashes.
    {
        QSqlQuery audit(central());
        ASSERT_TRUE(
            audit.exec(QStringLiteral("SELECT actor, detail FROM audit WHERE station = "
                                      "'(line)' AND kind = 'profile_release'")));
        ASSERT_TRUE(audit.next());
        EXPECT_EQ(audit.value(0).toString(), QStringLiteral("ada"));
        const QJsonObject detail = QJsonDocument::fromJson(audit.value(1).toByteArray()).object();
        EXPECT_EQ(detail.value(QStringLiteral("new_hash")).toString(), line);
        EXPECT_EQ(detail.value(QStringLiteral("old_hash")).toString(),
                  ContentHash(DefaultProfile(Code)));
        EXPECT_EQ(detail.value(QStringLiteral("reason")).toString(),
                  QStringLiteral("tests 1 then 0"));
        // Exactly one record: the refused requests left no release in the audit either.
        EXPECT_FALSE(audit.next());
    }

    LocalStore a(dir_.filePath(QStringLiteral("a.sqlite")));
    LocalStore b(dir_.filePath(QStringLiteral("b.sqlite")));
    ASSERT_TRUE(a.error().isEmpty() && b.error().isEmpty());
    // Station b released its own version 2 before it followed the line: other content, same
    // version number.
    TestProfile own = DefaultProfile(Code);
    // Station b now has a version 2 with test 0 only, while the line's version 2 has tests 1 and
    // 0. A comparison by number would take b as up to date; only the content hash tells them
    // apart.
    own.Tests = {0};
    TestProfile ownReleased;
    QString error;
    ASSERT_TRUE(ProfileStore(b.db()).Release(own, QStringLiteral("bob"), QStringLiteral("own"),
                                             ownReleased, error))
        << error.toStdString();
    ASSERT_EQ(ownReleased.Version, 2);

    {
        // Made before the forwarders, so the withdrawal message cannot be missed, and outlives
        // them.
        const LogCapture log;
        {
            // Both forwarders end with this inner block. From then on nothing pulls in the
            // background, so the runs below use what the stores already hold, and the pull made by
            // hand further down is the only one.
            const auto fa = Forwarder(a, QStringLiteral("st_a"));
            const auto fb = Forwarder(b, QStringLiteral("st_b"));
            ASSERT_TRUE(WaitUntil([&] { return InForce(a) == line && InForce(b) == line; }))
                << InForce(a).toStdString() << " " << InForce(b).toStdString();
        }
        // The program's log says which version of the station's own lost to the line's.
        EXPECT_TRUE(log.Contains(QStringLiteral("tarnwick: the station's profile 0x800F version "
                                                "2 (hash %1), released here by bob, is withdrawn")
                                     .arg(ContentHash(ownReleased).left(12))))
            << log.Text().toStdString();
    }
    for (const LocalStore* store : {&a, &b}) {
        const RunProfile run = RunAt(*store, 2);
        EXPECT_EQ(run.name, QStringLiteral("line 800F"));
        EXPECT_EQ(run.version, 2);
        EXPECT_EQ(run.hash, line);
        EXPECT_EQ(run.engineering, 0);
    }
    // Station b's own version is out of force but not lost: its audit record holds it.
    QSqlQuery withdrawn(b.db());
    ASSERT_TRUE(withdrawn.exec(
        QStringLiteral("SELECT detail FROM audit WHERE kind = 'profile_withdrawn'")));
    ASSERT_TRUE(withdrawn.next());
    const QJsonObject detail = QJsonDocument::fromJson(withdrawn.value(0).toByteArray()).object();
    EXPECT_EQ(detail.value(QStringLiteral("hash")).toString(), ContentHash(ownReleased));
    EXPECT_EQ(detail.value(QStringLiteral("line_hash")).toString(), line);
    EXPECT_EQ(detail.value(QStringLiteral("content")).toObject(), ContentOf(ownReleased));
    // The forwarder pulls every 100 ms, yet one withdrawal leaves one record.
    EXPECT_FALSE(withdrawn.next());

    // A version changed on the server after its release is not taken: the station keeps its
    // copy, and the change shows.
    {
        QSqlQuery edit(central());
        ASSERT_TRUE(edit.exec(
            QStringLiteral("UPDATE profiles SET content = replace(content, '\"clock_step\":2', "
                           "'\"clock_step\":5')")));
        // The update has no WHERE, so one affected row shows that the released version is the only
        // profile stored on the line; the built-in version 1 has no row. That the text was really
        // replaced shows in the refused pull below.
        ASSERT_EQ(edit.numRowsAffected(), 1);
        QSqlDatabase db = central();
        QSqlDatabase local = a.db();
        LinePull pulled;
        // Pulled directly instead of through a forwarder, so that the result and the error text
        // can be checked at once.
        EXPECT_FALSE(PullLineProfiles(db, local, QStringLiteral("st_a"), pulled, error));
        EXPECT_TRUE(error.contains(QStringLiteral("changed after its release")))
            << error.toStdString();
        EXPECT_EQ(InForce(a), line);
    }

    // Every record, the line's release among them, is intact on the line's chain; the version
    // changed on the server is named, since its release's record no longer vouches for it.
    QSettings settings(settingsPath_, QSettings::IniFormat);
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    // The changed profile alone is enough for ChainBroken, even though no audit record was
    // touched.
    EXPECT_EQ(CentralCommand({QStringLiteral("verify")}, settings, outStream, errStream),
              ChainBroken)
        << out.toStdString() << err.toStdString();
    // The leading space matters: without it "10 edited" would match as well.
    EXPECT_TRUE(out.contains(QStringLiteral(" 0 edited, deleted or inserted")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("1 released profile(s) the record does not vouch for")))
        << out.toStdString();
}

// One forwarder lives through the whole test, so it has to notice the outage and find its way back
// to the server by itself.
TEST_F(LineProfilesTest, AStationRunsItsLastCopyWhileTheServerIsDownAndTheNextVersionAfter) {
    ASSERT_EQ(Admin({QStringLiteral("line-release"), ProfileFile(QStringLiteral("line"), 2),
                     QStringLiteral("--engineer"), QStringLiteral("ada"),
                     QStringLiteral("--reason"), QStringLiteral("first")})
                  .status,
              0);
    const QString first = LineHash(2);
    LocalStore a(dir_.filePath(QStringLiteral("a.sqlite")));
    ASSERT_TRUE(a.error().isEmpty());
    const auto forwarder = Forwarder(a, QStringLiteral("st_a"));
    ASSERT_TRUE(WaitUntil([&] { return InForce(a) == first; }));

    ASSERT_TRUE(server_.Stop());
    // Waits until the forwarder itself has noticed the outage, so the run below is made by a
    // station that knows it is cut off.
    ASSERT_TRUE(WaitUntil(
        [&] { return forwarder->Status().state == ForwarderStatus::State::Unreachable; }));
    const RunProfile down = RunAt(a, 2);
    EXPECT_EQ(down.hash, first);
    EXPECT_EQ(down.engineering, 0);
    ASSERT_TRUE(server_.Start());

    // The station's copy is promoted as the line's next version, at another clock step.
    // A station's version goes to the line as it is (only its number is the line's).
    LocalStore staging(dir_.filePath(QStringLiteral("staging.sqlite")));
    // Same name and tests as the first release but clock step 3 instead of 2, so the hash differs
    // and the change can be seen at the station.
    TestProfile next = DefaultProfile(Code);
    next.Name = QStringLiteral("line");
    next.Tests = {1, 0};
    next.ClockStep = 3;
    TestProfile staged;
    QString error;
    ASSERT_TRUE(ProfileStore(staging.db())
                    .Release(next, QStringLiteral("bob"), QStringLiteral("trial"), staged, error));
    // The 2 is the number in the staging store, where the release followed the built-in version 1.
    // The line already has its own version 2, so the promoted profile becomes version 3 there.
    const Outcome promoted =
        Admin({QStringLiteral("line-promote"), QStringLiteral("0x800F"), QStringLiteral("2"),
               QStringLiteral("--results"), staging.path(), QStringLiteral("--engineer"),
               QStringLiteral("ada"), QStringLiteral("--reason"), QStringLiteral("faster")});
    ASSERT_EQ(promoted.status, 0) << promoted.err.toStdString();
    const QString second = LineHash(3);
    ASSERT_TRUE(WaitUntil([&] { return InForce(a) == second; })) << InForce(a).toStdString();
    const RunProfile after = RunAt(a, 3);
    EXPECT_EQ(after.version, 3);
    EXPECT_EQ(after.hash, second);
    EXPECT_EQ(after.engineering, 0);
}

}  // namespace
