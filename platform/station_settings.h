#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <memory>

class QSettings;

// The station's settings file, opened once and read through named keys: every key the station's
// window, its operator display and its test-plan memory use is named here, with its default.
// A value that is missing or cannot be read gives the default. Window thread only.
//
//   display/show              show the operator display at start (true)
//   display/geometry          the display's place and size, kept whenever it moves or closes
//   display/serialRequired    the display says that no board is tested without a serial (false)
//   display/fixtureStreak     boards in a row failing alike before the fixture is suspected (3)
//   display/repairAfter       failed attempts of one serial before it goes to repair (3)
//   operator/required         no run before the operator has identified (false)
//   plan/executeOrder         the kept execute order, "3,1"
//   plan/clockStep            the kept clock slider position
//   engineer/idleLockMinutes  idle minutes before engineer mode locks itself (10; 0 never)
class StationSettings {
  public:
    // The file in the user's standard location (~/.config/Tarnwick/tarnwick.conf).
    static std::unique_ptr<StationSettings> Open();
    // Another file, INI format: tests and tools.
    static std::unique_ptr<StationSettings> OpenFile(const QString& path);

    explicit StationSettings(std::unique_ptr<QSettings> file);
    ~StationSettings();
    StationSettings(const StationSettings&) = delete;
    StationSettings& operator=(const StationSettings&) = delete;

    bool ShowDisplay() const;
    QByteArray DisplayGeometry() const;
    void SetDisplayGeometry(const QByteArray& geometry);
    bool SerialRequired() const;
    int FixtureStreak() const;
    int RepairAfter() const;
    bool OperatorRequired() const;
    int EngineerIdleLockMinutes() const;

    // The kept plan; an invalid variant when none was kept.
    QVariant ExecuteOrder() const;
    void SetExecuteOrder(const QString& order);
    QVariant ClockStep() const;
    void SetClockStep(int step);

    // Writes what was set to the file now.
    void Sync();
    // The file itself, for the readers of the results and central sections.
    QSettings& File() { return *file_; }

  private:
    int boundedInt(const char* key, int fallback, int lowest, int highest) const;

    std::unique_ptr<QSettings> file_;
};
